// Load and unload of the shared library: the application object is created when the library is loaded
// into a host and released when it is unloaded; its paths come from the library's own folder and the
// host executable's folder. A host asked only "--help" or "--version" answers and ends before it uses
// the library, so the library then sets nothing up (no settings written back, no process log); should
// the host use it after all, its first call starts the object (App()).
#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "readmill/params/readmill_app.h"

namespace {

__attribute__((constructor)) void ReadmillLoaded() {
    if (platform::CurrentProcessAsksForStandardAnswer()) return;
    static const int anchor = 0;
    readmill::StartReadmillApp(platform::ModuleFolderOf(&anchor), platform::ExecutableFolder());
}

__attribute__((destructor)) void ReadmillUnloaded() { readmill::StopReadmillApp(); }

}  // namespace
