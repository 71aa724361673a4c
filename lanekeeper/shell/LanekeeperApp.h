// The application object of Lanekeeper: the run mode from the command line, the relaunch in service
// mode through the start-up agent, the one instance per machine, the watchdog registration and the
// lane core's main loop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hostaid/client/HostaidClient.h"
#include "lanekeeper/core/VCoreProc.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "suite/Crashkeep/Crashkeep.h"

namespace lanekeeper {

// The run mode of a whole command line (program path included): 1 service mode, 2 export settings
// only (configOnly set to 1), 0 plain mode. Substring matches, case-sensitive.
int GetRunAPMode(std::string_view commandLine, int* configOnly);

// Whether an argument asks for the service run ("/Service" in it). The program's own path is no
// argument: here folders are separated by forward slashes, so a path such as "/opt/Services/..."
// would otherwise read as the request and the program would never hand itself to the agent.
bool AsksForServiceRun(std::string_view commandLine);

// The name of the mutex that keeps the program to one service run.
inline constexpr char kSingleInstanceMutex[] = "Global\\LPR.MAIN.AccessControl.0x0002";

// The exit watch: ends the process (exit code 0) when it is still alive 60 seconds after the main
// window was destroyed. Runs on a thread of its own.
unsigned ExitProcessProc();

class CLanekeeperApp {
  public:
    CLanekeeperApp() = default;
    ~CLanekeeperApp();
    CLanekeeperApp(const CLanekeeperApp&) = delete;
    CLanekeeperApp& operator=(const CLanekeeperApp&) = delete;

    // The start-up sequence and, in a service run, the main loop until the main window closes.
    // Always false: the process then ends through ExitInstance.
    bool InitInstance();
    // The process's exit code.
    int ExitInstance();

    // Registers (true) or removes (false) the program with the watchdog, group "LPR", through the
    // host library beside the program. Nothing happens when the library cannot be loaded.
    void UpdateWatchDogRegistration(bool registerIt);
    // Loads the host library once and binds its watchdog functions; false when it cannot be loaded.
    bool BindHostaidExports(const std::string& libraryPath);
    // Starts the watchdog program beside this one with " /Session LPR".
    static void StartWatchdogProcess();
    void DeleteCoreProc();
    // Installs the crash-dump filter beside the program with a report path in LPR/Exception; null when
    // the executable's path cannot be read or the filter library is missing.
    void* InstallCrashDumpFilter();

    CVCoreProc* m_pCVCoreProc = nullptr;

  private:
    hostaid_client::HostaidBinding hostaid_;
    platform::SharedLibrary znServer_;
    platform::NamedMutex instanceMutex_;
    platform::SharedLibrary crashkeep_;
    void* crashFilter_ = nullptr;
};

}  // namespace lanekeeper
