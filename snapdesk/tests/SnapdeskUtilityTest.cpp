// The JPEG converter (rows turned top-down, rows without padding, bad arguments), the key texts and
// the unit's further helpers: time texts, order and conversions, name tests, bitmap files, the bit
// mask, frame drawing and the error box.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/imaging/bmp.h"
#include "platform/imaging/jpeg.h"
#include "platform/testing/guarded_buffer.h"
#include "platform/testing/test_folder.h"
#include "platform/testing/time_record.h"
#include "platform/ui/platform_dialogs.h"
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

using platform::testing::Time;

TEST(UnitHelpers, ParseTimeTextsByFixedPositions) {
    struct Case {
        const wchar_t* text;
        bool compact;
        int result;
        SYSTEMTIME expected;  // what the record holds afterwards
    } cases[] = {
        {L"20240501081500", true, 1, Time(2024, 5, 1, 8, 15, 0, 0)},
        {L"20240501081500007", true, 1, Time(2024, 5, 1, 8, 15, 0, 7)},
        {L"202405010815000", true, 0, Time(1, 1, 1, 1, 1, 1, 777)},  // 15 characters
        {L"2024-05-01 08.15.00", false, 1, Time(2024, 5, 1, 8, 15, 0, 0)},
        {L"2024-05-01 08.15.00.007", false, 1, Time(2024, 5, 1, 8, 15, 0, 7)},
        {L"2024-05-01 08.15.00.07", false, 0, Time(1, 1, 1, 1, 1, 1, 777)},
    };
    for (const Case& c : cases) {
        SYSTEMTIME t = Time(1, 1, 1, 1, 1, 1, 777);
        EXPECT_EQ(c.compact ? ParseCompactTimeText(c.text, t) : ParseSystemTimeText(c.text, t), c.result)
            << c.text;
        EXPECT_TRUE(t == c.expected) << c.text << " gave " << FormatSystemTimeText(t).c_str();
    }
}

TEST(UnitHelpers, OrdersConvertsAndComparesTimes) {
    const SYSTEMTIME a = Time(2024, 5, 1, 8, 15, 0, 0), b = Time(2024, 5, 1, 8, 15, 0, 250);
    SYSTEMTIME invalid = a;
    invalid.wMonth = 13;
    struct Order {
        SYSTEMTIME x, y;
        int result;
    } orders[] = {{a, b, -1}, {b, a, 1}, {a, a, 0}, {invalid, a, 2}, {a, invalid, 2}};
    for (const Order& o : orders) EXPECT_EQ(CompareSystemTime(o.x, o.y), o.result);
    struct Close {
        uint32_t milliseconds;
        int result;
    } closes[] = {{251, 1}, {250, 0}, {0, 0}};  // strictly less than the span
    for (const Close& c : closes) EXPECT_EQ(IsTimeClose(a, b, c.milliseconds), c.result) << c.milliseconds;
    EXPECT_EQ(IsTimeClose(a, invalid, 1000000), 0);

    SYSTEMTIME t;
    ASSERT_EQ(UnixTimeToSystemTime(0, t), 1);
    EXPECT_EQ(FormatSystemTimeText(t), L"1970-01-01 00.00.00.000");
    EXPECT_EQ(t.wDayOfWeek, 4);
    ASSERT_EQ(UnixTimeToSystemTime(4294967295u, t), 1);  // the whole 32-bit count, past 2038
    EXPECT_EQ(FormatSystemTimeText(t), L"2106-02-07 06.28.15.000");

    // 2024-05-01 08:15:00.400 as a date-time value: the milliseconds are dropped, the weekday is set.
    ASSERT_EQ(DateTimeToSystemTime(45413.34375 + 0.4 / 86400.0, t), 1);
    EXPECT_EQ(FormatSystemTimeText(t), L"2024-05-01 08.15.00.000");
    EXPECT_EQ(t.wDayOfWeek, 3);
    EXPECT_EQ(DateTimeToSystemTime(1e12, t), 0);

    SYSTEMTIME copy;
    CopySystemTime(copy, t);
    EXPECT_EQ(IsSameSystemTime(copy, t), 1);
    copy.wDayOfWeek = 5;  // every field counts
    EXPECT_EQ(IsSameSystemTime(copy, t), 0);

    EXPECT_FALSE(FormatDateTimeText(45413.34375).empty());
    EXPECT_TRUE(FormatDateTimeText(1e12).empty());
    platform::DebugCapture capture;
    DebugDateTime(45413.34375);
    EXPECT_TRUE(capture.Contains(platform::ToUtf8(FormatDateTimeText(45413.34375))));
}

