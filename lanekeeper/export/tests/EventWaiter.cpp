// A second process that waits for the named events of the lane core, as the running core does while
// the export configuration dialog runs in another process:
//   EventWaiter <ready> <done> <event>...
// It opens (or creates) every event, sets <ready>, and waits for the first of the events or <done>;
// after <done> it looks once more at the events it has not seen. The exit code has bit i set for each
// event i that was signalled; 100 when nothing came within 30 seconds.
#include <vector>

#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"

namespace {
platform::NamedEvent Open(const char* name) {
    return platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                              platform::ObjectAccess::AllUsers);
}
}  // namespace

int main(int argc, char** argv) {
    platform::EndWithParent();
    if (argc < 4 || argc > 20) return 2;
    platform::NamedEvent ready = Open(argv[1]);
    platform::NamedEvent done = Open(argv[2]);
    std::vector<platform::NamedEvent> events;
    for (int i = 3; i < argc; ++i) events.push_back(Open(argv[i]));
    std::vector<const platform::NamedEvent*> waited;
    for (const auto& ev : events) waited.push_back(&ev);
    waited.push_back(&done);
    if (!ready.Set()) return 3;

    int seen = 0;
    const platform::WaitResult first = platform::WaitAny(waited, 30000);
    if (first.kind() != platform::WaitResult::Kind::Signaled) return 100;
    if (first.index() < events.size()) {
        seen |= 1 << first.index();
        if (done.Wait(30000).kind() != platform::WaitResult::Kind::Signaled) return 100;
    }
    for (size_t i = 0; i < events.size(); ++i)
        if (!(seen & (1 << i)) && events[i].Wait(0).kind() == platform::WaitResult::Kind::Signaled)
            seen |= 1 << i;
    return seen;
}
