// lpr-corerun: the system's main job on its embedded default. Lays out a run below the build folder
// ("core-demo/run-<pid>" beside the programs' folder, or below LPR_DEMO_FOLDER): an installation of
// the program Lanekeeper as a site has it (the recognition library, the host library and the watchdog
// Vigilor beside it), two lanes on two simulated recorder cameras that show the plates "1234" and
// "5671" ("5671" registered), an input pulse on each lane every four seconds. It runs the simulated
// recorder, the suite's hand-over daemon and the start-up agent there with a runtime root of its own,
// stands in for the viewer, and starts the program as a user would: the program hands itself to the
// agent, which starts its service run, and the program starts its watchdog. Each record is printed
// with the program's decision (message id and what it means) and whether the lane's gate was pulsed;
// a service run that goes away is reported, and so is its return. After --seconds of the service run
// every process of the run is ended (the watchdog first) and the folder is removed; a summary per lane
// closes the output. Exit status: 0 the program ran the whole time (a watchdog restart back within
// 10 s counts as running) and ended when asked; 1 it did not; 3 the run could not be set up.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "startagent/request_file.h"
#include "suite/recsim/link.h"
#include "suite/recsim/recsim_protocol.h"
#include "tools/common/cli.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_decisions.h"
#include "tools/corerun/record_viewer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTool = "lpr-corerun";
// How long a service run may be gone before the run counts as broken: the watchdog looks once a
// second, and the program needs a few seconds to start.
constexpr auto kRestartAllowance = std::chrono::seconds(10);
// How long a record's decision and gate pulse are waited for.
constexpr auto kDecisionWait = std::chrono::seconds(5);
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);

volatile sig_atomic_t g_stop = 0;
void OnInterrupt(int) { g_stop = 1; }

std::mutex g_printing;
void Say(const std::string& line) {
    std::lock_guard hold(g_printing);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

platform::ChildProcess Spawn(const std::vector<std::string>& args, const std::string& folder) {
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = folder;
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
}

// Asks `done` every 20 ms until it holds or the clock reaches `deadline`.
bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

// The processes running `program`; with `serviceRuns`, only those started with "/Service".
std::vector<int> ProcessesOf(const fs::path& program, bool serviceRuns = false) {
    std::vector<int> pids;
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program.string() &&
            (!serviceRuns || (p.commandLine && p.commandLine->find("/Service") != std::string::npos)))
            pids.push_back(p.pid);
    return pids;
}

// SIGTERM to every process of `program`, SIGKILL to those left at `deadline`; true when they all
// ended in time.
bool EndAll(const fs::path& program, Clock::time_point deadline) {
    for (int pid : ProcessesOf(program)) kill(static_cast<pid_t>(pid), SIGTERM);
    if (WaitUntil([&] { return ProcessesOf(program).empty(); }, deadline)) return true;
    for (int pid : ProcessesOf(program)) platform::TerminateProcessById(pid);
    return false;
}

// Ends a process this job started: SIGTERM, and SIGKILL when it is still there after `limit`.
void EndChild(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    if (!child || child.Wait(0).has_value()) return;
    kill(child.Id(), SIGTERM);
    if (!child.Wait(static_cast<uint32_t>(limit.count())).has_value()) {
        child.Terminate();
        child.Wait(10000);
    }
}

// Prints the records the viewer's stand-in receives, each with its decision, on a thread of its own
// (a decision may take a moment to reach the backup log).
class RecordPrinter {
  public:
    explicit RecordPrinter(corerun::RecordDecisions& decisions)
        : decisions_(decisions), thread_([this] { Loop(); }) {}
    ~RecordPrinter() { Finish(); }

