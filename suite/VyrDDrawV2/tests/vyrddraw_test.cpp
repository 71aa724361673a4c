// The converter as callers use it: created by format code, frames to BGR and back, the pitched
// translation into a padded picture, and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace {

struct Converter {
    IZN_Color* c = ZNColor_Create(kZNColorFormatYuv422);
    ~Converter() { ZNColor_Release(c, kZNColorFormatYuv422); }
};

}  // namespace

TEST(ZNColor, CreatesOnlyTheFrameFormat) {
    EXPECT_EQ(ZNColor_Create(0x12345), nullptr);
    Converter conv;
    ASSERT_NE(conv.c, nullptr);
    EXPECT_EQ(conv.c->FormatCode(), 0x83001u);
    EXPECT_EQ(conv.c->BytesPerPixel(), 2);
    EXPECT_EQ(conv.c->FrameBytes(640, 480), 614400);
    EXPECT_EQ(conv.c->FrameBytes(0, 480), 0);
    ZNColor_Release(nullptr, kZNColorFormatYuv422);  // harmless
}

TEST(ZNColor, FrameToBgrAndBack) {
    Converter conv;
    const int w = 4, h = 2;
    // White, black on the first row; red-ish, grey on the second.
    const std::vector<uint8_t> frame = {235, 128, 235, 128, 16,  128, 16,  128,
                                        81,  90,  81,  240, 126, 128, 126, 128};
    std::vector<uint8_t> bgr(w * h * 3);
    ASSERT_NE(conv.c->ToBgr24(frame.data(), bgr.data(), w, h), 0);
    EXPECT_EQ(bgr[0], 255);
    EXPECT_EQ(bgr[6], 0);
    EXPECT_NEAR(bgr[12 + 2], 255, 2);  // red channel of the third row pixel
    EXPECT_NEAR(bgr[12 + 0], 0, 2);

    std::vector<uint8_t> again(frame.size());
    ASSERT_NE(conv.c->FromBgr24(bgr.data(), again.data(), w, h), 0);
    for (size_t i = 0; i < frame.size(); ++i) EXPECT_NEAR(again[i], frame[i], 2) << i;
}

TEST(ZNColor, TranslationFillsAPaddedTopDownPicture) {
    Converter conv;
    const int w = 2, h = 2;
    const std::vector<uint8_t> frame = {235, 128, 235, 128, 16, 128, 16, 128};  // white row, black row
    const int pitch = 8;  // 6 bytes of pixels + 2 padding
    std::vector<uint8_t> pic(pitch * h, 0x55);
    ASSERT_NE(conv.c->Translation(1, frame.data(), w * 2, pic.data(), pitch, w, h), 0);
    EXPECT_EQ(pic[0], 255);
    EXPECT_EQ(pic[pitch], 0) << "first row of the picture is the top row";
    EXPECT_EQ(pic[6], 0x55) << "padding untouched";

    EXPECT_EQ(conv.c->Translation(2, frame.data(), w * 2, pic.data(), pitch, w, h), 0) << "unknown mode";
    EXPECT_EQ(conv.c->Translation(1, nullptr, w * 2, pic.data(), pitch, w, h), 0);
    EXPECT_EQ(conv.c->Translation(1, frame.data(), w * 2, pic.data(), 5, w, h), 0) << "pitch below a row";
    EXPECT_EQ(conv.c->ToBgr24(frame.data(), pic.data(), 0, h), 0);
}
