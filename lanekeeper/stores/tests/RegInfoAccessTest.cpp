// The registered-vehicle list: ids, updates, removal and clearing through a reopen, loading with
// duplicates and reloads, the SQLite export of a full list and the CSV export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/RegInfoBinaryFile.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// The third number is the day of the week, as SYSTEMTIME places it before the day: 2024, month 5,
// Wednesday (3), day 1. ValidReg is not set here, so tests that write a file directly must set it
// themselves.
tagRegistered_Info_inner Vehicle(const std::wstring& plate) {
    tagRegistered_Info_inner v;
    v.RegPlateID = plate;
    v.ActivationTime = {2024, 5, 3, 1, 8, 30, 5, 120};
    return v;
}

// Returns -1 when the database cannot be opened or the query gives no row, so a count of 0 means a
// table that was read and is empty.
int64_t Scalar(const fs::path& db, const char* sql) {
    sqlite3* h = nullptr;
    int64_t out = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

class RegInfoAccessTest : public VehicleStoresFixture {
  protected:
    fs::path Db() const { return Path("LPR/LDatabase/LPRRegPInfo.db"); }
    std::string Csv() const {
        const auto b = ReadBytes(Path("LPR/Reg_Plate.CSV"));
        return std::string(b.begin(), b.end());
    }
    // Writes a live file holding `count` vehicles in slots 0..count-1 directly, as a running system
    // would have left it.
    void WriteFullFile(int count) {
        // The zero bytes matter: a slot whose flag is 0 is free, so slots past the given count
        // load as empty.
        std::vector<uint8_t> file(static_cast<size_t>(RegInfoBinaryFileAccess::kFileSize), 0);
        uint8_t header[RegInfoBinaryFileAccess::kHeaderSize];
        RegInfoBinaryFileAccess::MakeHeader(header);
        std::memcpy(file.data(), header, sizeof header);
        for (int id = 0; id < count; ++id) {
            tagRegistered_Info_inner v = Vehicle(L"P" + std::to_wstring(id));
            v.ValidReg = 1;
            v.RegID = id;
            // Spreads values over the 16 gates and stays within 0 to 255, the range the list
            // keeps.
            v.ScheduleID_OPGate[id % 16] = id % 256;
            // Records of 312 bytes follow a 50-byte header, and the slot number is the id: slot 2
            // starts at 50 + 2 x 312 = 674.
            RegInfoBinaryFileAccess::EncodeRecord(v, &file[50 + static_cast<size_t>(id) * 312]);
        }
        WriteBytes(Path("LPR/VehcileListInfo.info"), file);
    }
};

// The line ends with a comma after CardNo, and so does each data line; a reader that splits at
// commas sees one more empty column.
static const char kCsvHeader[] =
    "RegID,Status_EnRegPlate,RegPlate,Schedule 0,Schedule 1,Schedule 2,Schedule 3,Schedule 4,Schedule 5,"
    "Schedule 6,Schedule 7,Schedule 8,Schedule 9,Schedule 10,Schedule 11,Schedule 12,Schedule 13,Schedule 14,"
    "Schedule 15,ActivationTime,DeactivationTime,Rx UTC Time,Rx Local Time,CardNoIntCode,Card "
    "Code,CardNo,\r\n";

// Follows ids through adding, removing, updating and clearing. New plates take the front of a
// queue of free ids, removed ids go to its end, and clearing starts the queue again at 0.
TEST_F(RegInfoAccessTest, IdsComeFromTheFreeQueueInOrder) {
    CRegInfoAccess list;
    list.AddRegPlate(Vehicle(L"A1"));
    EXPECT_EQ(list.GetRegPlateCount(), 0) << "nothing before a load";
    list.LoadRegInfoFromBinaryFile();
    // Refused are an empty plate, one with a star for an unread character, and one of 40
    // characters, one more than the 39 that fit beside the terminator in the record's plate field.
    for (const wchar_t* refused : {L"", L"AB*1", L"0123456789012345678901234567890123456789"}) {
        list.AddRegPlate(Vehicle(refused));
        EXPECT_FALSE(list.IsRegPlateExist(refused));
    }
    for (int i = 0; i < 10; ++i) list.AddRegPlate(Vehicle(L"P" + std::to_wstring(i)));
    tagRegistered_Info_inner v;
    ASSERT_TRUE(list.GetRegPlateInfo(L"P0", v));
    // The first accepted plate gets id 0, which shows that the refused ones used up no id.
    EXPECT_EQ(v.RegID, 0);
    ASSERT_TRUE(list.GetRegPlateInfoByRegID(9, v));
    EXPECT_EQ(v.RegPlateID, L"P9");
    // Valid ids run from 0 to 99999, so both ends are tried just outside the range.
    EXPECT_FALSE(list.GetRegPlateInfoByRegID(-1, v));
    EXPECT_FALSE(list.GetRegPlateInfoByRegID(100000, v));

    list.RemoveRegPlate(L"P5");
    list.RemoveRegPlate(L"P5");  // not registered any more: nothing changes
    // Ten plates were added and one removed, which leaves nine ids in use. Had the second removal
    // freed id 5 again, the count would be one higher and two plates could later share that id.
    EXPECT_EQ(list.FreeRegIDCount(), 100000u - 9u);
    list.AddRegPlate(Vehicle(L"N1"));
    ASSERT_TRUE(list.GetRegPlateInfo(L"N1", v));
    EXPECT_EQ(v.RegID, 10) << "a freed id waits behind every id free before it";

    tagRegistered_Info_inner update = Vehicle(L"P3");
    update.StatusEnRegPlate = 1;
    // Schedule numbers outside 0 to 255 are stored as 0, here -1 and 256, while 255 is kept.
    update.ScheduleID_OPGate[0] = -1, update.ScheduleID_OPGate[1] = 256;
    update.ScheduleID_OPGate[2] = 0, update.ScheduleID_OPGate[3] = 255;
    list.AddRegPlate(update);
    ASSERT_TRUE(list.GetRegPlateInfoByRegID(3, v));
    EXPECT_EQ(v.StatusEnRegPlate, 1) << "an update keeps the id";
    EXPECT_EQ(v.ScheduleID_OPGate[0], 0);
    EXPECT_EQ(v.ScheduleID_OPGate[1], 0);
    EXPECT_EQ(v.ScheduleID_OPGate[3], 255);
    // Nine plates left after the removal plus N1 make ten; the update of P3 adds none.
    EXPECT_EQ(list.GetRegPlateCount(), 10);
    int diff = -1;
    std::wstring match;
    EXPECT_EQ(list.PlateIndex().SearchPlate(L"N1", 0, diff, match), 0) << "the index follows the list";
    // The search answers 0 for the registered N1 and 4 for the removed P5, so a removal must reach
    // the index as well as the list.
    EXPECT_EQ(list.PlateIndex().SearchPlate(L"P5", 0, diff, match), 4);

    list.ClearAllRegPlate();
    EXPECT_EQ(list.GetRegPlateCount(), 0);
    list.AddRegPlate(Vehicle(L"AFTER"));
    ASSERT_TRUE(list.GetRegPlateInfo(L"AFTER", v));
    // After clearing, the queue starts at 0 again instead of going on with 11, the next id that
    // was waiting.
    EXPECT_EQ(v.RegID, 0);
}

TEST_F(RegInfoAccessTest, ChangesSurviveAReopenAndAReloadHandsOutNoIdTwice) {
    {
        // The block ends this list before the next one opens the file, so what the second finds
        // must have been written by the single changes, without a separate save.
        CRegInfoAccess list;
        list.LoadRegInfoFromBinaryFile();
        for (const wchar_t* p : {L"K0", L"K1", L"K2", L"K3"}) list.AddRegPlate(Vehicle(p));
        tagRegistered_Info_inner upd = Vehicle(L"K1");
        upd.CardNo = L"CARD";
        list.AddRegPlate(upd);
        list.RemoveRegPlate(L"K2");
    }
    CRegInfoAccess list;
    list.LoadRegInfoFromBinaryFile();
    EXPECT_EQ(list.GetRegPlateCount(), 3);
    tagRegistered_Info_inner v;
    ASSERT_TRUE(list.GetRegPlateInfo(L"K1", v));
    EXPECT_EQ(v.RegID, 1);
    EXPECT_EQ(v.CardNo, L"CARD");
    EXPECT_FALSE(list.IsRegPlateExist(L"K2"));
    // K0, K1 and K3 hold ids 0, 1 and 3. Id 2 of the removed K2 is counted as free again after the
    // load.
    EXPECT_EQ(list.FreeRegIDCount(), 100000u - 3u);

    list.LoadRegInfoFromBinaryFile();  // the dialog's reload
    EXPECT_EQ(list.GetRegPlateCount(), 3);
    // A reload must build the queue of free ids anew. Adding to the old queue would raise this
    // count and hand out an id twice.
    EXPECT_EQ(list.FreeRegIDCount(), 100000u - 3u);
    list.AddRegPlate(Vehicle(L"NEW"));
    ASSERT_TRUE(list.GetRegPlateInfo(L"NEW", v));
    // A load puts the free ids in ascending order, so the gap at 2 comes first. Within one run a
    // freed id would wait at the end of the queue instead.
    EXPECT_EQ(v.RegID, 2) << "the lowest free slot, not one in use";

    list.ClearAllRegPlate();
    // A second list reads the file while the first still exists, so the clearing must already be
    // in the file and not wait for the first list to end.
    CRegInfoAccess again;
    again.LoadRegInfoFromBinaryFile();
    EXPECT_EQ(again.GetRegPlateCount(), 0);
}

TEST_F(RegInfoAccessTest, DuplicateInTheFileLoadsTheLowerSlot) {
    {
        RegInfoBinaryFileAccess file;
        ASSERT_EQ(file.OpenRegInfoFile(), 1);
        tagRegistered_Info_inner v = Vehicle(L"DUP");
        v.ValidReg = 1;
        // The higher slot is written first, so slot 3 can win only by its position and not because
        // it was written earlier.
        v.RegID = 7;
        file.UpdateRegPlateDataToFile_ByRegID(v);
        v.RegID = 3;
        file.UpdateRegPlateDataToFile_ByRegID(v);
    }
    CRegInfoAccess list;
    list.LoadRegInfoFromBinaryFile();
    tagRegistered_Info_inner v;
    ASSERT_TRUE(list.GetRegPlateInfo(L"DUP", v));
    EXPECT_EQ(v.RegID, 3);
    // The losing slot is not registered, and its id counts as free: one plate leaves 100000 - 1 =
    // 99999.
    EXPECT_FALSE(list.IsRegIDExist(7));
    EXPECT_EQ(list.FreeRegIDCount(), 99999u);
}

// Two threads remove the same plate at once. If both found it and both returned its id, the free
// count would be 100001, and a later pair of plates would get the same id.
TEST_F(RegInfoAccessTest, ConcurrentRemovesFreeAnIdOnce) {
    CRegInfoAccess list;
    list.LoadRegInfoFromBinaryFile();
    for (int round = 0; round < 50; ++round) {
        list.AddRegPlate(Vehicle(L"RACE"));
        std::atomic<bool> go{false};
        std::thread a([&] {
            // Both threads spin on the flag instead of sleeping, so they reach the removal as
            // close together as possible; the rounds repeat the race to make an overlap likely.
            while (!go) {
            }
            list.RemoveRegPlate(L"RACE");
        });
        std::thread b([&] {
            while (!go) {
            }
            list.RemoveRegPlate(L"RACE");
        });
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(list.FreeRegIDCount(), 100000u) << "round " << round;
    }
}

// Four threads change the list at once. If the list and its file were not updated in one order, a
// slot could hold another plate in the file than in memory, which the reload at the end would
// show.
TEST_F(RegInfoAccessTest, ConcurrentChangesLeaveTheFileEqualToTheList) {
    std::vector<std::pair<std::wstring, int>> expected;
    {
        CRegInfoAccess list;
        list.LoadRegInfoFromBinaryFile();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&list, t] {
                for (int round = 0; round < 40; ++round) {
                    // Each thread has seven plates of its own, so the threads compete for ids and
                    // for the file, not for a plate. Every third round removes: plate 0 is added
                    // in round 0, updated in round 7 and removed in round 14.
                    const std::wstring plate = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(round % 7);
                    if (round % 3 == 2)
                        list.RemoveRegPlate(plate);
                    else
                        list.AddRegPlate(Vehicle(plate));
                }
            });
        }
        for (auto& th : threads) th.join();
        const int count = list.GetRegPlateCount();
        // Each id is either in use or free, so an id lost or freed twice in the race breaks this
        // sum.
        EXPECT_EQ(list.FreeRegIDCount(), static_cast<size_t>(100000 - count));

        // What the list holds now must be exactly what a fresh load of its file finds.
        for (int t = 0; t < 4; ++t)
            for (int r = 0; r < 7; ++r) {
                tagRegistered_Info_inner v;
                const std::wstring plate = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(r);
                if (list.GetRegPlateInfo(plate, v)) expected.emplace_back(plate, v.RegID);
            }
        // The plates found one by one must make up the whole count; otherwise the list would hold
        // an entry that its plate text does not reach.
        ASSERT_EQ(static_cast<int>(expected.size()), count);
    }
    CRegInfoAccess reloaded;
    reloaded.LoadRegInfoFromBinaryFile();
    EXPECT_EQ(reloaded.GetRegPlateCount(), static_cast<int>(expected.size()));
    for (const auto& [plate, id] : expected) {
        tagRegistered_Info_inner v;
        ASSERT_TRUE(reloaded.GetRegPlateInfo(plate, v)) << std::string(plate.begin(), plate.end());
        // The id is compared too, because it is the slot in the file: a plate stored in the wrong
        // slot would come back with another id.
        EXPECT_EQ(v.RegID, id);
    }
}

