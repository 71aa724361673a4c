// lpr-corerun: the system's main job on its embedded default. Lays out a run below the build folder
// ("core-demo/run-<pid>" beside the programs' folder, or below LPR_DEMO_FOLDER): an installation of
// the program Lanekeeper with the recognition library, two lanes on two simulated recorder cameras
// that show the plates "1234" and "5671" ("5671" registered), an input pulse on each lane every four
// seconds. It runs the simulated recorder, the suite's hand-over daemon and the start-up agent there
// with a runtime root of its own, stands in for the viewer (printing each decided record), and starts
// the program as a user would: the program hands itself to the agent, which starts its service run.
// After --seconds the service run is ended with SIGTERM and the folder is removed. The exit status is
// 0 when the service run started and ended cleanly.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/base/paths.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "startagent/request_file.h"
#include "suite/recsim/link.h"
#include "suite/recsim/recsim_protocol.h"
#include "tools/common/cli.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/record_viewer.h"

namespace {

constexpr const char* kTool = "lpr-corerun";

volatile sig_atomic_t g_stop = 0;
void OnInterrupt(int) { g_stop = 1; }

platform::ChildProcess Spawn(const std::vector<std::string>& args, const std::string& folder) {
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = folder;
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
}

// Polls `done` every 20 ms for at most `limitMs`.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The process id of the program's service run in the installation, 0 when none runs.
int ServiceRun(const std::filesystem::path& program) {
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program.string() && p.commandLine &&
            p.commandLine->find("/Service") != std::string::npos)
            return p.pid;
    return 0;
}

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
                    "Runs Lanekeeper with the simulated recorder and the start-up agent on two lanes for N "
                    "seconds\n"
                    "(default 30) and prints each decided record: lane, plate and time.\n");
                return 0;
            case 'v':
                return cli::PrintVersion(kTool);
            default:
                return cli::BadArgument(kTool, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return cli::BadArgument(kTool, std::string("unexpected argument ") + argv[optind]);

    const std::filesystem::path built = platform::ExecutableFolder();
    const char* demoFolder = std::getenv("LPR_DEMO_FOLDER");
    const std::filesystem::path demo =
        demoFolder && *demoFolder ? std::filesystem::path(demoFolder) : built.parent_path() / "core-demo";
    const std::filesystem::path folder = demo / ("run-" + std::to_string(static_cast<long>(getpid())));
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
    options.hostFiles = {"libCrashkeep.so", "VyrStartupAgent"};
    options.remoteServer = true;
    corerun::CoreRun run;
    std::string error;
    if (!corerun::LayOutCoreRun(options, run, &error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return 3;
    }
    std::printf("%s: installation in %s\n", kTool, run.installation.string().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    int code = 3;
    platform::ChildProcess recorder =
        Spawn({(built / "recsim").string(), run.scenario.string()}, folder.string());
    const bool ready = recorder &&
                       WaitFor(
                           [&] {
                               recsim::Link probe(recsim::kRoleControl);
                               return probe.Open() || recorder.Wait(0).has_value();
                           },
                           60000) &&
                       !recorder.Wait(0).has_value();
    platform::ChildProcess daemon;
    platform::ChildProcess agent;
    std::mutex printing;
    auto viewer = std::make_unique<corerun::RecordViewer>([&](const std::string& line) {
        std::lock_guard hold(printing);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    const std::filesystem::path program = run.installation / "Lanekeeper";
    if (!ready) {
        std::fprintf(stderr, "%s: the simulated recorder did not start\n", kTool);
    } else if (!(daemon = corerun::StartHandOverDaemon(run))) {
        std::fprintf(stderr, "%s: the hand-over daemon did not start\n", kTool);
    } else if (!(agent = Spawn({(run.installation / "VyrStartupAgent").string(), "--install-folder",
                                run.installation.string()},
                               run.installation.string())) ||
               !WaitFor(
                   [] {
                       return platform::NamedEvent::Open(std::string("Global\\") +
                                                         startagent::kServiceEventName)
                           .IsValid();
                   },
                   60000)) {
        std::fprintf(stderr, "%s: the start-up agent did not start\n", kTool);
    } else if (!viewer->Start()) {
        std::fprintf(stderr, "%s: the viewer's stand-in did not start\n", kTool);
    } else {
        // Started as a user starts it: the program hands itself to the agent and ends.
        platform::ChildProcess first = Spawn({program.string()}, run.installation.string());
        const int firstCode = first ? first.Wait(60000).value_or(-1) : -1;
        int service = 0;
        WaitFor([&] { return g_stop || (service = ServiceRun(program)) != 0; }, 60000);
        if (firstCode != 0 || service == 0) {
            std::fprintf(stderr, "%s: the program's service run did not start (first start: %d)\n", kTool,
                         firstCode);
        } else {
            std::printf("%s: Lanekeeper runs (process %d)\n", kTool, service);
            std::fflush(stdout);
            WaitFor([] { return g_stop != 0; }, seconds * 1000);
            kill(static_cast<pid_t>(service), SIGTERM);
            const bool ended = WaitFor([&] { return ServiceRun(program) == 0; }, 90000);
            std::printf("%s: Lanekeeper %s\n", kTool, ended ? "ended" : "did not end");
            code = ended ? 0 : 1;
        }
    }
    for (platform::ChildProcess* p : {&agent, &daemon}) {
        if (*p) {
            kill(p->Id(), SIGTERM);
            p->Wait(10000);
        }
    }
    if (recorder) {
        kill(recorder.Id(), SIGTERM);
        recorder.Wait(10000);
    }
    // Whatever of this run is still there (the OCR worker, the central server) ends with it.
    const std::string mine = folder.string() + "/";
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath.rfind(mine, 0) == 0) platform::TerminateProcessById(p.pid);
    std::error_code ec;
    viewer.reset();  // its pipe lies in the run's folder
    std::filesystem::remove_all(folder, ec);
    return code;
}
