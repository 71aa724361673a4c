// Starting, watching and ending processes, and reading running processes from /proc. Children are
// started with fork and exec: between the two the child only makes async-signal-safe calls, as the
// caller may have other threads.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/program_options.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_sweep.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kLineVar[] = "LPR_COMMAND_LINE";
constexpr char kPidVar[] = "LPR_COMMAND_LINE_PID";
constexpr char kExeVar[] = "LPR_COMMAND_LINE_EXE";
constexpr int kPidDigits = 10;

// Plain reads: a /proc file of a process that ends meanwhile fails with ESRCH, which the stream
// library would turn into an exception.
bool ReadWholeFile(const std::string& path, std::string* out) {
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

std::string ReadLink(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string target(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    return target;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> SplitNul(const std::string& block) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        parts.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// What SpawnProcess recorded in an environment block (entries separated by NULs) about the program
// file `exe`: the command line and the id of the process it was started as. The block is scanned in
// place, as every process of a scan has one.
struct StartRecord {
    long pid = 0;
    std::string line;
};
std::optional<StartRecord> RecordIn(std::string_view env, const std::string& exe) {
    std::optional<std::string_view> line, pidText, exeText;
    auto take = [](std::string_view entry, std::string_view name, std::optional<std::string_view>& to) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            to = entry.substr(name.size() + 1);
    };
    for (size_t start = 0; start < env.size();) {
        size_t end = env.find('\0', start);
        if (end == std::string_view::npos) end = env.size();
        const std::string_view entry = env.substr(start, end - start);
        if (entry.compare(0, 4, "LPR_") == 0) {
            take(entry, kLineVar, line);
            take(entry, kPidVar, pidText);
            take(entry, kExeVar, exeText);
        }
        start = end + 1;
    }
    if (!line || !pidText || !exeText || exe.empty() || *exeText != exe) return std::nullopt;
    return StartRecord{std::strtol(std::string(*pidText).c_str(), nullptr, 10), std::string(*line)};
}

// The parent of a process as its stat line names it ("pid (name) state ppid ..."; the name may hold
// ") "); 0 when unknown.
long ParentInStat(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// True when the process read in `dir`, which runs `exe`, is a copy that process `parent` made of itself by
// forking: a child between the fork and the exec of a start (or whose exec failed), which still runs
// the parent's program with the parent's arguments and environment.
bool IsForkedCopyOf(const std::string& dir, const std::string& exe, long parent) {
    const std::string parentDir = "/proc/" + std::to_string(parent);
    std::string stat, arguments, parentArguments;
    return parent > 0 && ReadWholeFile(dir + "/stat", &stat) && ParentInStat(stat) == parent &&
           ReadWholeFile(dir + "/cmdline", &arguments) &&
           ReadWholeFile(parentDir + "/cmdline", &parentArguments) && arguments == parentArguments &&
           ReadLink(parentDir + "/exe") == exe;
}

// What a scan reads of a running process: its command line (the one SpawnProcess recorded when the
// record is about it, otherwise its arguments joined), or that it is a start under way. A child
// between the fork and the exec of a start is not yet a process of its own: the start makes it
// appear with its program, as a process started by the system's own call does.
struct ScannedStart {
    bool starting = false;
    std::optional<std::string> commandLine;
};
ScannedStart ScanStart(int pid, const std::string& dir, const std::string& exe) {
    std::string block;
    if (ReadWholeFile(dir + "/environ", &block)) {
        if (std::optional<StartRecord> record = RecordIn(block, exe)) {
            if (record->pid == pid) return {false, std::move(record->line)};
            if (IsForkedCopyOf(dir, exe, record->pid)) return {true, std::nullopt};
        }
    }
    if (!ReadWholeFile(dir + "/cmdline", &block)) return {};
    return {false, JoinCommandLine(SplitNul(block))};
}

// Children whose handles were dropped before they ended.
std::mutex g_detachedLock;
std::vector<int> g_detached;

std::string ResolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (program[0] == '/') return program;
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return program;
        return std::string(cwd) + "/" + program;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// True when a command line's first word stands for the program: the same text, its bare file name, or
// a path of the same file.
bool NamesProgram(const std::string& word, const std::string& program, const std::string& exe) {
    if (word.empty()) return false;
    if (word == program || (word.find('/') == std::string::npos && word == BaseName(program))) return true;
    if (word.find('/') == std::string::npos) return false;
    char real[PATH_MAX];
    return realpath(word.c_str(), real) && exe == real;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// In the child, before exec: no allocation, no locks.
// What the child becomes before exec: ids set in the order groups, gid, uid (afterwards it could no
// longer change its groups), and a session of its own when detached.
struct ChildIdentity {
    bool setIds = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    size_t groupCount = 0;
    bool newSession = false;
    bool endWithParent = false;
    pid_t parent = 0;
    int input = -1;   // becomes standard input when set
    int output = -1;  // becomes standard output and error when set
};

[[noreturn]] void ChildExec(const char* file, char* const* argv, char* const* envp, const char* folder,
                            char* pidField, int errPipe, const ChildIdentity& id) {
    pid_t self = getpid();
    for (int i = kPidDigits - 1; i >= 0; --i) {
        pidField[i] = static_cast<char>('0' + self % 10);
        self /= 10;
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
    int err = 0;
    if (id.newSession && setsid() < 0) err = errno;
    if (!err && id.setIds) {
        if (setgroups(id.groupCount, id.groups) != 0 || setgid(id.gid) != 0 || setuid(id.uid) != 0)
            err = errno;
    }
    // After the change of ids, which would clear it.
    if (!err && id.endWithParent) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
        if (getppid() != id.parent) _exit(kParentGoneExitCode);
    }
    // dup2 onto itself would leave the close-on-exec flag: then only the flag is cleared.
    auto give = [](int from, int to) { return from == to ? fcntl(to, F_SETFD, 0) : dup2(from, to); };
    if (!err && id.input >= 0 && give(id.input, 0) < 0) err = errno;
    if (!err && id.output >= 0 && (give(id.output, 1) < 0 || give(id.output, 2) < 0)) err = errno;
    if (!err && folder && chdir(folder) != 0) err = errno;
    if (!err) {
        // Nothing but 0..2 (and the error pipe, itself close-on-exec) reaches the program.
        if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            long max = sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < (max > 0 ? max : 65536); ++fd)
                if (fd != errPipe) close(fd);
        }
        execve(file, argv, envp);
        err = errno;
    }
    ssize_t w = write(errPipe, &err, sizeof err);
    (void)w;
    _exit(127);
}

}  // namespace

// ---- ChildProcess ----

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), exitCode_(o.exitCode_) {
    o.pid_ = -1;
    o.pidfd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        Release();
        pid_ = o.pid_;
        pidfd_ = o.pidfd_;
        exitCode_ = o.exitCode_;
        o.pid_ = -1;
        o.pidfd_ = -1;
    }
    return *this;
}

