/*
 * Reads and changes systemd units by running `systemctl` as a child process. A query turns the
 * key=value lines of `systemctl show` into the service table's own config and status types; start
 * and stop share one path that only queues a job. Both first map the service name to a unit name
 * and check that systemd is to be asked. When either fails, a query gives nothing, and the service
 * table then goes on to its files. No answer is kept between calls.
 */
#include "platform/proc/service_systemd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/sandbox.h"

extern char** environ;

namespace platform::systemd_services {
namespace {

// A value other than the two names counts as unset. A recognised value is decided before the
// sandbox is looked at, so it wins over it.
bool AskSystemd() {
    const char* choice = std::getenv("LPR_SERVICE_MANAGER");
    if (choice != nullptr && std::string_view(choice) == "systemd") return true;
    if (choice != nullptr && std::string_view(choice) == "table") return false;
    std::error_code ec;
    return !IsSandboxed() && std::filesystem::is_directory("/run/systemd/system", ec);
}

// A unit name is taken only from the characters systemd allows in one, so that a service name never
// reads as an option or a pattern.
std::string UnitOf(std::string_view name) {
    // An empty result means the name cannot be a unit, as with "a b" or "-x".
    if (name.empty() || name.size() > 200 || name.front() == '-') return {};
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '.' || c == ':';
        if (!plain) return {};
    }
    return std::string(name) + ".service";
}

// Runs systemctl with these arguments (no shell); its exit code and standard output.
std::optional<int> RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    std::string program = "systemctl";
    argv.push_back(program.data());
    // Filled completely before pointers into it are taken: growing it later would leave argv
    // dangling.
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        errno = spawned;
        return std::nullopt;
    }
    char buffer[4096];
    // End of file comes only because the parent's own write end is closed by now. Output nobody
    // asked for is drained too, so that systemctl cannot block on a full pipe before the wait
    // below.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // A death by signal reads as a non-zero code: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything else, "failed" and an empty value included, reads Stopped, which is the state
// StartService requires.
ServiceState StateOf(const std::string& active) {
    if (active == "active" || active == "reloading") return ServiceState::Running;
    if (active == "activating") return ServiceState::StartPending;
    if (active == "deactivating") return ServiceState::StopPending;
    return ServiceState::Stopped;
}

// Systemd's "disabled" only means not started at boot, so it reads Demand; Disabled would make
// StartService refuse it.
ServiceStartType StartTypeOf(const std::string& unitFileState) {
    if (unitFileState.rfind("masked", 0) == 0) return ServiceStartType::Disabled;
    if (unitFileState.rfind("enabled", 0) == 0) return ServiceStartType::Auto;
    return ServiceStartType::Demand;
}

// "{ path=/x ; argv[]=/x -a ; ... }": the argument list as the unit runs it.
std::string CommandLineOf(const std::string& execStart) {
    // In the example above, "argv[]=" is at 12 and " ;" follows at 24, so 24 - 12 - 7 = 5
    // characters are taken: "/x -a".
    const size_t from = execStart.find("argv[]=");
    if (from == std::string::npos) return {};
    const size_t end = execStart.find(" ;", from);
    return execStart.substr(from + 7, end == std::string::npos ? std::string::npos : end - from - 7);
}

bool Change(std::string_view verb, std::string_view name) {
    const std::string unit = UnitOf(name);
    if (unit.empty() || !AskSystemd()) return false;
    const std::optional<int> code = RunSystemctl({std::string(verb), "--no-block", "--", unit}, nullptr);
    if (code && *code == 0) return true;
    platform::ErrorPrintf("[Services] systemctl %.*s %s failed", static_cast<int>(verb.size()), verb.data(),
                          unit.c_str());
    // Set after the message, so that printing cannot change it.
    errno = EIO;
    return false;
}

}  // namespace

std::optional<UnitState> QueryUnit(std::string_view name) {
    const std::string unit = UnitOf(name);
    if (unit.empty() || !AskSystemd()) return std::nullopt;
    std::string output;
    const std::optional<int> code = RunSystemctl(
        {"show", "--property=LoadState,ActiveState,MainPID,UnitFileState,ExecStart", "--", unit}, &output);
    if (!code || *code != 0) return std::nullopt;
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Split at the first '=' only, since ExecStart's value holds more of them.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    // systemctl show can succeed for a unit that does not exist, so the exit code alone does not
    // settle it.
    if (values["LoadState"] != "loaded") return std::nullopt;
    UnitState u;
    u.config.commandLine = CommandLineOf(values["ExecStart"]);
    u.config.startType = StartTypeOf(values["UnitFileState"]);
    u.status.state = StateOf(values["ActiveState"]);
    u.status.pid = std::atoi(values["MainPID"].c_str());
    return u;
}

bool StartUnit(std::string_view name) { return Change("start", name); }

bool StopUnit(std::string_view name) { return Change("stop", name); }

}  // namespace platform::systemd_services
