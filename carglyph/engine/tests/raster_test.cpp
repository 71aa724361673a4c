// Raster primitives: the reader's numbers (resize steps, contrast stretch, box clamps) and the borders
// and clipping rules that later stages rely on.
#include "carglyph/engine/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace carglyph {
namespace {

// Runs the raster primitives on pictures small enough to work out by hand and compares exact pixel
// values, so a change in rounding, clipping or border handling shows up as a wrong number. Each
// test builds its own pictures and output buffers, and shares nothing with the others but this box
// builder. Pictures are packed row by row, so pixel (x, y) lies at y * width + x. Several buffers
// start with a marker such as 7 or 9, which tells a written pixel from one left alone.
CharBox Box(int32_t x, int32_t y, int32_t w, int32_t h, const char* label = "") {
    CharBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    CopyLabel(b.label, label);
    return b;
}

TEST(ResizeBilinear, StepsComeFromSinglePrecisionRatios) {
    // 200 / 139 x 1024 is 1473.38 and 100 / 70 x 1024 is 1462.86, yet the steps are 1474 and 1463.
    // Truncating would miss both and rounding to nearest would miss the first. Ratios of 1 and 1/2
    // come out exactly.
    struct Case {
        int32_t src, dst, step;
    } cases[] = {{200, 139, 1474}, {100, 70, 1463}, {16, 16, 1024}, {10, 20, 512}};
    for (const Case& c : cases) EXPECT_EQ(ResizeStep(c.src, c.dst), c.step) << c.src << " -> " << c.dst;
}

TEST(ResizeBilinear, UpscalingExtrapolatesAtTheBorderAndClips) {
    // 0 / 255 columns: the last destination columns use x0 = sw - 2 with a fraction beyond 1023.
    const uint8_t src[] = {0, 255, 0, 255};
    uint8_t dst[8 * 2];
    ResizeBilinear(src, 2, 2, dst, 8, 2);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[7], 255);  // extrapolated beyond 255, clipped
    for (int i = 1; i < 8; ++i) EXPECT_GE(dst[i], dst[i - 1]);
    uint8_t untouched[4] = {7, 7, 7, 7};
    ResizeBilinear(src, 2, 2, untouched, 1, 4);  // a size of 1 does nothing
    EXPECT_EQ(untouched[0], 7);
}

TEST(StretchContrast, KeepsTheSinglePrecisionFactor) {
    // The top levels hang on float rounding. 255 / 100 as a float is just under 2.55, so 100 times
    // it, truncated, is 254, provided the product is not rounded back to float. 255 / 150 as a
    // float is just over 1.7, so range 150 reaches 255.
    struct Case {
        int32_t lo, hi, lowOut, highOut;
    } cases[] = {
        {50, 249, 0, 254},   // range 199: the top level lands on 254
        {50, 150, 0, 254},   // range 100
        {50, 200, 0, 255},   // range 150
        {50, 250, 50, 250},  // range 200: unchanged
        {90, 90, 0, 0},      // one level becomes 0
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        // A one-row ramp holding each level once, so front and back are the darkest and lightest
        // pixels; lo equal to hi gives a single pixel.
        for (int32_t v = c.lo; v <= c.hi; ++v) image.push_back(static_cast<uint8_t>(v));
        StretchContrast(image.data(), static_cast<int32_t>(image.size()), 1);
        EXPECT_EQ(image.front(), c.lowOut) << c.lo << ".." << c.hi;
        EXPECT_EQ(image.back(), c.highOut) << c.lo << ".." << c.hi;
    }
}

