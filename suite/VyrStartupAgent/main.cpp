// The start-up agent service (service name "VyrStartupAgent"): waits for launch requests and starts
// them. Options: --install-folder <folder>, the only folder whose programs it starts (default: the
// folder of this program).
#include <csignal>
#include <cstring>
#include <string>

#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/program_options.h"
#include "suite/VyrStartupAgent/agent.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (const auto end = platform::AnswerStandardOptions(
            argc, argv, "VyrStartupAgent",
            "usage: VyrStartupAgent [--install-folder FOLDER]\n"
            "The start-up agent service: waits for launch requests and starts them. It starts programs of\n"
            "FOLDER only (default: its own folder).\n",
            [](const std::vector<std::string>& args, size_t at) -> size_t {
                return args[at] == "--install-folder" && at + 1 < args.size() ? 2 : 0;
            }))
        return *end;
    startagent_service::AgentSettings settings;
    settings.installFolder = platform::ExecutableFolder();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--install-folder") == 0 && i + 1 < argc) {
            settings.installFolder = argv[++i];
        } else {
            platform::ErrorPrintf("[VyrStartupAgent] unknown option %s", argv[i]);
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    startagent_service::StartupAgent agent(settings);
    if (!agent.Open()) {
        platform::ErrorPrintf("[VyrStartupAgent] cannot open the request lock and signals");
        return 1;
    }
    // A signal wakes the agent at once; the file is read now and then as well, for requests whose
    // signal was lost.
    constexpr uint32_t kRereadMs = 1000;
    agent.HandleRequests();
    while (!g_stop) agent.WaitAndHandle(kRereadMs);
    return 0;
}