void ChildProcess::Release() {
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    if (pid_ > 0 && !exitCode_) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            std::lock_guard<std::mutex> hold(g_detachedLock);
            g_detached.push_back(pid_);
        }
    }
    pid_ = -1;
    exitCode_.reset();
}

std::optional<int> ChildProcess::Wait(uint32_t timeoutMs) {
    if (pid_ <= 0 || exitCode_) return exitCode_;
    int status = 0;
    if (timeoutMs == 0xFFFFFFFFu) {
        pid_t r;
        do r = waitpid(pid_, &status, 0);
        while (r < 0 && errno == EINTR);
        if (r == pid_) exitCode_ = DecodeStatus(status);
        return exitCode_;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exitCode_ = DecodeStatus(status);
            return exitCode_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= static_cast<long>(timeoutMs)) return std::nullopt;
        long left = static_cast<long>(timeoutMs) - elapsed;
        if (pidfd_ >= 0) {
            struct pollfd p {
                pidfd_, POLLIN, 0
            };
            poll(&p, 1, static_cast<int>(left));
        } else {
            usleep(static_cast<useconds_t>(std::min(left, 5L) * 1000));
        }
    }
}

bool ChildProcess::Terminate() {
    if (pid_ <= 0 || exitCode_) return false;
    // Through the pid descriptor where there is one, so a reused pid is never hit.
    if (pidfd_ >= 0) return syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
    return kill(pid_, SIGKILL) == 0;
}

// ---- watching other processes ----

