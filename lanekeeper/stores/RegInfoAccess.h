// The registered vehicles of Lanekeeper in memory: up to 100,000 records, each with a registration id
// (0..99,999) that is also its slot in the registered-vehicle file and in the plate index. Lookups by
// plate text and by id return copies. Every change is written through at once to the file
// (RegInfoBinaryFile.h) and to the plate index (RegPlateIndex.h). On request the list is exported as
// LPR/Reg_Plate.CSV and as the SQLite file of RegDBAccess.h; neither is read back.
//
// Locks: the list's lock (recursive) guards the two maps and the free-id queue and is held around every
// change together with its file write and index update, so the file, the index and the maps always
// agree. Order: the list's lock, then the file's lock, then the index's lock; nothing takes the list's
// lock while holding one of the others.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lanekeeper/stores/RecognitionLog.h"
#include "lanekeeper/stores/RegDBAccess.h"
#include "lanekeeper/stores/RegInfoBinaryFile.h"
#include "lanekeeper/stores/RegPlateIndex.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class CRegInfoAccess {
  public:
    static constexpr int kMaxRegPlates = 100000;
    static constexpr int kBatchRows = 10000;
    static constexpr int kMaxBatchCalls = 11;
    static constexpr size_t kBuckets = 120000;
    // Longest plate kept: the record texts it is matched against hold 39 UTF-16 units.
    static constexpr size_t kMaxPlateUnits = 39;

    // Builds the paths and deletes the three error files; opens nothing.
    CRegInfoAccess();
    ~CRegInfoAccess();
    CRegInfoAccess(const CRegInfoAccess&) = delete;
    CRegInfoAccess& operator=(const CRegInfoAccess&) = delete;

    // Adds a new plate or updates a registered one (which keeps its id). Refused without a report: an
    // empty plate, one with '*', one longer than 39 UTF-16 units, a full list or an empty free-id queue.
    void AddRegPlate(tagRegistered_Info_inner info);
    void RemoveRegPlate(std::wstring_view plate);
    void ClearAllRegPlate();
    // Free ids 0, 1, ..., 99,999 in this order.
    void ResetFreeRegIDList();
    int GetRegPlateCount();
    bool IsRegPlateExist(std::wstring_view plate);
    bool IsRegIDExist(int regId);
    bool GetRegPlateInfo(std::wstring_view plate, tagRegistered_Info_inner& out);
    bool GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out);

    // Fills the list from the registered-vehicle file (converting an older file first). A reload first
    // empties the list, so no id in use is handed out twice.
    void LoadRegInfoFromBinaryFile();
    // Writes a new LPR/LDatabase/LPRRegPInfo.db from a copy of the list taken at the start, in
    // transactions of up to 10,000 rows; changes made meanwhile belong to the next save.
    void SaveRegInfoToDB();
    // The next batch of the running save; false after a failed begin, write or commit.
    bool BatchWrite(CRegDBAccess& db, size_t& position, int& written);
    // Writes LPR/Reg_Plate.CSV: one byte a character, or UTF-8 with a byte-order mark when a text holds a
    // character above U+00FF. Texts holding a comma or a quote are quoted. The file is replaced only
    // when written completely.
    void ExportRegPlateToCSV();

    size_t FreeRegIDCount();
    CRegPlateIndex& PlateIndex() { return m_PlateIndex; }
    RegInfoBinaryFileAccess& BinaryFile() { return m_BinaryFile; }
    const std::wstring& CsvPath() const { return m_strCsvPath; }
    const std::wstring& LoadErrorFilePath() const { return m_strErrFile; }
    const std::wstring& SaveErrorFilePath() const { return m_strSaveDBErrFile; }

  private:
    struct PlateHash {
        using is_transparent = void;
        size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>()(s); }
    };
    struct PlateEqual {
        using is_transparent = void;
        bool operator()(std::wstring_view a, std::wstring_view b) const { return a == b; }
    };
    using PlateMap = std::unordered_map<std::wstring, tagRegistered_Info_inner, PlateHash, PlateEqual>;

    void ReportSaveError(const std::wstring& messageFormat, int code);
    static void ClampSchedules(tagRegistered_Info_inner& info);

    std::wstring m_strExeDir;
    std::wstring m_strErrFile;
    std::wstring m_strSaveDBErrFile;
    std::wstring m_strLoadDBErrFile;
    std::wstring m_strCsvPath;
    platform::CriticalSection m_Lock;
    PlateMap m_PlateMap;
    std::unordered_map<int, tagRegistered_Info_inner> m_RegIDMap;
    std::deque<int> m_FreeRegIDs;
    CRegPlateIndex m_PlateIndex;
    RegInfoBinaryFileAccess m_BinaryFile;
    // One save at a time; its rows are the copy taken when it started.
    std::mutex m_SaveLock;
    std::vector<tagRegistered_Info_inner> m_SaveRows;
};

}  // namespace lanekeeper
