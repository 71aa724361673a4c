// Processes and run-time libraries: starting a program with an exact command line, reading the command
// lines of running processes back, ending processes by id or by program name, reaping children, and
// binding functions of a shared library by name.
//
// Command lines: a program is started from one command-line string, as on the system's original
// platform. Its argv is that string split by the Windows rules (SplitCommandLine), and the string
// itself travels byte for byte in the child's environment (LPR_COMMAND_LINE, with LPR_COMMAND_LINE_PID
// and LPR_COMMAND_LINE_EXE saying which process and program it belongs to, so that a grandchild that
// merely inherits the variables is not taken for the child). CurrentCommandLine() and
// EnumerateProcesses() read it back; for a process that we did not start, the command line is its
// /proc/<pid>/cmdline joined by the same quoting rules.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/proc/token.h"

namespace platform {

// ---- command lines ----

// Splits a command line into arguments: blanks separate them; double quotes group; inside arguments
// after the first, 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n
// backslashes and a literal quote, and "" inside a quoted part gives a literal quote. The first
// argument (the program) ends at the next blank or at its closing quote, backslashes taken literally.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Joins arguments into a command line that SplitCommandLine splits back into the same arguments.
std::string JoinCommandLine(const std::vector<std::string>& args);

// This process's command line: exactly the string it was started with by SpawnProcess, otherwise its
// arguments joined. Fixed at the first call.
const std::string& CurrentCommandLine();

// True when this process was asked "--help" or "--version" (AsksForStandardAnswer of its command line):
// it answers and ends, so a library it loads sets nothing up then.
bool CurrentProcessAsksForStandardAnswer();

// ---- starting and waiting ----

struct SpawnOptions {
    SpawnOptions() = default;
    SpawnOptions(std::string programFile, std::string line, std::string folder = {})
        : program(std::move(programFile)),
          commandLine(std::move(line)),
          workingDirectory(std::move(folder)) {}

    // The program file; empty: the first argument of the command line. A name without '/' is looked
    // up in PATH; a relative path is taken from the caller's current folder.
    std::string program;
    // The command line, kept exactly as given; its arguments become the program's argv.
    std::string commandLine;
    // The new process's current folder; empty: the caller's.
    std::string workingDirectory;
    // The command line may be only the program's argument text, as a start through the launch library
    // or of the watchdog passes it: argv[0] is then the program file as given, followed by the line's
    // words, less a first word that names the program (the same file, or its bare file name), which
    // argv[0] stands for. The recorded command line stays the line as given.
    bool programFirst = false;
    // Run as this token's account (groups, gid, uid, then exec); only root may give another account's.
    std::optional<AccessToken> token;
    // 0 (hidden): the program gets no display environment. Any other value leaves it.
    int showCommand = 1;
    // Variables set in the program's environment in place of the caller's values (name, value).
    std::vector<std::pair<std::string, std::string>> environment;
    // Not empty: the program gets standard streams of its own instead of the caller's: input from
    // /dev/null, output and errors appended to this file (made owner-only when new; never a link).
    std::string outputFile;
    // In a session of its own, so it outlives the caller's terminal and process group.
    bool detached = false;
    // Ends with the caller: killed (SIGKILL) when the thread that started it ends, and never run when
    // the caller is gone before it starts. For the programs that tests start, so that none outlives a
    // test that crashed; start them from a thread that lives as long as they should.
    bool endWithParent = false;
};

// A child process that this process started. Move-only. Dropping the handle leaves the process
// running; it is reaped once it ends (by ReapChildren, which the functions below call as they go).
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool IsValid() const { return pid_ > 0; }
    explicit operator bool() const { return IsValid(); }
    int Id() const { return pid_; }

    // Waits up to timeoutMs (kWaitInfinite-style 0xFFFFFFFF: no limit) for the process to end and reaps
    // it. The exit code, or 128 + the signal number for a process ended by a signal; nullopt while it
    // still runs.
    std::optional<int> Wait(uint32_t timeoutMs);
    std::optional<int> ExitCode() const { return exitCode_; }
    // Ends the process at once (SIGKILL). False when it has ended already.
    bool Terminate();

  private:
    friend ChildProcess SpawnProcess(const SpawnOptions&);
    void Release();
    int pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> exitCode_;
};

// Starts a program. The child inherits no descriptors beyond standard input, output and error, and
// default signal handling. Invalid on failure, with errno from the failed step (e.g. ENOENT).
ChildProcess SpawnProcess(const SpawnOptions& options);

