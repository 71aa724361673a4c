// The maintenance dialog: its template, the core's start and stop around its life, its message table,
// the timer table with the kill-on-time-out map, notices with their repeat rule, show and hide
// requests, recognition triggers and the CGI camera library's plate events.
#include "lanekeeper/shell/CLanekeeperDlg.h"

#include <cstring>
#include <thread>

#include "lanekeeper/core/CJV_LPRIPC.h"
#include "lanekeeper/core/CRecogCtrl.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/DiscoveryResponder.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/shell/LanekeeperApp.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/RecogCBDataBackup.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/ui/signal_bridge.h"

namespace lanekeeper {

namespace {

// Messages served as the core's configuration names, unchanged.
constexpr uint32_t kMsgRegPlateCnt = 27649;
constexpr uint32_t kMsgLaneVideoStatusChange = 34050;
constexpr uint32_t kMsgFireLogToClient = 27137;
constexpr uint32_t kMsgFireBKLogToSDKClient = 27138;
constexpr uint32_t kMsgFireRequestOpenGate = 27139;
// A system menu id must have its low four bits clear, because the WM_SYSCOMMAND handler masks them
// off before comparing; 16 (0x10) passes the mask unchanged.
constexpr ui::UINT kCmdAbout = 16;
constexpr ui::UINT kHtCaption = 2;
constexpr ui::UINT kWmNcLButtonDown = 0x00A1;
constexpr int kNoticeTimeoutSeconds = 30;

// Used only when Lanekeeper.xml cannot be loaded.
const wchar_t kDefaultVideoFormatText[] =
    L"ZE-RIV has detected incompatible video resolution.\nPlease change the DVR video resolution to equal to "
    L"or over 640x240(288).<xml not open>";

// The controls that the compact view hides as a group.
constexpr ui::UINT kTestControls[] = {1082, 1092, 1043, 1048, 1066, 1085, 1089, 1088, 1052, 1053, 1054,
                                      1055, 1056, 1057, 1058, 1059, 1064, 1044, 1045, 1046, 1081, 1060,
                                      1061, 1090, 1073, 1074, 1091, 1069, 1068, 1070, 1071, 1072};

std::wstring Decimal(long long v) { return std::to_wstring(v); }

// Seconds from `earlier` to `later` (negative when the clock went back).
int64_t SecondsBetween(const platform::SystemTime& earlier, const platform::SystemTime& later) {
    platform::FileTime a = 0, b = 0;
    // A time that cannot be converted gives -1, which ShowNotice treats like a clock that went
    // back: the notice is shown rather than held.
    if (!platform::SystemTimeToFileTime(earlier, a) || !platform::SystemTimeToFileTime(later, b)) return -1;
    // File times count units of 100 ns, so 10000000 of them make a second; a difference of
    // 25000000 gives 2. The casts to signed types let an earlier `later` come out negative.
    return (static_cast<int64_t>(b) - static_cast<int64_t>(a)) / 10000000;
}

// "%Y-%m-%d %H:%M:%S" of an event time in the log lines of plate events.
std::wstring EventTimeText(const platform::SystemTime& t) {
    return platform::FormatW(L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

std::wstring PlateOf(const LPR_EVENT_DATA& event) {
    return platform::FromUtf16(platform::FixedFieldText(event.szPlateID, 256));
}

std::wstring ExeFolderWithSlash() {
    std::wstring dir = GetExeDirectory();
    // An empty folder stays empty, so that file names appended to it become relative paths instead
    // of pointing at the root.
    if (!dir.empty() && dir.back() != L'/') dir += L'/';
    return dir;
}

}  // namespace

const ui::DialogTemplate& LanekeeperDialogTemplate() {
    using K = ui::WindowKind;
    constexpr uint32_t kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    // Built once, on the first call; later calls return the same object.
    static const ui::DialogTemplate tmpl = [] {
        ui::DialogTemplate t{kLanekeeperDialogId,
                             L"Lanekeeper",
                             ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                             {0, 0, 499, 409},
                             {}};
        auto add = [&t](K kind, ui::UINT id, const wchar_t* text, uint32_t style, ui::RECT r) {
            t.controls.push_back({kind, id, text, style, r});
        };
        // This assignment replaces the whole control list, so it must stand before the add calls,
        // which append to it.
        t.controls = MaintenanceTestConsole::ControlTemplates();
        // The small panes and the two rows of labels beside the picture panes.
        for (int i = 0; i < 8; ++i) {
            // Four panes to a row, 95 units apart: i = 5 gives x = 100 and y = 177, the second
            // pane of the second row.
            const int x = 5 + (i % 4) * 95, y = 170 + (i / 4) * 7;
            add(K::Static, static_cast<ui::UINT>(1032 + i), L"", ui::WS_VISIBLE, {x, y, x + 33, y + 6});
        }
        for (int i = 0; i < 4; ++i) {
            // The labels start at x = 40, just right of the small panes, which end at x = 38. Ids
            // from 1093 form the upper row, ids from 1155 the lower.
            add(K::Static, static_cast<ui::UINT>(1093 + i), L"", ui::WS_VISIBLE,
                {40 + i * 95, 170, 95 + i * 95, 176});
            add(K::Static, static_cast<ui::UINT>(1155 + i), L"", ui::WS_VISIBLE,
                {40 + i * 95, 177, 95 + i * 95, 183});
        }
        add(K::Button, ui::IDOK, L"OK", kButton | ui::BS_DEFPUSHBUTTON, {400, 390, 445, 405});
        add(K::Button, ui::IDCANCEL, L"Cancel", kButton, {450, 390, 495, 405});
        return t;
    }();
    return tmpl;
}

namespace {

const ui::DialogTemplate& AboutDialogTemplate() {
    static const ui::DialogTemplate tmpl{
        kAboutDialogId,
        L"About Lanekeeper",
        ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU | ui::WS_VISIBLE,
        {0, 0, 170, 62},
        {{ui::WindowKind::Static, 0xFFFF, L"Lanekeeper, Version 1.0", ui::WS_VISIBLE, {40, 10, 160, 20}},
         {ui::WindowKind::Button,
          ui::IDOK,
          L"OK",
          ui::WS_VISIBLE | ui::WS_TABSTOP | ui::BS_DEFPUSHBUTTON,
          {113, 41, 163, 55}}}};
    return tmpl;
}

}  // namespace

CLanekeeperDlg::CLanekeeperDlg(CVCoreProc* const& core, ui::CWnd* parent)
    : CDialog(LanekeeperDialogTemplate(), parent), m_rpCore(core) {
    // The keys are timer entries in decimal, the form in which OnLmConfigLaneTimeout looks them
    // up. An entry without a name here does nothing when its time runs out.
    m_mpTimerEntry2CfgName[L"1"] = L"WM_DVRCameraInfoChange";
    m_mpTimerEntry2CfgName[L"2"] = L"WM_LPRLaneRecogCamCfgChange";
    m_mpTimerEntry2CfgName[L"3"] = L"WM_LPRLaneInIOCfgChange";
    const std::wstring dir = ExeFolderWithSlash();
    m_strVideoFormatText = m_Language.Load(dir + L"Lanekeeper.xml")
                               ? m_Language.GetTextLocked(L"MSG_DVR_ERR_VDOFMT")
                               : kDefaultVideoFormatText;

    // Messages whose whole handling is a configuration name of the core.
    const std::pair<uint32_t, const wchar_t*> names[] = {
        {kMsgRegPlateCnt, L"WM_RegPlateCnt"},
        {kMsgExport232CfgChange, L"WM_Export232CfgChange"},
        {kMsgExportFileCfgChange, L"WM_ExportFileCfgChange"},
        {kMsgCamVideoStatusChange, L"WM_DVRCamVideoStatusChange"},
        {kMsgLaneVideoStatusChange, L"WM_LaneVideoStatusChange"},
        {kMsgIOModuleLostUpdate, L"WM_DVRIOMuduleLostUpdate"},
    };
    for (const auto& [msg, name] : names) {
        // A plain copy of the pointer for the lambda to capture. It points to a string literal, so
        // it stays valid after the names array is gone.
        const wchar_t* n = name;
        OnMessage(msg, [this, n](ui::WPARAM w, ui::LPARAM l) {
            Dispatch(n, w, l);
            return 0;
        });
    }
    // One handler serves the three messages and passes the number on, so that the remote side can
    // tell them apart. Without a remote side the message is dropped.
    for (uint32_t msg : {kMsgFireLogToClient, kMsgFireBKLogToSDKClient, kMsgFireRequestOpenGate}) {
        OnMessage(msg, [this, msg](ui::WPARAM w, ui::LPARAM l) {
            if (remote::RemoteClientSide* side = RemoteSide()) side->OnLogDeliveryMessage(msg, w, l);
            return 0;
        });
    }
    OnMessage(kMsgMainDlgRequest, [this](ui::WPARAM w, ui::LPARAM) {
        OnMainDlgRequest(static_cast<int>(w));
        return 0;
    });
    OnMessage(kMsgArmDialogTimer, [this](ui::WPARAM w, ui::LPARAM l) {
        OnCustomSetTimer(static_cast<int>(w), static_cast<int>(l));
        return 0;
    });
    OnMessage(kMsgCheckTimerArm, [this](ui::WPARAM w, ui::LPARAM l) {
        ArmServiceTimer(m_nTimerC, w, l);
        return 0;
    });
    OnMessage(kMsgCheckTimerKill, [this](ui::WPARAM, ui::LPARAM) {
        KillServiceTimer(m_nTimerC);
        return 0;
    });
    OnMessage(kMsgKeepAliveTimerArm, [this](ui::WPARAM w, ui::LPARAM l) {
        ArmServiceTimer(m_nTimerD, w, l);
        return 0;
    });
    OnMessage(kMsgKeepAliveTimerKill, [this](ui::WPARAM, ui::LPARAM) {
        KillServiceTimer(m_nTimerD);
        return 0;
    });
    OnMessage(kMsgDelayTriggerRecog, [this](ui::WPARAM w, ui::LPARAM l) {
        // The id as sent names the core's timer index (id - 400); the timer runs in its own range.
        const auto id = static_cast<int64_t>(w);
        // The first id maps to kDelayTriggerTimerBase itself, and OnTimer subtracts the base
        // again, so the core gets index 0 for it. Ids outside the range and delays of 0 or less
        // are ignored; the signed cast makes a negative id fail the test too.
        if (id >= kDelayTriggerFirstId && id <= kDelayTriggerLastId && l > 0)
            SetTimer(kDelayTriggerTimerBase + static_cast<ui::UINT_PTR>(id - kDelayTriggerFirstId),
                     static_cast<uint32_t>(l));
        return 0;
    });
    OnMessage(kMsgReqVideoFailed, [this](ui::WPARAM w, ui::LPARAM l) {
        SetRequestTimer(m_nTimerA, w, l);
        return 0;
    });
    OnMessage(kMsgReqTriggerFailed, [this](ui::WPARAM w, ui::LPARAM l) {
        SetRequestTimer(m_nTimerB, w, l);
        return 0;
    });
    OnMessage(kMsgActionNotify, [this](ui::WPARAM w, ui::LPARAM l) {
        OnSystemNotice(w, l);
        return 0;
    });
    OnMessage(kMsgTriggerLaneRecog, [this](ui::WPARAM w, ui::LPARAM l) {
        OnTriggerLaneRecog(w, l);
        return 0;
    });
    OnMessage(kMsgGetPlateMsg, [this](ui::WPARAM, ui::LPARAM l) {
        OnGetPlateMsg(l);
        return 0;
    });
    // A registered message gets its number at run time from its name, so the sender must register
    // exactly the same text.
    OnMessage(ui::RegisterWindowMessage(L"ZN_Server_WM_ACCEPT_1.0.0.0_x"), [this](ui::WPARAM w, ui::LPARAM) {
        if (remote::RemoteClientSide* side = RemoteSide()) side->OnCoreIniSocketAccept(w);
        return 0;
    });
    OnMessage(ui::WM_WINDOWPOSCHANGING, [this](ui::WPARAM w, ui::LPARAM l) {
        // Default processing runs first, so that the show and hide flags set by
        // OnWindowPosChanging are the last change to the structure.
        const ui::LRESULT result = DefWindowProc(ui::WM_WINDOWPOSCHANGING, w, l);
        OnWindowPosChanging(reinterpret_cast<ui::WINDOWPOS*>(l));
        return result;
    });
    OnMessage(ui::WM_SYSCOMMAND, [this](ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
        // The system uses the low four bits of this wParam itself, so they are masked off before
        // the command is compared.
        if ((w & 0xFFF0) == kCmdAbout) {
            ui::CDialog about(AboutDialogTemplate(), this);
            about.DoModal();
            return 0;
        }
        return DefWindowProc(ui::WM_SYSCOMMAND, w, l);
    });
    OnMessage(ui::WM_LBUTTONDOWN, [this](ui::WPARAM w, ui::LPARAM l) {
        // The window is dragged by its client area.
        ui::PostMessage(m_hWnd, kWmNcLButtonDown, kHtCaption, l);
        return DefWindowProc(ui::WM_LBUTTONDOWN, w, l);
    });
}

CLanekeeperDlg::~CLanekeeperDlg() {
    // The pipe server was given this object as its receiver, so it is stopped before anything else
    // is taken down. This also covers endings that did not pass through OnClose.
    remote::StopPipeServer(m_PipeServer);
    // The window has to go while the members still exist, because OnDestroy uses them to stop the
    // core and the services.
    if (m_hWnd) DestroyWindow();
    {
        // Events still waiting for their kMsgGetPlateMsg are dropped here. The lock is the one
        // under which OnRpyCGI adds to the map and OnGetPlateMsg takes from it.
        platform::ScopedLock<platform::CriticalSection> hold(m_csCgi);
        m_CgiEvents.clear();
    }
}

remote::RemoteClientSide* CLanekeeperDlg::RemoteSide() const {
    CVCoreProc* core = Core();
    // Null when there is no core, and also when the core's remote object is of another class, so
    // callers must test the result.
    return core ? dynamic_cast<remote::RemoteClientSide*>(&core->Remote()) : nullptr;
}

bool CLanekeeperDlg::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // False without a window, so a caller can tell that the message was not queued.
    return m_hWnd && ui::PostMessage(m_hWnd, msg, wParam, lParam);
}

intptr_t CLanekeeperDlg::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return m_hWnd ? ui::SendMessage(m_hWnd, msg, wParam, lParam) : 0;
}

void CLanekeeperDlg::UpdateWatchDogRegistration(bool registerIt) {
    if (m_WatchDogUpdater) m_WatchDogUpdater(registerIt);
}

bool CLanekeeperDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (std::shared_ptr<ui::CMenu> menu = ui::GetSystemMenu(m_hWnd)) {
        menu->AppendMenu(ui::MF_SEPARATOR);
        menu->AppendMenu(ui::MF_STRING, kCmdAbout, L"&About Lanekeeper...");
    }
    LogPrint(L"[Lanekeeper] Start");

