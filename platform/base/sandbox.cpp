// Runtime root, state root and object namespace, derived once per process from LPR_SANDBOX_ROOT.
#include "platform/base/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"

namespace platform {
namespace {

struct RootInfo {
    std::string root;
    std::string state;
    bool sandboxed = false;
    bool usable = false;
    bool stateUsable = false;
    std::string ns;
};

std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folders of each root that every account of the installation's group adds entries to (each its
// own: pipes, published windows, settings writers' locks, hive folders, host claims); everything else
// below a root is its owner's alone. docs/root-paths.md has a row for each.
constexpr std::string_view kRuntimeShared[] = {"pipe", "windows", "locks", "registry", "hosts"};
constexpr std::string_view kStateShared[] = {"registry"};

// Creates a root folder and checks that it is ours to use. The root is its owner's alone, so that no
// other account can make a name in it before its owner does: the owner makes the folders the group
// shares as it starts, and brings a root an older installation left writable by the group to that mode.
bool PrepareRoot(const std::string& root, const char* what, std::span<const std::string_view> shared) {
    struct stat st {};
    const bool existed = ::lstat(root.c_str(), &st) == 0;
    CreateFoldersWithAccess(root, Sharing::Group);
    if (FolderIsTrusted(root)) {
        if (::lstat(root.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
            // Made just now with the group's mode: no line for that.
            MakeOwnersAlone(root, existed ? (std::string(what) + " root").c_str() : nullptr);
            const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Whatever another account made in it while it was writable by the group stands where the
            // owner uses a name, or may come to: set aside, whatever its kind, at each start.
            if (fd >= 0) SetAsideOthersEntries(fd, root);
            for (std::string_view name : shared) {
                const int folder =
                    fd < 0 ? -1
                           : OpenFolderAt(fd, std::string(name), FolderUse::Shared,
                                          root + "/" + std::string(name), FolderTrust::OwnForRoot);
                if (folder >= 0) ::close(folder);
            }
            if (fd >= 0) ::close(fd);
        }
        return true;
    }
    DebugPrintf("platform: %s folder %s refused: %s", what, root.c_str(), FolderProblem(root).c_str());
    return false;
}

// Whether the folder `relative` of a root is one the group shares.
bool IsShared(std::span<const std::string_view> shared, std::string_view relative) {
    for (std::string_view name : shared)
        if (relative == name) return true;
    return false;
}

const RootInfo& Info() {
    static const RootInfo info = [] {
        RootInfo r;
        const char* env = std::getenv("LPR_SANDBOX_ROOT");
        if (env && *env) {
            // A relative root is taken from this process's working folder once, and handed on as an
            // absolute one: a child started in another folder must find the same objects.
            std::error_code ec;
            const std::filesystem::path absolute = std::filesystem::absolute(env, ec).lexically_normal();
            r.root = Trimmed(ec ? std::string(env) : absolute.string());
            if (r.root != env) ::setenv("LPR_SANDBOX_ROOT", r.root.c_str(), 1);
            r.state = r.root + ".state";
            r.sandboxed = true;
        } else {
            r.root = "/run/lpr";
            const char* state = std::getenv("LPR_STATE_ROOT");
            r.state = Trimmed(state && *state ? state : "/var/lib/lpr");
        }
        r.usable = PrepareRoot(r.root, "runtime", kRuntimeShared);
        r.ns = ObjectNamespaceOf(r.root);
        return r;
    }();
    return info;
}

bool StateUsable() {
    static const bool usable = PrepareRoot(Info().state, "state", kStateShared);
    return usable;
}

// Opens `relative` below the open root folder step by step (see OpenRuntimeFolder); `shared` names the
// root's folders that the group shares.
int OpenBelow(const std::string& root, std::span<const std::string_view> shared, std::string_view relative) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string shown = root;
    size_t at = 0;
    while (fd >= 0 && at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        const std::string name(relative.substr(at, end - at));
        const std::string_view walked = relative.substr(0, end);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        shown += "/" + name;
        if (name == "..") {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        // Root walks only through folders of its own: a folder another account made first in its place
        // is set aside (root owns both roots), so that no member can rename or swap what root keeps
        // below it. A folder made on the way is the group's only where the group shares it.
        const FolderUse use = IsShared(shared, walked) ? FolderUse::Shared : FolderUse::Own;
        const int next = OpenFolderAt(fd, name, use, shown,
                                      ::geteuid() == 0 ? FolderTrust::OwnForRoot : FolderTrust::Group);
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

std::string PathBelow(const std::string& root, std::span<const std::string_view> shared, bool usable,
                      std::string_view relative) {
    if (!usable) {
        errno = EACCES;
        return {};
    }
    std::string path = root;
    if (!relative.empty()) {
        path += '/';
        path.append(relative);
    }
    // The folders up to the path, made and checked without following a link at any step.
    const size_t slash = relative.rfind('/');
    const int fd = OpenBelow(
        root, shared, slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (fd < 0) {
        errno = EACCES;
        return {};
    }
    ::close(fd);
    return path;
}

}  // namespace

const std::string& RuntimeRoot() { return Info().root; }

bool IsSandboxed() { return Info().sandboxed; }

bool RuntimeRootUsable() { return Info().usable; }

std::string RuntimePath(std::string_view relative) {
    return PathBelow(Info().root, kRuntimeShared, Info().usable, relative);
}

int OpenRuntimeFolder(std::string_view relative) {
    if (!Info().usable) {
        errno = EACCES;
        return -1;
    }
    return OpenBelow(Info().root, kRuntimeShared, relative);
}

const std::string& StateRoot() { return Info().state; }

std::string StatePath(std::string_view relative) {
    return PathBelow(Info().state, kStateShared, StateUsable(), relative);
}

int OpenStateFolder(std::string_view relative) {
    if (!StateUsable()) {
        errno = EACCES;
        return -1;
    }
    return OpenBelow(Info().state, kStateShared, relative);
}

RootLock::RootLock(std::string_view name, uint32_t waitMs) {
    if (::geteuid() != 0) return;
    const int folder = OpenRuntimeFolder("rootlocks");
    if (folder < 0) return;
    fd_ = ::openat(folder, std::string(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folder);
    if (fd_ >= 0 && !LockExclusiveWithin(fd_, waitMs)) {
        ::close(fd_);
        fd_ = -1;
    }
}

RootLock::~RootLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

const std::string& ObjectNamespace() { return Info().ns; }

std::string ObjectNamespaceOf(std::string_view root) {
    // FNV-1a over the root keeps the flat-namespace prefix short and stable.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : root) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "lpr%012llx", static_cast<unsigned long long>(h & 0xffffffffffffull));
    return buf;
}

}  // namespace platform
