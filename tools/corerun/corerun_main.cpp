// lpr-corerun: the system's main job on its embedded default. Lays out a run below the build folder
// ("core-demo/run-<pid>" beside the programs' folder, or below LPR_DEMO_FOLDER): an installation of
// the program Lanekeeper as the installed tree has it (the recognition library, the recorder suite's
// libraries with the multi-camera library, the host library, the watchdog Vigilor and the window view
// library beside it), two
// lanes on two simulated recorder cameras that show the plates "1234" and "5671" ("5671" registered),
// an input pulse on each lane every four seconds. It runs the simulated recorder, the suite's hand-over
// daemon and the start-up agent there with a runtime root of its own, stands in for the viewer, and
// starts the program as a user would: the program hands itself to the agent, which starts its service
// run, and the program starts its watchdog. The daemon and the agent, which no watchdog watches, are
// started again when they end (as their service units are). Each record is printed with the program's
// decision (message id and what it means) and whether the lane's gate was pulsed; a service run that
// goes away is reported, and so is its return. After --seconds of the service run (not counting what
// its starts took while they showed signs of life: the program or its worker running or waiting for a
// processor, up to --start-up-seconds in all, 120 by default) every process of the run is ended (the
// watchdog first) and the folder is removed; a line per start (how long it took to its first record,
// and for a slow start the pulses it missed meanwhile) and a summary per lane (the input pulses
// counted, from the program's first start until the last one that had time for its record, and those
// of them that got no record: a record answers the pulse before its frame) close the output. Exit
// status: 0 the program ran the whole time and ended when asked: it stayed up (a watchdog restart back
// within 10 s counts), every service run read (a start that gave way to one that read within 10 s
// counts), every start showed signs of life until its first record (a stretch of 10 s without one is an
// outage: a program stopped or hung in its start) and read within --start-up-seconds (a slow start is
// no outage), no pulse went without a record while it was reading (from its first record on), the
// daemon and the agent stayed up or came back, and the job was not interrupted; 1 it did not (each
// outage is named); 3 the run could not be set up.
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
#include "platform/proc/process_life.h"
#include "platform/proc/process_sweep.h"
#include "startagent/request_file.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"
#include "suite/recsim/recsim_protocol.h"
#include "tools/common/cli.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_decisions.h"
#include "tools/corerun/record_viewer.h"
#include "tools/corerun/run_ledger.h"
#include "tools/lanehost/installation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTool = "lpr-corerun";
// How long a service run may be gone before the run counts as broken: the watchdog looks once a
// second, and the program needs a few seconds to start.
constexpr auto kRestartAllowance = std::chrono::seconds(10);
// The window view that the window model loads beside itself when a program shows its windows.
constexpr const char* kViewLibrary = "libplatform_uiview.so";
// How long a service run may take from when it is seen until it reads while it shows signs of life, by
// default: the program starts its worker and loads the recognition models first (ready within the 3 s
// before the first pulse on a quiet machine), many times slower on a busy one.
constexpr int kStartUpSeconds = 120;
// How long a start may show no sign of life: as long as the program may be gone in a watchdog restart.
constexpr auto kLifelessAllowance = std::chrono::seconds(10);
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

// Whether a process is a service run of `program` (started with "/Service").
bool IsServiceRun(const platform::ProcessInfo& p, const fs::path& program) {
    return p.exePath == program.string() && p.commandLine &&
           p.commandLine->find("/Service") != std::string::npos;
}

