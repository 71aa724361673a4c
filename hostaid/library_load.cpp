// What the library sets up when a process loads it: the two module-wide mutexes, in this order (the
// account of the loading process is read on the way). A process asked only "--help" or "--version"
// answers and ends, so it gets no named object; the mutexes are then made at their first use.
#include "hostaid/module_state.h"
#include "platform/proc/proc.h"

namespace {

const bool g_loaded = [] {
    if (platform::CurrentProcessAsksForStandardAnswer()) return false;
    hostaid::ServiceRunningMutex();
    hostaid::ErrorLogMutex();
    return true;
}();

}  // namespace