    // Without a core there is no console, which is why OnCommand tests m_pConsole before passing a
    // button on.
    if (CVCoreProc* core = Core()) {
        m_pConsole = std::make_unique<MaintenanceTestConsole>(*this, *core, m_Viewer);
        m_pConsole->InitControls();
        if (auto* list = dynamic_cast<ui::CListCtrl*>(ui::FromHandle(GetDlgItem(console_ids::kIOLostList))))
            list->SetExtendedStyle(list->GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT);
    }

    StartCoreAndServices();

    // Must follow StartCoreAndServices, which reads m_nMainDlgView from the core's service
    // settings. With 0 the flag keeps the window hidden until a show request arrives.
    m_nShowFlag = m_nMainDlgView;
    // The template is not visible: the dialog runs hidden unless the maintenance switch is on, when it
    // shows itself normally once it is set up (a show the switch's absence would hold back in
    // OnWindowPosChanging).
    if (m_nMainDlgView != 0) ShowWindow(ui::SW_SHOWNORMAL);
    SetTimer(kBackupLogTimerId, kBackupLogTimerMs);
    remote::StartPipeServer(m_PipeServer, remote::kLanekeeperPipeName, this);
    return true;
}

void CLanekeeperDlg::StartCoreAndServices() {
    CVCoreProc* core = Core();
    // Nothing is started without a core, and the view switch keeps the value it had.
    if (!core) return;
    // SIGTERM and SIGINT close this window, which ends the program through its ordinary shutdown.
    ui::CloseWindowOnTerminate(m_hWnd);
    core->LoadBKLogInfo();
    {
        // The folder, its switch and the object that receives them are used together under the
        // backup log's lock.
        platform::ScopedLock<platform::CriticalSection> hold(core->m_csBKLog);
        if (core->m_pRecogCBDataBackup)
            core->m_pRecogCBDataBackup->SetUserBackupImage(core->m_BKImageFolder, core->m_Enable_UserBKImage);
    }
    // Read here because OnInitDialog decides on showing the window as soon as this method returns.
    m_nMainDlgView = core->m_ServiceIni.mainDlgView;
    core->InitLaneArrays();
    if (!InitReadmill()) {
        LogPrint(L"Init Recog Proc Failed!!");
        // The close is posted, not carried out at once: the dialog is still initialising, so the
        // remaining steps run first and the window closes when its messages are handled. The two
        // failures below do the same.
        ui::PostMessage(m_hWnd, ui::WM_CLOSE);
    }
    core->LoadAllLaneSetting();
    remote::RemoteClientSide* side = RemoteSide();
    // The recognition process is created only once the ZN server stands; if the server fails, the
    // else branch is passed over.
    if (!side || !side->CreateZNServer(m_hWnd)) {
        LogPrint(L"Create ZNServer Failed!!");
        ui::PostMessage(m_hWnd, ui::WM_CLOSE);
    } else if (!CreateRecogProc()) {
        LogPrint(L"Create CorePart Recognition Process Failed!!");
        ui::PostMessage(m_hWnd, ui::WM_CLOSE);
    }
    // The edition is set before the responder starts, so that it is in place from the responder's
    // first answer. The test avoids a second start when one is already running.
    if (!remote::IsDiscoveryRunning()) {
        remote::SetDiscoveryEdition(core->m_bAIProduct != 0);
        remote::StartDiscoveryResponder();
    }
    platform::DebugPrintf("[FKLPR] Main loop running\n");
}

