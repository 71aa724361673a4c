// The service table in two private-profile files, one section per service: "services/table.ini"
// below the state root (CommandLine, StartType) and "services/status.ini" below the runtime root
// (State, Pid, Started, WaitHint, CheckPoint, StartWait). Started is the process's start time as the
// kernel counts it, so a recorded pid that another process has taken over is not taken for the service;
// StartWait is how much time of its own a process the table started must have had before it reads RUNNING.
// A service that systemd runs (service_systemd.h) is read, started and stopped through systemd instead.
#include "platform/proc/service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/proc/service_systemd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

fs::path TableFile(bool status) {
    const std::string parent = status ? RuntimePath("services/") : StatePath("services/");
    if (parent.empty()) return {};
    const fs::path folder = fs::path(parent).parent_path();
    if (!EnsureOwnedFolder(folder / "table", 0)) return {};
    return folder / "table" / (status ? "status.ini" : "table.ini");
}

// What /proc/<pid>/stat says of a process: its state letter, its processor time and its kernel start
// time (clock ticks, the start time since boot). Nothing when it is gone or a zombie.
struct ProcessStat {
    char state = 0;
    unsigned long long cpuTicks = 0;
    unsigned long long started = 0;
};

std::optional<ProcessStat> StatOf(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) return std::nullopt;
    std::istringstream rest(all.substr(close + 2));
    std::string state, skip;
    rest >> state;
    if (state.empty() || state == "Z" || state == "X") return std::nullopt;
    ProcessStat stat;
    stat.state = state[0];
    for (int i = 0; i < 10; ++i) rest >> skip;  // fields 4..13
    unsigned long long user = 0, system = 0;
    rest >> user >> system;                    // fields 14 and 15
    for (int i = 0; i < 6; ++i) rest >> skip;  // fields 16..21
    rest >> stat.started;
    if (!rest) return std::nullopt;
    stat.cpuTicks = user + system;
    return stat;
}

// The kernel's start time of a process (clock ticks since boot), 0 when it is gone or a zombie.
unsigned long long StartTimeOf(int pid) {
    const std::optional<ProcessStat> stat = StatOf(pid);
    return stat ? stat->started : 0;
}

std::wstring Section(std::string_view name) { return FromUtf8(name); }

int ReadInt(const fs::path& file, std::string_view name, const wchar_t* key, int fallback) {
    return static_cast<int>(ParseLeadingInt(IniReadString(file, Section(name), key, L""), fallback));
}

// A log past this size is kept as "<name>.log.old" when the service starts again.
constexpr uintmax_t kKeptLogBytes = 1 << 20;

// How much time of its own a process the table started must have had before it reads RUNNING: a
// service that ends within it never read RUNNING, so its starter can tell a start that failed at once
// from one that runs. Time the process spent waiting for a processor (a busy machine) or stopped does not
// count, so that a program that had no chance to end is not taken for one that runs.
constexpr uint32_t kStartWaitMs = kServiceStartWaitMs;
// The wait hint of such a start: how long its starter waits for the start to be decided.
constexpr uint32_t kStartHintMs = 30000;
// How long a writer of the status waits for another's hold on it.
constexpr int kStatusLockWaitMs = 5000;

uint64_t TicksToMs(unsigned long long ticks) {
    return ticks * 1000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
}

// How long a process has run, in milliseconds, from its kernel start time (clock ticks since boot).
uint64_t RunningMs(unsigned long long started) {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const uint64_t nowMs =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    const uint64_t startedMs = TicksToMs(started);
    return nowMs > startedMs ? nowMs - startedMs : 0;
}

// The time a process has had to itself, in milliseconds. While it sleeps waiting for something of its
// own ("S"), that is its age less the time it spent waiting for a processor (the scheduler's run delay).
// Otherwise (running or waiting for a processor, waiting on the disk, stopped) a wait for a processor may
// be going on that the run delay does not hold yet: only its processor time counts then.
uint64_t OwnTimeMs(int pid, const ProcessStat& stat) {
    const uint64_t age = RunningMs(stat.started);  // taken first: a later run delay only lowers the result
    uint64_t cpuNs = 0, delayNs = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    const bool scheduled = static_cast<bool>(in >> cpuNs >> delayNs);
    if (stat.state != 'S') return scheduled ? cpuNs / 1000000 : TicksToMs(stat.cpuTicks);
    const uint64_t delay = scheduled ? delayNs / 1000000 : 0;
    return age > delay ? age - delay : 0;
}