    void Add(const corerun::LiveRecord& record) {
        std::lock_guard hold(lock_);
        queue_.push_back({record, Clock::now() + kDecisionWait});
        changed_.notify_all();
    }
    // Prints what is queued and ends the thread.
    void Finish() {
        {
            std::lock_guard hold(lock_);
            finishing_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Item {
        corerun::LiveRecord record;
        Clock::time_point deadline;
    };
    void Loop() {
        std::unique_lock hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return finishing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            const Item item = queue_.front();
            queue_.pop_front();
            hold.unlock();
            Say(decisions_.Decide(item.record, item.deadline));
            hold.lock();
        }
    }

    corerun::RecordDecisions& decisions_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    static const option kOptions[] = {{"seconds", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'v'},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 's':
                if (!cli::ParseInt(optarg, 1, 86400, seconds))
                    return cli::BadArgument(kTool,
                                            std::string("--seconds: not a number of seconds: ") + optarg);
                break;
            case 'h':
                std::printf(
                    "usage: lpr-corerun [--seconds N]\n"
                    "Runs Lanekeeper with its watchdog, the simulated recorder and the start-up agent on "
                    "two\n"
                    "lanes for N seconds (default 30), then ends every process of the run. Prints each\n"
                    "decided record (lane, plate, time, message id and its meaning, gate output) and a\n"
                    "summary per lane. Exit status: 0 the program ran the whole time (a watchdog restart\n"
                    "back within 10 s counts) and ended when asked; 1 it did not; 3 no run was set up.\n");
                return 0;
            case 'v':
                return cli::PrintVersion(kTool);
            default:
                return cli::BadArgument(kTool, std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) return cli::BadArgument(kTool, std::string("unexpected argument ") + argv[optind]);

    const fs::path built = platform::ExecutableFolder();
    const char* demoFolder = std::getenv("LPR_DEMO_FOLDER");
    const fs::path demo =
        demoFolder && *demoFolder ? fs::path(demoFolder) : built.parent_path() / "core-demo";
    const fs::path folder = demo / ("run-" + std::to_string(static_cast<long>(getpid())));
    // The runtime root of this run, set before anything of the run is made.
    const std::string root = (folder / "runtime").string();
    setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);

    // The recorder's process stands for the logged-on user's shell and log-on process.
    setenv("LPR_SHELL_PROCESS", "recsim", 1);
    setenv("LPR_LOGON_PROCESS", "recsim", 1);

    corerun::CoreRunOptions options;
    options.builtFolder = built;
    options.folder = folder;
    options.pulses = seconds * 1000 / options.pulseEveryMs + 1;
    options.hostProgram = "Lanekeeper";
    // As installed: the crash filter, the start-up agent, and the host library with the watchdog that
    // brings the program back when it ends.
    options.hostFiles = {"libCrashkeep.so", "VyrStartupAgent", "libHostaid.so", "Vigilor"};
    options.remoteServer = true;
    corerun::CoreRun run;
    std::string error;
    if (!corerun::LayOutCoreRun(options, run, &error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 3;
    }
    Say(std::string(kTool) + ": installation in " + run.installation.string());

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    int code = 3;
    const Clock::time_point setUp = Clock::now() + kStartLimit;
    platform::ChildProcess recorder =
        Spawn({(built / "recsim").string(), run.scenario.string()}, folder.string());
    const bool ready = recorder &&
                       WaitUntil(
                           [&] {
                               recsim::Link probe(recsim::kRoleControl);
                               return g_stop || probe.Open() || recorder.Wait(0).has_value();
                           },
                           setUp) &&
                       !g_stop && !recorder.Wait(0).has_value();
    platform::ChildProcess daemon;
    platform::ChildProcess agent;
    corerun::RecordDecisions decisions(run.installation, static_cast<int>(options.texts.size()));
    auto printer = std::make_unique<RecordPrinter>(decisions);
    auto viewer = std::make_unique<corerun::RecordViewer>(
        [&printer](const corerun::LiveRecord& record) { printer->Add(record); });
    const fs::path program = run.installation / "Lanekeeper";
    const fs::path watchdog = run.installation / "Vigilor";
    if (!ready) {
        std::fprintf(stderr, "%s: the simulated recorder did not start\n", kTool);
    } else if (!(daemon = corerun::StartHandOverDaemon(run))) {
        std::fprintf(stderr, "%s: the hand-over daemon did not start\n", kTool);
    } else if (!(agent = Spawn({(run.installation / "VyrStartupAgent").string(), "--install-folder",
                                run.installation.string()},
                               run.installation.string())) ||
               !WaitUntil(
                   [] {
                       return g_stop || platform::NamedEvent::Open(std::string("Global\\") +
                                                                   startagent::kServiceEventName)
                                            .IsValid();
                   },
                   setUp)) {
        std::fprintf(stderr, "%s: the start-up agent did not start\n", kTool);
    } else if (!viewer->Start()) {
        std::fprintf(stderr, "%s: the viewer's stand-in did not start\n", kTool);
    } else {
        // Started as a user starts it: the program hands itself to the agent and ends.
        platform::ChildProcess first = Spawn({program.string()}, run.installation.string());
        const int firstCode = first ? first.Wait(60000).value_or(-1) : -1;
        std::vector<int> services;
        WaitUntil([&] { return g_stop || !(services = ProcessesOf(program, true)).empty(); },
                  Clock::now() + kStartLimit);
        if (firstCode != 0 || services.empty()) {
            std::fprintf(stderr, "%s: the program's service run did not start (first start: %d)\n", kTool,
                         firstCode);
        } else {
            const Clock::time_point started = Clock::now();
            const Clock::time_point end = started + std::chrono::seconds(seconds);
            Say(std::string(kTool) + ": Lanekeeper runs (process " + std::to_string(services.front()) + ")");
            bool whole = true;
            int restarts = 0;
            // The service run being watched, and since when it was last seen; a restart between two
            // looks shows as another process.
            int current = services.front();
            Clock::time_point seen = started;
            std::optional<Clock::time_point> goneSince;
            Clock::duration gone{};
            while (!g_stop && Clock::now() < end) {
                services = ProcessesOf(program, true);
                const Clock::time_point now = Clock::now();
                if (std::find(services.begin(), services.end(), current) != services.end()) {
                    seen = now;
                } else {
                    if (!goneSince) {
                        goneSince = seen;
                        Say(std::string(kTool) + ": Lanekeeper (process " + std::to_string(current) +
                            ") is gone");
                    }
                    if (!services.empty()) {
                        ++restarts;
                        gone += now - *goneSince;
                        current = services.front();
                        seen = now;
                        Say(std::string(kTool) + ": Lanekeeper is back (process " + std::to_string(current) +
                            ") after at most " + Seconds(now - *goneSince));
                        goneSince.reset();
                    } else if (whole && now - *goneSince > kRestartAllowance) {
                        whole = false;
                        Say(std::string(kTool) + ": Lanekeeper has not come back within " +
                            Seconds(kRestartAllowance));
                    }
                }
                WaitUntil([] { return g_stop != 0; },
                          std::min(end, Clock::now() + std::chrono::milliseconds(200)));
            }
            if (goneSince) {
                gone += Clock::now() - *goneSince;
                whole = whole && Clock::now() - *goneSince <= kRestartAllowance;
            }
            const Clock::duration ran = Clock::now() - started;
            // The watchdog first, so that it starts nothing again; then every run of the program, the
            // one it may have started included.
            const Clock::time_point stopBy = Clock::now() + kStopLimit;
            EndAll(watchdog, stopBy);
            const bool ended = EndAll(program, stopBy);
            Say(std::string(kTool) + ": ran " + Seconds(ran) + " of " + std::to_string(seconds) +
                " s; Lanekeeper " + (ended ? "ended" : "did not end") + " when asked, came back " +
                std::to_string(restarts) + " time(s), was gone " + Seconds(gone) + " in all");
            code = whole && ended ? 0 : 1;
        }
    }
    EndAll(watchdog, Clock::now() + std::chrono::seconds(10));
    EndAll(program, Clock::now() + std::chrono::seconds(10));
    EndChild(agent, std::chrono::seconds(10));
    EndChild(daemon, std::chrono::seconds(10));
    EndChild(recorder, std::chrono::seconds(10));
    // Whatever of this run is still there (the OCR worker, the central server) ends with it.
    const std::string mine = folder.string() + "/";
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath.rfind(mine, 0) == 0) platform::TerminateProcessById(p.pid);
    printer->Finish();
    if (code != 3) {
        for (const std::string& line : decisions.Summary()) Say(std::string(kTool) + ": " + line);
        Say(std::string(kTool) + ": Lanekeeper " +
            (code == 0 ? "ran the whole time" : "did not run the whole time"));
    }
    std::error_code ec;
    viewer.reset();  // its pipe lies in the run's folder
    printer.reset();
    fs::remove_all(folder, ec);
    return code;
}
