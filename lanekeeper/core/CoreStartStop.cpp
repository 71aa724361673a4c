// Starting and stopping the core: the recognition library's initialisation, the start sequence (link,
// IO-module library, lane reconfiguration, actions, worker threads), the start of the central server
// and the stop under the closing mutex, which tells other processes that the core is going down. The
// stop's waits share one deadline, so that steps that lag never keep the program past it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>

#include "lanekeeper/core/LPRFunctions.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/ui/window.h"
#include "startagent/agent_launch.h"

namespace lanekeeper {

namespace {

constexpr int kLinkTries = 40;
constexpr uint32_t kLinkRetryMs = 500;
// A central server just started that has not opened its announcement events after this long is named
// in the log, and still waited for: its start goes through the start-up agent, and on a busy machine
// the agent and the server take their time.
constexpr uint32_t kCentrexLateMs = 120'000;
constexpr uint32_t kWorkerStopLimitMs = 10'000;
constexpr const char* kClosingMutexName = "Global\\LPR.Flow.LPRIsClosing";
constexpr const char* kPolyeyeManagerMutex = "Global\\ZN_MTX_POLYEYE_MGR_EXE";
constexpr const char* kCentrexAnnouncements[] = {"_VYR_WQK_SVR_START_WQK", "_VYR_WQK_SVR_START_QPOG",
                                                 "Global\\_VYR_WQK_SVR_START_WQK",
                                                 "Global\\_VYR_WQK_SVR_START_QPOG"};

// The step names of the stop's trace lines.
void StopStep(const wchar_t* step) { LogPrint(L"[CVCoreProc] StopCoreProccess: %ls", step); }

// Sets each announcement event once the central server holds it: an event set and closed before the
// server opened it would be gone. A server on its way is waited for until it holds them all, however
// long its start takes; without one, an event held by nobody is set all the same (a server already
// running hears it). Nothing more is set once `stopped` holds.
void AnnounceCentrexStart(bool onItsWay, const std::function<bool()>& stopped) {
    if (!onItsWay) {
        platform::SetEventsOnceHeld(kCentrexAnnouncements, platform::EventReset::Auto,
                                    GetNullDaclSecurityAttributes(), 0, stopped);
        return;
    }
    const size_t heard = platform::SetEventsOnceHeldLate(
        kCentrexAnnouncements, kCentrexLateMs,
        [] {
            LogPrint(
                L"[CVCoreProc] the central server has not opened its start announcements %u s after its "
                L"start was asked for; still waiting for it",
                kCentrexLateMs / 1000);
        },
        stopped);
    if (heard == std::size(kCentrexAnnouncements) && !stopped())
        LogPrint(L"[CVCoreProc] the central server's start announced");
}

}  // namespace

// The recognition library's process events: only the resolution notices are traced.
void OnLPRRecogProcEvent_Callback(const char* text, int32_t /*arg1*/, int32_t /*arg2*/, int32_t lane) {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core || !text) return;
    const std::string_view event(text);
    if (event == "***NONSUPPORTRESOLUTION")
        platform::DebugPrintf("\n [CVCoreProc] Lane %d does not support the video resolution \n", lane + 1);
    else if (event == "***SUPPORTRESOLUTION")
        platform::DebugPrintf("\n [CVCoreProc] Lane %d supports the video resolution \n", lane + 1);
}

int CVCoreProc::InitRecogProcess(CoreMainWindow* dlg) {
    uint32_t status = 0;
    int32_t reserved = 0;
    if (!m_pRecogCtrl->InitReadmill(dlg, &status, &reserved)) return 0;
    const LPRFunctionTable& lpr = LPR();
    if (lpr.AddResultCallback) lpr.AddResultCallback(&OnLPRRecogEvevt_Callback);
    // The library keeps the handler as a plain function pointer of its own generic type.
    if (lpr.AddRecogProcEventCallback)
        lpr.AddRecogProcEventCallback(reinterpret_cast<LPRGenericCallback>(&OnLPRRecogProcEvent_Callback));
    return 1;
}

