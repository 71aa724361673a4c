// Snapdesk's start-up sequence and its end.
#include "snapdesk/CSnapdeskApp.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/locks.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/SnapdeskSettings.h"
#include "startagent/agent_launch.h"

namespace snapdesk {

namespace {

constexpr char kManagerMutex[] = "Global\\ZN_MTX_POLYEYE_MGR_EXE";
constexpr wchar_t kWatchDogGroup[] = L"LPR";

// The single-instance mutex of the run, process-wide.
platform::NamedMutex g_instanceMutex;

}  // namespace

void* CSnapdeskApp::InstallCrashDumpFilter() {
    return hostaid_client::InstallCrashDumpFilter(crashkeep_, "Lanekeeper_");
}

void CSnapdeskApp::LoadDisableWatchDog() { m_nWatchDog = snapdesk::LoadDisableWatchDog() ? 0 : 1; }

void CSnapdeskApp::RegisterWithWatchDog(bool registerIt) {
    hostaid_.UpdateWatchDogRegistration(registerIt, kWatchDogGroup);
}

void CSnapdeskApp::StartWatchdogProcess() { hostaid_client::StartWatchdogProcess("LPR"); }

void CSnapdeskApp::TerminateOtherInstances() {
    platform::TerminateProcessesByName(kSnapdeskProgramName);
    if (platform::ExecutablePath().filename() == kSnapdeskProgramName) {
        platform::EndWithoutTeardown(0);
    }
}

bool CSnapdeskApp::InitInstance() {
    const std::string exePath = platform::ExecutablePath().string();
    int elevated = 0;
    const std::wstring args = startagent::VyrStartupAgent_GetCmdLineParamW(&elevated);

    // Started outside service context: the start-up agent starts the service run.
    if (args.find(L"/Service") == std::wstring::npos) {
        const int mode = platform::NamedMutex::Open(kManagerMutex).IsValid() ? 1 : 0;
        startagent::StartupAgentLaunchW(platform::FromUtf8(exePath).c_str(), L"/Service", mode, nullptr);
        return false;
    }

    crashFilter_ = InstallCrashDumpFilter();

    // One run per machine: the mutex is made and its earlier existence read in one step, so that two
    // starts at the same moment cannot both go on. It goes with a holder that dies, so a restart by the
    // watchdog finds the way free; it is the run's own account's, so no member holds it instead.
    g_instanceMutex = platform::NamedMutex::CreateRunGuard(kSnapdeskInstanceMutex);
    if (!g_instanceMutex.IsValid() || g_instanceMutex.AlreadyExisted()) {
        g_instanceMutex.Close();
        platform::DebugOutput(std::string_view("\n !! Snapdesk Service is Running \n"));
        return false;
    }

    // Every request of the table holds a socket.
    platform::RaiseOpenFileLimit(kOpenFileLimit);

    WriteOVRunning(true);
    LoadDisableWatchDog();
    if (m_nWatchDog) {
        RegisterWithWatchDog(true);
        StartWatchdogProcess();
    } else {
        RegisterWithWatchDog(false);
    }

    {
        CSnapdeskDlg dialog;
        dialog.CloseOnTerminate(true);
        dialog.DoModal();

        RegisterWithWatchDog(false);
        WriteOVRunning(false);
        g_instanceMutex.Close();
        TerminateOtherInstances();
    }
    return false;
}

int CSnapdeskApp::ExitInstance() {
    hostaid_client::RemoveCrashDumpFilter(crashkeep_, crashFilter_);
    return 0;
}

}  // namespace snapdesk
