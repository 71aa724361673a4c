// Plate frames for the classical reader: truth inside the frame, one picture in every output form,
// refusals by option name.
#include "tools/picturemaker/plate_frames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace picturemaker {
namespace {

// The faces are opened on the first call and the one renderer then serves every test here. It is
// handed out const, so no test can change what the next one draws with.
const GlyphRenderer& Renderer() {
    static std::unique_ptr<GlyphRenderer> r = [] {
        std::string error;
        auto made = GlyphRenderer::OpenPlateFaces(&error);
        EXPECT_TRUE(made) << error;
        return made;
    }();
    return *r;
}

// Right and bottom are inclusive, so they must stay below width and height, and a box one pixel
// wide (left equal to right) still counts.
bool Inside(const TruthBox& b, int width, int height) {
    return b.left >= 0 && b.top >= 0 && b.left <= b.right && b.top <= b.bottom && b.right < width &&
           b.bottom < height;
}

// Each layout is drawn with three seeds, because the turn, shear and clutter vary and a box that
// fits in one frame could stick out in another. The character heights include both ends of the
// accepted range, 20 and 60.
TEST(PlateFrames, TruthBoxesLieInsideTheFrameAndThePlate) {
    const struct {
        std::vector<std::string> texts;
        int charHeight;
        bool inverted, twoRows, bolts, half;
        int height;
    } cases[] = {
        {{"AB123CD"}, 32, false, false, true, false, 576},
        {{"7K4NR"}, 60, true, false, false, false, 576},
        {{"XY12", "8B0D"}, 24, false, false, true, false, 576},
        {{"LM9087"}, 28, false, true, true, false, 576},
        {{"ZS521"}, 20, false, false, true, true, 288},
    };
    for (uint64_t seed = 1; seed <= 3; ++seed)
        for (const auto& c : cases) {
            PlateFrameOptions o;
            o.texts = c.texts, o.charHeight = c.charHeight, o.inverted = c.inverted, o.twoRows = c.twoRows;
            // The field case sets both halfHeight and height 288, since height is that of the
            // stored frame and is not halved by the option.
            o.bolts = c.bolts, o.halfHeight = c.half, o.height = c.height, o.seed = seed;
            PlateFrame f;
            std::string error;
            ASSERT_TRUE(MakePlateFrame(o, Renderer(), f, &error)) << error;
            ASSERT_EQ(f.gray.size(), static_cast<size_t>(f.width) * f.height);
            // Asserted rather than expected, as the loop below indexes the case's texts by plate
            // number.
            ASSERT_EQ(f.plates.size(), c.texts.size());
            for (size_t k = 0; k < f.plates.size(); ++k) {
                const PlateTruth& p = f.plates[k];
                EXPECT_EQ(p.text, c.texts[k]);
                EXPECT_TRUE(Inside(p.plate, f.width, f.height));
                // Without this count an empty list of character boxes would pass the loop below
                // unchecked.
                ASSERT_EQ(p.chars.size(), p.text.size());
                for (const TruthBox& b : p.chars) {
                    EXPECT_TRUE(Inside(b, f.width, f.height));
                    EXPECT_TRUE(b.left >= p.plate.left && b.right <= p.plate.right && b.top >= p.plate.top &&
                                b.bottom <= p.plate.bottom);
                    const int h = b.bottom - b.top + 1;
                    // A character may come out up to a fifth lower than asked, in whole-number
                    // arithmetic: 32 needs at least 25 rows. In a field the height is halved
                    // first, so 20 becomes 10 and needs 8.
                    EXPECT_GE(h, (c.half ? c.charHeight / 2 : c.charHeight) * 8 / 10);
                }
            }
        }
}

TEST(PlateFrames, EveryFormHoldsTheSamePixels) {
    PlateFrameOptions o;
    // 203 bytes are padded to 204 in the 8-bit bitmap, and 609 to 612 in the 24-bit one.
    o.width = 203;  // rows of odd width need padding in the bitmaps
    o.height = 120;
    o.texts = {"K47"};
    o.charHeight = 24;
    PlateFrame f;
    std::string error;
    ASSERT_TRUE(MakePlateFrame(o, Renderer(), f, &error)) << error;
    std::vector<uint8_t> gray, bottom, top;
    ASSERT_TRUE(FrameModeBuffer(f, 0, gray));
    ASSERT_TRUE(FrameModeBuffer(f, 1, bottom));
    ASSERT_TRUE(FrameModeBuffer(f, 2, top));
    // The refused mode gets the buffer already filled by mode 2. Its size and pixels are checked
    // further down, so a refusal must leave the buffer as it was.
    EXPECT_FALSE(FrameModeBuffer(f, 3, top));
    ASSERT_EQ(gray.size(), FrameBytes(Format::Gray8, f.width, f.height));
    ASSERT_EQ(top.size(), FrameBytes(Format::Bgr24, f.width, f.height));
    const auto raw = RawFrame(f);
    ASSERT_EQ(raw.size(), FrameBytes(Format::Raw16, f.width, f.height));
    std::vector<uint8_t> written[2];
    platform::imaging::BmpImage read[2];
    // Index 0 is the 8-bit bitmap and index 1 the 24-bit one. Both go through encoding and
    // decoding, so the comparison covers the file bytes and not just the image in memory.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(platform::imaging::EncodeBmp(FrameBitmap(f, i == 0 ? 8 : 24), written[i]));
        ASSERT_TRUE(platform::imaging::DecodeBmp(written[i].data(), written[i].size(), read[i], &error))
            << error;
        EXPECT_TRUE(read[i].bottomUp);
    }
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const uint8_t v = f.gray[static_cast<size_t>(y) * f.width + x];
            // The same pixel in the forms that start with the bottom row: with 120 rows, y = 0 is
            // found in row 119, at 119 * 203 + x = 24157 + x.
            const size_t up = static_cast<size_t>(f.height - 1 - y) * f.width + x;
            ASSERT_EQ(gray[up], v);
            ASSERT_EQ(raw[up], v);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(bottom[up * 3 + c], v);
                ASSERT_EQ(top[(static_cast<size_t>(y) * f.width + x) * 3 + c], v);
                // Row(y) counts from the top even though the bitmap is stored bottom-up, so y is
                // not mirrored here.
                ASSERT_EQ(read[1].Row(y)[x * 3 + c], v);
            }
            // In the 8-bit bitmap the stored palette index is itself the grey level.
            ASSERT_EQ(read[0].Row(y)[x], v);
        }
    // The grey rows take the first 24360 of the 48720 raw bytes; the other half must be zero.
    EXPECT_TRUE(std::all_of(raw.begin() + static_cast<long>(gray.size()), raw.end(),
                            [](uint8_t b) { return b == 0; }));
}

