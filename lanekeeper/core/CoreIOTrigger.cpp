// IO-triggered recognition in the core: a decision of the IO manager becomes a trigger at once or a
// delayed one through the maintenance window's timers, and the input-IO thread ends repeat
// recognitions and keeps re-triggering running ones.
#include <chrono>
#include <thread>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "suite/Portlatch/Portlatch.h"

namespace lanekeeper {

namespace {

// Timer ids of the delayed triggers start here (entry = id - 400).
constexpr int kDelayTimerIdBase = 400;
// User parameters handed to FKTriggerRecog: 300 for a single shot, 400 for the first shot of a
// repeat run, 500 for its later shots. ProcRecogEvevtCallback tests a result's nCBRecognitionID
// against the literals 400 and 500, so a change here needs the same change there.
constexpr int kUserParamSingle = 300;
constexpr int kUserParamRepeatStart = 400;
constexpr int kUserParamRepeat = 500;

}  // namespace

// A zero delay triggers on the calling thread. Any other delay is packed with the status into one
// value and parked in the timer table, and the trigger follows when OnLPRCtrlDelayTriggerRecog is
// called.
void CVCoreProc::LaneIORecogStatusChange(int lane, int recogStatus, int delayMs) {
    if (!IsLaneManualTriggerable(lane)) return;
    platform::DebugPrintf("====[Lanekeeper] [LaneIORecogStatusChange] lane: %d, delay: %d, emRecogStatus: %d",
                          lane, delayMs, recogStatus);
    if (delayMs == 0) {
        TriggerLaneIfAllowed(lane, recogStatus);
    } else {
        // Delay goes in the high 32 bits, status in the low 32: 1500 ms with status 2 gives (1500
        // << 32) | 2. The casts to uint32_t stop a negative status from sign-extending over the
        // delay half.
        const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(delayMs)) << 32) |
                               static_cast<uint32_t>(recogStatus);
        LPRCtrlDelayTriggerRecog(lane, value);
    }
}

// Common end of the immediate and the delayed path. Only the two start statuses lead to a trigger;
// any other status returns before a notice is sent.
void CVCoreProc::TriggerLaneIfAllowed(int fkLane, int recogStatus) {
    int userParam = 0;
    if (recogStatus == _LaneRecogStatus_StartRepeatRecog_)
        userParam = kUserParamRepeatStart;
    else if (recogStatus == _LaneRecogStatus_StartSingleRecog_)
        userParam = kUserParamSingle;
    else
        return;
    // Checked again although LaneIORecogStatusChange has checked it: on the delayed path the lane
    // may have stopped being triggerable while the timer ran.
    if (!IsLaneManualTriggerable(fkLane)) return;
    CoreMainWindow* window = GetMainDlg();
    if (window) {
        // The CGI side is told first, stamped with the current UTC time. A missing window or CGI
        // object skips only the notice, not the trigger below.
        if (auto* cgi = static_cast<ICGI*>(window->GetCgiSdkObject())) {
            CGI_LPR_NOTICE notice;
            notice.nLaneID = fkLane;
            notice.nKind = kCgiNoticeTrigger;
            notice.stEventUTCTime = platform::ClockNowUtc();
            cgi->SetNotice_Event(&notice);
        }
    }
    if (IsLaneManualTriggerable(fkLane) && m_pRecogCtrl) m_pRecogCtrl->FKTriggerRecog(fkLane, userParam);
}

// Each lane owns kSlotsPerLane consecutive table entries, used as a ring, so several delayed
// triggers of one lane can wait side by side. Once the ring has gone round, the entry used longest
// ago is the next to be taken.
void CVCoreProc::LPRCtrlDelayTriggerRecog(int fkLane, uint64_t statusAndDelay) {
    if (fkLane < 0 || fkLane >= static_cast<int>(m_DelayTriggerCounter.size())) return;
    int& counter = m_DelayTriggerCounter[fkLane];
    counter = (counter + 1) % CIORecogTimerTable::kSlotsPerLane;
    const int index = fkLane * CIORecogTimerTable::kSlotsPerLane + counter;
    // The entry has to be stored before the window is told, because the timer's handler gets just
    // an index and reads the status back from the table. If storing fails, no timer is requested
    // and this trigger is dropped.
    if (!m_IORecogTimerTable.SetTimerInfo(index, statusAndDelay)) return;
    CoreMainWindow* window = GetMainDlg();
    if (!window) return;
    const int delay = static_cast<int>(statusAndDelay >> 32);
    platform::DebugPrintf("====[Lanekeeper] [LPRCtrlDelayTriggerRecog] lane: %d, delay: %d, timerId: %d",
                          fkLane, delay, index);
    window->SendMessage(kMsgDelayTriggerRecog, static_cast<uintptr_t>(index + kDelayTimerIdBase), delay);
}

