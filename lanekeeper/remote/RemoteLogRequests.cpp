// Stored-log requests: a remote client asks for the records of a time span that the backup log still
// holds. The manager's thread feeds them into the stored-log ring in batches; the SDK thread steps each
// client through its span one record at a time. Neither thread calls the control: they post to the
// main dialog, whose handlers send (RemoteLogDelivery.cpp).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/DailyLog.h"

namespace lanekeeper::remote {

namespace {

using RequestHold = platform::ScopedLock<platform::CriticalSection>;

constexpr int kLMBatchIds = 10;
// Tested only before a batch, so the ring can pass this mark: at 250 entries a batch of 10 still
// starts and may bring it to 260.
constexpr int kStoredRingHigh = 251;
constexpr uint32_t kStoredRingBackOffMs = 25;
// A manager's stop is looked at on every fifth batch, so up to 50 more ids may be gone through
// before it takes effect.
constexpr uint32_t kStopCheckBatches = 5;
// Bounds one client's turn, so that a long span does not keep the other clients waiting until it
// is finished.
constexpr int kSDKStepsPerClient = 50;
constexpr uint32_t kSDKStepsPerYield = 250;

// One end of a requested span, read from the client's call. A date that is not a finite number or
// names no calendar time does not convert; the milliseconds are clamped to 0..999.
struct RequestTime {
    // The same moment is kept in two forms: time serves the lookup by event time, while the raw
    // date also shows whether an end was given, which is so when it is above 0.
    platform::SystemTime time{};
    double date = 0;
    int16_t ms = 0;
};

// Fills out only after everything has converted; on false it is left as it was.
bool ReadRequestTime(CZnServer& ocx, const wchar_t* dateField, const wchar_t* msField, RequestTime& out) {
    const double date = ocx.GetFieldDate(dateField);
    const int ms = std::clamp(ocx.GetFieldInt(msField), 0, 999);
    if (!std::isfinite(date)) return false;
    platform::SystemTime t{};
    if (!platform::OleDateToSystemTime(date, t)) return false;
    // The milliseconds come from their own field and replace whatever the date conversion left
    // there. They are clamped, so 1500 becomes 999 and -5 becomes 0.
    t.wMilliseconds = static_cast<uint16_t>(ms);
    out.time = t;
    out.date = date;
    out.ms = static_cast<int16_t>(ms);
    return true;
}

// When only the end fails, start has already been filled. Callers must therefore drop both ends on
// false.
bool ReadRequestSpan(CZnServer& ocx, RequestTime& start, RequestTime& end) {
    return ReadRequestTime(ocx, L"_IPCField_ReqRecogLog_Start_DateTime",
                           L"_IPCField_ReqRecogLog_Start_MilliSec", start) &&
           ReadRequestTime(ocx, L"_IPCField_ReqRecogLog_End_DateTime", L"_IPCField_ReqRecogLog_End_MilliSec",
                           end);
}

// A slot that holds the record of `id` itself (not emptied, not reused by a later id).
bool SlotHoldsRecord(const BKRecogLogEntry& entry, int id) {
    return entry.ValidLog != 0 && entry.RecogID == id;
}

}  // namespace

// Both kinds of client get the same two handlers, which look the client's kind up again and branch
// on it.
void RemoteClientSide::AddLogRequestHandlers() {
    const Handler request = [this](const std::wstring& n, int id) { MCallZnserver_ReqRecogLog(n, id); };
    const Handler stop = [this](const std::wstring& n, int id) { MCallZnserver_StopRecogLogReq(n, id); };
    AddDoorwardHandler(L"_IPCEventName_ReqRecogLog", request);
    AddSDKHandler(L"_IPCEventName_ReqRecogLog", request);
    AddDoorwardHandler(L"_IPCEventName_StopRecogLogReq", stop);
    AddSDKHandler(L"_IPCEventName_StopRecogLogReq", stop);
}

void RemoteClientSide::MCallZnserver_ReqRecogLog(const std::wstring& /*eventName*/, int clientId) {
    tagGeneralZNClientInfo info;
    if (!m_GeneralZNClientList.FindClient(clientId, info)) return;
    if (info.nType == kZnClientManager)
        StartLMLogRequest();
    else if (info.nType == kZnClientSDK)
        StartSDKLogRequest(clientId);
}

// For the manager this only raises a flag that the feeding thread looks at between batches. An SDK
// client's request is reset in the client list straight away.
void RemoteClientSide::MCallZnserver_StopRecogLogReq(const std::wstring& /*eventName*/, int clientId) {
    tagGeneralZNClientInfo info;
    if (!m_GeneralZNClientList.FindClient(clientId, info)) return;
    if (info.nType == kZnClientManager)
        m_LMLogReqStop.Set(1);
    else if (info.nType == kZnClientSDK)
        m_SDKClientList.ResetLogRequest(clientId);
}

// Ends whatever request is running, empties both rings and leaves the new span for the manager's
// thread. The old request is withdrawn before the new span is read, so a span that does not
// convert leaves no request at all.
void RemoteClientSide::StartLMLogRequest() {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return;
    // Makes a pass still running for the former request give up. The thread lowers the flag again
    // when it takes the new request.
    m_LMLogReqStop.Set(1);
    core->m_LiveLogBuf.Clear();
    core->m_StoredLogBuf.Clear();
    if (m_DispatchRemoteLogCtrl.IsLMConnected()) m_DispatchRemoteLogCtrl.SetLogRequestFlag(0);
    {
        RequestHold hold(core->m_LMLogRequest.lock);
        core->m_LMLogRequest.bActive = 0;
        core->m_LMLogRequest.bPending = 0;
    }
    m_LMLogReqActive.Set(0);
    RequestTime start, end;
    if (!ReadRequestSpan(m_ZnSvrIPC, start, end)) {
        LogPrint(L"[CVCoreProc] StartLMLogRequest: the requested time does not convert, request dropped");
        return;
    }
    m_LMAckFlag.Set(1);
    {
        // Span and flags change under one lock, so the thread cannot take a new start with an old
        // end.
        RequestHold hold(core->m_LMLogRequest.lock);
        core->m_LMLogRequest.StartTime = start.time;
        core->m_LMLogRequest.EndTime = end.time;
        core->m_LMLogRequest.dEndDate = end.date;
        core->m_LMLogRequest.bPending = 1;
        core->m_LMLogRequest.bActive = 1;
    }
    m_LMLogReqActive.Set(1);
}

// The former request is reset first, so a span that does not convert leaves the client without one
// instead of carrying on with the old span.
void RemoteClientSide::StartSDKLogRequest(int clientId) {
    m_SDKClientList.ResetLogRequest(clientId);
    RequestTime start, end;
    if (!ReadRequestSpan(m_ZnSvrIPC, start, end)) {
        LogPrint(
            L"[CVCoreProc] StartSDKLogRequest: the requested time does not convert, request of client %d "
            L"reset",
            clientId);
        return;
    }
    m_SDKClientList.SetAck(clientId);
    m_SDKClientList.SetLogRequestSpan(clientId, start.time, start.date, start.ms, end.time, end.date, end.ms);
}

void RemoteClientSide::ThFunc2_LMBKLogReqProc(const platform::NamedEvent& stop) {
    // The stop event resets itself when a wait sees it: every wait goes through here, so that a stop
    // seen while serving still ends the thread.
    bool stopped = false;
    // Once a stop is seen, stopped stays true and the event is not waited on again, because that
    // wait would time out and the stop would be lost. pause(0) merely polls.
    auto pause = [&stop, &stopped](uint32_t ms) {
        if (!stopped && !stop.Wait(ms).IsTimeout()) stopped = true;
        return stopped;
    };
    auto serve = [this, &pause](CVCoreProc& core) {
        platform::SystemTime start{}, end{};
        double endDate = 0;
        {
            // Copies the span and clears bPending in one hold, so a request is served once and a
            // newer one set meanwhile stays pending for the next turn.
            RequestHold hold(core.m_LMLogRequest.lock);
            if (!core.m_LMLogRequest.bPending) return;
            core.m_LMLogRequest.bPending = 0;
            start = core.m_LMLogRequest.StartTime;
            end = core.m_LMLogRequest.EndTime;
            endDate = core.m_LMLogRequest.dEndDate;
        }
        core.m_StoredLogBuf.Clear();
        m_LMAckFlag.Set(1);
        // StartLMLogRequest raised this flag to end the former pass. Left up, it would end the new
        // request too, at the next check.
        m_LMLogReqStop.Set(0);
        // Sets the request flag to 1, which StartLMLogRequest had set to 0. It is also called when
        // nothing was found, so an empty span counts as finished.
        auto complete = [this] {
            if (m_DispatchRemoteLogCtrl.IsLMConnected()) m_DispatchRemoteLogCtrl.SetLogRequestFlag(1);
        };
        CBKRecogLogBAcc* backup = core.m_pBKRecogLog.get();
        // An end date of 0 or less means that the span is open, and the newest valid record then
        // becomes its end.
        const int endGiven = endDate > 0 ? 1 : 0;
        int first = -1, last = -1;
        if (!backup || !backup->GetRecogID_ByEventUTCTime(start, end, first, last, endGiven) || first < 0 ||
            (endGiven && last < 0)) {
            complete();
            return;
        }
        if (!endGiven || last < 0) last = backup->GetMaxValidRecogID();
        if (last < 0) {
            complete();
            return;
        }
        // Records up to last are served from the backup log, so the live ring keeps only what
        // comes after them.
        core.m_LiveLogBuf.DiscardBefore(last + 1);
        // Counts ids, not records. From 100 to 124 the total is 25, served as 100 to 109, 110 to
        // 119 and 120 to 124.
        const int total = last - first + 1;
        DebugPrint(L"\n  ---- LM Query [ Start ID= %d ] , [ End ID = %d ] , [ total = %d ] ---- \n", first,
                   last, total);
        int served = 0;
        int next = first;
        while (served < total && next <= last) {
            if (!m_DispatchRemoteLogCtrl.IsLMConnected()) break;
            if (pause(0)) return;
            // The ring is full enough, so the thread waits for it to drain. The continue goes back
            // through the connection and stop tests before trying again.
            if (core.m_StoredLogBuf.GetCount() >= kStoredRingHigh) {
                if (pause(kStoredRingBackOffMs)) return;
                continue;
            }
            const int batchEnd = std::min(last, next + kLMBatchIds - 1);
            served += batchEnd - next + 1;
            ++m_nLMBatchCount;
            // The counter runs on across requests, so the first look at the flag comes after one
            // to five batches. A stopped request returns without complete(), and the request flag
            // stays as it is.
            if (m_LMLogReqStop.Get() && m_nLMBatchCount % kStopCheckBatches == 0) {
                m_LMLogReqStop.Set(0);
                core.m_StoredLogBuf.Clear();
                return;
            }
            for (int id = next; id <= batchEnd; ++id) {
                if (pause(1)) return;
                BKRecogLogEntry entry;
                if (!backup->GetBKLogByRecogID(id, entry)) continue;
                // An emptied slot, or one a later record has taken, is not this id's record.
                if (!SlotHoldsRecord(entry, id)) continue;
                Recognition_Log log;
                BKRecogLogToRecognitionLog(entry, log);
                if (core.m_StoredLogBuf.PushLog(log) != 0 && pause(1)) return;
            }
            next = batchEnd + 1;
        }
        complete();
    };
    // The core is acquired anew on each turn and given back before the next wait, so an idle
    // thread does not hold it.
    while (!pause(1)) {
        VCoreProcRef core = AcquireVCoreProc();
        if (core) serve(*core.get());
    }
}

// Goes round the clients, giving each up to 50 steps while there is work. A step that returns
// anything but 1 passes the turn on.
void RemoteClientSide::ThFunc2_GeneralClientLogReqProc(const platform::NamedEvent& stop) {
    std::vector<int32_t> ids;
    while (stop.Wait(1).IsTimeout()) {
        const int count = m_SDKClientList.GetClientIds(ids);
        for (int i = 0; i < count; ++i) {
            for (int steps = 0; steps < kSDKStepsPerClient; ++steps) {
                const int did = GeneralClientLogReqStep(ids[i]);
                // The count spans all clients: after every 250 steps the thread rests for a
                // millisecond and also notices a stop.
                if (++m_nSDKStepCount % kSDKStepsPerYield == 0 && !stop.Wait(1).IsTimeout()) return;
                if (did != 1) break;
            }
        }
    }
}

// Moves one client on by one state. A negative lCurRid means that the span must still be looked
// up, bSent that the current record is done and the next one is due, and bReady that the current
// one waits to be posted.
int RemoteClientSide::GeneralClientLogReqStep(int clientId) {
    tagVyrSDK_ClientInfo client;
    if (!m_SDKClientList.FindClient(clientId, client)) return 0;
    VCoreProcRef core = AcquireVCoreProc();
    if (!core) return 0;
    CBKRecogLogBAcc* backup = core->m_pBKRecogLog.get();
    const bool dialog = core->GetMainDlg() != nullptr;
    // Every write below goes through AdvanceLogRequest: a stop or a new request that lands after the
    // snapshot above wins, and this step changes nothing and posts nothing.
    if (client.lCurRid < 0) {
        if (!client.bReqActive || !backup) return 0;
        int first = -1, last = -1;
        const int endGiven = client.dReqEndTime > 0 ? 1 : 0;
        if (!backup->GetRecogID_ByEventUTCTime(client.ReqStartTime, client.ReqEndTime, first, last,
                                               endGiven) ||
            first < 0)
            return 0;
        // Makes the first id current and ready but not sent, so the next step posts it through the
        // last branch.
        return m_SDKClientList.AdvanceLogRequest(clientId, client, first, last, first, 0, 1);
    }
    if (!backup) return 0;
    BKRecogLogEntry entry;
    if (client.bSent) {
        const int next = client.lCurRid + 1;
        // The span is finished. A negative lLastRid sets no end, and the client goes on with later
        // records as they are stored.
        if (client.lLastRid >= 0 && next > client.lLastRid) return 0;
        if (!backup->GetBKLogByRecogID(next, entry)) return 0;
        if (!SlotHoldsRecord(entry, next)) {
            // Steps over an empty slot only when newer records exist. With next 57 and newest 60,
            // 57 becomes current and the following step tries 58; with newest 57 the client stays
            // put, as that record may still be on its way.
            if (next < backup->GetMaxValidRecogID())
                m_SDKClientList.AdvanceLogRequest(clientId, client, client.lFirstRid, client.lLastRid, next,
                                                  1, -1);
            return 0;
        }
        if (!dialog) return 0;
        // The state moves on before the message is posted. If a stop or new request got in first,
        // nothing is posted for the old span.
        if (!m_SDKClientList.AdvanceLogRequest(clientId, client, client.lFirstRid, client.lLastRid, next, 0,
                                               0))
            return 0;
        // The record is already current, so marking it ready lets a later step post it again
        // through the branch below.
        if (!PostToMainDlg(kMsgFireBKLogToSDKClient, static_cast<uintptr_t>(clientId), next))
            m_SDKClientList.SetReady(clientId, 1);
        return 1;
    }
    // Reached by the first record of a span and by one whose message could not be posted.
    if (!client.bReady || !dialog) return 0;
    if (!backup->GetBKLogByRecogID(client.lCurRid, entry) || !SlotHoldsRecord(entry, client.lCurRid))
        return 0;
    // Takes the ready mark away before posting, so the same record is not posted again on the next
    // step.
    if (!m_SDKClientList.AdvanceLogRequest(clientId, client, client.lFirstRid, client.lLastRid,
                                           client.lCurRid, 0, 0))
        return 0;
    if (!PostToMainDlg(kMsgFireBKLogToSDKClient, static_cast<uintptr_t>(clientId), client.lCurRid))
        m_SDKClientList.SetReady(clientId, 1);
    return 1;
}

}  // namespace lanekeeper::remote