TEST_F(RegInfoAccessTest, DamagedFileIsKeptAsideRepairedAndNewPlatesPersist) {
    // A current file cut short: its slots present are loaded, the rest of the file comes back empty.
    std::vector<uint8_t> damaged(1000, 0);
    std::memcpy(damaged.data(), "VER:531\n", 8);
    uint8_t record[RegInfoBinaryFileAccess::kRecordSize];
    tagRegistered_Info_inner kept = Vehicle(L"KEPT");
    kept.ValidReg = 1;
    kept.RegID = 1;
    RegInfoBinaryFileAccess::EncodeRecord(kept, record);
    // Slot 1 takes bytes 362 to 673 and is complete in a file of 1000 bytes. Slot 3 starts at 986
    // and is the one cut.
    std::memcpy(&damaged[50 + 312], record, sizeof record);
    WriteBytes(Path("LPR/VehcileListInfo.info"), damaged);
    {
        CRegInfoAccess list;
        list.LoadRegInfoFromBinaryFile();
        EXPECT_TRUE(list.IsRegPlateExist(L"KEPT"));
        list.AddRegPlate(Vehicle(L"NEW"));
    }
    // The copy set aside must equal the damaged file byte for byte, since the live file has been
    // repaired by now.
    EXPECT_EQ(ReadBytes(Path("LPR/VehcileListInfo.info.damaged")), damaged);
    CRegInfoAccess reopened;
    reopened.LoadRegInfoFromBinaryFile();
    EXPECT_TRUE(reopened.IsRegPlateExist(L"KEPT"));
    EXPECT_TRUE(reopened.IsRegPlateExist(L"NEW")) << "the add reached the file";
}