// Takes the table index, not the timer id, so the base of 400 must already be subtracted. An index
// without a readable entry is ignored.
void CVCoreProc::OnLPRCtrlDelayTriggerRecog(int timerIndex) {
    tagIORecogTimerInfo info;
    if (!m_IORecogTimerTable.GetTimerInfo(timerIndex, info)) return;
    // Undoes index = lane * kSlotsPerLane + slot: the slot is less than kSlotsPerLane, so integer
    // division leaves the lane.
    const int lane = timerIndex / CIORecogTimerTable::kSlotsPerLane;
    platform::DebugPrintf("====[Lanekeeper] [OnLPRCtrlDelayTriggerRecog] lane: %d, delay: %d, timerId: %d",
                          lane, info.nDelay_ms, timerIndex);
    TriggerLaneIfAllowed(lane, info.nRecogStatus);
}

// Fetches the buffered result of a lane's repeat run into record and buffer. Returns 0 on success,
// 1 for a failure that ThFunc2_InputIOProc tries again, and 2, 3 or 4 for outcomes on which it
// gives the result up.
int CVCoreProc::GetFinalCBData_ForRepeatRecog(int lane, E_RecogCallback_Data& record, VideoBuffer& buffer) {
    const int needed = m_IORecogCBBuf.GetMaxYUVImageBufSize();
    if (needed <= 0) {
        platform::DebugPrintf(
            "\n ===== [VCoreProc] [GetFinalCBData_ForRepeatRecog] [Lane = %d] "
            "[m_IORecogCBBufManager.GetMaxYUVImageBufSize "
            "= %d] [ _InvalidCBImgSize_ !!] ===== \n",
            lane, needed);
        return 3;
    }
    if (!VCoreAllocVideoBuff(buffer, needed)) {
        platform::DebugPrintf(
            "\n ===== [VCoreProc] [GetFinalCBData_ForRepeatRecog] [Alloc Recog Callback Image Fail for Lane "
            "= %d , CB "
            "ImgSize = %d ] ===== \n",
            lane, needed);
        return 1;
    }
    if (buffer.size() < needed) {
        platform::DebugOutput(
            "\n ===== [VCoreProc] [GetFinalCBData_ForRepeatRecog] [Recog Callback Image Size > Buffer Size] "
            "[will fail "
            "to save] ===== \n");
        return 1;
    }
    // The codes are mapped one by one so that an unexpected value becomes 4 and can't be mistaken
    // for the 3 that means an invalid image size.
    switch (m_IORecogCBBuf.GetDataFromBuf(lane, record, buffer.size(), buffer.data())) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            return 4;
    }
}

