// The result thread: every queued recognition result becomes a finished record. Each pass watches the
// lanes' authentication modes, feeds completed lane operations and answered gate-open requests in,
// pops the oldest callback record with its picture and decides it at once (plate or card mode),
// filters repeats (plate-or-card mode) or pairs a plate with a card (plate-and-card mode). Kept records
// are post-processed: unique event time, viewer, recognition id, overlay, picture backup, backup log
// and the manager's log buffer.
//
// A record that the backup log refuses (or that has no backup log to go to) keeps its recognition id:
// the next record gets a new one, so no two records ever carry the same id.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "suite/Portlatch/Portlatch.h"

namespace lanekeeper {

namespace {

using ResultHold = platform::ScopedLock<platform::CriticalSection>;

constexpr uint32_t kMsgLogDelivery = 27137;  // wParam 3: lParam = mode << 16 | lane
// The set and the list hold the same keys; the list adds their age. Once 10000 are held, the
// oldest leaves both before a new one enters, so an event time is kept unique against the last
// 10000 records at most.
constexpr size_t kRecentTimeKeyLimit = 10000;
// A record with id 1 pulses the gate in every mode decided here. Id 21 does so for direct and
// plate-or-card decisions, but not when a plate and a card are paired.
constexpr int kDecidedOpen = 1;
constexpr int kUnregisteredOpen = 21;

// For these two ids the decision paths below send no message trigger, though the record itself
// still goes on to be handled.
bool IsGateNotReady(int msgId) { return msgId == -100 || msgId == -200; }

// Now as a date-time in local time; status 1 when the clock's time cannot be converted.
OleDateTime ResultNow() {
    OleDateTime now;
    // Callers must test m_status before they use m_dt: the repeat filter lets the record through
    // on a failed clock, and the plate-and-card timer counts 0 seconds.
    now.m_status = platform::SystemTimeToOleDate(platform::ClockNowLocal(), now.m_dt) ? 0 : 1;
    return now;
}

// Whole seconds between two date-times, rounded half away from zero.
int ElapsedSecs(double from, double to) {
    // Date-times count in days, hence the 86400. The rounding widens every limit compared with the
    // result by almost half a second: 5.4 seconds gives 5 and is still within a limit of 5, while
    // 5.6 gives 6 and is not.
    const double secs = (to - from) * 86400.0;
    return static_cast<int>(secs + (secs < 0 ? -0.5 : 0.5));
}

// The event-time key: milliseconds of day-of-month, hour, minute, second, wrapping in 32 bits.
uint32_t EventTimeKey(const platform::SystemTime& t) {
    // Month and year are left out, so equal times on the same day of two months share a key. The
    // highest key of a valid date, day 31 at 23:59:59.999, is 2764799999 and still fits 32 bits.
    uint32_t k = t.wDay;
    k = k * 24u + t.wHour;
    k = k * 60u + t.wMinute;
    k = k * 60u + t.wSecond;
    return k * 1000u + t.wMilliseconds;
}

std::string ResultUtf8(std::wstring_view text) { return platform::ToUtf8(text); }

// A wide field into an 8-bit field of `size` bytes, cut on a character boundary.
void ToAnsiField(char* field, size_t size, std::wstring_view text) {
    // Zeroing the whole field first leaves no old bytes behind a shorter text, and cutting at size
    // - 1 keeps the last byte as the terminator. The size must be at least 1, because size - 1
    // would wrap for 0.
    std::memset(field, 0, size);
    platform::CopyBounded(field, size, platform::Utf8Prefix(ResultUtf8(text), size - 1));
}

void ToUtf16Field(char16_t* field, size_t units, std::wstring_view text) {
    std::memset(field, 0, units * sizeof(char16_t));
    std::u16string wide = platform::ToUtf16(text);
    // The text is cut to units - 1, so the last unit stays zero from the memset and the field is
    // always terminated.
    if (wide.size() > units - 1) wide.resize(units - 1);
    std::memcpy(field, wide.data(), wide.size() * sizeof(char16_t));
}

template <size_t N>
void FromAnsiField(wchar_t (&dst)[N], const char* field, size_t size) {
    SetRecordText(dst, platform::FromUtf8(platform::FixedFieldText(field, size)));
}

template <size_t N>
void FromUtf16Field(wchar_t (&dst)[N], const char16_t* field, size_t units) {
    SetRecordText(dst, platform::FromUtf16(platform::FixedFieldText(field, units)));
}

// The record's picture as the picture buffer holds it now: a record that waits keeps its own copy,
// since the buffer takes the picture of every record popped after it.
std::vector<uint8_t> KeepPicture(const Recognition_Log& log, const VideoBuffer& buffer) {
    // Pictures take two bytes per pixel, so 1920 x 1080 needs 4147200 bytes. The cast comes first
    // to make the product in 64 bits; sizes that are zero, negative or above INT32_MAX give an
    // empty picture instead of a wrong allocation.
    const long long bytes = static_cast<long long>(log.ImageWidth) * log.ImageHeight * 2;
    if (!buffer.data() || bytes <= 0 || bytes > INT32_MAX) return {};
    // As large as the picture is read later, whatever the buffer held of it.
    std::vector<uint8_t> picture(static_cast<size_t>(bytes), 0);
    // The copy stops at the smaller of the two sizes. If the buffer is shorter than the picture,
    // the rest keeps the zeros it was created with.
    std::memcpy(picture.data(), buffer.data(),
                static_cast<size_t>(std::min<long long>(bytes, buffer.size())));
    return picture;
}

// Gives a waiting record without a picture a pointer that is not null. PostProcLog and
// HandOverParking take null to mean the shared picture buffer, which by then may hold the picture
// of a different record.
const uint8_t* PictureOrNone(const std::vector<uint8_t>& picture) {
    static const uint8_t kNone[16] = {};
    return picture.empty() ? kNone : picture.data();
}

void RemoveFileIfNamed(const std::wstring& path) {
    // An empty path means that no file was made. The error code overload keeps a missing or locked
    // file from throwing on the result thread; such a failure is ignored.
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(platform::NativePath(path), ec);
}

// Moves a time forward by `ms` milliseconds through the date-time arithmetic (the day and further
// carry as they must).
platform::SystemTime AddMilliseconds(const platform::SystemTime& t, uint32_t ms) {
    // File times count in units of 100 nanoseconds, so one millisecond is 10000 units. Adding 1 ms
    // to 23:59:59.999 gives 00:00:00.000 of the next day. If either conversion fails, the time
    // comes back unchanged.
    platform::FileTime ft{};
    if (!platform::SystemTimeToFileTime(t, ft)) return t;
    platform::SystemTime out{};
    if (!platform::FileTimeToSystemTime(ft + static_cast<platform::FileTime>(ms) * 10000u, out)) return t;
    return out;
}

}  // namespace

void ClearCardCacheMap(std::array<CVCoreProc::CardCacheMap, kCoreLaneCount>& caches, int lane) {
    if (lane < 0 || lane >= kCoreLaneCount) return;
    caches[lane].clear();
}

// Fills the part of the entry up to the three text times and no more. ExtValid, the log version,
// the card fields and nRecogResult are left to the caller, which must have zeroed the entry
// before; PostProcLog does both.
void RecognitionLogToBKRecogLog(BKRecogLogEntry& entry, const Recognition_Log& log) {
    entry.ValidLog = log.ValidLog;
    entry.HasBKImage = log.HasBKImage;
    entry.RecogID = log.RecogID;
    ToUtf16Field(entry.RecogPlateID, kPlateTextUnits, RecordText(log.RecogPlateID));
    ToUtf16Field(entry.MatchPlateID, kPlateTextUnits, RecordText(log.MatchPlateID));
    std::memcpy(entry.PlateIDZone, log.PlateIDZone, sizeof(entry.PlateIDZone));
    std::memcpy(entry.PlateIDRecogRate, log.PlateIDRecogRate, sizeof(entry.PlateIDRecogRate));
    entry.IdentityID = log.IdentityID;
    entry.MessageID = log.MessageID;
    entry.EventID = log.EventID;
    entry.RecogCamID = log.RecogCamID;
    entry.LaneID = log.LaneID;
    entry.LaneDirection = log.LaneDirection;
    entry.TriggerModeID = log.TriggerModeID;
    ToAnsiField(entry.RecogEventUTCTime, 25, FormatSystemTimeText(log.RecogEventUTCTime));
    ToAnsiField(entry.RecogEventLocalTime, 25, FormatSystemTimeText(log.RecogEventLocalTime));
    ToAnsiField(entry.RecogCBLocalTime, 25, FormatSystemTimeText(log.RecogCBLocalTime));
}

// Reads back the extension fields too, which the opposite conversion leaves to its caller. Fields
// without a counterpart in the entry, such as the picture size and RecogPhotoPath, keep what the
// given log held, so a reused log should be initialised first.
void BKRecogLogToRecognitionLog(const BKRecogLogEntry& entry, Recognition_Log& log) {
    log.ValidLog = entry.ValidLog;
    log.HasBKImage = entry.HasBKImage;
    log.RecogID = entry.RecogID;
    FromUtf16Field(log.RecogPlateID, entry.RecogPlateID, kPlateTextUnits);
    FromUtf16Field(log.MatchPlateID, entry.MatchPlateID, kPlateTextUnits);
    std::memcpy(log.PlateIDZone, entry.PlateIDZone, sizeof(log.PlateIDZone));
    std::memcpy(log.PlateIDRecogRate, entry.PlateIDRecogRate, sizeof(log.PlateIDRecogRate));
    log.IdentityID = entry.IdentityID;
    log.MessageID = entry.MessageID;
    log.EventID = entry.EventID;
    log.RecogCamID = entry.RecogCamID;
    log.LaneID = entry.LaneID;
    log.LaneDirection = entry.LaneDirection;
    log.TriggerModeID = entry.TriggerModeID;
    auto timeOf = [](const char* field, platform::SystemTime& t) {
        ParseSystemTimeText(platform::FromUtf8(platform::FixedFieldText(field, 25)), t);
    };
    timeOf(entry.RecogEventUTCTime, log.RecogEventUTCTime);
    timeOf(entry.RecogEventLocalTime, log.RecogEventLocalTime);
    timeOf(entry.RecogCBLocalTime, log.RecogCBLocalTime);
    // The opposite conversion does not write the UTC callback time, so it is cleared here; a
    // reused log would otherwise show the time of an earlier record.
    log.RecogCBUTCTime = platform::SystemTime{};
    log.ExtValid = entry.ExtValid;
    log.LogVersion = entry.LogVersion;
    log.RecogFKLocalCamID = entry.RecogFKLocalCamID;
    FromAnsiField(log.szCardNoInt, entry.szCardNoInt, sizeof(entry.szCardNoInt));
    FromAnsiField(log.szCardNoReg, entry.szCardNoReg, sizeof(entry.szCardNoReg));
    FromAnsiField(log.szCardNoIntRecog, entry.szCardNoIntRecog, sizeof(entry.szCardNoIntRecog));
    log.nCardCode = entry.nCardCode;
    log.nCardCodeRecog = entry.nCardCodeRecog;
    log.nRecogResult = entry.nRecogResult;
}

int CVCoreProc::IsLaneEnabled(int fkLane) {
    // The lock covers both the size check and the read, so the table cannot change between them
    // under a holder of the same lock. A lane outside the table counts as disabled.
    ResultHold hold(m_csBasicInfo);
    if (fkLane < 0 || fkLane >= static_cast<int>(m_LaneBasicInfo.size())) return 0;
    return m_LaneBasicInfo[fkLane].EnLane != 0 ? 1 : 0;
}

// Starts from an initialised log, so what the callback does not supply keeps its initial value.
// Camera, trigger mode and direction come from the lane tables instead, and are -1 when the lane
// is not in them.
void CVCoreProc::CBDataToRecognitionLog(const E_RecogCallback_Data& data, Recognition_Log& log) {
    log.Init();
    // The byte counts here are those of the log's arrays, so each source array must be at least as
    // large. Widening a log field means widening the callback field with it.
    std::memcpy(log.RecogPlateID, data.szPlate, sizeof(log.RecogPlateID));
    std::memcpy(log.PlateIDZone, data.PlateZone, sizeof(log.PlateIDZone));
    std::memcpy(log.PlateIDRecogRate, data.nCharRate, sizeof(log.PlateIDRecogRate));
    log.RecogEventUTCTime = data.stEventUTCTime;
    log.RecogEventLocalTime = data.stEventLocalTime;
    log.RecogCBUTCTime = data.stCBUTCTime;
    log.RecogCBLocalTime = data.stCBLocalTime;
    std::memcpy(log.PlateIDOld, data.szPlateOld, sizeof(log.PlateIDOld));
    std::memcpy(log.Operator, data.szOperator, sizeof(log.Operator));
    log.LogVersion = kLogVersionCurrent;
    log.ExtValid = 1;
    log.LaneID = data.nLaneID;
    log.RecogFKLocalCamID = data.nCamIndex;
    log.ExportRS232 = 0;
    log.ImageWidth = data.nImageWidth;
    log.ImageHeight = data.nImageHeight;
    log.PlateHeight = data.nPlateHeight;
    log.EventID = data.nEventType;
    // Event type 1 is a card event: it alone takes over the card fields, and the callback's plate
    // also becomes the matched plate. For other types the card fields and MatchPlateID stay as
    // Init left them.
    if (data.nEventType == 1) {
        log.nCardCode = data.nCardCode;
        log.nCardCodeRecog = data.nCardCodeRecog;
        std::memcpy(log.szCardNoInt, data.szCardNoInt, sizeof(log.szCardNoInt));
        std::memcpy(log.szCardNoIntRecog, data.szCardNoIntRecog, sizeof(log.szCardNoIntRecog));
        std::memcpy(log.MatchPlateID, data.szPlate, sizeof(log.MatchPlateID));
    }
    log.nRecogResult = data.nRecogResult;
    {
        // The two tables have separate locks, taken one after the other in their own blocks. They
        // are never held together here, so no lock order arises between them.
        ResultHold lane(m_csLaneCfg);
        if (data.nLaneID >= 0 && data.nLaneID < static_cast<int>(m_LaneCamInfo.size())) {
            const tagLaneMapp2CamInfo& row = m_LaneCamInfo[data.nLaneID];
            log.RecogCamID = (data.nCamIndex >= 0 && data.nCamIndex < kLaneCamSlots)
                                 ? row.RecogCamArray[data.nCamIndex]
                                 : -1;
            log.TriggerModeID = row.Recog_TriggerMode;
        } else {
            log.RecogCamID = -1;
            log.TriggerModeID = -1;
        }
    }
    {
        ResultHold basic(m_csBasicInfo);
        log.LaneDirection = (data.nLaneID >= 0 && data.nLaneID < static_cast<int>(m_LaneBasicInfo.size()))
                                ? m_LaneBasicInfo[data.nLaneID].LaneDirection
                                : -1;
    }
}

void CVCoreProc::AdjustLogEventTime(Recognition_Log& log) {
    // Two records at 10:00:00.500 get different times: the first keeps its key, the second finds
    // it taken, moves to the next free key and is shifted by k - k0 = 1 ms to .501. The search
    // must end, since at most 10000 keys are held.
    const uint32_t k0 = EventTimeKey(log.RecogEventUTCTime);
    uint32_t k = k0;
    while (m_RecordTimeKeyMap.count(k)) ++k;
    if (k != k0) {
        log.RecogEventUTCTime = AddMilliseconds(log.RecogEventUTCTime, k - k0);
        platform::SystemTime local{};
        // Local time is worked out again from the shifted UTC time so that the pair still agrees.
        // If the conversion fails, the old local time stays.
        if (platform::UtcToLocal(log.RecogEventUTCTime, local)) log.RecogEventLocalTime = local;
        const platform::SystemTime& t = log.RecogEventUTCTime;
        LogPrint(
            L"[PostProcLog] Lane ID: %d, Plate: (%ls), new Event UTC Time: %04d-%02d-%02d "
            L"%02d:%02d:%02d.%03d",
            log.LaneID, std::wstring(RecordText(log.RecogPlateID)).c_str(), t.wYear, t.wMonth, t.wDay,
            t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    }
    // List and set must change together. A key erased from one alone would either block its time
    // for good or be forgotten too early.
    if (m_RecordTimeKeyList.size() >= kRecentTimeKeyLimit) {
        m_RecordTimeKeyMap.erase(m_RecordTimeKeyList.front());
        m_RecordTimeKeyList.pop_front();
    }
    m_RecordTimeKeyMap.insert(k);
    m_RecordTimeKeyList.push_back(k);
}

// Changes the given log in place: event time, RecogID and RecogPhotoPath. recogId is the pass
// state's counter, holding the last id given out. A null ownPicture means that the picture lies in
// the shared buffer, so records that waited must bring their own.
void CVCoreProc::PostProcLog(Recognition_Log& log, int& recogId, const uint8_t* ownPicture) {
    AdjustLogEventTime(log);
    CoreMainWindow* dlg = GetMainDlg();
    // A backup log that could not be opened is tried again before a record would be refused. When it
    // opens, each record must still lie in the slot of its id: the ring is placed for the next id, or,
    // when that id does not fit it (the ring's newest is higher, or too far below), the ids go on after
    // its newest, as after a restart.
    if (m_pBKRecogLog && m_pBKRecogLog->ReopenBKLogFileIfDue()) {
        // With recogId at 120 and a newest stored id of 150, the counter jumps to 150 and this
        // record becomes 151. PlaceRingForId is then not called at all, as the first test already
        // decides.
        const int newest = m_pBKRecogLog->GetMaxValidRecogID();
        if (newest > recogId || !m_pBKRecogLog->PlaceRingForId(recogId + 1)) recogId = newest;
    }
    // The counter moves before the entry is written, so a refused write has used up its id as
    // well. The id must be set before the overlay, the picture backup and the entry, which all
    // take it from the log.
    log.RecogID = ++recogId;
    if (!m_pRemote->IsLMConnected()) SendTextOverlay(log);

    // Picture backup, with one retry after the oldest backed-up pictures were freed.
    const uint8_t* picture = ownPicture ? ownPicture : m_RecogImgBuf.data();
    std::wstring userPath, backupPath, linkPath;
    int result = CRecogCBDataBackup::kBackupFailed;
    if (m_pRecogCBDataBackup) {
        // Each try works on a copy of the record, so nothing the backup does to it can reach the
        // log that is stored and shown later.
        Recognition_Log copy(log);
        result = m_pRecogCBDataBackup->BackupImgToFile(copy, picture, userPath, backupPath, linkPath);
        // The retry depends on the backup log, because that is what frees old pictures; without
        // one the first failure stands. The second result replaces the first, whatever the freeing
        // reported.
        if (result != CRecogCBDataBackup::kBackupDone && m_pBKRecogLog) {
            std::wstring freed;
            int endReached = 0;
            m_pBKRecogLog->FreeOldestBKImage(freed, endReached);
            Recognition_Log again(log);
            result = m_pRecogCBDataBackup->BackupImgToFile(again, picture, userPath, backupPath, linkPath);
        }
    }
    int hasImages = 0;
    if (result != CRecogCBDataBackup::kBackupDone) {
        // A failed backup may still have named files. They are deleted and the paths emptied, so
        // the record points to no half-made picture and the removals after a refused write have
        // nothing left to do.
        RemoveFileIfNamed(userPath);
        RemoveFileIfNamed(backupPath);
        RemoveFileIfNamed(linkPath);
        userPath.clear();
        backupPath.clear();
        linkPath.clear();
    } else {
        hasImages = CRecogCBDataBackup::HasBackupImage(result, backupPath);
    }
    SetRecordText(log.RecogPhotoPath, userPath);

    // The backup-log entry.
    BKRecogLogEntry entry;
    // The zeroing has to come before the conversion, which does not fill every field.
    std::memset(&entry, 0, sizeof(entry));
    RecognitionLogToBKRecogLog(entry, log);
    // These two replace values just copied from the log: the entry is marked valid, and HasBKImage
    // takes the outcome of the backup above, which the log does not carry.
    entry.ValidLog = 1;
    entry.HasBKImage = hasImages;
    entry.ExtValid = log.ExtValid;
    entry.LogVersion = log.LogVersion;
    entry.RecogFKLocalCamID = log.RecogFKLocalCamID;
    entry.nCardCode = static_cast<uint16_t>(log.nCardCode);
    entry.nCardCodeRecog = static_cast<uint16_t>(log.nCardCodeRecog);
    ToAnsiField(entry.szCardNoInt, sizeof(entry.szCardNoInt), RecordText(log.szCardNoInt));
    ToAnsiField(entry.szCardNoIntRecog, sizeof(entry.szCardNoIntRecog), RecordText(log.szCardNoIntRecog));
    ToAnsiField(entry.szCardNoReg, sizeof(entry.szCardNoReg), RecordText(log.szCardNoReg));
    entry.nRecogResult = log.nRecogResult;
    if (!m_pBKRecogLog || !m_pBKRecogLog->WriteBKLog(entry)) {
        // Not kept: its pictures go, and its id stays its own (the next record gets a new one).
        RemoveFileIfNamed(userPath);
        RemoveFileIfNamed(backupPath);
        RemoveFileIfNamed(linkPath);
        // The log is still used below, so its path must not name a picture that was just deleted.
        SetRecordText(log.RecogPhotoPath, L"");
        LogPrint(L"[CVCoreProc] PostProcLog: backup log refused record %d, its pictures are deleted",
                 log.RecogID);
    }
    // The viewer learns of a record only once the backup log keeps it: a program ended at any moment
    // leaves no record that was shown and never kept.
    if (dlg) dlg->SendLiveLog(log);

    int requestActive = 0;
    {
        // The flag is copied under the request's lock, which is released before the push, so the
        // live log buffer is never entered with that lock held.
        ResultHold hold(m_LMLogRequest.lock);
        requestActive = m_LMLogRequest.bActive;
    }
    if (m_pRemote->IsLMConnected() && requestActive) {
        LogPrint(L"[DEBUG][Vard][PostProcLog] Push log to Buffer!");
        m_LiveLogBuf.PushLog(log);
    }

    if (dlg) {
        LaneBitmapInfoHeader bih;
        // 40 is the size in bytes of the standard bitmap info header. The other values describe an
        // uncompressed picture with 16 bits per pixel, which matches the two bytes per pixel used
        // for the size and in KeepPicture.
        bih.size = 40;
        bih.width = log.ImageWidth;
        bih.height = log.ImageHeight;
        bih.planes = 1;
        bih.bitCount = 16;
        bih.compression = 0;
        bih.sizeImage = static_cast<uint32_t>(log.ImageWidth) * static_cast<uint32_t>(log.ImageHeight) * 2u;
        if (dlg->IsViewerEnabled()) {
            const int zone[4] = {log.PlateIDZone[0], log.PlateIDZone[1], log.PlateIDZone[2],
                                 log.PlateIDZone[3]};
            // The viewer is given the camera id less one, so id 1 becomes index 0. An unknown
            // camera, stored as -1, arrives as -2.
            dlg->SendRecogImage(log.RecogCamID - 1, log.LaneID, bih, picture, static_cast<int>(bih.sizeImage),
                                zone);
        }
        if (auto* cgi = static_cast<ICGI*>(dlg->GetCgiSdkObject())) {
            // The notice holds bare pointers into these four strings and into the picture. The
            // strings must therefore be named locals that live past SetNotice_Event; temporaries
            // would leave the pointers dangling before the call.
            const std::u16string plate = platform::ToUtf16(RecordText(log.RecogPlateID));
            const std::u16string cardReg = platform::ToUtf16(RecordText(log.szCardNoReg));
            const std::u16string cardRecog = platform::ToUtf16(RecordText(log.szCardNoIntRecog));
            const std::u16string match = platform::ToUtf16(RecordText(log.MatchPlateID));
            CGI_LPR_NOTICE notice;
            notice.nLaneID = log.LaneID;
            notice.nKind = kCgiNoticeResult;
            notice.pRecogPlateID = plate.c_str();
            notice.stEventUTCTime = log.RecogEventUTCTime;
            std::memcpy(notice.nPlateZone, log.PlateIDZone, sizeof(notice.nPlateZone));
            notice.nCardCodeRecog = log.nCardCodeRecog;
            notice.pCardNoReg = cardReg.c_str();
            notice.pCardNoIntRecog = cardRecog.c_str();
            notice.pImage = picture;
            notice.nImageWidth = log.ImageWidth;
            notice.nImageHeight = log.ImageHeight;
            notice.nMessageID = log.MessageID;
            notice.pMatchPlateID = match.c_str();
            cgi->SetNotice_Event(&notice);
        }
    }
}

CVCoreProc::RecogResultPassState CVCoreProc::BeginRecogResultProcessing() {
    RecogResultPassState state;
    // Ids go on from the newest stored one, so the first record after a start with 150 stored
    // becomes 151. Without a backup log the count begins at 1.
    state.nRecogID = m_pBKRecogLog ? m_pBKRecogLog->GetMaxValidRecogID() : 0;
    // Read once when the thread starts, so a changed setting takes effect at the next start.
    // AuthTimeSec, in contrast, is read again while a lane waits.
    state.nFilterSecsForOrMode = ReadIniInt(L"General", L"FilterSecsForOrMode", 5, GetLogConfigPath());
    return state;
}

int CVCoreProc::ThFunc2_ProcRecogCBDataFromBuf() {
    // The state lives as long as the thread and is handed to every pass. It carries the id
    // counter, the filter time, the allocation failures and the last timer second logged.
    RecogResultPassState state = BeginRecogResultProcessing();
    // Anything but a time-out ends the thread (a stop event that cannot be waited on included).
    auto stopped = [this] { return !m_hStopRecogResult.Wait(1).IsTimeout(); };
    // The stop event is tested before the first pass too, so a stop that is already set ends the
    // thread with no pass made. The same short wait paces the loop between passes.
    if (!stopped()) {
        do {
            ProcRecogResultPass(state);
        } while (!stopped());
    }
    LogPrint(L"\n <<<<<<< CVCoreProc [Exit] ThFunc2_ProcRecogCBDataFromBuf() <<<<<<< \n");
    return 1;
}

namespace {

// The decisions of one pass, on the core's lane state; a helper so that the pass reads as its steps.
class ResultPass {
  public:
    // Holds references and nothing else. An object lasts for one pass, so whatever must outlive
    // the pass belongs in the core or in the state.
    ResultPass(CVCoreProc& core, CVCoreProc::RecogResultPassState& state) : core_(core), state_(state) {}

    void Run();

  private:
    void WatchModes();
    bool SizePictureBuffer();
    bool TakeParkingItem();
    void MatchPlatesAndCards();
    void DirectDecision(Recognition_Log& log);
    void PlateOrCardDecision(Recognition_Log& log);
    void CacheForPlateAndCard(const Recognition_Log& log);
    void PlateAndCardTimeouts();
    // Pulses the outputs of a decided record of an ordinary lane (gate only for the ids that open it).
    void PulseOutputs(const Recognition_Log& log, bool gateFor21);
    // A parking lane: the record goes to the manager; post-processed here only when that was not made.
    // `picture` is the record's own (the picture buffer's when none is given).
    void HandOverParking(Recognition_Log& log, const uint8_t* picture = nullptr);
    void TimerLine(const wchar_t* format, int lane, int elapsed);

    CVCoreProc& core_;
    CVCoreProc::RecogResultPassState& state_;
};

// Must run first in a pass, since pairing and time-outs go by m_naLaneAuthModeLast. A changed mode
// drops everything the lane was waiting for, without making records of it: what was collected
// under one mode must not be decided under another.
void ResultPass::WatchModes() {
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        const int m = core_.GetLaneAuthMode(lane);
        if (m == core_.m_naLaneAuthModeLast[lane]) continue;
        core_.m_paLastOpenGateLog[lane].reset();
        ClearCardCacheMap(core_.m_mapCardCache, lane);
        core_.m_paLPRCacheLog[lane].reset();
        core_.m_LPRCacheImage[lane].clear();
        core_.m_naLPRCacheNew[lane] = 0;
        core_.m_naAuthTimerOn[lane] = 0;
        core_.m_naLaneAuthModeLast[lane] = m;
        // The mode goes into the upper 16 bits and the lane into the lower: mode 2 on lane 3 is 2
        // x 65536 + 3 = 131075.
        core_.PostToMainDlg(kMsgLogDelivery, 3, (static_cast<intptr_t>(m) << 16) | lane);
    }
}

bool ResultPass::SizePictureBuffer() {
    // Parking items and callback records share one picture buffer, so it has to fit the larger of
    // the two. It is enlarged when needed and never shrunk here.
    const int needed =
        std::max(core_.m_ParkingLogCtrl.GetMaxImageSize(),
                 core_.m_pRecogCBDataList ? core_.m_pRecogCBDataList->GetMaxCBYuvImageSize() : 0);
    // The second test keeps an empty buffer from passing when nothing is needed yet.
    if (core_.m_RecogImgBuf.size() >= needed && core_.m_RecogImgBuf.size() > 0) {
        state_.nAllocFailCnt = 0;
        return true;
    }
    if (VCoreAllocVideoBuff(core_.m_RecogImgBuf, needed)) {
        state_.nAllocFailCnt = 0;
        return true;
    }
    if (needed > 0) {
        LogPrint(
            L"\n ===== [VCoreProc] [AllocVideoBuff] [Alloc Recog Callback Image Fail] [for new size = %d] "
            L"===== \n",
            needed);
        // Counts failures in a row, as either success above sets it back to 0. Run writes its line
        // when the count is exactly 5, so later failures do not repeat it. A failure with nothing
        // needed is not counted.
        ++state_.nAllocFailCnt;
    }
    return false;
}

void ResultPass::PulseOutputs(const Recognition_Log& log, bool gateFor21) {
    if (!core_.m_pGateAction) return;
    if (!IsGateNotReady(log.MessageID)) core_.m_pGateAction->PulseLaneMsgTrigger(log.LaneID, log.MessageID);
    if (log.MessageID == kDecidedOpen || (gateFor21 && log.MessageID == kUnregisteredOpen))
        core_.m_pGateAction->PulseLaneGate(log.LaneID);
}

void ResultPass::HandOverParking(Recognition_Log& log, const uint8_t* picture) {
    if (!picture) picture = core_.m_RecogImgBuf.data();
    // Both conditions must hold: the request returned 0 and the record has message id 60. The id
    // is tested after the call, so a value set during it counts. Otherwise the record is not
    // post-processed here.
    if (core_.RequestOpenGateToDoorward(log, picture) == 0 && log.MessageID == 60)
        core_.PostProcLog(log, state_.nRecogID, picture);
}

// Needs the picture buffer sized beforehand, because the item's picture is copied there and
// PostProcLog, given no picture, reads it from there. True tells Run to end the pass, so the next
// record cannot overwrite the picture.
bool ResultPass::TakeParkingItem() {
    core_.m_ParkingLogCtrl.CheckTimeout();
    ParkingLog item;
    if (!core_.m_ParkingLogCtrl.ProcPendingRequests(item) || !item.pLog) return false;
    Recognition_Log log(*item.pLog);
    if (item.nImageSize > 0 && item.pImage)
        std::memcpy(core_.m_RecogImgBuf.data(), item.pImage.get(),
                    static_cast<size_t>(std::min(item.nImageSize, core_.m_RecogImgBuf.size())));
    const int m = core_.GetLaneAuthMode(log.LaneID);
    if (item.nOpenGate == 1) {
        if (core_.m_pGateAction) core_.m_pGateAction->PulseLaneGate(log.LaneID);
        // In plate-or-card mode a parking record leaves PlateOrCardDecision before it is
        // remembered. It is remembered here instead, once the gate is really to open, so the
        // repeat filter covers parking lanes too.
        if (m == 1 && log.LaneID >= 0 && log.LaneID < kCoreLaneCount)
            core_.m_paLastOpenGateLog[log.LaneID] = std::make_unique<Recognition_Log>(log);
    }
    if (log.MessageID != 2 && log.MessageID != 22 && core_.m_pGateAction)
        core_.m_pGateAction->PulseLaneMsgTrigger(log.LaneID, log.MessageID);
    core_.PostProcLog(log, state_.nRecogID);
    return true;
}

void ResultPass::DirectDecision(Recognition_Log& log) {
    // The decision comes first, since the outputs are chosen by the record's message id. A parking
    // lane then pulses nothing here: its gate waits for the answer, which TakeParkingItem handles.
    core_.DoActionsForLog(log);
    if (core_.HasLaneParkingId(log)) {
        HandOverParking(log);
        return;
    }
    PulseOutputs(log, true);
    core_.PostProcLog(log, state_.nRecogID);
}

// The lane indexes the per-lane arrays unchecked, so the caller must have tested its range. A
// filtered record is dropped before any decision: no outputs, no id, no log entry.
void ResultPass::PlateOrCardDecision(Recognition_Log& log) {
    const int lane = log.LaneID;
    const Recognition_Log* last = core_.m_paLastOpenGateLog[lane].get();
    if (last) {
        // A plate event is compared with both plates of the last opening, because that may have
        // been a card event whose matched plate is the same car. Event ids other than 0 and 1
        // count as repeats within the time limit.
        bool repeat = true;
        if (log.EventID == 0)
            repeat = RecordText(last->RecogPlateID) == RecordText(log.RecogPlateID) ||
                     RecordText(last->MatchPlateID) == RecordText(log.RecogPlateID);
        else if (log.EventID == 1)
            repeat = RecordText(last->MatchPlateID) == RecordText(log.MatchPlateID);
        double lastDate = 0;
        const OleDateTime now = ResultNow();
        // Time runs from the callback time of the last record that opened the gate. Filtered
        // records do not renew it, so with a limit of 5 a car that stays in view is decided again
        // after about five and a half seconds.
        if (repeat && now.m_status == 0 && platform::SystemTimeToOleDate(last->RecogCBLocalTime, lastDate) &&
            ElapsedSecs(lastDate, now.m_dt) <= state_.nFilterSecsForOrMode) {
            LogPrint(L"[DEBUG][Vard][LPR Or Card Mode] filter log!");
            return;
        }
    }
    core_.DoActionsForLog(log);
    if (core_.HasLaneParkingId(log)) {
        HandOverParking(log);
        return;
    }
    if (!IsGateNotReady(log.MessageID)) {
        LogPrint(L"[DEBUG][Vard][LPR Or Card Mode] PulseLaneMsgTrigger!");
        if (core_.m_pGateAction) core_.m_pGateAction->PulseLaneMsgTrigger(lane, log.MessageID);
    }
    // Records that did not open the gate are not remembered. A refused plate may thus be tried
    // again at once, and an earlier opening stays in force for the filter.
    if (log.MessageID == kDecidedOpen || log.MessageID == kUnregisteredOpen) {
        LogPrint(L"[DEBUG][Vard][LPR Or Card Mode] PulseLaneGate!");
        if (core_.m_pGateAction) core_.m_pGateAction->PulseLaneGate(lane);
        core_.m_paLastOpenGateLog[lane] = std::make_unique<Recognition_Log>(log);
    }
    LogPrint(L"[DEBUG][Vard][LPR Or Card Mode] PostProcLog!");
    core_.PostProcLog(log, state_.nRecogID);
}

void ResultPass::CacheForPlateAndCard(const Recognition_Log& given) {
    Recognition_Log log(given);
    core_.DoActionsForLog(log);
    const int lane = log.LaneID;
    if (log.EventID == 0) {
        // A lane has one place for a waiting plate, so a newer plate replaces the older one
        // together with its picture. Cards wait side by side, one entry per card number.
        core_.m_paLPRCacheLog[lane] = std::make_unique<Recognition_Log>(log);
        core_.m_LPRCacheImage[lane] = KeepPicture(log, core_.m_RecogImgBuf);
        core_.m_naLPRCacheNew[lane] = 1;
        LogPrint(L"[LPR And Card Mode] new LPR event to LPR cache, plate = %ls",
                 std::wstring(RecordText(log.MatchPlateID)).c_str());
    } else if (log.EventID == 1) {
        const std::wstring key(RecordText(log.szCardNoIntRecog));
        // The lookup creates the entry or finds that of the same card. Reading a card again
        // therefore renews its record and picture and marks it for a new comparison.
        CVCoreProc::CardCacheEntry& entry = core_.m_mapCardCache[lane][key];
        entry.pLog = std::make_unique<Recognition_Log>(log);
        entry.picture = KeepPicture(log, core_.m_RecogImgBuf);
        entry.nNew = 1;
        LogPrint(L"[LPR And Card Mode] new reader event save to Reader cache, recog card no = %ls",
                 key.c_str());
    }
    // Any event cached for the lane restarts its timer. As pairing runs before the pop, a fresh
    // pair is first compared in the next pass, and the restart keeps it from timing out before
    // that.
    core_.m_dtAuthTimerStart[lane] = ResultNow();
    core_.m_naAuthTimerOn[lane] = 1;
}

void ResultPass::MatchPlatesAndCards() {
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        if (core_.m_naLaneAuthModeLast[lane] != 2) continue;
        Recognition_Log* plate = core_.m_paLPRCacheLog[lane].get();
        CVCoreProc::CardCacheMap& cards = core_.m_mapCardCache[lane];
        if (!plate || cards.empty()) continue;
        for (auto& [key, card] : cards) {
            // A pair is compared when its card or the lane's plate is new. Both marks are cleared
            // after a mismatch; otherwise the same pair would produce a record on every pass.
            if (!card.pLog || (card.nNew != 1 && core_.m_naLPRCacheNew[lane] != 1)) continue;
            const Recognition_Log& c = *card.pLog;
            LogPrint(
                L"[LPR And Card Mode] [Lane %d is LPR and Card mode] begin compare, LPR [reg plate = %ls, "
                L"reg "
                L"card = %ls, recog plate = %ls, recog card = %ls], Card [reg plate = %ls, reg card = %ls, "
                L"recog "
                L"plate = %ls, recog card = %ls]",
                lane, std::wstring(RecordText(plate->MatchPlateID)).c_str(),
                std::wstring(RecordText(plate->szCardNoInt)).c_str(),
                std::wstring(RecordText(plate->RecogPlateID)).c_str(),
                std::wstring(RecordText(plate->szCardNoIntRecog)).c_str(),
                std::wstring(RecordText(c.MatchPlateID)).c_str(),
                std::wstring(RecordText(c.szCardNoInt)).c_str(),
                std::wstring(RecordText(c.RecogPlateID)).c_str(),
                std::wstring(RecordText(c.szCardNoIntRecog)).c_str());
            // The plate is decided again for every comparison and before the result is applied,
            // since an earlier mismatch may have left 3 in its message id.
            core_.DoActionsForLog(*plate);
            const bool match = RecordText(plate->MatchPlateID) == RecordText(c.MatchPlateID);
            if (!match)
                plate->MessageID = 3;
            else
                LogPrint(L"[LPR And Card Mode] [Lane %d is LPR and Card mode], pass!", lane);
            // The record is built on the plate, so the card's number and code are copied in for it
            // to show both halves.
            std::memcpy(plate->szCardNoIntRecog, c.szCardNoIntRecog, sizeof(plate->szCardNoIntRecog));
            plate->nCardCodeRecog = c.nCardCodeRecog;
            platform::FileTime pt{}, ct{};
            // The pair takes the later of the two event times: a plate at 10:00:00 and a card at
            // 10:00:04 give 10:00:04. The related times move together; if a conversion fails, the
            // plate's own times stay.
            if (platform::SystemTimeToFileTime(plate->RecogEventUTCTime, pt) &&
                platform::SystemTimeToFileTime(c.RecogEventUTCTime, ct) && pt < ct) {
                plate->RecogEventUTCTime = c.RecogEventUTCTime;
                plate->RecogEventLocalTime = c.RecogEventLocalTime;
                plate->RecogCBUTCTime = c.RecogCBUTCTime;
                plate->RecogCBLocalTime = c.RecogCBLocalTime;
                plate->PreviousRecogUTCTime = c.PreviousRecogUTCTime;
                plate->PreviousRecogLocalTime = c.PreviousRecogLocalTime;
            }
            // The waiting plate stays as it is; what is post-processed is its copy.
            Recognition_Log decided(*plate);
            // The shared buffer may hold a later record's picture by now, so the copy kept with
            // the plate is used.
            const uint8_t* picture = PictureOrNone(core_.m_LPRCacheImage[lane]);
            if (core_.HasLaneParkingId(decided)) {
                HandOverParking(decided, picture);
            } else {
                PulseOutputs(decided, false);
                core_.PostProcLog(decided, state_.nRecogID, picture);
            }
            if (match) {
                // This destroys the map the loop walks through, along with card and c, and the
                // next line destroys plate. The break below is therefore required, and none of
                // them may be used after this point.
                ClearCardCacheMap(core_.m_mapCardCache, lane);
                core_.m_paLPRCacheLog[lane].reset();
                core_.m_LPRCacheImage[lane].clear();
                core_.m_naLPRCacheNew[lane] = 0;
                core_.m_naAuthTimerOn[lane] = 0;
                LogPrint(L"[LPR And Card Mode] [Lane %d is LPR and Card mode] match! , clean cache!", lane);
                break;
            }
            card.nNew = 0;
            core_.m_naLPRCacheNew[lane] = 0;
            LogPrint(L"[LPR And Card Mode] [Lane %d is LPR and Card mode] not match", lane);
        }
    }
}

void ResultPass::TimerLine(const wchar_t* format, int lane, int elapsed) {
    // Several passes can fall within one second, and a waiting lane would log on each of them. The
    // line is written when the second changes; -1, set after a time-out, lets the next wait log
    // again from the start.
    if (elapsed == state_.nLastTimerSecLogged) return;
    state_.nLastTimerSecLogged = elapsed;
    LogPrint(format, lane, elapsed);
}

// Ends waits that found no partner. A plate alone and cards alone become records with message id
// 99; a plate with cards that did not match is dropped, as its comparisons were recorded by
// MatchPlatesAndCards. No output is pulsed in any case.
void ResultPass::PlateAndCardTimeouts() {
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        if (core_.m_naLaneAuthModeLast[lane] != 2 || !core_.m_naAuthTimerOn[lane]) continue;
        const OleDateTime now = ResultNow();
        const OleDateTime& start = core_.m_dtAuthTimerStart[lane];
        // A clock that could not be converted counts as no time passed, so the wait goes on
        // instead of ending on a meaningless difference.
        const int e = (now.m_status == 0 && start.m_status == 0) ? ElapsedSecs(start.m_dt, now.m_dt) : 0;
        const int limit = ReadIniInt(L"General", L"AuthTimeSec", 10, GetLogConfigPath());
        std::unique_ptr<Recognition_Log>& plate = core_.m_paLPRCacheLog[lane];
        CVCoreProc::CardCacheMap& cards = core_.m_mapCardCache[lane];
        if (plate && cards.empty()) {
            // The limit itself still counts as waiting: with 10 seconds, 10.4 rounds to 10 and
            // waits, 10.6 rounds to 11 and times out.
            if (e <= limit) {
                TimerLine(
                    L"[LPR And Card Mode][Lane %d is LPR and Card mode]Auth timer is going, elapse sec = %d",
                    lane, e);
                continue;
            }
            plate->MessageID = 99;
            // Post-processing must come before the reset, as it works on the cached record and its
            // picture in place.
            core_.PostProcLog(*plate, state_.nRecogID, PictureOrNone(core_.m_LPRCacheImage[lane]));
            plate.reset();
            core_.m_LPRCacheImage[lane].clear();
            core_.m_naLPRCacheNew[lane] = 0;
            core_.m_naAuthTimerOn[lane] = 0;
            state_.nLastTimerSecLogged = -1;
            LogPrint(L"[LPR And Card Mode][Lane %d is LPR and Card mode]timeout, clean LPR queue!", lane);
        } else if (plate) {
            if (e <= limit) {
                TimerLine(
                    L"[LPR And Card Mode][Lane %d is LPR and Card mode]Retry timer is going, elapse sec = %d",
                    lane, e);
                continue;
            }
            plate.reset();
            core_.m_LPRCacheImage[lane].clear();
            ClearCardCacheMap(core_.m_mapCardCache, lane);
            core_.m_naLPRCacheNew[lane] = 0;
            core_.m_naAuthTimerOn[lane] = 0;
            state_.nLastTimerSecLogged = -1;
            LogPrint(L"[LPR And Card Mode][Lane %d is LPR and Card mode]timeout, clean LPR and Card queue!",
                     lane);
        } else if (!cards.empty()) {
            if (e <= limit) {
                TimerLine(
                    L"[LPR And Card Mode][Lane %d is LPR and Card mode]Auth timer is going, elapse sec = %d",
                    lane, e);
                continue;
            }
            // Every waiting card becomes a record of its own, with its own picture and id. The map
            // is cleared after the loop, not during it.
            for (auto& [key, card] : cards) {
                if (!card.pLog) continue;
                card.pLog->MessageID = 99;
                core_.PostProcLog(*card.pLog, state_.nRecogID, PictureOrNone(card.picture));
            }
            ClearCardCacheMap(core_.m_mapCardCache, lane);
            core_.m_naAuthTimerOn[lane] = 0;
            state_.nLastTimerSecLogged = -1;
            LogPrint(L"[LPR And Card Mode][Lane %d is LPR and Card mode]timeout, clean Card reader queue!",
                     lane);
        }
    }
}