// An older file cut below its 50-byte header holds no registration: it is set aside as damaged, a new
// file starts, and a plate added then is there at the next start (and the one after).
TEST_F(RegInfoAccessTest, OlderFileCutBelowItsHeaderIsSetAsideAndNewPlatesPersist) {
    for (const std::string& cut : {std::string("VER:530\n"), std::string("VER:5"), std::string(49, 'V')}) {
        SCOPED_TRACE(cut);
        std::error_code ec;
        // Clears what the round before left, so each cut starts with nothing but its own live
        // file; names that do not exist are no error here.
        for (const char* name : {"LPR/VehcileListInfo.info", "LPR/VehicleListOldVersionInfo.info",
                                 "LPR/VehicleListOldVersionInfo.info.damaged"})
            fs::remove(Path(name), ec);
        std::vector<uint8_t> bytes(cut.begin(), cut.end());
        // The length picks out the third text, as all three begin with "V". It gets an older
        // version mark and stays one byte short of the 50-byte header.
        if (cut[0] == 'V' && cut.size() == 49) std::memcpy(bytes.data(), "VER:42", 6);
        WriteBytes(Path("LPR/VehcileListInfo.info"), bytes);
        {
            CRegInfoAccess list;
            list.LoadRegInfoFromBinaryFile();
            list.AddRegPlate(Vehicle(L"ADDED"));
        }
        EXPECT_EQ(ReadBytes(Path("LPR/VehicleListOldVersionInfo.info.damaged")), bytes) << "kept as it was";
        EXPECT_EQ(fs::file_size(Path("LPR/VehcileListInfo.info"), ec),
                  uint64_t(RegInfoBinaryFileAccess::kFileSize));
        // Two starts, because a file taken for an old one again at the second start would be set
        // aside together with the added plate.
        for (int start = 0; start < 2; ++start) {
            CRegInfoAccess reopened;
            reopened.LoadRegInfoFromBinaryFile();
            EXPECT_TRUE(reopened.IsRegPlateExist(L"ADDED")) << "start " << start;
        }
        EXPECT_FALSE(fs::exists(Path("LPR/VehicleListOldVersionInfo.info")));
    }
}

