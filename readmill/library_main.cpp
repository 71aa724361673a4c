// Load and unload of the shared library: the application object is created when the library is loaded
// into a host and released when it is unloaded; its paths come from the library's own folder and the
// host executable's folder.
#include "platform/base/paths.h"
#include "readmill/params/readmill_app.h"

namespace {

__attribute__((constructor)) void ReadmillLoaded() {
    static const int anchor = 0;
    readmill::StartReadmillApp(platform::ModuleFolderOf(&anchor), platform::ExecutableFolder());
}

__attribute__((destructor)) void ReadmillUnloaded() { readmill::StopReadmillApp(); }

}  // namespace
