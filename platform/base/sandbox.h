// The one place that says where the system's system-wide objects live: named kernel objects, pipes,
// the volatile registry, service state (the runtime root) and the persistent registry hives and
// settings (the state root). A sandbox root (environment variable LPR_SANDBOX_ROOT, read once) moves
// both, so tests and side-by-side installations never share objects.
//
// Without a sandbox root every account of the installation uses the same system-wide places, shared
// through the installation's group (see access.h). Both roots are their owner's (root's at a site)
// alone: the group may enter them, and adds entries only to the few folders the owner makes for it as it
// starts (docs/root-paths.md), so that no other account can make a name the owner will use. A runtime
// root that another account made or that others may write is refused: every path below it is then
// empty and opening it fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The runtime folder: the sandbox root when one is set, else "/run/lpr" for every account. Created on
// first use, setgid and readable by the shared group (owner-only when there is no group); its owner
// takes the group's write right from one an older installation left writable, with a line, and makes
// the folders the group shares.
const std::string& RuntimeRoot();

// True when LPR_SANDBOX_ROOT was set when the process first asked.
bool IsSandboxed();

// False when the runtime root is not a folder of this account or root, or others may write it.
bool RuntimeRootUsable();

// RuntimeRoot() + "/" + relative, with the folders up to it opened and made as OpenRuntimeFolder does.
// Empty (errno EACCES) when the runtime root is refused. In a root process every folder on the way is
// root's and lies in one no member may rename entries in, so the path leads where it was checked to.
std::string RuntimePath(std::string_view relative);

// Opens the folder RuntimeRoot() + "/" + relative, making the folders up to it that are missing: the
// folders the group shares sticky and writable by the group (so that no account renames or removes what
// another put there), every other one its maker's alone (see FolderUse). No step follows a link; a step that
// is a link, not a folder, or a folder that this account may not trust (another account's that others may
// write; in a root process any folder not root's) is set aside when this account owns the folder that holds
// it, and refused otherwise. A folder of this account's is brought to its use on the way. A descriptor to
// close, or -1 (errno) when refused.
int OpenRuntimeFolder(std::string_view relative);

// The folder of persistent state that outlives the runtime root: "<sandbox root>.state" beside a
// sandbox root, else LPR_STATE_ROOT or "/var/lib/lpr".
const std::string& StateRoot();

// StateRoot() + "/" + relative, with the folders up to it opened and made as RuntimePath does; empty
// when the state root is refused. The state root is its owner's alone, like the runtime root.
std::string StatePath(std::string_view relative);
// The folder StateRoot() + "/" + relative, opened as OpenRuntimeFolder opens one below the runtime root.
int OpenStateFolder(std::string_view relative);

// A lock of root's own: the lock file `name` in the runtime root's "rootlocks" folder, which no other
// account may open, held while the object lives. Root's processes serialise on it their use of a file
// other accounts may also write, so that none of them ever waits for a lock a member could hold. Waits
// at most `waitMs` (only root's processes hold it). For root processes only: in any other it is never
// held.
class RootLock {
  public:
    RootLock(std::string_view name, uint32_t waitMs);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A short token unique to this runtime root, for names that live in a flat kernel namespace
// (POSIX shared memory and semaphores): "lpr" plus a hash of the root.
const std::string& ObjectNamespace();
// The same token for another runtime root (a child's sandbox root, say).
std::string ObjectNamespaceOf(std::string_view root);

}  // namespace platform
