// Candidate checks on synthetic plates: slope and slant of known rotations and shears, the shear
// search's tie-breaking, plate verification of text bands of chosen sizes, the row trim of re-reads,
// the character area and the fit of a plate box to its characters.
#include "carglyph/engine/candidate_checks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;
using testing::Picture;

// gtest builds a new fixture for each test, so a changed setting such as SlopeDetection does not
// reach the next one. Within a test, all cases share the engine and the scratch buffers with
// whatever earlier calls left there.
struct Candidates : ::testing::Test {
    std::unique_ptr<CarglyphEngine> engine = testing::ReadingEngine("A", 400, 200);
    std::vector<uint8_t> scratch[3];
    Candidates() {
        for (auto& s : scratch) s.assign(400 * 200, 0);
    }
    ImageRef Ref(Picture& pic) { return ImageRef{pic.width, pic.height, pic.pixels.data()}; }
};

// A light plate on a darker scene whose top and bottom edges rise by `rise` pixels over its width.
Picture TiltedPlate(int32_t x0, int32_t y0, int32_t width, int32_t height, int32_t rise) {
    Picture pic(400, 200, 90);
    for (int32_t x = x0; x < x0 + width; ++x) {
        // Integer division makes the edge a staircase: with a rise of 12 over 200 columns the
        // first 17 columns stay at y0, and the last, 199 * 12 / 200, is 11 rows up. A negative
        // rise truncates toward zero as well, giving the mirrored steps downward.
        const int32_t top = y0 - (x - x0) * rise / width;
        pic.Fill(x, top, 1, height, 220);
    }
    return pic;
}

TEST_F(Candidates, SlopeFindsTheRiseOfThePlateEdges) {
    struct Case {
        int32_t height, rise;
    } cases[] = {{40, 12}, {40, -12}, {60, 12}, {60, -12}};
    for (const Case& c : cases) {
        Picture pic = TiltedPlate(100, 80, 200, c.height, c.rise);
        // The region starts at the highest row the top edge may reach: 80 - 12 = 68 for a rise of
        // 12, and 80 for a fall. Its height is that of the untilted plate, so the plate's bottom
        // rows can lie below it.
        const CharBox region = Box(100, 80 - std::max(c.rise, 0), 200, c.height);
        // Row first, then column, in halved coordinates: height 40 and rise 12 give (68 + 20) / 2
        // = 44 and (100 + 100) / 2 = 100. It is set for each case because the region moves with
        // the rise.
        engine->PlateCentre = {(region.y + region.height / 2) / 2, (region.x + region.width / 2) / 2};
        CharBox cut = region;
        const float angle = engine->EstimateSlope(400, 200, pic.data(), scratch[0].data(), scratch[1].data(),
                                                  region, -50, 50, 0, cut);
        // Measured directly up to 50 rows; taller candidates at 50 rows, where the rise shrinks with them.
        const int32_t rows = c.height <= 50 ? c.height + c.height / 2 : 50;
        // A height of 60 counts as 60 + 30 = 90 rows brought down to 50, so the scale is 0.56 and
        // a rise of 12 is expected as 6.67. The tolerance then takes a shift of 6 or 7; at scale 1
        // it takes 11 to 13.
        const float scale = c.height <= 50 ? 1.0f : 50.0f / static_cast<float>(c.height + c.height / 2);
        EXPECT_NEAR(engine->BestSlopeShift, c.rise * scale, 1.01f)
            << c.height << " " << c.rise << " rows " << rows;
        EXPECT_NEAR(angle, -std::atan(static_cast<float>(c.rise) / 200.0f), 1.0f / (200.0f * scale))
            << c.height;
        EXPECT_LE(cut.x, region.x);
        EXPECT_GE(cut.x + cut.width, region.x + region.width);
        EXPECT_LE(cut.y, region.y);
    }
    // The loop left the shift of its last case in the engine, so the zero checked below also shows
    // that a disabled estimate resets BestSlopeShift.
    engine->Params.SlopeDetection = 0;
    CharBox cut = Box(100, 80, 200, 40);
    EXPECT_EQ(engine->EstimateSlope(400, 200, scratch[2].data(), scratch[0].data(), scratch[1].data(), cut,
                                    -50, 50, 0, cut),
              0.0f);
    EXPECT_EQ(engine->BestSlopeShift, 0);
}

// Dark strokes 6 wide and 36 high, 16 apart, whose x moves by `slant` per row; optionally a dark bar
// below them.
Picture SlantedText(float slant, bool bar) {
    Picture pic(200, 60);
    for (int32_t y = 10; y < 46; ++y) {
        // Floor, not a plain cast: at slant -0.1 row 1 moves to -1, where a cast would leave it at
        // 0.
        const int32_t shift = static_cast<int32_t>(std::floor(slant * static_cast<float>(y - 10)));
        for (int32_t x = 24; x < 170; x += 16) pic.Fill(x + shift, y, 6, 1);
    }
    if (bar) pic.Fill(10, 48, 180, 4);
    return pic;
}

