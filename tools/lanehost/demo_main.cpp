// lpr-demo: the recognition road as the system's main job until the lane program takes over. Lays out
// an installation below the build folder ("road-demo/run-<pid>" beside the programs' folder: the host
// program with the recognition library, the OCR worker in "VyrLPR_DL" with a model folder of generated
// networks) and runs the host there on four lanes of 1920 x 1080 frames at 25 frames a second.
// Arguments are the host's (see lanehost) and are checked before anything is laid out; the exit status
// is the host's. Each run has an installation and a runtime root of its own, so that the library ends
// only this run's worker, never another run's, another installation's or a test's. The folder is
// removed when the run ends. The diagnostic lines of the library and the worker are shown with
// LPR_DEBUG_OUTPUT=stderr.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_sweep.h"
#include "tools/common/cli.h"
#include "tools/lanehost/host_options.h"
#include "tools/lanehost/installation.h"

namespace {

constexpr const char* kTool = "lpr-demo";

// The folders of earlier runs whose program is gone (ended by a signal before it could tidy up).
void RemoveFoldersOfEndedRuns(const std::filesystem::path& demo) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(demo, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 4, nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

// An interrupt or termination is passed on to the host; this program waits for the host's end and
// then removes the run's folder.
volatile sig_atomic_t g_host = 0;
void OnInterrupt(int signal) {
    if (g_host > 0) kill(static_cast<pid_t>(g_host), signal);
}

}  // namespace

int main(int argc, char** argv) {
    lanehost::HostOptions options;
    std::string bad;
    switch (lanehost::ParseHostOptions(argc, argv, options, bad)) {
        case lanehost::ParseOutcome::Help:
            std::printf(
                "usage: lpr-demo [OPTION]...\n"
                "Lays out an installation of the recognition road below the build folder and runs its host\n"
                "there, printing each recognition with its lane, text, box and time. The options are the\n"
                "host's:\n%s",
                lanehost::HostOptionsHelp());
            return 0;
        case lanehost::ParseOutcome::Version:
            return cli::PrintVersion(kTool);
        case lanehost::ParseOutcome::BadUse:
            return cli::BadArgument(kTool, bad);
        case lanehost::ParseOutcome::Run:
            break;
    }

    const std::filesystem::path built = platform::ExecutableFolder();
    // LPR_DEMO_FOLDER moves the runs elsewhere (tests keep them inside their own sandbox).
    const char* demoFolder = std::getenv("LPR_DEMO_FOLDER");
    const std::filesystem::path demo =
        demoFolder && *demoFolder ? std::filesystem::path(demoFolder) : built.parent_path() / "road-demo";
    RemoveFoldersOfEndedRuns(demo);
    const std::filesystem::path run = demo / ("run-" + std::to_string(static_cast<long>(getpid())));
    lanehost::InstallOptions install;
    install.builtFolder = built;
    install.folder = run / "installation";
    std::string error;
    if (!lanehost::LayOutInstallation(install, &error)) {
        std::fprintf(stderr, "lpr-demo: %s\n", error.c_str());
        return 3;
    }
    // The runtime root of this run: the library ends workers of this root only.
    const std::string root = (run / "runtime").string();
    setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
    std::printf("lpr-demo: installation in %s\n", install.folder.string().c_str());
    std::fflush(stdout);

    std::vector<std::string> args = {(install.folder / lanehost::kHostProgram).string(),
                                     "--lanes",
                                     "4",
                                     "--size",
                                     "1920x1080",
                                     "--fps",
                                     "25"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = install.folder.string();
    // A handler, not "ignore": the host starts with the default disposition.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    platform::ChildProcess host = platform::SpawnProcess(spawn);
    g_host = host.Id();
    int code = 3;
    if (!host) {
        std::fprintf(stderr, "lpr-demo: cannot start %s\n", args[0].c_str());
    } else {
        const std::optional<int> ended = host.Wait(0xFFFFFFFFu);
        code = ended.value_or(1);
    }
    // A host ended by a signal leaves its worker behind: the run's own processes end with it.
    platform::EndProcessesOfFolder(run.string(), 60000);
    std::error_code ec;
    std::filesystem::remove_all(run, ec);
    return code;
}
