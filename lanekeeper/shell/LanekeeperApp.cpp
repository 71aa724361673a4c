// The program's start-up sequence and its end.
#include "lanekeeper/shell/LanekeeperApp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/export/LaneExportProvider.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/shell/CLanekeeperDlg.h"
#include "lanekeeper/shell/ServiceIniSettings.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/locks.h"
#include "platform/base/paths.h"
#include "platform/base/stop_deadline.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/ui/signal_bridge.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "startagent/agent_launch.h"
#include "startagent/winver.h"

namespace lanekeeper {

namespace {

constexpr char kServiceModeText[] = "ZN_Start_Lanekeeper|RunAPMode:1";
constexpr char kRunModeFormat[] = "ZN_Start_Lanekeeper|RunAPMode:";
constexpr char kPolyeyeManagerMutex[] = "Global\\ZN_MTX_POLYEYE_MGR_EXE";
constexpr char kRecorderAppMutex[] = "Global\\VYR_POLYEYE_AP_MUTEX";
constexpr wchar_t kWatchDogGroup[] = L"LPR";

bool MutexExists(const char* name) { return platform::NamedMutex::Open(name).IsValid(); }

}  // namespace

unsigned ExitProcessProc() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    LogPrint(L"[ExitProcessProc] TerminateProcess");
    platform::EndWithoutTeardown(0);
}

bool AsksForServiceRun(std::string_view commandLine) {
    const std::vector<std::string> words = platform::SplitCommandLine(commandLine);
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i].find("/Service") != std::string::npos) return true;
    return false;
}

int GetRunAPMode(std::string_view commandLine, int* configOnly) {
    int mode = 0;
    if (commandLine.find(kServiceModeText) != std::string_view::npos) {
        mode = 1;
    } else if (commandLine.find(std::string(kRunModeFormat) + "2") != std::string_view::npos) {
        mode = 2;
    }
    if (configOnly) *configOnly = mode == 2 ? 1 : 0;
    return mode;
}

CLanekeeperApp::~CLanekeeperApp() { DeleteCoreProc(); }

bool CLanekeeperApp::BindHostaidExports(const std::string& libraryPath) { return hostaid_.Bind(libraryPath); }

void CLanekeeperApp::UpdateWatchDogRegistration(bool registerIt) {
    hostaid_.UpdateWatchDogRegistration(registerIt, kWatchDogGroup);
}

void CLanekeeperApp::StartWatchdogProcess() { hostaid_client::StartWatchdogProcess("LPR"); }

void CLanekeeperApp::DeleteCoreProc() {
    platform::DebugOutput(std::string_view("\n ===== <Vazur> <m_pCVCoreProc> <Start> ===== \n"));
    if (m_pCVCoreProc && platform::ThreadsLeftRunning() > 0) {
        // A thread that the stop left running at its deadline may still use the core: the core stays
        // until the process ends (without its teardown), its stores written and closed.
        LogPrint(
            L"[Lanekeeper] %d thread(s) still running at the end: the stores are closed, the core is kept "
            L"until the process ends",
            platform::ThreadsLeftRunning());
        m_pCVCoreProc->CloseStoresBeforeEnd();
        m_pCVCoreProc = nullptr;
    } else if (m_pCVCoreProc) {
        delete m_pCVCoreProc;
        m_pCVCoreProc = nullptr;
    }
    platform::DebugOutput(std::string_view("\n ===== <Vazur> <m_pCVCoreProc> <Done> ===== \n"));
}

void* CLanekeeperApp::InstallCrashDumpFilter() {
    return hostaid_client::InstallCrashDumpFilter(crashkeep_, "Lanekeeper_");
}

