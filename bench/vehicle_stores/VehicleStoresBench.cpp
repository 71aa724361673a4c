// Speed of the stores' two bulk paths, each against the bare work it cannot avoid, in the same run:
//   bklog:  CBKRecogLogBAcc::WriteBKLog on a full ring (pictures, time index, ring pointers) against a
//           plain 540-byte copy into the same mapped slots;
//   regdb:  CRegInfoAccess::SaveRegInfoToDB of 100,000 plates (new file, tables, batches of 10,000)
//           against one transaction of prepared inserts of the same rows, already formatted, into a new
//           file with the same tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/RegDBAccess.h"
#include "lanekeeper/stores/RegInfoAccess.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace {

using namespace lanekeeper;
namespace fs = std::filesystem;

// Two pairs of benchmarks each share one fixture, built by a function-local static on first use
// and kept for the process, so a subject and its baseline work on the same data. Each benchmark
// fetches its fixture before its timed loop, which keeps the costly set-up out of the figures.
// Both fixtures call Folder() first, because the stores are given no path and must find the
// emptied folder and the directory override already in place.
const bool kBkTarget = lprbench::DeclareTarget("bklog", 4.0);
const bool kDbTarget = lprbench::DeclareTarget("regdb", 1.5);

fs::path Folder() {
    static const fs::path folder = [] {
        const fs::path root =
            platform::IsSandboxed() ? fs::path(platform::RuntimeRoot()) : fs::temp_directory_path();
        fs::path f = root / "vehicle-stores-bench";
        // Clears what an earlier run left behind, so the log and the database do not start from
        // old contents.
        fs::remove_all(f);
        fs::create_directories(f / "LPR");
        platform::SetDebugSink(platform::DebugSink::None);
        SetExeDirectoryOverride(f.wstring());
        return f;
    }();
    return folder;
}

// ---- backup log ----

struct BkState {
    std::unique_ptr<CBKRecogLogBAcc> log;
    std::vector<BKRecogLogEntry> entries;  // one per slot, distinct time texts
    // Kept here, not in the benchmark function, because the library may call that function several
    // times; each call then goes on with the entry after the last one written.
    size_t next = 0;
};

BkState& Bk() {
    static BkState s = [] {
        Folder();
        BkState st;
        st.log = std::make_unique<CBKRecogLogBAcc>();
        st.log->OpenBKLogFile();
        st.entries.resize(CBKRecogLogBAcc::kSlotCount);
        for (int i = 0; i < CBKRecogLogBAcc::kSlotCount; ++i) {
            BKRecogLogEntry& e = st.entries[static_cast<size_t>(i)];
            std::memset(&e, 0, sizeof e);
            e.ValidLog = 1;
            e.RecogID = i;
            const std::string t =
                platform::ToUtf8(FormatSystemTimeText(platform::UnixToSystemTime(1704067200 + i)));
            // Copies no terminator: the memset above supplies the zero after the text, as long as
            // the text is shorter than the field. Slot 61 gets a time 61 seconds after slot 0.
            std::memcpy(e.RecogEventUTCTime, t.data(), t.size());
            e.RecogPlateID[0] = u'A';
        }
        // A full ring: every write replaces the oldest record, as in a running system.
        for (const BKRecogLogEntry& e : st.entries) st.log->WriteBKLog(e);
        return st;
    }();
    return s;
}

void BkSubject(benchmark::State& state) {
    BkState& s = Bk();
    for (auto _ : state) {
        const BKRecogLogEntry& e = s.entries[s.next];
        // The filling pass ended with the last entry, so starting at 0 and wrapping keeps the
        // times in the same cyclic order.
        s.next = (s.next + 1) % s.entries.size();
        benchmark::DoNotOptimize(s.log->WriteBKLog(e));
    }
}

void BkBaseline(benchmark::State& state) {
    BkState& s = Bk();
    size_t slot = 0;
    for (auto _ : state) {
        // Writes straight into the mapped slot, so neither the time index nor the ring pointers
        // move.
        std::memcpy(s.log->GetSlot(static_cast<int>(slot)), &s.entries[slot], sizeof(BKRecogLogEntry));
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copy.
        benchmark::ClobberMemory();
        slot = (slot + 1) % s.entries.size();
    }
}

BENCHMARK(BkSubject)->Name("bklog/subject");
BENCHMARK(BkBaseline)->Name("bklog/baseline");

// ---- database export ----

constexpr int kPlates = 100000;

struct Row {
    int valid, id, status, enDeact;
    std::string plate, schedule, act, deact, utcRx, localRx;
};

struct DbState {
    std::unique_ptr<CRegInfoAccess> list;
    std::vector<Row> rows;
};

// Everything set here follows from the id alone. Id 1234 gives plate P1234, schedule 210 (1234 %
// 256) at gate index 2 (1234 % 16), and an activation time 1234 seconds after that of id 0, with
// 234 as the second argument.
tagRegistered_Info_inner Vehicle(int id) {
    tagRegistered_Info_inner v;
    v.ValidReg = 1;
    v.RegID = id;
    v.RegPlateID = L"P" + std::to_wstring(id);
    v.ScheduleID_OPGate[id % 16] = id % 256;
    v.ActivationTime = platform::UnixToSystemTime(1704067200 + id, static_cast<uint16_t>(id % 1000));
    return v;
}

