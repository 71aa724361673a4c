// Backup recognition log: the mapped ring of 50,000 slots, its time index, picture clean-up, recycling
// by age and the one-time move of the older 512-byte-block file. The file is grown to its full size
// with real blocks before it is mapped, so a write into the view never meets a full disk.
#include "lanekeeper/stores/BKRecogLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/diskspace.h"
#include "platform/base/fileio.h"
#include "platform/base/mapped_file.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

using Guard = std::lock_guard<platform::CriticalSection>;

constexpr const char* kClass = "CBKRecogLogBAcc";
constexpr const char* kPartText = "[0 - 0]";

// Milliseconds since the Unix epoch. Failure shows in `ok` alone: the 0 returned with it is also a
// real instant, so a caller must look at `ok` before it trusts a comparison with the result.
int64_t MillisOf(const platform::SystemTime& t, bool& ok) {
    int64_t seconds = 0;
    ok = platform::IsValidSystemTime(t) && platform::SystemTimeToUnix(t, seconds);
    return ok ? seconds * 1000 + t.wMilliseconds : 0;
}

// The length is bounded by strnlen, so a fixed field that is full to its last byte without a
// terminator gives `max` characters instead of a read past its end.
std::wstring WideOf(const char* text, size_t max) {
    std::wstring out;
    platform::Latin1ToWide(std::string_view(text, strnlen(text, max)), out);
    return out;
}

// With an error code passed, a file that does not exist is no error and a failed removal throws
// nothing; callers get no sign of either.
void RemoveQuietly(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(platform::NativePath(path), ec);
}

// Why a slot marked as holding a record cannot be one: the rules every record written by this log keeps.
enum class SlotDamage { None, Flags, Texts, Id };

// The length is in char16_t units, not bytes, which is why the plate texts are passed with
// std::size.
bool Terminated(const char16_t* text, size_t units) {
    return std::find(text, text + units, u'\0') != text + units;
}

bool Terminated(const char* text, size_t bytes) { return strnlen(text, bytes) < bytes; }

// The key names the record's picture file, so it must be a time text: digits and the separators of
// "2024-01-05 07.08.09.010", nothing that could lead out of the picture folder.
bool IsTimeText(const char (&text)[25]) {
    // At most 24 characters pass, since the 25th byte must be left for the terminator. An empty
    // text passes too: all_of over nothing is true.
    const size_t n = strnlen(text, sizeof text);
    return n < sizeof text && std::all_of(text, text + n, [](char c) {
               return (c >= '0' && c <= '9') || c == '-' || c == ' ' || c == '.' || c == ':';
           });
}

// The first rule broken decides the result, so a slot with several kinds of damage is counted
// once. A ValidLog of 2, for example, is damage of the flags, whatever the texts and the id hold.
SlotDamage DamageOf(const BKRecogLogEntry& e) {
    if (e.ValidLog != 1 || (e.HasBKImage != 0 && e.HasBKImage != 1)) return SlotDamage::Flags;
    if (!Terminated(e.RecogPlateID, std::size(e.RecogPlateID)) ||
        !Terminated(e.MatchPlateID, std::size(e.MatchPlateID)) || !IsTimeText(e.RecogEventUTCTime) ||
        !Terminated(e.RecogEventLocalTime, sizeof e.RecogEventLocalTime) ||
        !Terminated(e.RecogCBLocalTime, sizeof e.RecogCBLocalTime))
        return SlotDamage::Texts;
    if (e.RecogID < 0) return SlotDamage::Id;
    return SlotDamage::None;
}

// The ids of the ring's records lie within one span of 50,000 consecutive ids. Among the spans that
// the records' ids allow, the one kept has the most records in their own slot (id mod 50,000), then
// the most records, then the highest ids; a record outside it cannot belong to this ring.
// `records` holds (id, slot) of the sound records; the result says which of them are kept.
std::vector<bool> RecordsInRingSpan(std::vector<std::pair<int32_t, int>>& records, int slotCount) {
    // Sorting by id makes every candidate span a run of neighbours, which two moving ends can find
    // in one pass. It reorders the caller's vector, and the result is indexed by that new order.
    std::sort(records.begin(), records.end());
    std::vector<bool> keep(records.size(), false);
    size_t bestFirst = 0, bestEnd = 0, first = 0;
    int inSlot = 0, bestInSlot = -1;
    // With 50,000 slots, id 50,007 is in its own slot when it lies in slot 7.
    auto ownSlot = [&](size_t i) { return records[i].first % slotCount == records[i].second ? 1 : 0; };
    for (size_t end = 0; end < records.size(); ++end) {
        // The run first grows by one record, then loses records at its low end until its ids fit
        // the ring. With ids 10, 49,000 and 50,020, the third is 50,010 above the first, so 10
        // drops out and the other two, 1,020 apart, stay.
        inSlot += ownSlot(end);
        while (int64_t{records[end].first} - records[first].first >= slotCount) inSlot -= ownSlot(first++);
        const size_t n = end + 1 - first;
        // Runs are met in rising id order, so accepting an equal size lets the run with the higher
        // ids win a tie. Since bestInSlot starts at -1, the first run is taken even when none of
        // its records is in its own slot.
        if (inSlot > bestInSlot || (inSlot == bestInSlot && n >= bestEnd - bestFirst)) {
            bestInSlot = inSlot;
            bestFirst = first;
            bestEnd = end + 1;
        }
    }
    for (size_t i = bestFirst; i < bestEnd; ++i) keep[i] = true;
    return keep;
}

}  // namespace

// The whole file mapped read-write and shared, seen as the ring's slots.
class CBKRecogLogBAcc::Mapping {
  public:
    // The view is moved into the object, which owns it from then on; on failure the caller gets
    // null and the text in `error`.
    static std::unique_ptr<Mapping> Open(const std::filesystem::path& file, size_t size, std::string& error) {
        platform::MappedFile view = platform::MappedFile::OpenReadWrite(file, size, error);
        if (!view) return nullptr;
        return std::unique_ptr<Mapping>(new Mapping(std::move(view)));
    }
    // The index is not checked here: callers must pass 0 to kSlotCount - 1. The pointer leads
    // straight into the mapped file, so a write through it changes the file, and it is dead once
    // the Mapping is destroyed.
    BKRecogLogEntry* Slot(int index) const {
        return reinterpret_cast<BKRecogLogEntry*>(view_.Data() + static_cast<size_t>(index) * kBlockSize);
    }

  private:
    explicit Mapping(platform::MappedFile view) : view_(std::move(view)) {}
    platform::MappedFile view_;
};

// ---- time index ----

BKTimeIndex::BKTimeIndex(size_t capacityPow2) : table_(capacityPow2), mask_(capacityPow2 - 1) { Clear(); }

