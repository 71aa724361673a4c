// corehost: a headless host of the lane core until the program's own window takes over. It runs the
// core on the window model's message loop in the maintenance dialog's calling order, prints every
// decided record (lane, plate, message id, gate pulse) and ends after --seconds, on SIGTERM or SIGINT,
// or when the core closes it. The exit status is 0 after a clean run, 1 when the core did not start.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/ui/signal_bridge.h"
#include "platform/ui/window.h"
#include "tools/common/cli.h"
#include "tools/corehost/host_window.h"

namespace {

constexpr const char* kTool = "corehost";

void Usage() {
    std::printf(
        "usage: corehost [--seconds N]\n"
        "Runs the lane core of the installation this program lies in and prints each decided record.\n"
        "  --seconds N   end after N seconds (0, the default: run until SIGTERM or SIGINT)\n"
        "  --help        this text\n"
        "  --version     the version\n");
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 0;
    static const option kOptions[] = {{"seconds", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'v'},
                                      {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 's':
                if (!cli::ParseInt(optarg, 0, 86400 * 365, seconds))
                    return cli::BadArgument(kTool,
                                            std::string("--seconds: not a number of seconds: ") + optarg);
                break;
            case 'h':
                Usage();
                return 0;
            case 'v':
                return cli::PrintVersion(kTool);
            default:
                return cli::BadArgument(kTool, std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return cli::BadArgument(kTool, std::string("unexpected argument ") + argv[optind]);

    // The daily log and LPR/LPRConfig.ini, as the program's start-up makes them.
    lanekeeper::InitLogAndConfig();
    bool started = false;
    {
        lanekeeper::CVCoreProc core;
        corehost::HostWindow window(core, seconds, stdout);
        if (!window.Create()) {
            std::fprintf(stderr, "corehost: cannot create the main window\n");
            return 1;
        }
        platform::ui::CloseWindowOnTerminate(window.m_hWnd);
        started = window.StartCore();
        if (!started) std::fprintf(stderr, "corehost: the lane core did not start (see the daily log)\n");
        std::printf("corehost: %s\n", started ? "running" : "not started");
        std::fflush(stdout);
        platform::ui::RunMessageLoop();
        platform::ui::CloseWindowOnTerminate(nullptr);
    }
    return started ? 0 : 1;
}