TEST_F(Candidates, SlantFindsTheShearOfTheStrokes) {
    for (float slant : {0.1f, -0.1f, 0.0f}) {
        for (bool bar : {false, true}) {
            Picture pic = SlantedText(slant, bar);
            float measured = 5.0f;
            engine->EstimateSlant(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                  Box(10, 8, 180, 44), -8, 8, measured);
            // Within one shift step of the 36-row picture.
            EXPECT_NEAR(measured, slant, 1.0f / 36.0f + 0.01f) << slant << (bar ? " with a bar" : "");
        }
    }
}

// Strokes one pixel wide and 4 apart, on the left leaning right by `lean` over the height, on the
// right mirrored.
std::vector<uint8_t> Mirrored(int32_t w, int32_t h, int32_t lean) {
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t x0 = 2; x0 < w / 2 - 4; x0 += 4) {
            const int32_t x = x0 + (i * lean) / h;
            ink[static_cast<size_t>(i) * w + x] = 1;
            // The reflected stroke makes a shear by s on one half look like a shear by -s on the
            // other, so both signs collect the same count.
            ink[static_cast<size_t>(i) * w + (w - 1 - x)] = 1;
        }
    return ink;
}

TEST(FindSlantShear, EqualCountsForPlusAndMinusGiveTheNegativeShift) {
    const int32_t w = 64, h = 36;
    std::vector<uint8_t> ink = Mirrored(w, h, 2), padded((w + w / 2) * h);
    std::vector<int32_t> sums(w), counts(13);
    int32_t best = 0;
    EXPECT_EQ(FindSlantShear(w, h, ink.data(), padded.data(), sums.data(), counts.data(), -6, 6, &best), -2);
    EXPECT_EQ(counts[2 + 6], counts[-2 + 6]);
    EXPECT_GT(counts[-2 + 6], counts[0 + 6]);
    EXPECT_EQ(best, counts[-2 + 6]);
}

TEST(FindSlantShear, UnevenBoundsCompareOnlyShiftsInside) {
    const int32_t w = 64, h = 36;
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0), padded((w + w / 2) * h);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t x0 = 2; x0 < w - 10; x0 += 10) ink[static_cast<size_t>(i) * w + x0 + (i * 6) / h] = 1;
    std::vector<int32_t> sums(w), counts(9);  // the wider of the two ranges
    int32_t best = 0;
    EXPECT_EQ(FindSlantShear(w, h, ink.data(), padded.data(), sums.data(), counts.data(), -1, 6, &best), 6);
    // Shift 6 is out of reach here, and the answer is the upper bound 2, the nearest to the lean,
    // not -6 from the longer negative side.
    EXPECT_EQ(FindSlantShear(w, h, ink.data(), padded.data(), sums.data(), counts.data(), -6, 2, &best), 2);
}

// A text band of strokes 3 wide every 8 pixels over rows [top, top + rows) and columns [left, right).
Picture TextBand(int32_t left, int32_t right, int32_t top, int32_t rows) {
    Picture pic(200, 60);
    for (int32_t x = left; x + 3 <= right; x += 8) pic.Fill(x, top, 3, rows);
    // Strokes pinned to both ends give the band its exact extent: from 20 to 180 the loop ends
    // with a stroke at 172 to 174, and this adds one at 177 to 179.
    pic.Fill(left, top, 3, rows).Fill(right - 3, top, 3, rows);
    return pic;
}

TEST_F(Candidates, VerifyRefinesAPlateLikeBandAndUndoesOddOnes) {
    {
        Picture pic = TextBand(20, 180, 18, 24);
        const CharBox in = Box(15, 6, 170, 48);
        CharBox out;
        ASSERT_TRUE(engine->VerifyCandidate(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                            in, out, 0));
        EXPECT_EQ(out.x, in.x);
        EXPECT_NEAR(out.y, 18, 2);
        EXPECT_NEAR(out.height, 24, 3);
    }
    // Undone means accepted, but with the input rows given back. The second band is 40 wide and 20
    // high, a ratio of 2.0; the third is 178 by 18, nearly 10 times as wide as high.
    struct Case {
        const char* name;
        int32_t left, right, top, rows;
        CharBox in;
    } undone[] = {
        {"10 rows", 20, 180, 25, 10, Box(15, 10, 170, 40)},
        {"under 2.5 times wider than high", 20, 60, 18, 20, Box(18, 6, 45, 48)},
        {"at most 20 rows, over 8 times wider", 12, 190, 20, 18, Box(8, 8, 185, 40)},
    };
    for (const Case& c : undone) {
        Picture pic = TextBand(c.left, c.right, c.top, c.rows);
        CharBox out;
        EXPECT_TRUE(engine->VerifyCandidate(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                            c.in, out, 0))
            << c.name;
        EXPECT_EQ(out.y, c.in.y) << c.name;
        EXPECT_EQ(out.height, c.in.height) << c.name;
    }
}

