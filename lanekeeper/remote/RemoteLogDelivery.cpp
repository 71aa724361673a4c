// Delivery of recognition records to the remote clients. A worker thread watches what waits for the
// access-control manager and posts to the main dialog; the dialog's handlers send one record at a
// time, each released by the client's acknowledgement. Also the gate-open request and the lane
// authentication-mode notice to the manager.
#include <cstdint>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"

namespace lanekeeper::remote {

namespace {

using DeliveryHold = platform::ScopedLock<platform::CriticalSection>;

// A live record this far (or farther) from the current time goes out as a stored record.
constexpr uint64_t kLiveLogAgeLimit100ns = 9999ull * 10000ull;

// A time that does not convert gives status 1 instead of 0. IsEarlierLogTime then answers false,
// so such a record is not dropped by the parking rule.
OleDateTime RecordUtcDate(const Recognition_Log& log) {
    OleDateTime date;
    date.m_status = platform::SystemTimeToOleDate(log.RecogEventUTCTime, date.m_dt) ? 0 : 1;
    return date;
}

}  // namespace

// a is earlier than b when both are valid dates.
bool IsEarlierLogTime(const OleDateTime& a, const OleDateTime& b) {
    // False does not mean that a is later: equal times and an invalid date on either side give it
    // too.
    return a.m_status == 0 && b.m_status == 0 && a.m_dt < b.m_dt;
}

// Runs until the stop event is signalled, with the timed wait setting the pace of the rounds. It
// sends nothing itself and just posts to the main dialog, whose handlers decide again whether a
// record may go out. A repeated post while an acknowledgement is outstanding therefore has no
// effect.
void RemoteClientSide::ThFunc2_PostSendLog2LMProc(const platform::NamedEvent& stop) {
    while (stop.Wait(1).IsTimeout()) {
        VCoreProcRef core = AcquireVCoreProc();
        if (!core) continue;
        int active = 0;
        {
            // The flag is copied under the lock and the lock released at once, so it is not held
            // during the buffer checks and the post.
            DeliveryHold hold(core->m_LMLogRequest.lock);
            active = core->m_LMLogRequest.bActive;
        }
        if (!active) continue;
        const bool dialog = core->GetMainDlg() != nullptr;
        // Stored records come first. While that buffer holds anything, no live record is posted,
        // even if there is no dialog to post to; live records also need the log request flag.
        if (core->m_StoredLogBuf.GetCount() > 0) {
            if (dialog) PostToMainDlg(kMsgFireLogToClient, kFireBKLogToLM, 0);
        } else if (m_DispatchRemoteLogCtrl.GetLogRequestFlag() && core->m_LiveLogBuf.GetCount() > 0 &&
                   dialog) {
            PostToMainDlg(kMsgFireLogToClient, kFireBufferLogToLM, 0);
        }
    }
    DebugPrint(L"\n <<<<<<< CVCoreProc [Exit] ThFunc2_PostSendLog2LMProc() <<<<<<< \n");
}

// Returns true for the three delivery messages and false for others, so the caller can pass those
// on.
bool RemoteClientSide::OnLogDeliveryMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case kMsgFireLogToClient:
            FireLogToClient_with_Rid_ByZnSvr(wParam, lParam);
            return true;
        case kMsgFireBKLogToSDKClient:
            FireBKRecogLogToSDKClient(static_cast<int>(wParam), static_cast<int>(lParam));
            return true;
        case kMsgFireRequestOpenGate:
            FireRequestOpenGate(static_cast<int>(wParam), static_cast<int>(lParam));
            return true;
        default:
            return false;
    }
}