// Starts a program the way the shell does for a verb: "runas" through the elevation helper that
// LPR_ELEVATION_HELPER names (its command line followed by the program's), else like "open", a plain
// start of "<file> <parameters>".
ChildProcess ShellExecuteVerb(std::string_view verb, const std::string& file, const std::string& parameters,
                              const std::string& workingDirectory, int showCommand);

// Reaps every ended child whose ChildProcess handle was dropped.
void ReapChildren();

// Makes this process end (exit code kParentGoneExitCode) when the process that started it ends, so that
// a helper program of a test never outlives a test that crashed; it ends at once when the starter is
// gone already. `parentPid` is the starter as the caller knows it (a child made by fork passes the id
// its parent had before the fork); 0 takes the current parent. The end of the starter's thread alone
// (the kernel tells of it the same way) is told apart and leaves the process running. Called first in
// main; the signal it uses (the highest real-time one) is then this process's.
void EndWithParent(int parentPid = 0);
inline constexpr int kParentGoneExitCode = 125;

// ---- running processes ----

struct ProcessInfo {
    int pid = 0;
    int parentPid = 0;
    std::string exePath;  // empty when it cannot be read (another user's process)
    std::string exeName;  // file name of exePath, else the kernel's short name of the process
    std::optional<std::string> commandLine;  // nullopt when it cannot be read
};

// Every running process except kernel threads and processes that have ended but are not yet reaped. A
// process runs until its last thread has ended: one whose main thread has ended while others run on
// (as a killed process does on its way out) is listed with its program and command line. So is one whose
// last thread is taking its memory down, its descriptors and locks still open: with what an earlier scan
// of this process read of it, as no scan can read its program any more.
std::vector<ProcessInfo> EnumerateProcesses();

// Calls `visit` with the program file and command line of every running process whose both can be
// read (kernel threads, ended processes and other accounts' processes have neither), a process on its
// way out as `EnumerateProcesses` lists it.
void ForEachProcessCommandLine(
    const std::function<void(int pid, const std::string& exePath, const std::string& commandLine)>& visit);

// A running process opened by id to learn when it ends (not only a child of ours). Move-only.
class ProcessWatch {
  public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(ProcessWatch&& other) noexcept : pidfd_(other.pidfd_) { other.pidfd_ = -1; }
    ProcessWatch& operator=(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Invalid when there is no such process (errno ESRCH) or it cannot be watched.
    static ProcessWatch Open(int pid);
    bool IsValid() const { return pidfd_ >= 0; }
    explicit operator bool() const { return IsValid(); }
    // Waits up to timeoutMs (0xFFFFFFFF: no limit); true once the process has ended.
    bool WaitEnded(uint32_t timeoutMs) const;

  private:
    int pidfd_ = -1;
};

// Ends a process at once (SIGKILL). False when there is no such process or it may not be ended.
bool TerminateProcessById(int pid);

// Ends every process of the caller's scope whose exeName equals the name exactly: same sandbox root (or
// none on both sides) and same login session; with a programPath, only processes of that program file
// (so an installation ends its own worker, not another installation's). Returns how many were ended.
int TerminateProcessesByName(std::string_view exeName, std::string_view programPath = {});

// Asks every process of the caller's scope (as above) that runs the program file `programPath` to end
// through its own orderly stop (SIGTERM). Returns the ids of the processes asked.
std::vector<int> AskProgramToEnd(std::string_view programPath);

// A variable of another process's environment; nothing when it is unset or cannot be read.
std::optional<std::string> EnvironmentValueOf(int pid, std::string_view name);

// Raises this process's limit of open descriptors to at least `wanted` where the system allows it (the
// hard limit too when the process may). Answers the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

// The login session a process belongs to; nothing when it cannot be read.
std::optional<uint32_t> LoginSessionOf(int pid);

// The current folder of a process; empty when it cannot be read (another user's process).
std::string WorkingFolderOf(int pid);

// ---- shared libraries ----

// A shared library loaded at run time. A missing library or function is an ordinary outcome: the
// handle is invalid or the function null, and Error() says why.
class SharedLibrary {
  public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&&) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads a library by path (or by name through the loader's search). Symbols stay local to it.
    static SharedLibrary Load(const std::string& path);

    bool IsLoaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return IsLoaded(); }
    const std::string& Error() const { return error_; }

    void* Symbol(const char* name);
    // Binds a function by name: lib.Function<int(int)>("Name") gives an int (*)(int) or null.
    template <class Fn>
    Fn* Function(const char* name) {
        return reinterpret_cast<Fn*>(Symbol(name));
    }
    void Unload();

  private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
