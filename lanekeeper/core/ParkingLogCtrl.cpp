// Parking gate-open requests and lane-operation records: requests, answers, time-outs, re-triggers and
// the hand-over of answered requests and completed records to the result thread.
#include "lanekeeper/core/ParkingLogCtrl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Tracks two kinds of ParkingLog records until one shared ready list hands them out through
// ProcPendingRequests. Gate requests start in SendRequestToDoorward, wait per access lane and
// become ready through SetResponse, matched by lane and serial. Operation records start in AddLog,
// wait per engine lane and become ready with a frame from SetLaneFrame or without one from
// CheckTimeout, which has to be called regularly. m_csRequest guards the requests, the ready list
// and the host; m_csFrame guards the waiting operations. Where both are needed, m_csFrame is taken
// first, and the opposite order could deadlock.
constexpr int kUnansweredBlockSeconds = 10;
constexpr int kSamePlateMemorySeconds = 60;
constexpr int kNoAnswerMsgId = 1000;
constexpr int kRetriggerMsgId = 47;
constexpr uint32_t kOperationFrameWaitMs = 1000;

OleDateTime NowOle() {
    OleDateTime t;
    if (!platform::SystemTimeToOleDate(platform::ClockNowLocal(), t.m_dt)) t.m_status = 1;
    return t;
}

bool IsValid(const OleDateTime& t) { return t.m_status == 0; }

// Whole seconds from `from` to now, the day difference rounded to the nearest second.
int ElapsedSeconds(const OleDateTime& from) {
    const OleDateTime now = NowOle();
    // An invalid stamp counts as 0 seconds, which looks fresh, so callers test IsValid themselves.
    // By the rounding, 10.4 s gives 10 and is still inside the answer window, while 10.6 s gives
    // 11 and is outside.
    if (!IsValid(now) || !IsValid(from)) return 0;
    const double seconds = (now.m_dt - from.m_dt) * 86400.0;
    return static_cast<int>(seconds < 0 ? seconds - 0.5 : seconds + 0.5);
}

}  // namespace

ParkingLogCtrl::ParkingLogCtrl() = default;
ParkingLogCtrl::~ParkingLogCtrl() = default;

void ParkingLogCtrl::SetHost(Host host) {
    Hold hold(m_csRequest);
    m_Host = std::move(host);
}

bool ParkingLogCtrl::SendRequestToDoorward(const Recognition_Log& log, const uint8_t* picture,
                                           CoreMainWindow* target) {
    Hold hold(m_csRequest);
    // Counted before any refusal, so serials can have gaps and GetRequestCounter includes requests
    // that were turned down.
    ++m_nRequestCounter;
    auto item = std::make_shared<ParkingLog>();
    if (!item->pLog) return false;
    item->nLogSN = m_nRequestCounter;
    item->tmRequest = NowOle();
    item->nPlateHeight = log.PlateHeight;

    auto pending = m_PendingRequests.find(log.LaneID);
    if (pending != m_PendingRequests.end()) {
        const ParkingLog& old = *pending->second;
        const int e = IsValid(old.tmRequest) ? ElapsedSeconds(old.tmRequest) : 0;
        // One open question per lane: until the answer arrives or 10 seconds pass, the old request
        // stays and the new one is refused.
        if (old.bResponded == 0 && IsValid(old.tmRequest) && e <= kUnansweredBlockSeconds) return false;
        LogPrint(
            L"[ParkingLogCtrl] SendRequestToDoorward, szaRecogPlateID =%ls, lastReceivedMsgId = %d, "
            L"pkLog->lastReceivedMsgId = %d",
            std::wstring(RecordText(old.pLog->RecogPlateID)).c_str(), old.lastReceivedMsgId,
            item->lastReceivedMsgId);
        // The last message id passes on to a new request for the same plate within 60 seconds, so
        // that SetResponse can recognise a repeated answer.
        if (RecordText(old.pLog->RecogPlateID) == RecordText(log.RecogPlateID) &&
            e <= kSamePlateMemorySeconds)
            item->lastReceivedMsgId = old.lastReceivedMsgId;
    }

    item->pLog->CopyFrom(&log);
    // Two bytes per pixel, computed in 64 bits so that the product does not overflow an int; 720 x
    // 576 gives 829440.
    const int64_t size = int64_t(log.ImageWidth) * log.ImageHeight * 2;
    if (size > 0 && picture) {
        item->pImage.reset(new (std::nothrow) uint8_t[size]);
        if (!item->pImage) return false;
        std::memcpy(item->pImage.get(), picture, size_t(size));
        item->nImageSize = static_cast<int32_t>(size);
        item->nImageWidth = log.ImageWidth;
        item->nImageHeight = log.ImageHeight;
    }
    LogPrint(L"[ParkingLogCtrl] [SendRequestToDoorward] Lane: %d, log_sn: %d, LP: %ls, msgId: %d ",
             log.LaneID, item->nLogSN, std::wstring(RecordText(log.MatchPlateID)).c_str(), log.MessageID);
    m_PendingRequests[log.LaneID] = item;
    // Lane and serial travel instead of a pointer; FindLog and SetResponse reject the pair once a
    // newer request has replaced this one.
    if (target) target->PostMessage(kMsgRequestOpenGate, static_cast<uintptr_t>(log.LaneID), item->nLogSN);
    return true;
}

