// The one place that says where the system's system-wide objects live: named kernel objects, pipes,
// the registry file and service state. A sandbox root (environment variable LPR_SANDBOX_ROOT, read
// once) moves all of them, so tests and side-by-side installations never share objects.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The runtime folder: the sandbox root when one is set, else the system-wide default
// ("/run/lpr" for root, "/tmp/lpr-<uid>" otherwise). Created on first use (0700).
const std::string& RuntimeRoot();

// True when LPR_SANDBOX_ROOT was set when the process first asked.
bool IsSandboxed();

// RuntimeRoot() + "/" + relative, with the folders up to it created.
std::string RuntimePath(std::string_view relative);

// A short token unique to this runtime root, for names that live in a flat kernel namespace
// (POSIX shared memory and semaphores): "lpr" plus a hash of the root.
const std::string& ObjectNamespace();

}  // namespace platform
