// The JPEG converter (rows turned top-down, rows without padding, bad arguments) and the key texts.
#include <gtest/gtest.h>

#include <vector>

#include "platform/imaging/jpeg.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/SnapdeskUtility.h"

namespace snapdesk {
namespace {

// Source rows: the first black, the second white; widths 2 and 3 (9 bytes a row, 12 in the picture).
TEST(JpegConversion, PutsTheLastSourceRowOnTopForEveryWidth) {
    for (int width : {2, 3}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * 3 * 2, 0);
        std::fill(pixels.begin() + width * 3, pixels.end(), 255);
        CJPGTrans trans;
        JpegBuffer jpeg;
        ASSERT_EQ(trans.RGB_ToJPG_Buf(pixels.data(), width, 2, jpeg), 0);
        ASSERT_NE(jpeg.pData, nullptr);
        EXPECT_EQ(jpeg.HighPart, 0u);
        ASSERT_GT(jpeg.LowPart, 0u);
        platform::imaging::Bitmap24 decoded;
        ASSERT_TRUE(platform::imaging::DecodeJpeg(jpeg.pData, jpeg.LowPart, decoded));
        ASSERT_EQ(decoded.Width(), width);
        ASSERT_EQ(decoded.Height(), 2);
        for (int x = 0; x < width * 3; ++x) {
            EXPECT_GT(decoded.Row(0)[x], 200) << x;
            EXPECT_LT(decoded.Row(1)[x], 60) << x;
        }
        FreeJpegBuffer(jpeg);
        EXPECT_EQ(jpeg.pData, nullptr);
    }
}

TEST(JpegConversion, RefusesBadArgumentsWithAnEmptyResult) {
    const uint8_t pixel[3] = {1, 2, 3};
    struct Case {
        const uint8_t* pixels;
        int width, height;
    } cases[] = {{nullptr, 1, 1}, {pixel, 0, 1}, {pixel, 1, 0}, {pixel, -1, 1}, {pixel, 40000, 1}};
    for (const Case& c : cases) {
        CJPGTrans trans;
        JpegBuffer jpeg{7, 7, const_cast<uint8_t*>(pixel)};
        EXPECT_EQ(trans.RGB_ToJPG_Buf(c.pixels, c.width, c.height, jpeg), 1) << c.width << "x" << c.height;
        EXPECT_EQ(jpeg.LowPart, 0u);
        EXPECT_EQ(jpeg.HighPart, 0u);
        EXPECT_EQ(jpeg.pData, nullptr);
    }
}

TEST(SnapshotKeys, FormatTimeCameraAndSocket) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;
    t.wHour = 8;
    t.wMinute = 15;
    t.wDayOfWeek = 3;
    t.wMilliseconds = 7;
    EXPECT_EQ(FormatSystemTimeText(t), L"2024-05-01 08.15.00.007");
    EXPECT_EQ(MakeSnapshotKey(3, t), L"3_2024-05-01 08.15.00.007");
    t.wMilliseconds = 0;
    EXPECT_EQ(CSnapdeskDlg::MakeRequestKey(0x1a4, 3, t), L"3_2024-05-01 08.15.00.000_1a4");
    EXPECT_EQ(CSnapdeskDlg::MakeRequestKey(INVALID_SOCKET, -2, t), L"-2_2024-05-01 08.15.00.000_ffffffff");
}

}  // namespace
}  // namespace snapdesk
