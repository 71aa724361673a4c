// The registered-vehicle file: a fresh file byte for byte, the record layout, in-place invalidation,
// conversion of the two older layouts, and damaged current files and older files of another size
// converted or repaired after a copy is kept aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lanekeeper/stores/RegInfoBinaryFile.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;
using File = RegInfoBinaryFileAccess;

// Builds a fully filled, valid record for slot id. The time fields run year, month, day of week,
// day, so 3 is Wednesday and 1 the day of the month. Each lane gets ten times its index, so a
// schedule read from the wrong position shows up: lane 3 holds 30 and lane 15 holds 150.
tagRegistered_Info_inner Vehicle(int id, const std::wstring& plate) {
    tagRegistered_Info_inner v;
    v.ValidReg = 1;
    v.RegID = id;
    v.RegPlateID = plate;
    v.StatusEnRegPlate = 0;
    for (int lane = 0; lane < kMaxLanes; ++lane) v.ScheduleID_OPGate[lane] = lane * 10;
    v.ActivationTime = {2024, 5, 3, 1, 8, 30, 5, 120};  // 2024-05-01 08:30:05.120, a Wednesday
    v.CardNoIntCode = L"0012345";
    v.CardNo = L"C-77";
    v.CardCode = 31;
    return v;
}

// Builds files of older layouts by hand, so that conversion is tested against input that the class
// under test did not write as a whole. Only the record encoding is borrowed from it.
class RegInfoBinaryFileTest : public VehicleStoresFixture {
  protected:
    fs::path Live() const { return Path("LPR/VehcileListInfo.info"); }
    // A whole file of an older layout: header (or none) and `recordSize`-byte records.
    std::vector<uint8_t> OlderFile(const std::string& header, int recordSize) {
        // With a header the records start at byte 50, without one at byte 0. All slots begin as
        // zeros, which read as free because ValidReg is 0. A 270-byte layout with header comes to
        // 50 + 100000 * 270 = 27000050 bytes.
        std::vector<uint8_t> b(header.empty() ? 0 : 50, 0);
        if (!header.empty()) std::memcpy(b.data(), header.data(), header.size());
        b.resize(b.size() + static_cast<size_t>(File::kSlotCount) * recordSize, 0);
        return b;
    }
    // Encodes a vehicle in the current layout and keeps the first `recordSize` bytes of it.
    void PutRecord(std::vector<uint8_t>& file, size_t headerSize, int recordSize,
                   const tagRegistered_Info_inner& v) {
        // Cutting the current record short gives a valid older one because the older layouts are
        // prefixes of it: 224 bytes end just before CardNoIntCode, 270 bytes just after CardCode.
        // The slot is chosen by RegID, so the buffer must already reach to the end of that slot.
        uint8_t rec[File::kRecordSize];
        File::EncodeRecord(v, rec);
        std::memcpy(&file[headerSize + static_cast<size_t>(v.RegID) * recordSize], rec,
                    static_cast<size_t>(recordSize));
    }
};

TEST_F(RegInfoBinaryFileTest, FreshFileIsByteExact) {
    File f;
    // With no file on disk there is nothing to convert, and the call must not count as a
    // conversion.
    EXPECT_EQ(f.ConvertOldVersionFile(0), 0);
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    const auto bytes = ReadBytes(Live());
    // 50 header bytes plus 100000 slots of 312 bytes.
    ASSERT_EQ(bytes.size(), 31200050u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VER:531\n");
    // FAIL leaves the test at the first nonzero byte, so a wrong file gives one message instead of
    // up to 31 million.
    for (size_t i = 8; i < bytes.size(); ++i)
        if (bytes[i]) FAIL() << "byte " << i;
    tagRegistered_Info_inner v;
    // The highest valid id reads as a free slot, and the read itself still succeeds: 1 means the
    // slot was read, not that a vehicle is in it.
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(99999, v), 1);
    EXPECT_EQ(v.ValidReg, 0);
}

