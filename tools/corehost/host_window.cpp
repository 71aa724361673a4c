// The headless host's main window: the dialog's calling order around the core, its message table for
// what the core posts, and its timers.
#include "tools/corehost/host_window.h"

#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace corehost {

namespace {

namespace ui = platform::ui;

// Messages of the core that the host serves besides its own kinds in MainWindow.h.
constexpr uint32_t kMsgRequestOpenGate = 27139;
constexpr uint32_t kMsgRegPlateCnt = 27649;
constexpr uint32_t kMsgLaneVideoStatusChange = 34050;
// The host's own timer that ends a run after its limit.
constexpr ui::UINT_PTR kRunLimitTimer = 3000;
// Delayed triggers own the timer ids 400 to 1039. OnTimer hands the core the id less 400, so id
// 403 becomes 3 and id 1039 becomes 639.
constexpr int kDelayTimerFirst = 400;
constexpr int kDelayTimerLast = 1039;

// Configuration-change names of the deferred timer entries 1..3.
const wchar_t* EntryName(int entry) {
    switch (entry) {
        case 1:
            return L"WM_DVRCameraInfoChange";
        case 2:
            return L"WM_LPRLaneRecogCamCfgChange";
        case 3:
            return L"WM_LPRLaneInIOCfgChange";
        default:
            // An entry without a name makes OnLmConfigLaneTimeout return before it dispatches.
            return nullptr;
    }
}

}  // namespace

// The handle is read at the call, not kept from construction, because this object is built before
// Create makes the window.
bool HostMainWindow::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return ui::PostMessage(window_.m_hWnd, msg, wParam, lParam);
}

// Unlike PostMessage this waits for the handler and returns its result.
intptr_t HostMainWindow::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return ui::SendMessage(window_.m_hWnd, msg, wParam, lParam);
}

void HostMainWindow::SendLiveLog(const lanekeeper::Recognition_Log& log) {
    // The gate is pulsed for the two allowing decisions, as the result thread does.
    const bool gate = log.MessageID == 1 || log.MessageID == 21;
    // The gate field is derived from the message id alone: message 21 prints gate=pulse, whatever
    // the gate itself did.
    std::fprintf(out_, "record lane=%d plate=%s message=%d gate=%s\n", log.LaneID,
                 platform::ToUtf8(log.RecogPlateID).c_str(), log.MessageID, gate ? "pulse" : "none");
    // Flushed per record, so that a reader of a file or pipe sees the line while the host still
    // runs.
    std::fflush(out_);
}