// A negative slot marks an entry as free. The old hash may stay, because a probe looks at the slot
// first.
void BKTimeIndex::Clear() {
    for (Entry& e : table_) e.slot = -1;
    count_ = 0;
}

// Reads 24 bytes whatever the text's length, so a key must be filled with zeros behind its text.
// With other bytes there, two equal times would hash differently and a lookup would miss.
uint32_t BKTimeIndex::Hash(const char* key) {
    uint64_t a, b, c;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, key + 8, 8);
    std::memcpy(&c, key + 16, 8);
    uint64_t h = a * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 31)) + b * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 29)) + c * 0x165667B19E3779F9ull;
    h ^= h >> 32;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
}

// Walks the linear probe run from the key's home position and compares slot number and hash, not
// the text. The walk ends at a free entry, so the table must keep at least one free, or the search
// for an absent key would not end.
bool BKTimeIndex::EraseSlot(const char* key, int slot) {
    const uint32_t hash = Hash(key);
    size_t i = hash & mask_;
    while (table_[i].slot >= 0 && (table_[i].slot != slot || table_[i].hash != hash)) i = (i + 1) & mask_;
    if (table_[i].slot < 0) return false;
    // Backward shift: pull later entries of the probe run into the hole where their home allows.
    for (size_t j = (i + 1) & mask_; table_[j].slot >= 0; j = (j + 1) & mask_) {
        // An entry may move into the hole at i unless its home lies after i and up to j, going
        // round the table's end; there a probe starting at its home would miss it. With i = 2 and
        // j = 4, an entry with home 3 stays and one with home 2 moves. With i = 6 and j = 1 in a
        // table of 8, home 7 stays.
        const size_t home = table_[j].hash & mask_;
        const bool homeInHoleToJ = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeInHoleToJ) {
            table_[i] = table_[j];
            i = j;
        }
    }
    // The last hole ends up where no later entry of the run needs it filled, so it can become free
    // without cutting a probe run and no deleted-marker is needed.
    table_[i].slot = -1;
    --count_;
    return true;
}

// ---- log ----

CBKRecogLogBAcc::TimeKey CBKRecogLogBAcc::KeyOf(const char (&text)[25]) {
    // The zero fill matters: Hash reads past a short text, and those bytes must be the same for
    // equal texts.
    TimeKey key{};
    std::memcpy(key.text, text, strnlen(text, 24));
    return key;
}

// The key is read from the mapped slot at the moment of asking, not from a copy. A slot's text
// must therefore be in place before its key is set, and its old key must leave the index before
// the text is overwritten.
auto CBKRecogLogBAcc::SlotKey() const {
    return [this](int slot) { return KeyOf(m_pMapping->Slot(slot)->RecogEventUTCTime); };
}

// Lookups compare texts, not instants: a record is found when this formatted text equals the one
// in its slot byte for byte, milliseconds included.
CBKRecogLogBAcc::TimeKey CBKRecogLogBAcc::KeyOf(const platform::SystemTime& utc) {
    TimeKey key{};
    std::string text = platform::ToUtf8(FormatSystemTimeText(utc));
    std::memcpy(key.text, text.data(), std::min<size_t>(text.size(), 24));
    return key;
}

// The paths build on one another, and members are initialised in the order of their declaration,
// so the class must declare the program folder, the log folder and the file names in that order.
// The log file is not opened here; that takes a call of OpenBKLogFile.
CBKRecogLogBAcc::CBKRecogLogBAcc()
    : m_strExeDir(GetExeDirectory()),
      m_strLogFolder(m_strExeDir + L"LPR/LDatabase"),
      m_strOldLogFile(m_strLogFolder + L"/LPRRecogLog.ini"),
      m_strLogFile(m_strLogFolder + L"/LPRRecogLogEx.ini"),
      m_UtcClock([] { return platform::NowUtc(); }) {
    const std::wstring root = GetImageDataPath(L"LPR/Lanekeeper.ini", L"General", L"ImageDataPath");
    m_strBKImageFolder = root + L"LPR/BKRecogImg";
    m_strHLinkImageFolder = root + L"LPR/HLinkRIDImg";
    PrintLogSize();
}

CBKRecogLogBAcc::~CBKRecogLogBAcc() {
    CloseBKLogFile();
    m_KeyMap.Clear();
}

void CBKRecogLogBAcc::PrintLogSize() {
    platform::DebugPrintf("\n ** : [CBKRecogLogBAcc] [All part LogSize_v4100 = %d] \n",
                          int{sizeof(BKRecogLogEntry)});
    platform::DebugPrintf("\n ** : [CBKRecogLogBAcc] [Cur All part LogSize = %d] \n",
                          int{sizeof(BKRecogLogEntry)});
}

// Zero or a negative number turns recycling off: RecycleByKeepDays then returns without touching a
// record.
void CBKRecogLogBAcc::SetKeepDays(int days) {
    Guard g(m_Lock);
    m_nKeepDays = days;
}

int CBKRecogLogBAcc::GetKeepDays() {
    Guard g(m_Lock);
    return m_nKeepDays;
}

void CBKRecogLogBAcc::SetUtcClockForTesting(std::function<platform::SystemTime()> clock) {
    Guard g(m_Lock);
    // An empty function brings the real clock back, so RecycleByKeepDays has a clock to call in
    // either case.
    m_UtcClock = clock ? std::move(clock) : [] { return platform::NowUtc(); };
}

// ---- checks and slot access ----

int CBKRecogLogBAcc::QuickCheckAccMemFile() {
    if (m_pMapping) return 1;
    platform::DebugPrintf(
        "\n xxx ------ [CBKRecogLogBAcc] [QuickCheckAccMemFile] [AccFile == NULL] %s ----- xxx \n",
        kPartText);
    return 0;
}

// Takes no lock itself; the methods here call it with m_Lock held. The two names go only into the
// debug line, to show which operation met the closed log.
int CBKRecogLogBAcc::QuickCheckAccMemFileEx(const char* className, const char* methodName) {
    if (m_pMapping) return 1;
    platform::DebugPrintf("\n xxx ------ [%s] [%s] [AccFile == NULL] %s ----- xxx \n", className, methodName,
                          kPartText);
    return 0;
}

int CBKRecogLogBAcc::QuickCheckAccMemData() {
    if (m_nLast >= 0 && m_nFront >= 0 && m_nRear >= 0) return 1;
    if (m_nLast < 0)
        platform::DebugPrintf(
            "\n xxx ------ [CBKRecogLogBAcc] [QuickCheckAccMemData] [AccFile File Last == NULL] %s ----- xxx "
            "\n",
            kPartText);
    if (m_nFront < 0)
        platform::DebugPrintf(
            "\n xxx ------ [CBKRecogLogBAcc] [QuickCheckAccMemData] [AccFile Data Front == NULL] %s ----- "
            "xxx \n",
            kPartText);
    if (m_nRear < 0)
        platform::DebugPrintf(
            "\n xxx ------ [CBKRecogLogBAcc] [QuickCheckAccMemData] [AccFile Data Rear == NULL] %s ----- xxx "
            "\n",
            kPartText);
    return 0;
}

