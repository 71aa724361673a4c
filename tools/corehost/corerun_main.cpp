// lpr-corerun: the system's main job on its embedded default. Lays out a run below the build folder
// ("core-demo/run-<pid>" beside the programs' folder, or below LPR_DEMO_FOLDER): the recognition
// road's installation with the lane core's host, two lanes on two simulated recorder cameras that show
// the plates "1234" and "5671" ("5671" registered), an input pulse on each lane every four seconds, and
// runs the simulated recorder and the host there with a runtime root of its own. The host prints each
// decided record; the run ends after --seconds and the folder is removed. The exit status is the
// host's.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "suite/recsim/link.h"
#include "suite/recsim/recsim_protocol.h"
#include "tools/common/cli.h"
#include "tools/corehost/core_run.h"

namespace {

constexpr const char* kTool = "lpr-corerun";

volatile sig_atomic_t g_host = 0;
void OnInterrupt(int signal) {
    if (g_host > 0) kill(static_cast<pid_t>(g_host), signal);
}

platform::ChildProcess Spawn(const std::vector<std::string>& args, const std::string& folder) {
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = folder;
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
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
                    "Runs the lane core with the simulated recorder on two lanes for N seconds (default 30)\n"
                    "and prints each decided record: lane, plate, message id and gate pulse.\n");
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

    corehost::CoreRunOptions options;
    options.builtFolder = built;
    options.folder = folder;
    options.pulses = seconds * 1000 / options.pulseEveryMs + 1;
    corehost::CoreRun run;
    std::string error;
    if (!corehost::LayOutCoreRun(options, run, &error)) {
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
    bool ready = false;
    while (recorder && !ready && !recorder.Wait(0).has_value()) {
        recsim::Link probe(recsim::kRoleControl);
        ready = probe.Open();
        if (!ready) usleep(20'000);
    }
    if (!ready) {
        std::fprintf(stderr, "%s: the simulated recorder did not start\n", kTool);
    } else {
        platform::ChildProcess host =
            Spawn({(run.installation / "corehost").string(), "--seconds", std::to_string(seconds)},
                  run.installation.string());
        g_host = host.Id();
        if (!host)
            std::fprintf(stderr, "%s: cannot start the host\n", kTool);
        else
            code = host.Wait(0xFFFFFFFFu).value_or(1);
        g_host = 0;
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
    std::filesystem::remove_all(folder, ec);
    return code;
}
