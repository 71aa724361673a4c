// Launch requests to the start-up agent: an entry appended to the shared request file and a signal,
// or, when the agent is not running, a direct start (through the shell's elevation verb when no
// process record is wanted). Also a program's own argument text and elevation state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "startagent/launcher.h"

namespace startagent {

// Results of the launch calls.
enum LaunchResult : int { kLaunchFailed = 0, kServiceNotQueued = 1, kQueued = 2, kStartedDirectly = 3 };

// Modes: 1 a service-context program, 2 an administrator start at once, anything else a user program.
int StartupAgentLaunchW(const wchar_t* exePath, const wchar_t* cmdLine, int mode, ProcessInformation* info);
int StartupAgentLaunchA(const char* exePath, const char* cmdLine, int mode, ProcessInformation* info);
int RequestAgentLaunch(const char* exePath, const char* cmdLine, ProcessInformation* info, bool serviceApp);
// 5 service table unreadable, 0 no such service, 2 running, 1 stopped, 3 paused, 4 anything else.
int QueryServiceState(const char* serviceName);
// 3 when started, else 0. With a record the new process's command line is exactly `cmdLine`.
int LaunchDirect(const char* exePath, const char* cmdLine, ProcessInformation* info);

// The argument text of this process's command line (kept in one process-wide buffer of 1024
// characters); `elevated` gets IsElevationProcess().
const wchar_t* VyrStartupAgent_GetCmdLineParamW(int* elevated);
// The same on a given command line (null: none), into the same buffer.
const wchar_t* ArgumentTextOf(const wchar_t* commandLine);

// A command line whose first, unquoted word names `program` by another text (a relative name or a link,
// as a start from a shell in the program's folder gives) with that word replaced by the program's path:
// the agent takes a program's own path word only as the path the program was resolved to.
std::wstring WithOwnPathResolved(const std::wstring& commandLine, const std::filesystem::path& program);

// The maker's data folder ("<data folder>/Sentrivon/") of the machine (machineFolder non-zero) or of
// the account, created when missing; the buffer stays untouched when the data folder is unknown.
void GetMakerAppDataFolder(void* ownerWindow, char* buffer, size_t size, int machineFolder);

// The text in the 8-bit code page, in a new array; the number of bytes written (0 for null or empty).
size_t WideToAnsiAlloc(const wchar_t* text, std::unique_ptr<char[]>* out);

// The shell's start of a program by verb, answering the shell's code (above 32: started). Tests put
// their own in place; null restores the platform's.
using ShellExecuteFunction = int (*)(const char* verb, const char* file, const char* parameters, int showCmd);
void SetShellExecuteForTesting(ShellExecuteFunction function);

}  // namespace startagent