int ParkingLogCtrl::FindLog(int lane, int serial, Recognition_Log& out) {
    Hold hold(m_csRequest);
    auto it = m_PendingRequests.find(lane);
    if (it == m_PendingRequests.end() || it->second->nLogSN != serial) return 0;
    out.CopyFrom(it->second->pLog.get());
    return 1;
}

// Ignores an answer whose serial is not the lane's current one or whose request was released.
void ParkingLogCtrl::SetResponse(int lane, int serial, int msgId, const std::wstring& regPlate, int openGate,
                                 const platform::SystemTime& utc, const platform::SystemTime& local) {
    Hold hold(m_csRequest);
    auto it = m_PendingRequests.find(lane);
    if (it == m_PendingRequests.end()) return;
    const std::shared_ptr<ParkingLog>& item = it->second;
    if (item->nLogSN != serial || !IsValid(item->tmRequest)) return;
    if (ElapsedSeconds(item->tmRequest) > kUnansweredBlockSeconds) {
        item->bResponded = 1;  // too late: the record is not processed
        return;
    }
    item->nOpenGate = openGate;
    item->pLog->MessageID = msgId;
    item->bResponded = 1;
    if (utc.wYear > 1900) {
        item->pLog->RecogEventUTCTime = utc;
        item->pLog->RecogEventLocalTime = local;
    }
    if (!regPlate.empty()) SetRecordText(item->pLog->MatchPlateID, regPlate);
    LogPrint(L"[ParkingLogCtrl] SetResponse, iter->second->lastReceivedMsgId id = %d",
             item->lastReceivedMsgId);
    // An opening answer is queued even when its id repeats; a refusal only when its id differs
    // from the last one, so a second refusal with id 12, say, for the same plate is not recorded
    // again. The test must run before lastReceivedMsgId is overwritten below.
    if (msgId != kNoAnswerMsgId && (openGate != 0 || msgId != item->lastReceivedMsgId))
        m_ReadyList.push_back(item);
    item->lastReceivedMsgId = msgId;
    LogPrint(L"[ParkingLogCtrl] [SetResponse] Lane: %d, log_sn: %d, LP: %ls, msgId: %d, open: %d", lane,
             serial, std::wstring(RecordText(item->pLog->MatchPlateID)).c_str(), msgId, openGate);
}

// Hands out at most one record per call, oldest first, so the caller repeats it until it returns
// false.
bool ParkingLogCtrl::ProcPendingRequests(ParkingLog& out) {
    Hold hold(m_csRequest);
    const int connected = m_Host.isManagerConnected ? m_Host.isManagerConnected() : 0;
    if (connected) {
        m_bManagerWasConnected = true;
        for (auto& [lane, item] : m_PendingRequests) {
            if (item->lastReceivedMsgId != kRetriggerMsgId && item->lastReceivedMsgId != kNoAnswerMsgId)
                continue;
            // A request still inside its 10 seconds is left alone; afterwards recognition is
            // started again once, guarded by bRetriggered.
            if (IsValid(item->tmRequest) && ElapsedSeconds(item->tmRequest) <= kUnansweredBlockSeconds)
                continue;
            if (item->bRetriggered) continue;
            if (m_Host.triggerRecog) m_Host.triggerRecog(lane, kRetriggerUserParam);
            item->bRetriggered = 1;
        }
    } else if (m_bManagerWasConnected) {
        // Runs once per lost connection, as the flag is cleared after it. The callee takes
        // m_csRequest again on this thread, so the lock has to be reentrant.
        ReleasePendingRequests();
        m_bManagerWasConnected = false;
    }
    if (m_ReadyList.empty()) return false;
    out = *m_ReadyList.front();
    m_ReadyList.pop_front();
    return true;
}

