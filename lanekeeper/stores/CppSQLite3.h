// A small C++ wrapper over the SQLite 3 library for the registered-vehicle export: a database, prepared
// statements and one-row-at-a-time queries. Every SQLite failure becomes a CppSQLite3Exception whose
// text names the code ("SQLITE_CONSTRAINT[19]: ..."); the export (RegDBAccess.h) catches them all, so
// no exception leaves the stores. All texts passed in and out are UTF-8.
#pragma once

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace lanekeeper {

// Code of a failure of the wrapper itself (no database, no statement, bad column, empty scalar query).
inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
  public:
    // The message is "%s[%d]: %s" of the code's name, the code and the detail ("" when absent).
    CppSQLite3Exception(int errorCode, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    int errorCode() const { return code_; }
    const char* errorMessage() const { return message_ ? message_ : ""; }

    // "SQLITE_OK" .. "SQLITE_RANGE", "SQLITE_ROW", "SQLITE_DONE", "CPPSQLITE_ERROR" or "UNKNOWN_ERROR".
    static const char* errorCodeAsString(int errorCode);

  private:
    int code_;
    char* message_;  // from SQLite's formatter, freed with it
};

// A query positioned on its current row; finalises its statement when destroyed.
class CppSQLite3Query {
  public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    int numFields() const;
    // Text of a column of the current row (null for SQL NULL).
    const char* fieldValue(int field) const;
    bool eof() const;
    void nextRow();
    void finalize();

  private:
    void checkVM() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
    int cols_ = 0;
};

// A prepared statement with bound parameters (1-based), executed any number of times.
class CppSQLite3Statement {
  public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    // Steps once; the statement must finish ("done"). Returns the rows changed and resets.
    int execDML();
    void bind(int param, int value);
    // The text is copied by SQLite at once.
    void bind(int param, const char* value);
    void bind(int param, std::string_view value);
    void reset();
    // Forgets the statement in any case; raises SQLite's error of the finalisation.
    void finalize();
    bool isPrepared() const { return stmt_ != nullptr; }

  private:
    void checkVM() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class CppSQLite3DB {
  public:
    static constexpr int kDefaultBusyTimeoutMs = 60000;

    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    // Opens or creates the file (UTF-8 path) and applies the busy time-out.
    void open(const char* file);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Runs the text (one or more statements) and returns the rows changed by the last one.
    int execDML(const char* sql);
    // Prepares and steps once: on the first row, or at the end when there is none.
    CppSQLite3Query execQuery(const char* sql);
    // Integer value of column 0 of the first row.
    int execScalar(const char* sql);
    CppSQLite3Statement compileStatement(const char* sql);

    void setBusyTimeout(int milliseconds);
    int busyTimeout() const { return busyTimeoutMs_; }

  private:
    sqlite3_stmt* compile(const char* sql);
    void checkDB() const;

    sqlite3* db_ = nullptr;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
};

}  // namespace lanekeeper
