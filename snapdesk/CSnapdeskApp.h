// The application object of Snapdesk: the relaunch in service context through the start-up agent,
// one instance per machine, the crash-dump filter, the watchdog registration, the hidden server
// dialog as the main loop, and the end.
#pragma once

#include <string>

#include "hostaid/client/HostaidClient.h"
#include "platform/proc/proc.h"

namespace snapdesk {

// The mutex that keeps Snapdesk to one run per machine.
inline constexpr char kSnapdeskInstanceMutex[] = "Global\\Snapdesk.MAIN.Access";
// The program's own file name: instances that carry it are ended at the end of a run.
inline constexpr char kSnapdeskProgramName[] = "Snapdesk";
// The request table's sockets and the program's own descriptors fit under this limit.
inline constexpr uint64_t kOpenFileLimit = 16384;

class CSnapdeskApp {
  public:
    CSnapdeskApp() = default;
    ~CSnapdeskApp() = default;
    CSnapdeskApp(const CSnapdeskApp&) = delete;
    CSnapdeskApp& operator=(const CSnapdeskApp&) = delete;

    // The start-up sequence and, in a service run, the dialog's loop until it closes. Always false.
    bool InitInstance();
    // The process's exit code.
    int ExitInstance();

    void* InstallCrashDumpFilter();
    // The watchdog switch from the lane core's settings: 0 when "DisableWatchDog" is "yes".
    void LoadDisableWatchDog();
    // Registers (true) or removes (false) the program with the watchdog, group "LPR"; nothing happens
    // without the host library beside the program.
    void RegisterWithWatchDog(bool registerIt);
    bool BindHostaidExports(const std::string& libraryPath) { return hostaid_.Bind(libraryPath); }
    static void StartWatchdogProcess();
    // Ends the other Snapdesk processes of the caller's sandbox and session; the own process, when it
    // carries the program's name, ends last with exit code 0.
    static void TerminateOtherInstances();

    int m_nWatchDog = 1;

  private:
    hostaid_client::HostaidBinding hostaid_;
    platform::SharedLibrary crashkeep_;
    void* crashFilter_ = nullptr;
};

}  // namespace snapdesk