ProcessWatch::~ProcessWatch() {
    if (pidfd_ >= 0) close(pidfd_);
}

ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) close(pidfd_);
        pidfd_ = other.pidfd_;
        other.pidfd_ = -1;
    }
    return *this;
}

ProcessWatch ProcessWatch::Open(int pid) {
    ProcessWatch watch;
    if (pid <= 0) {
        errno = ESRCH;
        return watch;
    }
    watch.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (watch.pidfd_ >= 0) fcntl(watch.pidfd_, F_SETFD, FD_CLOEXEC);
    return watch;
}

bool ProcessWatch::WaitEnded(uint32_t timeoutMs) const {
    if (pidfd_ < 0) return false;
    struct pollfd p {
        pidfd_, POLLIN, 0
    };
    const int limit =
        timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX));
    for (;;) {
        const int r = poll(&p, 1, limit);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// ---- spawning ----

ChildProcess SpawnProcess(const SpawnOptions& options) {
    ReapChildren();
    ChildProcess child;
    std::vector<std::string> args = SplitCommandLine(options.commandLine);
    std::string program =
        options.program.empty() ? (args.empty() ? std::string() : args[0]) : options.program;
    if (program.empty()) {
        errno = EINVAL;
        return child;
    }
    std::string file = ResolveProgram(program);
    if (file.empty()) {
        errno = ENOENT;
        return child;
    }
    char real[PATH_MAX];
    std::string exe = realpath(file.c_str(), real) ? std::string(real) : file;
    if (options.programFirst && !options.program.empty()) {
        if (!args.empty() && NamesProgram(args[0], options.program, exe)) args.erase(args.begin());
        args.insert(args.begin(), options.program);
    }
    if (args.empty()) args.push_back(program);

    ChildIdentity id;
    id.newSession = options.detached;
    id.endWithParent = options.endWithParent;
    id.parent = getpid();
    if (options.token) {
        // Starting a program as another account is a privilege of root.
        const AccessToken& t = *options.token;
        if (!CallerHoldsPrivileges() && (t.uid != geteuid() || t.gid != getegid())) {
            errno = EPERM;
            return child;
        }
        id.setIds = CallerHoldsPrivileges();
        id.uid = t.uid;
        id.gid = t.gid;
        id.groups = t.groups.data();
        id.groupCount = t.groups.size();
    }

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto named = [&](const char* name) {
            size_t len = std::strlen(name);
            return entry.compare(0, len, name) == 0 && entry.size() > len && entry[len] == '=';
        };
        if (named(kLineVar) || named(kPidVar) || named(kExeVar)) continue;
        if (std::any_of(options.environment.begin(), options.environment.end(),
                        [&](const auto& set) { return named(set.first.c_str()); }))
            continue;
        // A hidden start gets no display to open windows on.
        if (options.showCommand == 0 && (named("DISPLAY") || named("WAYLAND_DISPLAY"))) continue;
        if (options.token && !options.token->userName.empty() &&
            (named("HOME") || named("USER") || named("LOGNAME")))
            continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : options.environment) {
        const bool display = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
        if (!(options.showCommand == 0 && display)) env.push_back(name + "=" + value);
    }
    if (options.token && !options.token->userName.empty()) {
        env.push_back("HOME=" + options.token->home);
        env.push_back("USER=" + options.token->userName);
        env.push_back("LOGNAME=" + options.token->userName);
    }
    env.push_back(std::string(kLineVar) + "=" + options.commandLine);
    env.push_back(std::string(kExeVar) + "=" + exe);
    env.push_back(std::string(kPidVar) + "=" + std::string(kPidDigits, '0'));  // the child writes its pid

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* pidField = env.back().data() + std::strlen(kPidVar) + 1;
    const char* folder = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

    // Streams of its own, opened here (close-on-exec; the child's dup2 gives them to 0..2).
    struct Streams {
        int input = -1, output = -1;
        ~Streams() {
            if (input >= 0) close(input);
            if (output >= 0) close(output);
        }
    } streams;
    if (!options.outputFile.empty()) {
        streams.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        streams.output =
            open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (streams.input < 0 || streams.output < 0) return child;
        id.input = streams.input;
        id.output = streams.output;
    }

    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return child;
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(errPipe[0]);
        close(errPipe[1]);
        errno = err;
        return child;
    }
    if (pid == 0) ChildExec(file.c_str(), argv.data(), envp.data(), folder, pidField, errPipe[1], id);

    close(errPipe[1]);
    int err = 0;
    ssize_t n;
    do n = read(errPipe[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    close(errPipe[0]);
    if (n > 0) {
        int status;
        waitpid(pid, &status, 0);
        errno = err ? err : ECHILD;
        return child;
    }
    child.pid_ = pid;
    child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: polled instead
    return child;
}

void ReapChildren() {
    std::lock_guard<std::mutex> hold(g_detachedLock);
    for (auto it = g_detached.begin(); it != g_detached.end();) {
        int status;
        pid_t r = waitpid(*it, &status, WNOHANG);
        it = (r == 0) ? std::next(it) : g_detached.erase(it);
    }
}

// ---- this process ----

namespace {

std::atomic<pid_t> g_starter{0};

void OnStarterThreadEnded(int) {
    // The kernel tells of every end of the thread that started this process; only a new parent
    // process means that the starter itself is gone.
    if (getppid() != g_starter.load()) _exit(kParentGoneExitCode);
}

}  // namespace

void EndWithParent(int parentPid) {
    const pid_t starter = parentPid > 0 ? parentPid : getppid();
    g_starter = starter;
    const int sig = SIGRTMAX;
    struct sigaction sa {};
    sa.sa_handler = OnStarterThreadEnded;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, sig);
    // A starter that ended before the signal was asked for is not told of any more: its orphan already
    // has a new parent (the init process, id 1, or another keeper of orphans).
    if (starter <= 1 || getppid() != starter) _exit(kParentGoneExitCode);
}

