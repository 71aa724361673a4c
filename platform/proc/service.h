// The service table: the system's services by name, each with its command line and start type (kept
// below the state root, so they survive a reboot) and its run state, process id, wait hint and check
// point (kept below the runtime root). Reads reflect the processes as they are: a service recorded as
// running (or starting, or stopping) whose process is gone reads STOPPED. Starting spawns the command
// line detached and reads START_PENDING until the process has had the start wait (1 s) to itself, then
// RUNNING for good; stopping sends SIGTERM and reads STOP_PENDING until the process ends. Every change
// needs root; the table's folders are root's alone. A service started from the table gets standard streams of
// its own (no input; output and errors appended to "services/log/<name>.log" below the runtime root), never
// its starter's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

enum class ServiceStartType : uint32_t { Boot = 0, System = 1, Auto = 2, Demand = 3, Disabled = 4 };

struct ServiceConfig {
    std::string commandLine;
    ServiceStartType startType = ServiceStartType::Demand;
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    int pid = 0;
    uint32_t waitHint = 0;
    uint32_t checkPoint = 0;
};

// True when this caller may change the service table (root); errno EPERM otherwise.
bool MayChangeServices();

// Adds or replaces a service's entry. False (errno EPERM) for callers other than root.
bool InstallService(std::string_view name, const ServiceConfig& config);
bool RemoveService(std::string_view name);
bool SetServiceStartType(std::string_view name, ServiceStartType startType);
std::vector<std::string> ServiceNames();

// Both read nothing when no such service is installed (errno ENOENT) or when the table cannot be read
// (errno says why, e.g. EACCES).
std::optional<ServiceConfig> QueryServiceConfig(std::string_view name);
std::optional<ServiceStatus> QueryServiceStatus(std::string_view name);

// How much time of its own a process the table started must have had before its service reads RUNNING:
// its age less the time it waited for a processor, counted while it sleeps waiting for something; while it
// runs, waits for a processor or the disk, or is stopped, only its processor time counts. A program that
// ends before that never reads RUNNING, however busy the machine.
constexpr uint32_t kServiceStartWaitMs = 1000;

// Starts a stopped service: its command line, detached; then START_PENDING with the process id (its wait
// hint 30 s, how long a starter may wait for the start to be decided), and RUNNING once the process has
// had the start wait to itself. False when it is disabled, not stopped, or cannot be started.
bool StartService(std::string_view name);
// The same with one start argument appended to the service's command line (empty: none).
bool StartService(std::string_view name, std::string_view argument);
// Asks a running service to end (SIGTERM): STOP_PENDING until its process is gone.
bool StopService(std::string_view name);

// The file that takes the output and errors of the table's service `name` ("services/log/<name>.log"
// below the runtime root, root's alone); empty when that folder is refused.
std::string ServiceOutputFile(std::string_view name);

// Records a state as it is (for tests and for a service reporting its own progress); root only.
bool SetServiceStatus(std::string_view name, const ServiceStatus& status);

}  // namespace platform