bool CVCoreProc::StartCoreProccess() {
    // 1. The start notice.
    platform::DebugOutput("\n <<<<<<< CVCoreProc StartCoreProccess() <<<<<<< \n");
    if (m_hCoreStartEvent) m_hCoreStartEvent.Set();

    // 2. The backup log. A log file that cannot be opened or grown, or an older file that cannot be
    //    moved into it yet (it stays as it is), leaves the lanes working without the log; the log is
    //    opened again while records come (PostProcLog).
    if (m_pBKRecogLog->OpenBKLogFile() == 0)
        LogPrint(L"[CVCoreProc] StartCoreProccess: the backup log could not be migrated");
    if (!m_pBKRecogLog->IsOpen())
        LogPrint(L"[CVCoreProc] StartCoreProccess: the backup log is not open, the lanes work without it");
    // Picture temporaries of a program that ended while saving; none is in use before the result
    // thread runs.
    if (m_pRecogCBDataBackup && !IsWorkerThreadRunning(kWorkerRecogResult))
        m_pRecogCBDataBackup->RemoveLeftTemporaries();

    // 3, 4.
    m_bCoreStarted.store(0);
    if (m_bLinkUp.load()) {
        platform::DebugOutput("StartCoreProccess : DAZEZ already init");
        return true;
    }

    // 5, 6. The event thread, then the link's notifications to the core.
    StartReceiveEventThread();
    m_pLPRIPC->SetCallbackTarget(this);

    // 7. The recorder link, up to 40 tries half a second apart.
    for (int attempt = 0; attempt < kLinkTries; ++attempt) {
        if (m_pLPRIPC->InitDAZEZ()) {
            m_bLinkUp.store(1);
            break;
        }
        m_pLPRIPC->ReleaseDAZEZ();
        platform::ClockSleep(kLinkRetryMs);
    }

    // 8. The IO-module library's card events.
    if (m_hPinboard) {
        using InitFn = void*(ZN_CMD_CALLBACK*);
        if (InitFn* init = m_hPinboard.Function<InitFn>("Pinboard_Init"))
            m_hPinboardInit = init(static_cast<ZN_CMD_CALLBACK*>(this));
    }

    // 9. The IO manager's lane notices.
    m_IORecogCtrlManager.SetCallbackTarget(this);

    // 10. No recorder.
    if (!m_bLinkUp.load()) {
        LogPrint(L"[CVCoreProc] StartCoreProccess: Failed to InitDAZEZ.");
        m_pLPRIPC->SetCallbackTarget(nullptr);
        m_IORecogCtrlManager.SetCallbackTarget(nullptr);
        return false;
    }

    // 11. The link is up.
    LogPrint(L"[CVCoreProc] StartCoreProccess: [InitDAZEZ Success]");
    StartCentrexProcess();
    m_pLPRIPC->SetLinkReady(1);
    m_pLPRIPC->RequestTriggerProcess();
    if (DVRCam_Or_LaneCfg_Change_CoreReProc(0) == 0) {
        m_pLPRIPC->SetCallbackTarget(nullptr);
        m_IORecogCtrlManager.SetCallbackTarget(nullptr);
        platform::DebugOutput(
            "StartCoreProccess : Core re-process failed when camera info change or lane info chane !!");
        return false;
    }
    m_pLPRIPC->GetDVRIOList();
    InitAction();

    // 12. The worker threads, in the order of their table.
    for (int i = 0; i < kCoreWorkerCount; ++i) StartWorkerThread(static_cast<CoreWorkerIndex>(i));

    // 13. The frame requests.
    m_pLPRIPC->StartCamVideoSyncRequestProc();

    // 14.
    m_bCoreStarted.store(1);
    return true;
}

void CVCoreProc::StartCentrexProcess() {
    // 1. The program beside ours.
    const std::wstring program = m_strExeDir + L"Centrex";
    // 2. As a service application while the recorder's manager runs, else with elevated rights; the
    //    announcement follows whatever the start gives.
    const int mode = platform::NamedMutex::Exists(kPolyeyeManagerMutex) ? 1 : 2;
    const int launched = startagent::StartupAgentLaunchW(program.c_str(), L"/DVR", mode, nullptr);
    // 3. 4. The announcements, each event set once the server holds it. A server on its way is waited
    //    for, however long its start takes, on a thread of its own: the lanes start meanwhile. Without one
    //    (the start was refused) only a server already running hears them. An announcement of an earlier
    //    start still waiting for its server is heard by this one's as well.
    const bool onItsWay = launched == startagent::kQueued || launched == startagent::kStartedDirectly;
    if (!onItsWay)
        LogPrint(
            L"[CVCoreProc] the central server's start was not asked for (start-up agent answer %d): only "
            L"a server already running hears its announcements",
            launched);
    if (m_thCentrexAnnounce.Running()) return;
    m_thCentrexAnnounce.Stop(kWorkerStopLimitMs);
    // The thread's own stop flag: a thread left behind at the stop never reaches into the core, which
    // may be gone by the time it looks.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    m_CentrexAnnounceStopped = stopped;
    if (!m_thCentrexAnnounce.Start(
            [onItsWay, stopped] { AnnounceCentrexStart(onItsWay, [stopped] { return stopped->load(); }); }))
        AnnounceCentrexStart(false, [] { return false; });
}

