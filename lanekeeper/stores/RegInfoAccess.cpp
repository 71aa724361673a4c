// Registered-vehicle list: two hashed maps (plate text, registration id) and the queue of free ids, kept
// equal to the registered-vehicle file and the plate index; the CSV and SQLite exports.
#include "lanekeeper/stores/RegInfoAccess.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreErrorFile.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"

namespace lanekeeper {
namespace {

using Guard = std::lock_guard<platform::CriticalSection>;

// Keeps the registered vehicles in memory and mirrors changes to the binary file and the plate
// index. Both maps hold their own copy of a record, so add, remove and clear change them together
// under m_Lock. Ids are file slot numbers below kMaxRegPlates: an add takes one from the front of
// the free queue and a remove puts it back at the end. Loading rebuilds maps, queue and index by
// reading the file slot by slot. The CSV export formats its rows under m_Lock, while the SQLite
// export copies them first and then writes batches through CRegDBAccess without that lock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The local date and time as the debugger lines show it.
std::string LocalTimeText() { return platform::ToUtf8(ErrorFileTimeKey()); }

// A text field of the CSV file: quoted when it holds a separator, a quote or a line break.
void AppendCsvText(std::wstring& line, const std::wstring& text) {
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) {
        line += text;
    } else {
        line += L'"';
        // A quote inside a quoted field is doubled: the text A"B,C becomes "A""B,C".
        for (wchar_t c : text) {
            if (c == L'"') line += L'"';
            line += c;
        }
        line += L'"';
    }
    // The separator belongs to the field, so callers add none after this call. Rows therefore end
    // in a comma, as the heading line does.
    line += L',';
}

// Text-mode bytes of the CSV content: "\n" becomes CR LF; one byte a character, or UTF-8 after a BOM.
std::string EncodeCsv(const std::wstring& content) {
    // One character above 0xFF switches the whole file to UTF-8, since a file cannot mix the two
    // encodings. The character 0xE9 is the single byte E9 in a narrow file but C3 A9 in a wide
    // one.
    const bool wide = std::any_of(content.begin(), content.end(),
                                  [](wchar_t c) { return static_cast<uint32_t>(c) > 0xFF; });
    std::string out;
    // An estimate to save regrowth: an eighth extra for line ends and longer characters, 3 bytes
    // for the BOM. A longer result still fits, as the string grows.
    out.reserve(content.size() + content.size() / 8 + 3);
    if (wide) out += "\xEF\xBB\xBF";
    for (wchar_t c : content) {
        if (c == L'\n') {
            out += "\r\n";
        } else if (wide) {
            platform::AppendUtf8(out, static_cast<char32_t>(c));
        } else {
            out += static_cast<char>(static_cast<uint8_t>(c));
        }
    }
    return out;
}

bool WriteFileWhole(const std::filesystem::path& target, const std::string& bytes) {
    return platform::ReplaceFileAtomically(target, bytes.data(), bytes.size());
}

}  // namespace

// No free ids are queued here. Until LoadRegInfoFromBinaryFile, ClearAllRegPlate or
// ResetFreeRegIDList has filled the queue, AddRegPlate finds it empty and returns without adding.
CRegInfoAccess::CRegInfoAccess()
    : m_strExeDir(GetExeDirectory()),
      m_strErrFile(m_strExeDir + L"LPR/Event/RegInfoAccessErr.ini"),
      m_strSaveDBErrFile(m_strExeDir + L"LPR/Event/SaveRegPlateToDB.ini"),
      m_strLoadDBErrFile(m_strExeDir + L"LPR/Event/LoadRegPlateFromDB.ini"),
      m_strCsvPath(m_strExeDir + L"LPR/Reg_Plate.CSV") {
    DeleteErrorFile(m_strErrFile);
    DeleteErrorFile(m_strSaveDBErrFile);
    DeleteErrorFile(m_strLoadDBErrFile);
    // Reserving up front spares the maps repeated rehashing while a long list loads.
    m_PlateMap.reserve(kBuckets);
    m_RegIDMap.reserve(kBuckets);
}

