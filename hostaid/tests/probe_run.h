// Runs the host services probe with a given command line and reads back what it wrote.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"

namespace hostaid_testing {

// A folder below the sandbox root that every account may enter and write (the probe may run as a
// test account).
inline std::string OpenFolder(const std::string& name) {
    const std::string dir = platform::RuntimeRoot() + "/" + name;
    std::filesystem::create_directories(dir);
    chmod(platform::RuntimeRoot().c_str(), 0755 | S_ISGID);
    chmod(dir.c_str(), 01777);
    return dir;
}

// Starts the probe with exactly `commandLine` (as `user` when given), waits for it and returns its
// "name=value" lines.
inline std::map<std::string, std::string> RunProbe(const std::string& commandLine, const std::string& actions,
                                                   const char* user = nullptr) {
    static int runs = 0;
    const std::string out = OpenFolder("probe") + "/out" + std::to_string(++runs);
    setenv("HOSTAID_PROBE_OUT", out.c_str(), 1);
    setenv("HOSTAID_PROBE_ACTIONS", actions.c_str(), 1);
    platform::SpawnOptions options(HOSTAID_PROBE, commandLine);
    if (user) options.token = platform::TokenForAccount(user, 1);
    platform::ChildProcess child = platform::SpawnProcess(options);
    std::map<std::string, std::string> values;
    if (!child || child.Wait(0xFFFFFFFFu).value_or(-1) != 0) return values;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace hostaid_testing