TEST(UnitHelpers, NameAndPathTests) {
    struct Case {
        const wchar_t* text;
        int fileNameSpecial, pathSpecial;
        const wchar_t* fileName;
    } cases[] = {
        {L"plate.jpg", 0, 0, L"plate.jpg"},
        {L"C:\\QPSP\\QImage\\3.jpg", 1, 0, L"3.jpg"},
        {L"/srv/lpr/a?.bmp", 1, 1, L"a?.bmp"},
        {L"x|y", 1, 1, L"x|y"},
        {L"lane\"1\"", 1, 1, L"lane\"1\""},
        {L"folder/", 1, 1, L""},
        {L"", 0, 0, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasFileNameSpecialChar(c.text), c.fileNameSpecial) << c.text;
        EXPECT_EQ(HasPathSpecialChar(c.text), c.pathSpecial) << c.text;
        EXPECT_EQ(GetFileNameOfPath(c.text), c.fileName) << c.text;
    }
}

TEST(UnitHelpers, SettingsFlagsAndFileTests) {
    const std::filesystem::path folder = platform::testing::FreshTestFolder("snapdesk-unit");
    const std::wstring ini = (folder / "LanefaceCore.ini").wstring();
    struct Case {
        const wchar_t* value;  // nullptr: key missing
        int flag;
    } cases[] = {{nullptr, 0}, {L"0", 0}, {L"1", 1}, {L"-3", 1}, {L"abc", 0}, {L" 2x", 1}};
    for (const Case& c : cases) {
        platform::IniWriteString(ini, L"Common", L"LocalSetting", c.value);
        EXPECT_EQ(IsLocalSetting(ini), c.flag) << (c.value ? c.value : L"(missing)");
    }
    EXPECT_EQ(IsFileReadable(ini), 1);
    EXPECT_EQ(IsFileReadable(folder.wstring()), 0);
    EXPECT_EQ(IsFileReadable((folder / "missing").wstring()), 0);
    EXPECT_EQ(IsPathExist(folder.wstring() + L"/"), 1);
}

// Every missing level is made below a plain folder; in a drive path the part up to the drive's
// backslash is never made, so the levels below it cannot be made either.
TEST(UnitHelpers, CreatesEveryFolderLevelButNeverADriveRoot) {
    const std::filesystem::path folder = platform::testing::FreshTestFolder("snapdesk-paths");
    const std::wstring base = folder.wstring();
    CreateFullPath(base + L"/R/lane\\pics");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "R" / "lane" / "pics"));
    CreateFullPath(base + L"/Q:\\lane\\pics");
    EXPECT_FALSE(std::filesystem::exists(folder / "Q:"));
}

// Widths 2 and 3 need row padding in the file, width 4 none: every file reads back as written.
TEST(UnitHelpers, BitmapFilesRoundTripWithPaddedRows) {
    const std::filesystem::path folder = platform::testing::FreshTestFolder("snapdesk-bmp");
    for (int width : {2, 3, 4}) {
        SCOPED_TRACE(width);
        const int height = 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * 3 * height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::wstring path = (folder / ("w" + std::to_string(width) + ".bmp")).wstring();
        ASSERT_EQ(WriteBmpFile(path, pixels.data(), width, height), 1);

        platform::imaging::BmpHeaders headers;
        ASSERT_EQ(ReadBmpFile(path, headers), 1);
        const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
        EXPECT_EQ(headers.type, 0x4D42);
        EXPECT_EQ(headers.fileSize, stride * height + 54);
        EXPECT_EQ(headers.pixelOffset, 54u);
        EXPECT_EQ(headers.info.size, 40u);
        EXPECT_EQ(headers.info.width, width);
        EXPECT_EQ(headers.info.height, height);
        EXPECT_EQ(headers.info.bitCount, 24);
        EXPECT_EQ(headers.info.sizeImage, stride * height);
        EXPECT_EQ(headers.info.xPelsPerMeter, 0);
        EXPECT_EQ(headers.info.clrImportant, 0u);

        platform::imaging::BmpImage image;
        ASSERT_TRUE(platform::imaging::LoadBmp(path, image));
        ASSERT_TRUE(image.bottomUp);
        for (int row = 0; row < height; ++row)  // the first source row is the bottom one
            EXPECT_EQ(std::memcmp(image.Row(height - 1 - row), &pixels[static_cast<size_t>(row) * width * 3],
                                  static_cast<size_t>(width) * 3),
                      0)
                << row;

        std::filesystem::resize_file(std::filesystem::path(path), headers.fileSize - 1);
        EXPECT_EQ(ReadBmpFile(path, headers), 0);
    }
    platform::imaging::BmpHeaders headers;
    EXPECT_EQ(ReadBmpFile((folder / "missing.bmp").wstring(), headers), 0);
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_EQ(WriteBmpFile((folder / "bad.bmp").wstring(), pixel, 0, 1), 0);
}