CRegInfoAccess::~CRegInfoAccess() = default;

// Ids outside 0 to 255 become 0, so 255 stays while 256 and -1 turn into 0. Both ways into the
// maps, add and load, pass through here.
void CRegInfoAccess::ClampSchedules(tagRegistered_Info_inner& info) {
    for (int32_t& id : info.ScheduleID_OPGate)
        if (id < 0 || id > 255) id = 0;
}

// Queues the ids 0 to kMaxRegPlates - 1 in rising order and takes none of them as used, so the
// maps must be empty. ClearAllRegPlate calls this while holding m_Lock, so the lock has to let the
// same thread enter twice.
void CRegInfoAccess::ResetFreeRegIDList() {
    Guard g(m_Lock);
    m_FreeRegIDs.clear();
    for (int id = 0; id < kMaxRegPlates; ++id) m_FreeRegIDs.push_back(id);
}

size_t CRegInfoAccess::FreeRegIDCount() {
    Guard g(m_Lock);
    return m_FreeRegIDs.size();
}

// Adds a plate or replaces the record of one already listed. Refused input is dropped without a
// result, so a caller that needs to know must look the plate up afterwards. The record is taken by
// value because its flag, id and schedules are changed before it is stored.
void CRegInfoAccess::AddRegPlate(tagRegistered_Info_inner info) {
    if (info.RegPlateID.empty() || info.RegPlateID.find(L'*') != std::wstring::npos) return;
    // The limit counts UTF-16 units, not wchar_t elements: a character above U+FFFF counts as two
    // even where wchar_t holds it in one.
    if (platform::Utf16Length(info.RegPlateID) > kMaxPlateUnits) return;
    Guard g(m_Lock);
    if (m_PlateMap.size() >= static_cast<size_t>(kMaxRegPlates) || m_FreeRegIDs.empty()) return;
    int id;
    auto it = m_PlateMap.find(std::wstring_view(info.RegPlateID));
    if (it != m_PlateMap.end()) {
        // A known plate keeps its id, so its file slot and index entry are overwritten and no
        // second slot is used.
        id = it->second.RegID;
    } else {
        id = m_FreeRegIDs.front();
        m_FreeRegIDs.pop_front();
    }
    if (id < 0 || id >= kMaxRegPlates) return;
    // The record is completed before the first store, so both maps and the file receive the same
    // schedules, flag and id. The values the caller set for ValidReg and RegID are ignored.
    ClampSchedules(info);
    info.ValidReg = 1;
    info.RegID = id;
    m_PlateMap.insert_or_assign(info.RegPlateID, info);
    m_RegIDMap.insert_or_assign(id, info);
    m_BinaryFile.UpdateRegPlateDataToFile_ByRegID(info);
    m_PlateIndex.SetEntry(id, info.RegPlateID);
}

void CRegInfoAccess::RemoveRegPlate(std::wstring_view plate) {
    // Lookup, removal, the id's return and the file and index updates are one step: two removes of the
    // same plate can never free its id twice, and no add can reuse the id before its slot is cleared.
    Guard g(m_Lock);
    auto it = m_PlateMap.find(plate);
    if (it == m_PlateMap.end()) return;
    // A copy, because the erase below destroys the record while its id and contents are still
    // needed.
    const tagRegistered_Info_inner info = it->second;
    m_PlateMap.erase(it);
    m_RegIDMap.erase(info.RegID);
    // Returned at the end, so ids already waiting are used first: with 7 and 8 queued, removing id
    // 3 gives 7, 8, 3.
    m_FreeRegIDs.push_back(info.RegID);
    m_BinaryFile.SetRegPlateDataInvalidToFile_ByRegID(info);
    m_PlateIndex.ClearEntry(info.RegID);
}

void CRegInfoAccess::ClearAllRegPlate() {
    Guard g(m_Lock);
    m_PlateMap.clear();
    m_RegIDMap.clear();
    m_FreeRegIDs.clear();
    ResetFreeRegIDList();
    m_BinaryFile.InvalidAllDataInBFile();
    m_PlateIndex.ClearAllEntries();
}