// Opening and closing set these positions together with the mapping under one hold of the lock.
// Each position that is negative gets its own debug line.
int CBKRecogLogBAcc::QuickCheckAccMemDataEx(const char* className, const char* methodName) {
    if (m_nLast >= 0 && m_nFront >= 0 && m_nRear >= 0) return 1;
    if (m_nLast < 0)
        platform::DebugPrintf("\n xxx ------ [%s] [%s] [AccFile File Last == NULL] %s ----- xxx \n",
                              className, methodName, kPartText);
    if (m_nFront < 0)
        platform::DebugPrintf("\n xxx ------ [%s] [%s] [AccFile Data Front == NULL] %s ----- xxx \n",
                              className, methodName, kPartText);
    if (m_nRear < 0)
        platform::DebugPrintf("\n xxx ------ [%s] [%s] [AccFile Data Rear == NULL] %s ----- xxx \n",
                              className, methodName, kPartText);
    return 0;
}

// Gives a pointer into the mapped file, not a copy. The lock covers just this call, so the caller
// must not use the pointer after the log is closed and must expect a later write to reuse the
// slot.
BKRecogLogEntry* CBKRecogLogBAcc::GetSlot(int index) {
    Guard g(m_Lock);
    if (!m_pMapping || index < 0 || index >= kSlotCount) return nullptr;
    return m_pMapping->Slot(index);
}

// Part 0 is the only one there is. GetSlot takes m_Lock again on the same thread, so the lock has
// to allow nested entry. The slot comes back whether or not it holds a record; ValidLog tells.
BKRecogLogEntry* CBKRecogLogBAcc::ReadBKLog(int part, int index) {
    Guard g(m_Lock);
    if (part != 0 || !QuickCheckAccMemFileEx(kClass, "ReadBKLog")) return nullptr;
    return GetSlot(index);
}

// Needs an open mapping. The distance is measured in bytes because slots are kBlockSize apart, as
// in Mapping::Slot; a pointer before the map, behind the last slot or into the middle of a slot
// gives -1.
int CBKRecogLogBAcc::Index(const BKRecogLogEntry* slot) const {
    const auto* base = reinterpret_cast<const uint8_t*>(m_pMapping->Slot(0));
    const auto offset = reinterpret_cast<const uint8_t*>(slot) - base;
    if (offset < 0 || offset % static_cast<ptrdiff_t>(kBlockSize) != 0) return -1;
    const int index = static_cast<int>(offset / static_cast<ptrdiff_t>(kBlockSize));
    return index < kSlotCount ? index : -1;
}

// The caller's `first` and `last` decide where the walk turns; a slot other than `last` steps
// round the whole ring, so slot 49,999 is followed by slot 0.
BKRecogLogEntry* CBKRecogLogBAcc::NextSlot(BKRecogLogEntry* slot, BKRecogLogEntry* first,
                                           BKRecogLogEntry* last) {
    Guard g(m_Lock);
    if (!m_pMapping || !slot) return nullptr;
    if (slot == last) return first;
    const int i = Index(slot);
    return i < 0 ? nullptr : m_pMapping->Slot((i + 1) % kSlotCount);
}

BKRecogLogEntry* CBKRecogLogBAcc::PrevSlot(BKRecogLogEntry* slot, BKRecogLogEntry* first,
                                           BKRecogLogEntry* last) {
    Guard g(m_Lock);
    if (!m_pMapping || !slot) return nullptr;
    if (slot == first) return last;
    // Adding kSlotCount before the step back keeps the remainder from going negative: slot 0 gives
    // (0 + 50,000 - 1) % 50,000 = 49,999.
    const int i = Index(slot);
    return i < 0 ? nullptr : m_pMapping->Slot((i + kSlotCount - 1) % kSlotCount);
}

BKRecogLogEntry* CBKRecogLogBAcc::NextSlotInPart(int part, BKRecogLogEntry* slot) {
    Guard g(m_Lock);
    if (part != 0 || !m_pMapping) return nullptr;
    return NextSlot(slot, m_pMapping->Slot(0), m_pMapping->Slot(kSlotCount - 1));
}

bool CBKRecogLogBAcc::ReadyLocked() const {
    return m_pMapping && m_nLast >= 0 && m_nFront >= 0 && m_nRear >= 0;
}

// The count comes from the ids at both ends, not from looking at each slot: a front with id 120
// and a newest with id 149 give 30. Empty slots between them are counted as well. Needs m_Lock
// held by the caller.
int CBKRecogLogBAcc::CountLocked() const {
    if (!ReadyLocked()) return 0;
    const BKRecogLogEntry* front = m_pMapping->Slot(m_nFront);
    // Front and rear meet both in a full ring and in an empty one; the flag of the front slot
    // tells which it is.
    if (m_nFront == m_nRear) return front->ValidLog ? kSlotCount : 0;
    if (!front->ValidLog || m_nNewest < 0) return 0;
    const BKRecogLogEntry* newest = m_pMapping->Slot(m_nNewest);
    if (!newest->ValidLog) return 0;
    const int64_t span = int64_t{newest->RecogID} - front->RecogID;
    // The cap only keeps the value within an int, not within the ring, so loops that walk by this
    // count limit it to kSlotCount themselves.
    return span < 0 ? 0 : static_cast<int>(std::min<int64_t>(span + 1, INT32_MAX));
}

// ---- open, close, migrate ----