TEST_F(RegInfoBinaryFileTest, RecordFieldsSitAtTheirOffsets) {
    File f;
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    tagRegistered_Info_inner v = Vehicle(7, L"京A12345");
    v.EnDeactivationTime = 0;
    ASSERT_EQ(f.UpdateRegPlateDataToFile_ByRegID(v), 1);
    const auto b = ReadBytes(Live());
    // Slot 7 starts at 50 + 2184 = 2234. The offsets added below are relative to this.
    const size_t at = 50 + 7 * 312;
    EXPECT_EQ(I32(b, at + 0), 1);
    EXPECT_EQ(I32(b, at + 4), 7);
    // The plate is stored as 16-bit units starting with U+4EAC, the first character. It has seven
    // units, so the terminator is the eighth, at 12 + 14.
    EXPECT_EQ(U16(b, at + 12), 0x4EAC);
    EXPECT_EQ(U16(b, at + 12 + 2 * 7), 0) << "terminator";
    // Sixteen four-byte schedule ids fill offsets 92 to 155, so lane 15 is the last, at 152.
    EXPECT_EQ(I32(b, at + 92 + 4 * 15), 150);
    EXPECT_EQ(I32(b, at + 156), 0);
    // The order on disk differs from the order in memory: the day of week, third in the struct, is
    // written as the eighth value.
    const uint16_t time[] = {2024, 5, 1, 8, 30, 5, 120, 3};  // day of week last
    for (int i = 0; i < 8; ++i) EXPECT_EQ(U16(b, at + 160 + 2 * i), time[i]);
    EXPECT_EQ(U16(b, at + 224), '0');
    // The internal card number takes 42 bytes from 224, which puts this integer at 266, not a
    // multiple of four. Padding it to 268 would shift the card number at 270 and break existing
    // files.
    EXPECT_EQ(I32(b, at + 266), 31) << "the unaligned card code";
    EXPECT_EQ(U16(b, at + 270), 'C');

    tagRegistered_Info_inner back;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(7, back), 1);
    EXPECT_EQ(back.RegPlateID, L"京A12345");
    EXPECT_EQ(back.CardNo, L"C-77");
    EXPECT_EQ(back.CardNoIntCode, L"0012345");
    EXPECT_EQ(back.CardCode, 31);
    EXPECT_EQ(back.ScheduleID_OPGate[15], 150);
    EXPECT_EQ(back.ActivationTime, v.ActivationTime);

    // Invalidation changes the first four bytes only.
    ASSERT_EQ(f.SetRegPlateDataInvalidToFile_ByRegID(v), 1);
    auto after = ReadBytes(Live());
    EXPECT_EQ(I32(after, at), 0);
    // The other 308 bytes of the record, plate included, must stay as they were; only ValidReg
    // marks the slot as free.
    EXPECT_TRUE(std::equal(after.begin() + at + 4, after.begin() + at + 312, b.begin() + at + 4));
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(7, back), 1);
    EXPECT_EQ(back.ValidReg, 0);
}

TEST_F(RegInfoBinaryFileTest, LongTextsAndBadIds) {
    File f;
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    // Both texts are longer than their fields: 45 units for a plate field of 40, and 30 for a card
    // number field of 20. They are cut, not refused, and a full field has no terminator, so
    // reading must stop at the field's end.
    tagRegistered_Info_inner v = Vehicle(3, std::wstring(45, L'X'));
    v.CardNo = std::wstring(30, L'9');
    ASSERT_EQ(f.UpdateRegPlateDataToFile_ByRegID(v), 1);
    tagRegistered_Info_inner back;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(3, back), 1);
    EXPECT_EQ(back.RegPlateID, std::wstring(40, L'X')) << "40 units without terminator";
    EXPECT_EQ(back.CardNo, std::wstring(20, L'9'));
    const auto before = ReadBytes(Live());
    // The ids just outside the range 0 to 99999. At offset 50 + id * 312, -1 would land before the
    // file's start and 100000 just past its end, so each call must refuse them.
    for (int bad : {-1, 100000}) {
        v.RegID = bad;
        EXPECT_EQ(f.UpdateRegPlateDataToFile_ByRegID(v), 0);
        EXPECT_EQ(f.SetRegPlateDataInvalidToFile_ByRegID(v), 0);
        EXPECT_EQ(f.GetRegPlateDataFromFile_ByRegID(bad, back), 0);
    }
    // Comparing the whole file also catches a write that went to a wrong slot or made the file
    // longer.
    EXPECT_EQ(ReadBytes(Live()), before);
}