int CRegInfoAccess::GetRegPlateCount() {
    Guard g(m_Lock);
    // The two counts should agree, since adds and removes touch both maps; a difference in this
    // line shows that they have drifted apart.
    platform::DebugPrintf("\n ===== [Reg Plate Cnt = %d] [Reg ID Cnt = %d] ===== \n",
                          static_cast<int>(m_PlateMap.size()), static_cast<int>(m_RegIDMap.size()));
    return static_cast<int>(m_PlateMap.size());
}

bool CRegInfoAccess::IsRegPlateExist(std::wstring_view plate) {
    Guard g(m_Lock);
    return m_PlateMap.find(plate) != m_PlateMap.end();
}

bool CRegInfoAccess::IsRegIDExist(int regId) {
    Guard g(m_Lock);
    return m_RegIDMap.count(regId) != 0;
}

// Copies the record out under the lock, so the caller's copy stays valid when the list changes
// later. When the plate is not found, out is left as it was. GetRegPlateInfoByRegID does the same
// through the id map.
bool CRegInfoAccess::GetRegPlateInfo(std::wstring_view plate, tagRegistered_Info_inner& out) {
    Guard g(m_Lock);
    auto it = m_PlateMap.find(plate);
    if (it == m_PlateMap.end()) return false;
    out = it->second;
    return true;
}

bool CRegInfoAccess::GetRegPlateInfoByRegID(int regId, tagRegistered_Info_inner& out) {
    Guard g(m_Lock);
    auto it = m_RegIDMap.find(regId);
    if (it == m_RegIDMap.end()) return false;
    out = it->second;
    return true;
}

// Empties the list, opens the file and then sorts its slots into loaded records and free ids.
// m_Lock is taken for one slot at a time, so lookups from other threads can run during the load
// and see only the part read so far.
void CRegInfoAccess::LoadRegInfoFromBinaryFile() {
    {
        // A reload starts from an empty list: every id then comes from the file again, once.
        Guard g(m_Lock);
        m_PlateMap.clear();
        m_RegIDMap.clear();
        m_FreeRegIDs.clear();
        m_PlateIndex.ClearAllEntries();
    }
    if (m_BinaryFile.ConvertOldVersionFile(0)) m_BinaryFile.ConvertOldVersionFile(1);
    if (!m_BinaryFile.OpenRegInfoFile()) {
        const std::wstring key = ErrorFileTimeKey();
        WriteErrorFileEntry(
            m_strErrFile, key,
            platform::FormatW(L"[CRegInfoAccess] [Load Reg Info From BinaryFile] [Open BinaryFile Error!!] "
                              L"[Time = %ls ]",
                              key.c_str()));
        platform::DebugPrintf(
            "\n ***** =====[Load Reg Info From BinaryFile] [Open BinaryFile Error!!] ===== \n");
        ShowSessionMessage(L"LPR", L"System Error. Please reboot system.  [LAllRInfoBFileOP01]", 0, 0, 0);
        // The maps were emptied above, so all ids are free. Without this the queue would stay
        // empty and no plate could be added after a failed open.
        ResetFreeRegIDList();
        return;
    }
    platform::DebugPrintf("\n >>>>>> [Load Reg Plate From BinaryFile] [Start Time = %s] <<<<< \n",
                          LocalTimeText().c_str());
    // Taken from the steady clock, so a change of the system time during the load does not distort
    // the duration printed below.
    const int64_t start = NowMs();
    for (int slot = 0; slot < kMaxRegPlates; ++slot) {
        tagRegistered_Info_inner info;
        if (!m_BinaryFile.GetRegPlateDataFromFile_ByRegID(slot, info)) {
            ShowSessionMessage(L"LPR", L"System Error. Please reboot system.  [LAllRInfoBFileReadRInfo01]", 0,
                               0, 0);
            // Records loaded so far stay in use. The slots from here on are neither loaded nor
            // queued, so their ids are not handed out until a later load, clear or reset.
            break;
        }
        Guard g(m_Lock);
        // A free slot, or a plate already loaded from a lower slot: the id is free (the duplicate stays in
        // the file until its slot is reused).
        if (!info.ValidReg || m_PlateMap.count(info.RegPlateID) || m_RegIDMap.count(info.RegID)) {
            // The slot number is queued, not the RegID read from the record. With the same plate
            // in slots 2 and 5, slot 2 is loaded and id 5 becomes free.
            m_FreeRegIDs.push_back(slot);
            continue;
        }
        // The file may hold schedule ids outside the range, so loaded records get the same limits
        // as added ones. Only the copy in memory changes here.
        ClampSchedules(info);
        m_PlateMap.insert_or_assign(info.RegPlateID, info);
        m_RegIDMap.insert_or_assign(info.RegID, info);
        m_PlateIndex.SetEntry(info.RegID, info.RegPlateID);
    }
    // Asked once after the scan, so damage gives a single log line with totals instead of one for
    // each record.
    const RegInfoBinaryFileAccess::DamagedRecords damaged = m_BinaryFile.TakeDamagedRecords();
    if (damaged.Total() > 0)
        LogStoreDamage(
            L"[CRegInfoAccess] [Load Reg Info From BinaryFile] %ls: %d damaged records skipped (texts %d; "
            L"first in slot %d)",
            m_BinaryFile.LiveFilePath().c_str(), damaged.Total(), damaged.texts, damaged.firstSlot);
    int plates, queued;
    {
        // The sizes are copied under the lock and printed after it is released.
        Guard g(m_Lock);
        plates = static_cast<int>(m_PlateMap.size());
        queued = static_cast<int>(m_FreeRegIDs.size());
    }
    platform::DebugPrintf(
        "\n >>>>>> [Load Reg Plate From BinaryFile] [End Time = %s] [Total = %d ms] [Map Cnt = %d] <<<<< \n",
        LocalTimeText().c_str(), static_cast<int>(NowMs() - start), plates);
    platform::DebugPrintf("\n >>>>>> [Load Reg Plate From BinaryFile] [List Cnt = %d] <<<<< \n", queued);
}

