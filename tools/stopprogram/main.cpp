// stopprogram: ends an installed program that runs outside the caller's reach (Lanekeeper or Snapdesk
// relaunched through the start-up agent, where a service manager's stop does not reach them), and keeps
// it ended. The program's watchdog registrations are withdrawn first (a program met between two of its
// watchdog's restarts has no orderly stop that could do it); then every process of the caller's scope
// that runs the program file is asked to end through its own orderly stop (SIGTERM), again each second
// until none is left, for at most the time limit. A program that has no window yet ignores the signal,
// so the asking is repeated rather than sent once; one that registered again meanwhile is withdrawn
// again before the tool answers.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/proc/proc.h"
#include "tools/common/cli.h"
#include "vigilor/watchdog.h"

namespace {

constexpr const char* kTool = "stopprogram";
constexpr int kDefaultLimitSeconds = 70;
constexpr uint32_t kAskAgainMs = 1000;

void PrintUsage() {
    std::printf(
        "usage: stopprogram [--timeout <seconds>] <absolute program path>\n"
        "withdraws the program's watchdog registrations, asks every running process of the program to\n"
        "end (SIGTERM) and waits until none is left; status 0 when none is left, 1 when one still runs\n"
        "after the time limit (default %d s)\n",
        kDefaultLimitSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    int limitSeconds = kDefaultLimitSeconds;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const std::optional<int> done = cli::AnswerHelpOrVersion(arg, kTool, PrintUsage)) return *done;
        if (arg == "--timeout") {
            if (i + 1 >= argc || !cli::ParseInt(argv[++i], 0, 3600, limitSeconds))
                return cli::BadArgument(kTool, "--timeout needs a number of seconds from 0 to 3600");
        } else if (program.empty() && !arg.empty() && arg[0] == '/') {
            program = arg;
        } else {
            return cli::BadArgument(kTool,
                                    "unexpected argument " + arg + " (the program is an absolute path)");
        }
    }
    if (program.empty()) return cli::BadArgument(kTool, "no program given");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        // Withdrawn before each look: whatever a watchdog started until then is a process of the list,
        // and nothing starts the program once the list is empty and no registration came back.
        vigilor::WithdrawProgram(program);
        const std::vector<int> asked = platform::AskProgramToEnd(program);
        if (asked.empty() && vigilor::WithdrawProgram(program) == 0) return 0;
        if (asked.empty()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            platform::ErrorPrintf("[stopprogram] %s still runs (%zu processes) after %d s", program.c_str(),
                                  asked.size(), limitSeconds);
            return 1;
        }
        // Waits for the first one still there; the next round asks whoever is left (or was started
        // meanwhile) again.
        const uint32_t wait = static_cast<uint32_t>(std::min<long long>(left.count(), kAskAgainMs));
        if (platform::ProcessWatch watch = platform::ProcessWatch::Open(asked.front())) watch.WaitEnded(wait);
    }
}