const std::string& CurrentCommandLine() {
    static const std::string line = [] {
        std::string env;
        for (char** e = environ; e && *e; ++e) env.append(*e).push_back('\0');
        std::optional<StartRecord> recorded = RecordIn(env, ReadLink("/proc/self/exe"));
        if (recorded && recorded->pid == getpid()) return recorded->line;
        std::string block;
        ReadWholeFile("/proc/self/cmdline", &block);
        return JoinCommandLine(SplitNul(block));
    }();
    return line;
}

bool CurrentProcessAsksForStandardAnswer() {
    return AsksForStandardAnswer(SplitCommandLine(CurrentCommandLine()));
}

// ---- running processes ----

namespace {

// The state letter of a stat line ("pid (name) state ..."); empty when it cannot be told.
std::string StateIn(const std::string& stat) {
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2, 1);
}

// Whether a thread's state letter says it still runs (not a zombie, not dead).
bool Runs(const std::string& state) { return !state.empty() && state != "Z" && state != "X"; }

// Calls `visit` with the folder of each running thread of process `pid` until it answers true; true
// when one did.
bool AnyRunningThread(long pid, const std::function<bool(const std::string& folder)>& visit) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return false;
    bool found = false;
    while (!found) {
        const dirent* t = readdir(tasks);
        if (!t) break;
        if (t->d_name[0] == '.') continue;
        const std::string thread = dir + t->d_name;
        std::string stat;
        found = ReadWholeFile(thread + "/stat", &stat) && Runs(StateIn(stat)) && visit(thread);
    }
    closedir(tasks);
    return found;
}

// Where a scan reads process `pid`: its own folder while its main thread runs; once that thread has
// ended and others of the process run on (a process being killed ends thread by thread, and a
// program may end its main thread alone), the folder of one of those that still shows its program.
// Empty when no such thread is left.
std::string RunningThreadFolder(long pid, const std::string& state) {
    if (Runs(state)) return "/proc/" + std::to_string(pid);
    std::string found;
    AnyRunningThread(pid, [&](const std::string& thread) {
        if (ReadLink(thread + "/exe").empty()) return false;
        found = thread;
        return true;
    });
    return found;
}

// True while a thread of process `pid` has not ended.
bool AnyThreadRuns(long pid) {
    return AnyRunningThread(pid, [](const std::string&) { return true; });
}

// The start time of a stat line (its 22nd field): with the id, it tells one process from a later one
// that was given the same id.
std::string StartTimeIn(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return rest ? field : std::string();
}