// ---- SQLite export ----

void CRegInfoAccess::ReportSaveError(const std::wstring& messageFormat, int code) {
    const std::wstring key = ErrorFileTimeKey();
    // messageFormat must hold a %d and then a %ls, in that order: the code and the time text. The
    // same time text is also the key of the entry.
    WriteErrorFileEntry(m_strSaveDBErrFile, key, platform::FormatW(messageFormat.c_str(), code, key.c_str()));
}

// Writes one transaction of at most kBatchRows rows, starting at position. The caller owns
// position and written and passes them on unchanged, so the next call continues where this one
// stopped. False means that a begin, insert or commit failed and the export should end.
bool CRegInfoAccess::BatchWrite(CRegDBAccess& db, size_t& position, int& written) {
    int code = db.SetBeginTrans_RegPlateData();
    if (code) {
        ReportSaveError(L" [BatchWrite] [SetBeginTrans_RegPlateData] [SQLITE Error = %d!!] [Time = %ls ] ",
                        code);
        platform::DebugPrintf(
            "\n ***** ===== [BatchWrite] [SetBeginTrans_RegPlateData] [SQLITE Error = %d!!] ===== \n", code);
        return false;
    }
    int batch = 0;
    while (position < m_SaveRows.size()) {
        ++written;
        ++batch;
        // The counters are raised before the test, so the pass that goes over a limit has written
        // nothing yet. With a limit of 100, pass 101 sets written to 101, puts it back to 100 and
        // leaves; position has not moved, so that row opens the next batch.
        if (written > kMaxRegPlates || batch > kBatchRows) {
            --written;
            break;
        }
        code = db.WriteRegPlateDataToDBBuffer(m_SaveRows[position++]);
        if (code) break;
    }
    if (code) {
        // The open transaction is dropped when the database is closed.
        ReportSaveError(L" [BatchWrite] [WriteRegPlateDataToDBBuffer] [SQLITE Error = %d!!] [Time = %ls ] ",
                        code);
        platform::DebugPrintf(
            "\n ***** ===== [BatchWrite] [WriteRegPlateDataToDBBuffer] [SQLITE Error = %d!!] ===== \n", code);
        return false;
    }
    // Reached also when the rows ran out before the batch was full, so a short last batch is
    // committed like the others.
    code = db.SetCommitTrans_RegPlateData();
    if (code) {
        ReportSaveError(L" [BatchWrite] [SetCommitTrans_RegPlateData] [SQLITE Error = %d!!] [Time = %ls ] ",
                        code);
        platform::DebugPrintf(
            "\n ***** ===== [BatchWrite] [SetCommitTrans_RegPlateData] [SQLITE Error = %d!!] ===== \n", code);
        return false;
    }
    return true;
}

