// SQLite wrapper: result codes turned into exceptions with readable texts, statements and queries that
// finalise themselves. The only SQL built here is what callers pass; values travel as bound parameters.
#include "lanekeeper/stores/CppSQLite3.h"

#include <sqlite3.h>

#include <cstdlib>
#include <iterator>
#include <utility>

namespace lanekeeper {

// ---- exception ----

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* detail)
    : code_(errorCode),
      message_(sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(errorCode), errorCode, detail ? detail : "")) {
}

// Each exception owns its text and frees it in the destructor, so a copy needs a text of its own;
// sharing the pointer would free it twice. If the allocation fails the copy holds null, which
// errorMessage() turns into "".
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : code_(other.code_), message_(other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
    if (this != &other) {
        // The new text is made before the old one is freed, and the self-assignment test above
        // keeps an object from freeing the text it is about to copy.
        char* copy = other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr;
        sqlite3_free(message_);
        message_ = copy;
        code_ = other.code_;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }

// Codes 0 to 25 index the table directly, so its order must follow SQLite's numbering: 19 gives
// "SQLITE_CONSTRAINT". Row, done and the wrapper's own 1000 lie outside the table and go through
// the switch; an extended code such as 2067 ends as "UNKNOWN_ERROR".
const char* CppSQLite3Exception::errorCodeAsString(int errorCode) {
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
        "SQLITE_RANGE"};
    if (errorCode >= 0 && errorCode < static_cast<int>(std::size(kNames))) return kNames[errorCode];
    switch (errorCode) {
        case SQLITE_ROW:
            return "SQLITE_ROW";
        case SQLITE_DONE:
            return "SQLITE_DONE";
        case CPPSQLITE_ERROR:
            return "CPPSQLITE_ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}

// ---- query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof)
    : db_(db), stmt_(stmt), eof_(eof), cols_(stmt ? sqlite3_column_count(stmt) : 0) {}

// Takes over the statement and leaves the source with none, so only one object finalises it. Calls
// that go through checkVM() on the moved-from query then throw.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      cols_(std::exchange(other.cols_, 0)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // The statement held so far is released first, since its pointer is overwritten just
        // below.
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        eof_ = std::exchange(other.eof_, true);
        cols_ = std::exchange(other.cols_, 0);
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
    if (stmt_) sqlite3_finalize(stmt_);  // errors of a query being dropped are of no use
}

void CppSQLite3Query::checkVM() const {
    if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

int CppSQLite3Query::numFields() const {
    checkVM();
    return cols_;
}

const char* CppSQLite3Query::fieldValue(int field) const {
    checkVM();
    // With three columns, 0 to 2 pass; a statement that returns no columns refuses every index.
    if (field < 0 || field > cols_ - 1)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
    // The text belongs to SQLite and lasts only until the query steps on or is finalised, so a
    // caller that needs it longer must copy it.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, field));
}

bool CppSQLite3Query::eof() const {
    checkVM();
    return eof_;
}

void CppSQLite3Query::nextRow() {
    checkVM();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        eof_ = true;
    } else if (rc != SQLITE_ROW) {
        // Finalising returns the code of the failed step. The pointer is cleared before the throw
        // so that the destructor does not finalise again, and the query is unusable from then on.
        const int code = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw CppSQLite3Exception(code, sqlite3_errmsg(db_));
    }
}

// May be called repeatedly: without a statement it does nothing. Unlike the destructor, it reports
// the error that finalising returns.
void CppSQLite3Query::finalize() {
    if (!stmt_) return;
    const int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

// ---- statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void CppSQLite3Statement::checkVM() const {
    if (!stmt_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

int CppSQLite3Statement::execDML() {
    checkVM();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
        // SQLite keeps this count from the last INSERT, UPDATE or DELETE on the connection, so
        // after another kind of statement, such as CREATE TABLE, it is still the older number.
        const int changed = sqlite3_changes(db_);
        // The reset makes the statement ready for new bindings and another run; parameters not
        // bound again keep their values.
        const int rr = sqlite3_reset(stmt_);
        if (rr != SQLITE_OK) throw CppSQLite3Exception(rr, sqlite3_errmsg(db_));
        return changed;
    }
    // Reset repeats the error of a failed step. A statement that yields a row has not failed, so
    // reset returns SQLITE_OK and the step's own code is thrown: a SELECT run here ends as
    // "SQLITE_ROW[100]: ...".
    const int code = sqlite3_reset(stmt_);
    throw CppSQLite3Exception(code != SQLITE_OK ? code : rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::bind(int param, int value) {
    checkVM();
    const int rc = sqlite3_bind_int(stmt_, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

// A null pointer is stored as an empty text, not as SQL NULL.
void CppSQLite3Statement::bind(int param, const char* value) {
    bind(param, std::string_view(value ? value : ""));
}

void CppSQLite3Statement::bind(int param, std::string_view value) {
    checkVM();
    // The length is passed explicitly, so the view needs no terminating zero. SQLITE_TRANSIENT
    // makes SQLite take its own copy, and the caller's buffer may go away before execDML().
    const int rc =
        sqlite3_bind_text(stmt_, param, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::reset() {
    checkVM();
    const int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::finalize() {
    if (!stmt_) return;
    const int rc = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

// ---- database ----

CppSQLite3DB::~CppSQLite3DB() { close(); }

void CppSQLite3DB::open(const char* file) {
    // An object already open drops its earlier connection first.
    close();
    sqlite3* db = nullptr;
    // A link planted in place of the database is not followed.
    const int rc = sqlite3_open_v2(
        file ? file : "", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still yield a handle, which holds the error text and must be closed.
        // The exception copies the text before the close destroys it.
        CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        throw error;
    }
    db_ = db;
    // The time-out belongs to a connection, so every newly opened one needs it set again.
    setBusyTimeout(busyTimeoutMs_);
}

void CppSQLite3DB::close() {
    // With the v2 call the connection lives on until its last statement is finalised, so query and
    // statement objects can be destroyed after the database is closed.
    if (!db_) return;
    // Statements left unfinalised by a caller would keep the file open: close in any case.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void CppSQLite3DB::checkDB() const {
    if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

int CppSQLite3DB::execDML(const char* sql) {
    checkDB();
    char* error = nullptr;
    // Statements run in order up to the first failure; those before it keep their effect unless
    // the text or the caller has opened a transaction.
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The exception copies the text, so SQLite's buffer can be freed before the throw.
        CppSQLite3Exception ex(rc, error ? error : sqlite3_errmsg(db_));
        sqlite3_free(error);
        throw ex;
    }
    return sqlite3_changes(db_);
}

// Compiles only the first statement of the text, and the caller must finalise the result.
sqlite3_stmt* CppSQLite3DB::compile(const char* sql) {
    checkDB();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
    if (!stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");  // empty text
    return stmt;
}

// The first step is taken here, so eof() is valid at once and a caller tests it before reading,
// then calls nextRow() after each row. The returned query owns the statement.
CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
    sqlite3_stmt* stmt = compile(sql);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false);
    const int code = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(code != SQLITE_OK ? code : rc, sqlite3_errmsg(db_));
}

int CppSQLite3DB::execScalar(const char* sql) {
    CppSQLite3Query q = execQuery(sql);
    if (q.eof() || q.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    const char* text = q.fieldValue(0);
    // SQL NULL counts as 0, and so does text that does not start with a number; "12abc" gives 12.
    // The conversion runs while the query still holds the text.
    return text ? std::atoi(text) : 0;
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql) {
    sqlite3_stmt* stmt = compile(sql);
    return CppSQLite3Statement(db_, stmt);
}

// The value is remembered even with no database open, and open() applies it later.
void CppSQLite3DB::setBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds;
    if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

}  // namespace lanekeeper