void RemoteClientSide::FireLogToClient_with_Rid_ByZnSvr(uintptr_t wParam, intptr_t lParam) {
    if (wParam == kFireBKLogToLM) {
        LogPrint(L"====[DEBUG][Vard][Lanekeeper] FireLogToClient_with_Rid_ByZnSvr: WP_FireBKReocgLog_ToLM");
        FireBKReocgLog_ToLM();
    } else if (wParam == kFireBufferLogToLM) {
        LogPrint(
            L"====[DEBUG][Vard][Lanekeeper] FireLogToClient_with_Rid_ByZnSvr: WP_FireBufferReocgLog_ToLM");
        FireBufferReocgLog_ToLM();
    } else if (wParam == kFireAuthModeChanged) {
        // The low 16 bits carry the lane and the high 16 bits the mode: 0x00020003 is lane 3, mode
        // 2. The value is made unsigned first so that the shift brings in no sign bits.
        const auto value = static_cast<uint32_t>(lParam);
        FireAuthModeChanged(static_cast<int>(value & 0xFFFF), static_cast<int>((value >> 16) & 0xFFFF));
    }
}

// Returns true when log may be sent. It may replace log: records from before the parking start are
// dropped by popping the next one into it. With a start of 10:00, records of 9:50 and 9:55 go and
// one of 10:00 stays. False means the ring gave no further record. Without a core, an engine lane
// or a parking assignment log passes unchanged.
bool RemoteClientSide::ApplyParkingRule(CRecogLogBufManager& ring, Recognition_Log& log) {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return true;
    tagFKLaneCamMapp2EngineLaneInfo info;
    const int engineLane = core->GetEngineLaneByFKLaneCam(log.LaneID, log.RecogFKLocalCamID);
    if (engineLane < 0 || !core->GetFKLaneCamInfoByEngineLane(engineLane, info) || info.ParkingId <= 0)
        return true;
    OleDateTime parkingStart;
    parkingStart.m_dt = info.ParkingTime.date;
    parkingStart.m_status = info.ParkingTime.status;
    while (IsEarlierLogTime(RecordUtcDate(log), parkingStart)) {
        if (ring.PopLog(log) != 0) return false;
    }
    return true;
}

void RemoteClientSide::FireBKReocgLog_ToLM() {
    // Tested before the pop, so that while the last record is unacknowledged the next one stays in
    // the ring.
    if (!m_LMAckFlag.Get()) return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    Recognition_Log log;
    if (core->m_StoredLogBuf.PopLog(log) != 0) return;
    if (!ApplyParkingRule(core->m_StoredLogBuf, log)) return;
    int manager = -1;
    if (!m_DispatchRemoteLogCtrl.GetLMClientId(manager)) return;
    FireBackupRecogLog(manager, log);
    // Cleared after the send, which makes the following messages return at the test above until
    // the flag is set again.
    m_LMAckFlag.Set(0);
}

void RemoteClientSide::FireBufferReocgLog_ToLM() {
    if (!m_LMAckFlag.Get()) return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    platform::SystemTime start{}, end{};
    int endGiven = 0;
    {
        DeliveryHold hold(core->m_LMLogRequest.lock);
        // Checked again because the request may have ended after the worker posted this message.
        // The span is copied under the same hold, so start and end belong to one request.
        if (!core->m_LMLogRequest.bActive) return;
        start = core->m_LMLogRequest.StartTime;
        end = core->m_LMLogRequest.EndTime;
        endGiven = core->m_LMLogRequest.dEndDate > 0 ? 1 : 0;
    }
    // A record outside the span is dropped and the next one looked at; a time that does not convert
    // (nothing dropped) or an empty ring ends the step.
    CRecogLogBufManager& ring = core->m_LiveLogBuf;
    // The count tells a dropped record from a standstill. If 3 records become 2, one was outside
    // the span and the loop goes on; if 3 stay 3, nothing was dropped and another pass would not
    // end. A result of 1 leaves the loop, and PopLog below takes the record.
    for (;;) {
        const int before = ring.GetCount();
        if (before == 0) return;
        if (ring.PopLogByTime(start, end, endGiven) == 1) break;
        if (ring.GetCount() >= before) return;
    }
    Recognition_Log log;
    if (ring.PopLog(log) != 0) return;
    if (!ApplyParkingRule(ring, log)) return;
    int manager = -1;
    if (!m_DispatchRemoteLogCtrl.GetLMClientId(manager)) return;
    platform::FileTime now = 0, stamped = 0;
    const bool timed = platform::SystemTimeToFileTime(platform::ClockNowUtc(), now) &&
                       platform::SystemTimeToFileTime(log.RecogEventUTCTime, stamped);
    // The smaller time is subtracted from the larger since the values are unsigned and a record
    // stamped ahead of the clock would otherwise wrap to a huge age. A time that does not convert
    // counts as age 0, so that record goes out as live.
    const uint64_t age = !timed ? 0 : (now > stamped ? now - stamped : stamped - now);
    // The limit is 99,990,000 units of 100 ns, or 9.999 seconds. A record 12 seconds old, or 12
    // seconds ahead, is sent as stored; one of 3 seconds, or of exactly the limit, is sent as
    // live.
    if (age > kLiveLogAgeLimit100ns)
        FireBackupRecogLog(manager, log);
    else
        FireLiveRecogLog(manager, log);
    m_LMAckFlag.Set(0);
}

