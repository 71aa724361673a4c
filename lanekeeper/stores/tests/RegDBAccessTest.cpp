// The SQLite wrapper's errors and the database export's tables, rows and value texts, read back with
// the SQLite library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "lanekeeper/stores/CppSQLite3.h"
#include "lanekeeper/stores/RegDBAccess.h"
#include "lanekeeper/stores/tests/VehicleStoresFixture.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;

// Reads the single text value of a query, "" for none.
std::string Query(const fs::path& db, const std::string& sql) {
    // Opened read-only, so a wrong path is not created as an empty database. A failed open, a bad
    // statement and a query without a row give "" alike, so a test that expects "" would not tell
    // them apart.
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // SQL NULL arrives as a null pointer and becomes "". The text is copied here because
            // SQLite frees it when the statement is finalized below.
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(st);
    }
    // SQLite usually hands out a handle even when the open fails, so it is closed on both paths;
    // closing a null handle does nothing.
    sqlite3_close(h);
    return out;
}

using RegDBAccessTest = VehicleStoresFixture;

// Walks through the wrapper's failures in turn: no open database, bad SQL, a finalized statement,
// a column out of range and a scalar query without a row. Code 1000 is the wrapper's own, while
// other codes are passed on from SQLite.
TEST_F(RegDBAccessTest, WrapperErrorsNameTheirCode) {
    CppSQLite3DB db;
    try {
        db.execDML("select 1");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), CPPSQLITE_ERROR);
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    db.open(Path("w.db").c_str());
    try {
        db.execDML("create tabel x(a)");
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), SQLITE_ERROR);
        // Searching backwards from position 0 is a test for the prefix. The rest of the message is
        // SQLite's own wording, which may differ between library versions.
        EXPECT_EQ(std::string(e.errorMessage()).rfind("SQLITE_ERROR[1]: ", 0), 0u) << e.errorMessage();
        CppSQLite3Exception copy = e;
        EXPECT_STREQ(copy.errorMessage(), e.errorMessage());
    }
    EXPECT_EQ(db.execScalar("select count(*) from sqlite_master where type='table' and name='t'"), 0);
    db.execDML("create table t(a NUMERIC)");
    EXPECT_EQ(db.execScalar("select count(*) from sqlite_master where type='table' and name='t'"), 1);
    CppSQLite3Statement st = db.compileStatement("insert into t values (?)");
    // Parameters count from 1 in bind, while columns count from 0 in fieldValue below.
    st.bind(1, 5);
    EXPECT_EQ(st.execDML(), 1);
    st.finalize();
    try {
        st.execDML();
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    }
    CppSQLite3Query q = db.execQuery("select a from t");
    EXPECT_FALSE(q.eof());
    EXPECT_STREQ(q.fieldValue(0), "5");
    EXPECT_THROW(q.fieldValue(1), CppSQLite3Exception);
    EXPECT_THROW(db.execScalar("select a from t where a = 6"), CppSQLite3Exception)
        << "no row: invalid scalar query";
    EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(101), "SQLITE_DONE");
    EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(26), "UNKNOWN_ERROR");
}

