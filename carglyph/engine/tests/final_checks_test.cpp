// The final checks of a plate reading: frame strokes read as a first character, broken 1 and I
// strokes, Malaysian ones, far last boxes, German umlauts, Irish dashes and the height floor.
#include "carglyph/engine/final_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/tests/reader_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::OwnedList;
using testing::Picture;

// A reading's state over a picture, with its five buffers.
struct FinalReading {
    Picture picture;
    OwnedList boxes;
    std::vector<uint8_t> mask, crop, crop2, classifier, saved;
    // Holds plain pointers into the members above, set once in the constructor. A copy of the
    // reading would still point at the list of the first one, so the tests build it in place and
    // pass it by reference.
    PlateReadState state;

    FinalReading(int32_t w, int32_t h) : picture(w, h) {
        const size_t n = static_cast<size_t>(w) * h;
        // The buffers get one byte for each pixel. They are sized before their addresses go into
        // the state, since a later assign could move them.
        for (auto* b : {&mask, &crop, &crop2, &classifier, &saved}) b->assign(n, 0);
        state.list = &boxes.list;
        state.picture = picture.data();
        state.width = w;
        state.height = h;
        state.mask = mask.data();
        state.crop = crop.data();
        state.crop2 = crop2.data();
        state.classifierBuffer = classifier.data();
        state.savedMask = saved.data();
        state.callerPlate = Box(0, 0, w, h);
        state.plate = state.callerPlate;
    }
    // Writes at the current count without a look at the capacity, so the caller has to stay below
    // it. The list is not sorted either: boxes go in from left to right or are sorted afterwards.
    CharBox& Add(const CharBox& b) {
        boxes.list.boxes[boxes.list.count++] = b;
        return boxes.list.boxes[boxes.list.count - 1];
    }
    std::string Text() const {
        std::string s;
        // Takes only the first character of each label, so a longer label shows up as one letter.
        for (int32_t i = 0; i < boxes.list.count; ++i) s += boxes.list.boxes[i].label[0];
        return s;
    }
};

TEST(FinalChecks, HeightFloorEmptiesSixOrMoreSmallCharacters) {
    for (int32_t h : {10, 11}) {
        FinalReading r(200, 40);
        for (int32_t i = 0; i < 8; ++i) {
            r.picture.Fill(10 + 20 * i, 10, 6, h);
            r.Add(Box(10 + 20 * i, 10, 6, h, "A", 90));
        }
        auto e = testing::ReadingEngine("A", 200, 40);
        e->ApplyFinalChecks(r.state);
        // At a height of 10 the whole list is emptied, not just single boxes; at 11 all eight
        // stay.
        EXPECT_EQ(r.boxes.list.count, h == 10 ? 0 : 8) << h;
    }
}

// `count` dark blocks w x h read as "A", `gap` pixels apart, from x = 10 at y = 10.
void AddReadRow(FinalReading& r, int32_t count, int32_t w = 10, int32_t h = 20, int32_t gap = 10) {
    for (int32_t i = 0; i < count; ++i) {
        // With the default sizes the boxes start every 20 pixels, at 10, 30, 50 and so on. Tests
        // that add a box of their own count on this and compute its place as 10 + 20 x index.
        r.picture.Fill(10 + (w + gap) * i, 10, w, h);
        r.Add(Box(10 + (w + gap) * i, 10, w, h, "A", 90));
    }
}

std::unique_ptr<CarglyphEngine> FinalEngine(const FinalReading& r, const char* country = "Global") {
    auto e = testing::ReadingEngine("A", r.picture.width, r.picture.height);
    // The country is written after the engine has been set up, since Allocate puts it back to
    // "Global".
    CopyLabel(e->Params.Country, country);
    return e;
}

struct FrameStrokeCase {
    const char* label;
    int32_t fullRows;  // of 16
    bool dropped;
};

