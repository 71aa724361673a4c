// The server side of the hidden dialog: service 129 with the recorder's socket service, the hand-over
// of accepted connections to the request gate, the thread that waits for the recorder's stop event,
// the dialog's end, and the start of the central monitoring server.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "startagent/agent_launch.h"
#include "suite/ZnServerDll/ZnServerDll.h"

namespace snapdesk {
namespace {

constexpr char kManagerMutexName[] = "Global\\ZN_MTX_POLYEYE_MGR_EXE";
constexpr const char* kCentrexStartEvents[] = {"_VYR_WQK_SVR_START_WQK", "_VYR_WQK_SVR_START_QPOG",
                                               "Global\\_VYR_WQK_SVR_START_WQK",
                                               "Global\\_VYR_WQK_SVR_START_QPOG"};
// How often the event thread looks again when neither event came.
constexpr uint32_t kEventPollMs = 10;
// A central server just started that has not opened its start events after this long is named in the
// output, and still waited for: its start goes through the start-up agent, and on a busy machine the
// agent and the server take their time.
constexpr uint32_t kCentrexLateMs = 120'000;
// How long the dialog's end waits for the announcement to see its stop (it looks every few ms).
constexpr uint32_t kCentrexStopLimitMs = 10'000;

const platform::ui::DialogTemplate& AboutDialogTemplate() {
    namespace ui = platform::ui;
    static const ui::DialogTemplate tmpl = [] {
        ui::DialogTemplate t;
        t.id = 100;
        t.caption = L"About Snapdesk";
        t.rect = {0, 0, 170, 62};
        t.controls = {{ui::WindowKind::Static,
                       0xFFFF,
                       L"Snapdesk, Version 1.0",
                       ui::WS_CHILD | ui::WS_VISIBLE,
                       {42, 14, 156, 22}},
                      {ui::WindowKind::Button,
                       ui::IDOK,
                       L"OK",
                       ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::BS_DEFPUSHBUTTON,
                       {113, 41, 163, 55}}};
        return t;
    }();
    return tmpl;
}

}  // namespace

void CSnapdeskDlg::AddAboutToSystemMenu() {
    if (std::shared_ptr<platform::ui::CMenu> menu = platform::ui::GetSystemMenu(m_hWnd)) {
        menu->AppendMenu(platform::ui::MF_SEPARATOR);
        menu->AppendMenu(platform::ui::MF_STRING, kAboutCommand, L"&About Snapdesk...");
    }
}

LRESULT CSnapdeskDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == platform::ui::WM_SYSCOMMAND && (wParam & 0xFFF0) == kAboutCommand) {
        platform::ui::CDialog about(AboutDialogTemplate(), this);
        about.DoModal();
        return 0;
    }
    const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
    // Once initialised, nothing shows the window: the program has no visible face.
    if (message == platform::ui::WM_WINDOWPOSCHANGING && lParam && !m_bInitializing)
        reinterpret_cast<platform::ui::WINDOWPOS*>(lParam)->flags &= ~platform::ui::SWP_SHOWWINDOW;
    return result;
}

void CSnapdeskDlg::KillReleaseTimer() {
    if (m_nTimerId) KillTimer(m_nTimerId);
    m_nTimerId = 0;
}

void CSnapdeskDlg::OnOK() {
    KillReleaseTimer();
    CDialog::OnOK();
}

void CSnapdeskDlg::OnCancel() {
    KillReleaseTimer();
    UnRegZNNormalService();
    CDialog::OnCancel();
}

void CSnapdeskDlg::OnClose() { OnCancel(); }

bool CSnapdeskDlg::RegZNNormalService() {
    if (m_bRegistered) return true;
    if (RegisterService(kServiceId, reinterpret_cast<uintptr_t>(m_hWnd)) != 0) {
        m_bRegistered = true;
        platform::DebugOutput(std::string_view(
            "\n ===== [Snapdesk] [RegZNNormalService] [RegisterService] [Success] ===== \n"));
        return true;
    }
    platform::DebugPrintf("\n ===== [Snapdesk] [RegZNNormalService] [RegisterService ID=%d] [Fail] ===== \n",
                          static_cast<int>(kServiceId));
    return false;
}

