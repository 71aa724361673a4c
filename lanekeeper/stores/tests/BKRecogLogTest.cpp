// The backup log's ring file: its size and byte layout, wrap-around, rebuilding after a reopen, lookups
// by id and time, freeing and recycling of pictures, and the move of the older file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"
#include "platform/base/clock.h"
#include "platform/base/diskspace.h"
#include "platform/base/text.h"
#include "platform/testing/file_size_limit.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

platform::SystemTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
    platform::SystemTime t;
    t.wYear = static_cast<uint16_t>(y), t.wMonth = static_cast<uint16_t>(mo),
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h), t.wMinute = static_cast<uint16_t>(mi),
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

void SetText(char (&field)[25], const platform::SystemTime& t) {
    std::memset(field, 0, sizeof field);
    const std::string text = platform::ToUtf8(FormatSystemTimeText(t));
    std::memcpy(field, text.data(), text.size());
}

BKRecogLogEntry Entry(int id, const platform::SystemTime& utc, int hasImage = 0) {
    BKRecogLogEntry e;
    std::memset(&e, 0, sizeof e);
    e.ValidLog = 1;
    e.HasBKImage = hasImage;
    e.RecogID = id;
    SetText(e.RecogEventUTCTime, utc);
    return e;
}

// Records one second apart from 2024-01-01 00:00:00 UTC.
platform::SystemTime SecondsAfterBase(int64_t s) { return platform::UnixToSystemTime(1704067200 + s); }

class BKRecogLogTest : public VehicleStoresFixture {
  protected:
    void Touch(const std::wstring& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(fs::path(path)) << "jpg";
    }
};

TEST_F(BKRecogLogTest, NewFileIsZeroFilledAndTheFirstRecordLandsAtItsOffsets) {
    fs::create_directories(Path("LPR/LDatabase"));
    {
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        EXPECT_EQ(log.GetLogCount(), 0);
        EXPECT_EQ(log.GetMaxValidRecogID(), -1);

        BKRecogLogEntry e = Entry(0, At(2024, 1, 5, 7, 8, 9, 10), 1);
        e.RecogPlateID[0] = u'京', e.RecogPlateID[1] = u'A';
        e.MatchPlateID[0] = u'B';
        e.PlateIDZone[0] = 11, e.PlateIDZone[3] = 44;
        e.PlateIDRecogRate[0] = 95, e.PlateIDRecogRate[39] = 7;
        e.IdentityID = 1, e.MessageID = 21, e.EventID = 0, e.RecogCamID = 3, e.LaneID = 2,
        e.LaneDirection = 1;
        e.TriggerModeID = 4;
        SetText(e.RecogEventLocalTime, At(2024, 1, 5, 15, 8, 9, 10));
        SetText(e.RecogCBLocalTime, At(2024, 1, 5, 15, 8, 9, 99));
        e.ExtValid = 1, e.LogVersion = 6000, e.RecogFKLocalCamID = 2;
        e.nCardCode = 0xBEEF, e.nCardCodeRecog = 0x1234;
        std::memcpy(e.szCardNoInt, "123456789012345678901", sizeof e.szCardNoInt);  // all 21 bytes, no end
        std::strcpy(e.szCardNoIntRecog, "R1");
        std::strcpy(e.szCardNoReg, "G1");
        e.nRecogResult = -7;
        ASSERT_EQ(log.WriteBKLog(e), 1);
        EXPECT_EQ(log.GetLogCount(), 1);
        EXPECT_EQ(log.GetMaxValidRecogID(), 0);
    }
    const auto bytes = ReadBytes(Path("LPR/LDatabase/LPRRecogLogEx.ini"));
    ASSERT_EQ(bytes.size(), 51210240u);
    EXPECT_EQ(I32(bytes, 0), 1);
    EXPECT_EQ(I32(bytes, 4), 1);
    EXPECT_EQ(I32(bytes, 8), 0);
    EXPECT_EQ(U16(bytes, 12), 0x4EAC);  // UTF-16LE of the region character
    EXPECT_EQ(U16(bytes, 14), 'A');
    EXPECT_EQ(U16(bytes, 92), 'B');
    EXPECT_EQ(I32(bytes, 172), 11);
    EXPECT_EQ(I32(bytes, 184), 44);
    EXPECT_EQ(I32(bytes, 188), 95);
    EXPECT_EQ(I32(bytes, 188 + 39 * 4), 7);
    const int32_t sevenInts[] = {1, 21, 0, 3, 2, 1, 4};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(I32(bytes, 348 + 4 * i), sevenInts[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[376])), "2024-01-05 07.08.09.010");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[401])), "2024-01-05 15.08.09.010");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[426])), "2024-01-05 15.08.09.099");
    EXPECT_EQ(bytes[451], 0);
    EXPECT_EQ(I32(bytes, 452), 1);
    EXPECT_EQ(I32(bytes, 456), 6000);
    EXPECT_EQ(I32(bytes, 460), 2);
    EXPECT_EQ(U16(bytes, 464), 0xBEEF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[466]), 21), "123456789012345678901");
    EXPECT_EQ(bytes[487], 0) << "the 22nd byte of the card text is the reserved byte, never written";
    EXPECT_EQ(U16(bytes, 488), 0x1234);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[490])), "R1");
    EXPECT_EQ(bytes[511], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[512])), "G1");
    EXPECT_EQ(bytes[533] | bytes[534] | bytes[535], 0);
    EXPECT_EQ(I32(bytes, 536), -7);
    for (size_t i = 540; i < bytes.size(); ++i)
        if (bytes[i]) FAIL() << "byte " << i << " is not zero";
}

