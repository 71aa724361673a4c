// The backup recognition log: the last 50,000 finished records of Lanekeeper in one memory-mapped file,
// LPR/LDatabase/LPRRecogLogEx.ini, as a ring of fixed slots. A record with id n lies in slot n mod 50,000.
// The file is exactly 51,210,240 bytes: 50,010 blocks of 1,024 bytes, no header; block i (0..49,999)
// holds slot i as a 540-byte BKRecogLogEntry at its start, the rest of a block is reserved (zero), and the
// last ten blocks are never touched by the ring. The log also deletes a record's backed-up picture and
// its hard link when the record is overwritten, when picture space must be freed and when it expires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locks.h"
#include "platform/base/time.h"

namespace lanekeeper {

// One slot of the file; every offset is fixed (little-endian integers, UTF-16LE plate texts, 8-bit time
// and card texts, explicit reserved bytes).
struct BKRecogLogEntry {
    int32_t ValidLog;    // 1 = the slot holds a record
    int32_t HasBKImage;  // 1 = the record's picture and hard link exist
    int32_t RecogID;
    char16_t RecogPlateID[40];
    char16_t MatchPlateID[40];
    int32_t PlateIDZone[4];  // left, top, right, bottom
    int32_t PlateIDRecogRate[40];
    int32_t IdentityID;
    int32_t MessageID;
    int32_t EventID;
    int32_t RecogCamID;
    int32_t LaneID;
    int32_t LaneDirection;
    int32_t TriggerModeID;
    char RecogEventUTCTime[25];  // "2024-01-05 07.08.09.010": the record's key
    char RecogEventLocalTime[25];
    char RecogCBLocalTime[25];
    uint8_t Reserved451;
    int32_t ExtValid;
    int32_t LogVersion;
    int32_t RecogFKLocalCamID;
    uint16_t nCardCode;  // low 16 bits of the record's value
    char szCardNoInt[21];
    uint8_t Reserved487;
    uint16_t nCardCodeRecog;
    char szCardNoIntRecog[21];
    uint8_t Reserved511;
    char szCardNoReg[21];
    uint8_t Reserved533[3];
    int32_t nRecogResult;
};
static_assert(sizeof(BKRecogLogEntry) == 540);
static_assert(offsetof(BKRecogLogEntry, HasBKImage) == 4 && offsetof(BKRecogLogEntry, RecogID) == 8);
static_assert(offsetof(BKRecogLogEntry, RecogPlateID) == 12 && offsetof(BKRecogLogEntry, MatchPlateID) == 92);
static_assert(offsetof(BKRecogLogEntry, PlateIDZone) == 172 &&
              offsetof(BKRecogLogEntry, PlateIDRecogRate) == 188);
static_assert(offsetof(BKRecogLogEntry, IdentityID) == 348 &&
              offsetof(BKRecogLogEntry, TriggerModeID) == 372);
static_assert(offsetof(BKRecogLogEntry, RecogEventUTCTime) == 376);
static_assert(offsetof(BKRecogLogEntry, RecogEventLocalTime) == 401);
static_assert(offsetof(BKRecogLogEntry, RecogCBLocalTime) == 426);
static_assert(offsetof(BKRecogLogEntry, Reserved451) == 451 && offsetof(BKRecogLogEntry, ExtValid) == 452);
static_assert(offsetof(BKRecogLogEntry, LogVersion) == 456 &&
              offsetof(BKRecogLogEntry, RecogFKLocalCamID) == 460);
static_assert(offsetof(BKRecogLogEntry, nCardCode) == 464 && offsetof(BKRecogLogEntry, szCardNoInt) == 466);
static_assert(offsetof(BKRecogLogEntry, Reserved487) == 487 &&
              offsetof(BKRecogLogEntry, nCardCodeRecog) == 488);
static_assert(offsetof(BKRecogLogEntry, szCardNoIntRecog) == 490 &&
              offsetof(BKRecogLogEntry, Reserved511) == 511);
static_assert(offsetof(BKRecogLogEntry, szCardNoReg) == 512 && offsetof(BKRecogLogEntry, Reserved533) == 533);
static_assert(offsetof(BKRecogLogEntry, nRecogResult) == 536);

// The backup log's time index: a record's time text (at most 24 characters, zero-padded) -> its slot.
// Open addressing with linear probing and backward-shift deletion. An entry holds only the text's hash
// and the slot; the text itself is the slot's, read through `textOf(slot)` when two hashes are equal.
// Each slot has at most one key, so a key is removed by its slot without reading any text, and a write
// of a full ring costs two probes and no allocation.
class BKTimeIndex {
  public:
    static constexpr size_t kKeyBytes = 24;
    explicit BKTimeIndex(size_t capacityPow2 = size_t{1} << 17);
    void Clear();
    size_t Size() const { return count_; }
    static uint32_t Hash(const char* key);

