// Registered-vehicle export into SQLite. Statement texts hold only table and column names and the
// constant version row; every value of a vehicle travels as a bound parameter.
#include "lanekeeper/stores/RegDBAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// Turns vehicle records into rows of a SQLite file. A caller opens the database, creates the
// tables, puts runs of row writes between a begin and a commit, and closes. The column arrays
// supply the text for creating tables and indexes, while the row insert depends on their order,
// because it binds by position. m_bOpen gates table creation, transactions and writes; a
// CppSQLite3Exception raised in them becomes a return code plus debugger lines. Times and
// schedules are laid out in stack buffers by the digit and hex writers, which return or imply a
// length instead of terminating the text.
struct Column {
    const char* name;
    const char* type;
    // Nonzero makes CreateRegPlateDBTable build an index named INDEX_ plus the column name. Only
    // the loop over kPlateColumns reads it, so setting it in kVersionColumns has no effect.
    int indexed;
};

constexpr Column kVersionColumns[] = {
    {"Version", "NUMERIC", 0}, {"VersionDate", "TEXT", 0}, {"Reserve1", "TEXT", 0},
    {"Reserve2", "TEXT", 0},   {"Reserve3", "NUMERIC", 0}, {"Reserve4", "NUMERIC", 0},
};

// The insert statement names no columns, so this order is also the bind order 1 to 10 in
// WriteRegPlateDataToDBBuffer. Adding, removing or moving a column here needs the same change to
// the placeholders and the binds there.
constexpr Column kPlateColumns[] = {
    {"ValidReg", "NUMERIC", 0},        {"RegID", "NUMERIC", 1},          {"StatusEnRegPlate", "NUMERIC", 0},
    {"RegPlateID", "TEXT", 0},         {"ScheduleID_OPGate", "TEXT", 0}, {"EnDeactivationTime", "NUMERIC", 0},
    {"ActivationTime", "TEXT", 0},     {"DeactivationTime", "TEXT", 0},  {"RegDataUTCRxTime", "TEXT", 0},
    {"RegDataLocalRxTime", "TEXT", 0},
};

// One flag for the whole process run: only the first database built gets incremental auto-vacuum.
std::atomic<bool> g_autoVacuumDone{false};

// N comes from the array itself, so the text follows the column list. The last column gets no
// comma: two columns A NUMERIC and B TEXT in table T give "CREATE TABLE T(A NUMERIC,B TEXT)".
template <size_t N>
std::string CreateTableText(const char* table, const Column (&cols)[N]) {
    std::string sql = platform::Format("CREATE TABLE %s(", table);
    for (size_t i = 0; i < N; ++i)
        sql += platform::Format(i + 1 < N ? "%s %s," : "%s %s", cols[i].name, cols[i].type);
    sql += ")";
    return sql;
}

// The query yields 0 when the table is missing, which is why callers test the scalar for less than
// 1.
std::string TableCountText(const char* table) {
    return platform::Format("select count(*) from sqlite_master where type='table' and name='%s'", table);
}

// Fills the field from its last digit backwards, then moves out past it, so calls can be chained.
// Value 5 in width 3 gives "005". A value too wide loses its high digits (123 in width 2 gives
// "23"), so the caller checks the ranges first.
void PutDigits(char*& out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out += width;
}