int CBKRecogLogBAcc::OpenBKLogFile() {
    // A result of 0 says that the older file could not be moved yet. A result of 1 does not say
    // that the log is mapped; IsOpen tells that.
    CloseBKLogFile();
    {
        // Until the view is mapped, the log is one to open again later.
        Guard g(m_Lock);
        // Has to follow CloseBKLogFile, which clears this wish. The tick starts the wait that
        // ReopenBKLogFileIfDue measures, so a failed try is not repeated at once.
        m_bReopenWanted = true;
        m_nLastOpenTick = platform::ClockTick();
    }
    // Stopping here keeps a new, empty log from being created. Once the new file exists,
    // MigrateOldLogFile leaves the older one alone, and its records would not come over.
    if (!MigrateOldLogFile()) return 0;
    CreateFullPath(m_strLogFolder);
    const std::filesystem::path file = platform::NativePath(m_strLogFile);
    std::error_code ec;
    // Asked before Mapping::Open, which may create the file. The link itself is looked at, not its
    // target, so a link that leads nowhere counts as existing and is not removed after a failure.
    const bool existed =
        std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
    std::string error;
    // Runs without the lock: growing the file can take a while, and other threads meanwhile just
    // find the log closed.
    std::unique_ptr<Mapping> mapping = Mapping::Open(file, kFileSize, error);
    if (!mapping) {
        // The lanes go on without the log (nothing is mapped and every operation reports it). A new
        // file that could not grow holds nothing and would only keep the space it took.
        if (!existed) std::filesystem::remove(file, ec);
        ReportOpenFailure(platform::FormatW(
            L"[CBKRecogLogBAcc] [OpenBKLogFile] %ls: %ls; records are not kept in the backup log",
            m_strLogFile.c_str(), platform::FromUtf8(error).c_str()));
        return 1;
    }
    Guard g(m_Lock);
    m_pMapping = std::move(mapping);
    m_bReopenWanted = false;
    // After a success, the same reason counts as news again and will be logged if it comes back.
    m_strLastOpenFailure.clear();
    // The positions must be zero or more before RefineAccPtPos runs, or its check would turn it
    // back. In a file without records they stay like this, and the empty slot 0 makes the count 0.
    m_nFirst = 0;
    m_nLast = kSlotCount - 1;
    m_nFront = m_nRear = m_nNewest = 0;
    RefineAccPtPos();
    return 1;
}

bool CBKRecogLogBAcc::IsOpen() {
    Guard g(m_Lock);
    return m_pMapping != nullptr;
}

// Unmapping ends every slot pointer handed out before. Clearing m_bReopenWanted means that a log
// closed on purpose is not opened again by ReopenBKLogFileIfDue.
void CBKRecogLogBAcc::CloseBKLogFile() {
    Guard g(m_Lock);
    m_pMapping.reset();
    m_bReopenWanted = false;
    m_nFirst = m_nLast = m_nFront = m_nRear = m_nNewest = -1;
    m_KeyMap.Clear();
}

// Retries tend to fail for the same reason, so a reason equal to the last one is not logged again.
// The lock is let go before the log line is written.
void CBKRecogLogBAcc::ReportOpenFailure(const std::wstring& reason) {
    {
        Guard g(m_Lock);
        if (reason == m_strLastOpenFailure) return;
        m_strLastOpenFailure = reason;
    }
    LogStoreDamage(L"%ls", reason.c_str());
}

// Returns 1 only when this call brought the log back; a log already open, one closed on purpose
// and a try that is not yet due all give 0.
int CBKRecogLogBAcc::ReopenBKLogFileIfDue() {
    {
        Guard g(m_Lock);
        if (m_pMapping || !m_bReopenWanted) return 0;
        // Unsigned difference: right across the tick's wrap.
        if (platform::ClockTick() - m_nLastOpenTick < kReopenIntervalMs) return 0;
    }
    // The lock is free during this call, so the state is looked at afresh afterwards.
    OpenBKLogFile();
    Guard g(m_Lock);
    if (!m_pMapping) return 0;
    LogStoreDamage(
        L"[CBKRecogLogBAcc] [OpenBKLogFile] %ls opened: records are kept in the backup log again "
        L"(%d held)",
        m_strLogFile.c_str(), CountLocked());
    return 1;
}

// Lines the ring up so that the next record lands in the slot of its id, where GetBKLogByRecogID
// looks for it: id 120,007 belongs in slot 20,007. Call it before the first write that leaves a
// gap in the ids. A result of 0 means that nothing was moved.
int CBKRecogLogBAcc::PlaceRingForId(int nextRecogId) {
    Guard g(m_Lock);
    if (!ReadyLocked() || m_nNewest < 0 || nextRecogId < 0) return 0;
    const int slot = nextRecogId % kSlotCount;
    if (CountLocked() == 0) {
        // With no record to keep, the whole ring may start anywhere; all three positions meet on
        // an empty slot, which reads as an empty ring.
        m_nFront = m_nRear = m_nNewest = slot;
        return 1;
    }
    const BKRecogLogEntry* front = m_pMapping->Slot(m_nFront);
    const BKRecogLogEntry* newest = m_pMapping->Slot(m_nNewest);
    // The ids go on without a gap, so the rear is already right. The sum is made in 64 bits
    // because the newest id may be the largest int.
    if (nextRecogId == int64_t{newest->RecogID} + 1) return 1;
    // Between the newest record and the new id lie only slots of ids that no record here holds.
    if (nextRecogId <= newest->RecogID || int64_t{nextRecogId} - front->RecogID >= kSlotCount) return 0;
    // The slots passed over become holes. With front id 100, newest 149 and next id 200, the ids
    // 150 to 199 stay empty and the count after the write is 101. Id 50,100 is refused, since its
    // slot is the one that front id 100 occupies.
    m_nRear = slot;
    return 1;
}