DbState& Db() {
    static DbState s = [] {
        Folder();
        // The registered-vehicle file of a full list, then a normal load.
        std::vector<uint8_t> file(static_cast<size_t>(RegInfoBinaryFileAccess::kFileSize), 0);
        uint8_t header[RegInfoBinaryFileAccess::kHeaderSize];
        RegInfoBinaryFileAccess::MakeHeader(header);
        std::memcpy(file.data(), header, sizeof header);
        DbState st;
        for (int id = 0; id < kPlates; ++id) {
            const tagRegistered_Info_inner v = Vehicle(id);
            // Records of 312 bytes follow from offset 50: id 2 starts at 674 and id 99,999 ends at
            // 31,200,050, which the file size must cover.
            RegInfoBinaryFileAccess::EncodeRecord(v, &file[50 + static_cast<size_t>(id) * 312]);
            // Built from the same v as the file record, so the baseline inserts what the loaded
            // list holds.
            st.rows.push_back(Row{1, id, v.StatusEnRegPlate, v.EnDeactivationTime,
                                  platform::ToUtf8(v.RegPlateID),
                                  CRegDBAccess::FormatScheduleText(v.ScheduleID_OPGate),
                                  CRegDBAccess::FormatDBTimeText(v.ActivationTime),
                                  CRegDBAccess::FormatDBTimeText(v.DeactivationTime),
                                  CRegDBAccess::FormatDBTimeText(v.RegDataUTCRxTime),
                                  CRegDBAccess::FormatDBTimeText(v.RegDataLocalRxTime)});
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the load below reads it.
        std::ofstream(Folder() / "LPR/VehcileListInfo.info", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        st.list = std::make_unique<CRegInfoAccess>();
        st.list->LoadRegInfoFromBinaryFile();
        // One save outside the measurement: the first save of a process run also sets up auto-vacuum.
        st.list->SaveRegInfoToDB();
        return st;
    }();
    return s;
}

void DbSubject(benchmark::State& state) {
    DbState& s = Db();
    for (auto _ : state) s.list->SaveRegInfoToDB();
    state.counters["rows"] = kPlates;
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void DbBaseline(benchmark::State& state) {
    DbState& s = Db();
    const fs::path file = Folder() / "baseline.db";
    for (auto _ : state) {
        // Without this the next round would find the tables already there; on the first round a
        // missing file is no error.
        fs::remove(file);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        Exec(db,
             "CREATE TABLE VERSION(Version NUMERIC,VersionDate TEXT,Reserve1 TEXT,Reserve2 TEXT,Reserve3 "
             "NUMERIC,"
             "Reserve4 NUMERIC)");
        Exec(db, "INSERT INTO VERSION VALUES ('1001206','20101206','','','0','0')");
        Exec(db,
             "CREATE TABLE LPR_REG_PLATE_DATA(ValidReg NUMERIC,RegID NUMERIC,StatusEnRegPlate "
             "NUMERIC,RegPlateID "
             "TEXT,ScheduleID_OPGate TEXT,EnDeactivationTime NUMERIC,ActivationTime TEXT,DeactivationTime "
             "TEXT,"
             "RegDataUTCRxTime TEXT,RegDataLocalRxTime TEXT)");
        // Created before the rows, so every insert also updates the index; building it afterwards
        // would be different work.
        Exec(db, "CREATE INDEX INDEX_RegID ON \"LPR_REG_PLATE_DATA\"(RegID)");
        sqlite3_stmt* st = nullptr;
        // Needs the table to exist, since SQLite compiles against the schema. One statement then
        // serves all rows.
        sqlite3_prepare_v2(db, "insert into LPR_REG_PLATE_DATA values (?,?,?,?,?,?,?,?,?,?)", -1, &st,
                           nullptr);
        // Without an open transaction, each insert would commit by itself.
        Exec(db, "begin transaction;");
        for (const Row& r : s.rows) {
            sqlite3_bind_int(st, 1, r.valid);
            sqlite3_bind_int(st, 2, r.id);
            sqlite3_bind_int(st, 3, r.status);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
            sqlite3_bind_text(st, 4, r.plate.data(), static_cast<int>(r.plate.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, r.schedule.data(), static_cast<int>(r.schedule.size()),
                              SQLITE_TRANSIENT);
            // Parameter numbers follow the table's columns, not the order of the fields in Row.
            sqlite3_bind_int(st, 6, r.enDeact);
            sqlite3_bind_text(st, 7, r.act.data(), static_cast<int>(r.act.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 8, r.deact.data(), static_cast<int>(r.deact.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 9, r.utcRx.data(), static_cast<int>(r.utcRx.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 10, r.localRx.data(), static_cast<int>(r.localRx.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            // Readies the statement for the next row. A reset keeps the old bindings, so all ten
            // must be bound again, as the loop does.
            sqlite3_reset(st);
        }
        Exec(db, "commit transaction;");
        // Must come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is
        // still alive, and the file would stay open.
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    state.counters["rows"] = kPlates;
}

BENCHMARK(DbSubject)->Name("regdb/subject")->Unit(benchmark::kMillisecond);
BENCHMARK(DbBaseline)->Name("regdb/baseline")->Unit(benchmark::kMillisecond);

}  // namespace
