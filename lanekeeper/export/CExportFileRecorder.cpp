// The export file recycling store (see CExportFileRecorder.h).
#include "lanekeeper/export/CExportFileRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

// Part 1 of a record holds this many UTF-16 units, low byte first. A shorter path is ended by a
// zero unit; one of exactly 256 units leaves no room for that zero and so counts as long.
constexpr size_t kPathUnits = 256;
// In part 0 of a record whose path has 256 units or more: its length in units, then the rest in UTF-8.
constexpr size_t kLongPathUnitsAt = 8;
// The twelve bytes before the rest hold three 32-bit values: the used flag at 0, the sequence
// number at 4 and the length of a long path at 8.
constexpr size_t kRestAt = 12;
constexpr size_t kRestBytes = CMultiFileBAcc::kBlockSize - kRestAt;

// The first half of a surrogate pair. RecordPath uses it to see that unit 256 is only half a
// character, which the rest then holds whole.
bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// Reads little-endian whatever the machine's own byte order. The bytes are widened to unsigned
// first, so that shifting the top one by 24 cannot overflow a signed int.
int32_t GetInt32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void PutInt32(uint8_t* p, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}

// A file's name in a numbered spelling of its folder, as one number.
uint64_t EntryKey(const std::string& name, uint32_t folder) {
    // Two different names may share a key. Their records are then counted together, which can only
    // make EntryNamed keep a file it might have released, so a collision does not cause a
    // deletion.
    const uint64_t h = std::hash<std::string>()(name);
    return h ^ (uint64_t(folder) * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

}  // namespace

// ---- the part-file store ----

CMultiFileBAcc::CMultiFileBAcc() {
    m_ExeDir = GetExeDirectory();
    m_StoreDir = m_ExeDir + L"LPR/RDatabase";
    CreateFullPath(m_StoreDir);
    InitPartNames();
    // Descriptor 0 is a valid one, so a closed part is marked with -1; CloseAllFiles closes
    // whatever is 0 or more.
    m_Files.fill(-1);
}

CMultiFileBAcc::~CMultiFileBAcc() { CloseAllFiles(); }

void CMultiFileBAcc::InitPartNames() { m_PartNames[L"1"] = L"ExpFileRecycle"; }

// An unknown part id gives an empty name, which Open takes as nothing to open.
std::wstring CMultiFileBAcc::GetPartName(int partId) {
    std::lock_guard hold(m_csStore);
    const auto it = m_PartNames.find(std::to_wstring(partId));
    return it == m_PartNames.end() ? std::wstring() : it->second;
}

// For part id 1 and part 0 this gives "ExpFileRecycle_000.ini" in the store folder, for part 1
// "ExpFileRecycle_001.ini".
std::wstring CMultiFileBAcc::PartPath(int part) {
    return m_StoreDir + L"/" + platform::FormatW(L"%ls_%03d.ini", GetPartName(m_PartId).c_str(), part);
}

// Both arrays are reset together: the descriptor guards against a second close, the flag makes
// reads and writes pass over the part.
void CMultiFileBAcc::CloseAllFiles() {
    std::lock_guard hold(m_csStore);
    for (int i = 0; i < kMaxParts; ++i) {
        if (m_Files[i] >= 0) ::close(m_Files[i]);
        m_Files[i] = -1;
        m_FileOpen[i] = 0;
    }
}

// Closes whatever is open, then opens each part of the current id. The methods called here take
// m_csStore again, so it has to be a lock that one thread can hold several times.
void CMultiFileBAcc::Open() {
    std::lock_guard hold(m_csStore);
    CloseAllFiles();
    if (GetPartName(m_PartId).empty()) return;
    // Once set, this stays set for the later parts too. One record is spread over the same slot of
    // the parts, so when part 0 is new or has the wrong size, part 1 is blanked with it; otherwise
    // old paths would lie behind empty record heads.
    bool rewrite = false;
    for (int part = 0; part < m_PartCount && part < kMaxParts; ++part) {
        const std::wstring path = PartPath(part);
        const auto native = platform::NativePath(path);
        const bool exists = IsPathExist(path) != 0;
        const int fd = platform::OpenExclusiveNoWait(native, exists ? O_RDWR : O_RDWR | O_CREAT, 0644);
        if (fd >= 0) {
            if (!exists) {
                rewrite = true;
            } else {
                struct stat st {};
                if (::fstat(fd, &st) != 0 || st.st_size != PartFileSize()) rewrite = true;
            }
        }
        m_Files[part] = fd;
        m_FileOpen[part] = fd >= 0 ? 1 : 0;
        if (rewrite) MakeNeedSize(part);
        if (fd < 0)
            platform::DebugOutput(platform::Format("\n !!! [CMultiFileBAcc] Open File Error [%s] !!! \n",
                                                   platform::ToUtf8(path).c_str()));
    }
    m_Cursor = 0;
}

// Forgets the part id and count as well. With id -1 GetPartName finds no name, so a later Open
// does nothing until OpenStore has set both again.
void CMultiFileBAcc::Close() {
    std::lock_guard hold(m_csStore);
    if (!m_bOpened) return;
    CloseAllFiles();
    m_PartId = -1;
    m_PartCount = -1;
    m_bOpened = 0;
}

// Empties the part and fills it with zeros up to PartFileSize, so that every slot reads as free
// (used flag 0). It writes 1000 blocks at a time and cuts the last piece: a file of 2500 blocks
// would take 1000, 1000 and 500. A failure is logged and the part stays open.
void CMultiFileBAcc::MakeNeedSize(int part) {
    std::lock_guard hold(m_csStore);
    if (part < 0 || part >= kMaxParts || !m_FileOpen[part]) return;
    const int fd = m_Files[part];
    const std::vector<uint8_t> zeros(size_t(kBlockSize) * 1000, 0);
    bool ok = ::ftruncate(fd, 0) == 0;
    for (int64_t offset = 0; ok && offset < PartFileSize(); offset += int64_t(zeros.size())) {
        const size_t size = size_t(std::min<int64_t>(int64_t(zeros.size()), PartFileSize() - offset));
        ok = platform::WriteFullyAt(fd, zeros.data(), size, off_t(offset));
    }
    if (!ok)
        LogPrint(L"File Operation Error [MakeNeedSize()] [FunctionID = %d] [File = %d] [nCause = %d]! ",
                 m_PartId, part, errno);
}

// An index outside the store leaves the cursor where it was; ReadRecord then puts it back to slot
// 0 itself.
bool CMultiFileBAcc::SeekRecord(int index) {
    std::lock_guard hold(m_csStore);
    if (index < 0 || index >= m_DataBlocks) return false;
    m_Cursor = index;
    return true;
}

void CMultiFileBAcc::SeekAll() { m_Cursor = 0; }

// Puts together one record from the block at the cursor in each open part, part p landing at p *
// kBlockSize. A part that is not open leaves zeros, so without part 0 the slot reads as free.
// After a read error the buffer is all zeros, so no half record gets out.
bool CMultiFileBAcc::ReadNextRecord(RecordBuffer& buffer) {
    std::lock_guard hold(m_csStore);
    buffer.fill(0);
    for (int part = 0; part < kMaxParts; ++part) {
        if (!m_FileOpen[part]) continue;
        if (!platform::ReadPaddedAt(m_Files[part], buffer.data() + part * kBlockSize, kBlockSize,
                                    off_t(m_Cursor * kBlockSize))) {
            buffer.fill(0);
            return false;
        }
    }
    // The cursor moves on only when each open part was read.
    ++m_Cursor;
    return true;
}

// On any failure the buffer comes back zeroed, which is why some callers look only at the used
// flag and not at the result.
bool CMultiFileBAcc::ReadRecord(RecordBuffer& buffer, int index) {
    std::lock_guard hold(m_csStore);
    if (!SeekRecord(index)) {
        SeekAll();
        buffer.fill(0);
        return false;
    }
    return ReadNextRecord(buffer);
}

// Swaps a record for another and hands back the old one, which the ring needs to learn which file
// lost its record. Within each part the old block is read before it is overwritten.
bool CMultiFileBAcc::ExchangeRecord(RecordBuffer& oldRecord, const RecordBuffer& newRecord, int index) {
    std::lock_guard hold(m_csStore);
    oldRecord.fill(0);
    if (index < 0 || index >= m_DataBlocks) {
        SeekAll();
        return false;
    }
    const off_t offset = off_t(index) * kBlockSize;
    for (int part = 0; part < kMaxParts; ++part) {
        if (!m_FileOpen[part]) continue;
        if (!platform::ReadPaddedAt(m_Files[part], oldRecord.data() + part * kBlockSize, kBlockSize,
                                    offset) ||
            !platform::WriteFullyAt(m_Files[part], newRecord.data() + part * kBlockSize, kBlockSize,
                                    offset)) {
            oldRecord.fill(0);
            return false;
        }
    }
    m_Cursor = index + 1;
    return true;
}

// ---- the ring ----

CExportFileRecorder::CExportFileRecorder() {
    platform::DebugOutput(
        platform::Format("\n ** : [CExportFileRecorder] [All part DataSize_v4100 = %d] \n", 8));
    platform::DebugOutput(
        platform::Format("\n ** : [CExportFileRecorder] [Cur All part DataSize = %d] \n", 8));
}

CExportFileRecorder::~CExportFileRecorder() {
    Close();
    m_Front = m_Rear = m_Last = 0;
}

// The files are opened only the first time, but each call scans the store again and sets the ring
// positions from what it holds.
void CExportFileRecorder::OpenStore() {
    {
        std::lock_guard hold(m_csStore);
        if (!m_bOpened) {
            m_PartId = 1;
            m_PartCount = 2;
            Open();
            m_bOpened = 1;
        }
    }
    // m_csStore has been released by now. The ring's other methods take m_csRecorder first and
    // m_csStore inside it; holding them here in the opposite order could deadlock.
    std::lock_guard hold(m_csRecorder);
    m_Front = m_Rear = m_Last = 0;
    RefineAccPtPos();
}

bool CExportFileRecorder::CheckAccFile(const char* operation) {
    if (m_Front >= 0 && m_Rear >= 0 && m_Last >= 0) return true;
    platform::DebugOutput(
        platform::Format("\n xxx ------ [%s] [%s] [CExportFileRecorder AccFile == Item<0] ----- xxx \n",
                         "CExportFileRecorder", operation));
    return false;
}

// Rebuilds the ring from the sequence numbers, since its positions are stored nowhere else. The
// lowest number marks the front, the highest the newest record, and the slot after that is the
// rear. With 8 slots holding 7, 8, free, free, free, 4, 5, 6 the newest is slot 1, the rear slot 2
// and the front slot 5. With no record at all the positions stay as the caller set them.
void CExportFileRecorder::RefineAccPtPos() {
    std::lock_guard hold(m_csRecorder);
    platform::DebugOutput("\n ------  !! [CExportFileRecorder] [RefineAccPtPos] [Before Check] !! ----- \n");
    m_NewestKnown = false;
    ClearCounts();
    m_KeptNamed.clear();
    m_Unreached.clear();
    m_UnreachedNames = 0;
    // Remembers what each path reached during this scan, so a path held by many records is looked
    // up on disk once.
    PathFiles files;
    const auto started = std::chrono::steady_clock::now();
    bool found = false;
    int32_t highest = 0, lowest = 0;
    int highIndex = 0, lowIndex = 0;
    SeekRecord(0);
    RecordBuffer record;
    for (int i = 0; i < m_DataBlocks; ++i) {
        if (!ReadNextRecord(record)) continue;
        if (GetInt32(record.data()) == 0) continue;
        CountRecord(i, record, files);
        const int32_t seq = GetInt32(record.data() + 4);
        if (!found || seq > highest) {
            highest = seq;
            highIndex = i;
        }
        if (!found || seq < lowest) {
            lowest = seq;
            lowIndex = i;
        }
        found = true;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    platform::DebugOutput(platform::Format(
        "\n ------  !! [CExportFileRecorder] [RefineAccPtPos] [Check all data in file 0] [%d ms] !! ----- \n",
        int(ms.count())));
    const int count = found ? highest - lowest + 1 : 0;
    platform::DebugOutput(platform::Format(
        "\n ------ X !! [CExportFileRecorder] [RefineAccPtPos] [RegCnt = %d ms] !! ----- \n", count));
    if (found) {
        m_Last = highIndex;
        // In a full ring this lands on the front slot, the oldest record, which the next push
        // replaces.
        m_Rear = (highIndex + 1) % m_Capacity;
        m_Front = lowIndex;
    }
    m_Sequence = NextSequence();
}

// Drops the counts held in memory and starts the wait before CountAnew may run again. The last
// folder id is left alone, so new folders go on getting higher numbers.
void CExportFileRecorder::ClearCounts() {
    m_SlotCounts.assign(size_t(std::max(m_Capacity, 0)), SlotCount{});
    m_FileRecords.clear();
    m_FolderIds.clear();
    m_Folders.clear();
    m_EntryRecords.clear();
    m_PushesSinceCount = 0;
}

// A record with an empty or incomplete path is counted for nothing. A path that reaches no file is
// remembered as such too, so it is not looked up again in the same scan, but its name and folder
// are still counted.
void CExportFileRecorder::CountRecord(int slot, const RecordBuffer& record, PathFiles& files) {
    bool cut = false;
    const std::wstring path = RecordPath(record, cut);
    if (path.empty() || cut) return;
    const auto known = files.try_emplace(path);
    if (known.second) known.first->second = IdentityOf(path);
    CountSlot(slot, known.first->second, path);
}

// Rereads the ring from disk, so callers must have written their change to the store before they
// get here. It runs only after enough pushes since the last count: with 1000 slots after 125, with
// 80 slots after 16, the least allowed. False means that the counts were left as they are.
bool CExportFileRecorder::CountAnew() {
    if (m_PushesSinceCount < std::max(16, m_Capacity / 8)) return false;
    const auto started = std::chrono::steady_clock::now();
    // A record whose path reaches nothing now keeps the file it counted: that file is on a disk the path
    // does not reach at the moment, and it is named when its last record leaves.
    std::vector<SlotCount> before;
    before.swap(m_SlotCounts);
    ClearCounts();
    PathFiles files;
    SeekRecord(0);
    RecordBuffer record;
    int records = 0;
    for (int i = 0; i < m_DataBlocks; ++i) {
        if (!ReadNextRecord(record) || GetInt32(record.data()) == 0) continue;
        CountRecord(i, record, files);
        if (!SlotFile(i) && size_t(i) < before.size() && before[size_t(i)].file) {
            ++m_FileRecords[*before[size_t(i)].file];
            m_SlotCounts[size_t(i)].file = before[size_t(i)].file;
        }
        ++records;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    platform::DebugOutput(platform::Format(
        "[CExportFileRecorder] a path reaches another file than its record counts for: the ring's %d records "
        "counted anew [%d ms]",
        records, int(ms.count())));
    return true;
}

// Returns the number of the newest record, not the one after it; Push adds one before use. An
// empty ring gives -1, so its first record gets number 0. A newest record that cannot be read
// gives 0.
int CExportFileRecorder::NextSequence() {
    std::lock_guard hold(m_csRecorder);
    if (m_Last < 0 || m_Last >= m_Capacity) return -1;
    RecordBuffer record;
    if (!ReadRecord(record, m_Last)) return 0;
    if (GetInt32(record.data()) == 0) return -1;
    return GetInt32(record.data() + 4);
}

// When rear and front meet, the ring is either full or empty, and the front slot's used flag
// decides which. Otherwise the count comes from the sequence numbers: front 4 and newest 8 make 5
// records. This depends on the numbers running without a gap.
int CExportFileRecorder::GetLogCnt() {
    std::lock_guard hold(m_csRecorder);
    if (!CheckAccFile("GetLogCnt")) return 0;
    RecordBuffer front, last;
    ReadRecord(front, m_Front);
    ReadRecord(last, m_Last);
    const bool frontUsed = GetInt32(front.data()) != 0;
    if (m_Rear == m_Front) return frontUsed ? m_Capacity : 0;
    if (!frontUsed || GetInt32(last.data()) == 0) return 0;
    // Taken in 64 bits, as the difference of two stored 32-bit numbers may not fit in an int.
    const int64_t count = int64_t(GetInt32(last.data() + 4)) - GetInt32(front.data() + 4) + 1;
    return count < 0 ? 0 : int(count);
}

// Sets cut when only the beginning of the path could be had. Such a path serves for display, but
// must not be used to find a file, as it may name another one.
std::wstring CExportFileRecorder::RecordPath(const RecordBuffer& record, bool& cut) {
    const uint8_t* p = record.data() + kBlockSize;
    std::u16string units;
    for (size_t i = 0; i < kPathUnits; ++i) {
        const char16_t u = char16_t(p[2 * i] | p[2 * i + 1] << 8);
        if (u == 0) {
            cut = false;
            return platform::FromUtf16(units);
        }
        units.push_back(u);
    }
    // A long path: the rest follows in part 0, and its length tells that the rest is whole.
    cut = true;
    const int32_t length = GetInt32(record.data() + kLongPathUnitsAt);
    // A length below 256 means that no rest was stored with these 256 units.
    if (length < int32_t(kPathUnits)) return platform::FromUtf16(units);
    const char* rest = reinterpret_cast<const char*>(record.data() + kRestAt);
    std::u16string held = units;
    // The writer puts a character that does not fit whole into the rest. For a 300-unit path with
    // a pair across the border, 255 units stay here and 45 come from the rest, which again makes
    // 300.
    if (IsHighSurrogate(held.back())) held.pop_back();
    std::wstring path = platform::FromUtf16(held);
    // A rest that fills its space has no zero after it, so the search for its end is bounded.
    path += platform::FromUtf8(std::string_view(rest, strnlen(rest, kRestBytes)));
    if (platform::ToUtf16(path).size() != size_t(length)) return platform::FromUtf16(units);
    cut = false;
    return path;
}

// Expects a zeroed record, because the zero that ends a short path is not written here. False
// means that the rest does not fit into part 0; the record is then partly filled and must not be
// stored.
bool CExportFileRecorder::PutRecordPath(const std::wstring& path, RecordBuffer& record) {
    const std::u16string units = platform::ToUtf16(path);
    for (size_t i = 0; i < units.size() && i < kPathUnits; ++i) {
        record[kBlockSize + 2 * i] = uint8_t(units[i] & 0xff);
        record[kBlockSize + 2 * i + 1] = uint8_t(units[i] >> 8);
    }
    if (units.size() < kPathUnits) return true;
    // The characters that part 1 holds whole; the rest goes to part 0.
    size_t held = 0;
    // Here held counts characters of the path and heldUnits their UTF-16 units; a character
    // outside the basic plane takes two. Stopping before a character that would pass unit 256
    // keeps pairs whole in the rest.
    for (size_t heldUnits = 0; held < path.size(); ++held) {
        const size_t n = platform::ToUtf16(std::wstring_view(path).substr(held, 1)).size();
        if (heldUnits + n > kPathUnits) break;
        heldUnits += n;
    }
    const std::string rest = platform::ToUtf8(std::wstring_view(path).substr(held));
    if (rest.size() > kRestBytes) return false;
    PutInt32(record.data() + kLongPathUnitsAt, int32_t(units.size()));
    std::memcpy(record.data() + kRestAt, rest.data(), rest.size());
    return true;
}

// Tries the path on a scratch record with the same code that Push uses, so the two cannot disagree
// on what is too long.
bool CExportFileRecorder::CanRecord(const std::wstring& path) {
    RecordBuffer record{};
    return PutRecordPath(path, record);
}

// Keeps the newest record's path in memory so that repeated pushes need no disk read. Each method
// that changes the ring clears m_NewestKnown before it writes, so a failed write leaves no stale
// path either. A cut path is kept as empty and thus matches no real one.
const std::wstring& CExportFileRecorder::NewestPath() {
    if (m_NewestKnown) return m_NewestPath;
    RecordBuffer newest;
    bool cut = false;
    std::wstring path;
    if (ReadRecord(newest, m_Last) && GetInt32(newest.data()) != 0) path = RecordPath(newest, cut);
    m_NewestPath = cut ? std::wstring() : path;
    m_NewestKnown = true;
    return m_NewestPath;
}

// Gives an empty path instead of a cut one: ReleaseRecordOf deletes by name, and a shortened name
// could belong to another file.
std::wstring CExportFileRecorder::WholePath(const RecordBuffer& record) {
    bool cut = false;
    std::wstring path = RecordPath(record, cut);
    return cut ? std::wstring() : path;
}

// A file is known by device and inode, so different spellings of its path, or links to it, count
// as the same file. An empty path or one that reaches nothing has no identity.
CExportFileRecorder::FileOf CExportFileRecorder::IdentityOf(const std::wstring& path) {
    struct stat st {};
    if (path.empty() || ::stat(platform::NativePath(path).c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Adds the slot's file, folder and name to the counts without taking off what the slot counted
// before; TakeSlot has to come first when the slot was in use.
void CExportFileRecorder::CountSlot(int slot, const FileOf& file, const std::wstring& path) {
    if (slot < 0) return;
    if (size_t(slot) >= m_SlotCounts.size()) m_SlotCounts.resize(size_t(slot) + 1);
    SlotCount& count = m_SlotCounts[size_t(slot)];
    count.file = file;
    if (file) ++m_FileRecords[*file];
    const std::filesystem::path native = platform::NativePath(path);
    if (path.empty() || !native.has_filename()) return;
    const std::string folder = native.has_parent_path() ? native.parent_path().native() : std::string(".");
    const auto known = m_FolderIds.try_emplace(folder, 0);
    if (known.second) {
        // Id 0 stands for no folder in a slot, so it is passed over when the counter wraps round,
        // as are ids still in use.
        do {
            ++m_LastFolderId;
        } while (m_LastFolderId == 0 || m_Folders.count(m_LastFolderId) != 0);
        known.first->second = m_LastFolderId;
        m_Folders[m_LastFolderId].path = folder;
    }
    count.folder = known.first->second;
    count.entry = EntryKey(native.filename().native(), count.folder);
    ++m_Folders[count.folder].records;
    ++m_EntryRecords[count.entry];
}

CExportFileRecorder::FileOf CExportFileRecorder::SlotFile(int slot) const {
    return slot >= 0 && size_t(slot) < m_SlotCounts.size() ? m_SlotCounts[size_t(slot)].file : std::nullopt;
}

// Clears the slot and takes its name and folder off the counts, but not its file: the caller has
// to hand the returned file to Uncount, directly or through ReleaseRecordOf, or the file keeps a
// record too many.
CExportFileRecorder::FileOf CExportFileRecorder::TakeSlot(int slot) {
    if (slot < 0 || size_t(slot) >= m_SlotCounts.size()) return std::nullopt;
    SlotCount& count = m_SlotCounts[size_t(slot)];
    const FileOf file = count.file;
    if (count.folder != 0) {
        const auto entry = m_EntryRecords.find(count.entry);
        if (entry != m_EntryRecords.end() && --entry->second <= 0) m_EntryRecords.erase(entry);
        const auto folder = m_Folders.find(count.folder);
        if (folder != m_Folders.end() && --folder->second.records <= 0) {
            // The path used as the key belongs to the folder entry, so this erase must come before
            // that of the entry itself.
            m_FolderIds.erase(folder->second.path);
            m_Folders.erase(folder);
        }
    }
    count = SlotCount{};
    return file;
}

int CExportFileRecorder::RecordsOf(const FileId& file) const {
    const auto it = m_FileRecords.find(file);
    return it == m_FileRecords.end() ? 0 : it->second;
}

// Tells whether a remaining record names this entry under any spelling of the folder. The name is
// tried first, so only folders that may hold it are looked up on disk, and they are compared by
// device and inode, not by text.
bool CExportFileRecorder::EntryNamed(const std::string& name, int dir) const {
    struct stat here {};
    if (::fstat(dir, &here) != 0) return true;  // not told apart: taken as named
    for (const auto& [id, folder] : m_Folders) {
        if (m_EntryRecords.count(EntryKey(name, id)) == 0) continue;
        struct stat st {};
        if (::stat(folder.path.c_str(), &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino)
            return true;
    }
    return false;
}

// To be called once the slot has been emptied in the store. The slot is taken off the counts even
// when the old record turns out to be unused.
bool CExportFileRecorder::ReleaseSlot(int slot, const RecordBuffer& old, const FileOf& inUse) {
    const FileOf file = TakeSlot(slot);
    if (GetInt32(old.data()) == 0) return false;  // the slot held no record
    return ReleaseRecordOf(file, WholePath(old), inUse);
}

// True only when the file's last record went: from 2 to 1 gives false, from 1 to 0 gives true and
// removes the entry. No file, or one not counted, gives false.
bool CExportFileRecorder::Uncount(const FileOf& file) {
    if (!file) return false;
    const auto it = m_FileRecords.find(*file);
    if (it == m_FileRecords.end() || --it->second > 0) return false;
    m_FileRecords.erase(it);
    return true;
}

// Decides what becomes of a file when a record of it has left the ring, and returns true only when
// a file was really deleted. The count is reduced first, whatever happens to the file after that.
bool CExportFileRecorder::ReleaseRecordOf(const FileOf& file, const std::wstring& path, const FileOf& inUse) {
    namespace fs = std::filesystem;
    const bool last = Uncount(file);
    const fs::path native = platform::NativePath(path);
    if (path.empty() || native.empty() || !native.has_filename()) return false;
    // The name is looked at and removed in one folder, opened once: what the name reaches is the file
    // that is deleted (a regular file, the name not followed when it is a link).
    const std::string folder = native.has_parent_path() ? native.parent_path().native() : std::string(".");
    const std::string name = native.filename().native();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // With no folder seen, the name matches no folder identity, so it is tried as soon as any
        // folder can be reached at this path.
        Unreached(folder, name, std::nullopt);
        return false;
    }
    struct stat st {};
    const bool there = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A link, a directory or another special file is there but not reached as a regular file, so
    // none of the branches below touches it.
    const FileOf reached = there && S_ISREG(st.st_mode) ? FileOf(FileId{st.st_dev, st.st_ino}) : std::nullopt;
    bool deleted = false;
    if (file && reached == file) {
        // The very file counted: it goes with its last record.
        if (last && inUse != file) deleted = Unlink(dir, name, path);
    } else if (reached) {
        // Counted for no file, or the path reaches another one now.
        deleted = TakeAlong(dir, name, path, *reached, inUse);
    } else if (!there) {
        // Nothing is there: the file was taken away on its own disk, or the path does not reach its disk
        // now (not mounted yet or any more, covered by another mount, its folder moved to another one),
        // which keeps it; the folder is looked at again once it is another.
        struct stat here {};
        const bool known = ::fstat(dir, &here) == 0;
        if (last && known && here.st_dev != file->device)
            LogStoreDamage(
                L"[CExportFileRecorder] Export file kept: the last record of [%ls] left the recycling ring, "
                L"but its path no longer reaches the disk that holds the file (device %llu, inode %llu)",
                path.c_str(), static_cast<unsigned long long>(file->device),
                static_cast<unsigned long long>(file->inode));
        Unreached(folder, name, known ? FileOf(FileId{here.st_dev, here.st_ino}) : std::nullopt);
    }
    ::close(dir);
    return deleted;
}

// Handles a file that the leaving record does not count. It is deleted only if no record counts
// it, it is not being written and no record names it; the first of these that fails is the reason
// logged.
bool CExportFileRecorder::TakeAlong(int dir, const std::string& name, const std::wstring& path,
                                    const FileId& reached, const FileOf& inUse) {
    // The other records' counts may be as old as this one's (a share mounted since, one whose files came
    // back under other numbers): they are taken anew first, unless that was done a short while ago.
    CountAnew();
    const wchar_t* kept = nullptr;
    if (RecordsOf(reached) > 0)
        kept = L"another record counts it";
    else if (inUse == reached)
        kept = L"it is being written";
    else if (EntryNamed(name, dir))
        kept = L"another record names it";
    if (!kept) return Unlink(dir, name, path);
    // Each kept file is logged once. Emptying the full set bounds the memory, at the price that a
    // file may be logged again later.
    if (m_KeptNamed.size() >= kMostNamed) m_KeptNamed.clear();
    if (m_KeptNamed.insert(reached).second)
        LogStoreDamage(
            L"[CExportFileRecorder] A record of [%ls] left the recycling ring; its path reaches "
            L"another file than the one recorded (device %llu, inode %llu), which is kept: %ls",
            path.c_str(), static_cast<unsigned long long>(reached.device),
            static_cast<unsigned long long>(reached.inode), kept);
    return false;
}

bool CExportFileRecorder::Unlink(int dir, const std::string& name, const std::wstring& path) {
    const bool deleted = ::unlinkat(dir, name.c_str(), 0) == 0;
    // Saved at once, since logging may change errno. A file that is already gone is no error worth
    // logging, but it does not count as deleted either.
    const int error = errno;
    if (!deleted && error != ENOENT)
        LogStoreDamage(L"[CExportFileRecorder] Export file kept: [%ls] could not be deleted [error = %d]",
                       path.c_str(), error);
    return deleted;
}

// Remembers a name whose file was not found, with the folder seen at that time. The limit holds
// for all folders together: with 5 names in one and 3 in another, the oldest of the 5 goes, so one
// lost share does not push out the others' names.
void CExportFileRecorder::Unreached(const std::string& folder, const std::string& name, const FileOf& seen) {
    m_Unreached[folder].push_back(UnreachedName{name, seen});
    if (++m_UnreachedNames <= kMostUnreached) return;
    // The oldest name of the folder that holds the most goes.
    auto most = m_Unreached.begin();
    for (auto it = m_Unreached.begin(); it != m_Unreached.end(); ++it)
        if (it->second.size() > most->second.size()) most = it;
    most->second.pop_front();
    --m_UnreachedNames;
    if (most->second.empty()) m_Unreached.erase(most);
}

// Tries the remembered names again where their folder is now another one than before. Push runs
// this first and passes the file being recorded, which must not be deleted here.
void CExportFileRecorder::LookAgainAtUnreached(const FileOf& inUse) {
    for (auto it = m_Unreached.begin(); it != m_Unreached.end();) {
        struct stat st {};
        if (::stat(it->first.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ++it;
            continue;
        }
        // Where another folder is there now than when a name was left (a share mounted on it, or no
        // longer), the file of that record may be in it.
        const FileOf now = FileId{st.st_dev, st.st_ino};
        std::vector<std::string> names;
        std::deque<UnreachedName>& left = it->second;
        for (auto name = left.begin(); name != left.end();) {
            if (name->seen == now) {
                ++name;
                continue;
            }
            names.push_back(std::move(name->name));
            name = left.erase(name);
        }
        m_UnreachedNames -= names.size();
        // Copied because the next line may erase the entry that owns the text. The iterator is
        // moved on before any file is handled.
        const std::string folder = it->first;
        it = left.empty() ? m_Unreached.erase(it) : std::next(it);
        if (names.empty()) continue;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        // Each name taken out gets one try; one that is not found here is not put back.
        for (const std::string& name : names) {
            struct stat file {};
            if (::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode))
                continue;
            const std::wstring path = platform::FromUtf8((std::filesystem::path(folder) / name).string());
            TakeAlong(dir, name, path, FileId{file.st_dev, file.st_ino}, inUse);
        }
        ::close(dir);
    }
}

int CExportFileRecorder::PushBKLog(const std::wstring& path) { return Push(path, IdentityOf(path)); }

// Takes the identity from the caller's own stat result instead of looking the path up again, so
// the record counts for that file even if the path reaches another one by now.
int CExportFileRecorder::PushBKLog(const std::wstring& path, const struct stat& written) {
    return Push(path, FileId{written.st_dev, written.st_ino});
}

// Records a file as the newest and lets go of the record it replaces, if there is one. Returns 1
// when the file is recorded, also if it already was the newest, and 0 when the path is too long or
// the store cannot be written.
int CExportFileRecorder::Push(const std::wstring& path, const FileOf& file) {
    std::lock_guard hold(m_csRecorder);
    if (!CheckAccFile("PushBKLog")) return 0;
    LookAgainAtUnreached(file);
    if (!path.empty() && NewestPath() == path) {
        // Recorded already: the record now counts for the file there (one made since, or another one
        // in its place). The record stays, so the file it counted before is not deleted for it.
        if (file && SlotFile(m_Last) != file) {
            Uncount(TakeSlot(m_Last));
            CountSlot(m_Last, file, path);
        }
        return 1;
    }
    RecordBuffer record{};
    if (!PutRecordPath(path, record)) {
        LogPrint(L"[CExportFileRecorder] PushBKLog: the path is too long to be recorded [%ls]", path.c_str());
        return 0;
    }
    // Must be taken before the write. In an empty ring front and rear are the same slot, so once
    // that slot is filled GetLogCnt would call the ring full.
    const int count = GetLogCnt();
    PutInt32(record.data(), 1);
    PutInt32(record.data() + 4, ++m_Sequence);
    RecordBuffer old;
    m_NewestKnown = false;
    if (!ExchangeRecord(old, record, m_Rear)) {
        // Gives the number back, so that the sequence keeps no gap when the write fails.
        if (m_Sequence > -1) --m_Sequence;
        return 0;
    }
    m_Last = m_Rear;
    ++m_PushesSinceCount;
    // The newest record now names the file, so the replaced record's file is deleted only when no
    // record counts for it and it is not this one. The new record is counted first, so that a file
    // both count for stays.
    const FileOf replaced = TakeSlot(m_Rear);
    CountSlot(m_Rear, file, path);
    if (GetInt32(old.data()) != 0) ReleaseRecordOf(replaced, WholePath(old), file);
    m_Rear = (m_Rear + 1) % m_Capacity;
    // In a full ring the slot just written held the oldest record, so the front moves along. With
    // 4 slots and both positions at 2, both end at 3.
    if (count == m_Capacity) m_Front = m_Rear;
    return 1;
}

// Takes back the newest record when its file no longer exists, and only if that record is for this
// path. Returns 1 if it was dropped.
int CExportFileRecorder::DropNewestIfGone(const std::wstring& path) {
    std::lock_guard hold(m_csRecorder);
    if (!CheckAccFile("PopBKData") || path.empty() || GetLogCnt() == 0) return 0;
    if (NewestPath() != path) return 0;
    struct stat st {};
    // The name itself is checked, not what a link points to, and only a plain "does not exist"
    // counts as gone; after any other error the record stays.
    if (::lstat(platform::NativePath(path).c_str(), &st) == 0 || errno != ENOENT) return 0;
    RecordBuffer old;
    const RecordBuffer empty{};
    m_NewestKnown = false;
    if (!ExchangeRecord(old, empty, m_Last)) return 0;
    // Its file is not there: nothing is deleted, whatever its path reaches by now.
    Uncount(TakeSlot(m_Last));
    // The sequence numbers of the ring stay without a gap: the next record takes the dropped number.
    m_Rear = m_Last;
    // Adding the capacity before stepping back avoids a negative slot: from slot 0 of 8 this gives
    // 7.
    m_Last = (m_Last + m_Capacity - 1) % m_Capacity;
    if (m_Sequence > -1) --m_Sequence;
    return 1;
}

// Takes the oldest record out of the ring. Popped does not mean that a file was deleted: it may
// have other records or be out of reach, and that is what deleted reports.
CExportFileRecorder::PopOutcome CExportFileRecorder::PopFront(const FileOf& inUse, bool* deleted) {
    std::lock_guard hold(m_csRecorder);
    if (deleted) *deleted = false;
    if (!CheckAccFile("PopBKData")) return PopOutcome::Failed;
    if (GetLogCnt() == 0) return PopOutcome::Empty;
    // A record leaves the ring only when its file goes with it or another record still names that file:
    // every file the store recorded is in a record or deleted. The newest record stays (its file may be
    // the one being appended to), and so does the only record of the file being written.
    if (m_Front == m_Last) return PopOutcome::Kept;
    if (inUse && SlotFile(m_Front) == inUse && RecordsOf(*inUse) <= 1) return PopOutcome::KeptInUse;
    RecordBuffer old;
    const RecordBuffer empty{};
    m_NewestKnown = false;
    if (!ExchangeRecord(old, empty, m_Front)) return PopOutcome::Failed;
    const bool gone = ReleaseSlot(m_Front, old, inUse);
    if (deleted) *deleted = gone;
    m_Front = (m_Front + 1) % m_Capacity;
    return PopOutcome::Popped;
}

// Moves the oldest record to the newest place, so that the records behind it can be popped. It
// takes no lock, so the caller must hold m_csRecorder. With front number 4 and newest 8 the record
// becomes 9 and the front 5, which leaves the count at 5.
bool CExportFileRecorder::RenewFront() {
    RecordBuffer record;
    if (!ReadRecord(record, m_Front) || GetInt32(record.data()) == 0) return false;
    const FileOf file = SlotFile(m_Front);
    // Unlike in Push, m_Sequence is raised only after the write has succeeded, so a failure needs
    // no undoing.
    PutInt32(record.data() + 4, m_Sequence + 1);
    RecordBuffer old;
    m_NewestKnown = false;
    if (m_Rear == m_Front) {
        // A full ring: the record takes its own slot again, as the newest.
        if (!ExchangeRecord(old, record, m_Front)) return false;
        // The slot keeps its path and file, so the counts need no change. With 4 slots and front
        // and rear at 2, the newest becomes 2 and both others 3.
        ++m_Sequence;
        m_Last = m_Front;
        m_Front = m_Rear = (m_Front + 1) % m_Capacity;
        return true;
    }
    // The newest copy is written before the oldest goes, so that the file is in a record throughout.
    if (!ExchangeRecord(old, record, m_Rear)) return false;
    ++m_Sequence;
    const FileOf replaced = TakeSlot(m_Rear);
    CountSlot(m_Rear, file, WholePath(record));
    if (GetInt32(old.data()) != 0) ReleaseRecordOf(replaced, WholePath(old), file);
    m_Last = m_Rear;
    m_Rear = (m_Rear + 1) % m_Capacity;
    const RecordBuffer empty{};
    if (!ExchangeRecord(old, empty, m_Front)) return false;  // the record stays twice, which is harmless
    // The file is already counted for its new slot, so this brings it from two records to one and
    // does not delete it.
    ReleaseSlot(m_Front, old, file);
    m_Front = (m_Front + 1) % m_Capacity;
    return true;
}

// Lists the paths from the oldest record to the newest. Records that cannot be read are left out,
// and a path that was cut is given as far as it is known.
std::vector<std::wstring> CExportFileRecorder::RecordedPaths() {
    std::lock_guard hold(m_csRecorder);
    std::vector<std::wstring> paths;
    const int count = GetLogCnt();
    RecordBuffer record;
    for (int i = 0, slot = m_Front; i < count; ++i, slot = (slot + 1) % m_Capacity) {
        if (!ReadRecord(record, slot) || GetInt32(record.data()) == 0) continue;
        bool cut = false;
        paths.push_back(RecordPath(record, cut));
    }
    return paths;
}

int CExportFileRecorder::PopBKData(const std::wstring& inUse) {
    std::lock_guard hold(m_csRecorder);
    return PopFront(IdentityOf(inUse)) == PopOutcome::Popped ? 1 : 0;
}

// Frees room by popping from the front until at least 50 records have gone and at least one file
// was deleted. If the first 50 popped delete nothing, it goes on until one does. The result is 1
// from 50 records on; filesDeleted tells how many files really went.
int CExportFileRecorder::PopBKDataBatch(const std::wstring& inUse, const std::function<bool()>& stopRequested,
                                        int* filesDeleted) {
    std::lock_guard hold(m_csRecorder);
    if (filesDeleted) *filesDeleted = 0;
    if (!CheckAccFile("PopBKData")) return 0;
    const FileOf file = IdentityOf(inUse);
    int popped = 0, deleted = 0;
    bool renewed = false;
    // A failed pop does not end the loop, so the number of attempts is bounded by the ring's size.
    for (int attempt = 0; attempt <= m_Capacity; ++attempt) {
        if (popped >= 50 && deleted > 0) break;
        if (stopRequested && stopRequested()) break;
        bool gone = false;
        const PopOutcome outcome = PopFront(file, &gone);
        if (outcome == PopOutcome::Empty || outcome == PopOutcome::Kept) break;
        if (outcome == PopOutcome::KeptInUse) {
            // Room is still to be made: the records behind the file being written may free some.
            if (deleted > 0 || renewed || !RenewFront()) break;
            renewed = true;
            continue;
        }
        if (outcome == PopOutcome::Popped) {
            ++popped;
            if (gone) ++deleted;
        }
    }
    if (filesDeleted) *filesDeleted = deleted;
    return popped >= 50 ? 1 : 0;
}

}  // namespace lanekeeper