void ParkingLogCtrl::ReleasePendingRequests() {
    Hold hold(m_csRequest);
    for (auto it = m_PendingRequests.begin(); it != m_PendingRequests.end();) {
        ParkingLog& item = *it->second;
        if (IsValid(item.tmRequest)) {
            // Younger requests stay because their last message id is still wanted for the same
            // plate.
            if (ElapsedSeconds(item.tmRequest) > kSamePlateMemorySeconds) {
                it = m_PendingRequests.erase(it);
                continue;
            }
            item.tmRequest.m_status = 1;  // no longer blocks the lane nor takes answers
        }
        ++it;
    }
}

void ParkingLogCtrl::AddLog(const Recognition_Log& log) {
    std::function<int(int, int)> engineLaneOf;
    {
        Hold hold(m_csRequest);
        // Copied out so that the host is called without this lock and m_csFrame is not taken
        // inside m_csRequest.
        engineLaneOf = m_Host.engineLaneOf;
    }
    const int engineLane = engineLaneOf ? engineLaneOf(log.LaneID, log.RecogFKLocalCamID) : -1;
    auto item = std::make_shared<ParkingLog>();
    if (!item->pLog) return;
    item->dwAddTick = static_cast<int32_t>(platform::ClockTick());
    item->nOpenGate = 1;
    item->pLog->CopyFrom(&log);
    Hold hold(m_csFrame);
    m_WaitingOperations[engineLane] = item;
}

void ParkingLogCtrl::SetLaneFrame(int engineLane, int width, int height, const uint8_t* frame,
                                  const platform::SystemTime& utc) {
    Hold hold(m_csFrame);
    auto it = m_WaitingOperations.find(engineLane);
    if (it == m_WaitingOperations.end()) return;
    const int64_t size = int64_t(width) * height * 2;
    // An unusable frame leaves the record waiting for the next frame or the time-out.
    if (size <= 0 || !frame) return;
    std::shared_ptr<ParkingLog> item = it->second;
    item->pImage.reset(new (std::nothrow) uint8_t[size]);
    if (!item->pImage) return;
    std::memcpy(item->pImage.get(), frame, size_t(size));
    item->nImageSize = static_cast<int32_t>(size);
    item->nImageWidth = width;
    item->nImageHeight = height;
    item->pLog->ImageWidth = width;
    item->pLog->ImageHeight = height;
    item->pLog->RecogEventUTCTime = utc;
    platform::SystemTime local{};
    if (platform::UtcToLocal(utc, local)) item->pLog->RecogEventLocalTime = local;
    {
        Hold request(m_csRequest);
        m_ReadyList.push_back(item);
    }
    m_WaitingOperations.erase(it);
    if (size > m_nMaxImageSize) m_nMaxImageSize = static_cast<int32_t>(size);
}

void ParkingLogCtrl::CheckTimeout() {
    Hold hold(m_csFrame);
    const uint32_t now = platform::ClockTick();
    for (auto it = m_WaitingOperations.begin(); it != m_WaitingOperations.end(); ++it) {
        ParkingLog& item = *it->second;
        // Unsigned subtraction survives the wrap of the tick counter: added at 0xFFFFFF00 and
        // checked at 0x00000100 gives 512 ms, so the record waits on.
        if (item.dwAddTick == 0 || now - static_cast<uint32_t>(item.dwAddTick) < kOperationFrameWaitMs)
            continue;
        item.pLog->RecogEventUTCTime = platform::ClockNowUtc();
        item.pLog->RecogEventLocalTime = platform::ClockNowLocal();
        {
            Hold request(m_csRequest);
            m_ReadyList.push_back(it->second);
        }
        m_WaitingOperations.erase(it);
        // Erasing invalidates the iterator, so the loop ends here and further overdue records are
        // left to later calls.
        return;
    }
}

int ParkingLogCtrl::GetMaxImageSize() {
    Hold hold(m_csFrame);
    return m_nMaxImageSize;
}

int ParkingLogCtrl::GetRequestCounter() {
    Hold hold(m_csRequest);
    return m_nRequestCounter;
}

size_t ParkingLogCtrl::ReadyCount() {
    Hold hold(m_csRequest);
    return m_ReadyList.size();
}

}  // namespace lanekeeper