// Every slot whose flag is not 0 is a registration, whatever its flag and its id field say (the slot is
// the id), in a current file and in an older file cut short, which is converted with the slots it holds
// and kept aside. A plate added after the start is in the file at the next start.
TEST_F(RegInfoAccessTest, EveryPlateAFileHoldsIsRegisteredAndNewPlatesPersist) {
    struct Slot {
        const wchar_t* plate;
        int32_t flag, id;
    };
    // The flags are 1, 2 and -1, and the stored ids are wrong in most slots: beyond the range,
    // negative, or the number of another slot. Loading must go by the slot's position.
    const Slot slots[] = {
        {L"PLAIN", 1, 0},         {L"FLAG2", 2, 1},       {L"FLAGMINUS", -1, 2},
        {L"IDBEYOND", 1, 100000}, {L"IDNEGATIVE", 1, -3}, {L"IDFOREIGN", 1, 9},
    };
    struct Layout {
        const char* name;
        const char* header;
        size_t recordSize, bytes;  // bytes of the file: a cut within slot 6
        const char* keptAs;
    } layouts[] = {
        {"current, cut short", "VER:531\n", 312, 50 + 6 * 312 + 100, "LPR/VehcileListInfo.info.damaged"},
        {"older, cut short", "VER:530\n", 270, 50 + 6 * 270 + 100,
         "LPR/VehicleListOldVersionInfo.info.damaged"},
    };
    const fs::path live = Path("LPR/VehcileListInfo.info");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fs::remove_all(Path("LPR"));
        fs::create_directories(Path("LPR"));
        std::vector<uint8_t> file(layout.bytes, 0);
        std::memcpy(file.data(), layout.header, std::strlen(layout.header));
        for (size_t n = 0; n < std::size(slots); ++n) {
            tagRegistered_Info_inner v = Vehicle(slots[n].plate);
            v.ValidReg = slots[n].flag;
            v.RegID = static_cast<int>(n);
            uint8_t record[RegInfoBinaryFileAccess::kRecordSize];
            RegInfoBinaryFileAccess::EncodeRecord(v, record);
            // The id field at byte 4 is overwritten after encoding, which leaves the rest of the
            // record valid.
            std::memcpy(record + 4, &slots[n].id, 4);
            // An older record is the first 270 bytes of the current one. The card number, the 42
            // bytes from 270 on, is what it lacks.
            std::memcpy(&file[50 + n * layout.recordSize], record, layout.recordSize);
        }
        WriteBytes(live, file);
        {
            CRegInfoAccess list;
            list.LoadRegInfoFromBinaryFile();
            EXPECT_EQ(list.GetRegPlateCount(), static_cast<int>(std::size(slots)));
            for (size_t n = 0; n < std::size(slots); ++n) {
                tagRegistered_Info_inner v;
                // Looked up by slot number, so the id 100000, -3 or 9 stored in the file must have
                // been ignored.
                ASSERT_TRUE(list.GetRegPlateInfoByRegID(static_cast<int>(n), v)) << n;
                EXPECT_EQ(v.RegPlateID, slots[n].plate);
            }
            list.AddRegPlate(Vehicle(L"NEW"));
            tagRegistered_Info_inner v;
            ASSERT_TRUE(list.GetRegPlateInfo(L"NEW", v));
            // Six plates fill slots 0 to 5, so the new one gets 6, the slot the cut went through;
            // a partly present slot counts as free.
            EXPECT_EQ(v.RegID, static_cast<int>(std::size(slots))) << "no slot in use is given out again";
        }
        EXPECT_EQ(ReadBytes(Path(layout.keptAs)), file) << "kept aside as it was";
        CRegInfoAccess next;
        next.LoadRegInfoFromBinaryFile();
        EXPECT_EQ(next.GetRegPlateCount(), static_cast<int>(std::size(slots)) + 1);
        EXPECT_TRUE(next.IsRegPlateExist(L"NEW"));
        EXPECT_TRUE(next.IsRegPlateExist(L"FLAG2"));
    }
}

