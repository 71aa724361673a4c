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
// append on, many records name one live file), nor the file named by the caller as in use. A file is
// one file whatever name reaches it: records are counted per file by its identity (device and inode),
// taken from the file the writer wrote or, for a record read back at start, from what its path reaches
// then; a record whose file is not there counts for none. A file goes when its last record leaves and
// that record's path still reaches the very file counted: a folder moved and replaced by a link, a
// folder that appears as a link later, or a second mount of it makes other names of one file, and never
// lets an old name delete the live file that a new name now writes to.
// A record that leaves while its path reaches another file than the one it counts for (or it counts for
// none: the share was mounted after the start, the folder was copied to another disk, the share numbers
// its files anew at each mount) takes the file its path reaches now along, unless a record of the ring
// counts that file, another record's path names the same entry of the same folder, or it is the file in
// use; a file so kept is named in one line. The other records' counts may be as old as its own, so the
// ring is counted anew by what its paths reach first (at most once in an eighth of the ring's pushes).
// A record that leaves while its path reaches nothing (the share not mounted yet, or no longer) has its
// name kept with the folder it found: once another folder is there, the file its path reaches goes in
// the same way. Its own file, when its path no longer reaches the disk that holds it, is named in one
// line: it is left where it is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
    // is recorded; 0 when it cannot be (see CanRecord). The record counts for the file the path reaches
    // now, if any.
    int PushBKLog(const std::wstring& path);
    // The same for a file just written, `written` being what the open file's fstat gave: the record
    // (the newest one, when it names the path already) counts for that very file.
    int PushBKLog(const std::wstring& path, const struct stat& written);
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
    // A file by its identity.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    struct FileIdHash {
        size_t operator()(const FileId& id) const {
            return std::hash<uint64_t>()(uint64_t(id.inode) * 0x9E3779B97F4A7C15ull ^ uint64_t(id.device));
        }
    };
    using FileOf = std::optional<FileId>;  // none: the record counts for no file
    // The file `path` reaches now (links followed), none when nothing is there.
    static FileOf IdentityOf(const std::wstring& path);
    // What a record of the ring counts for: its file, and the entry its path names (the file's name in
    // its folder as the path spells the folder).
    struct SlotCount {
        FileOf file;
        uint32_t folder = 0;  // 0: the record names no entry
        uint64_t entry = 0;
    };
    struct FolderCount {
        std::string path;  // native
        int32_t records = 0;
    };
    struct UnreachedName {
        std::string name;
        FileOf seen;  // the folder (device and inode) when its record left; none: not there
    };
    static constexpr size_t kMostNamed = 4096;
    static constexpr size_t kMostUnreached = 4096;

    int Push(const std::wstring& path, const FileOf& file);
    enum class PopOutcome { Popped, Empty, Kept, KeptInUse, Failed };
    // `deleted` tells whether the pop deleted a file.
    PopOutcome PopFront(const FileOf& inUse, bool* deleted = nullptr);
    // Moves the front record (the only record of the file in use) to the newest place; false on a
    // file error, with the ring as it was or holding the record twice.
    bool RenewFront();
    // Fills the record's path fields; false when the path does not fit.
    static bool PutRecordPath(const std::wstring& path, RecordBuffer& record);
    // The path of a record; `cut` tells a path that is known only in part.
    static std::wstring RecordPath(const RecordBuffer& record, bool& cut);
    // The whole path of a record, empty when it is known only in part.
    static std::wstring WholePath(const RecordBuffer& record);
    // The record `old` that held `slot` left the ring; see ReleaseRecordOf. True when a file was deleted.
    bool ReleaseSlot(int slot, const RecordBuffer& old, const FileOf& inUse);
    // A record named `path` that counted for `file` (none: for no file) left the ring. The file goes with
    // its last record when `path` still reaches it and it is not the file in use; when `path` reaches
    // another file now, or `file` is none, that file goes as the header says. True when a file was
    // deleted.
    bool ReleaseRecordOf(const FileOf& file, const std::wstring& path, const FileOf& inUse);
    // The file `reached` that the name reaches in the folder open as `dir` (`path` as recorded) goes, as
    // a record that counted another file (or none) leaves, unless the ring holds it or it is in use; a
    // file kept is named in a line (each once). True when it was deleted.
    bool TakeAlong(int dir, const std::string& name, const std::wstring& path, const FileId& reached,
                   const FileOf& inUse);
    // Deletes the name in the folder open as `dir`; a failure other than its absence is named in a line.
    static bool Unlink(int dir, const std::string& name, const std::wstring& path);
    // A record named `name` in `folder` left the ring while its path reached nothing, the folder being
    // `seen` (none: not there); kept, at most kMostUnreached names, until another folder is there.
    // Looked at again at every push.
    void Unreached(const std::string& folder, const std::string& name, const FileOf& seen);
    // The folders of records that left while their paths reached nothing, looked at again: where another
    // folder is there now (a share mounted on it since, or gone from it), the files of those records that
    // it holds go as with TakeAlong.
    void LookAgainAtUnreached(const FileOf& inUse);
    // Takes one record's count away from `file`; true when it was the file's last.
    bool Uncount(const FileOf& file);
    // Whether a record of the ring names the entry `name` of the folder open as `dir` (by whatever
    // spelling of the folder).
    bool EntryNamed(const std::string& name, int dir) const;
    // Every count of the ring taken away.
    void ClearCounts();
    using PathFiles = std::unordered_map<std::wstring, FileOf>;  // each path looked at once
    // Counts the record read from `slot` for the file its path reaches now.
    void CountRecord(int slot, const RecordBuffer& record, PathFiles& files);
    // Counts every record of the ring anew by what its path reaches now, unless that was done fewer
    // pushes ago than an eighth of the ring (at least 16), so that paths whose files keep changing cost
    // no full count at every record. True when counted.
    bool CountAnew();
    // Counts the record of `slot`, named `path`, for `file` (none: for no file).
    void CountSlot(int slot, const FileOf& file, const std::wstring& path);
    // The file the record of `slot` counts for; the slot's counts are taken away with it.
    FileOf TakeSlot(int slot);
    FileOf SlotFile(int slot) const;
    // How many records of the ring count for `file`.
    int RecordsOf(const FileId& file) const;
    // Valid until the next change of the ring.
    const std::wstring& NewestPath();
    // The newest record's path as last read or written; read again after anything that may change it.
    std::wstring m_NewestPath;
    bool m_NewestKnown = false;
    std::unordered_map<FileId, int32_t, FileIdHash> m_FileRecords;  // file -> records counting for it
    std::vector<SlotCount> m_SlotCounts;                            // per slot
    std::unordered_map<std::string, uint32_t> m_FolderIds;          // folder spelling -> its number
    std::unordered_map<uint32_t, FolderCount> m_Folders;            // number -> spelling, records in it
    uint32_t m_LastFolderId = 0;
    int32_t m_PushesSinceCount = 0;  // new records since the ring was last counted whole
    std::unordered_map<uint64_t, int32_t> m_EntryRecords;  // (file name, folder number) -> records
    // Files kept that a line named already, so that records leaving one after another name each once.
    std::unordered_set<FileId, FileIdHash> m_KeptNamed;
    // Folder (native) -> names of records that left while their paths reached nothing there.
    std::map<std::string, std::deque<UnreachedName>> m_Unreached;
    size_t m_UnreachedNames = 0;
};

}  // namespace lanekeeper