// Frames a and b share the default seed 1 and must match byte for byte, so a failing frame can be
// drawn again from its options. Frame c changes only the seed.
TEST(PlateFrames, SeedsRepeatAndDiffer) {
    PlateFrameOptions o;
    o.texts = {"AB123CD"};
    PlateFrame a, b, c;
    ASSERT_TRUE(MakePlateFrame(o, Renderer(), a));
    ASSERT_TRUE(MakePlateFrame(o, Renderer(), b));
    o.seed = 2;
    ASSERT_TRUE(MakePlateFrame(o, Renderer(), c));
    EXPECT_EQ(a.gray, b.gray);
    EXPECT_NE(a.gray, c.gray);
}

TEST(PlateFrames, BadOptionsAreRefusedByName) {
    const struct {
        void (*edit)(PlateFrameOptions&);
        const char* option;
    } cases[] = {
        {[](PlateFrameOptions& o) { o.texts = {}; }, "texts"},
        {[](PlateFrameOptions& o) {
             // Each of the three texts is readable by itself, so it is their number that is
             // refused.
             o.texts = {"AB0"};
             o.texts.push_back("X");
             o.texts.push_back("Y");
         },
         "texts"},
        {[](PlateFrameOptions& o) { o.texts = {"BOQ1"}; }, "texts"},
        {[](PlateFrameOptions& o) { o.texts = {"ab12"}; }, "texts"},
        {[](PlateFrameOptions& o) { o.charHeight = 19; }, "char-height"},
        {[](PlateFrameOptions& o) { o.charHeight = 61; }, "char-height"},
        {[](PlateFrameOptions& o) { o.width = 63; }, "width"},
        {[](PlateFrameOptions& o) { o.height = 1081; }, "height"},
        {[](PlateFrameOptions& o) { o.width = 100, o.texts = {"ABCDEFGHIJKL"}; }, "texts"},  // does not fit
    };
    // Every case starts from a good text and then applies its one edit, so the option named in the
    // error is the one the edit spoiled.
    for (const auto& c : cases) {
        PlateFrameOptions o;
        o.texts = {"AB12"};
        c.edit(o);
        PlateFrame f;
        std::string error;
        EXPECT_FALSE(MakePlateFrame(o, Renderer(), f, &error)) << c.option;
        // rfind from position 0 can match only at the start, so the message must begin with the
        // option's name; a mention later in the text does not count.
        EXPECT_EQ(error.rfind(c.option, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace picturemaker
