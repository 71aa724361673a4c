// The export file recycling store: a ring of 50,000 records, one per written export file, each holding
// a used flag, a sequence number and the file's path, so that old export files can be deleted. The ring
// lives in two fixed-size part files "LPR/RDatabase/ExpFileRecycle_000.ini" and "_001.ini" below the
// executable's folder; a record is the 512-byte block of one index in each part:
//   part 0: used flag (int32 LE), sequence number (int32 LE), zeros
//   part 1: the path in UTF-16LE, NUL-ended below 256 units; a longer path is kept cut at 256 units
// Part files are opened without sharing: a second process holding them leaves that part closed.
//
// Deletions never touch the file that the newest record names (with a fixed file name and append on
// every write goes to that one file) nor a file named by the caller as in use, and never a path that
// was kept cut (deleting it would hit another file).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace lanekeeper {

class CMultiFileBAcc {
  public:
    static constexpr int kMaxParts = 10;
    static constexpr int kBlockSize = 512;
    using RecordBuffer = std::array<uint8_t, kMaxParts * kBlockSize>;

    CMultiFileBAcc();
    ~CMultiFileBAcc();
    CMultiFileBAcc(const CMultiFileBAcc&) = delete;
    CMultiFileBAcc& operator=(const CMultiFileBAcc&) = delete;

    std::wstring GetPartName(int partId);
    void Open();
    void Close();
    void MakeNeedSize(int part);
    bool SeekRecord(int index);
    bool ReadNextRecord(RecordBuffer& buffer);
    bool ReadRecord(RecordBuffer& buffer, int index);
    bool ExchangeRecord(RecordBuffer& oldRecord, const RecordBuffer& newRecord, int index);
    std::wstring PartPath(int part);
    int64_t PartFileSize() const { return int64_t(m_DataBlocks + m_SpareBlocks) * kBlockSize; }

    std::wstring m_ExeDir;
    std::wstring m_StoreDir;
    std::recursive_mutex m_csStore;
    int32_t m_bOpened = 0;
    int32_t m_PartId = -1;
    int32_t m_PartCount = -1;
    std::array<int, kMaxParts> m_Files;
    std::array<int32_t, kMaxParts> m_FileOpen{};
    std::map<std::wstring, std::wstring> m_PartNames;
    int32_t m_DataBlocks = 50000;
    int32_t m_SpareBlocks = 10;

  private:
    void InitPartNames();
    void CloseAllFiles();
    void SeekAll();
    int64_t m_Cursor = 0;  // record index of the sequential read
};

class CExportFileRecorder : public CMultiFileBAcc {
  public:
    CExportFileRecorder();
    ~CExportFileRecorder();

    // The core's store-opening sequence: open the two parts once, reset and rebuild the positions.
    void OpenStore();
    void RefineAccPtPos();
    int GetLogCnt();
    int NextSequence();
    // Records a written file; a path equal to the newest record's is already recorded and is not
    // recorded again. 1 when the path is recorded.
    int PushBKLog(const std::wstring& path);
    // Frees the oldest slot and deletes its file. The newest record is never freed, nor the record of
    // the file `inUse` unless a newer record names it too; a freed record whose file the newest record
    // names keeps that file. 0 when nothing was freed (an empty ring is left alone).
    int PopBKData(const std::wstring& inUse = {});
    // Pops until 50 pops succeeded, the ring holds only what must stay, or `stopRequested` answers
    // true; 1 when 50 pops succeeded.
    int PopBKDataBatch(const std::wstring& inUse = {}, const std::function<bool()>& stopRequested = {});
    bool CheckAccFile(const char* operation);

    std::recursive_mutex m_csRecorder;
    int32_t m_Front = 0;
    int32_t m_Rear = 0;
    int32_t m_Last = 0;
    int32_t m_Capacity = 50000;
    int32_t m_Sequence = -1;

  private:
    enum class PopOutcome { Popped, Empty, Kept, Failed };
    PopOutcome PopFront(const std::wstring& inUse);
    // The path of a record; `cut` tells a path that was kept cut at 256 units.
    static std::wstring RecordPath(const RecordBuffer& record, bool& cut);
    void DeleteRecordedFile(const RecordBuffer& old, const std::wstring& inUse);
    // Valid until the next change of the ring.
    const std::wstring& NewestPath();
    // The newest record's path as last read or written; read again after anything that may change it.
    std::wstring m_NewestPath;
    bool m_NewestKnown = false;
};

}  // namespace lanekeeper