TEST(FinalChecks, AFirstCharacterOfFullRowsIsTheFrame) {
    // The share of full rows that counts as a frame depends on the label: an H goes at 12 of 16
    // and stays at 10, a B goes at 8 and stays at 7. An A stays even with all 16 rows full.
    const std::vector<FrameStrokeCase> cases = {{"H", 12, true},  {"H", 10, false}, {"R", 11, true},
                                                {"A", 16, false}, {"B", 8, true},   {"B", 7, false}};
    for (const FrameStrokeCase& k : cases) {
        FinalReading r(200, 40);
        // The box is first cleared and given a left stroke 2 wide over its full height. The rows
        // below `fullRows` therefore hold ink without being full.
        r.picture.Fill(10, 10, 10, 16, 200).Fill(10, 10, 2, 16);
        r.picture.Fill(10, 10, 10, k.fullRows);
        r.Add(Box(10, 10, 10, 16, k.label, 90));
        for (int32_t i = 1; i < 4; ++i) {
            r.picture.Fill(10 + 20 * i, 10, 10, 16);
            r.Add(Box(10 + 20 * i, 10, 10, 16, "A", 90));
        }
        auto e = FinalEngine(r);
        e->ApplyFinalChecks(r.state);
        EXPECT_EQ(r.boxes.list.count, k.dropped ? 3 : 4) << k.label << " " << k.fullRows;
    }
}

struct BrokenStrokeCase {
    const char* label;
    // The aspect is width x 100 / 20, so 12 gives 60 and 8 gives 40.
    int32_t width;  // of a box 20 high
    // The number of solid "A" boxes before the stroke: three make a list of four, which is tested,
    // and two make a list of three, which is not.
    int32_t others;
    bool dropped;
};

TEST(FinalChecks, BrokenOneAndIStrokesAreDropped) {
    const std::vector<BrokenStrokeCase> cases = {
        {"I", 12, 3, true},   // an I of any aspect is tested
        {"1", 12, 3, false},  // a 1 of aspect 60 is not
        {"1", 8, 3, true},
        {"I", 8, 2, false},  // three boxes skip the test
    };
    for (const BrokenStrokeCase& k : cases) {
        FinalReading r(200, 40);
        AddReadRow(r, k.others);
        // A stroke broken over its middle half.
        const int32_t x = 10 + 20 * k.others;
        // Ink lies in rows 10..14 and 25..29, and the ten rows between them, half the height, are
        // ground.
        r.picture.Fill(x, 10, k.width, 5).Fill(x, 25, k.width, 5);
        r.Add(Box(x, 10, k.width, 20, k.label, 90));
        auto e = FinalEngine(r);
        e->ApplyFinalChecks(r.state);
        EXPECT_EQ(r.boxes.list.count, k.others + (k.dropped ? 0 : 1)) << k.label << " " << k.width;
    }
}

// With nothing but "1" and "I" on the plate their own ink is the reference: whole grey strokes stay,
// a broken one still goes.
TEST(FinalChecks, OnlyOnesAndIsAreJudgedByTheirOwnInk) {
    for (uint8_t ink : {0, 40, 80}) {
        // -1 matches no index, so all four strokes are whole. With 2 the third box, an "I", is
        // broken, and "I1I1" becomes "I11".
        for (int32_t broken : {-1, 2}) {
            FinalReading r(200, 40);
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t x = 10 + 20 * i;
                if (i == broken)
                    r.picture.Fill(x, 10, 4, 5, ink).Fill(x, 25, 4, 5, ink);
                else
                    r.picture.Fill(x, 10, 4, 20, ink);
                r.Add(Box(x, 10, 4, 20, i % 2 ? "1" : "I", 90));
            }
            auto e = FinalEngine(r);
            e->ApplyFinalChecks(r.state);
            EXPECT_EQ(r.Text(), broken < 0 ? "I1I1" : "I11") << "ink " << int(ink);
        }
    }
}

TEST(FinalChecks, AMalaysianThinStrokeRightOfTheCharactersIsATrailingOne) {
    for (const char* country : {"Malaysia", "Global"}) {
        FinalReading r(200, 40);
        AddReadRow(r, 4, 10, 15);
        r.picture.Fill(10 + 20 * 3 + 11, 10, 3, 15);  // one column right of the last box
        auto e = FinalEngine(r, country);
        e->ApplyFinalChecks(r.state);
        if (country[0] == 'M') {
            ASSERT_EQ(r.Text(), "AAAA1");
            EXPECT_EQ(r.boxes[4].x, 81);
            // The new box takes the stroke's own place, x 81 and width 3, and not the ground
            // column at 80. In the gap between characters, tested below, the box fills the whole
            // gap.
            EXPECT_EQ(r.boxes[4].width, 3);
        } else {
            EXPECT_EQ(r.Text(), "AAAA");
        }
    }
}