bool CLanekeeperApp::InitInstance() {
    // SIGTERM and SIGINT are held back until a window is there to close.
    platform::ui::CloseWindowOnTerminate(nullptr);
    startagent::GetWindowsVersionCode();
    int configOnly = 0;
    const int runMode = GetRunAPMode(platform::CurrentCommandLine(), &configOnly);

    const std::string exePath = platform::ExecutablePath().string();
    int elevated = 0;
    const std::wstring args = startagent::VyrStartupAgent_GetCmdLineParamW(&elevated);
    const auto session = platform::LoginSessionOf(static_cast<int>(::getpid()));
    platform::DebugPrintf("[FKLPR] Path: %s, System: %d, Session: %u, Cmd: [%s] \n", exePath.c_str(),
                          elevated ? 1 : 0, session.value_or(0), platform::ToUtf8(args).c_str());

    // Relaunch in service mode through the start-up agent.
    if (!(runMode == 2 && elevated) && !AsksForServiceRun(platform::CurrentCommandLine())) {
        const bool manager = MutexExists(kPolyeyeManagerMutex);
        const int mode = (manager && runMode != 2) ? 1 : 0;
        const char* recorder = manager ? "Polyeye" : (MutexExists(kRecorderAppMutex) ? "DVR" : "");
        startagent::StartupAgentLaunchW(platform::FromUtf8(exePath).c_str(), (args + L" /Service").c_str(),
                                        mode, nullptr);
        platform::DebugPrintf("[FKLPR] Restart by VyrStartupAgent [%s]", recorder);
        return false;
    }

    // The remote-server control registers itself; any failure shows later, when the window makes it.
    znServer_ = platform::SharedLibrary::Load("libZnServer.so");
    if (auto reg = znServer_.Function<int32_t()>("DllRegisterServer")) reg();

    crashFilter_ = InstallCrashDumpFilter();

    InitLogAndConfig();

    // The export actions and their settings dialog come from the export code.
    static LaneExportProvider exportProvider;
    SetExportActionProvider(&exportProvider);

    if (runMode == 0 || runMode == 2) {
        if (runMode == 2) {
            // The export dialog alone: SIGTERM and SIGINT close it as its user would, with any of its
            // sub-dialogs that is open. The signal goes to the run's main window, the first dialog
            // made: the sub-dialogs it opens and closes (owned popups) never take its place.
            const int hook = platform::ui::AddCallWndProcRetHook([](const platform::ui::CWPRETSTRUCT& m) {
                static platform::ui::HWND mainDialog = nullptr;
                if (m.message != platform::ui::WM_INITDIALOG || platform::ui::IsWindow(mainDialog) ||
                    platform::ui::GetParent(m.hwnd) || platform::ui::GetOwner(m.hwnd))
                    return;
                mainDialog = m.hwnd;
                platform::ui::CloseWindowOnTerminate(m.hwnd);
            });
            CVCoreProc::ShowExportCfgDlg();
            platform::ui::RemoveCallWndProcRetHook(hook);
            platform::ui::CloseWindowOnTerminate(nullptr);
        }
        platform::DebugPrintf("\n -- Lanekeeper not Svr mode [mode == %d] -- \n", runMode);
        if (runMode == 2) return false;
    }

    // One service run at a time: the mutex is made and its earlier existence read in one step, so
    // that two starts at the same moment cannot both go on. It is the run's own account's, closed to
    // every other: no member makes it first or holds it to keep root's run from starting.
    instanceMutex_ = platform::NamedMutex::CreateRunGuard(kSingleInstanceMutex);
    if (!instanceMutex_.IsValid() || instanceMutex_.AlreadyExisted()) {
        instanceMutex_.Close();
        ShowSessionMessage(
            L"LPR service",
            L"LPR service is running or system error!\n\nPlease terminate LPR service or reboot "
            L"the computer.",
            0, 0, 0);
        return false;
    }

    {
        CLanekeeperDlg dlg(m_pCVCoreProc);
        dlg.SetWatchDogUpdater([this](bool registerIt) { UpdateWatchDogRegistration(registerIt); });

        ServiceIniSettings settings;
        settings.LoadMaintenanceSwitches();
        // The maintenance switch promises the dialog on the screen: the run asks for its windows itself
        // (a start through the watchdog or the start-up agent carries no LPR_SHOW_UI). A run started
        // outside any desktop session has no display to show it on, and says so.
        if (settings.mainDlgView == 1 && !platform::ui::view::AskForView())
            platform::ErrorPrintf(
                "[Lanekeeper] The maintenance switch MainDlgView is on, but this run has no display (it was "
                "started outside any desktop session): the maintenance dialog is not shown\n");
        if (settings.watchDogEnabled == 1) {
            UpdateWatchDogRegistration(true);
            StartWatchdogProcess();
        } else {
            UpdateWatchDogRegistration(false);
        }

        m_pCVCoreProc = new CVCoreProc();
        m_pCVCoreProc->m_ServiceIni.LoadMaintenanceSwitches();
        m_pCVCoreProc->SetRemoteSide(std::make_unique<remote::RemoteClientSide>(GetExeDirectory()));
        dlg.DoModal();
        DeleteCoreProc();
        // A thread that the stop left running may still use the dialog (the viewer pipe's server) as
        // well as the core: with the stores closed, the run ends here, before the dialog goes.
        if (platform::ThreadsLeftRunning() > 0) {
            instanceMutex_.Close();
            platform::EndNowIfThreadsLeftRunning(0);
        }
    }
    DeleteCoreProc();
    instanceMutex_.Close();
    return false;
}

int CLanekeeperApp::ExitInstance() {
    hostaid_client::RemoveCrashDumpFilter(crashkeep_, crashFilter_);
    return 0;
}

}  // namespace lanekeeper
