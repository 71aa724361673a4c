// Bitmap files: 8-bit (bottom-up, palette) and 24-bit pictures read back exactly as written, and
// files the reader must refuse.
#include "platform/imaging/bmp.h"

#include <gtest/gtest.h>

namespace platform::imaging {
namespace {

// Builds patterned pictures, encodes them and checks that decoding returns the same size, depth,
// row order, palette and rows. A second test damages one valid file in several ways and expects
// each refusal to name its reason. Everything runs in memory.
BmpImage Pattern(int width, int height, int bits, bool bottomUp) {
    BmpImage b = BmpImage::Make(width, height, bits, bottomUp);
    if (bits == 8) {  // a palette of 17 entries that is not the grey ramp
        b.palette.clear();
        for (int i = 0; i < 17; ++i)
            b.palette.insert(b.palette.end(), {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 15), 0});
    }
    // The pattern is taken modulo 17 for 8-bit pictures so that every index has a palette entry.
    // Padding bytes keep the zeros from Make.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * bits / 8; ++x)
            b.Row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) % (bits == 8 ? 17 : 256));
    return b;
}

TEST(Bmp, ReadsBackAsWritten) {
    // These widths all need padding: rows of 5, 21, 18 and 1 bytes are stored as 8, 24, 20 and 4.
    const struct {
        int width, height, bits;
        bool bottomUp;
    } cases[] = {{5, 3, 8, true}, {7, 4, 24, true}, {6, 2, 24, false}, {1, 1, 8, false}};
    for (const auto& c : cases) {
        const BmpImage written = Pattern(c.width, c.height, c.bits, c.bottomUp);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(EncodeBmp(written, bytes));
        // The comparison acts as a factor of 0 or 1 for the palette. The first case gives 54 + 68
        // + 24 = 146 bytes.
        EXPECT_EQ(bytes.size(), 54 + written.palette.size() * (c.bits == 8) + written.rows.size());
        BmpImage read;
        std::string error;
        ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), read, &error)) << error;
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        EXPECT_EQ(read.bitCount, c.bits);
        EXPECT_EQ(read.bottomUp, c.bottomUp);
        EXPECT_EQ(read.rows, written.rows);
        EXPECT_EQ(read.palette, c.bits == 8 ? written.palette : std::vector<uint8_t>{});
    }
    // Bottom-up: the top row of the picture is the last one stored.
    BmpImage b = BmpImage::Make(3, 2, 8, true);
    b.Row(0)[0] = 9;
    // With two rows, Row(0) is stored row 1, which starts one stride into the buffer.
    EXPECT_EQ(b.rows[b.Stride()], 9);
}

TEST(Bmp, RefusesWhatItCannotRead) {
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeBmp(Pattern(5, 3, 24, true), good));
    // Each edit aims at one check: the intact file has 54 + 48 = 102 bytes, so losing one cuts the
    // rows, while 30 bytes do not even hold the headers. Offsets 18, 28 and 30 are the low bytes
    // of width, depth and compression.
    const struct {
        void (*edit)(std::vector<uint8_t>&);
        const char* reason;
    } cases[] = {
        {[](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, "truncated"},
        {[](std::vector<uint8_t>& b) { b.resize(30); }, "truncated"},
        {[](std::vector<uint8_t>& b) { b[28] = 16; }, "16-bit pictures are not supported"},
        {[](std::vector<uint8_t>& b) { b[28] = 32; }, "32-bit pictures are not supported"},
        {[](std::vector<uint8_t>& b) { b[30] = 1; }, "compressed"},
        {[](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not a bitmap"},
        {[](std::vector<uint8_t>& b) { b[18] = 0; }, "picture size"},
    };
    for (const auto& c : cases) {
        auto bad = good;
        c.edit(bad);
        BmpImage image;
        std::string error;
        EXPECT_FALSE(DecodeBmp(bad.data(), bad.size(), image, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::vector<uint8_t> out;
    std::string error;
    BmpImage sixteen = Pattern(2, 2, 24, true);
    // The rows no longer fit the new depth either, 16 bytes against 8, so this also relies on
    // EncodeBmp testing the depth first.
    sixteen.bitCount = 16;
    EXPECT_FALSE(EncodeBmp(sixteen, out, &error));
    EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
}

}  // namespace
}  // namespace platform::imaging