TEST_F(RegInfoAccessTest, SqliteExportOfAHundredThousandPlates) {
    // Writing the file directly avoids a hundred thousand separate adds, each of which would also
    // write to the file.
    WriteFullFile(100000);
    CRegInfoAccess list;
    list.LoadRegInfoFromBinaryFile();
    ASSERT_EQ(list.GetRegPlateCount(), 100000);
    list.SaveRegInfoToDB();
    EXPECT_EQ(Scalar(Db(), "select count(*) from LPR_REG_PLATE_DATA"), 100000);
    // Equal to the row count above, so no id was exported twice in place of another.
    EXPECT_EQ(Scalar(Db(), "select count(distinct RegID) from LPR_REG_PLATE_DATA"), 100000);
    EXPECT_EQ(Scalar(Db(),
                     "select count(*) from sqlite_master where type='table' and name in "
                     "('VERSION','LPR_REG_PLATE_DATA')"),
              2);
    EXPECT_EQ(Scalar(Db(), "select count(*) from sqlite_master where type='index' and name='INDEX_RegID'"),
              1);
    EXPECT_EQ(Scalar(Db(), "select Version from VERSION"), 1001206);
    // One plate from far into the list shows that plate and id stay together through load and
    // export.
    EXPECT_EQ(Scalar(Db(), "select RegID from LPR_REG_PLATE_DATA where RegPlateID='P77777'"), 77777);
    EXPECT_EQ(Scalar(Db(), "select count(*) from LPR_REG_PLATE_DATA where ValidReg <> 1"), 0);
    EXPECT_FALSE(fs::exists(Path("LPR/Event/SaveRegPlateToDB.ini")));

    // A full list takes nothing more, not even an update of a registered plate.
    tagRegistered_Info_inner update = Vehicle(L"P5");
    update.StatusEnRegPlate = 1;
    list.AddRegPlate(update);
    list.AddRegPlate(Vehicle(L"NEW"));
    tagRegistered_Info_inner v;
    ASSERT_TRUE(list.GetRegPlateInfo(L"P5", v));
    // The update asked for status 1, and the record still has 0.
    EXPECT_EQ(v.StatusEnRegPlate, 0);
    EXPECT_FALSE(list.IsRegPlateExist(L"NEW"));

    list.ClearAllRegPlate();
    list.SaveRegInfoToDB();  // every save starts from a new file
    EXPECT_EQ(Scalar(Db(), "select count(*) from LPR_REG_PLATE_DATA"), 0);
    // One version row, not two: the tables of the earlier export were not filled further.
    EXPECT_EQ(Scalar(Db(), "select count(*) from VERSION"), 1);
}