TEST_F(BKRecogLogTest, RingWrapsPastFiftyThousandAndContinuesAfterReopen) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    // Record 0 has pictures; they go when record 50,000 takes its slot.
    ASSERT_EQ(log.WriteBKLog(Entry(0, SecondsAfterBase(0), 1)), 1);
    BKRecogLogEntry first;
    ASSERT_EQ(log.GetBKLogByRecogID(0, first), 1);
    Touch(log.PicturePathOf(first));
    Touch(log.HardLinkPathOf(first));
    for (int id = 1; id <= 50004; ++id) ASSERT_EQ(log.WriteBKLog(Entry(id, SecondsAfterBase(id))), 1);
    EXPECT_EQ(log.GetLogCount(), 50000);
    EXPECT_FALSE(fs::exists(log.PicturePathOf(first)));
    EXPECT_FALSE(fs::exists(log.HardLinkPathOf(first)));
    BKRecogLogEntry e;
    ASSERT_EQ(log.GetBKLogByRecogID(50000, e), 1);
    EXPECT_EQ(e.RecogID, 50000);
    ASSERT_EQ(log.GetBKLogByRecogID(70000, e), 1) << "slot 20,000, whatever it holds";
    EXPECT_EQ(e.RecogID, 20000);
    EXPECT_EQ(log.GetBKLogByRecogID(-1, e), 0);
    int id = -1;
    EXPECT_EQ(log.GetRecogID_ByMatchEventUTCTime(SecondsAfterBase(0), id, e), 0) << "record 0 is gone";
    ASSERT_EQ(log.GetRecogID_ByNearEventUTCTime(0, SecondsAfterBase(-10), id), 1);
    EXPECT_EQ(id, 5) << "front moved with every overwrite";

    log.CloseBKLogFile();
    EXPECT_EQ(log.GetLogCount(), 0);
    EXPECT_EQ(log.WriteBKLog(Entry(1, SecondsAfterBase(1))), 0) << "not mapped";
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    EXPECT_EQ(log.GetLogCount(), 50000);
    EXPECT_EQ(log.GetMaxValidRecogID(), 50004);
    ASSERT_EQ(log.WriteBKLog(Entry(50005, SecondsAfterBase(50005))), 1);
    EXPECT_EQ(log.GetSlot(5)->RecogID, 50005);
    ASSERT_EQ(log.GetRecogID_ByMatchEventUTCTime(SecondsAfterBase(50005), id, e), 1);
    EXPECT_EQ(id, 50005);
}

TEST_F(BKRecogLogTest, RebuildFindsFrontNewestAndRearOfAWrappedRing) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    for (int id = 120000; id < 170000; ++id) *log.GetSlot(id % 50000) = Entry(id, SecondsAfterBase(id));
    log.RefineAccPtPos();
    EXPECT_EQ(log.GetLogCount(), 50000);
    EXPECT_EQ(log.GetMaxValidRecogID(), 169999);
    int id = -1;
    ASSERT_EQ(log.GetRecogID_ByNearEventUTCTime(0, SecondsAfterBase(0), id), 1);
    EXPECT_EQ(id, 120000) << "front is slot 20,000";
    ASSERT_EQ(log.WriteBKLog(Entry(170000, SecondsAfterBase(170000))), 1);
    EXPECT_EQ(log.GetSlot(20000)->RecogID, 170000) << "rear was slot 20,000";
    EXPECT_EQ(log.GetLogCount(), 50000);
}