// The processes running `program`; with `serviceRuns`, only its service runs.
std::vector<int> ProcessesOf(const fs::path& program, bool serviceRuns = false) {
    std::vector<int> pids;
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (serviceRuns ? IsServiceRun(p, program) : p.exePath == program.string()) pids.push_back(p.pid);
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

// Milliseconds of the wall clock, on which the recorder stamps its inputs and frames.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A process of the run that no watchdog watches: started again when it ends, as its service unit
// would; how long it was down is kept for the verdict.
class KeptRunning {
  public:
    KeptRunning(std::string name, std::function<platform::ChildProcess()> start)
        : name_(std::move(name)), start_(std::move(start)) {}

    bool Start() { return static_cast<bool>(child_ = start_()); }
    platform::ChildProcess& Child() { return child_; }

    // Starts it again when it has ended; at most once a second while it does not come back.
    void Look() {
        const std::optional<int> status = child_ ? child_.Wait(0) : std::optional<int>(-1);
        if (!status) return;
        const Clock::time_point now = Clock::now();
        if (!downSince_) {
            downSince_ = now;
            Say(std::string(kTool) + ": the " + name_ + " ended (status " + std::to_string(*status) +
                "); starting it again");
        } else if (now - lastTry_ < std::chrono::seconds(1)) {
            return;
        }
        lastTry_ = now;
        if ((child_ = start_())) {
            const Clock::duration down = Clock::now() - *downSince_;
            longest_ = std::max(longest_, down);
            Say(std::string(kTool) + ": the " + name_ + " is back (process " + std::to_string(child_.Id()) +
                ") after " + Seconds(down));
            downSince_.reset();
        } else if (!failedSaid_) {
            failedSaid_ = true;
            Say(std::string(kTool) + ": the " + name_ + " could not be started again");
        }
    }
    // Why the run is not whole because of it; empty when it stayed up or came back in time.
    std::string Fault(Clock::time_point end) const {
        const Clock::duration down = downSince_ ? std::max(longest_, end - *downSince_) : longest_;
        if (down <= kRestartAllowance) return {};
        return "the " + name_ + " was down for " + Seconds(down) +
               (downSince_ ? " and did not come back" : "");
    }

  private:
    std::string name_;
    std::function<platform::ChildProcess()> start_;
    platform::ChildProcess child_;
    std::optional<Clock::time_point> downSince_;
    Clock::time_point lastTry_{};
    Clock::duration longest_{};
    bool failedSaid_ = false;
};

// The lanes' input pulses the recorder noted since the last look (module 0, pin n: lane n), into the
// ledger.
class PulseReader {
  public:
    explicit PulseReader(corerun::RunLedger& ledger) : ledger_(ledger) {}
    void Look() {
        const std::vector<Json::Value> records = recsim::ReadRecords();
        for (; seen_ < records.size(); ++seen_) {
            const Json::Value& r = records[seen_];
            if (r["record"].asString() == "input" && r["module"].asInt() == 0 && r["state"].asInt() == 1)
                ledger_.Pulse(r["pin"].asInt(), r["unix_ms"].asInt64());
        }
    }

  private:
    corerun::RunLedger& ledger_;
    size_t seen_ = 0;
};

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
    int startUpSeconds = kStartUpSeconds;
    static const option kOptions[] = {{"seconds", required_argument, nullptr, 's'},
                                      {"start-up-seconds", required_argument, nullptr, 'u'},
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
            case 'u':
                if (!cli::ParseInt(optarg, 1, 3600, startUpSeconds))
                    return cli::BadArgument(
                        kTool, std::string("--start-up-seconds: not a number of seconds: ") + optarg);
                break;
            case 'h':
                std::printf(
                    "usage: lpr-corerun [--seconds N] [--start-up-seconds S]\n"
                    "Runs Lanekeeper with its watchdog, the simulated recorder and the start-up agent on "
                    "two\n"
                    "lanes for N seconds (default 30), then ends every process of the run. Prints each\n"
                    "decided record (lane, plate, time, message id and its meaning, gate output), a line\n"
                    "per start of the program (\"Lanekeeper (process P) took X s from its start to its\n"
                    "first record\", and for a slow start \", a slow start: it missed K input pulse(s)\n"
                    "while starting (...)\") and a summary per lane with the input pulses that got no\n"
                    "record. A start shows signs of life while the program or its worker runs or waits for\n"
                    "a processor; what starts took while showing them is not counted in the N seconds (up\n"
                    "to S in all). The hand-over daemon and the agent are started again when they end.\n"
                    "Exit status: 0 the program ran the whole time and ended when asked: up (a watchdog\n"
                    "restart back within 10 s counts), each start reading within S s (default 120) and\n"
                    "showing signs of life until it read (a slow start is no outage), and reading from its\n"
                    "first record on; 1 it did not (\"not whole: ...\" names each outage, a start without\n"
                    "a sign of life for 10 s among them), or the job was interrupted; 3 no run was set "
                    "up.\n");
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
    // Pulses for as long as the job may run: the set-up, its time and what starts may add to it.
    options.pulses =
        static_cast<int>((int64_t(seconds) + startUpSeconds + std::chrono::seconds(kStartLimit).count()) *
                             1000 / options.pulseEveryMs +
                         1);
    options.hostProgram = "Lanekeeper";
    // As installed: the crash filter, the start-up agent, the host library with the watchdog that
    // brings the program back when it ends, and the recorder suite's multi-camera library, through
    // which the core then takes its frames.
    options.hostFiles = {"libCrashkeep.so", "VyrStartupAgent", "libHostaid.so", "Vigilor", "libZnPolyeye.so"};
    // The view library, where it was built (as in the installed tree): the maintenance dialog then shows
    // in real windows when its switch is on and the run has a display.
    if (std::error_code ec; fs::exists(built / kViewLibrary, ec)) options.hostFiles.push_back(kViewLibrary);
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
    const int lanes = static_cast<int>(options.texts.size());
    corerun::RunLedger ledger(
        lanes, corerun::RunLedger::Limits{
                   std::chrono::duration_cast<std::chrono::milliseconds>(kRestartAllowance).count(), 5000,
                   500, 2000, int64_t(startUpSeconds) * 1000,
                   std::chrono::duration_cast<std::chrono::milliseconds>(kLifelessAllowance).count()});
    KeptRunning daemon("hand-over daemon", [&run] { return corerun::StartHandOverDaemon(run); });
    KeptRunning agent("start-up agent", [&run, setUp] {
        platform::ChildProcess started = Spawn(
            {(run.installation / "VyrStartupAgent").string(), "--install-folder", run.installation.string()},
            run.installation.string());
        const bool listening =
            started &&
            WaitUntil(
                [&] {
                    return g_stop || started.Wait(0).has_value() ||
                           platform::NamedEvent::Open(std::string("Global\\") + startagent::kServiceEventName)
                               .IsValid();
                },
                std::max(setUp, Clock::now() + std::chrono::seconds(30)));
        if (started && (!listening || started.Wait(0).has_value())) started.Terminate();
        return listening ? std::move(started) : platform::ChildProcess();
    });
    corerun::RecordDecisions decisions(run.installation, lanes);
    auto printer = std::make_unique<RecordPrinter>(decisions);
    auto viewer =
        std::make_unique<corerun::RecordViewer>([&printer, &ledger](const corerun::LiveRecord& record) {
            ledger.Record(record.lane, record.EventMs(), WallMs());
            printer->Add(record);
        });
    PulseReader pulses(ledger);
    std::vector<corerun::RunLedger::LanePulses> lostPulses;
    int64_t countedFrom = 0, countedUntil = 0;
    const fs::path program = run.installation / "Lanekeeper";
    const fs::path watchdog = run.installation / "Vigilor";
    if (!ready) {
        std::fprintf(stderr, "%s: the simulated recorder did not start\n", kTool);
    } else if (!daemon.Start()) {
        std::fprintf(stderr, "%s: the hand-over daemon did not start\n", kTool);
    } else if (!agent.Start()) {
        std::fprintf(stderr, "%s: the start-up agent did not start\n", kTool);
    } else if (!viewer->Start()) {
        std::fprintf(stderr, "%s: the viewer's stand-in did not start\n", kTool);
    } else {
        // Started as a user starts it: the program hands itself to the agent and ends. A pulse from
        // here on is one the program is there to read.
        ledger.Started(WallMs());
        // Its hand-over and its service run's coming are part of its start: waited for as long as a
        // start may take, and the set-up's minute at least.
        const std::chrono::milliseconds handOver =
            std::max<std::chrono::milliseconds>(kStartLimit, std::chrono::seconds(startUpSeconds));
        platform::ChildProcess first = Spawn({program.string()}, run.installation.string());
        const int firstCode = first ? first.Wait(static_cast<uint32_t>(handOver.count())).value_or(-1) : -1;
        std::vector<int> services;
        WaitUntil([&] { return g_stop || !(services = ProcessesOf(program, true)).empty(); },
                  Clock::now() + handOver);
        if (firstCode != 0 || services.empty()) {
            std::fprintf(stderr, "%s: the program's service run did not start (first start: %d)\n", kTool,
                         firstCode);
        } else {
            const Clock::time_point started = Clock::now();
            // The job's time, and what the starts took while they showed signs of life, which it does
            // not count.
            const Clock::time_point timeUp = started + std::chrono::seconds(seconds);
            const auto end = [&] { return timeUp + std::chrono::milliseconds(ledger.StartCredit(WallMs())); };
            Say(std::string(kTool) + ": Lanekeeper runs (process " + std::to_string(services.front()) + ")");
            int current = services.front();
            ledger.Seen(current, WallMs());
            platform::LifeWatch life;
            const fs::path worker = run.installation / lanehost::kWorkerFolder / lanehost::kWorkerProgram;
            bool toldLate = false, toldStarts = false;
            std::optional<std::string> recorderEnded;
            while (!g_stop && Clock::now() < end()) {
                services.clear();
                std::vector<int> workers;
                for (const platform::ProcessInfo& p : platform::EnumerateProcesses()) {
                    if (IsServiceRun(p, program)) services.push_back(p.pid);
                    if (p.exePath == worker.string()) workers.push_back(p.pid);
                }
                // The run watched so far while it is there, else whichever came in its place.
                if (std::find(services.begin(), services.end(), current) == services.end())
                    current = services.empty() ? 0 : services.front();
                const corerun::RunLedger::Change change = ledger.Seen(current, WallMs());
                if (current != 0) ledger.Life(current, WallMs(), life.Look(current, workers));
                if (change.kind == corerun::RunLedger::Change::kGone ||
                    (change.kind == corerun::RunLedger::Change::kBack && change.unnoticed))
                    Say(std::string(kTool) + ": Lanekeeper (process " +
                        std::to_string(change.kind == corerun::RunLedger::Change::kGone ? change.pid
                                                                                        : change.previous) +
                        ") is gone");
                if (change.kind == corerun::RunLedger::Change::kBack) {
                    toldLate = false;
                    Say(std::string(kTool) + ": Lanekeeper is back (process " + std::to_string(change.pid) +
                        ") after at most " + Seconds(std::chrono::milliseconds(change.goneMs)));
                }
                if (!toldLate &&
                    ledger.GoneFor(WallMs()) >
                        std::chrono::duration_cast<std::chrono::milliseconds>(kRestartAllowance).count()) {
                    toldLate = true;
                    Say(std::string(kTool) + ": Lanekeeper has not come back within " +
                        Seconds(kRestartAllowance));
                }
                pulses.Look();
                daemon.Look();
                agent.Look();
                if (!recorderEnded && recorder.Wait(0).has_value()) {
                    recorderEnded =
                        "the simulated recorder ended (status " + std::to_string(*recorder.Wait(0)) + ")";
                    Say(std::string(kTool) + ": " + *recorderEnded);
                }
                if (!toldStarts && Clock::now() >= timeUp && Clock::now() < end()) {
                    toldStarts = true;
                    Say(std::string(kTool) + ": " + std::to_string(seconds) +
                        " s have passed; the job runs on for what Lanekeeper's starts took (" +
                        Seconds(std::chrono::milliseconds(ledger.StartCredit(WallMs()))) + " so far)");
                }
                WaitUntil([] { return g_stop != 0; },
                          std::min(end(), Clock::now() + std::chrono::milliseconds(200)));
            }
            const Clock::time_point stoppedAt = Clock::now();
            const Clock::duration ran = stoppedAt - started;
            const bool interrupted = g_stop != 0 && stoppedAt < end();
            pulses.Look();
            const int64_t endMs = WallMs();
            const int64_t credit = ledger.StartCredit(endMs);
            // The watchdog first, so that it starts nothing again; then every run of the program, the
            // one it may have started included.
            const Clock::time_point stopBy = Clock::now() + kStopLimit;
            EndAll(watchdog, stopBy);
            const bool ended = EndAll(program, stopBy);
            // A pulse is answered by what the program kept, also by a record that had not reached the
            // viewer by the end.
            for (const corerun::RecordDecisions::Kept& kept : decisions.KeptRecords())
                ledger.Kept(kept.lane, kept.timeMs);
            const corerun::RunLedger::Verdict verdict = ledger.Judge(endMs);
            Say(std::string(kTool) + ": ran " + Seconds(ran) + " of " + std::to_string(seconds) + " s and " +
                Seconds(std::chrono::milliseconds(credit)) + " of starts; Lanekeeper " +
                (ended ? "ended" : "did not end") + " when asked, came back " +
                std::to_string(verdict.restarts) + " time(s), was gone " +
                Seconds(std::chrono::milliseconds(verdict.goneMs)) + " in all");
            Say(std::string(kTool) +
                ": a service run is held to the input pulses from its first record on; a start may take " +
                Seconds(std::chrono::seconds(startUpSeconds)) +
                " while it shows signs of life (the program or its worker running or waiting for a "
                "processor) and show none for " +
                Seconds(kLifelessAllowance));
            for (const std::string& start : verdict.starts) Say(std::string(kTool) + ": " + start);
            std::vector<std::string> faults = verdict.faults;
            if (interrupted) faults.push_back("the job was interrupted after " + Seconds(ran));
            for (KeptRunning* kept : {&daemon, &agent})
                if (std::string fault = kept->Fault(stoppedAt); !fault.empty()) faults.push_back(fault);
            if (recorderEnded) faults.push_back(*recorderEnded);
            for (const std::string& fault : faults) Say(std::string(kTool) + ": not whole: " + fault);
            lostPulses = verdict.lanes;
            countedFrom = verdict.countedFrom;
            countedUntil = verdict.countedUntil;
            code = faults.empty() && ended ? 0 : 1;
        }
    }
    EndAll(watchdog, Clock::now() + std::chrono::seconds(10));
    EndAll(program, Clock::now() + std::chrono::seconds(10));
    EndChild(agent.Child(), std::chrono::seconds(10));
    EndChild(daemon.Child(), std::chrono::seconds(10));
    EndChild(recorder, std::chrono::seconds(10));
    // Whatever of this run is still there (the OCR worker, the central server) ends with it.
    platform::EndProcessesOfFolder(folder.string(), 60000);
    printer->Finish();
    if (code != 3) {
        const std::vector<std::string> summary = decisions.Summary();
        for (size_t lane = 0; lane < summary.size(); ++lane) {
            std::string line = summary[lane];
            if (lane < lostPulses.size()) {
                const corerun::RunLedger::LanePulses& p = lostPulses[lane];
                line += "; " + std::to_string(p.pulses) + " input pulses from " +
                        corerun::ClockText(countedFrom) + " to " + corerun::ClockText(countedUntil) +
                        " UTC, " + std::to_string(p.lost.size()) + " without a record";
                for (size_t i = 0; i < p.lost.size(); ++i)
                    line += (i == 0 ? " (at " : ", ") + corerun::ClockText(p.lost[i]) + " UTC" +
                            (i + 1 == p.lost.size() ? ")" : "");
            }
            Say(std::string(kTool) + ": " + line);
        }
        Say(std::string(kTool) + ": Lanekeeper " +
            (code == 0 ? "ran the whole time" : "did not run the whole time"));
    }
    std::error_code ec;
    viewer.reset();  // its pipe lies in the run's folder
    printer.reset();
    fs::remove_all(folder, ec);
    return code;
}