// The handlers capture this, so they must not run after the window object is gone. main_ gets a
// reference to a window still under construction, which is fine because it only stores it.
HostWindow::HostWindow(lanekeeper::CVCoreProc& core, int limitSeconds, std::FILE* out)
    : core_(core), main_(*this, out), limitSeconds_(limitSeconds) {
    using lanekeeper::CVCoreProc;
    OnMessage(lanekeeper::kMsgArmDialogTimer, [this](ui::WPARAM w, ui::LPARAM l) {
        OnCustomSetTimer(static_cast<int>(w), static_cast<int>(l));
        return 0;
    });
    // The sender picks the timer id itself. OnTimer treats it as a delayed trigger only when it
    // lies in the range from kDelayTimerFirst to kDelayTimerLast.
    OnMessage(lanekeeper::kMsgDelayTriggerRecog, [this](ui::WPARAM w, ui::LPARAM l) {
        if (static_cast<int>(w) > 0 && l > 0) SetTimer(w, static_cast<uint32_t>(l));
        return 0;
    });
    // Here wParam is the timer id and lParam the period in milliseconds. The two request kinds
    // keep separate slots, so arming one leaves the other's timer running.
    OnMessage(lanekeeper::kMsgReqVideoFailed, [this](ui::WPARAM w, ui::LPARAM l) {
        SetRequestTimer(requestTimerA_, static_cast<int>(w), static_cast<int>(l));
        return 0;
    });
    OnMessage(lanekeeper::kMsgReqTriggerFailed, [this](ui::WPARAM w, ui::LPARAM l) {
        SetRequestTimer(requestTimerB_, static_cast<int>(w), static_cast<int>(l));
        return 0;
    });
    OnMessage(kMsgRequestOpenGate, [this](ui::WPARAM w, ui::LPARAM l) {
        core_.Remote().FireRequestOpenGate(static_cast<int>(w), static_cast<int>(l));
        return 0;
    });
    const std::pair<uint32_t, const wchar_t*> names[] = {
        {kMsgRegPlateCnt, L"WM_RegPlateCnt"},
        {lanekeeper::kMsgExport232CfgChange, L"WM_Export232CfgChange"},
        {lanekeeper::kMsgExportFileCfgChange, L"WM_ExportFileCfgChange"},
        {lanekeeper::kMsgCamVideoStatusChange, L"WM_DVRCamVideoStatusChange"},
        {kMsgLaneVideoStatusChange, L"WM_LaneVideoStatusChange"},
        {lanekeeper::kMsgIOModuleLostUpdate, L"WM_DVRIOMuduleLostUpdate"},
    };
    for (const auto& [msg, name] : names) {
        // The handler needs its own copy of the pointer: names ends with the constructor, while
        // the string literals it points to live as long as the program.
        const wchar_t* n = name;
        OnMessage(msg, [this, n](ui::WPARAM w, ui::LPARAM l) {
            Dispatch(n, w, l);
            return 0;
        });
    }
    OnMessage(lanekeeper::kMsgActionNotify, [this](ui::WPARAM w, ui::LPARAM l) {
        // The notices an operator must see; the program's dialog shows them in a message box.
        if (w == 3) platform::ErrorPrintf("corehost: Cannot detect the COM%d port.", static_cast<int>(l));
        if (w == 2 && l == 1)
            platform::ErrorPrintf("corehost: a lane's video is smaller than 640 x 240 pixels");
        if (w == 0)
            platform::ErrorPrintf("corehost: %s", platform::ToUtf8(core_.GetDiskWarningText()).c_str());
        return 0;
    });
}

HostWindow::~HostWindow() {
    // Covers a window that is destroyed without WM_CLOSE having run. This path does not stop the
    // core; OnClose does that.
    if (m_hWnd) DestroyWindow();
}

bool HostWindow::Create() {
    if (!CreateEx(ui::WindowKind::Frame, L"corehost", 0, ui::RECT{}, nullptr, 0)) return false;
    // A limit of 30 arms a 30,000 ms timer; 0 arms none, and the run then ends only by a close
    // from elsewhere.
    if (limitSeconds_ > 0) SetTimer(kRunLimitTimer, static_cast<uint32_t>(limitSeconds_) * 1000u);
    return true;
}

bool HostWindow::StartCore() {
    // The dialog's order: picture-backup settings, lane tables, recognition library, lane settings,
    // then the core start with the main window set.
    core_.LoadBKLogInfo();
    core_.InitLaneArrays();
    // A failure here is only logged and the sequence goes on; the result of StartCore depends on
    // StartCoreProccess alone.
    if (!core_.InitRecogProcess(&main_)) lanekeeper::LogPrint(L"[corehost] InitRecogProcess failed");
    core_.LoadAllLaneSetting();
    // The core is given a pointer to a member of this window, so it must be taken back before the
    // window goes; OnClose does so.
    core_.SetMainDlg(&main_);
    started_ = core_.StartCoreProccess();
    if (!started_) lanekeeper::LogPrint(L"[corehost] CreateRecogProc: StartCoreProccess failed");
    return started_;
}

void HostWindow::Dispatch(const wchar_t* name, ui::WPARAM wParam, ui::LPARAM lParam) {
    core_.DispatchRegisteredMessage(name, wParam, lParam);
}