void CLanekeeperDlg::StopCoreAndServices() {
    // From here the process must end within a minute, whatever still holds it.
    std::thread(ExitProcessProc).detach();
    // Takes back the window registered in StartCoreAndServices, since it is being destroyed.
    ui::CloseWindowOnTerminate(nullptr);
    // The steps run in the reverse order of StartCoreAndServices: discovery, which started last,
    // stops first, then the recognition process, then the ZN server, and what InitReadmill set up
    // is released at the end.
    if (remote::IsDiscoveryRunning()) remote::StopDiscoveryResponder();
    DestroyRecogProc();
    if (remote::RemoteClientSide* side = RemoteSide()) side->DestoryZNServer();
    if (CVCoreProc* core = Core(); core && core->m_pRecogCtrl) core->m_pRecogCtrl->ReleaseReadmill();
}

bool CLanekeeperDlg::InitReadmill() {
    // A missing core counts as a failure, and the caller then closes the window.
    const bool ok = Core() && Core()->InitRecogProcess(this) != 0;
    platform::DebugOutput(std::string_view(ok ? "\n ===== CLanekeeperDlg::InitReadmill [Success] ===== \n"
                                              : "\n ===== CLanekeeperDlg::InitReadmill [Fail] ===== \n"));
    return ok;
}