int CBKRecogLogBAcc::MigrateOldLogFile() {
    const std::filesystem::path oldFile = platform::NativePath(m_strOldLogFile);
    const std::filesystem::path newFile = platform::NativePath(m_strLogFile);
    std::error_code ec;
    // When both files exist, the new one is the log and the older one is not read.
    if (!std::filesystem::exists(oldFile, ec) || std::filesystem::exists(newFile, ec)) return 1;

    // The copy goes to a temporary name and becomes the log only when every block is in it, so a
    // failure leaves the older file as the one to migrate at the next start. The older file itself is
    // only read.
    const std::filesystem::path temp = newFile.string() + ".migrating";
    // Only a copy of ours goes: whatever else takes the name is left as it is.
    auto removeCopy = [&] {
        if (std::filesystem::symlink_status(temp, ec).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(temp, ec);
    };
    // Why the older file stays; the lanes go on without the log meanwhile.
    auto keptOldFile = [&](const std::wstring& why) {
        removeCopy();
        ReportOpenFailure(
            platform::FormatW(L"[CBKRecogLogBAcc] [MigrateOldLogFile] %ls not moved into %ls: %ls; it is "
                              L"kept unchanged, records "
                              L"are not kept in the backup log, and the move is tried again",
                              m_strOldLogFile.c_str(), m_strLogFile.c_str(), why.c_str()));
        return 0;
    };
    // O_NOFOLLOW makes a symbolic link under this name fail to open; the link itself is then set
    // aside, not its target.
    const int in = ::open(oldFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return SetAsideOldLogFile(errno);
    // A copy left by an earlier try holds nothing of value; then the current file must fit beside the
    // older one, or writing it would only fill the volume that the pictures share.
    removeCopy();
    // When the free space cannot be asked for, the move goes on, and a full volume shows up as a
    // failed write instead.
    platform::DiskSpaceInfo space;
    if (platform::QueryDiskSpace(temp, space) && space.availableBytes < kFileSize) {
        ::close(in);
        return keptOldFile(platform::FormatW(L"the volume has %llu bytes free, the log needs %llu",
                                             static_cast<unsigned long long>(space.availableBytes),
                                             static_cast<unsigned long long>(kFileSize)));
    }
    // Something other than a regular file may still hold the name, since removeCopy leaves it;
    // O_NOFOLLOW then refuses a link instead of writing through it.
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        // Saved at once, because closing the other file may change errno before the message is
        // made.
        const int cause = errno;
        ::close(in);
        return keptOldFile(platform::FormatW(L"cannot create %ls (errno %d)",
                                             platform::FromUtf8(temp.string()).c_str(), cause));
    }
    constexpr int kChunkBlocks = 1000;
    std::vector<uint8_t> oldBlocks(static_cast<size_t>(kChunkBlocks) * kOldBlockSize);
    std::vector<uint8_t> newBlocks(static_cast<size_t>(kChunkBlocks) * kBlockSize);
    bool ok = true;
    int readError = 0;
    std::wstring why;
    for (int first = 0; ok && first < kBlockCount; first += kChunkBlocks) {
        const int n = std::min(kChunkBlocks, kBlockCount - first);
        ok = platform::ReadPaddedAt(in, oldBlocks.data(), static_cast<size_t>(n) * kOldBlockSize,
                                    static_cast<off_t>(first) * kOldBlockSize);
        if (!ok) {
            // Kept for two uses: logging may change errno, and a value other than 0 later tells a
            // failed read from a failed write, which end differently.
            readError = errno;
            LogPrint(L"[CBKRecogLogBAcc] [MigrateOldLogFile] read failed at block %d (errno %d)", first,
                     readError);
            break;
        }
        // The buffer is used again for each chunk. Bytes of a new block beyond the old block's
        // size must be zero, not what the chunk before left there.
        std::fill(newBlocks.begin(), newBlocks.end(), 0);
        for (int b = 0; b < n; ++b)
            std::memcpy(&newBlocks[static_cast<size_t>(b) * kBlockSize],
                        &oldBlocks[static_cast<size_t>(b) * kOldBlockSize], kOldBlockSize);
        ok = platform::WriteFullyAt(out, newBlocks.data(), static_cast<size_t>(n) * kBlockSize,
                                    static_cast<off_t>(first) * kBlockSize);
        if (!ok) why = platform::FormatW(L"write failed at block %d (errno %d)", first, errno);
    }
    // Reads errno itself, so it has to be called directly after the step that failed.
    auto fail = [&](const wchar_t* step) {
        why = platform::FormatW(L"%ls failed (errno %d)", step, errno);
        ok = false;
    };
    // The data must be on the disk before the rename, or a power cut could leave the log's name on
    // a file whose blocks were not yet written.
    if (ok && ::fsync(out) != 0) fail(L"flush");
    // The close stands first in the condition, so the file is closed after an earlier failure too;
    // its own error counts only if nothing failed before.
    if (::close(out) != 0 && ok) fail(L"close");
    ::close(in);
    // Both names are in one folder, so the rename happens in one step: a reader finds either no
    // new log or the complete one.
    if (ok && ::rename(temp.c_str(), newFile.c_str()) != 0) fail(L"rename");
    if (!ok) {
        // An older log that cannot be read is no reason to go without a log: it is kept aside and a
        // fresh log starts. A new log that cannot be written leaves the older one for the next try.
        if (readError != 0) {
            removeCopy();
            return SetAsideOldLogFile(readError);
        }
        return keptOldFile(why);
    }
    // Comes after the rename, so at each moment at least one complete file exists. If the removal
    // fails or the program ends just before it, the new file's presence keeps the move from being
    // repeated.
    std::filesystem::remove(oldFile, ec);
    LogPrint(L"[CBKRecogLogBAcc] [MigrateOldLogFile] %ls moved into %ls", m_strOldLogFile.c_str(),
             m_strLogFile.c_str());
    return 1;
}

// Returns 1 on each path, so opening goes on with a fresh log. `cause` is the errno of the failed
// open or read and serves only the log line.
int CBKRecogLogBAcc::SetAsideOldLogFile(int cause) {
    const std::filesystem::path oldFile = platform::NativePath(m_strOldLogFile);
    // Never deleted: the first free name "<old file>.unreadable", "<old file>.unreadable.1", ...
    std::filesystem::path aside = oldFile.string() + ".unreadable";
    std::error_code ec;
    for (int n = 1;
         std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found; ++n) {
        // Gives up when the plain name and the numbers 1 to 1000 are all taken, so the search has
        // an end.
        if (n > 1000) break;
        aside = oldFile.string() + ".unreadable." + std::to_string(n);
    }
    // rename would replace a file already under the target name. The check is therefore made again
    // for the case that the search gave up on a taken name.
    if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found ||
        ::rename(oldFile.c_str(), aside.c_str()) != 0) {
        // It stays where it is, untouched; with the new log in place it is not read again.
        LogPrint(
            L"[CBKRecogLogBAcc] [MigrateOldLogFile] %ls cannot be read (errno %d) nor set aside (errno "
            L"%d): left in place, a new log starts",
            m_strOldLogFile.c_str(), cause, errno);
        return 1;
    }
    LogPrint(
        L"[CBKRecogLogBAcc] [MigrateOldLogFile] %ls cannot be read (errno %d): kept as %ls, a new log "
        L"starts",
        m_strOldLogFile.c_str(), cause, platform::FromUtf8(aside.string()).c_str());
    return 1;
}

// ---- pointers and counts ----