TEST_F(BKRecogLogTest, LookupsByTime) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    int first = 0, last = 0;
    EXPECT_EQ(
        log.GetRecogID_ByEventUTCTime(At(2024, 1, 1, 0, 0, 0, 0), At(2024, 1, 2, 0, 0, 0, 0), first, last, 1),
        1);
    EXPECT_EQ(first, -1) << "empty log";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(log.WriteBKLog(Entry(i, At(2024, 5, 1, 10, 0, i, 0))), 1);
    struct Case {
        platform::SystemTime start, end;
        int range, first, last;
    } cases[] = {
        {At(2024, 5, 1, 10, 0, 0, 0), At(2024, 5, 1, 10, 0, 2, 0), 1, 1, 1},        // strictly between
        {At(2024, 5, 1, 9, 59, 59, 500), At(2024, 5, 1, 10, 0, 2, 500), 1, 0, 2},   // all three
        {At(2024, 5, 1, 10, 0, 0, 500), At(2024, 5, 1, 10, 0, 0, 900), 1, -1, -1},  // nothing between
        {At(2024, 5, 1, 10, 0, 0, 500), At(2024, 5, 1, 10, 0, 0, 900), 0, 1, -1},   // first only
        {At(2024, 5, 1, 10, 0, 2, 0), At(2024, 5, 1, 11, 0, 0, 0), 1, -1, -1},      // after the newest
    };
    for (const Case& c : cases) {
        ASSERT_EQ(log.GetRecogID_ByEventUTCTime(c.start, c.end, first, last, c.range), 1);
        EXPECT_EQ(first, c.first) << c.start.wSecond << "." << c.start.wMilliseconds;
        EXPECT_EQ(last, c.last) << c.end.wSecond << "." << c.end.wMilliseconds;
    }
    int id = -1;
    BKRecogLogEntry e;
    ASSERT_EQ(log.GetRecogID_ByMatchEventUTCTime(At(2024, 5, 1, 10, 0, 1, 0), id, e), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(e.RecogID, 1);
    EXPECT_EQ(log.GetRecogID_ByNearEventUTCTime(1, At(2024, 5, 1, 10, 0, 1, 0), id), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(log.GetRecogID_ByNearEventUTCTime(0, At(2024, 5, 1, 10, 0, 2, 0), id), 0)
        << "nothing after the newest";
}

TEST_F(BKRecogLogTest, RecyclesByKeepDaysAgainstAnInjectedNow) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    const int64_t now = 1714557600;  // 2024-05-01 10:00:00 UTC
    log.SetUtcClockForTesting([&] { return platform::UnixToSystemTime(now); });
    const int64_t ages[] = {3 * 86400, 2 * 86400, 25 * 3600, 86400 - 1, 3600};  // seconds before now
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(log.WriteBKLog(Entry(i, platform::UnixToSystemTime(now - ages[i]), 1)), 1);
    BKRecogLogEntry old;
    ASSERT_EQ(log.GetBKLogByRecogID(0, old), 1);
    Touch(log.PicturePathOf(old));
    Touch(log.HardLinkPathOf(old));

    log.RecycleByKeepDays();
    EXPECT_EQ(log.GetLogCount(), 5) << "keep days 0: nothing";
    log.SetKeepDays(1);
    log.RecycleByKeepDays();
    EXPECT_EQ(log.GetLogCount(), 2);
    EXPECT_FALSE(fs::exists(log.PicturePathOf(old)));
    EXPECT_FALSE(fs::exists(log.HardLinkPathOf(old)));
    int id = -1;
    ASSERT_EQ(log.GetRecogID_ByNearEventUTCTime(0, platform::UnixToSystemTime(0), id), 1);
    EXPECT_EQ(id, 3);
    BKRecogLogEntry e;
    EXPECT_EQ(log.GetRecogID_ByMatchEventUTCTime(platform::UnixToSystemTime(now - ages[0]), id, e), 0);

    log.SetKeepDays(1);
    log.SetUtcClockForTesting([&] { return platform::UnixToSystemTime(now + 10 * 86400); });
    log.RecycleByKeepDays();
    EXPECT_EQ(log.GetLogCount(), 0) << "the last record goes too";
    ASSERT_EQ(log.WriteBKLog(Entry(5, platform::UnixToSystemTime(now))), 1);
    EXPECT_EQ(log.GetLogCount(), 1);
    EXPECT_EQ(log.GetMaxValidRecogID(), 5);
}