// Each pass handles every lane in one of two ways: a lane whose repeat run has timed out, or whose
// result is still pending, gets its result fetched and queued; any other lane is re-triggered if
// its interval has elapsed. The record and picture buffer are shared by all lanes, so a result
// must be queued before the next lane is handled.
void CVCoreProc::ThFunc2_InputIOProc(const platform::NamedEvent& stop) {
    platform::DebugOutput("\n <<<<<<< CVCoreProc [Run] ThFunc2_InputIOProc() <<<<<<< \n");
    const int n = static_cast<int>(m_InputIOLaneTicks.size());
    for (auto& tick : m_InputIOLaneTicks) tick = 0;
    std::vector<int> pending(n, 0), retries(n, 0);
    E_RecogCallback_Data record;
    InitRecogCBData(&record);
    VideoBuffer picture;
    // Read once, so a changed interval has no effect on this loop until the thread function is
    // entered again.
    const uint32_t interval = static_cast<uint32_t>(m_IORecogCtrlManager.IORepeatRecogInterval());

    while (stop.Wait(1).IsTimeout()) {
        for (int k = 0; k < n; ++k) {
            bool finished = false;
            if (pending[k]) {
                // A pending lane counts one more try per pass. Counts 1 to 3 fetch again; a count
                // of 4 gives the result up and clears both entries.
                if (++retries[k] > 3) {
                    platform::DebugPrintf(
                        "====[Lanekeeper] Repeat Recog : [Lane = %d] Get Get CBData  Again too Much !!!!! "
                        "[Try Cnt = "
                        "%d] ===== \n",
                        k, retries[k]);
                    retries[k] = 0;
                    pending[k] = 0;
                    continue;
                }
                platform::DebugPrintf(
                    "====[Lanekeeper] Repeat Recog : [Lane = %d] Get CBData Again !!!!! ===== \n", k);
                finished = true;
            } else {
                int timedOut = 0;
                m_IORecogCtrlManager.CheckRepeatRecogTimeOut(k, timedOut);
                finished = timedOut != 0;
            }

            if (finished) {
                m_IORecogCtrlManager.FinishLaneRecog(k);
                platform::DebugPrintf("====[Lanekeeper] Repeat Recog : [Lane = %d] Time Out !!!!! ===== \n",
                                      k);
                const int result = GetFinalCBData_ForRepeatRecog(k, record, picture);
                if (result == 1) {
                    pending[k] = 1;
                } else if (result == 0) {
                    // Two bytes per pixel: 1920 x 1080 needs 4147200 bytes. The 64-bit product
                    // keeps large dimensions from overflowing before they are compared with the
                    // buffer.
                    const int64_t bytes = static_cast<int64_t>(record.nImageWidth) * record.nImageHeight * 2;
                    if (bytes > picture.size()) {
                        platform::DebugOutput(
                            "====[Lanekeeper] Repeat Recog : [Error !!!!!] [image size > buffer size] ===== "
                            "\n");
                    } else {
                        platform::DebugOutput(
                            "====[Lanekeeper] Repeat Recog : [Success !!!!!] [Get Final Result Success] "
                            "===== \n");
                        // Up to five pushes, 10 ms apart, each from a fresh copy of the record. If
                        // all of them fail the result is dropped, since pending is cleared below
                        // either way.
                        for (int attempt = 0; attempt < 5 && m_pRecogCBDataList; ++attempt) {
                            E_RecogCallback_Data copy;
                            CopyRecogCBData(&copy, &record);
                            if (m_pRecogCBDataList->PushCBDataToList(copy, picture.data(), picture.size()) ==
                                0)
                                break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    }
                    pending[k] = 0;
                } else {
                    pending[k] = 0;
                }
                // A lane that has just been finished is not re-triggered in the same pass.
                continue;
            }

            if (!IsLaneManualTriggerable(k)) continue;
            if (m_IORecogCtrlManager.GetLaneRecogStatus(k) == _LaneRecogStatus_StartRepeatRecog_) {
                const uint32_t now = platform::ClockTick();
                const uint32_t last = static_cast<uint32_t>(m_InputIOLaneTicks[k]);
                // Zero means that no interval is running yet. The first pass only stores the time,
                // because TriggerLaneIfAllowed has its own trigger for the start of a run. With an
                // interval of 500 and a start at tick 10000, tick 10499 still waits and tick 10500
                // triggers.
                if (last == 0) {
                    m_InputIOLaneTicks[k] = now;
                    platform::DebugPrintf(
                        "====[Lanekeeper] Repeat Recog [Lane=%d] [LastRecog Time  == 0] ===== \n", k);
                } else if (last > now) {
                    m_InputIOLaneTicks[k] = now;
                    platform::DebugPrintf(
                        "====[Lanekeeper] Repeat Recog [Lane=%d] [~~~ illgeal LastRecog Time] ===== \n", k);
                } else if (now - last >= interval) {
                    if (IsLaneManualTriggerable(k) && m_pRecogCtrl)
                        m_pRecogCtrl->FKTriggerRecog(k, kUserParamRepeat);
                    // Moves on even if the check above refused the trigger, so the next attempt is
                    // a full interval away.
                    m_InputIOLaneTicks[k] = now;
                    platform::DebugPrintf(
                        "====[Lanekeeper] Repeat Recog [Lane=%d] [CurTime = %d] [Interval = %d ] ===== \n", k,
                        static_cast<int>(now), static_cast<int>(now - last));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } else {
                // Forget the old time once the lane is no longer repeating; otherwise the next run
                // would measure its first interval from the previous one.
                m_InputIOLaneTicks[k] = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    platform::DebugOutput("\n <<<<<<< CVCoreProc [Exit] ThFunc2_InputIOProc() <<<<<<< \n");
}

}  // namespace lanekeeper