void CBKRecogLogBAcc::RefineAccPtPos() {
    // Works out from the slots what is held only in memory: the key index and the front, newest
    // and rear positions. The ids decide, not the order in the file: records 49,990 to 50,020 in
    // their own slots give front 49,990, newest 20, rear 21 and a count of 31.
    Guard g(m_Lock);
    if (!QuickCheckAccMemFileEx(kClass, "RefineAccPtPos") ||
        !QuickCheckAccMemDataEx(kClass, "RefineAccPtPos"))
        return;
    const auto start = std::chrono::steady_clock::now();
    // Has to come first. A damaged record with a stray id could otherwise become the front or the
    // newest and falsify the count, and its broken time text would enter the index.
    SkipDamagedSlots();
    m_KeyMap.Clear();
    int hi = -1, lo = -1;
    int32_t hiId = 0, loId = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const BKRecogLogEntry* s = m_pMapping->Slot(i);
        if (!s->ValidLog) continue;
        m_KeyMap.Set(KeyOf(s->RecogEventUTCTime).text, i, SlotKey());
        // Testing `hi < 0` takes the first record whatever its id. Of two records with the same id
        // the one in the lower slot stays, because only a strictly larger id replaces it.
        if (hi < 0 || s->RecogID > hiId) hi = i, hiId = s->RecogID;
        if (lo < 0 || s->RecogID < loId) lo = i, loId = s->RecogID;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const int mapCount = static_cast<int>(m_KeyMap.Size());
    // Counts ids from lowest to highest, holes included; a difference from the index's size,
    // printed below, points to gaps in the ids.
    const int64_t span = hi >= 0 ? int64_t{hiId} - loId + 1 : 0;
    platform::DebugPrintf(
        "\n ------  !! [CBKRecogLogBAcc] [RefineAccPtPos] [Check all data in file 0] [%d ms] [map cnt = %d] "
        "!! ----- \n",
        static_cast<int>(ms), mapCount);
    platform::DebugPrintf(
        "\n ------ X !! [CBKRecogLogBAcc] [RefineAccPtPos] [bRegCntEqualMapCnt = %d] [RegCnt = %d ms] [map "
        "cnt = %d] !! "
        "----- \n",
        span == mapCount ? 1 : 0, static_cast<int>(span), mapCount);
    if (hi >= 0) {
        m_nNewest = hi;
        // The slot behind the newest is written next. A newest in slot 49,999 gives rear 0, and in
        // a full ring the rear falls on the front.
        m_nRear = (hi + 1) % kSlotCount;
    }
    if (lo >= 0) m_nFront = lo;

    const int count = CountLocked();
    LogPrint(L"RefineAccPtPos: total log %d", count);
    const bool full = count == kSlotCount;
    // This walk changes nothing; it just logs the holes between front and rear. In a full ring the
    // two are the same slot, so the stop at the rear must not apply there or the walk would end
    // before its first step.
    int cur = m_nFront;
    for (int pos = 1; pos <= std::min(count, kSlotCount); ++pos) {
        if (cur == m_nRear && !full) break;
        if (!m_pMapping->Slot(cur)->ValidLog) LogPrint(L"RefineAccPtPos: check invalid %d", pos);
        cur = (cur + 1) % kSlotCount;
    }
}

// Works in two rounds: each slot is first judged by itself, then the sound ones are judged
// together, because an id can be fine alone and still not fit the ring the others form.
void CBKRecogLogBAcc::SkipDamagedSlots() {
    // A damaged slot gets its flag cleared, so that no reader, lookup or deletion takes it for a
    // record; its other bytes stay as they were.
    int flags = 0, texts = 0, ids = 0, firstSlot = -1;
    std::vector<std::pair<int32_t, int>> records;
    for (int i = 0; i < kSlotCount; ++i) {
        BKRecogLogEntry* s = m_pMapping->Slot(i);
        if (s->ValidLog == 0) continue;
        const SlotDamage damage = DamageOf(*s);
        if (damage == SlotDamage::None) {
            records.emplace_back(s->RecogID, i);
            continue;
        }
        ++(damage == SlotDamage::Flags ? flags : damage == SlotDamage::Texts ? texts : ids);
        if (firstSlot < 0) firstSlot = i;
        s->ValidLog = 0;
    }
    // The call sorts `records`, so keep[i] belongs to records[i] as they stand after it.
    const std::vector<bool> keep = RecordsInRingSpan(records, kSlotCount);
    for (size_t i = 0; i < records.size(); ++i) {
        if (keep[i]) continue;
        ++ids;
        const int slot = records[i].second;
        // The records now come in id order, so the lowest damaged slot has to be searched for; in
        // the first round the slots came in rising order and the first hit was enough.
        if (firstSlot < 0 || slot < firstSlot) firstSlot = slot;
        m_pMapping->Slot(slot)->ValidLog = 0;
    }
    if (flags + texts + ids == 0) return;
    LogStoreDamage(
        L"[CBKRecogLogBAcc] [RefineAccPtPos] %ls: %d damaged records skipped (flags %d, texts %d, ids %d; "
        L"first in slot %d)",
        m_strLogFile.c_str(), flags + texts + ids, flags, texts, ids, firstSlot);
}

void CBKRecogLogBAcc::SkipHolesAtFront() {
    // Nothing to step to while the ring holds no record; otherwise the newest record ends the walk.
    if (m_nNewest < 0 || !m_pMapping->Slot(m_nNewest)->ValidLog) return;
    // CountLocked takes an invalid front for an empty ring, so a hole left there would hide the
    // records behind it. With slots 5 and 6 cleared and 7 valid, a front at 5 moves to 7.
    for (int n = 0; n < kSlotCount && !m_pMapping->Slot(m_nFront)->ValidLog; ++n)
        m_nFront = (m_nFront + 1) % kSlotCount;
}

// Holes between the front and the newest record are part of the count, as it is made from their
// ids.
int CBKRecogLogBAcc::GetLogCount() {
    Guard g(m_Lock);
    if (!QuickCheckAccMemFileEx(kClass, "GetLogCount") || !QuickCheckAccMemDataEx(kClass, "GetLogCount"))
        return 0;
    return CountLocked();
}

// A closed log and an empty one both give -1, so the result alone does not tell them apart.
int CBKRecogLogBAcc::GetMaxValidRecogID() {
    Guard g(m_Lock);
    if (!QuickCheckAccMemFileEx(kClass, "GetMaxValidRecogID") || m_nNewest < 0) return -1;
    const BKRecogLogEntry* newest = m_pMapping->Slot(m_nNewest);
    return newest->ValidLog ? newest->RecogID : -1;
}

// ---- writing and pictures ----

std::wstring CBKRecogLogBAcc::PicturePathOf(const BKRecogLogEntry& entry) const {
    return m_strBKImageFolder + L"/" + WideOf(entry.RecogEventUTCTime, sizeof entry.RecogEventUTCTime) +
           L".jpg";
}

// This picture is named by the record's id, written as an unsigned number, so the name has no
// minus sign.
std::wstring CBKRecogLogBAcc::HardLinkPathOf(const BKRecogLogEntry& entry) const {
    return m_strHLinkImageFolder + L"/" + std::to_wstring(static_cast<uint32_t>(entry.RecogID)) + L".jpg";
}

// `entry` is the mapped slot itself, so the cleared flag reaches the file and later passes skip
// this record. Callers that do not log the paths pass null for them.
void CBKRecogLogBAcc::DeletePictures(BKRecogLogEntry& entry, std::wstring* picturePath,
                                     std::wstring* linkPath) {
    const std::wstring picture = PicturePathOf(entry);
    const std::wstring link = HardLinkPathOf(entry);
    RemoveQuietly(picture);
    RemoveQuietly(link);
    entry.HasBKImage = 0;
    if (picturePath) *picturePath = picture;
    if (linkPath) *linkPath = link;
}