TEST_F(BKRecogLogTest, FreesTheOldestPicturesAHundredAtATime) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(log.WriteBKLog(Entry(i, SecondsAfterBase(i), 1)), 1);
        Touch(log.PicturePathOf(*log.GetSlot(i)));
    }
    std::wstring path;
    int end = -1;
    ASSERT_EQ(log.FreeOldestBKImage(path, end), 1);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(path, log.PicturePathOf(*log.GetSlot(99)));
    EXPECT_FALSE(fs::exists(log.PicturePathOf(*log.GetSlot(99))));
    EXPECT_TRUE(fs::exists(log.PicturePathOf(*log.GetSlot(100))));
    EXPECT_EQ(log.GetSlot(0)->HasBKImage, 0);
    EXPECT_EQ(log.GetSlot(0)->ValidLog, 1) << "records keep their entries";
    ASSERT_EQ(log.FreeOldestBKImage(path, end), 1);
    EXPECT_EQ(end, 1);
    EXPECT_FALSE(fs::exists(log.PicturePathOf(*log.GetSlot(149))));
    ASSERT_EQ(log.FreeOldestBKImage(path, end), 1);
    EXPECT_EQ(end, 1);
    EXPECT_TRUE(path.empty());
}

// A log file that cannot be opened or grown leaves nothing mapped: the open still succeeds, so the
// lanes work on, the reason is logged, every operation answers as for a log without records, and a
// new file that could not grow is not left behind holding disk space.
TEST_F(BKRecogLogTest, AFileThatCannotBeOpenedOrGrownLeavesTheLogUnmapped) {
    const fs::path file = Path("LPR/LDatabase/LPRRecogLogEx.ini");
    struct Case {
        const char* name;
        bool folderInItsPlace;
        rlim_t largestFile;  // 0: no limit
        const char* logged;
    } cases[] = {
        {"a folder in the file's place", true, 0, "open failed"},
        {"no room to grow a new file", false, 1 << 20, "growing to 51210240 bytes failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        if (c.folderInItsPlace) fs::create_directories(file);
        platform::DebugCapture capture;
        CBKRecogLogBAcc log;
        {
            std::optional<platform::testing::FileSizeLimit> full;
            if (c.largestFile) full.emplace(c.largestFile);
            EXPECT_EQ(log.OpenBKLogFile(), 1);
        }
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(capture.Contains(c.logged));
        EXPECT_TRUE(capture.Contains("records are not kept in the backup log"));
        EXPECT_EQ(fs::exists(file), c.folderInItsPlace);
        EXPECT_EQ(log.GetLogCount(), 0);
        EXPECT_EQ(log.GetMaxValidRecogID(), -1);
        EXPECT_EQ(log.WriteBKLog(Entry(0, SecondsAfterBase(0))), 0);
        BKRecogLogEntry e;
        EXPECT_EQ(log.GetBKLogByRecogID(0, e), 0);
        int first = 0, last = 0;
        EXPECT_EQ(log.GetRecogID_ByEventUTCTime(SecondsAfterBase(0), SecondsAfterBase(9), first, last, 1), 0);
        EXPECT_EQ(first, -1);
        std::wstring path;
        int end = 0;
        EXPECT_EQ(log.FreeOldestBKImage(path, end), 0);
        log.SetKeepDays(1);
        log.RecycleByKeepDays();
    }
}

// A record skipped as damaged leaves an empty slot inside the ring. Recycling, the count, freeing of
// pictures and the lookups by time step over it and answer as for a ring without it.
TEST_F(BKRecogLogTest, AHoleInTheRingIsSteppedOver) {
    const int64_t now = 1714557600;  // 2024-05-01 10:00:00 UTC
    // Records 0..19 a minute apart, the first eight older than a day; record 5 is damaged.
    auto timeOf = [&](int id) {
        return platform::UnixToSystemTime(now - 2 * 86400 + (id < 8 ? 0 : 86400) + id * 60);
    };
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    log.SetUtcClockForTesting([&] { return platform::UnixToSystemTime(now); });
    for (int id = 0; id < 20; ++id) {
        ASSERT_EQ(log.WriteBKLog(Entry(id, timeOf(id), 1)), 1);
        Touch(log.PicturePathOf(*log.GetSlot(id)));
    }
    log.GetSlot(5)->HasBKImage = 7;
    log.RefineAccPtPos();
    ASSERT_EQ(log.GetSlot(5)->ValidLog, 0) << "skipped as damaged";

    // Freeing from the front passes the hole.
    std::wstring path;
    int end = -1;
    ASSERT_EQ(log.FreeOldestBKImage(path, end), 1);
    EXPECT_EQ(path, log.PicturePathOf(*log.GetSlot(19)));
    for (int id : {0, 4, 6, 19}) EXPECT_FALSE(fs::exists(log.PicturePathOf(*log.GetSlot(id)))) << id;

    // Recycling deletes records 0..7 across the hole and stops at the first young one.
    log.SetKeepDays(1);
    log.RecycleByKeepDays();
    EXPECT_EQ(log.GetLogCount(), 12);
    EXPECT_EQ(log.GetSlot(7)->ValidLog, 0);
    EXPECT_EQ(log.GetSlot(8)->ValidLog, 1);
    int first = -1, last = -1;
    ASSERT_EQ(log.GetRecogID_ByEventUTCTime(timeOf(0), timeOf(19), first, last, 1), 1);
    EXPECT_EQ(first, 8);
    EXPECT_EQ(last, 18);
    int id = -1;
    EXPECT_EQ(log.GetRecogID_ByNearEventUTCTime(0, timeOf(0), id), 1);
    EXPECT_EQ(id, 8);

    // A full ring whose overwrite reaches a hole: front steps to the next record, and filling the hole
    // makes the ring full again.
    for (int i = 100000; i < 150000; ++i) *log.GetSlot(i % 50000) = Entry(i, SecondsAfterBase(i));
    log.GetSlot(1)->ValidLog = 2;
    log.RefineAccPtPos();
    EXPECT_EQ(log.GetLogCount(), 50000) << "a hole inside the span of ids counts as its slot";
    ASSERT_EQ(log.WriteBKLog(Entry(150000, SecondsAfterBase(150000))), 1);
    EXPECT_EQ(log.GetLogCount(), 49999);
    EXPECT_EQ(log.GetRecogID_ByNearEventUTCTime(0, SecondsAfterBase(0), id), 1);
    EXPECT_EQ(id, 100002);
    ASSERT_EQ(log.WriteBKLog(Entry(150001, SecondsAfterBase(150001))), 1);
    EXPECT_EQ(log.GetLogCount(), 50000);
    EXPECT_EQ(log.GetSlot(1)->RecogID, 150001);
}

TEST_F(BKRecogLogTest, MigratesTheOlderFileBlockByBlock) {
    fs::create_directories(Path("LPR/LDatabase"));
    std::vector<uint8_t> old(50010u * 512u);
    // Each block is marked in its first plate unit; its record flag stays 0, so the blocks are empty
    // slots and the open keeps every byte as migrated.
    for (size_t b = 0; b < 50010; ++b) {
        old[b * 512 + 12] = static_cast<uint8_t>(b);
        old[b * 512 + 511] = 0xAB;
    }
    WriteBytes(Path("LPR/LDatabase/LPRRecogLog.ini"), old);
    {
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
    }
    EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLog.ini")));
    const auto bytes = ReadBytes(Path("LPR/LDatabase/LPRRecogLogEx.ini"));
    ASSERT_EQ(bytes.size(), 51210240u);
    for (size_t b : {size_t{0}, size_t{1}, size_t{49999}, size_t{50009}}) {
        EXPECT_EQ(bytes[b * 1024 + 12], static_cast<uint8_t>(b));
        EXPECT_EQ(bytes[b * 1024 + 511], 0xAB);
        EXPECT_EQ(bytes[b * 1024 + 512], 0);
        EXPECT_EQ(bytes[b * 1024 + 1023], 0);
    }
}

TEST_F(BKRecogLogTest, MigrationLeavesBothFilesAloneWhenTheNewOneExistsOrTheCopyFails) {
    fs::create_directories(Path("LPR/LDatabase"));
    const std::vector<uint8_t> old(50010u * 512u, 0x11);
    WriteBytes(Path("LPR/LDatabase/LPRRecogLog.ini"), old);
    // The copy cannot be written: the old records stay and nothing is opened.
    fs::create_directories(Path("LPR/LDatabase/LPRRecogLogEx.ini.migrating"));
    {
        CBKRecogLogBAcc log;
        EXPECT_EQ(log.OpenBKLogFile(), 0);
    }
    EXPECT_EQ(ReadBytes(Path("LPR/LDatabase/LPRRecogLog.ini")), old);
    EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLogEx.ini")));

    fs::remove_all(Path("LPR/LDatabase/LPRRecogLogEx.ini.migrating"));
    WriteBytes(Path("LPR/LDatabase/LPRRecogLogEx.ini"), std::vector<uint8_t>(100, 0));
    {
        CBKRecogLogBAcc log;
        EXPECT_EQ(log.OpenBKLogFile(), 1);
    }
    EXPECT_EQ(ReadBytes(Path("LPR/LDatabase/LPRRecogLog.ini")), old)
        << "both exist: the old one is left alone";
    EXPECT_EQ(fs::file_size(Path("LPR/LDatabase/LPRRecogLogEx.ini")), 51210240u) << "a short file grows";
}

TEST_F(BKRecogLogTest, UnreadableOlderLogIsKeptAsideAndAFreshLogStarts) {
    // A folder in the older file's place cannot be read as a log.
    fs::create_directories(Path("LPR/LDatabase/LPRRecogLog.ini/inside"));
    {
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        ASSERT_EQ(log.WriteBKLog(Entry(7, SecondsAfterBase(7))), 1);
    }
    EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLog.ini")));
    EXPECT_TRUE(fs::exists(Path("LPR/LDatabase/LPRRecogLog.ini.unreadable/inside"))) << "never deleted";
    EXPECT_EQ(fs::file_size(Path("LPR/LDatabase/LPRRecogLogEx.ini")), 51210240u);

    // Another unreadable older log later finds the first one's name taken; the record persists.
    fs::create_directories(Path("LPR/LDatabase/LPRRecogLog.ini"));
    fs::remove(Path("LPR/LDatabase/LPRRecogLogEx.ini"));
    {
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        ASSERT_EQ(log.WriteBKLog(Entry(8, SecondsAfterBase(8))), 1);
    }
    EXPECT_TRUE(fs::is_directory(Path("LPR/LDatabase/LPRRecogLog.ini.unreadable.1")));
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    EXPECT_EQ(log.GetLogCount(), 1);
    EXPECT_EQ(log.GetMaxValidRecogID(), 8);
}

// An older log on a volume without room for the current file: nothing is written, the older file stays
// as it was, the log stays closed and says why, and the move is made by a later try once there is room.
TEST_F(BKRecogLogTest, OlderLogOnAVolumeWithoutRoomIsKeptAndMovedOnceThereIsRoom) {
    fs::create_directories(Path("LPR/LDatabase"));
    std::vector<uint8_t> old(50010u * 512u);
    for (size_t b = 0; b < 50010; ++b) old[b * 512 + 12] = static_cast<uint8_t>(b * 7);
    WriteBytes(Path("LPR/LDatabase/LPRRecogLog.ini"), old);
    WriteBytes(Path("LPR/LDatabase/LPRRecogLogEx.ini.migrating"), std::vector<uint8_t>(4096, 0x55));
    platform::FakeClock clock;
    platform::ScopedClock useClock(clock);
    CBKRecogLogBAcc log;
    {
        platform::ScopedDiskSpaceQuery smallVolume([](const fs::path&, platform::DiskSpaceInfo& out) {
            out.availableBytes = 14u << 20;
            out.mountPoint = "/";
            return true;
        });
        platform::DebugCapture capture;
        EXPECT_EQ(log.OpenBKLogFile(), 0);
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(capture.Contains("the volume has 14680064 bytes free, the log needs 51210240"));
        EXPECT_TRUE(capture.Contains("it is kept unchanged"));
        EXPECT_EQ(ReadBytes(Path("LPR/LDatabase/LPRRecogLog.ini")), old);
        EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLogEx.ini")));
        EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLogEx.ini.migrating"))) << "a partial copy goes";
        EXPECT_EQ(log.WriteBKLog(Entry(0, SecondsAfterBase(0))), 0);

        // Tried again a minute later; still no room, and the same reason is not logged again.
        clock.Advance(CBKRecogLogBAcc::kReopenIntervalMs);
        platform::DebugCapture again;
        EXPECT_EQ(log.ReopenBKLogFileIfDue(), 0);
        EXPECT_FALSE(again.Contains("it is kept unchanged"));
        EXPECT_EQ(ReadBytes(Path("LPR/LDatabase/LPRRecogLog.ini")), old);
    }
    // Room is back: the next try within the minute does nothing, the one after it moves and opens.
    EXPECT_EQ(log.ReopenBKLogFileIfDue(), 0);
    clock.Advance(CBKRecogLogBAcc::kReopenIntervalMs);
    platform::DebugCapture capture;
    ASSERT_EQ(log.ReopenBKLogFileIfDue(), 1);
    EXPECT_TRUE(capture.Contains("opened: records are kept in the backup log again"));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_FALSE(fs::exists(Path("LPR/LDatabase/LPRRecogLog.ini")));
    const auto bytes = ReadBytes(Path("LPR/LDatabase/LPRRecogLogEx.ini"));
    ASSERT_EQ(bytes.size(), 51210240u);
    for (size_t b : {size_t{0}, size_t{3}, size_t{50009}}) EXPECT_EQ(bytes[b * 1024 + 12], uint8_t(b * 7));
}

// A log that could not be opened is opened again once a minute of the program's clock has passed since
// the last try, not before; the ring is then placed so that the next id lands in its own slot, with
// holes for ids that went unkept. A log closed on purpose stays closed.
TEST_F(BKRecogLogTest, LogThatCouldNotBeOpenedIsOpenedAgainAfterAMinute) {
    fs::create_directories(Path("LPR/LDatabase/LPRRecogLogEx.ini/inside"));  // cannot be opened as a file
    platform::FakeClock clock;
    platform::ScopedClock useClock(clock);
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    ASSERT_FALSE(log.IsOpen());
    fs::remove_all(Path("LPR/LDatabase/LPRRecogLogEx.ini"));
    clock.Advance(CBKRecogLogBAcc::kReopenIntervalMs - 1);
    EXPECT_EQ(log.ReopenBKLogFileIfDue(), 0);
    EXPECT_FALSE(log.IsOpen());
    clock.Advance(1);
    ASSERT_EQ(log.ReopenBKLogFileIfDue(), 1);
    EXPECT_EQ(log.ReopenBKLogFileIfDue(), 0) << "already open";
    EXPECT_EQ(log.PlaceRingForId(50009), 1) << "an empty ring moves whole";
    ASSERT_EQ(log.WriteBKLog(Entry(50009, SecondsAfterBase(9))), 1);
    ASSERT_EQ(log.WriteBKLog(Entry(50010, SecondsAfterBase(10))), 1);
    EXPECT_EQ(log.GetSlot(9)->RecogID, 50009);
    EXPECT_EQ(log.GetSlot(10)->RecogID, 50010);
    EXPECT_EQ(log.GetLogCount(), 2);
    EXPECT_EQ(log.PlaceRingForId(50011), 1) << "already next";
    EXPECT_EQ(log.PlaceRingForId(50010), 0) << "an id the ring holds";
    EXPECT_EQ(log.PlaceRingForId(100009), 0) << "beyond the ring's span from its oldest record";
    EXPECT_EQ(log.PlaceRingForId(50015), 1) << "the ids in between leave holes";
    ASSERT_EQ(log.WriteBKLog(Entry(50015, SecondsAfterBase(15))), 1);
    EXPECT_EQ(log.GetSlot(15)->RecogID, 50015);
    EXPECT_EQ(log.GetSlot(11)->ValidLog, 0);
    EXPECT_EQ(log.GetMaxValidRecogID(), 50015);

    log.CloseBKLogFile();
    clock.Advance(CBKRecogLogBAcc::kReopenIntervalMs * 2);
    EXPECT_EQ(log.ReopenBKLogFileIfDue(), 0);
    EXPECT_FALSE(log.IsOpen());
    // Reopened by the next start: the records are where their ids say.
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    EXPECT_EQ(log.GetMaxValidRecogID(), 50015);
    for (int id : {50009, 50010, 50015}) {
        BKRecogLogEntry e;
        ASSERT_EQ(log.GetBKLogByRecogID(id, e), 1);
        EXPECT_EQ(e.ValidLog, 1);
        EXPECT_EQ(e.RecogID, id);
    }
    ASSERT_EQ(log.WriteBKLog(Entry(50016, SecondsAfterBase(16))), 1);
    EXPECT_EQ(log.GetSlot(16)->RecogID, 50016);
}

// Slots whose bytes break the rules of a record are not records: a flag other than 0 or 1, a text
// without its end, a key that is not a time text, a negative id or one far outside the ring's span of
// ids. Each is skipped with its flag cleared (its other bytes kept) and counted in one log line; the
// ring of ids 0..9 around it keeps its count and newest id.
TEST_F(BKRecogLogTest, DamagedSlotsAreSkippedAndCounted) {
    struct Case {
        const char* name;
        void (*damage)(BKRecogLogEntry&);
        const char* counted;
    };
    const Case cases[] = {
        {"record flag", [](BKRecogLogEntry& e) { e.ValidLog = 0x01010101; }, "flags 1"},
        {"picture flag", [](BKRecogLogEntry& e) { e.HasBKImage = -1; }, "flags 1"},
        {"plate without end",
         [](BKRecogLogEntry& e) { std::fill(std::begin(e.RecogPlateID), std::end(e.RecogPlateID), u'A'); },
         "texts 1"},
        {"key without end", [](BKRecogLogEntry& e) { std::memset(e.RecogEventUTCTime, '1', 25); }, "texts 1"},
        {"key not a time", [](BKRecogLogEntry& e) { std::strcpy(e.RecogEventUTCTime, "../../victim"); },
         "texts 1"},
        {"local time without end", [](BKRecogLogEntry& e) { std::memset(e.RecogCBLocalTime, '2', 25); },
         "texts 1"},
        {"negative id", [](BKRecogLogEntry& e) { e.RecogID = -5; }, "ids 1"},
        {"id in its slot but far beyond the ring", [](BKRecogLogEntry& e) { e.RecogID = 2147450005; },
         "ids 1"},
    };
    const fs::path file = Path("LPR/LDatabase/LPRRecogLogEx.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        BKRecogLogEntry damaged;
        {
            CBKRecogLogBAcc log;
            ASSERT_EQ(log.OpenBKLogFile(), 1);
            for (int id = 0; id < 10; ++id) ASSERT_EQ(log.WriteBKLog(Entry(id, SecondsAfterBase(id))), 1);
            c.damage(*log.GetSlot(5));
            std::memcpy(&damaged, log.GetSlot(5), sizeof damaged);
        }
        platform::DebugCapture capture;
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        EXPECT_EQ(log.GetSlot(5)->ValidLog, 0);
        EXPECT_EQ(log.GetLogCount(), 10);
        EXPECT_EQ(log.GetMaxValidRecogID(), 9);
        EXPECT_TRUE(capture.Contains("1 damaged records skipped"));
        EXPECT_TRUE(capture.Contains(c.counted));
        BKRecogLogEntry e;
        ASSERT_EQ(log.GetBKLogByRecogID(5, e), 1);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&e) + 4,
                              reinterpret_cast<const uint8_t*>(&damaged) + 4, 536),
                  0)
            << "only the flag changes";
        int id = -1;
        ASSERT_EQ(log.GetRecogID_ByNearEventUTCTime(1, SecondsAfterBase(100), id), 1);
        EXPECT_EQ(id, 9);
    }
}