bool CLanekeeperDlg::CreateRecogProc() {
    platform::DebugOutput(std::string_view("\n ===== CLanekeeperDlg::CreateRecogProc ===== \n"));
    CVCoreProc* core = Core();
    if (!core) return false;
    // The core is given its dialog before it starts, and DestroyRecogProc takes it away only after
    // the stop, so the pointer is set for as long as the core runs.
    core->SetMainDlg(this);
    if (!core->StartCoreProccess()) {
        platform::DebugOutput(std::string_view("\n ===== CLanekeeperDlg::StartCoreProccess [Fail] ===== \n"));
        return false;
    }
    // The CGI library is optional: if it is not found, m_pCgi gets no object here and the method
    // still reports success. A library that is already loaded is not loaded again.
    if (!m_Portlatch.IsLoaded()) {
        m_Portlatch =
            platform::SharedLibrary::Load(platform::ToUtf8(ExeFolderWithSlash()) + "libPortlatch.so");
        if (m_Portlatch.IsLoaded()) {
            m_pfnCgiCreate = m_Portlatch.Function<ICGI*(ICGICallBack*)>("Cgi_Create");
            m_pfnCgiRelease = m_Portlatch.Function<bool(ICGI*)>("Cgi_Release");
        }
    }
    // This object is handed over as the callback; trigger requests and plate events then come in
    // through OnRpyCGI.
    if (m_Portlatch.IsLoaded() && m_pfnCgiCreate) m_pCgi = m_pfnCgiCreate(this);
    return true;
}