TEST_F(RegInfoBinaryFileTest, ClosedFileIsReported) {
    // OpenRegInfoFile is left out on purpose: writing and clearing must return 0 and leave an
    // entry in the error file.
    File f;
    tagRegistered_Info_inner v = Vehicle(1, L"A1");
    EXPECT_EQ(f.UpdateRegPlateDataToFile_ByRegID(v), 0);
    EXPECT_EQ(f.InvalidAllDataInBFile(), 0);
    EXPECT_TRUE(fs::exists(Path("LPR/Event/RegInfoBinaryFileAccErr.ini")));
}

TEST_F(RegInfoBinaryFileTest, Version530IsConvertedSlotBySlot) {
    auto old = OlderFile("VER:530\n", 270);
    // The first and the last slot are used, so an error of one in the slot loop or in either
    // record size loses or moves a vehicle.
    PutRecord(old, 50, 270, Vehicle(0, L"A0"));
    PutRecord(old, 50, 270, Vehicle(99999, L"Z9"));
    WriteBytes(Live(), old);
    File f;
    // The call with 0 reports that an older file is waiting and leaves it so, since the call with
    // 1 right after still returns 1. Once that has converted the file, 0 returns 0.
    ASSERT_EQ(f.ConvertOldVersionFile(0), 1);
    ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
    EXPECT_FALSE(fs::exists(Path("LPR/VehicleListOldVersionInfo.info")));
    EXPECT_EQ(fs::file_size(Live()), 31200050u);
    EXPECT_EQ(f.ConvertOldVersionFile(0), 0) << "converted once";
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    tagRegistered_Info_inner v;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(99999, v), 1);
    EXPECT_EQ(v.ValidReg, 1);
    EXPECT_EQ(v.RegPlateID, L"Z9");
    EXPECT_EQ(v.CardNoIntCode, L"0012345");
    EXPECT_EQ(v.CardCode, 31);
    EXPECT_TRUE(v.CardNo.empty()) << "270-byte records have no card number";
    tagRegistered_Info_inner free;
    // A slot that was free in the older file must stay free, not take over data from a neighbour.
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(1, free), 1);
    EXPECT_EQ(free.ValidReg, 0);
}

TEST_F(RegInfoBinaryFileTest, CurrentAndZeroHeadersAreNotConverted) {
    // Neither the current version, nor a higher one, nor a header without version text may be
    // taken for an older layout. Converting such a file would read its 312-byte records at the
    // wrong size.
    for (const char* header : {"VER:531\n", "VER:600\n", ""}) {
        std::vector<uint8_t> file(31200050u, 0);
        std::memcpy(file.data(), header, std::strlen(header));
        PutRecord(file, 50, 312, Vehicle(4, L"B4"));
        WriteBytes(Live(), file);
        File f;
        EXPECT_EQ(f.ConvertOldVersionFile(0), 0) << header;
        ASSERT_EQ(f.OpenRegInfoFile(), 1) << header;
        tagRegistered_Info_inner v;
        ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(4, v), 1);
        EXPECT_EQ(v.RegPlateID, L"B4");
    }
    EXPECT_EQ(ReadBytes(Live())[0], 0) << "a zero header is used unchanged";
}