// Every way out marks the client ready again, whether or not a record was sent. A new return added
// here must do the same, or the mark stays as it was.
void RemoteClientSide::FireBKRecogLogToSDKClient(int clientId, int recordId) {
    if (!m_SDKClientList.GetAck(clientId)) {
        m_SDKClientList.SetReady(clientId, 1);
        return;
    }
    VCoreProcRef core = AcquireVCoreProc();
    CBKRecogLogBAcc* backup = core ? core->m_pBKRecogLog.get() : nullptr;
    BKRecogLogEntry entry;
    // The entry must be valid and carry the requested id, so a lookup that yields a different
    // record sends nothing.
    if (!backup || !backup->GetBKLogByRecogID(recordId, entry) || !entry.ValidLog ||
        entry.RecogID != recordId) {
        m_SDKClientList.SetReady(clientId, 1);
        return;
    }
    // A message posted before a stop, a new request or an earlier send of the same record sends nothing.
    if (m_SDKClientList.ClaimLogToSend(clientId, recordId)) {
        Recognition_Log log;
        BKRecogLogToRecognitionLog(entry, log);
        FireBackupRecogLog(clientId, log);
    }
    m_SDKClientList.SetReady(clientId, 1);
}

// The message carries just lane and serial, and the record is looked up when it is handled. If the
// parking log no longer has it, no request goes out. The manager is found before any field is
// staged.
void RemoteClientSide::FireRequestOpenGate(int lane, int serial) {
    int manager = -1;
    if (!m_DispatchRemoteLogCtrl.GetLMClientId(manager)) return;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    Recognition_Log log;
    if (!core->m_ParkingLogCtrl.FindLog(lane, serial, log)) return;
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LogID", serial);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_MsgID", log.MessageID);
    m_ZnSvrIPC.SetFieldString(L"_IPCField_PlateNo_Recognition", std::wstring(RecordText(log.RecogPlateID)));
    m_ZnSvrIPC.SetFieldString(L"_IPCField_PlateNo_Register", std::wstring(RecordText(log.MatchPlateID)));
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LaneID", log.LaneID);
    m_ZnSvrIPC.SetFieldDate(L"_IPCField_UTCTime", RecordOleDate(log.RecogEventUTCTime));
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_MilliSec", log.RecogEventUTCTime.wMilliseconds % 1000);
    m_ZnSvrIPC.SetFieldDate(L"_IPCField_LocalTime", RecordOleDate(log.RecogEventLocalTime));
    // Unlike the record events, this one asks for no acknowledgement, and the method does not
    // touch m_LMAckFlag.
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_NeedAck", 0);
    m_ZnSvrIPC.SendEvent(L"_IPCEventName_RequestOpenGate", manager);
}

void RemoteClientSide::FireAuthModeChanged(int lane, int mode) {
    LogPrint(L"Begin to fire auth mode changed");
    int manager = -1;
    if (!m_DispatchRemoteLogCtrl.GetLMClientId(manager)) {
        LogPrint(L"Fire auth mode changed fail");
        return;
    }
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LaneID", lane);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_AuthMode", mode);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_NeedAck", 0);
    const bool sent = m_ZnSvrIPC.SendEvent(L"_IPCEventName_LPRAuthMode", manager);
    LogPrint(L"Auth mode changed, Lane Id = %d, Mode = %d, return value = %d", lane, mode, sent ? 1 : 0);
}

}  // namespace lanekeeper::remote