void CLanekeeperDlg::DestroyRecogProc() {
    platform::DebugOutput(std::string_view("\n ===== CLanekeeperDlg::DestroyRecogProc ===== \n"));
    // The CGI object is released before the core stops, so that its events end while there is
    // still a core to serve them. The pointer is cleared only when the release function reports
    // success.
    if (m_Portlatch.IsLoaded() && m_pCgi && m_pfnCgiRelease && m_pfnCgiRelease(m_pCgi)) m_pCgi = nullptr;
    CVCoreProc* core = Core();
    if (!core) return;
    core->StopCoreProccess();
    core->SetMainDlg(nullptr);
}

void CLanekeeperDlg::OnClose() {
    // The shutdown begins: its waits from here on share the core's stop deadline.
    CVCoreProc* core = Core();
    if (core) core->StopDeadline();
    // The timers go before the waiting steps of the shutdown, so that keep-alive and time-out work
    // does not start up in between.
    KillAllTimers();
    // The core shortens the wait to what its common stop deadline leaves for this step; without a
    // core the full limit applies.
    remote::StopPipeServer(m_PipeServer, core ? core->StopStepLimit(remote::kPipeServerStopLimitMs)
                                              : remote::kPipeServerStopLimitMs);
    CDialog::OnClose();
}

void CLanekeeperDlg::OnDestroy() {
    // The flag lets the shutdown run once only. Each pass through StopCoreAndServices starts
    // another thread that ends the process, so it must not be repeated.
    if (!m_bDestroyed) {
        m_bDestroyed = true;
        LogPrint(L"[Lanekeeper] End");
        KillAllTimers();
        StopCoreAndServices();
    }
    CDialog::OnDestroy();
}

void CLanekeeperDlg::OnOK() {
    // Only the timers are stopped here; the core and the services follow in OnDestroy, whichever
    // way the dialog ends.
    KillAllTimers();
    CDialog::OnOK();
}

void CLanekeeperDlg::OnCancel() {
    KillAllTimers();
    CDialog::OnCancel();
}

void CLanekeeperDlg::KillAllTimers() {
    // A slot of -1 means that no timer was set. Slots and flags are not reset, so a later call,
    // such as the one from OnDestroy after OnClose, names the same ids again.
    for (int id : {m_nTimerA, m_nTimerB, m_nTimerC, m_nTimerD})
        if (id != -1) KillTimer(static_cast<ui::UINT_PTR>(id));
    // The entry timers are killed by the id that SetTimer returned, and only where the armed flag
    // says that there is one.
    for (int entry = 0; entry < kTimerEntries; ++entry)
        if (m_nTimerArmed[entry]) KillTimer(static_cast<ui::UINT_PTR>(m_nRealTimerID[entry]));
}

void CLanekeeperDlg::Dispatch(const wchar_t* name, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (CVCoreProc* core = Core()) core->DispatchRegisteredMessage(name, wParam, lParam);
}

// ---- timers ----------------------------------------------------------------------------------------

void CLanekeeperDlg::OnCustomSetTimer(int entry, int periodMs) {
    // The entry indexes the three timer arrays, so it is checked before any use. Entry 0 is
    // refused as well, so valid entries run from 1 to kTimerEntries - 1.
    if (entry <= 0 || entry >= kTimerEntries || periodMs <= 0) return;
    // Arming an entry again replaces its timer: the old one is killed and its map key erased
    // first, so an entry has at most one timer and its period starts afresh.
    if (m_nTimerArmed[entry]) {
        KillTimer(static_cast<ui::UINT_PTR>(m_nRealTimerID[entry]));
        platform::DebugPrintf("\n >>>>> ---  OnCustomSetTimer : KillTimer[ Timer ID = %d] <<<<< \n",
                              m_nRealTimerID[entry]);
        m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut.erase(Decimal(m_nRealTimerID[entry]));
        m_nTimerArmed[entry] = m_nRealTimerID[entry] = m_nTimerPeriod[entry] = 0;
    }
    const auto real =
        static_cast<int>(SetTimer(static_cast<ui::UINT_PTR>(entry), static_cast<uint32_t>(periodMs)));
    // SetTimer returns 0 on failure. The entry is then left marked as unarmed and gets no key in
    // the map.
    if (real < 1) {
        m_nTimerArmed[entry] = m_nRealTimerID[entry] = m_nTimerPeriod[entry] = 0;
        return;
    }
    m_nTimerArmed[entry] = 1;
    m_nRealTimerID[entry] = real;
    m_nTimerPeriod[entry] = periodMs;
    // This key makes the timer fire once only: OnTimer finds the real id here, kills the timer and
    // gets the entry back from the value.
    m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut[Decimal(real)] = Decimal(entry);
}

void CLanekeeperDlg::OnLmConfigLaneTimeout(int entry) {
    const auto it = m_mpTimerEntry2CfgName.find(Decimal(entry));
    if (it == m_mpTimerEntry2CfgName.end()) return;
    const std::wstring& name = it->second;
    platform::DebugPrintf(
        "\n[Vard][LPR] >>>>> !!!!!  [LM Config Lane] [Time Out !!!] [Type:%s] !!!!! <<<<< \n",
        platform::ToUtf8(name).c_str());
    // The lane input change is dispatched with wParam 1, the other names with 0.
    Dispatch(name.c_str(), name == L"WM_LPRLaneInIOCfgChange" ? 1 : 0, 0);
}

