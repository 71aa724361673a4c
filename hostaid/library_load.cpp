// What the library sets up when a process loads it: the two module-wide mutexes, in this order (the
// account of the loading process is read on the way).
#include "hostaid/module_state.h"

namespace {

const bool g_loaded = [] {
    hostaid::ServiceRunningMutex();
    hostaid::ErrorLogMutex();
    return true;
}();

}  // namespace
