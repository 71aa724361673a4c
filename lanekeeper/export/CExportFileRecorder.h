// The export file recycling store: a ring of 50,000 records, one per written export file, each holding
// a used flag, a sequence number and the file's path, so that old export files can be deleted. The ring
// lives in two fixed-size part files "LPR/RDatabase/ExpFileRecycle_000.ini" and "_001.ini" below the
// executable's folder; a record is the 512-byte block of one index in each part:
//   part 0: used flag (int32 LE), sequence number (int32 LE); for a path of 256 units or more, its
//           length in UTF-16 units (int32 LE) and, from offset 12, the rest of it in UTF-8 (NUL-ended
//           below 500 bytes); zeros otherwise
//   part 1: the path in UTF-16LE, NUL-ended below 256 units; a longer path fills all 256 units (a
//           character that would straddle unit 256 goes to the rest whole)
// A record of 256 units without the length in part 0 (written before long paths were kept whole) names
// its file only in part: that file is never deleted, since the cut path could name another file.
// Part files are opened without sharing: a second process holding them leaves that part closed.
//
// Deletions never touch a file that another record still names (with per-lane or fixed file names and
// append on, many records name one live file), nor a file named by the caller as in use. A file is one
// file whatever its path text: records are counted per file, by the path with its folder resolved
// (links followed, "//", "./" and a trailing separator gone), so that a folder retyped another way
// still names the same file; a deleted file is the one its records were counted for.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
    // Records an export file (a new one before it is made, so that no file is ever outside the store); a
    // path equal to the newest record's is already recorded and is not recorded again. 1 when the path
    // is recorded; 0 when it cannot be (see CanRecord).
    int PushBKLog(const std::wstring& path);
    // Whether a record holds the path whole. A file whose path it cannot hold is never to be written,
    // since the store could neither delete it later nor leave it out.
    static bool CanRecord(const std::wstring& path);
    // Frees the oldest slot and deletes its file. The newest record is never freed, nor the record of
    // the file `inUse` unless a newer record names it too; a freed record whose file another record
    // names keeps that file. 0 when nothing was freed (an empty ring is left alone).
    int PopBKData(const std::wstring& inUse = {});
    // Makes room: pops until 50 pops succeeded and a file was deleted, the ring holds only what must
    // stay, or `stopRequested` answers true. While no file was deleted it goes on past 50 pops (many
    // records may name one file, which frees no room until its last record leaves), and the only record
    // of `inUse` that it meets moves to the newest place, so that the records behind it can leave.
    // 1 when 50 pops succeeded; `filesDeleted` (when given) counts the files deleted.
    int PopBKDataBatch(const std::wstring& inUse = {}, const std::function<bool()>& stopRequested = {},
                       int* filesDeleted = nullptr);
    // Takes back the newest record when it names `path` (as written) and no file is there any more: the
    // write that made the file failed and removed it again. 1 when the record was taken back.
    int DropNewestIfGone(const std::wstring& path);
    bool CheckAccFile(const char* operation);
    // The paths of the ring's records, oldest first (a path known only in part as far as it is known).
    std::vector<std::wstring> RecordedPaths();

    std::recursive_mutex m_csRecorder;
    int32_t m_Front = 0;
    int32_t m_Rear = 0;
    int32_t m_Last = 0;
    int32_t m_Capacity = 50000;
    int32_t m_Sequence = -1;

  private:
    // The file a caller is writing: its key and, when it exists, its device and inode.
    struct FileInUse {
        std::string key;
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    static FileInUse InUseOf(const std::wstring& path);
    // The key that counts a path's records: the path with its folder resolved; empty for a path that
    // names no file. `folders` (when given) keeps resolved folders for a run over many records.
    static std::string FileKey(const std::wstring& path,
                               std::unordered_map<std::string, std::string>* folders = nullptr);

    enum class PopOutcome { Popped, Empty, Kept, KeptInUse, Failed };
    // `deleted` tells whether the pop deleted a file.
    PopOutcome PopFront(const FileInUse& inUse, bool* deleted = nullptr);
    // Moves the front record (the only record of the file in use) to the newest place; false on a
    // file error, with the ring as it was or holding the record twice.
    bool RenewFront();
    // Fills the record's path fields; false when the path does not fit.
    static bool PutRecordPath(const std::wstring& path, RecordBuffer& record);
    // The path of a record; `cut` tells a path that is known only in part.
    static std::wstring RecordPath(const RecordBuffer& record, bool& cut);
    // The record of `slot` left the ring: its file is deleted unless another record names it or it is
    // the file in use. True when a file was deleted.
    bool ReleaseSlot(int slot, const FileInUse& inUse);
    // One record of the file of `key` left the ring; the file goes with its last record, as above.
    bool ReleaseRecordOf(const std::string& key, const FileInUse& inUse);
    // Counts the record of `slot` for the file of `key` (an empty key: a path known only in part, not
    // counted).
    void CountSlot(int slot, const std::string& key);
    // How many records of the ring name the file of the record in `slot` (0 when it is not counted).
    int RecordsNamingSlot(int slot) const;
    // Valid until the next change of the ring.
    const std::wstring& NewestPath();
    // The newest record's path as last read or written; read again after anything that may change it.
    std::wstring m_NewestPath;
    bool m_NewestKnown = false;
    std::unordered_map<std::string, int32_t> m_FileRecords;  // file key -> records naming the file
    // Per slot, the key (in m_FileRecords, whose keys never move) that its record is counted for.
    std::vector<const std::string*> m_SlotFile;
};

}  // namespace lanekeeper