// The span of ids kept is the one whose records sit in their own slots: a few stray records with ids
// of another span, wherever they sit, do not move the ring.
TEST_F(BKRecogLogTest, StrayIdsOutsideTheRingSpanAreSkipped) {
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    for (int id = 70000; id < 70100; ++id) *log.GetSlot(id % 50000) = Entry(id, SecondsAfterBase(id));
    *log.GetSlot(100) = Entry(900000, SecondsAfterBase(1));     // in its own slot, another span
    *log.GetSlot(30000) = Entry(5, SecondsAfterBase(2));        // a low id in a foreign slot
    *log.GetSlot(30001) = Entry(1000000, SecondsAfterBase(3));  // another span, foreign slot
    platform::DebugCapture capture;
    log.RefineAccPtPos();
    EXPECT_EQ(log.GetLogCount(), 100);
    EXPECT_EQ(log.GetMaxValidRecogID(), 70099);
    EXPECT_EQ(log.GetSlot(100)->ValidLog, 0);
    EXPECT_EQ(log.GetSlot(30000)->ValidLog, 0);
    EXPECT_TRUE(capture.Contains("3 damaged records skipped"));
    ASSERT_EQ(log.WriteBKLog(Entry(70100, SecondsAfterBase(70100))), 1);
    EXPECT_EQ(log.GetSlot(20100)->RecogID, 70100);
}

// A damaged key names no file to delete: a record whose time text leads out of the picture folder is
// skipped, so freeing pictures never reaches the file it names.
TEST_F(BKRecogLogTest, DamagedKeyNeverNamesAFileToDelete) {
    const fs::path victim = Path("victim.jpg");
    {
        CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        BKRecogLogEntry e = Entry(0, SecondsAfterBase(0), 1);
        std::strcpy(e.RecogEventUTCTime, "../../victim");
        ASSERT_EQ(log.WriteBKLog(e), 1);
        fs::create_directories(fs::path(log.PictureFolder()));
        Touch(victim.wstring());
        ASSERT_TRUE(fs::equivalent(fs::path(log.PicturePathOf(e)), victim)) << "the text leads to the victim";
    }
    CBKRecogLogBAcc log;
    ASSERT_EQ(log.OpenBKLogFile(), 1);
    std::wstring path;
    int end = -1;
    EXPECT_EQ(log.FreeOldestBKImage(path, end), 1);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace lanekeeper::testing