TEST(FinalChecks, MalaysianOnesInGapsAndNarrowWs) {
    for (const char* country : {"Malaysia", "Global"}) {
        FinalReading r(200, 40);
        for (int32_t x : {10, 25, 45, 65}) {
            r.picture.Fill(x, 10, 10, 20);
            r.Add(Box(x, 10, 10, 20, "A", 90));
        }
        // The gap covers columns 20..24 and the stroke only 21..23, yet the box of the new "1" is
        // expected at x 20 with width 5. The other gaps are 10 wide and hold no ink.
        r.picture.Fill(21, 10, 3, 20);  // a stroke in the gap of 5 after the first box
        r.picture.Fill(85, 10, 7, 20);  // a W of aspect 35
        // 7 x 100 / 20 = 35. The W is split into two ones: the first gets 7 / 2 = 3 columns from
        // 85, the second starts at 88.
        r.Add(Box(85, 10, 7, 20, "W", 90));
        auto e = FinalEngine(r, country);
        e->ApplyFinalChecks(r.state);
        if (country[0] == 'M') {
            ASSERT_EQ(r.Text(), "A1AAA11");
            EXPECT_EQ(r.boxes[1].x, 20);
            EXPECT_EQ(r.boxes[1].width, 5);
            EXPECT_EQ(r.boxes[5].width, 3);
            EXPECT_EQ(r.boxes[6].x, 88);
        } else {
            EXPECT_EQ(r.Text(), "AAAAW");
        }
    }
}

struct IrishZCase {
    // The bar at the foot decides between the digits: with it the Z becomes a 2, without it a 7.
    bool bottomBar;
    // The label of the box to the left. The box to the right is always a "3", so a "B" here is
    // enough to leave the Z as it is.
    const char* before;
    char expected;
};

TEST(FinalChecks, AnIrishZBetweenDigitsIsASevenOrATwo) {
    const std::vector<IrishZCase> cases = {{false, "2", '7'}, {true, "2", '2'}, {false, "B", 'Z'}};
    for (const IrishZCase& k : cases) {
        FinalReading r(200, 60);
        AddReadRow(r, 5, 20, 32, 10);
        CopyLabel(r.boxes[1].label, k.before);
        CopyLabel(r.boxes[3].label, "3");
        const int32_t x = 10 + 30 * 2;
        // The solid block from AddReadRow has to be cleared first; then come a top bar of 4 rows
        // and a left stroke of 5 columns.
        r.picture.Fill(x, 10, 20, 32, 200).Fill(x, 10, 20, 4).Fill(x, 10, 5, 32);
        if (k.bottomBar) r.picture.Fill(x, 38, 20, 4);
        CopyLabel(r.boxes[2].label, "Z");
        auto e = FinalEngine(r, "Ireland");
        e->ApplyFinalChecks(r.state);
        ASSERT_EQ(r.boxes.list.count, 5);
        EXPECT_EQ(r.boxes[2].label[0], k.expected) << k.bottomBar << " " << k.before;
    }
}

TEST(FinalChecks, AFarLastBoxGoesOnlyFromSixBoxes) {
    for (int32_t count : {5, 6}) {
        FinalReading r(300, 40);
        AddReadRow(r, count - 1);
        const int32_t before = 10 + 20 * (count - 2);
        // The gap is measured from the right edge of the box before, at `before` + 10, and 61 is
        // just over 3 x 20 = 60.
        const int32_t x = before + 10 + 61;  // 61 pixels (over three heights) after the box before
        r.picture.Fill(x, 10, 10, 20);
        r.Add(Box(x, 10, 10, 20, "A", 90));
        auto e = FinalEngine(r);
        e->ApplyFinalChecks(r.state);
        // Both rounds end with five boxes: five stay untouched and six lose the last. Only the x
        // of the fifth box tells the two apart.
        ASSERT_EQ(r.boxes.list.count, 5) << count;
        EXPECT_EQ(r.boxes[4].x, count == 5 ? x : before) << count;
    }
}

// A German plate: box 1 is an O or a U, 30 high below neighbours 40 high, optionally with two dots.
struct UmlautCase {
    const char* label;
    bool dots;
    char expected;
};