TEST(UnitHelpers, SetsOneMaskBitForArgumentsInRange) {
    struct Case {
        int a, b;
        int result;
        uint32_t mask;
    } cases[] = {{1, 5, 1, 1u}, {5, 3, 1, 1u << 2}, {32, 32, 1, 1u << 31}, {7, 0, 1, 1u << 31},
                 {0, 3, 0, 0},  {33, 1, 0, 0},      {3, 33, 0, 0},         {3, -1, 0, 0}};
    for (const Case& c : cases) {
        uint32_t mask = 0;
        EXPECT_EQ(SetMaskBit(mask, c.a, c.b), c.result) << c.a << "," << c.b;
        EXPECT_EQ(mask, c.mask) << c.a << "," << c.b;
    }
}

// A 6 x 5 picture of 2 bytes a pixel whose last byte ends right before a page nobody may touch.
TEST(UnitHelpers, DrawsFramesClippedToThePicture) {
    constexpr int kW = 6, kH = 5;
    platform::testing::GuardedBuffer buffer(kW * kH * 2);
    ASSERT_NE(buffer.data(), nullptr);
    auto picture = [&] {
        std::string rows;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p = buffer.data() + (y * kW + x) * 2;
                rows += p[0] == 255 && p[1] == 255 ? '#' : (p[0] == 0 && p[1] == 0 ? '.' : '?');
            }
            rows += '/';
        }
        return rows;
    };
    struct Case {
        FrameRect rect;
        int thickness;
        const char* rows;
    } cases[] = {
        {{1, 1, 5, 4}, 0, "....../.####./.#..#./.####./....../"},
        {{1, 0, 6, 5}, 1, ".#####/.#####/.##.##/.#####/.#####/"},
        {{-3, -3, 3, 3}, 0, "..#.../..#.../###.../....../....../"},
        {{4, 3, 9, 9}, 20, "....../....../....../....##/....##/"},  // the band ends at the rectangle
        {{2, 2, 2, 4}, 3, "....../....../....../....../....../"},
    };
    for (const Case& c : cases) {
        std::memset(buffer.data(), 0, kW * kH * 2);
        DrawFrame16(buffer.data(), kW, kH, c.rect, c.thickness);
        EXPECT_EQ(picture(), c.rows) << c.rect.left << "," << c.rect.top << " thickness " << c.thickness;
    }
}

TEST(UnitHelpers, ErrorBoxShowsTheTextWithItsCaptionAndWarningIcon) {
    namespace ui = platform::ui;
    ui::testing::Reset();
    ShowErrorBox(L"lane %d: %ls", 3, L"no picture");
    ShowErrorBox(L"%ls", std::wstring(2000, L'x').c_str());
    const auto shown = ui::testing::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, ui::PlatformDialogKind::MessageBox);
    EXPECT_EQ(shown[0].text, L"lane 3: no picture");
    EXPECT_EQ(shown[0].caption, L"Error..");
    EXPECT_EQ(shown[0].type & 0xF0, ui::MB_ICONWARNING);
    EXPECT_EQ(shown[1].text, std::wstring(1023, L'x'));
    ui::testing::Reset();
}

}  // namespace
}  // namespace snapdesk