// The return values do not share one meaning: OpenRegPlateInfoDB gives 1 for success, while
// CreateRegPlateDBTable gives 0 for success and 1 when the database is not open.
TEST_F(RegDBAccessTest, EmptyDatabaseHasBothTablesTheIndexAndTheVersionRow) {
    CRegDBAccess db;
    EXPECT_EQ(db.CreateRegPlateDBTable(), 1) << "not open";
    EXPECT_EQ(db.SetBeginTrans_RegPlateData(), CRegDBAccess::kNotOpen);
    EXPECT_EQ(db.WriteRegPlateDataToDBBuffer(tagRegistered_Info_inner()), CRegDBAccess::kNotOpen);
    ASSERT_EQ(db.OpenRegPlateInfoDB(), 1);
    EXPECT_EQ(db.OpenRegPlateInfoDB(), 1) << "already open";
    ASSERT_EQ(db.CreateRegPlateDBTable(), 0);
    EXPECT_EQ(db.CreateRegPlateDBTable(), 0) << "tables exist: nothing to do";
    // Closed before the checks, which read the file through a connection of their own and so see
    // what was really stored.
    db.CloseRegPlateInfoDB();
    const fs::path file = Path("LPR/LDatabase/LPRRegPInfo.db");
    ASSERT_EQ(fs::path(db.DatabasePath()), file);
    EXPECT_EQ(Query(file, "select count(*) from sqlite_master where type='table'"), "2");
    EXPECT_EQ(Query(file, "select tbl_name from sqlite_master where type='index' and name='INDEX_RegID'"),
              "LPR_REG_PLATE_DATA");
    // In SQL, joining anything with NULL gives NULL, which Query returns as "". The full text
    // therefore also proves that no column is NULL: Reserve1 and Reserve2 hold empty texts.
    EXPECT_EQ(
        Query(file,
              "select Version||'|'||VersionDate||'|'||Reserve1||'|'||Reserve2||'|'||Reserve3||'|'||Reserve4 "
              "from VERSION"),
        "1001206|20101206|||0|0");
    EXPECT_EQ(Query(file, "select count(*) from LPR_REG_PLATE_DATA"), "0");
}

TEST_F(RegDBAccessTest, RowValuesAreWrittenAsTheirTexts) {
    CRegDBAccess db;
    ASSERT_EQ(db.OpenRegPlateInfoDB(), 1);
    ASSERT_EQ(db.CreateRegPlateDBTable(), 0);
    tagRegistered_Info_inner info;
    info.ValidReg = 1;
    info.RegID = 42;
    info.StatusEnRegPlate = 1;
    info.RegPlateID = L"京A12345";
    // Each of the 16 gates is written as four hex digits, 255 as "00ff". The first three entries
    // give 12 digits and the other 13 give 13 x 4 = 52 zeros, 64 in all.
    info.ScheduleID_OPGate[0] = 1, info.ScheduleID_OPGate[1] = 2, info.ScheduleID_OPGate[2] = 255;
    info.ScheduleID_OPGate[3] = -1, info.ScheduleID_OPGate[4] = 0x10000;  // not four digits: "0000"
    info.EnDeactivationTime = 0;
    info.ActivationTime.wYear = 2024, info.ActivationTime.wMonth = 5, info.ActivationTime.wDay = 1;
    info.ActivationTime.wHour = 8, info.ActivationTime.wMinute = 30, info.ActivationTime.wSecond = 5;
    info.ActivationTime.wMilliseconds = 120;
    // Rows go between begin and commit, and the database is closed after the commit.
    ASSERT_EQ(db.SetBeginTrans_RegPlateData(), 0);
    ASSERT_EQ(db.WriteRegPlateDataToDBBuffer(info), 0);
    ASSERT_EQ(db.SetCommitTrans_RegPlateData(), 0);
    db.CloseRegPlateInfoDB();
    const fs::path file = Path("LPR/LDatabase/LPRRegPInfo.db");
    EXPECT_EQ(Query(file,
                    "select ValidReg||'|'||RegID||'|'||StatusEnRegPlate||'|'||EnDeactivationTime from "
                    "LPR_REG_PLATE_DATA"),
              "1|42|1|0");
    EXPECT_EQ(Query(file, "select RegPlateID from LPR_REG_PLATE_DATA"),
              "\xE4\xBA\xAC"
              "A12345");
    // The cast makes length count bytes instead of characters: three for the first character and
    // six for "A12345" give 9.
    EXPECT_EQ(Query(file, "select length(CAST(RegPlateID AS BLOB)) from LPR_REG_PLATE_DATA"), "9");
    EXPECT_EQ(Query(file, "select ScheduleID_OPGate from LPR_REG_PLATE_DATA"),
              "0001000200ff" + std::string(52, '0'));
    EXPECT_EQ(Query(file, "select ActivationTime from LPR_REG_PLATE_DATA"), "2024-05-01 08:30:05.120");
    EXPECT_EQ(Query(file, "select DeactivationTime from LPR_REG_PLATE_DATA"), "1999-01-01 01:01:01.001")
        << "written although it does not apply";
}

}  // namespace
}  // namespace lanekeeper::testing