TEST_F(RegInfoBinaryFileTest, OldestFileIsConvertedAndThenDeleted) {
    // The oldest layout has no header and lies under its own file name, so slot 12 starts at 12 *
    // 224 = 2688.
    auto oldest = OlderFile("", 224);
    tagRegistered_Info_inner v = Vehicle(12, L"OLD12");
    PutRecord(oldest, 0, 224, v);
    WriteBytes(Path("LPR/RegInfo00.info"), oldest);
    File f;
    ASSERT_EQ(f.ConvertOldVersionFile(0), 1);
    ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    EXPECT_FALSE(fs::exists(Path("LPR/RegInfo00.info")));
    tagRegistered_Info_inner back;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(12, back), 1);
    EXPECT_EQ(back.RegPlateID, L"OLD12");
    // A 224-byte record ends before the card code at 266, so 26 is the value conversion fills in.
    // The 31 set by Vehicle was cut off and cannot come back.
    EXPECT_EQ(back.CardCode, 26);
    EXPECT_TRUE(back.CardNo.empty() && back.CardNoIntCode.empty());
    EXPECT_EQ(back.ScheduleID_OPGate[3], 30);
}

TEST_F(RegInfoBinaryFileTest, InterruptedConversionIsTakenUpFromTheCopy) {
    // Only the set-aside copy exists here, with no live file. It must still be recognised as an
    // older file, or the next open would start with an empty list.
    auto old = OlderFile("VER:530\n", 270);
    PutRecord(old, 50, 270, Vehicle(5, L"C5"));
    WriteBytes(Path("LPR/VehicleListOldVersionInfo.info"), old);  // renamed, new file never written
    File f;
    ASSERT_EQ(f.ConvertOldVersionFile(0), 1);
    ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    tagRegistered_Info_inner back;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(5, back), 1);
    EXPECT_EQ(back.RegPlateID, L"C5");
}

TEST_F(RegInfoBinaryFileTest, FailedConversionKeepsTheCopyAndNeverStartsEmpty) {
    auto old = OlderFile("VER:530\n", 270);
    PutRecord(old, 50, 270, Vehicle(8, L"D8"));
    WriteBytes(Live(), old);
    fs::create_directories(Path("LPR/VehcileListInfo.info.new"));  // the new file cannot be written
    {
        File f;
        // The result is 1 although the new file could not be written, so it does not prove
        // success. That shows only in OpenRegInfoFile, which must refuse here.
        ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
        EXPECT_EQ(f.OpenRegInfoFile(), 0) << "no empty file in place of the registrations";
        EXPECT_FALSE(fs::exists(Live()));
        EXPECT_EQ(ReadBytes(Path("LPR/VehicleListOldVersionInfo.info")), old);
        EXPECT_TRUE(fs::exists(Path("LPR/Event/RegInfoBinaryFileAccErr.ini")));
    }
    fs::remove_all(Path("LPR/VehcileListInfo.info.new"));
    // A new object knows nothing of the failed attempt, so the conversion has to restart from the
    // copy on disk alone.
    File f;  // the next start
    ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    tagRegistered_Info_inner back;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(8, back), 1);
    EXPECT_EQ(back.RegPlateID, L"D8");
}