// What scans of this process last read of each running process. A process on its way out shows
// its program and command line no longer once its last thread has let go of its memory, while its
// descriptors and locks stay open until that memory is taken down, which for a large process takes
// a while (a second for a few gigabytes on a busy machine): a scan that saw it earlier still lists
// it, with what it read then, until its last thread has ended.
struct LastSeen {
    std::string startTime;
    std::string exePath;
    std::optional<std::string> commandLine;
};
std::mutex g_seenLock;
std::map<int, LastSeen> g_seen;

// Every process that runs, as `EnumerateProcesses` tells; `withProgramOnly` leaves out those whose
// program cannot be read (kernel threads, other accounts' processes, ended ones) before reading more.
std::vector<ProcessInfo> ScanProcesses(bool withProgramOnly) {
    ReapChildren();
    std::vector<ProcessInfo> list;
    DIR* proc = opendir("/proc");
    if (!proc) return list;
    std::map<int, LastSeen> seen;
    {
        std::lock_guard<std::mutex> hold(g_seenLock);
        seen = g_seen;
    }
    std::map<int, LastSeen> now;
    while (dirent* d = readdir(proc)) {
        char* end;
        long pid = std::strtol(d->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        const std::string dir = std::string("/proc/") + d->d_name;
        std::string stat;
        if (!ReadWholeFile(dir + "/stat", &stat)) continue;
        // "pid (name) state ppid pgrp session tty tpgid flags ...": the name may hold ") ".
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0, skip = 0;
        unsigned long flags = 0;
        rest >> state >> ppid >> skip >> skip >> skip >> skip >> flags;
        constexpr unsigned long kKernelThread = 0x00200000;
        if (flags & kKernelThread) continue;
        const std::string running = RunningThreadFolder(pid, state);
        const std::string exe = running.empty() ? std::string() : ReadLink(running + "/exe");
        ProcessInfo info;
        info.pid = static_cast<int>(pid);
        info.parentPid = static_cast<int>(ppid);
        if (exe.empty()) {
            // Another account's process, or one on its way out: the latter as it was last seen.
            const std::string startTime = StartTimeIn(stat);
            const auto was = seen.find(info.pid);
            const bool known = was != seen.end() && !startTime.empty() && was->second.startTime == startTime;
            if (known && AnyThreadRuns(pid)) {
                info.exePath = was->second.exePath;
                info.exeName = BaseName(info.exePath);
                info.commandLine = was->second.commandLine;
                now.emplace(info.pid, was->second);
                list.push_back(std::move(info));
                continue;
            }
            if (withProgramOnly || running.empty()) continue;
        }
        info.exePath = exe;
        info.exeName = exe.empty() ? stat.substr(open + 1, close - open - 1) : BaseName(exe);
        ScannedStart start = ScanStart(info.pid, running, exe);
        if (start.starting) continue;
        info.commandLine = std::move(start.commandLine);
        if (!exe.empty()) now.emplace(info.pid, LastSeen{StartTimeIn(stat), exe, info.commandLine});
        list.push_back(std::move(info));
    }
    closedir(proc);
    {
        std::lock_guard<std::mutex> hold(g_seenLock);
        g_seen = std::move(now);
    }
    return list;
}

}  // namespace

std::vector<ProcessInfo> EnumerateProcesses() { return ScanProcesses(false); }

void ForEachProcessCommandLine(
    const std::function<void(int pid, const std::string& exePath, const std::string& commandLine)>& visit) {
    for (const ProcessInfo& p : ScanProcesses(true))
        if (p.commandLine) visit(p.pid, p.exePath, *p.commandLine);
}

bool TerminateProcessById(int pid) {
    if (pid <= 0) return false;
    bool ok = kill(pid, SIGKILL) == 0;
    ReapChildren();
    return ok;
}