// The record goes into the rear slot, whatever its id. The slot matches the id only while ids
// follow one another; before a gap, PlaceRingForId must move the rear. With the log closed the
// record is dropped and the result is 0.
int CBKRecogLogBAcc::WriteBKLog(const BKRecogLogEntry& entry) {
    Guard g(m_Lock);
    if (!QuickCheckAccMemFileEx(kClass, "WriteBKLog") || !QuickCheckAccMemDataEx(kClass, "WriteBKLog"))
        return 0;
    const int slotIndex = m_nRear;
    // Taken before the write, because the write changes the newest record, from which the count is
    // made.
    const int count = CountLocked();
    BKRecogLogEntry* slot = m_pMapping->Slot(slotIndex);
    if (slot->ValidLog) {
        // The ring is full and this is its oldest record: its pictures and its key go with it.
        if (slot->HasBKImage) DeletePictures(*slot, nullptr, nullptr);
        // Must happen before the copy below, since the old key is read from the slot. The entry is
        // picked by slot number too, so another record with the same time text keeps its own.
        m_KeyMap.EraseSlot(KeyOf(slot->RecogEventUTCTime).text, slotIndex);
    }
    std::memcpy(slot, &entry, sizeof(BKRecogLogEntry));
    m_KeyMap.Set(KeyOf(slot->RecogEventUTCTime).text, slotIndex, SlotKey());
    m_nNewest = slotIndex;
    m_nRear = (slotIndex + 1) % kSlotCount;
    // A ring that was full has just lost its oldest record, so the front moves on with the rear.
    // One that held 49,999 is now full without losing any, and its front stays.
    if (count == kSlotCount) {
        m_nFront = m_nRear;
        SkipHolesAtFront();
    }
    // The next write reads the next slot's flags and time text first: start fetching them now.
    const char* next = reinterpret_cast<const char*>(m_pMapping->Slot(m_nRear));
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + offsetof(BKRecogLogEntry, RecogEventUTCTime), 1);
    // The time text may straddle two cache lines, hence the second address 24 bytes on. A prefetch
    // is a hint and does not alter any result.
    __builtin_prefetch(next + offsetof(BKRecogLogEntry, RecogEventUTCTime) + 24, 1);
    return 1;
}

// A result of 1 means that the slot for this id was copied, not that it holds the id. If slot 7
// holds record 7, a request for 50,007 delivers record 7, so the caller has to compare RecogID and
// ValidLog.
int CBKRecogLogBAcc::GetBKLogByRecogID(int recogId, BKRecogLogEntry& out) {
    Guard g(m_Lock);
    if (recogId < 0) return 0;
    if (!QuickCheckAccMemFileEx(kClass, "GetBKLogByRecogID") ||
        !QuickCheckAccMemDataEx(kClass, "GetBKLogByRecogID"))
        return 0;
    std::memcpy(&out, m_pMapping->Slot(recogId % kSlotCount), sizeof(BKRecogLogEntry));
    return 1;
}

// Deletes pictures from the oldest record on, up to kFreeImagesPerCall; the records themselves
// stay. `deletedPath` names the last picture deleted. endReached is 0 when the call stopped at its
// limit and more may follow, and 1 when the walk ran out of records.
int CBKRecogLogBAcc::FreeOldestBKImage(std::wstring& deletedPath, int& endReached) {
    Guard g(m_Lock);
    deletedPath.clear();
    endReached = 1;
    if (!QuickCheckAccMemFileEx(kClass, "FreeOldestBKImage") ||
        !QuickCheckAccMemDataEx(kClass, "FreeOldestBKImage"))
        return 0;
    // In a full ring front and rear are the same slot, so the test for the rear would end the walk
    // before its first record. Deleting pictures does not change the count, so asking once is
    // enough.
    const bool full = CountLocked() == kSlotCount;
    // Each call starts at the front again; records whose pictures went earlier have their flag
    // cleared and are passed over.
    int cur = m_nFront;
    int freed = 0;
    for (int moves = 0; moves < kSlotCount; ++moves) {
        BKRecogLogEntry* slot = m_pMapping->Slot(cur);
        if (cur == m_nRear && !full) {
            endReached = 1;
            return 1;
        }
        // An empty slot inside the ring is a record skipped as damaged: the records behind it follow.
        if (slot->ValidLog && slot->HasBKImage) {
            endReached = 0;
            DeletePictures(*slot, &deletedPath, nullptr);
            if (++freed == kFreeImagesPerCall) return 1;
        }
        cur = (cur + 1) % kSlotCount;
    }
    endReached = 1;
    return 0;
}

// ---- lookups by time ----

int CBKRecogLogBAcc::GetRecogID_ByMatchEventUTCTime(const platform::SystemTime& utc, int& recogId,
                                                    BKRecogLogEntry& out) {
    // Finds an exact time only, down to the text's last digit; GetRecogID_ByNearEventUTCTime is
    // the one for neighbours. `out` is left alone when no valid slot is found.
    Guard g(m_Lock);
    recogId = -1;
    if (!QuickCheckAccMemFileEx(kClass, "GetRecogID_ByMatchEventUTCTime")) return 0;
    const TimeKey key = KeyOf(utc);
    const int total = CountLocked();
    const int found = m_KeyMap.Find(key.text, SlotKey());
    if (found < 0) {
        platform::DebugPrintf(
            "\n == CBKRecogLogBAcc::GetRecogID_ByMatchEventUTCTime No Lookup  [Enrty = %s] [Total Log %d] == "
            "\n",
            key.text, total);
        return 0;
    }
    const BKRecogLogEntry* slot = m_pMapping->Slot(found);
    if (!slot->ValidLog) {
        platform::DebugPrintf(
            "\n == CBKRecogLogBAcc::GetRecogID_ByMatchEventUTCTime Lookup  [Enrty = %s] [LP = %x] [Invalid "
            "Data] [Total Log %d] == \n",
            key.text, static_cast<unsigned>(found), total);
        return 0;
    }
    std::memcpy(&out, slot, sizeof(BKRecogLogEntry));
    platform::DebugPrintf(
        "\n == CBKRecogLogBAcc::GetRecogID_ByMatchEventUTCTime Lookup  [Enrty = %s] [LP = %x] [RecogID = %d] "
        "[Total Log %d] == \n",
        key.text, static_cast<unsigned>(found), slot->RecogID, total);
    if (slot->RecogID < 0) return 0;
    recogId = slot->RecogID;
    return 1;
}

