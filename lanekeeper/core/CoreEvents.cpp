// The core's named events and the event thread: sibling processes of the suite show or hide the
// maintenance window, close or restart the program, reload export settings and flip debug switches by
// signalling these events; the thread turns each signal into a message to the main window, a switch
// change or a restart.
#include <iterator>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/debug.h"

namespace lanekeeper {

// Turns signals on a fixed table of events into work for the main window, with the table position
// as the link between the steps. The position of a name here is its kEvt number, the slot of its
// handle in m_hCoreEvents, the index the wait reports and the case the switch takes, so a name
// that is added or moved needs all of them changed together. Position 0 has no name because it
// belongs to the unnamed event that ends the thread. The events must be created before the thread
// starts, and the thread must have ended before they are closed.
const char* const CVCoreProc::kCoreEventNames[kCoreWaitEventCount] = {
    nullptr,
    "Global\\_VYR_LANEKEEPER_DVR_STOP",
    "Global\\_VYR_LANEKEEPER_SHOW_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_HIDE_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_DRAWPIC_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_DONT_DRAWPIC_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_DISCONNECT_ZNCLIENT",
    "Global\\_VYR_LANEKEEPER_USER_SHOW_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_USER_HIDE_MAIM_TESTDLG",
    "Global\\_VYR_LANEKEEPER_ChangeF_AcceptFKReqRecogImg",
    "Global\\_VYR_LANEKEEPER_Debug_FKReqRecogImg",
    "Global\\_VYR_LANEKEEPER_Debug_BatchWriteRecogDB",
    "Global\\_VYR_LANEKEEPER_Cfg_Total_UI_Update",
    "Global\\_VYR_LANEKEEPER_Cfg_Export_UI_Update",
    "Global\\_VYR_LANEKEEPER_RESTART",
    "Global\\ZnMorrowRelatedLPRCam_Setting_OK",
};

namespace {

// Bounds one wait; a timeout only starts the next one, and the stop event ends the thread without
// depending on it.
constexpr uint32_t kEventWaitMs = 10;

// The word in the trace line of indexes 2 to 13.
const char* TraceWord(int index) {
    static const char* const kWords[] = {
        "SHOW_MAIM_TESTDLG",         "HIDE_MAIM_TESTDLG",   "DRAWPIC_MAIM_TESTDLG",
        "DONT_DRAWPIC_MAIM_TESTDLG", "DISCONNECT_ZNCLIENT", "USER_SHOW_MAIM_TESTDLG",
        "USER_HIDE_MAIM_TESTDLG",    "AcceptFKReqRecogImg", "Debug_FKReqRecogImg",
        "Debug_BatchWriteRecogDB",   "Cfg_Total_UI_Update", "Cfg_Export_UI_Update",
    };
    // The words start at index 2, so index 9 reads kWords[7], "AcceptFKReqRecogImg". An index
    // outside 2 to 13 would read past the array.
    return kWords[index - CVCoreProc::kEvtShowMainDlg];
}

platform::NamedEvent CreateNamed(const char* name) {
    // Auto reset lets one signal wake one wait, so the thread never has to reset an event. An
    // event that a sibling process created earlier is opened instead of created again.
    platform::NamedEvent ev = platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                                                 GetNullDaclSecurityAttributes());
    if (!ev) LogPrint(L"[VCoreProc] CreateCoreEvents: cannot create event %s", name);
    return ev;
}

}  // namespace

// A failed creation is not reported to the caller; the empty slot later keeps
// StartReceiveEventThread from starting the thread.
void CVCoreProc::CreateCoreEvents() {
    m_hCoreEvents[kEvtStopThread] = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
    for (int i = kEvtDvrStop; i < kCoreWaitEventCount; ++i)
        m_hCoreEvents[i] = CreateNamed(kCoreEventNames[i]);
    // The start and stop events of the core stay outside m_hCoreEvents, so the event thread does
    // not wait on them.
    m_hCoreStartEvent = CreateNamed(kCoreStartEventName);
    m_hCoreStopEvent = CreateNamed(kCoreStopEventName);
}

// The event thread waits through pointers to these same objects, so it has to be stopped first.
void CVCoreProc::CloseCoreEvents() {
    for (auto& ev : m_hCoreEvents) ev.Close();
    m_hCoreStartEvent.Close();
    m_hCoreStopEvent.Close();
}