// The status file's writers, one at a time: a start found over is recorded only while the record still
// holds that start, never over a stop or a new start written meanwhile. Held within a bounded wait.
class StatusLock {
  public:
    StatusLock() {
        const fs::path file = TableFile(true);
        if (file.empty()) return;
        for (int waited = 0;; waited += 10) {
            fd_ =
                OpenExclusiveNoWait(file.parent_path() / "status.lock", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
            if (fd_ >= 0 || errno != EACCES || waited >= kStatusLockWaitMs) return;
            ::usleep(10000);
        }
    }
    ~StatusLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// `startWaitMs` is set for the table's own start only (SetServiceStatus records a state as it is).
// Call with the status lock held.
bool WriteStatusLocked(std::string_view name, const ServiceStatus& s, unsigned long long started,
                       uint32_t startWaitMs = 0) {
    const fs::path file = TableFile(true);
    if (file.empty()) return false;
    IniBatch batch(file);
    const std::wstring section = Section(name);
    batch.Write(section, L"State", std::to_wstring(static_cast<uint32_t>(s.state)));
    batch.Write(section, L"Pid", std::to_wstring(s.pid));
    batch.Write(section, L"Started", std::to_wstring(started));
    batch.Write(section, L"WaitHint", std::to_wstring(s.waitHint));
    batch.Write(section, L"CheckPoint", std::to_wstring(s.checkPoint));
    batch.Write(section, L"StartWait", std::to_wstring(startWaitMs));
    return batch.Commit();
}

bool WriteStatus(std::string_view name, const ServiceStatus& s, unsigned long long started,
                 uint32_t startWaitMs = 0) {
    const StatusLock lock;
    return lock && WriteStatusLocked(name, s, started, startWaitMs);
}

// Records that the table's start of process `pid` (kernel start time `started`) is over, so that it reads
// RUNNING from now on whatever the process does next (a running service that is busy, or stopped, still
// runs). Only root writes; a record that no longer holds that start is left as it is.
void RecordStartOver(std::string_view name, const ServiceStatus& running, unsigned long long started) {
    if (geteuid() != 0) return;
    const int savedErrno = errno;
    const StatusLock lock;
    const fs::path file = TableFile(true);
    if (lock && !file.empty() &&
        ReadInt(file, name, L"State", 1) == static_cast<int>(ServiceState::StartPending) &&
        ReadInt(file, name, L"Pid", 0) == running.pid &&
        ParseLeadingInt(IniReadString(file, Section(name), L"Started", L""), 0) ==
            static_cast<long long>(started))
        WriteStatusLocked(name, running, started);
    errno = savedErrno;
}

}  // namespace

std::string ServiceOutputFile(std::string_view name) {
    const std::string parent = RuntimePath("services/");
    if (parent.empty()) return {};
    const fs::path folder = fs::path(parent).parent_path() / "log";
    if (!EnsureOwnedFolder(folder, 0)) return {};
    std::string file(name);
    for (char& c : file)
        if (c == '/') c = '_';
    return (folder / (file + ".log")).string();
}

bool MayChangeServices() {
    if (geteuid() == 0) return true;
    errno = EPERM;
    return false;
}

bool InstallService(std::string_view name, const ServiceConfig& config) {
    if (!MayChangeServices()) return false;
    const fs::path file = TableFile(false);
    if (file.empty() || name.empty()) return false;
    IniBatch batch(file);
    batch.Write(Section(name), L"CommandLine", FromUtf8(config.commandLine));
    batch.Write(Section(name), L"StartType", std::to_wstring(static_cast<uint32_t>(config.startType)));
    return batch.Commit();
}

bool RemoveService(std::string_view name) {
    if (!MayChangeServices()) return false;
    const fs::path table = TableFile(false), status = TableFile(true);
    if (table.empty()) return false;
    if (!status.empty()) IniDeleteSection(status, Section(name));
    return IniDeleteSection(table, Section(name));
}

bool SetServiceStartType(std::string_view name, ServiceStartType startType) {
    if (!MayChangeServices()) return false;
    if (!QueryServiceConfig(name)) {
        errno = ENOENT;
        return false;
    }
    return IniWriteString(TableFile(false), Section(name), L"StartType",
                          std::to_wstring(static_cast<uint32_t>(startType)).c_str());
}

std::vector<std::string> ServiceNames() {
    std::vector<std::string> names;
    const fs::path file = TableFile(false);
    if (file.empty()) return names;
    for (const std::wstring& s : IniSectionNames(file)) names.push_back(ToUtf8(s));
    return names;
}

std::optional<ServiceConfig> QueryServiceConfig(std::string_view name) {
    if (const auto unit = systemd_services::QueryUnit(name)) return unit->config;
    const fs::path file = TableFile(false);
    if (file.empty()) {
        if (errno == 0 || errno == ENOENT) errno = EACCES;
        return std::nullopt;
    }
    static const std::wstring kMissing(1, L'\x1');
    const std::wstring line = IniReadString(file, Section(name), L"CommandLine", kMissing);
    if (line == kMissing) {
        // No such service, unless the table itself could not be read.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const int why = fd >= 0 || errno == ENOENT ? ENOENT : errno;
        if (fd >= 0) ::close(fd);
        errno = why;
        return std::nullopt;
    }
    ServiceConfig c;
    c.commandLine = ToUtf8(line);
    c.startType = static_cast<ServiceStartType>(ReadInt(file, name, L"StartType", 3));
    return c;
}

std::optional<ServiceStatus> QueryServiceStatus(std::string_view name) {
    if (const auto unit = systemd_services::QueryUnit(name)) return unit->status;
    if (!QueryServiceConfig(name)) return std::nullopt;
    ReapChildren();
    ServiceStatus s;
    const fs::path file = TableFile(true);
    if (file.empty()) return s;
    const int state = ReadInt(file, name, L"State", 1);
    s.state = state >= 1 && state <= 7 ? static_cast<ServiceState>(state) : ServiceState::Stopped;
    s.pid = ReadInt(file, name, L"Pid", 0);
    s.waitHint = static_cast<uint32_t>(ReadInt(file, name, L"WaitHint", 0));
    s.checkPoint = static_cast<uint32_t>(ReadInt(file, name, L"CheckPoint", 0));
    const unsigned long long started = static_cast<unsigned long long>(
        ParseLeadingInt(IniReadString(file, Section(name), L"Started", L""), 0));
    // Whatever the record says, a service whose process is gone is stopped. A state recorded without a
    // process (set by SetServiceStatus) reads as recorded.
    const std::optional<ProcessStat> found = s.pid > 0 ? StatOf(s.pid) : std::nullopt;
    const ProcessStat current = found.value_or(ProcessStat{});
    if (s.state != ServiceState::Stopped && s.pid > 0 &&
        (!found || (started != 0 && current.started != started))) {
        return ServiceStatus{};
    }
    // The table's own start is over once its process has had the start wait to itself.
    const int startWait = ReadInt(file, name, L"StartWait", 0);
    if (s.state == ServiceState::StartPending && found && startWait > 0 &&
        OwnTimeMs(s.pid, current) >= static_cast<uint64_t>(startWait)) {
        s.state = ServiceState::Running;
        s.waitHint = 0;
        RecordStartOver(name, s, current.started);
    }
    return s;
}

bool StartService(std::string_view name) { return StartService(name, {}); }

bool StartService(std::string_view name, std::string_view argument) {
    if (!MayChangeServices()) return false;
    if (const auto unit = systemd_services::QueryUnit(name)) {
        if (unit->config.startType == ServiceStartType::Disabled ||
            unit->status.state != ServiceState::Stopped) {
            errno = EBUSY;
            return false;
        }
        // A unit runs the command line it declares; a start argument cannot reach it.
        if (!argument.empty())
            DebugPrintf("[Services] %s: start argument not passed to its unit", std::string(name).c_str());
        return systemd_services::StartUnit(name);
    }
    const std::optional<ServiceConfig> config = QueryServiceConfig(name);
    const std::optional<ServiceStatus> now = QueryServiceStatus(name);
    if (!config || !now) {
        errno = ENOENT;
        return false;
    }
    if (config->startType == ServiceStartType::Disabled || now->state != ServiceState::Stopped) {
        errno = EBUSY;
        return false;
    }
    SpawnOptions options;
    options.commandLine = config->commandLine;
    if (!argument.empty()) options.commandLine += " " + JoinCommandLine({std::string(argument)});
    options.detached = true;
    // Not the starter's streams: a service outlives whoever started it (a terminal, a pipe).
    options.outputFile = ServiceOutputFile(name);
    if (options.outputFile.empty()) {
        errno = EACCES;
        return false;
    }
    std::error_code ec;
    if (fs::file_size(options.outputFile, ec) > kKeptLogBytes && !ec)
        fs::rename(options.outputFile, options.outputFile + ".old", ec);
    ChildProcess child = SpawnProcess(options);
    if (!child) return false;
    ServiceStatus s;
    s.state = ServiceState::StartPending;
    s.pid = child.Id();
    s.waitHint = kStartHintMs;
    return WriteStatus(name, s, StartTimeOf(s.pid), kStartWaitMs);  // the dropped handle leaves it running
}

bool StopService(std::string_view name) {
    if (!MayChangeServices()) return false;
    if (const auto unit = systemd_services::QueryUnit(name)) {
        if (unit->status.state == ServiceState::Stopped) {
            errno = ESRCH;
            return false;
        }
        return systemd_services::StopUnit(name);
    }
    std::optional<ServiceStatus> s = QueryServiceStatus(name);
    if (!s || s->state == ServiceState::Stopped) {
        errno = s ? ESRCH : ENOENT;
        return false;
    }
    const unsigned long long started = StartTimeOf(s->pid);
    if (::kill(s->pid, SIGTERM) != 0) return false;
    s->state = ServiceState::StopPending;
    s->waitHint = 30000;
    ++s->checkPoint;
    return WriteStatus(name, *s, started);
}

bool SetServiceStatus(std::string_view name, const ServiceStatus& status) {
    if (!MayChangeServices()) return false;
    if (!QueryServiceConfig(name)) {
        errno = ENOENT;
        return false;
    }
    return WriteStatus(name, status, StartTimeOf(status.pid));
}

}  // namespace platform