    // Slot of the key, or -1. textOf(slot) gives the zero-padded key text of a slot.
    template <class TextOf>
    int Find(const char* key, TextOf&& textOf) const {
        const uint32_t hash = Hash(key);
        for (size_t i = hash & mask_; table_[i].slot >= 0; i = (i + 1) & mask_)
            if (table_[i].hash == hash && std::memcmp(textOf(table_[i].slot).data(), key, kKeyBytes) == 0)
                return table_[i].slot;
        return -1;
    }
    // Maps the key to the slot, replacing an earlier slot of the same key.
    template <class TextOf>
    void Set(const char* key, int slot, TextOf&& textOf) {
        const uint32_t hash = Hash(key);
        size_t i = hash & mask_;
        for (; table_[i].slot >= 0; i = (i + 1) & mask_) {
            if (table_[i].hash == hash && std::memcmp(textOf(table_[i].slot).data(), key, kKeyBytes) == 0) {
                table_[i].slot = slot;
                return;
            }
        }
        table_[i] = Entry{hash, slot};
        ++count_;
    }
    // Removes the key of `slot` (whose text is `key`), if the index holds it.
    bool EraseSlot(const char* key, int slot);

  private:
    struct Entry {
        uint32_t hash;
        int32_t slot;  // -1: empty
    };

    std::vector<Entry> table_;
    size_t mask_;
    size_t count_ = 0;
};

class CBKRecogLogBAcc {
  public:
    static constexpr int kSlotCount = 50000;
    static constexpr int kBlockCount = 50010;
    static constexpr size_t kBlockSize = 1024;
    static constexpr size_t kFileSize = kBlockCount * kBlockSize;  // 51,210,240
    static constexpr int kOldBlockSize = 512;
    static constexpr int kFreeImagesPerCall = 100;
    static constexpr uint32_t kReopenIntervalMs = 60000;

    // Paths from the executable folder and the picture root (LPR/Lanekeeper.ini [General] ImageDataPath).
    CBKRecogLogBAcc();
    ~CBKRecogLogBAcc();
    CBKRecogLogBAcc(const CBKRecogLogBAcc&) = delete;
    CBKRecogLogBAcc& operator=(const CBKRecogLogBAcc&) = delete;

    // 0 when an older log could not be migrated; else 1: the log is mapped and ready, or, when the file
    // could not be opened, grown or mapped (the reason is logged), nothing is mapped and the log keeps
    // no records (IsOpen tells which). Either way a log left closed is opened again later
    // (ReopenBKLogFileIfDue).
    int OpenBKLogFile();
    bool IsOpen();
    // Unmaps the view; a log closed here is not opened again by ReopenBKLogFileIfDue.
    void CloseBKLogFile();
    // While a log that could not be opened (or migrated) stays closed, opens it again, at most once per
    // kReopenIntervalMs of the program's clock (platform::ClockTick) since the last try. 1 when the log
    // opened by this call (one log line says so), else 0.
    int ReopenBKLogFileIfDue();
    // Places the rear so that the record with id `nextRecogId` is written into its own slot (id mod
    // 50,000), for a log that opened while records went on with ids of their own: an empty ring moves
    // there whole; a ring whose newest id is lower leaves the slots of the ids in between empty (holes,
    // as a damaged record leaves), as long as the ids from its oldest record on still fit the ring.
    // 1 when the next write goes to that slot; 0 when not ready or the id does not fit (the caller then
    // continues after GetMaxValidRecogID).
    int PlaceRingForId(int nextRecogId);
    // Moves an older log of 512-byte blocks (LPRRecogLog.ini) into the current file: 1 done or nothing to
    // do, 0 failed (the older file is kept untouched, a partial copy is removed, the current file is not
    // created, and the move is tried again at the next open). A volume without room for the current
    // file is not written at all.
    int MigrateOldLogFile();
    // Moves an older log that cannot be read out of the way (never deleting it); 1: a new log may start.
    int SetAsideOldLogFile(int cause);

