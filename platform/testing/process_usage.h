// What another process of a test uses, read from /proc: its threads now or at most while the test
// waits, and the CPU time it has spent, for tests that show a program's threads stay bounded or that
// some work was never done.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/testing/wait_until.h"

namespace platform::testing {

// The process's threads now; -1 when it cannot be read.
inline int ThreadsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The CPU time, user and system, the process has spent so far, in seconds; -1 when it cannot be read.
inline double CpuSecondsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name, in parentheses, may hold blanks: the fields are counted after its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits for `condition` as WaitUntil does and gives the most threads the process had meanwhile (its
// count sampled at each look); `came` tells whether the condition held within the limit.
inline int MostThreadsUntil(int pid, const std::function<bool()>& condition, int limitMs, bool& came) {
    int most = ThreadsOf(pid);
    came = WaitUntil(
        [&] {
            most = std::max(most, ThreadsOf(pid));
            return condition();
        },
        limitMs);
    return most;
}

}  // namespace platform::testing