// fsync works on the file, not on one descriptor's writes, so a fresh read-only descriptor can
// flush what SQLite wrote through its own. The flush is best effort: a failed open, including a
// symbolic link as the last path part, ends it without a report.
void FlushFile(const std::wstring& path) {
    const int fd = ::open(platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Each path is built from the members before it, so their declaration order in the class matters.
// "LPR/..." is appended without a separator, so the executable directory has to end in one.
CRegDBAccess::CRegDBAccess()
    : m_strExeDir(GetExeDirectory()),
      m_strDBFolder(m_strExeDir + L"LPR/LDatabase"),
      m_strDBName(L"LPRRegPInfo.db"),
      m_strDBPath(m_strDBFolder + L"/" + m_strDBName) {
    CreateFullPath(m_strDBFolder);
    m_DB.setBusyTimeout(kBusyTimeoutMs);
}

// Covers callers that leave without closing. After an explicit close m_bOpen is 0, so the file is
// not closed or flushed a second time.
CRegDBAccess::~CRegDBAccess() { CloseRegPlateInfoDB(); }

std::string CRegDBAccess::FormatDBTimeText(const SYSTEMTIME& st) {
    char buf[kTimeTextBytes];
    // The length is passed because the digit path writes no terminating zero.
    return std::string(buf, PutDBTimeText(st, buf));
}

size_t CRegDBAccess::PutDBTimeText(const SYSTEMTIME& st, char (&buf)[kTimeTextBytes]) {
    // "%04d-%02d-%02d %02d:%02d:%02d.%03d", written digit by digit: the export formats four per row.
    // Values wider than their field keep every digit, as printf does.
    if (st.wYear > 9999 || st.wMonth > 99 || st.wDay > 99 || st.wHour > 99 || st.wMinute > 99 ||
        st.wSecond > 99 || st.wMilliseconds > 999) {
        const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", st.wYear,
                                    st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
        return static_cast<size_t>(n);
    }
    // The usual path gives 23 characters: 17 digits and 6 separators. The returned length is the
    // only end mark, so buf must not be used as a C string.
    char* p = buf;
    PutDigits(p, st.wYear, 4);
    *p++ = '-';
    PutDigits(p, st.wMonth, 2);
    *p++ = '-';
    PutDigits(p, st.wDay, 2);
    *p++ = ' ';
    PutDigits(p, st.wHour, 2);
    *p++ = ':';
    PutDigits(p, st.wMinute, 2);
    *p++ = ':';
    PutDigits(p, st.wSecond, 2);
    *p++ = '.';
    PutDigits(p, st.wMilliseconds, 3);
    return static_cast<size_t>(p - buf);
}

std::string CRegDBAccess::FormatScheduleText(const int32_t (&ids)[kMaxLanes]) {
    char buf[kScheduleTextBytes];
    PutScheduleText(ids, buf);
    return std::string(buf, sizeof buf);
}

void CRegDBAccess::PutScheduleText(const int32_t (&ids)[kMaxLanes], char (&buf)[kScheduleTextBytes]) {
    static const char kHex[] = "0123456789abcdef";
    for (int lane = 0; lane < kMaxLanes; ++lane) {
        // "%04x" of an id that does not give exactly four digits (negative or above 0xffff) is "0000".
        uint32_t v = static_cast<uint32_t>(ids[lane]);
        if (v > 0xffff) v = 0;
        // The shifts are 12, 8, 4 and 0, so the highest digit comes first. Id 26 (0x1a) gives
        // "001a": the third digit is 26 >> 4 = 1, the last is 26 & 15 = 10, written as 'a'.
        for (int d = 0; d < 4; ++d) buf[lane * 4 + d] = kHex[(v >> (12 - 4 * d)) & 0xf];
    }
}

int CRegDBAccess::OpenRegPlateInfoDB() {
    if (m_bOpen) return 1;
    try {
        std::string path;
        // Thrown so that a path that cannot be converted takes the same report and return value as
        // a failed open.
        if (!platform::WideToUtf8(m_strDBPath, path))
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "database path is not valid text");
        m_DB.open(path.c_str());
    } catch (const CppSQLite3Exception& e) {
        m_bOpen = 0;
        platform::DebugPrintf(
            "\n +++++  CppSQLite3Exception [CRegDBAccess] [Open DB] [ErrorCode = %d] [ErrorMessage = %s] "
            "++++ \n",
            e.errorCode(), e.errorMessage());
        return 0;
    }
    m_DB.setBusyTimeout(kBusyTimeoutMs);
    try {
        // The export is written from scratch and nothing reads it while it grows: its batches are not
        // flushed one by one; the whole file is flushed once when it is closed.
        m_DB.execDML("PRAGMA synchronous = OFF;");
    } catch (const CppSQLite3Exception&) {
        // Only speed is lost: every commit is then flushed.
    }
    m_bOpen = 1;
    return 1;
}

void CRegDBAccess::SetAutoVacuum() {
    // exchange sets the flag and returns its old value in one step, so with several threads just
    // one gets past this line.
    if (g_autoVacuumDone.exchange(true)) return;
    m_DB.execDML("PRAGMA auto_vacuum = 2;");
}

int CRegDBAccess::CreateRegPlateDBTable() {
    if (!m_bOpen) {
        platform::DebugPrintf("\n +++++  [CreateRegPlateDBTable] [RegPlateDB Not Open] ++++ \n");
        return 1;
    }
    // Declared outside the try so that the handler can print the statement that failed.
    std::string sql;
    try {
        sql = TableCountText(kVersionTable);
        if (m_DB.execScalar(sql.c_str()) < 1) {
            // SQLite applies a change of auto-vacuum mode directly only while the database has no
            // tables, so this comes before the create.
            SetAutoVacuum();
            sql = CreateTableText(kVersionTable, kVersionColumns);
            m_DB.execDML(sql.c_str());
            sql = platform::Format(
                "INSERT INTO %s (%s,%s,%s,%s,%s,%s) VALUES ('%d', '%s', '%s', '%s', '%d', '%d');",
                kVersionTable, kVersionColumns[0].name, kVersionColumns[1].name, kVersionColumns[2].name,
                kVersionColumns[3].name, kVersionColumns[4].name, kVersionColumns[5].name, kVersion,
                "20101206", "", "", 0, 0);
            // The row is inserted only along with the table's creation, so a second call on the
            // same database does not add another.
            m_DB.execDML(sql.c_str());
        }
        sql = TableCountText(kPlateTable);
        if (m_DB.execScalar(sql.c_str()) < 1) {
            SetAutoVacuum();
            sql = CreateTableText(kPlateTable, kPlateColumns);
            m_DB.execDML(sql.c_str());
            for (const Column& c : kPlateColumns) {
                if (!c.indexed) continue;
                // For RegID this gives CREATE INDEX INDEX_RegID ON "LPR_REG_PLATE_DATA"(RegID);
                sql = platform::Format("CREATE INDEX INDEX_%s ON \"%s\"(%s);", c.name, kPlateTable, c.name);
                m_DB.execDML(sql.c_str());
            }
        }
    } catch (const CppSQLite3Exception& e) {
        platform::DebugPrintf(
            "\n +++++  CppSQLite3Exception [Create RegPlateDB Table]  [ErrorCode = %d] [ErrorMessage = %s] "
            "++++ \n",
            e.errorCode(), e.errorMessage());
        platform::DebugPrintf(
            "\n +++++ CppSQLite3Exception [Create RegPlateDB Table]  [SQLCmd Len = %d] [%s] ++++ \n",
            static_cast<int>(sql.size()), sql.c_str());
        return e.errorCode();
    }
    return 0;
}

int CRegDBAccess::SetBeginTrans_RegPlateData() {
    if (!m_bOpen) return kNotOpen;
    try {
        // Without an open transaction SQLite commits after each insert, which is far slower for a
        // long list.
        m_DB.execDML("begin transaction;");
    } catch (const CppSQLite3Exception& e) {
        platform::DebugPrintf(
            "\n +++++  CppSQLite3Exception [SetBeginTrans_RegPlateData] [ErrorCode = %d] [ErrorMessage = %s] "
            "++++ \n",
            e.errorCode(), e.errorMessage());
        return e.errorCode();
    }
    return 0;
}

int CRegDBAccess::SetCommitTrans_RegPlateData() {
    if (!m_bOpen) return kNotOpen;
    try {
        m_DB.execDML("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        platform::DebugPrintf(
            "\n +++++  CppSQLite3Exception [SetCommitTrans_RegPlateData] [ErrorCode = %d] [ErrorMessage = "
            "%s] ++++ \n",
            e.errorCode(), e.errorMessage());
        return e.errorCode();
    }
    return 0;
}

int CRegDBAccess::WriteRegPlateDataToDBBuffer(const tagRegistered_Info_inner& info) {
    if (!m_bOpen) {
        platform::DebugPrintf("\n +++++  [WriteRegPlateDataToDBBuffer] [RegPlateDB Not Open] ++++ \n");
        return kNotOpen;
    }
    // Built on the first call and kept. Nine "?," and the closing "?)" make ten placeholders, one
    // for each entry of kPlateColumns.
    static const std::string sql = [] {
        std::string text = platform::Format("insert into %s values (", kPlateTable);
        for (int i = 0; i < 9; ++i) text += "?,";
        return text + "?)";
    }();
    try {
        // Prepared at the first row after an open, when the table must already exist.
        // CloseRegPlateInfoDB finalizes the statement, so a later open prepares a new one for its
        // own connection.
        if (!m_insert.isPrepared()) m_insert = m_DB.compileStatement(sql.c_str());
        // A plate that is not valid text is written empty rather than cut.
        if (!platform::WideToUtf8(info.RegPlateID, m_plateUtf8)) m_plateUtf8.clear();
        char schedule[kScheduleTextBytes];
        PutScheduleText(info.ScheduleID_OPGate, schedule);
        char time[kTimeTextBytes];
        m_insert.bind(1, info.ValidReg);
        m_insert.bind(2, info.RegID);
        m_insert.bind(3, info.StatusEnRegPlate);
        m_insert.bind(4, std::string_view(m_plateUtf8));
        m_insert.bind(5, std::string_view(schedule, sizeof schedule));
        m_insert.bind(6, info.EnDeactivationTime);
        m_insert.bind(7, std::string_view(time, PutDBTimeText(info.ActivationTime, time)));
        m_insert.bind(8, std::string_view(time, PutDBTimeText(info.DeactivationTime, time)));
        m_insert.bind(9, std::string_view(time, PutDBTimeText(info.RegDataUTCRxTime, time)));
        m_insert.bind(10, std::string_view(time, PutDBTimeText(info.RegDataLocalRxTime, time)));
        m_insert.execDML();  // resets the statement for the next row
    } catch (const CppSQLite3Exception& e) {
        platform::DebugPrintf(
            "\n +++++  CppSQLite3Exception [Write RegPlateData To DB Buffer] [ErrorCode = %d] [ErrorMessage "
            "= %s] "
            "++++ \n",
            e.errorCode(), e.errorMessage());
        platform::DebugPrintf(
            "\n +++++ CppSQLite3Exception [Write RegPlateData To DB Buffer] [SQLCmd Len = %d] [%s] ++++ \n",
            static_cast<int>(sql.size()), sql.c_str());
        return e.errorCode();
    }
    return 0;
}

void CRegDBAccess::CloseRegPlateInfoDB() {
    try {
        // Must come before the close: a prepared statement belongs to its connection, and SQLite
        // does not fully close a connection that still has one.
        m_insert.finalize();
    } catch (const CppSQLite3Exception&) {
        // The statement is forgotten either way; its last error belongs to a row already reported.
    }
    if (m_bOpen) {
        m_DB.close();
        // Done after the close so that whatever SQLite writes while closing is flushed too.
        FlushFile(m_strDBPath);
    }
    m_bOpen = 0;
}

}  // namespace lanekeeper