void ResultPass::Run() {
    WatchModes();
    if (state_.nAllocFailCnt == 5) LogPrint(L"[CVCoreProc] AllocVideoBuff: Failed over 5 times.");

    FKLPRLog operation;
    // The operation joins the callback queue and is decided like any other record. It is pushed
    // before the picture buffer is sized, so that its picture can count towards the size needed.
    if (core_.m_FKLPRLogCtrl.PopLaneRecord(operation) && operation.pRecord) {
        const int size = operation.pImage ? operation.nImageSize : 0;
        core_.PushCBDataToBuf(*operation.pRecord, size > 0 ? operation.pImage.get() : nullptr, size);
    }

    // Without a large enough buffer nothing is popped, so queued records stay where they are for a
    // later pass.
    if (!SizePictureBuffer()) return;
    if (TakeParkingItem()) return;

    MatchPlatesAndCards();
    E_RecogCallback_Data data;
    InitRecogCBData(&data);
    // A result of 0 means that a record was popped. The 2 used when there is no list is simply not
    // 0, so the pass goes on to the time-outs.
    const int popped = core_.m_pRecogCBDataList
                           ? core_.m_pRecogCBDataList->PopCBDataFromList(data, core_.m_RecogImgBuf.size(),
                                                                         core_.m_RecogImgBuf.data())
                           : 2;
    if (popped == 0) {
        Recognition_Log log;
        core_.CBDataToRecognitionLog(data, log);
        const int m = core_.GetLaneAuthMode(log.LaneID);
        const bool laneOk = log.LaneID >= 0 && log.LaneID < kCoreLaneCount;
        // Mode 0 decides plate events at once and mode 3 card events. Mode 1 takes either, mode 2
        // collects them for pairing. A record that fits none of these, such as a card event in
        // mode 0, ends here without a record.
        if ((m == 0 && log.EventID == 0) || (m == 3 && log.EventID == 1)) {
            DirectDecision(log);
            return;
        }
        if (m == 1 && laneOk) {
            PlateOrCardDecision(log);
            return;
        }
        if (m == 2 && laneOk) CacheForPlateAndCard(log);
    }
    // Reached when nothing was popped, when the record was cached, or when no mode took it. A
    // record decided at once returns earlier, which puts the time-outs off to a later pass.
    PlateAndCardTimeouts();
}

}  // namespace

// The caller must pass the same state each time, starting from BeginRecogResultProcessing; a fresh
// one would start the ids again from the newest stored record.
void CVCoreProc::ProcRecogResultPass(RecogResultPassState& state) {
    ResultPass pass(*this, state);
    pass.Run();
}

}  // namespace lanekeeper