void CLanekeeperDlg::ArmServiceTimer(int& slot, ui::WPARAM id, ui::LPARAM periodMs) {
    // The check comes before the old timer is killed, so a request with a bad id or period leaves
    // a running timer alone.
    if (static_cast<int64_t>(id) <= 0 || periodMs <= 0) return;
    // The new id may differ from the old one, and SetTimer replaces only a timer of the same id,
    // so the old timer has to be killed by hand.
    KillServiceTimer(slot);
    slot = static_cast<int>(SetTimer(id, static_cast<uint32_t>(periodMs)));
    if (slot < 1) slot = -1;
}

void CLanekeeperDlg::KillServiceTimer(int& slot) {
    if (slot != -1) KillTimer(static_cast<ui::UINT_PTR>(slot));
    // Back to -1, so that a second kill does nothing and OnTimer no longer matches the slot.
    slot = -1;
}

void CLanekeeperDlg::SetRequestTimer(int& slot, ui::WPARAM id, ui::LPARAM periodMs) {
    if (static_cast<int64_t>(id) <= 0 || periodMs <= 0) return;
    // As in ArmServiceTimer, a new request restarts the wait. The timers set here end at their
    // first tick in OnTimer, while the service timers go on until they are killed.
    KillServiceTimer(slot);
    slot = static_cast<int>(SetTimer(id, static_cast<uint32_t>(periodMs)));
}

void CLanekeeperDlg::OnTimer(ui::UINT_PTR id) {
    const auto timer = static_cast<int64_t>(id);
    CVCoreProc* core = Core();
    auto& killMap = m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut;
    // The map is searched first, so an id found in it is handled as an entry timer even if it also
    // equals one of the slots below.
    if (const auto it = killMap.find(Decimal(timer)); it != killMap.end()) {
        platform::DebugPrintf(
            "\n >>>>> ------ m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut Cnt = %d ------ <<<<< \n",
            static_cast<int>(killMap.size()));
        KillTimer(id);
        // The entry is copied out before the erase, which makes the iterator invalid.
        const int entry = std::stoi(it->second);
        killMap.erase(it);
        if (entry >= 0 && entry < kTimerEntries) {
            // Cleared before the time-out is dispatched, so that a handler that arms the same
            // entry again finds it free and its new timer is not wiped afterwards.
            m_nTimerArmed[entry] = m_nRealTimerID[entry] = m_nTimerPeriod[entry] = 0;
            platform::DebugPrintf(
                "\n >>>>> ------ OnTimer [Real Timer ID = %d] [Timer ID Enrty = %d]------ <<<<< \n",
                static_cast<int>(timer), entry);
            platform::DebugPrintf(
                "\n >>>>> ------ m_mpRealTimerID2TimerIDEntry_KillTimerWhenTimeOut Cnt = %d ------ <<<<< \n",
                static_cast<int>(killMap.size()));
            OnLmConfigLaneTimeout(entry);
        }
    } else if (timer == m_nTimerA) {
        // Fires once: the wait set by kMsgReqVideoFailed is over and the synchronous video request
        // is switched off.
        KillTimer(id);
        if (core && core->m_pLPRIPC) core->m_pLPRIPC->EnableSyncVideoRequest(0);
    } else if (timer == m_nTimerB) {
        KillTimer(id);
        if (core && core->m_pLPRIPC) {
            // The link is marked ready before the trigger process is requested, so the request is
            // made with the mark already set.
            core->m_pLPRIPC->SetLinkReady(1);
            core->m_pLPRIPC->RequestTriggerProcess();
        }
    } else if (timer == m_nTimerC) {
        // This timer is not killed here, so both checks repeat at each period until
        // kMsgCheckTimerKill arrives or the dialog closes.
        if (remote::RemoteClientSide* side = RemoteSide()) {
            side->CheckManagerAlive();
            side->CheckClientAlive();
        }
    } else if (timer == m_nTimerD) {
        if (remote::RemoteClientSide* side = RemoteSide()) side->BroadcastKeepAlive();
    } else if (id >= kDelayTriggerTimerBase &&
               id <= kDelayTriggerTimerBase + (kDelayTriggerLastId - kDelayTriggerFirstId)) {
        // A delayed trigger fires once. Taking the base off the id gives the index, so base + 3
        // reaches the core as 3.
        KillTimer(id);
        if (core) core->OnLPRCtrlDelayTriggerRecog(static_cast<int>(id - kDelayTriggerTimerBase));
    } else if (id == kBackupLogTimerId) {
        // The timer keeps running, so old backup logs are looked at again after each period.
        if (core && core->m_pBKRecogLog) core->m_pBKRecogLog->RecycleByKeepDays();
    }
    CDialog::OnTimer(id);
}

// ---- show and hide -----------------------------------------------------------------------------------

void CLanekeeperDlg::ShowTestControls(bool show) {
    // Ids that have no control in the dialog are passed over.
    for (ui::UINT id : kTestControls)
        if (ui::HWND item = GetDlgItem(id)) ui::ShowWindow(item, show ? ui::SW_SHOW : ui::SW_HIDE);
}