TEST(ClampBox, EndsBeforeTheLastColumnAndRow) {
    // A negative origin moves to 0 with the size kept, so the box shifts instead of being cut. At
    // the right, x + width may reach at most W - 1: 90 + 20 is cut to width 9, which ends on
    // column 98. A box starting on the last column or row gets that coordinate zeroed and the
    // label "*"; one that came in without width keeps its position and label.
    struct Case {
        CharBox in;
        bool result;
        CharBox out;
    } cases[] = {
        {Box(10, 10, 20, 20), true, Box(10, 10, 20, 20)},   {Box(-3, -4, 20, 20), true, Box(0, 0, 20, 20)},
        {Box(90, 10, 20, 20), true, Box(90, 10, 9, 20)},     // x + width >= W - 1
        {Box(99, 10, 5, 20), false, Box(0, 10, 0, 0, "*")},  // starts at the last column
        {Box(10, 49, 5, 5), false, Box(10, 0, 0, 0, "*")},   // starts at the last row
        {Box(10, 10, 0, 5), false, Box(10, 10, 0, 0)},
    };
    for (const Case& c : cases) {
        CharBox b = c.in;
        // The height comes before the width here: 50 rows, 100 columns.
        EXPECT_EQ(ClampBox(b, 50, 100), c.result) << c.in.x << "," << c.in.y;
        EXPECT_EQ(b.x, c.out.x);
        EXPECT_EQ(b.y, c.out.y);
        EXPECT_EQ(b.width, c.out.width);
        EXPECT_EQ(b.height, c.out.height);
        EXPECT_STREQ(b.label, c.out.label);
    }
    CharBox b = Box(1, 1, 1, 1);
    EXPECT_FALSE(ClampBox(b, -1, 10));
    EXPECT_EQ(b.width, 1);  // unchanged
}

TEST(BoxHelpers, UnionBoundsAndLabels) {
    // A label starting with "*" takes a box out of the union, whatever follows the star. With no
    // box left, the result is the picture size in both position and size, (100, 50, 100, 50), as
    // for an empty list.
    const CharBox all[] = {Box(5, 5, 3, 3, "*"), Box(9, 1, 2, 2, "*x")};
    const CharBox u = UnionOfBoxes(all, 2, 100, 50);
    EXPECT_EQ(u.x, 100);
    EXPECT_EQ(u.y, 50);
    EXPECT_EQ(u.width, 100);
    EXPECT_EQ(u.height, 50);

    const CharBox some[] = {Box(5, 5, 3, 3), Box(9, 1, 2, 2, "*"), Box(20, 8, 4, 10)};
    // The starred box is skipped, so the union runs from x 5 to 20 + 4 = 24 and from y 5 to 8 + 10
    // = 18, giving 19 x 13.
    const CharBox v = UnionOfBoxes(some, 3, 100, 50);
    EXPECT_EQ(v.x, 5);
    EXPECT_EQ(v.y, 5);
    EXPECT_EQ(v.width, 19);
    EXPECT_EQ(v.height, 13);
    const CharBox none = UnionOfBoxes(some, 0, 100, 50);
    EXPECT_EQ(none.width, 100);

    // The bounds ignore labels: the starred box counts here and pulls the top up to 1, so the
    // height is 18 - 1 = 17.
    const CharBox b = CharBoxesBounds(some, 3);
    EXPECT_EQ(b.x, 5);
    EXPECT_EQ(b.y, 1);
    EXPECT_EQ(b.width, 19);
    EXPECT_EQ(b.height, 17);

    char label[32];
    EXPECT_EQ(CopyLabel(label, "0_UK"), label);
    EXPECT_STREQ(label, "0_UK");
    // 32 characters leave no room for the terminator in a 32-byte label. The copy is refused with
    // null and the label emptied, not truncated.
    EXPECT_EQ(CopyLabel(label, std::string(32, 'x').c_str()), nullptr);
    EXPECT_STREQ(label, "");
}