TEST_F(Candidates, VerifyRejectsANarrowBandButWritesItsBox) {
    Picture pic = TextBand(30, 55, 18, 24);
    CharBox out;
    EXPECT_FALSE(engine->VerifyCandidate(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                         Box(28, 6, 29, 48), out, 0));
    // The box is filled in even on rejection, so callers have to go by the return value.
    EXPECT_EQ(out.x, 28);
    EXPECT_EQ(out.width, 29);
    EXPECT_GT(out.height, 0);
}

TEST_F(Candidates, TrimmedRowsDropFrameLines) {
    Picture pic = TextBand(20, 180, 18, 24);
    // Both lines fall inside the starting box, rows 12 to 47, so trimming has to move its top
    // below row 13 and bring its end to 46 or less.
    pic.Fill(15, 12, 170, 2).Fill(15, 46, 170, 2);  // frame lines above and below the text
    CharBox s = Box(15, 12, 170, 36);
    EXPECT_TRUE(
        CarglyphEngine::TrimPlateRows(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(), s));
    EXPECT_GT(s.y, 13);
    EXPECT_LE(s.y + s.height, 46);
}

TEST_F(Candidates, CharAreaCoversTheTextBand) {
    Picture pic = TextBand(40, 160, 20, 22);
    CharBox area;
    EXPECT_TRUE(engine->FindCharArea(Ref(pic), scratch[0].data(), scratch[1].data(), area, 0));
    EXPECT_LE(area.x, 44);
    EXPECT_GE(area.x + area.width, 156);
    EXPECT_LE(area.y, 22);
    EXPECT_GE(area.y + area.height, 40);
    Picture narrow(19, 40);
    EXPECT_FALSE(engine->FindEdgeDenseArea(scratch[0].data(), narrow.data(), 19, 40, 9, 10, area));
    // The area still held the text band from the first search; a failed search must clear its
    // width.
    EXPECT_EQ(area.width, 0);
}

TEST_F(Candidates, PlateBoxFitsItsCharactersAndFrame) {
    Picture pic(200, 60);
    pic.Fill(20, 10, 3, 40).Fill(170, 10, 3, 40);  // the plate's frame columns
    pic.Fill(40, 20, 10, 20).Fill(70, 20, 10, 20).Fill(100, 20, 10, 20);
    OwnedList chars({Box(40, 20, 10, 20, "A"), Box(70, 20, 10, 20, "B"), Box(100, 20, 10, 20, "C")});
    CharBox plate = Box(10, 5, 180, 50);
    EXPECT_TRUE(
        FitPlateBoxToChars(chars.list, scratch[0].data(), scratch[1].data(), 200, 60, pic.data(), plate));
    // The characters fill rows 20 to 39, so the fitted box keeps 2 rows above and below: 20 - 2 =
    // 18 and 20 + 4 = 24. Sideways it runs from column 22, the last of the left frame stroke, up
    // to the right stroke at 170.
    EXPECT_EQ(plate.y, 18);
    EXPECT_EQ(plate.height, 24);
    EXPECT_EQ(plate.x, 22);
    EXPECT_EQ(plate.x + plate.width, 170);
    // Two characters are too few for a fit; the third record stays in storage, hidden by the
    // count.
    chars.list.count = 2;
    EXPECT_FALSE(
        FitPlateBoxToChars(chars.list, scratch[0].data(), scratch[1].data(), 200, 60, pic.data(), plate));
}

TEST_F(Candidates, TinyImagesStayInsideTheirBuffers) {
    for (int32_t h : {1, 2, 3, 5}) {
        Picture pic(40, h);
        CharBox out;
        float slant = 0.0f;
        engine->VerifyCandidate(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                Box(0, 0, 40, h), out, 0);
        // This box overhangs the 40-column picture on all four sides, so the call has to cope with
        // coordinates outside it.
        engine->VerifyCandidate(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                                Box(-10, -10, 90, 30), out, 1);
        CharBox s = Box(0, 0, 40, h);
        CarglyphEngine::TrimPlateRows(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(), s);
        engine->EstimateSlant(Ref(pic), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                              Box(0, 0, 39, h), -8, 8, slant);
        engine->FindCharArea(Ref(pic), scratch[0].data(), scratch[1].data(), out, 0);
        CharBox cut = Box(0, 0, 40, h);
        engine->EstimateSlope(40, h, pic.data(), scratch[0].data(), scratch[1].data(), cut, -50, 50, 1, cut);
    }
}

}  // namespace
}  // namespace carglyph