void CLanekeeperDlg::OnMainDlgRequest(int request) {
    // The rectangle is saved at the first request, before a request has moved the window. Requests
    // 7 and 8 both measure against it.
    if (!m_bRectSaved) {
        m_SavedRect = GetWindowRect();
        m_bRectSaved = true;
    }
    switch (request) {
        case 2:
        case 3: {
            const int command = request == 2 ? ui::SW_SHOW : ui::SW_HIDE;
            // The flag must be set before ShowWindow, because OnWindowPosChanging reads it during
            // that call and would strip the show flag while it is still 0.
            m_nShowFlag = request == 2 ? 1 : 0;
            ShowWindow(command);
            MoveWindow(GetWindowRect());
            ShowWindow(command);
            break;
        }
        case 6:
            if (CVCoreProc* core = Core()) core->Remote().DisconnectZNClient();
            break;
        case 7: {
            m_nShowFlag = 1;
            ShowWindow(ui::SW_SHOW);
            ui::RECT r = GetWindowRect();
            // The window is cut down only while it still has its saved top and bottom, so a
            // repeated request does not shrink it again. A window from 100 to 700 becomes one from
            // 332 to 467.
            if (r.top == m_SavedRect.top && r.bottom == m_SavedRect.bottom) {
                r.top += 232;
                r.bottom -= 233;
            }
            MoveWindow(r);
            ShowWindow(ui::SW_SHOW);
            ShowTestControls(false);
            break;
        }
        case 8:
            m_nShowFlag = 0;
            ShowWindow(ui::SW_HIDE);
            // Undoes request 7: the saved rectangle and the test controls come back while the
            // window is hidden, so the next show request brings up the full view.
            MoveWindow(m_SavedRect);
            ShowWindow(ui::SW_HIDE);
            ShowTestControls(true);
            break;
        default:
            break;  // 4 and 5 change nothing visible
    }
}

void CLanekeeperDlg::OnWindowPosChanging(ui::WINDOWPOS* pos) {
    // With the maintenance switch on, the window is shown and hidden freely and the flag has no
    // say.
    if (!pos || m_nMainDlgView != 0) return;
    if (m_nShowFlag == 1) {
        // While the flag is 1, each position change also shows the window, and a hide request
        // within it is cancelled.
        pos->flags |= ui::SWP_SHOWWINDOW;
        pos->flags &= ~ui::SWP_HIDEWINDOW;
    } else {
        // Only showing is held back; a hide goes through unchanged.
        pos->flags &= ~ui::SWP_SHOWWINDOW;
    }
}

// ---- notices ---------------------------------------------------------------------------------------

void CLanekeeperDlg::OnSystemNotice(ui::WPARAM kind, ui::LPARAM value) {
    switch (kind) {
        case 0:
            if (CVCoreProc* core = Core()) ShowNotice(0, core->GetDiskWarningText());
            break;
        case 2:
            // The video format notice appears only for the value 1; other values are ignored.
            if (value == 1) ShowNotice(2, m_strVideoFormatText);
            break;
        case 3: {
            // The text is fetched at the first notice of this kind and then reused. The flag is
            // set before loading, so a file that fails to load is not tried again and the built-in
            // text stays in use.
            if (!m_bComDetectTextLoaded) {
                m_bComDetectTextLoaded = true;
                if (m_ExportLanguage.Load(ExeFolderWithSlash() + L"ExportLogV.xml"))
                    m_strComDetectText = m_ExportLanguage.GetTextLocked(L"MSG_COM_DETECT_FAIL");
                if (m_strComDetectText.empty()) m_strComDetectText = L"Cannot detect the COM%d port.";
            }
            // The language file's text is a format with one number; anything else is shown as it is.
            std::wstring text = m_strComDetectText;
            // Only the first %d is replaced, and the text is never used as a real format, so other
            // percent signs in it do no harm. With the value 3 the built-in text becomes "Cannot
            // detect the COM3 port."
            if (const size_t at = text.find(L"%d"); at != std::wstring::npos)
                text.replace(at, 2, std::to_wstring(static_cast<int>(value)));
            ShowNotice(3, text);
            break;
        }
        default:
            break;
    }
}

void CLanekeeperDlg::ShowNotice(int kind, const std::wstring& text) {
    const platform::SystemTime now = platform::ClockNowLocal();
    // Times are kept by kind alone and the text is not compared, so a COM notice for another port
    // counts as a repeat, while a disk warning does not hold it back.
    if (const auto it = m_NoticeShownAt.find(kind); it != m_NoticeShownAt.end()) {
        // Shown again only after the repeat time in all, or when the clock went back.
        const int64_t elapsed = SecondsBetween(it->second, now);
        // The limit itself still counts as too soon: the notice returns when at least one second
        // more than kNoticeRepeatSeconds has passed.
        if (elapsed >= 0 && elapsed <= kNoticeRepeatSeconds) return;
    }
    ShowSessionMessage(L"LPR", text, kNoticeTimeoutSeconds, m_Language.m_bRightToLeft, 1);
    // Stores the time taken on entry, so a repeat is measured from when the notice was raised, not
    // from when it was closed.
    m_NoticeShownAt[kind] = now;
}

// ---- triggers and plate events ---------------------------------------------------------------------

void CLanekeeperDlg::OnTriggerLaneRecog(ui::WPARAM kind, ui::LPARAM laneParam) {
    CVCoreProc* core = Core();
    if (!core || !core->m_pRecogCtrl) return;
    const int lane = static_cast<int>(laneParam);
    // 0 stands for no trigger: it remains for unknown kinds and for lanes that may not be
    // triggered by hand.
    int userParam = 0;
    switch (kind) {
        case 0:
            userParam = core->IsLaneManualTriggerable(lane) ? 300 : 0;
            break;
        case 1:
            userParam = core->IsLaneManualTriggerable(lane) ? 500 : 0;
            break;
        case 2:
            // Kinds 2 and 3 do not ask whether the lane can be triggered by hand. Kind 2 is the
            // one OnRpyCGI posts for a CGI trigger.
            userParam = 600;
            break;
        case 3:
            userParam = 700;
            break;
        default:
            break;
    }
    if (userParam) core->m_pRecogCtrl->FKTriggerRecog(lane, userParam);
}

