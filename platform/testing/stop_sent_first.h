// A program asked to stop before it has made any window, as a site's stop that comes during its start:
// it is started through the launcher `stop_sent_first` (the path its test gets at build time), which
// waits stopped until the test has sent SIGTERM and then becomes the program with the signal pending.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

#include "platform/testing/wait_until.h"

namespace platform::testing {

// The state letter of a process ('T' while it is stopped), 0 when it cannot be read.
inline char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const size_t end = line.rfind(')');  // the program name may hold blanks and brackets
    if (end == std::string::npos || end + 2 >= line.size()) return 0;
    return line[end + 2];
}

// Waits until the launcher's process stands stopped before the program's start, then sends it SIGTERM
// and lets it go on: the program starts with the signal already sent. False when it never stopped.
inline bool SendStopBeforeTheStart(pid_t launcher, int limitMs = 120000) {
    if (!WaitUntil([launcher] { return ProcessState(launcher) == 'T'; }, limitMs)) return false;
    return kill(launcher, SIGTERM) == 0 && kill(launcher, SIGCONT) == 0;
}

}  // namespace platform::testing