    int GetLogCount();
    int GetMaxValidRecogID();
    // 1 written into the rear slot; 0 when the log is not ready.
    int WriteBKLog(const BKRecogLogEntry& entry);
    // Copies slot id mod 50,000, whatever it holds; 0 for a negative id or when not ready.
    int GetBKLogByRecogID(int recogId, BKRecogLogEntry& out);
    // Deletes the pictures of up to 100 of the oldest records that still have them. `endReached` is 1
    // when no record with a picture is left.
    int FreeOldestBKImage(std::wstring& deletedPath, int& endReached);
    // Ids of the records strictly between two UTC times (-1 when none).
    int GetRecogID_ByEventUTCTime(const platform::SystemTime& startUtc, const platform::SystemTime& endUtc,
                                  int& firstId, int& lastId, int rangeFlag);
    int GetRecogID_ByMatchEventUTCTime(const platform::SystemTime& utc, int& recogId, BKRecogLogEntry& out);
    // direction 0: the nearest record strictly after the time; 1: strictly before.
    int GetRecogID_ByNearEventUTCTime(int direction, const platform::SystemTime& utc, int& recogId);
    void RecycleByKeepDays();
    void RefineAccPtPos();

    void SetKeepDays(int days);
    int GetKeepDays();
    // The UTC clock of recycling; tests inject a fixed "now".
    void SetUtcClockForTesting(std::function<platform::SystemTime()> clock);

    // Slots of the mapped view; null when not mapped or out of range.
    BKRecogLogEntry* GetSlot(int index);
    BKRecogLogEntry* ReadBKLog(int part, int index);
    BKRecogLogEntry* NextSlot(BKRecogLogEntry* slot, BKRecogLogEntry* first, BKRecogLogEntry* last);
    BKRecogLogEntry* PrevSlot(BKRecogLogEntry* slot, BKRecogLogEntry* first, BKRecogLogEntry* last);
    BKRecogLogEntry* NextSlotInPart(int part, BKRecogLogEntry* slot);

    int QuickCheckAccMemFile();
    int QuickCheckAccMemFileEx(const char* className, const char* methodName);
    int QuickCheckAccMemData();
    int QuickCheckAccMemDataEx(const char* className, const char* methodName);

    const std::wstring& LogFilePath() const { return m_strLogFile; }
    const std::wstring& OldLogFilePath() const { return m_strOldLogFile; }
    const std::wstring& PictureFolder() const { return m_strBKImageFolder; }
    const std::wstring& HardLinkFolder() const { return m_strHLinkImageFolder; }

    // "<picture folder>/<time text>.jpg" and "<hard-link folder>/<id as unsigned>.jpg" of an entry.
    std::wstring PicturePathOf(const BKRecogLogEntry& entry) const;
    std::wstring HardLinkPathOf(const BKRecogLogEntry& entry) const;

  private:
    class Mapping;
    // Key of the time map: the entry's time text, at most 24 characters.
    struct TimeKey {
        char text[25];
        const char* data() const { return text; }
    };
    static TimeKey KeyOf(const char (&text)[25]);
    static TimeKey KeyOf(const platform::SystemTime& utc);
    // The key text of a mapped slot, for the time index.
    auto SlotKey() const;

    // Clears the flag of every slot that breaks the rules of a record (flags other than 0 and 1, a text
    // without its end, a key that is not a time text, an id that is negative or outside the ring's span
    // of ids) and logs how many there were.
    void SkipDamagedSlots();
    int CountLocked() const;
    // Moves front past empty slots to the oldest record. A record skipped as damaged leaves an empty
    // slot inside the ring; front always names a record while there is one, so the count, recycling,
    // freeing and the lookups that start from it go on past such a hole.
    void SkipHolesAtFront();
    bool ReadyLocked() const;
    int Index(const BKRecogLogEntry* slot) const;
    // Deletes an entry's picture and hard link (missing files are ignored) and clears HasBKImage.
    void DeletePictures(BKRecogLogEntry& entry, std::wstring* picturePath, std::wstring* linkPath);
    void PrintLogSize();
    // Logs why the log stays closed, once for each new reason (a retry that fails the same way is quiet).
    void ReportOpenFailure(const std::wstring& reason);

    int m_nKeepDays = 0;
    std::wstring m_strExeDir;
    std::wstring m_strLogFolder;
    std::wstring m_strOldLogFile;
    std::wstring m_strLogFile;
    std::wstring m_strBKImageFolder;
    std::wstring m_strHLinkImageFolder;
    platform::CriticalSection m_Lock;
    std::unique_ptr<Mapping> m_pMapping;
    // Ring positions as slot indexes; -1 while nothing is mapped.
    int m_nFirst = -1;
    int m_nLast = -1;
    int m_nFront = -1;
    int m_nRear = -1;
    int m_nNewest = -1;
    BKTimeIndex m_KeyMap;
    std::function<platform::SystemTime()> m_UtcClock;
    // Set when an open left the log closed; the tick of that try and the reason last logged.
    bool m_bReopenWanted = false;
    uint32_t m_nLastOpenTick = 0;
    std::wstring m_strLastOpenFailure;
};

}  // namespace lanekeeper
