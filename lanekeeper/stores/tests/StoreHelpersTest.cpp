// Path, time, hex, drive and conversion helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "lanekeeper/stores/StoreHelpers.h"
#include "lanekeeper/stores/tests/StoresFixture.h"
#include "platform/base/access.h"
#include "platform/base/diskspace.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/testing/time_record.h"

namespace lanekeeper {
namespace {

using testing::StoresFixture;

using platform::testing::Time;

// Checks the small helpers shared by the stores: times and bytes as text and back, the drive or
// mount point of a path, folders and ini values, and conversion between wide and UTF-8 text.
// Several of them return 1 or 0 and hand the value back through a reference, so the tests preset
// those outputs to see what a refusal leaves behind. Tests that write files use the fixture's
// executable folder. The image root is kept by the process once read, so a test that changes the
// setting must reset it first.
TEST(StoreHelpers, TimeTextsBothWays) {
    EXPECT_EQ(FormatSystemTimeText(Time(2024, 1, 5, 7, 8, 9, 10)), L"2024-01-05 07.08.09.010");

    struct Case {
        const wchar_t* text;
        int result;
        int ms;
    } cases[] = {
        {L"2024-01-05 07.08.09.010", 1, 10},
        {L"2024-01-05 07.08.09", 1, 0},
        {L"2024-01-05 07.08.09.", 0, 777},  // 20 characters: refused, nothing changed
        {L"", 0, 777},
    };
    for (const Case& c : cases) {
        // The 777 milliseconds reveal what the parser did: a text of 19 characters sets them to 0,
        // a refused one leaves them alone.
        SYSTEMTIME t = Time(1, 1, 1, 1, 1, 1, 777);
        EXPECT_EQ(ParseSystemTimeText(c.text, t), c.result) << c.text;
        EXPECT_EQ(t.wMilliseconds, c.ms) << c.text;
        if (c.result) {
            EXPECT_EQ(t.wYear, 2024);
            EXPECT_EQ(t.wDay, 5);
            EXPECT_EQ(t.wSecond, 9);
        }
    }
}

TEST(StoreHelpers, ScheduleHexTextsBothWays) {
    uint8_t all[kScheduleDayBytes];
    std::memset(all, 0xFF, sizeof(all));
    EXPECT_EQ(ScheduleBytesToHexText(all), std::wstring(288, L'f'));

    uint8_t bytes[kScheduleDayBytes];
    // The products wrap at 256, but since 7 is odd all the values differ, so a swapped or
    // misplaced byte would be noticed.
    for (size_t i = 0; i < kScheduleDayBytes; ++i) bytes[i] = uint8_t(i * 7);
    uint8_t back[kScheduleDayBytes];
    HexTextToScheduleBytes(ScheduleBytesToHexText(bytes), back);
    EXPECT_EQ(std::memcmp(bytes, back, sizeof(bytes)), 0);

    // Short text: the missing bytes read 0; a pair reads as its leading hex digits.
    uint8_t three[3] = {9, 9, 9};
    // The pairs are A1, zq and a lone 7. The first reads 0xA1, the second has no leading hex digit
    // and reads 0, and the third reads 7.
    HexTextToBytes(L"A1zq7", three, 3);
    EXPECT_EQ(three[0], 0xA1);
    EXPECT_EQ(three[1], 0);
    EXPECT_EQ(three[2], 7);
}

// The index counts from A as 0, so e: gives 4. In the second path x: stands first, yet the lower
// letter C is reported.
TEST(StoreHelpers, DriveIndexOfPath) {
    struct Case {
        const wchar_t* path;
        int result;
        int index;
        const wchar_t* drive;
    } cases[] = {{L"e:\\lpr\\", 1, 4, L"E:\\"}, {L"x:\\a;C:\\b", 1, 2, L"C:\\"}, {L"/var/lpr/", 0, -1, L""}};
    for (const Case& c : cases) {
        std::wstring drive;
        int index = -1;
        EXPECT_EQ(GetDriveIndexOfPath(c.path, drive, index), c.result) << c.path;
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(drive, c.drive);
    }
    std::wstring drive;
    float gb = -1;
    // The size is preset to -1, so the 0 seen afterwards was written by the failed call.
    EXPECT_EQ(GetFreeDiskSpaceGB(L"Q:\\pictures", drive, gb), 0);
    EXPECT_EQ(gb, 0.0f);
    // The folder does not exist, yet the query succeeds. The drive it reports must be a leading
    // part of the path that was asked for.
    EXPECT_EQ(GetFreeDiskSpaceGB(L"/tmp/surely/missing/below", drive, gb), 1);
    // Calling front() on an empty string is undefined, so this has to be an ASSERT that stops the
    // test.
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(drive.front(), L'/');
    EXPECT_EQ(std::wstring(L"/tmp/surely/missing/below").rfind(drive, 0), 0u) << drive;
    EXPECT_GT(gb, 0.0f);
    {
        // The mount point comes whole from the query; the space is its bytes in units of 2^30.
        platform::ScopedDiskSpaceQuery fake([](const std::filesystem::path&, platform::DiskSpaceInfo& out) {
            // 3 * 2^29 bytes are 1.5 * 2^30, hence the 1.5 expected below.
            out.availableBytes = 3ull << 29;
            out.mountPoint = "/srv/pictures";
            return true;
        });
        EXPECT_EQ(GetFreeDiskSpaceGB(L"/srv/pictures/lane", drive, gb), 1);
        EXPECT_EQ(drive, L"/srv/pictures");
        EXPECT_FLOAT_EQ(gb, 1.5f);
    }
}

// Local standard time is UTC minus the bias: 12:00 with -60 is 13:00. A local 14:00 is one hour
// ahead of that and counts as daylight saving, 13:00 does not. An invalid query result gives 0
// even at 14:00.
TEST(StoreHelpers, DaylightSaving) {
    platform::TimeZoneInfo tz;
    tz.bias = -60;
    SYSTEMTIME utc = Time(2024, 7, 1, 12, 0, 0, 0);
    struct Case {
        int localHour;
        uint32_t query;
        int result;
    } cases[] = {{14, 2, 1}, {13, 2, 0}, {14, kTimeZoneIdInvalid, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(IsInDaylightSaving(utc, Time(2024, 7, 1, c.localHour, 0, 0, 0), tz, c.query), c.result)
            << c.localHour;
}

TEST(StoreHelpers, GuidText) {
    std::wstring a = FormatGuidText(), b = FormatGuidText();
    // The third group is matched with lower-case letters and the others with upper-case ones, so
    // the text is of mixed case. Copying wide characters into a narrow string is enough here
    // because a match can hold only ASCII.
    EXPECT_TRUE(std::regex_match(std::string(a.begin(), a.end()),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << std::string(a.begin(), a.end());
    EXPECT_NE(a, b);
}

TEST(StoreHelpers, Utf8ConversionsReportFailure) {
    std::string out;
    EXPECT_EQ(CProcStringConvert::UnicodeToUtf8(out, L"京A12345"), 1);
    // The literal is split because the A would otherwise be read as a further digit of the hex
    // escape.
    EXPECT_EQ(out,
              "\xE4\xBA\xAC"
              "A12345");
    // The UTF-8 form needs 9 bytes and the terminator: a buffer sized two bytes per character fails.
    char small[8];
    // The failed call also leaves an empty string in the buffer, not the part that would have
    // fitted.
    EXPECT_EQ(CProcStringConvert::UnicodeToUtf8(small, L"京京京", 8), 0);
    EXPECT_EQ(small[0], 0);
    char fits[10];
    EXPECT_EQ(CProcStringConvert::UnicodeToUtf8(fits, L"京京京", 10), 1);
    // A bare nullptr would not say which pointer type is meant; the cast makes it a wide text.
    EXPECT_EQ(CProcStringConvert::UnicodeToUtf8(out, static_cast<const wchar_t*>(nullptr)), 0);
    const wchar_t lone[] = {0xD800, 0};
    EXPECT_EQ(CProcStringConvert::UnicodeToUtf8(out, lone), 0);

    std::wstring wide;
    EXPECT_EQ(CProcStringConvert::Utf8ToUnicode("\xE4\xBA\xAC"
                                                "B",
                                                wide),
              1);
    EXPECT_EQ(wide, L"京B");
    // The last byte of a three-byte character is missing, so the conversion is refused.
    EXPECT_EQ(CProcStringConvert::Utf8ToUnicode("\xE4\xBA", wide), 0);
    wchar_t buf[3];
    // The terminator counts towards the size: three characters need a buffer of four, two fit into
    // three.
    EXPECT_EQ(CProcStringConvert::Utf8ToUnicode("abc", buf, 3), 0);
    EXPECT_EQ(CProcStringConvert::Utf8ToUnicode("ab", buf, 3), 1);
}

class StoreHelpersFiles : public StoresFixture {};

TEST_F(StoreHelpersFiles, ExeDirectoryAndImageRoot) {
    EXPECT_EQ(GetExeDirectory(), Exe());
    std::filesystem::create_directories(Path("LPR"));
    std::wstring ini = Exe() + L"LPR/Lanekeeper.ini";
    struct Case {
        const wchar_t* value;  // nullptr: key missing
        std::wstring root;
    } cases[] = {
        {nullptr, Exe()},
        {L"", Exe()},
        {L"/data/pictures///", L"/data/pictures/"},
        {L"D:\\Pictures\\\\\\", L"D:/Pictures/"},
    };
    for (const Case& c : cases) {
        // Without this reset every case after the first would get the root that was read first.
        ResetImageDataPathForTesting();
        // The table expects a run of trailing separators to shrink to one and backslashes to
        // become slashes. A missing key and an empty value both fall back to the executable
        // folder.
        platform::IniWriteString(ini, L"General", L"ImageDataPath", c.value);
        EXPECT_EQ(GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath"), c.root);
    }
    // Kept for the life of the process: a later change is not seen.
    platform::IniWriteString(ini, L"General", L"ImageDataPath", L"/elsewhere");
    EXPECT_EQ(GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath"), L"D:/Pictures/");
}

TEST_F(StoreHelpersFiles, FoldersAndIniIntegers) {
    std::wstring deep = Exe() + L"LPR/LDatabase/a/b";
    EXPECT_EQ(IsPathExist(deep), 0);
    // All missing levels are created in one call.
    CreateFullPath(deep);
    EXPECT_EQ(IsPathExist(deep), 1);
    EXPECT_EQ(IsPathExist(deep + L"/"), 1);
    EXPECT_EQ(IsPathExist(L""), 0);
    EXPECT_EQ(CreateDirectoryForUsers(deep), 0);  // exists already
    // Shared through the installation's group at most: nobody else may add or swap files in it.
    struct stat st {};
    ASSERT_EQ(::stat(platform::NativePath(deep).c_str(), &st), 0);
    // The mask drops the file type but keeps the special bits next to the permissions, so an
    // unexpected set-group or sticky bit fails the test too.
    EXPECT_EQ(st.st_mode & 07777, platform::FolderModeFor(platform::Sharing::Group));

    std::wstring ini = Exe() + L"x.ini";
    platform::IniWriteString(ini, L"S", L"abc", L"abc");
    platform::IniWriteString(ini, L"S", L"num", L" -42x");
    // The default is used only when the key is missing. A value without leading digits reads 0,
    // and " -42x" reads -42: leading blanks are skipped and reading stops at the x.
    EXPECT_EQ(ReadIniInt(L"S", L"abc", 5, ini), 0);
    EXPECT_EQ(ReadIniInt(L"S", L"num", 5, ini), -42);
    EXPECT_EQ(ReadIniInt(L"S", L"missing", 5, ini), 5);
}

}  // namespace
}  // namespace lanekeeper
