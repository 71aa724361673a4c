// The central monitoring server's two start-up announcements: named auto-reset events that its
// starters (the lane core and the snapshot server) set a moment after they start it.
#pragma once

#include <vector>

#include "platform/kobj/kobj.h"

namespace centrex {

inline constexpr const char* kAnnouncements[] = {"_VYR_WQK_SVR_START_WQK", "_VYR_WQK_SVR_START_QPOG"};

// Both announcement events, held open. A starter sets each event once and closes it, and an event that
// nobody else holds ends with that close: a server started later than the starter's pause (a loaded
// machine) would never hear it. Held, a set event stays set until the server waits on it.
inline std::vector<platform::NamedEvent> HoldAnnouncements() {
    std::vector<platform::NamedEvent> held;
    for (const char* name : kAnnouncements)
        held.push_back(platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Auto, false,
                                                          platform::ObjectAccess::AllUsers));
    return held;
}

}  // namespace centrex