// Arms or postpones a deferred configuration change. A new notice for an armed entry restarts the
// full period: armed at 0 and again at 1,000 with 1,500 ms, it fires at 2,500. Entry 0 is refused,
// since a slot value of 0 means not armed.
void HostWindow::OnCustomSetTimer(int entry, int periodMs) {
    if (entry <= 0 || entry >= kCustomTimerEntries || periodMs <= 0) return;
    if (customTimer_[entry] != 0) {
        KillTimer(static_cast<ui::UINT_PTR>(entry));
        platform::DebugPrintf("\n >>>>> ---  OnCustomSetTimer : KillTimer[ Timer ID = %d] <<<<< \n", entry);
        customTimer_[entry] = 0;
    }
    const ui::UINT_PTR id = SetTimer(static_cast<ui::UINT_PTR>(entry), static_cast<uint32_t>(periodMs));
    // OnTimer compares the slot with the timer id, so a failed SetTimer must leave 0 here.
    customTimer_[entry] = id < 1 ? 0 : static_cast<int>(id);
}

void HostWindow::SetRequestTimer(int& slot, int id, int periodMs) {
    if (id <= 0 || periodMs <= 0) return;
    // The new id may differ from the old one, so the old timer has to be killed by the id in the
    // slot or it would keep running unrecorded.
    if (slot != -1) KillTimer(static_cast<ui::UINT_PTR>(slot));
    slot = -1;
    slot = static_cast<int>(SetTimer(static_cast<ui::UINT_PTR>(id), static_cast<uint32_t>(periodMs)));
}

void HostWindow::OnLmConfigLaneTimeout(int entry) {
    const wchar_t* name = EntryName(entry);
    if (!name) return;
    platform::DebugPrintf(
        "\n[Vard][LPR] >>>>> !!!!!  [LM Config Lane] [Time Out !!!] [Type:%s] !!!!! <<<<< \n",
        platform::ToUtf8(name).c_str());
    // Entry 3 is dispatched with wParam 1, entries 1 and 2 with 0.
    Dispatch(name, entry == 3 ? 1 : 0, 0);
}

// Routes a tick by its id, first match wins. Each branch kills its timer before it acts, which
// makes these timers one-shot.
void HostWindow::OnTimer(ui::UINT_PTR id) {
    const int timer = static_cast<int>(id);
    if (id == kRunLimitTimer) {
        KillTimer(id);
        // Posted rather than called, so the limit ends the run through the same OnClose as any
        // other close.
        PostMessage(ui::WM_CLOSE, 0, 0);
    } else if (timer > 0 && timer < kCustomTimerEntries && customTimer_[timer] == timer) {
        KillTimer(id);
        // Cleared before the change is applied, so that an entry armed again during the dispatch
        // keeps its new slot value.
        customTimer_[timer] = 0;
        OnLmConfigLaneTimeout(timer);
    } else if (timer == requestTimerA_) {
        KillTimer(id);
        requestTimerA_ = -1;
        core_.m_pLPRIPC->EnableSyncVideoRequest(0);
    } else if (timer == requestTimerB_) {
        KillTimer(id);
        requestTimerB_ = -1;
        core_.m_pLPRIPC->SetLinkReady(1);
        core_.m_pLPRIPC->RequestTriggerProcess();
    } else if (timer >= kDelayTimerFirst && timer <= kDelayTimerLast) {
        KillTimer(id);
        core_.OnLPRCtrlDelayTriggerRecog(timer - kDelayTimerFirst);
    }
    CWnd::OnTimer(id);
}

void HostWindow::OnClose() {
    // The dialog's destruction: stop the core, then forget the window.
    if (!stopped_) {
        stopped_ = true;
        // The core is stopped while its main window is still set, so what it sends during the stop
        // still has a receiver. Only then is the pointer withdrawn.
        core_.StopCoreProccess();
        core_.SetMainDlg(nullptr);
    }
    DestroyWindow();
    // Ends the message loop, after which main can leave the scope that holds the window and the
    // core.
    ui::PostQuitMessage(0);
}

}  // namespace corehost