TEST(CropRect, NegativeOriginKeepsTheRequestedWidth) {
    std::vector<uint8_t> image(20 * 10);
    // Each pixel holds its own index (0 to 199, so nothing wraps), and an output value tells which
    // source pixel it came from.
    std::iota(image.begin(), image.end(), 0);
    uint8_t out[64] = {};
    int32_t w = 0, h = 0;
    // The crop starts at column 0 but is still 6 wide, so it covers columns 0 to 5 and not just
    // the one column of the box that lies inside the picture.
    CropRect(image.data(), 20, 10, Box(-5, 2, 6, 3), out, &w, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(out[0], 40);  // column 0 of row 2
    EXPECT_EQ(out[6], 60);  // packed at width 6
    CropRect(image.data(), 20, 10, Box(17, 8, 6, 6), out, &w, &h);
    EXPECT_EQ(w, 3);  // cut at the right and bottom
    EXPECT_EQ(h, 2);
    // Second output row, first column: source row 9, column 17, or 9 * 20 + 17.
    EXPECT_EQ(out[3], 197);
}

TEST(Thresholds, UniformPicturesAreAllInk) {
    std::vector<uint8_t> image(12, 77);
    // At 100 percent the threshold equals the mean, 77, so a pixel equal to the threshold counts
    // as ink.
    BinarizeMeanPercent(image.data(), 4, 3, 100);
    for (uint8_t v : image) EXPECT_EQ(v, 255);
    std::vector<uint8_t> second(12, 77);
    BinarizeByPercentile(second.data(), 4, 3);
    for (uint8_t v : second) EXPECT_EQ(v, 255);
    std::vector<uint8_t> bits = {10, 200, 10, 200};
    // The return value is the threshold itself, (10 + 200 + 10 + 200) / 4 = 105; this variant
    // writes ink as 1 instead of 255.
    EXPECT_EQ(BinarizeMeanPercentBits(bits.data(), 2, 2, 100), 105);
    EXPECT_EQ(bits, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(Thresholds, MeanSplitAppliesTheBoxThresholdToThePicture) {
    // Left half dark (20), right half light (220); the box covers a dark and a light column.
    const int32_t w = 10, h = 6;
    std::vector<uint8_t> image(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image[y * w + x] = x < 5 ? 20 : 220;
    std::vector<uint8_t> out(w * h, 9), a(64), b(64);
    // Only the box, columns 3 to 6, supplies the threshold, but all 60 pixels are written,
    // including those outside it.
    BinarizeByMeanSplit(image.data(), w, h, Box(3, 1, 4, 3), out.data(), a.data(), b.data());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], x < 5 ? 1 : 0) << x << "," << y;
    std::fill(out.begin(), out.end(), 9);
    // Column 9 is the last of 10, where ClampBox refuses a box.
    BinarizeByMeanSplit(image.data(), w, h, Box(9, 1, 4, 3), out.data(), a.data(), b.data());
    EXPECT_EQ(out[0], 9);  // the box clamps to empty: nothing written
}

TEST(EdgeMaps, BordersStayZeroAndStepsAreLimited) {
    const int32_t w = 8, h = 5;
    std::vector<uint8_t> image(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image[y * w + x] = x < 4 ? 10 : 60;
    // Starts at 1 so that the zero border has to be written by the edge map itself.
    std::vector<uint8_t> out(w * h, 1);
    VerticalEdgeMap(image.data(), w, h, out.data(), 40, 255);
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[x], 0);
    // Column 3 sees 10 on its left and 60 on its right; the three rows weigh 1 + 2 + 1 = 4.
    EXPECT_EQ(out[2 * w + 3], 200);  // Gx = 4 x 50
    EXPECT_EQ(out[2 * w + 1], 0);
    VerticalEdgeMap(image.data(), w, h, out.data(), 30, 150);
    EXPECT_EQ(out[2 * w + 3], 150);  // limited to the ceiling
    HorizontalEdgeMap(image.data(), w, h, out.data());
    EXPECT_EQ(out[2 * w + 3], 0);  // no vertical change
    RisingEdgeMapX(image.data(), w, h, out.data());
    EXPECT_EQ(out[2 * w + 4], 200);
}

TEST(Geometry, OutsideSamplesReadGrey) {
    const int32_t w = 6, h = 4;
    std::vector<uint8_t> image(w * h);
    std::iota(image.begin(), image.end(), 0);
    uint8_t out[16];
    RotateCropBilinear(image.data(), w, h, 1, 1, out, 4, 4, 0.0f);  // plain copy
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[15], 128);                                        // (4, 4) lies outside
    RotateCropBilinear(image.data(), w, h, 0, 0, out, 4, 2, 0.0f);  // origin 0: sampled
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);

    EXPECT_FALSE(ShearBilinear(image.data(), w, h, 0, -1, out, 2, 2, 0.5f));
    ASSERT_TRUE(ShearBilinear(image.data(), w, h, 0, 0, out, 4, 2, 0.5f));
    EXPECT_EQ(out[0], 0);
    // The blend is in 1/1024 steps with integer division: 1 * 512 / 1024 is 0, so the expected
    // value is 6, not 6.5 rounded up.
    EXPECT_EQ(out[4], 6 + (7 - 6) * 512 / 1024);  // row 1 shifted by half a pixel
}

