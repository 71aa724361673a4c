// The central monitoring server's two start-up announcements: named auto-reset events that its
// starters (the lane core and the snapshot server) set once it holds them open after they start it.
#pragma once

namespace centrex {

inline constexpr const char* kAnnouncements[] = {"_VYR_WQK_SVR_START_WQK", "_VYR_WQK_SVR_START_QPOG"};

}  // namespace centrex