TEST_F(RegInfoAccessTest, CsvExport) {
    CRegInfoAccess list;
    list.LoadRegInfoFromBinaryFile();
    list.ExportRegPlateToCSV();
    EXPECT_EQ(Csv(), kCsvHeader) << "an empty list: the header only";

    tagRegistered_Info_inner v = Vehicle(L"AB123");
    // With 0 here the deactivation column stays empty in the CSV, whereas the database export
    // writes the stored time regardless.
    v.EnDeactivationTime = 0;
    v.CardNoIntCode = L"77";
    v.ScheduleID_OPGate[15] = 9;
    list.AddRegPlate(v);
    list.ExportRegPlateToCSV();
    // Id 0, status 0, the plate, 15 zero schedules and the 9 of gate 15, then the times, 77, the
    // default card code 26 and an empty card number. Times use dots here, not the colons of the
    // database export.
    const std::string line =
        "0,0,AB123,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9,2024-05-01 08.30.05.120,,1999-01-01 01.01.01.001,"
        "1999-01-01 01.01.01.001,77,26,,\r\n";
    EXPECT_EQ(Csv(), kCsvHeader + line) << "ASCII: one byte a character, no byte-order mark";

    tagRegistered_Info_inner comma = Vehicle(L"CÉ1");  // Latin-1 stays one byte
    comma.CardNo = L"12,34";
    list.AddRegPlate(comma);
    list.ExportRegPlateToCSV();
    std::string csv = Csv();
    // The literal is split so that the "1" after the escape is not read as another hex digit.
    EXPECT_NE(csv.find("1,0,C\xC9"
                       "1,"),
              std::string::npos);
    EXPECT_NE(csv.find(",26,\"12,34\",\r\n"), std::string::npos) << "a comma inside a text is quoted";
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), std::string::npos);

    // This character is outside Latin-1, so the whole file changes to UTF-8. The earlier plate
    // changes with it: its one byte C9 becomes the two bytes C3 89.
    list.AddRegPlate(Vehicle(L"京A12345"));
    list.ExportRegPlateToCSV();
    csv = Csv();
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with a byte-order mark";
    EXPECT_NE(csv.find("\n2,0,\xE4\xBA\xAC"
                       "A12345,"),
              std::string::npos);
    EXPECT_NE(csv.find("1,0,C\xC3\x89"
                       "1,"),
              std::string::npos);
    // The header and three vehicles give four line ends.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << "the whole list, nothing cut";
}

