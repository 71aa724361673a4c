// Stand-ins that stop answering, for the tests of callers that must not wait for them without a limit:
// one plant shared by the suite's libraries, each with its own variable and kinds of call.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace suite_hold {

// `variable` names a folder; while the file `kind` is in it, the call is held here and never answered,
// and the file "<kind>.held" tells that one is held. The caller's thread stays inside the call for as long
// as the file is there.
inline void HoldWhileAsked(const char* variable, const std::string& kind) {
    const char* folder = std::getenv(variable);
    if (!folder || !*folder) return;
    const std::string asked = std::string(folder) + "/" + kind;
    if (::access(asked.c_str(), F_OK) != 0) return;
    const std::string held = asked + ".held";
    if (FILE* f = std::fopen(held.c_str(), "w")) std::fclose(f);
    while (::access(asked.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace suite_hold