bool CSnapdeskDlg::UnRegZNNormalService() {
    if (!m_bRegistered) return true;
    m_bRegistered = false;
    const int result = UnregisterService(kServiceId);
    platform::DebugPrintf(
        "\n ===== [Snapdesk] [UnRegZNNormalService] [UnregisterService] [bRet = %d]===== \n", result);
    return result != 0;
}

LRESULT CSnapdeskDlg::OnZnServerAccept(WPARAM wParam, LPARAM) {
    // The message's own socket: back-to-back connections are never swapped or lost.
    const int socket = TakeHandedSocket(kServiceId, static_cast<uintptr_t>(wParam));
    if (socket >= 0) QueueRequestWorker(m_hWnd, static_cast<SOCKET>(socket));
    return 0;
}

void CSnapdeskDlg::ThFunc2_ReceiveEventProc() {
    platform::DebugOutput(
        std::string_view("\n <<<<<<< CSnapdeskDlg [Run] ThFunc2_ReceiveEventProc() <<<<<<< \n"));
    for (;;) {
        const platform::WaitResult r = m_stopEvent.IsValid()
                                           ? platform::WaitAny({&m_exitEvent, &m_stopEvent}, kEventPollMs)
                                           : platform::WaitAny({&m_exitEvent}, kEventPollMs);
        if (r.IsFailed() || (r.IsSignaled() && r.index() == 0)) break;
        if (r.IsSignaled()) {
            platform::DebugOutput(std::string_view(
                "\n <<<<<<< CSnapdeskDlg [Receive Event] [DVR Stop QPSP Service] <<<<<<< \n"));
            if (platform::ui::HWND target = m_closeTarget.load())
                platform::ui::PostMessage(target, platform::ui::WM_CLOSE);
        }
    }
    platform::DebugOutput(
        std::string_view("\n <<<<<<< CSnapdeskDlg [Exit] ThFunc2_ReceiveEventProc() <<<<<<< \n"));
}

void CSnapdeskDlg::StartCentrexProcess() {
    const std::wstring path = platform::FromUtf8((platform::ExecutableFolder() / "Centrex").string());
    const int mode = platform::NamedMutex::Open(kManagerMutexName).IsValid() ? 1 : 2;
    const int launched = startagent::StartupAgentLaunchW(path.c_str(), L"/DVR", mode, nullptr);
    // Each start event is set once the server holds it (one set and closed before would be gone). A
    // server on its way is waited for, however long its start takes, on a thread of its own: the
    // service is registered and serves meanwhile. Without one (the start was refused) only a server
    // already running hears them. An announcement of an earlier start still waiting is heard by this
    // one's too.
    const bool onItsWay = launched == startagent::kQueued || launched == startagent::kStartedDirectly;
    if (!onItsWay)
        platform::ErrorPrintf(
            "[Snapdesk] the central server's start was not asked for (start-up agent answer %d): only a "
            "server already running hears its start events",
            launched);
    const auto announce = [](bool wait, const std::function<bool()>& stopped) {
        if (!wait) {
            platform::SetEventsOnceHeld(kCentrexStartEvents, platform::EventReset::Auto,
                                        platform::ObjectAccess::AllUsers, 0, stopped);
            return;
        }
        platform::SetEventsOnceHeldLate(
            kCentrexStartEvents, kCentrexLateMs,
            [] {
                platform::ErrorPrintf(
                    "[Snapdesk] the central server has not opened its start events %u s after its start was "
                    "asked for; still waiting for it",
                    kCentrexLateMs / 1000);
            },
            stopped);
    };
    if (m_centrexAnnounce.Running()) return;
    m_centrexAnnounce.Stop(kCentrexStopLimitMs);
    // The thread's own stop flag: a thread left behind at the stop never reaches into the dialog.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    m_centrexAnnounceStopped = stopped;
    if (!m_centrexAnnounce.Start(
            [onItsWay, announce, stopped] { announce(onItsWay, [stopped] { return stopped->load(); }); }))
        announce(false, {});
}

void CSnapdeskDlg::StopCentrexAnnouncement() {
    if (m_centrexAnnounceStopped) m_centrexAnnounceStopped->store(true);
    if (!m_centrexAnnounce.Stop(kCentrexStopLimitMs))
        platform::DebugPrintf("\n [Snapdesk] the central server's announcement did not end within %u ms \n",
                              kCentrexStopLimitMs);
}

}  // namespace snapdesk