TEST(FinalChecks, GermanUmlautDotsMarkAnOOrAU) {
    const std::vector<UmlautCase> cases = {
        {"0", true, '!'}, {"U", true, '+'}, {"0", false, '0'}, {"A", true, 'A'}};
    for (const UmlautCase& k : cases) {
        FinalReading r(200, 60);
        for (int32_t i : {0, 2, 3}) {
            r.picture.Fill(10 + 34 * i, 10, 24, 40);
            r.Add(Box(10 + 34 * i, 10, 24, 40, "A", 90));
        }
        const int32_t x = 44;
        // The ring is drawn for each case, the U included, so the label and the dots decide the
        // outcome, not the shape.
        r.picture.Fill(x, 20, 24, 30).Fill(x + 4, 24, 16, 22, 200);  // a ring below row 20
        // The dots fill rows 10..14, level with the tops of the neighbours, and leave rows 15..19
        // as ground above the ring. The box starts at row 20 and does not contain them.
        if (k.dots) r.picture.Fill(x + 2, 10, 6, 5).Fill(x + 16, 10, 6, 5);
        r.Add(Box(x, 20, 24, 30, k.label, 90));
        // The box at x 44 was added last; sorting moves it to index 1, between its neighbours.
        SortBoxesByX(r.boxes.list);
        auto e = FinalEngine(r, "Germany");
        e->ApplyFinalChecks(r.state);
        ASSERT_EQ(r.boxes.list.count, 4);
        EXPECT_EQ(r.boxes[1].label[0], k.expected) << k.label << " " << k.dots;
    }
}

TEST(FinalChecks, HasTopDotsNeedsBothDotsApartFromTheCharacter) {
    // 24 x 40 pictures: two dots over a ring, the ring alone, and a bar touching the ring.
    auto picture = [](bool left, bool right, bool joined) {
        std::vector<uint8_t> p(24 * 40, 0);
        auto fill = [&](int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
            for (int32_t r = y; r < y + h; ++r)
                for (int32_t c = x; c < x + w; ++c) p[static_cast<size_t>(r) * 24 + c] = v;
        };
        fill(0, 10, 24, 30, 255);
        fill(4, 14, 16, 22, 0);
        // The ring starts at row 10. Dots of 5 rows leave 5 empty rows above it, while `joined`
        // makes them 10 rows long so that they touch it.
        if (left) fill(2, 0, 6, joined ? 10 : 5, 255);
        if (right) fill(16, 0, 6, joined ? 10 : 5, 255);
        return p;
    };
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // during the call.
    EXPECT_EQ(HasTopDots(picture(true, true, false).data(), 24, 40), 1);
    EXPECT_EQ(HasTopDots(picture(true, false, false).data(), 24, 40), 0);
    EXPECT_EQ(HasTopDots(picture(false, false, false).data(), 24, 40), 0);
    EXPECT_EQ(HasTopDots(picture(true, true, true).data(), 24, 40), 0);
}

TEST(FinalChecks, IrishDashesAreCountedInGapsWiderThanFour) {
    // Seven characters 20 high; dashes in the gaps after the second and the fourth.
    for (int32_t gap : {10, 4}) {
        FinalReading r(300, 40);
        AddReadRow(r, 7, 10, 20, gap);
        // Each dash spans its gap from character to character, 6 rows high.
        for (int32_t i : {1, 3}) r.picture.Fill(10 + (10 + gap) * i + 10, 17, gap, 6);
        CopyLabel(r.boxes[5].label, "I");
        CopyLabel(r.boxes[6].label, "Q");
        auto e = FinalEngine(r, "Ireland");
        // Starts at a wrong value to show that the count is set anew for each reading and not
        // added to.
        e->IrelandDashCount = 9;
        e->ApplyFinalChecks(r.state);
        EXPECT_EQ(e->IrelandDashCount, gap == 10 ? 2 : 0) << gap;
        EXPECT_EQ(r.Text(), "AAAAA10");
    }
}

TEST(FinalChecks, MaskMeansGivesTheMeansOfInkAndGround) {
    Picture p(40, 20);
    p.Fill(5, 5, 10, 10, 40);
    std::vector<uint8_t> a(800), b(800);
    const ClassMeanPair m = MaskMeans(p.data(), 40, 20, Box(0, 0, 20, 20), a.data(), b.data());
    // The box holds 100 pixels of 40 and 300 of 200. Each class has its own mean; one mean over
    // the box would be 160.
    EXPECT_EQ(m.ink, 40);
    EXPECT_EQ(m.other, 200);
    // The box starts at x 50 in a picture 40 wide, so it has no pixels and both means are 0.
    const ClassMeanPair outside = MaskMeans(p.data(), 40, 20, Box(50, 0, 20, 20), a.data(), b.data());
    EXPECT_EQ(outside.ink, 0);
    EXPECT_EQ(outside.other, 0);
}

}  // namespace
}  // namespace carglyph