TEST_F(RegInfoBinaryFileTest, CurrentFileOfWrongSizeOrWithoutVersionIsRepairedAndOpened) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        // Full size but no version text, so only the header is wrong. In the next two the header
        // is right and only the size is wrong; the last has a header of zeros, which is accepted
        // at full size but not in a short file.
        std::vector<uint8_t> noVersion(31200050u, 0);
        std::memcpy(noVersion.data(), "#!garbage header", 16);
        cases.push_back({"no version", noVersion});
        std::vector<uint8_t> shortFile(1000, 0);
        std::memcpy(shortFile.data(), "VER:531\n", 8);
        cases.push_back({"short", shortFile});
        std::vector<uint8_t> longFile(31200050u + 7, 0);
        std::memcpy(longFile.data(), "VER:531\n", 8);
        cases.push_back({"long", longFile});
        std::vector<uint8_t> zeroHeaderShort(2000, 0);
        cases.push_back({"zero header, short", zeroHeaderShort});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round in an empty directory, so a damaged copy from the round before cannot
        // satisfy or disturb the checks.
        fs::remove_all(Path("LPR"));
        fs::create_directories(Path("LPR"));
        // Slot 2 covers bytes 674 to 985, so it lies whole even within the 1000-byte file. The
        // record goes into the case's own bytes, which the set-aside copy is compared with later.
        PutRecord(c.bytes, 50, 312, Vehicle(2, L"E2"));
        WriteBytes(Live(), c.bytes);
        {
            File f;
            // A damaged file of the current layout is not an older version, so both calls return 0
            // and the repair is left to OpenRegInfoFile.
            EXPECT_EQ(f.ConvertOldVersionFile(0), 0);
            EXPECT_EQ(f.ConvertOldVersionFile(1), 0);
            ASSERT_EQ(f.OpenRegInfoFile(), 1);
            tagRegistered_Info_inner back;
            ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(2, back), 1);
            EXPECT_EQ(back.RegPlateID, L"E2") << "the slots present are loaded";
            // The last slot lies far beyond the end of the short files, so this write and the
            // later read need the file to have been brought to full length.
            ASSERT_EQ(f.UpdateRegPlateDataToFile_ByRegID(Vehicle(99999, L"LAST")), 1);
        }
        EXPECT_EQ(ReadBytes(Path("LPR/VehcileListInfo.info.damaged")), c.bytes) << "kept aside as it was";
        EXPECT_TRUE(fs::exists(Path("LPR/Event/RegInfoBinaryFileAccErr.ini")));
        const auto live = ReadBytes(Live());
        ASSERT_EQ(live.size(), 31200050u);
        EXPECT_EQ(std::string(live.begin(), live.begin() + 8), "VER:531\n");
        File again;  // the next start: nothing to repair, the new record is there
        ASSERT_EQ(again.OpenRegInfoFile(), 1);
        tagRegistered_Info_inner back;
        ASSERT_EQ(again.GetRegPlateDataFromFile_ByRegID(99999, back), 1);
        EXPECT_EQ(back.RegPlateID, L"LAST");
        // A second copy would mean that the repaired file was judged damaged again on the next
        // open.
        EXPECT_FALSE(fs::exists(Path("LPR/VehcileListInfo.info.damaged.1")));
    }
}

// An older file cut short or grown is converted with the slots it holds; the file as it was is kept
// aside and reported.
TEST_F(RegInfoBinaryFileTest, OlderFileOfWrongSizeIsConvertedAndKeptAside) {
    // The first delta leaves 27000050 - 26997400 = 2650 bytes: the header, nine whole slots and
    // part of a tenth. Slot 3 ends at byte 1130 and survives. The second adds seven stray bytes
    // after the last slot.
    for (const int64_t delta : {int64_t{-(99990 * 270 + 100)}, int64_t{7}}) {
        SCOPED_TRACE(delta);
        fs::remove_all(Path("LPR"));
        fs::create_directories(Path("LPR"));
        auto old = OlderFile("VER:530\n", 270);
        PutRecord(old, 50, 270, Vehicle(3, L"H3"));
        old.resize(static_cast<size_t>(static_cast<int64_t>(old.size()) + delta), 0x00);
        WriteBytes(Live(), old);
        // Created before the conversion, because the message checked at the end is issued while
        // that runs.
        platform::DebugCapture capture;
        File f;
        ASSERT_EQ(f.ConvertOldVersionFile(0), 1);
        ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
        ASSERT_EQ(f.OpenRegInfoFile(), 1);
        tagRegistered_Info_inner back;
        ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(3, back), 1);
        EXPECT_EQ(back.RegPlateID, L"H3");
        EXPECT_EQ(fs::file_size(Live()), 31200050u);
        EXPECT_FALSE(fs::exists(Path("LPR/VehicleListOldVersionInfo.info")));
        EXPECT_EQ(ReadBytes(Path("LPR/VehicleListOldVersionInfo.info.damaged")), old);
        EXPECT_TRUE(capture.Contains("the slots it holds are converted"));
    }
}

