// The one place that says where the system's system-wide objects live: named kernel objects, pipes,
// the volatile registry, service state (the runtime root) and the persistent registry hives and
// settings (the state root). A sandbox root (environment variable LPR_SANDBOX_ROOT, read once) moves
// both, so tests and side-by-side installations never share objects.
//
// Without a sandbox root every account of the installation uses the same system-wide places, shared
// through the installation's group (see access.h). A runtime root that another account made or that
// others may write is refused: every path below it is then empty and opening it fails.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The runtime folder: the sandbox root when one is set, else "/run/lpr" for every account. Created on
// first use, setgid and group-writable for the shared group (owner-only when there is no group).
const std::string& RuntimeRoot();

// True when LPR_SANDBOX_ROOT was set when the process first asked.
bool IsSandboxed();

// False when the runtime root is not a folder of this account or root, or others may write it.
bool RuntimeRootUsable();

// RuntimeRoot() + "/" + relative, with the folders up to it opened and made as OpenRuntimeFolder does.
// Empty (errno EACCES) when the runtime root is refused. In a root process every folder on the way is
// root's and lies in one no member may rename entries in, so the path leads where it was checked to.
std::string RuntimePath(std::string_view relative);

// Opens the folder RuntimeRoot() + "/" + relative, making the folders up to it that are missing
// (shared with the group and sticky, so that no account renames or removes what another put there).
// No step follows a link; a step that is a link, not a folder, or a folder that this account may not
// trust (another account's that others may write; in a root process any folder not root's) is set
// aside when this account owns the folder that holds it, and refused otherwise. A folder of this
// account's that the group may write is made sticky on the way. A descriptor to close, or -1 (errno)
// when refused.
int OpenRuntimeFolder(std::string_view relative);

// The folder of persistent state that outlives the runtime root: "<sandbox root>.state" beside a
// sandbox root, else LPR_STATE_ROOT or "/var/lib/lpr".
const std::string& StateRoot();

// StateRoot() + "/" + relative, with the folders up to it opened and made as RuntimePath does; empty
// when the state root is refused. The state root is made sticky by its owner, like the runtime root.
std::string StatePath(std::string_view relative);

// A short token unique to this runtime root, for names that live in a flat kernel namespace
// (POSIX shared memory and semaphores): "lpr" plus a hash of the root.
const std::string& ObjectNamespace();
// The same token for another runtime root (a child's sandbox root, say).
std::string ObjectNamespaceOf(std::string_view root);

}  // namespace platform
