// The process launcher: starts a program on the desktop of the active console session with the logon
// process's (system, root's) token, an administrator's token, the session user's token or the caller's
// own (a system or administrator start takes the session's display from its shell, never its token);
// opens programs through the shell and ends processes by program name. Built for a privileged caller
// (the start-up agent, or a program started elevated); diagnostics go to the debugger only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/proc/proc.h"
#include "platform/proc/token.h"

namespace startagent {

// What a started program leaves the caller: the process (its handle) and its id.
struct ProcessInformation {
    platform::ChildProcess process;
    int processId = 0;
};

// One program to start. Neither text is owned; `cmdLine` (may be null) is the whole command line of
// the new process. `showCmd` 0 starts it without a display; any other value on the session's desktop.
struct LaunchRequest {
    const char* exePath = nullptr;
    const char* cmdLine = nullptr;
    uint16_t showCmd = 1;
    ProcessInformation result;

    // Back to a fresh request's show command and ids; drops the process handle.
    void Close();
};

// A lock, held by the print operations.
class ZN_CriticalSection {
  public:
    virtual ~ZN_CriticalSection() = default;
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    std::mutex& Native() { return lock_; }

  private:
    std::mutex lock_;
};

// printf-style debugger output, optionally also appended to a log file (none is set in this system).
class ZN_DumpException : public ZN_CriticalSection {
  public:
    virtual void DebugPrint(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual void DebugPrintToFile(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  protected:
    const char* logFile_ = nullptr;
    char text_[260] = {};
};

class VyrCreateProcess : public ZN_DumpException {
  public:
    // The request forms fill `request.result`; the program forms close the new process's handle at once.
    virtual int LaunchApp(LaunchRequest& request);
    virtual int LaunchApp(const char* exePath, const char* cmdLine, uint16_t showCmd);
    virtual int ShellOpenApp(LaunchRequest& request);
    virtual int ShellOpenApp(const char* exePath, const char* cmdLine, uint16_t showCmd);
    virtual int RunAsSystem(LaunchRequest& request);
    virtual int RunAsSystem(const char* exePath, const char* cmdLine, uint16_t showCmd);
    virtual int RunAsAdmin(LaunchRequest& request, bool allowSystemToken);
    virtual int RunAsAdmin(const char* exePath, const char* cmdLine, uint16_t showCmd, bool allowSystemToken);
    virtual int RunAsUser(LaunchRequest& request);
    virtual int RunAsUser(const char* exePath, const char* cmdLine, uint16_t showCmd);

    // Starts the request as `token`'s account (null: the caller's own). Non-zero when started.
    virtual int StartProcess(const platform::AccessToken* token, LaunchRequest& request);
    // Ends every process of that program name; session -1: in every session, else in that session only.
    virtual void KillProcess(const char* exeName, int session);
    virtual int LaunchSystemApp(LaunchRequest& request);
    virtual int LaunchAdminApp(LaunchRequest& request, bool allowSystemToken);

    uint32_t lastError = 0;
    // Set by LaunchAdminApp when it found no token to start with (no shell of an administrator, no
    // logon process, or the logon process's token not allowed), so nothing was tried.
    bool noTokenFound = false;

  protected:
    char message_[260] = {};
    // What the session supplies to a start on its desktop (its display), set by the system and
    // administrator starts for their StartProcess; never a token.
    std::vector<std::pair<std::string, std::string>> sessionEnvironment_;

  private:
    void Report(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// An administrator start in the active session (LaunchAdminApp, the system token allowed). Where no
// session process lends a token (no desktop, or none configured) and this process is root already,
// the program is started as this process itself, in its context: it ends up elevated either way.
int LaunchElevated(VyrCreateProcess& launcher, LaunchRequest& request);

// The token of the session's logon process or shell; nothing when none runs. `error` gets errno.
std::optional<platform::AccessToken> GetProcessTokenInSession(platform::SessionProcess which,
                                                              uint32_t session, uint32_t* error = nullptr);
// 1 and the session that owns the console; on version codes of 12 and below session 0 at once.
int GetActiveConsoleSession(uint32_t* session);
// Appends "MM/DD/YYYY, hh:mm:ss\n <text>" to the file; nothing when the path or text is missing.
void AppendTimestampedLine(const char* path, const char* text, std::mutex* lock);

}  // namespace startagent