TEST_F(RegInfoBinaryFileTest, ClearRewritesTheFileAsNew) {
    File f;
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    ASSERT_EQ(f.UpdateRegPlateDataToFile_ByRegID(Vehicle(50000, L"F")), 1);
    ASSERT_EQ(f.InvalidAllDataInBFile(), 1);
    const auto bytes = ReadBytes(Live());
    ASSERT_EQ(bytes.size(), 31200050u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VER:531\n");
    // Read from the disk, not through the object, so a clear that only reached memory would fail
    // here.
    EXPECT_EQ(I32(bytes, 50 + 50000 * 312), 0);
}

// The registered plates are for the installation's accounts only, whatever the writer's umask: a new
// file and a rewritten one give others no access.
TEST_F(RegInfoBinaryFileTest, RegisteredPlatesAreNotForEveryAccount) {
    // A mask of 022 takes away only write access, so a file created with the common mode 0666
    // would be readable by others. The class must therefore restrict the mode itself.
    const mode_t old = ::umask(022);
    File f;
    // Results are collected first and checked after the mask is restored. A failed ASSERT leaves
    // the function at once and would otherwise pass the changed mask, which belongs to the whole
    // process, on to later tests.
    const int opened = f.OpenRegInfoFile();
    struct stat made {};
    const int madeRc = ::stat(Live().c_str(), &made);
    const int cleared = f.InvalidAllDataInBFile();
    struct stat rewritten {};
    const int rewrittenRc = ::stat(Live().c_str(), &rewritten);
    ::umask(old);
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(cleared, 1);
    ASSERT_EQ(madeRc, 0);
    ASSERT_EQ(rewrittenRc, 0);
    // Only the three bits for others are tested; the access of owner and group is left open.
    EXPECT_EQ(made.st_mode & 07, 0u) << std::oct << (made.st_mode & 07777);
    EXPECT_EQ(rewritten.st_mode & 07, 0u) << std::oct << (rewritten.st_mode & 07777);
}

// A damaged record of an older file is left out of the conversion, and the older file, which still
// holds it, is kept aside instead of deleted.
TEST_F(RegInfoBinaryFileTest, ConversionLeavesDamagedRecordsOutAndKeepsTheOlderFile) {
    auto old = OlderFile("VER:530\n", 270);
    PutRecord(old, 50, 270, Vehicle(1, L"GOOD"));
    PutRecord(old, 50, 270, Vehicle(2, L"BAD"));
    // Clears all 40 units of the plate while ValidReg stays 1. A record marked valid but without a
    // plate is what counts as damaged; an all-zero slot would just be free.
    std::memset(&old[50 + 2 * 270 + 12], 0, 80);  // its plate
    WriteBytes(Live(), old);
    platform::DebugCapture capture;
    File f;
    ASSERT_EQ(f.ConvertOldVersionFile(1), 1);
    ASSERT_EQ(f.OpenRegInfoFile(), 1);
    tagRegistered_Info_inner good, bad;
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(1, good), 1);
    EXPECT_EQ(good.RegPlateID, L"GOOD");
    ASSERT_EQ(f.GetRegPlateDataFromFile_ByRegID(2, bad), 1);
    EXPECT_EQ(bad.ValidReg, 0);
    EXPECT_EQ(ReadBytes(Live())[50 + 2 * 312], 0) << "a free slot in the new file";
    EXPECT_FALSE(fs::exists(Path("LPR/VehicleListOldVersionInfo.info")));
    EXPECT_EQ(ReadBytes(Path("LPR/VehicleListOldVersionInfo.info.damaged")), old);
    EXPECT_TRUE(capture.Contains("1 damaged records left out"));
    // The count must match the one record left out, so the caller can report it.
    EXPECT_EQ(f.TakeDamagedRecords().texts, 1);
}

}  // namespace
}  // namespace lanekeeper::testing