bool CVCoreProc::StartReceiveEventThread() {
    // A second call while the thread exists changes nothing and counts as success.
    if (m_thReceiveEvent.Joinable()) return true;
    // The wait needs every handle of its table.
    for (const auto& ev : m_hCoreEvents) {
        if (!ev) {
            LogPrint(L"[VCoreProc] event thread not started: a core event is missing");
            return false;
        }
    }
    if (!m_thReceiveEvent.Start([this] { ThFunc2_ReceiveEventProc(); }, true)) return false;
    m_thReceiveEvent.Resume();
    return true;
}

// A limit of UINT32_MAX waits until the thread has ended; with another limit the result is that of
// the bounded Stop. Without a thread there is nothing to do and the call succeeds.
bool CVCoreProc::StopReceiveEventThread(uint32_t limitMs) {
    if (!m_thReceiveEvent.Joinable()) return true;
    // The event stays set until a wait consumes it, so a stop requested before the thread reaches
    // its wait is not lost.
    m_hCoreEvents[kEvtStopThread].Set();
    if (limitMs == UINT32_MAX) {
        m_thReceiveEvent.Join();
        return true;
    }
    return m_thReceiveEvent.Stop(limitMs);
}

void CVCoreProc::ThFunc2_ReceiveEventProc() {
    platform::DebugOutput("\n <<<<<<< CVCoreProc [Run] ThFunc2_ReceiveEventProc() <<<<<<< \n");
    const platform::NamedEvent* table[kCoreWaitEventCount];
    // Keeps the order of m_hCoreEvents, which lets the signalled index be compared with the kEvt
    // numbers directly.
    for (int i = 0; i < kCoreWaitEventCount; ++i) table[i] = &m_hCoreEvents[i];

    for (;;) {
        platform::WaitResult r =
            platform::WaitAny(std::span<const platform::NamedEvent* const>(table), kEventWaitMs);
        if (r.IsTimeout()) continue;
        if (!r.IsSignaled()) {
            // A broken handle would make every wait fail at once; end rather than spin.
            LogPrint(L"[VCoreProc] ThFunc2_ReceiveEventProc: wait failed");
            return;
        }
        const int index = static_cast<int>(r.index());
        if (index == kEvtStopThread) {
            platform::DebugOutput("\n <<<<<<< CVCoreProc [Exit] ThFunc2_ReceiveEventProc() <<<<<<< \n");
            return;
        }
        // These limits are the range TraceWord can name; the close and restart events write their
        // own log lines.
        if (index >= kEvtShowMainDlg && index <= kEvtCfgExportUIUpdate) {
            platform::DebugPrintf("\n <<<<<<< CVCoreProc [Receive Event] [%s] <<<<<<< \n", TraceWord(index));
        }
        switch (index) {
            case kEvtDvrStop:
                LogPrint(L"[CVCoreProc] Event: DVR Close Lanekeeper");
                PostToMainDlg(kWmClose, 0, 0);
                break;
            case kEvtShowMainDlg:
            case kEvtHideMainDlg:
            case kEvtDrawPic:
            case kEvtDontDrawPic:
            case kEvtDisconnectZnClient:
            case kEvtUserShowMainDlg:
            case kEvtUserHideMainDlg:
                // Requests 2..8 in table order.
                PostToMainDlg(kMsgMainDlgRequest, static_cast<uintptr_t>(index), 0);
                break;
            // Each signal flips the switch, so two signals bring back the earlier state; the
            // sender cannot ask for on or off.
            case kEvtAcceptFKReqRecogImg:
                m_pRemote->m_AcceptFKReqRecogImg.Toggle();
                break;
            case kEvtDebugFKReqRecogImg:
                m_pRemote->m_DebugFKReqRecogImg.Toggle();
                break;
            case kEvtDebugBatchWriteRecogDB:
                break;
            // Either event reloads both export settings, the serial one and the file one.
            case kEvtCfgTotalUIUpdate:
            case kEvtCfgExportUIUpdate:
                PostToMainDlg(kMsgExport232CfgChange, 0, 0);
                PostToMainDlg(kMsgExportFileCfgChange, 0, 0);
                break;
            case kEvtRestart:
                LogPrint(L"[CVCoreProc] Event: Restart LPR");
                // Set before the close message is posted, so the flag is already there when the
                // main window handles it. kEvtDvrStop posts the same message but leaves the flag
                // alone, and that is the difference between closing and restarting.
                m_bRestart.store(1);
                PostToMainDlg(kWmClose, 0, 0);
                break;
            // Changed PVD settings are not reloaded in place; they take the same route as a
            // restart.
            case kEvtPVDSettingsChanged:
                LogPrint(L"[CVCoreProc] Event: PVD Settings Changed");
                m_bRestart.store(1);
                PostToMainDlg(kWmClose, 0, 0);
                break;
            default:
                break;
        }
    }
}

}  // namespace lanekeeper