namespace {

// Ends (SIGKILL) the processes that `pick` chooses from the running ones, again and again until a look
// finds none (those the ended ones started meanwhile are ended in turn), or until `limitMs` has passed.
bool EndProcessesUntilNone(const std::function<std::vector<int>()>& pick, uint32_t limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const std::vector<int> found = pick();
        if (found.empty()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        for (int pid : found) kill(pid, SIGKILL);
        ReapChildren();
        // A process killed is gone from the list once the system has taken it down.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool EndProcessesOfFolder(const std::string& folder, uint32_t limitMs) {
    if (folder.empty()) return true;
    const std::string within = folder.back() == '/' ? folder : folder + "/";
    const int self = getpid();
    return EndProcessesUntilNone(
        [&] {
            std::vector<int> pids;
            for (const ProcessInfo& p : EnumerateProcesses())
                if (p.pid != self && p.exePath.rfind(within, 0) == 0) pids.push_back(p.pid);
            return pids;
        },
        limitMs);
}

bool EndDescendants(uint32_t limitMs) {
    const int self = getpid();
    return EndProcessesUntilNone(
        [self] {
            std::multimap<int, int> children;
            for (const ProcessInfo& p : EnumerateProcesses()) children.emplace(p.parentPid, p.pid);
            std::vector<int> pids;
            std::vector<int> parents{self};
            while (!parents.empty()) {
                const int parent = parents.back();
                parents.pop_back();
                for (auto [it, last] = children.equal_range(parent); it != last; ++it) {
                    pids.push_back(it->second);
                    parents.push_back(it->second);
                }
            }
            return pids;
        },
        limitMs);
}

std::optional<std::string> EnvironmentValueOf(int pid, std::string_view name) {
    std::string block;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", &block)) return std::nullopt;
    for (const std::string& entry : SplitNul(block)) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::optional<uint32_t> LoginSessionOf(int pid) {
    std::string text;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/sessionid", &text) || text.empty())
        return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string WorkingFolderOf(int pid) { return ReadLink("/proc/" + std::to_string(pid) + "/cwd"); }

bool InCallersScope(int pid) {
    // The sandbox root of the other process, from its environment. A process whose environment cannot
    // be read belongs to another account and is out of scope.
    std::string block;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", &block)) return false;
    const char* mine = std::getenv("LPR_SANDBOX_ROOT");
    const std::optional<std::string> theirs = EnvironmentValueOf(pid, "LPR_SANDBOX_ROOT");
    const std::string a = (mine && *mine) ? mine : "";
    const std::string b = theirs ? *theirs : "";
    if (a != b) return false;
    return LoginSessionOf(pid) == LoginSessionOf(getpid());
}

static std::string ResolvedProgramPath(std::string_view programPath) {
    if (programPath.empty()) return {};
    char real[PATH_MAX];
    const std::string path(programPath);
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

int TerminateProcessesByName(std::string_view exeName, std::string_view programPath) {
    if (exeName.empty()) return 0;
    const std::string wanted = ResolvedProgramPath(programPath);
    int count = 0;
    const int self = getpid();
    for (const ProcessInfo& p : EnumerateProcesses()) {
        if (p.pid == self || p.exeName != exeName) continue;
        if (!wanted.empty() && p.exePath != wanted) continue;
        if (!InCallersScope(p.pid)) continue;
        if (kill(p.pid, SIGKILL) == 0) ++count;
    }
    ReapChildren();
    return count;
}

}  // namespace platform

namespace platform {

ChildProcess ShellExecuteVerb(std::string_view verb, const std::string& file, const std::string& parameters,
                              const std::string& workingDirectory, int showCommand) {
    std::string line = JoinCommandLine({file});
    if (!parameters.empty()) line += " " + parameters;
    SpawnOptions options;
    options.workingDirectory = workingDirectory;
    options.showCommand = showCommand;
    const char* helper = std::getenv("LPR_ELEVATION_HELPER");
    if (verb == "runas" && helper && *helper) {
        options.commandLine = std::string(helper) + " " + line;
    } else {
        options.program = file;
        options.commandLine = line;
    }
    return SpawnProcess(options);
}

}  // namespace platform

namespace platform {

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) raised.rlim_max = wanted;
        // Without the right to raise the hard limit, go as far as it lets.
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            raised.rlim_max = limit.rlim_max;
            raised.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &raised);
        }
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

std::vector<int> AskProgramToEnd(std::string_view programPath) {
    std::vector<int> asked;
    const std::string wanted = ResolvedProgramPath(programPath);
    if (wanted.empty()) return asked;
    const int self = getpid();
    for (const ProcessInfo& p : EnumerateProcesses()) {
        if (p.pid == self || p.exePath != wanted || !InCallersScope(p.pid)) continue;
        if (kill(p.pid, SIGTERM) == 0) asked.push_back(p.pid);
    }
    return asked;
}

}  // namespace platform
