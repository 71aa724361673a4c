// The suite's JPEG decoder: pictures made here are decoded into packed YUV 4:2:2 within the given
// buffer; pictures that do not fit, and texts that are no JPEG, are refused without touching it.
#include "suite/Jfifkit/Jfifkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/imaging/jpeg.h"

namespace {

// Checks the decoder by encoding pictures of one flat colour with the imaging layer and passing
// them through JfifDecode. MakeJpeg fills a bitmap and returns it as a JPEG. The first test
// compares a pixel pair in the middle with known colour levels; the second runs a table of sizes,
// formats and inputs against the expected result codes. Both fill the frame with 0xEE beforehand,
// which lets the second see whether a refused call wrote to it.
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    platform::imaging::Bitmap24 picture;
    EXPECT_TRUE(picture.Create(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = b, p[1] = g, p[2] = r;
        }
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(platform::imaging::EncodeJpeg(picture, 95, jpeg));
    return jpeg;
}

TEST(Jfifkit, DecodesIntoPackedYuv422) {
    struct Case {
        uint8_t b, g, r;
        int y, u, v;  // expected video-range levels
    } cases[] = {
        {128, 128, 128, 126, 128, 128},
        {0, 0, 255, 81, 90, 240},  // red
        {255, 255, 255, 235, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.r));
        const auto jpeg = MakeJpeg(33, 17, c.b, c.g, c.r);  // odd width
        std::vector<uint8_t> frame(33 * 17 * 2, 0xEE);
        int32_t w = 0, h = 0;
        ASSERT_EQ(JfifDecode(jpeg.data(), uint32_t(jpeg.size()), frame.data(), uint32_t(frame.size()), &w, &h,
                             kJfifFormatYuv422, 0),
                  kJfifOk);
        EXPECT_EQ(w, 33);
        EXPECT_EQ(h, 17);
        // Each row takes 33 x 2 = 66 bytes, so this is byte (264 + 16) x 2 = 560. The even column
        // 16 starts a Y0 U Y1 V group; an odd one would swap U and V.
        const uint8_t* mid = frame.data() + (8 * 33 + 16) * 2;  // pixels 16 and 17 of row 8
        // JPEG is lossy and the conversion rounds, so a few levels of difference are allowed.
        EXPECT_NEAR(mid[0], c.y, 4);
        EXPECT_NEAR(mid[1], c.u, 4);
        EXPECT_NEAR(mid[2], c.y, 4);
        EXPECT_NEAR(mid[3], c.v, 4);
    }
}

TEST(Jfifkit, RefusesWhatDoesNotFit) {
    const auto small = MakeJpeg(40, 20, 10, 20, 30);
    // Two columns too wide: 1922 x 1080 x 2 = 4151520 bytes against a capacity of 4147200.
    const auto large = MakeJpeg(1922, 1080, 10, 20, 30);
    const std::vector<uint8_t> garbage(500, 0x42);
    std::vector<uint8_t> frame(1920 * 1080 * 2, 0xEE);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& data;
        uint32_t capacity;
        int32_t format;
        int32_t expected;
    } cases[] = {
        {"exact fit", small, 40 * 20 * 2, kJfifFormatYuv422, kJfifOk},
        {"one byte short", small, 40 * 20 * 2 - 1, kJfifFormatYuv422, kJfifTooLarge},
        {"above 1920x1080", large, 1920 * 1080 * 2, kJfifFormatYuv422, kJfifTooLarge},
        {"not a JPEG", garbage, 1920 * 1080 * 2, kJfifFormatYuv422, kJfifNotAJpeg},
        {"unknown format", small, 1920 * 1080 * 2, 2, kJfifBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame.begin(), frame.end(), 0xEE);
        int32_t w = -1, h = -1;
        EXPECT_EQ(
            JfifDecode(c.data.data(), uint32_t(c.data.size()), frame.data(), c.capacity, &w, &h, c.format, 0),
            c.expected);
        if (c.expected != kJfifOk) {
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
            // The first and last bytes stand for the whole buffer.
            EXPECT_EQ(frame[0], 0xEE);
            EXPECT_EQ(frame[frame.size() - 1], 0xEE);
        }
    }
    int32_t w = 0, h = 0;
    EXPECT_TRUE(JfifPictureSize(large.data(), uint32_t(large.size()), &w, &h));
    EXPECT_EQ(w, 1922);
    EXPECT_EQ(h, 1080);
    // Four bytes pass the signature check, but the marker loop needs 2 + 4 bytes, so it never
    // runs.
    EXPECT_FALSE(JfifPictureSize(large.data(), 4, &w, &h));  // cut before the frame header
}

}  // namespace