void CVCoreProc::StopCentrexAnnouncement(uint32_t limitMs) {
    if (m_CentrexAnnounceStopped) m_CentrexAnnounceStopped->store(true);
    if (!m_thCentrexAnnounce.Stop(limitMs))
        LogPrint(L"[CVCoreProc] the central server's announcement did not end within %u ms, left running",
                 limitMs);
}

const platform::Deadline& CVCoreProc::StopDeadline() {
    if (!m_StopDeadline) m_StopDeadline.emplace(kStopBudgetMs);
    return *m_StopDeadline;
}

uint32_t CVCoreProc::StopStepLimit(uint32_t stepLimitMs) {
    return std::max(StopDeadline().Limit(stepLimitMs), std::min(stepLimitMs, kStopGraceMs));
}

bool CVCoreProc::StartWorkerThread(CoreWorkerIndex index) {
    std::function<void()> body;
    switch (index) {
        case kWorkerRecogResult:
            body = [this] { ThFunc2_ProcRecogCBDataFromBuf(); };
            break;
        case kWorkerLMBKLogReq:
            body = [this] { m_pRemote->ThFunc2_LMBKLogReqProc(m_hStopLMBKLogReq); };
            break;
        case kWorkerGeneralClientLogReq:
            body = [this] { m_pRemote->ThFunc2_GeneralClientLogReqProc(m_hStopGeneralClientLogReq); };
            break;
        case kWorkerInputIO:
            body = [this] { ThFunc2_InputIOProc(m_hStopInputIO); };
            break;
        case kWorkerDiskWatch:
            body = [this] { ThFunc2_DiskFuncProc(); };
            break;
        case kWorkerLiveLogSender:
            body = [this] { m_pRemote->ThFunc2_PostSendLog2LMProc(m_hStopLiveLogSender); };
            break;
        case kWorkerGeneralSvr:
            body = [this] { m_pRemote->ThFunc2_GeneralSvrProc(); };
            break;
        default:
            return false;
    }
    platform::Thread& thread = m_WorkerThreads[index];
    // A thread left running by an earlier stop keeps its object; it is not started twice.
    if (IsWorkerThreadRunning(index)) return false;
    if (!thread.Start(std::move(body), true)) {
        LogPrint(L"[CVCoreProc] StartCoreProccess: worker thread %d not created", static_cast<int>(index));
        return false;
    }
    thread.Resume();
    return true;
}

void CVCoreProc::StopWorkerThread(CoreWorkerIndex index, const platform::NamedEvent* stop) {
    platform::Thread& thread = m_WorkerThreads[index];
    if (!thread.Joinable()) return;
    if (stop && *stop) stop->Set();
    const uint32_t limitMs = StopStepLimit(kWorkerStopLimitMs);
    if (!thread.Stop(limitMs))
        LogPrint(L"[CVCoreProc] StopCoreProccess: worker thread %d did not end within %u ms, left running",
                 static_cast<int>(index), limitMs);
}

int CVCoreProc::WorkerThreadsLeftRunning() const {
    int left = 0;
    for (const platform::Thread& thread : m_WorkerThreads)
        if (!thread.Joinable() && thread.Running()) ++left;
    return left;
}

void CVCoreProc::WaitForWorkerThreadsLeftRunning() {
    const int left = WorkerThreadsLeftRunning();
    if (left == 0) return;
    LogPrint(
        L"[CVCoreProc] %d worker thread(s) left running by the stop still use the core: the core waits "
        L"for them to end before it goes",
        left);
    for (platform::Thread& thread : m_WorkerThreads)
        while (!thread.Joinable() && thread.Running() && !thread.WaitEnded(kWorkerStopLimitMs)) {
        }
    LogPrint(L"[CVCoreProc] the worker threads left running have ended");
}