int CLanekeeperDlg::OnRpyCGI(int32_t kind, int32_t value, void* event) {
    if (kind == kCgiTrigger) {
        // The trigger is posted, not run here, so the library's call returns at once and the work
        // is done in the window's message handling.
        ui::PostMessage(m_hWnd, kMsgTriggerLaneRecog, 2, value);
    } else if (kind == kCgiPlateEvent) {
        if (!event) {
            LogPrint(L"\n[Vard][LPR] OnRpyCGI CGI_SI_EVENT pData is null");
            return 0;
        }
        auto record = std::make_unique<LPR_EVENT_DATA>();
        // The event is handled after this call has returned, so it is copied whole. The caller's
        // data must therefore span a full LPR_EVENT_DATA.
        std::memcpy(record.get(), event, sizeof(LPR_EVENT_DATA));
        // Ends the plate text within its field even if the sender filled all 256 places, so at
        // most 255 characters are used.
        record->szPlateID[255] = 0;
        // Taken out now because the record is moved into the map below, while the id is still
        // needed for the message.
        const int eventId = record->nEventID;
        LogPrint(
            L"\n[Vard][LPR] OnRpyCGI CGI_SI_EVENT nEventID:%d, nLaneID:%d, strPlateID:%ls, stLocalTime:%ls, "
            L"stUTCTime:%ls",
            eventId, record->nLaneID, PlateOf(*record).c_str(), EventTimeText(record->stLocalTime).c_str(),
            EventTimeText(record->stUTCTime).c_str());
        {
            platform::ScopedLock<platform::CriticalSection> hold(m_csCgi);
            // The map owns the record until OnGetPlateMsg takes it. A second event with the same
            // id replaces one still waiting; of the two messages, the first then gets the newer
            // record and the second finds none.
            m_CgiEvents[eventId] = std::move(record);
        }
        // Posted only after the record is stored and the lock released, so the handler finds the
        // record and does not wait for this call.
        ui::PostMessage(m_hWnd, kMsgGetPlateMsg, 0, eventId);
    }
    return 0;
}

void CLanekeeperDlg::OnGetPlateMsg(ui::LPARAM eventIdParam) {
    CGI_LPR_RESULT result{};
    // The answer starts out as a failure, and only an event that the core accepts turns it into a
    // success.
    result.nMessageID = -1;
    result.nErrorID = 1;
    result.nEventID = static_cast<int32_t>(eventIdParam);
    std::unique_ptr<LPR_EVENT_DATA> record;
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_csCgi);
        if (auto it = m_CgiEvents.find(result.nEventID); it != m_CgiEvents.end()) {
            // The record changes owner under the lock, and the lock ends before the core is
            // called, so OnRpyCGI can store further events during the processing.
            record = std::move(it->second);
            m_CgiEvents.erase(it);
        }
    }
    if (record) {
        const std::wstring plate = PlateOf(*record);
        LogPrint(
            L"\n[Vard][LPR] OnGetPlateMsg nEventID:%d, nLaneID:%d, strPlateID:%ls, stLocalTime:%ls, "
            L"stUTCTime:%ls",
            result.nEventID, record->nLaneID, plate.c_str(), EventTimeText(record->stLocalTime).c_str(),
            EventTimeText(record->stUTCTime).c_str());
        if (CVCoreProc* core = Core()) {
            int messageId = -1;
            if (core->ProcCgiPlateEvent(record->nLaneID, plate, record->stLocalTime, record->stUTCTime,
                                        messageId)) {
                result.nMessageID = messageId;
                result.nErrorID = 0;
            }
        }
    }
    // An answer goes out even when no record was found or the core refused it; it then carries
    // message id -1 and error 1. The result is a local object, so its address holds only during
    // the call.
    if (m_pCgi) {
        m_pCgi->SetResult_Event(0, &result);
        LogPrint(L"\n[Vard][LPR] OnGetPlateMsg SetResult_Event msg_ID:%d, errorID:%d, event_ID:%d",
                 result.nMessageID, result.nErrorID, result.nEventID);
    }
}

void CLanekeeperDlg::OnPipeMessage(const char* text, const unsigned char* payload, int payloadLength) {
    m_Viewer.OnViewerRequest(text, payload, payloadLength);
}

bool CLanekeeperDlg::OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
    // The buttons of the test console; OK and Cancel stay with the dialog.
    const auto id = static_cast<int>(wParam & 0xFFFF);
    // The low half of wParam is the control id, the high half the notification code: 0x0000041A is
    // id 1050 with code 0, a click.
    const auto code = static_cast<ui::UINT>((wParam >> 16) & 0xFFFF);
    // A click that the console does not accept goes on to the base class, like all other commands.
    if (code == ui::BN_CLICKED && id != ui::IDOK && id != ui::IDCANCEL && m_pConsole &&
        m_pConsole->OnCommand(id))
        return true;
    return CDialog::OnCommand(wParam, lParam);
}

}  // namespace lanekeeper