TEST(Geometry, PatchQuarterTurnHalvingAndSpans) {
    // An unrotated, unslanted 32 x 32 box of a 40 x 40 picture samples its pixels exactly.
    std::vector<uint8_t> image(40 * 40);
    // Stepping by 7 modulo 256 makes a shift of one column change the value by 7 and a shift of
    // one row by 24, so an off-by-one sample cannot pass unnoticed.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> patch(32 * 32);
    RotatedPatch32(image.data(), 40, 40, 2, 3, 32, 32, patch.data(), 32, 0.0f, 0.0f);
    for (int32_t i = 0; i < 32; ++i)
        for (int32_t j = 0; j < 32; ++j)
            ASSERT_EQ(patch[i * 32 + j], image[(3 + i) * 40 + 2 + j]) << i << "," << j;
    RotatedPatch32(image.data(), 40, 40, 30, 3, 32, 32, patch.data(), 32, 0.0f, 0.0f);
    EXPECT_EQ(patch[31], 128);  // column 61 lies outside

    const uint8_t square[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t turned[9];
    // The right column, 2 5 8, becomes the top row: a quarter turn counter-clockwise.
    RotateSquareQuarter(square, 3, 3, turned);
    EXPECT_EQ(std::vector<uint8_t>(turned, turned + 9), (std::vector<uint8_t>{2, 5, 8, 1, 4, 7, 0, 3, 6}));

    const uint8_t wide[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t half[2];
    // Each 2 x 2 block gives its top left pixel, not its average: 1 from the block 1, 2, 5, 6.
    HalveImage(wide, 4, 2, half);
    EXPECT_EQ(half[0], 1);
    EXPECT_EQ(half[1], 3);

    std::vector<uint8_t> rows(300, 9);
    // The span starts at column 70 of a 100-wide row, so 30 bytes are cleared in each of two rows,
    // 70 to 99 and 170 to 199. The third row stays.
    ClearRowSpan(rows.data(), 70, 100, -1, 2);  // 60 would run past the row: the rest of it
    EXPECT_EQ(rows[69], 9);
    EXPECT_EQ(rows[70], 0);
    EXPECT_EQ(rows[99], 0);
    EXPECT_EQ(rows[100], 9);
    EXPECT_EQ(rows[170], 0);
    EXPECT_EQ(rows[270], 9);
    // Offset 210 is column 10 of the third row, where 60 bytes fit: 210 to 269.
    ClearRowSpan(rows.data(), 210, 100, -1, 1);  // 60 bytes
    EXPECT_EQ(rows[269], 0);
    EXPECT_EQ(rows[271], 9);
}

TEST(Thresholds, FixedSquareAndLocalWindows) {
    std::vector<uint8_t> square(1024);
    for (int i = 0; i < 1024; ++i) square[i] = i < 512 ? 0 : 200;
    // The mean is 512 * 200 / 1024 = 100. Dark turns to 0 and light to 255 here, the reverse of
    // BinarizeMeanPercent.
    BinarizeFixedSquare(square.data(), 100);  // t = 100
    EXPECT_EQ(square[0], 0);
    EXPECT_EQ(square[600], 255);

    // Every full 5 x 5 window holds the dark centre; shortened windows still divide by 25.
    std::vector<uint8_t> image(9 * 9, 100);
    image[4 * 9 + 4] = 10;
    std::vector<int32_t> integral(10 * 10);
    // A full window averages (24 * 100 + 10) / 25 = 96.4, below the ground of 100, so the ground
    // stays 0. A 3 x 3 corner window gives 900 / 25 = 36, which keeps border pixels clear of ink
    // too. The integral needs one extra row and column, hence 10 x 10.
    BinarizeLocalIntegral(image.data(), 9, 9, integral.data(), 5, 5, 100);
    for (int32_t i = 0; i < 81; ++i) EXPECT_EQ(image[i], i == 4 * 9 + 4 ? 1 : 0) << i;

    std::vector<uint8_t> two = {10, 10, 200, 200, 10, 200};
    std::vector<uint8_t> scratch(6);
    // The darker class takes the given value, 7, and the lighter one 0.
    BinarizeTwoMeans(two.data(), 3, 2, 7, scratch.data());
    EXPECT_EQ(two, (std::vector<uint8_t>{7, 7, 0, 0, 7, 0}));
}

TEST(Intake, FieldFramesAverageTheMissingRows) {
    // Grey, two field rows stored bottom-up: rows 0 and 2 of the copy, row 1 their average, row 3 a copy.
    const uint8_t field[] = {100, 100, 20, 20};
    uint8_t out[8];
    // The last stored row, 20, comes out on top; the row between is (20 + 100) / 2 = 60. The
    // source holds only half of the 4 rows asked for.
    CopyFrameTopDown(field, 2, 4, 0, true, out);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[2], 60);
    EXPECT_EQ(out[4], 100);
    EXPECT_EQ(out[6], 100);
    const uint8_t bgr[] = {3, 6, 9, 30, 60, 90};
    uint8_t gray[2];
    // The usual luma weights would give about 65 for the second pixel, so 60 rules them out.
    ToGray(bgr, 2, 1, 1, gray);
    EXPECT_EQ(gray[0], 6);
    EXPECT_EQ(gray[1], 60);
}

TEST(Integral, PlainAndPaddedAgreeOnBoxSums) {
    const int32_t w = 5, h = 4;
    std::vector<uint8_t> image(w * h);
    std::iota(image.begin(), image.end(), 1);
    // The padded table has one more row and column than the picture; the plain one matches its
    // size, so the two need different buffers.
    std::vector<int32_t> plain(w * h), padded((w + 1) * (h + 1));
    IntegralImage(image.data(), w, h, plain.data());
    IntegralImagePadded(image.data(), w, h, padded.data());
    EXPECT_EQ(plain.back(), 210);
    EXPECT_EQ(PaddedBoxSum(padded.data(), w, h, 0, 0, w, h), 210);
    EXPECT_EQ(PaddedBoxSum(padded.data(), w, h, 1, 1, 2, 2), 7 + 8 + 12 + 13);
    // The window is clipped on three sides, leaving the whole last row, 90 in total.
    EXPECT_EQ(PaddedBoxSum(padded.data(), w, h, -2, 3, 100, 100), 16 + 17 + 18 + 19 + 20);
    EXPECT_EQ(ClampedBoxSum(padded.data(), w, h, 0, 0, 100, 100), 210);
    // Windows that start past the picture, or have no size, sum nothing (and read nothing outside).
    for (auto [x, y, ww, wh] : {std::array{w + 3, 0, 4, 4}, std::array{0, h + 7, 4, 4},
                                std::array{w, h, 2, 2}, std::array{1, 1, -3, 2}})
        EXPECT_EQ(PaddedBoxSum(padded.data(), w, h, x, y, ww, wh), 0) << x << "," << y;
    EXPECT_EQ(ClampedBoxSum(padded.data(), w, h, 9, 9, 100, 100), 0);
}

}  // namespace
}  // namespace carglyph