// Direction 0 finds the earliest record after the time, another direction the latest one before
// it; a record at exactly this time does not count. All records are compared, since ids in order
// do not prove times in order: a clock may be set back.
int CBKRecogLogBAcc::GetRecogID_ByNearEventUTCTime(int direction, const platform::SystemTime& utc,
                                                   int& recogId) {
    Guard g(m_Lock);
    recogId = -1;
    if (!QuickCheckAccMemFileEx(kClass, "GetRecogID_ByNearEventUTCTime") ||
        !QuickCheckAccMemDataEx(kClass, "GetRecogID_ByNearEventUTCTime"))
        return 0;
    const int n = std::min(CountLocked(), int{kSlotCount});
    if (n <= 0) return 0;
    const TimeKey key = KeyOf(utc);
    const BKRecogLogEntry* best = nullptr;
    int cur = direction == 0 ? m_nFront : m_nNewest;
    for (int i = 0; i < n; ++i) {
        const BKRecogLogEntry* s = m_pMapping->Slot(cur);
        if (s->ValidLog) {
            // The texts run from year to milliseconds with fixed widths, so comparing them as text
            // compares the times.
            const int vsKey = strncmp(s->RecogEventUTCTime, key.text, 24);
            if (direction == 0) {
                if (vsKey > 0 && (!best || strncmp(s->RecogEventUTCTime, best->RecogEventUTCTime, 24) < 0))
                    best = s;
            } else {
                if (vsKey < 0 && (!best || strncmp(s->RecogEventUTCTime, best->RecogEventUTCTime, 24) > 0))
                    best = s;
            }
        }
        cur = direction == 0 ? (cur + 1) % kSlotCount : (cur + kSlotCount - 1) % kSlotCount;
    }
    if (!best) return 0;
    recogId = best->RecogID;
    return 1;
}

// Finds the ids strictly between two times, without the records at the times themselves: a start
// matching id 120 and an end matching id 130 give 121 to 129. A result of 1 with ids of -1 means
// that none were found; 0 means that the log is closed. Without rangeFlag just firstId is set.
int CBKRecogLogBAcc::GetRecogID_ByEventUTCTime(const platform::SystemTime& startUtc,
                                               const platform::SystemTime& endUtc, int& firstId, int& lastId,
                                               int rangeFlag) {
    Guard g(m_Lock);
    firstId = lastId = -1;
    if (!ReadyLocked()) {
        // Called for its debug line alone; the decision is already made.
        QuickCheckAccMemFileEx(kClass, "GetRecogID_ByEventUTCTime");
        return 0;
    }
    const int maxId = GetMaxValidRecogID();
    if (maxId < 0) return 1;
    BKRecogLogEntry found;
    int k = -1, id = -1;
    // A start that matches the newest record has no next id, so the search for a later time
    // decides instead.
    if (GetRecogID_ByMatchEventUTCTime(startUtc, k, found) && k + 1 <= maxId) {
        firstId = k + 1;
    } else {
        if (!GetRecogID_ByNearEventUTCTime(0, startUtc, id) || id < 0) return 1;
        firstId = std::min(id, maxId);
    }
    if (!rangeFlag) return 1;
    if (GetRecogID_ByMatchEventUTCTime(endUtc, k, found) && k - 1 >= 0) {
        lastId = k - 1;
    } else {
        if (!GetRecogID_ByNearEventUTCTime(1, endUtc, id) || id < 0) {
            // firstId was already set, but no record lies before the end; both ids must be -1 for
            // an empty range.
            firstId = -1;
            return 1;
        }
        lastId = std::min(id, maxId);
    }
    // Neighbouring records leave nothing between them: a start at id 120 and an end at id 121 give
    // first 121 and last 120, which becomes -1 for both.
    if (firstId < 0 || lastId < 0 || lastId < firstId) firstId = lastId = -1;
    return 1;
}

// ---- recycling ----

void CBKRecogLogBAcc::RecycleByKeepDays() {
    Guard g(m_Lock);
    if (m_nKeepDays <= 0 || !ReadyLocked()) return;
    LogPrint(L"RecycleByKeepDays");
    bool limitValid = false;
    const platform::SystemTime now = m_UtcClock();
    // The product is made in 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    const int64_t limitMs = MillisOf(now, limitValid) - int64_t{m_nKeepDays} * 86400000;
    std::wstring limitText;
    if (limitValid) {
        const platform::SystemTime limit = platform::UnixToSystemTime(limitMs / 1000, limitMs % 1000);
        limitText = platform::FormatW(L"%04d-%02d-%02d %02d:%02d:%02d", limit.wYear, limit.wMonth, limit.wDay,
                                      limit.wHour, limit.wMinute, limit.wSecond);
    }
    // Goes from the oldest record on and stops at the first one to keep, so it relies on the front
    // being the oldest. The bound limits a run to one turn of the ring.
    for (int visited = 0; visited < kSlotCount; ++visited) {
        BKRecogLogEntry* slot = m_pMapping->Slot(m_nFront);
        const int count = CountLocked();
        // Front on rear means an empty ring unless the count says full. The count is made anew
        // each round because the front moves.
        if (!slot->ValidLog || (m_nFront == m_nRear && count != kSlotCount)) break;
        const std::wstring timeText = WideOf(slot->RecogEventUTCTime, sizeof slot->RecogEventUTCTime);
        platform::SystemTime t{};
        // A time text that does not parse stops this run: nothing behind it can be judged either.
        if (!ParseSystemTimeText(timeText, t)) break;
        bool timeValid = false;
        const int64_t ms = MillisOf(t, timeValid);
        // With both times valid, a record up to half a second older than the limit is kept as
        // well: for a limit of 10,000 ms, one at 9,600 stays and stops the run, while one at 9,400
        // goes.
        if (timeValid && limitValid && (ms > limitMs || limitMs - ms <= 500)) {
            LogPrint(L"RecycleByKeepDays(%d): Stop after %ls , keep: %ls, count: %d", m_nKeepDays,
                     timeText.c_str(), limitText.c_str(), count);
            break;
        }
        std::wstring picture, link;
        if (slot->HasBKImage) DeletePictures(*slot, &picture, &link);
        // Clearing the flag leaves the other bytes in place, so the time text can still be read
        // for removing the key.
        slot->ValidLog = 0;
        m_KeyMap.EraseSlot(KeyOf(slot->RecogEventUTCTime).text, m_nFront);
        // Asked before the front moves. When the last record goes, the newest position follows the
        // front, so both stand on the rear and the ring reads as empty.
        const bool onlyRecord = m_nFront == m_nNewest;
        m_nFront = (m_nFront + 1) % kSlotCount;
        if (onlyRecord) m_nNewest = m_nFront;
        SkipHolesAtFront();
        LogPrint(L"RecycleByKeepDays(%d): Delete %ls, img: %ls, %ls, count: %d", m_nKeepDays,
                 timeText.c_str(), picture.c_str(), link.c_str(), count);
    }
}

}  // namespace lanekeeper
