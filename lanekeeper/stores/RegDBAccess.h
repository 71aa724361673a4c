// The registered-vehicle export into the SQLite file LPR/LDatabase/LPRRegPInfo.db: a VERSION table with
// one row and LPR_REG_PLATE_DATA with one row per vehicle, indexed on RegID. The registered-vehicle list
// builds a fresh file on request and fills it in transactions; nothing reads the file back. Every SQLite
// failure is caught here and returned as a code, with a line on the debugger output.
#pragma once

#include <string>
#include <string_view>

#include "lanekeeper/stores/CppSQLite3.h"
#include "lanekeeper/stores/RecognitionLog.h"

namespace lanekeeper {

class CRegDBAccess {
  public:
    // Result of the transaction and write operations when the database is not open.
    static constexpr int kNotOpen = 10000;
    static constexpr int kBusyTimeoutMs = 60000;
    static constexpr int kVersion = 1001206;

    // Builds the paths below the executable folder and creates LPR/LDatabase; opens nothing.
    CRegDBAccess();
    ~CRegDBAccess();
    CRegDBAccess(const CRegDBAccess&) = delete;
    CRegDBAccess& operator=(const CRegDBAccess&) = delete;

    // 1 open (also when it already was), 0 failed.
    int OpenRegPlateInfoDB();
    // 0 done, 1 not open, else the SQLite code. Creates whichever table is missing.
    int CreateRegPlateDBTable();
    // "PRAGMA auto_vacuum = 2;" the first time in the process run, nothing afterwards.
    void SetAutoVacuum();
    // 0 done, kNotOpen, else the SQLite code.
    int SetBeginTrans_RegPlateData();
    int SetCommitTrans_RegPlateData();
    int WriteRegPlateDataToDBBuffer(const tagRegistered_Info_inner& info);
    void CloseRegPlateInfoDB();

    // The database file ('/' path).
    const std::wstring& DatabasePath() const { return m_strDBPath; }
    bool IsOpen() const { return m_bOpen != 0; }

    // Values as they are written into the table: "2024-05-01 08:30:05.120" and 16 x "%04x".
    static constexpr size_t kTimeTextBytes = 48;
    static constexpr size_t kScheduleTextBytes = kMaxLanes * 4;
    static std::string FormatDBTimeText(const SYSTEMTIME& st);
    static std::string FormatScheduleText(const int32_t (&ids)[kMaxLanes]);
    static size_t PutDBTimeText(const SYSTEMTIME& st, char (&buf)[kTimeTextBytes]);
    static void PutScheduleText(const int32_t (&ids)[kMaxLanes], char (&buf)[kScheduleTextBytes]);

    static constexpr const char* kVersionTable = "VERSION";
    static constexpr const char* kPlateTable = "LPR_REG_PLATE_DATA";

  private:
    std::wstring m_strExeDir;
    std::wstring m_strDBFolder;
    std::wstring m_strDBName;
    std::wstring m_strDBPath;
    CppSQLite3DB m_DB;
    int m_bOpen = 0;
    // The insert is prepared once per open database and reset between rows.
    CppSQLite3Statement m_insert;
    std::string m_plateUtf8;
};

}  // namespace lanekeeper