void CRegInfoAccess::SaveRegInfoToDB() {
    // Exports run one at a time because they share m_SaveRows and the database file. db is
    // declared after this guard and so destroyed before it: the database is closed before another
    // export can start.
    std::lock_guard<std::mutex> saving(m_SaveLock);
    CRegDBAccess db;
    {
        std::error_code ec;
        const std::filesystem::path file = platform::NativePath(db.DatabasePath());
        // The error_code form does not throw, and a file that does not exist is not an error, so a
        // first export passes here as well.
        std::filesystem::remove(file, ec);
        // A journal left by an interrupted export must go too, or SQLite could try to roll it back
        // into the new file.
        std::filesystem::remove(file.string() + "-journal", ec);
    }
    if (!db.OpenRegPlateInfoDB()) {
        const std::wstring key = ErrorFileTimeKey();
        WriteErrorFileEntry(
            m_strSaveDBErrFile, key,
            platform::FormatW(L"[CRegInfoAccess] [Save Reg Info To DB] [Open DB Error!!] [Time = %ls ]",
                              key.c_str()));
        platform::DebugPrintf("\n ***** ===== [Save Reg Info To DB] [Open DB Error!!] ===== \n");
        LogPrint(L"[Save Reg Info To DB] [Open DB Error!!]");
        return;
    }
    if (db.CreateRegPlateDBTable()) {
        db.CloseRegPlateInfoDB();
        const std::wstring key = ErrorFileTimeKey();
        WriteErrorFileEntry(
            m_strSaveDBErrFile, key,
            platform::FormatW(L"[CRegInfoAccess] [Save Reg Info To DB] [Create Reg Info Table Error!!] "
                              L"[Time = %ls ]",
                              key.c_str()));
        platform::DebugPrintf(
            "\n ***** ===== [Save Reg Info To DB] [Create Reg Info Table Error!!] ===== \n");
        LogPrint(L"[Save Reg Info To DB] [Create Reg Info Table Error!!]");
        return;
    }
    const std::string startText = LocalTimeText();
    platform::DebugPrintf("\n >>>>>> [Save Reg Plate To DB] [Start Time = %s] <<<<< \n", startText.c_str());
    {
        // The rows are a copy taken now: the batches then run without the list's lock and cannot meet a
        // map changed between them. Rows go in id order, so the RegID index grows at its end.
        Guard g(m_Lock);
        // Pointers are sorted instead of whole records. They point into the map and are valid only
        // while m_Lock is held, so the records are copied before this block ends.
        std::vector<const tagRegistered_Info_inner*> order;
        order.reserve(m_PlateMap.size());
        for (const auto& entry : m_PlateMap) order.push_back(&entry.second);
        std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->RegID < b->RegID; });
        m_SaveRows.clear();
        m_SaveRows.reserve(order.size());
        for (const tagRegistered_Info_inner* info : order) m_SaveRows.push_back(*info);
    }
    // The loader accepts any nonzero flag from the file; the table gets 1 for all rows.
    for (auto& row : m_SaveRows) row.ValidReg = 1;
    const int64_t start = NowMs();
    size_t position = 0;
    int written = 0;
    bool ok = true;
    // An empty list still leaves a database with both tables, just without vehicle rows.
    if (!m_SaveRows.empty()) {
        // The call limit bounds the loop, so one export writes at most kMaxBatchCalls times
        // kBatchRows rows. With batches of 100, a list of 250 rows takes three calls: 100, 100 and
        // 50.
        for (int calls = 0; calls < kMaxBatchCalls; ++calls) {
            ok = BatchWrite(db, position, written);
            // Testing position here avoids an empty extra transaction when the row count is an
            // exact multiple of the batch size.
            if (!ok || position >= m_SaveRows.size() || written > kMaxRegPlates) break;
        }
    }
    // Closed on success and failure alike; after a failed batch this is what ends the transaction
    // still open.
    db.CloseRegPlateInfoDB();
    m_SaveRows.clear();
    // clear alone keeps the capacity; this asks for the memory of the copied list to be given back
    // between exports.
    m_SaveRows.shrink_to_fit();
    platform::DebugPrintf("\n >>>>>> [Save Reg Plate To DB] [End Time = %s] [Total %d ms]<<<<< \n",
                          LocalTimeText().c_str(), static_cast<int>(NowMs() - start));
    platform::DebugPrintf("\n >>>>>> [Save Reg Plate To DB]  [nProcCnt = %d] [Limited Size = %d] <<<<< \n",
                          written, kMaxRegPlates);
    if (!ok) LogPrint(L"[ Batch Write Reg Info Failed!! ]");
}

