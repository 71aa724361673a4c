// A second process that signals named events of the core, as a sibling program of the suite does:
// "SignalEvent <name> [<name> ...]" opens (or creates) each auto-reset event and sets it, in order.
#include <cstdio>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

int main(int argc, char** argv) {
    platform::EndWithParent();
    for (int i = 1; i < argc; ++i) {
        platform::NamedEvent ev = platform::NamedEvent::CreateOrOpen(argv[i], platform::EventReset::Auto,
                                                                     false, platform::ObjectAccess::AllUsers);
        if (!ev || !ev.Set()) {
            std::fprintf(stderr, "cannot signal %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
