// Ending whole sets of processes for good: every process whose program lies in a folder, or every
// process descended from the caller, looked for again until none is left, so that one that another
// starts while they go (a watchdog starting its program again) ends as well.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Ends (SIGKILL) every process whose program file lies in `folder` (the caller excepted) and looks again
// until none is left: a process that one of them starts meanwhile (a watchdog that starts again the
// program it watches, a program that starts its helper) is ended in turn. False when some still run
// after `limitMs`.
bool EndProcessesOfFolder(const std::string& folder, uint32_t limitMs);

// The same for every process descended from the caller: its children, theirs, and the processes given
// to it when their parents ended (a caller that is the subreaper of what it starts keeps them).
bool EndDescendants(uint32_t limitMs);

}  // namespace platform