void CVCoreProc::StopCoreProccess() {
    // 1. From here every wait counts against the shutdown's deadline (started already when the dialog
    //    began to close).
    platform::DebugOutput("\n <<<<<<< CVCoreProc StopCoreProccess() [Start] <<<<<<< \n");
    StopDeadline();

    // 2. A restart keeps the watchdog's registration, so that the program comes back.
    if (!m_bRestart.load()) {
        if (CoreMainWindow* dlg = GetMainDlg()) dlg->UpdateWatchDogRegistration(false);
    }

    // 3. Other processes see that the core is closing while this mutex exists.
    platform::NamedMutex closing =
        platform::NamedMutex::CreateOrOpen(kClosingMutexName, GetNullDaclSecurityAttributes());

    // 4. The IO-module library.
    if (m_hPinboard) {
        using UninitFn = int(void*);
        if (UninitFn* uninit = m_hPinboard.Function<UninitFn>("Pinboard_Uninit")) uninit(m_hPinboardInit);
        m_hPinboardInit = nullptr;
    }

    // 5.
    if (m_hCoreStopEvent) m_hCoreStopEvent.Set();

    // 6. Only a core whose link came up has more to take down.
    if (m_bLinkUp.load()) {
        m_pLPRIPC->SetLinkReady(0);
        m_pLPRIPC->StopCamVideoSyncRequestProc(StopStepLimit(kWorkerStopLimitMs));

        StopStep(L"ReleaseDAZEZ");
        m_pLPRIPC->ReleaseDAZEZ();
        m_bLinkUp.store(0);
        m_pLPRIPC->SetCallbackTarget(nullptr);
        m_IORecogCtrlManager.SetCallbackTarget(nullptr);

        StopStep(L"EngineRecogStop");
        m_pRecogCtrl->EngineRecogStop();
        m_pRecogCtrl->CloseAllLane();

        StopStep(L"AllDecompressEnd");
        m_pCodecCtrl->AllDecompressEnd();
        m_pCodecCtrl->CloseAllCodec();

        StopStep(L"StopPostSendLiveLogCmdProc");
        StopWorkerThread(kWorkerLiveLogSender, &m_hStopLiveLogSender);
        StopStep(L"StopDiskFuncProc");
        StopWorkerThread(kWorkerDiskWatch, &m_hStopDiskWatch);
        StopStep(L"StopInputIOProc");
        StopWorkerThread(kWorkerInputIO, &m_hStopInputIO);
        StopStep(L"StopRecogCBDataBufProc");
        StopWorkerThread(kWorkerRecogResult, &m_hStopRecogResult);

        StopStep(L"StopZNServerAndInvalidLMQBKCmdBuf");
        m_pRemote->UnRegZNServer();
        {
            platform::ScopedLock<platform::CriticalSection> hold(m_LMLogRequest.lock);
            m_LMLogRequest.bCancel = 1;
        }

        StopStep(L"StopLMBKLogReqProc");
        StopWorkerThread(kWorkerLMBKLogReq, &m_hStopLMBKLogReq);
        StopWorkerThread(kWorkerGeneralClientLogReq, &m_hStopGeneralClientLogReq);

        StopStep(L"StopMemberOobjectProccess");
        UninitAction();
    }

    // 7. The event thread: it ends at its stop event, and waits for nothing else; within what is left
    //    of the deadline all the same.
    StopStep(L"StopReceiveEventProc");
    if (const uint32_t limitMs = StopStepLimit(UINT32_MAX - 1); !StopReceiveEventThread(limitMs))
        LogPrint(L"[CVCoreProc] StopCoreProccess: the event thread did not end within %u ms, left running",
                 limitMs);

    // 8.
    StopStep(L"StopGeneralSvrProc");
    StopGeneralSvrProc();
    StopCentrexAnnouncement(StopStepLimit(kWorkerStopLimitMs));

    // 9.
    closing.Close();
    m_bCoreStarted.store(0);
    platform::DebugOutput("\n <<<<<<< CVCoreProc StopCoreProccess() [Finish] <<<<<<< \n");
}

void CVCoreProc::StopGeneralSvrProc() {
    // The close is handled on the dialog's own thread; a thread held elsewhere (in a call that does not
    // return) holds the close no longer than the stop's time, and the thread is then left running.
    const platform::ui::HWND dlg = platform::ui::FindWindowByCaption(L"_GeneralSvrProc_");
    if (dlg) {
        platform::DebugOutput("\n [CVCoreProc] StopGeneralSvrProc: closing _GeneralSvrProc_ \n");
        bool closed = false;
        const uint32_t closeLimitMs = StopStepLimit(kWorkerStopLimitMs);
        platform::ui::SendMessageTimeout(dlg, kWmClose, 0, 0, closeLimitMs, &closed);
        if (!closed && platform::ui::IsWindow(dlg))
            LogPrint(
                L"[CVCoreProc] StopGeneralSvrProc: the general-server dialog did not take its close within "
                L"%u ms",
                closeLimitMs);
    }
    platform::Thread& thread = m_WorkerThreads[kWorkerGeneralSvr];
    if (!thread.Joinable()) return;
    const uint32_t limitMs = StopStepLimit(kWorkerStopLimitMs);
    if (thread.Stop(limitMs))
        platform::DebugOutput("\n [CVCoreProc] StopGeneralSvrProc: the general-server thread ended \n");
    else
        LogPrint(
            L"[CVCoreProc] StopCoreProccess: the general-server thread did not end within %u ms, left "
            L"running",
            limitMs);
}

}  // namespace lanekeeper