// Slots whose bytes break the record's rules load as free slots and are counted in one log line:
// damaged bytes never become registrations, and their ids are handed out again.
TEST_F(RegInfoAccessTest, DamagedRecordsAreSkippedAndCounted) {
    struct Case {
        const char* name;
        int firstSlot, slots;  // slots damaged alike, from firstSlot
        void (*damage)(uint8_t* record);
        const char* counted;
    };
    // Bytes of 0x31 fill a text field to its end and leave no terminator. The last case makes
    // whole slots of 0x01, whose flag is not 0, so each claims to be a registration and must be
    // turned down by the other rules.
    const Case cases[] = {
        {"empty plate", 3, 1, [](uint8_t* r) { std::memset(r + 12, 0, 80); }, "texts 1;"},
        {"card code without end", 3, 1, [](uint8_t* r) { std::memset(r + 224, 0x31, 42); }, "texts 1;"},
        {"card number without end", 3, 1, [](uint8_t* r) { std::memset(r + 270, 0x31, 42); }, "texts 1;"},
        {"ten thousand slots of one byte", 10, 10000, [](uint8_t* r) { std::memset(r, 0x01, 312); },
         "10000 damaged"},
    };
    WriteFullFile(10);
    const fs::path live = Path("LPR/VehcileListInfo.info");
    const std::vector<uint8_t> sound = ReadBytes(live);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of the undamaged file, so the damage does not add up.
        std::vector<uint8_t> file = sound;
        for (int slot = c.firstSlot; slot < c.firstSlot + c.slots; ++slot)
            c.damage(&file[50 + static_cast<size_t>(slot) * 312]);
        WriteBytes(live, file);
        // Slot 3 is one of the ten vehicles, so 9 remain and 99991 ids are free. Slots 10 to 10009
        // were empty before, so the ten vehicles remain and 99990 ids are free.
        const bool withinGenuine = c.firstSlot < 10;
        // The capture is set up before the load so that it receives the line counting the skipped
        // records.
        platform::DebugCapture capture;
        {
            CRegInfoAccess list;
            list.LoadRegInfoFromBinaryFile();
            EXPECT_EQ(list.GetRegPlateCount(), withinGenuine ? 9 : 10);
            EXPECT_FALSE(list.IsRegIDExist(c.firstSlot));
            EXPECT_EQ(list.FreeRegIDCount(), withinGenuine ? 99991u : 99990u);
            EXPECT_TRUE(capture.Contains(c.counted));
            EXPECT_TRUE(capture.Contains(withinGenuine ? "1 damaged records skipped" : "10000 damaged"));
        }
        EXPECT_EQ(ReadBytes(live), file) << "loading changes nothing in the file";
    }
}

}  // namespace
}  // namespace lanekeeper::testing