// ---- CSV export ----

void CRegInfoAccess::ExportRegPlateToCSV() {
    // The headings must stay in step with the order in which the rows below are built, including
    // one "Schedule n" column for each lane from 0 to kMaxLanes - 1.
    std::wstring content = L"RegID,Status_EnRegPlate,RegPlate,";
    for (int lane = 0; lane < kMaxLanes; ++lane) content += platform::FormatW(L"Schedule %d,", lane);
    content += L"ActivationTime,DeactivationTime,Rx UTC Time,Rx Local Time,CardNoIntCode,Card Code,CardNo,\n";
    {
        Guard g(m_Lock);
        // If the map holds more than kMaxRegPlates records, no rows are added and the file gets
        // the heading line only.
        if (m_RegIDMap.size() <= static_cast<size_t>(kMaxRegPlates)) {
            std::vector<const tagRegistered_Info_inner*> rows;
            rows.reserve(m_RegIDMap.size());
            // The pointers refer to records inside the map, so m_Lock stays held until the last
            // row has been turned into text.
            for (const auto& [id, info] : m_RegIDMap)
                if (info.ValidReg) rows.push_back(&info);
            std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->RegID < b->RegID; });
            std::wstring line;
            for (const tagRegistered_Info_inner* r : rows) {
                line = platform::FormatW(L"%d,%d,", r->RegID, r->StatusEnRegPlate);
                AppendCsvText(line, r->RegPlateID);
                for (int32_t s : r->ScheduleID_OPGate) line += platform::FormatW(L"%d,", s);
                line += FormatSystemTimeText(r->ActivationTime) + L",";
                // Without a deactivation time the field stays blank, but the comma after it is
                // still added so that the later columns keep their places.
                if (r->EnDeactivationTime) line += FormatSystemTimeText(r->DeactivationTime);
                line += L",";
                line += FormatSystemTimeText(r->RegDataUTCRxTime) + L",";
                line += FormatSystemTimeText(r->RegDataLocalRxTime) + L",";
                AppendCsvText(line, r->CardNoIntCode);
                line += platform::FormatW(L"%d,", r->CardCode);
                AppendCsvText(line, r->CardNo);
                content += line;
                content += L'\n';
            }
        }
    }
    // Encoding and writing happen after m_Lock is released, so a slow disk does not hold up
    // lookups and changes.
    if (!WriteFileWhole(platform::NativePath(m_strCsvPath), EncodeCsv(content)))
        LogPrint(L"[CRegInfoAccess] [ExportRegPlateToCSV] cannot write %ls (errno %d)", m_strCsvPath.c_str(),
                 errno);
}

}  // namespace lanekeeper
