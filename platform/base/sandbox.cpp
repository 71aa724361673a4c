// Runtime root, state root and object namespace, derived once per process from LPR_SANDBOX_ROOT.
#include "platform/base/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/base/access.h"
#include "platform/base/debug.h"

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

// Creates a root folder under the sharing rule and checks that it is ours to use.
bool PrepareRoot(const std::string& root, const char* what, bool sticky) {
    CreateFoldersWithAccess(root, Sharing::Group);
    if (FolderIsTrusted(root)) {
        // Sticky, so that members of the group cannot rename or remove what other accounts made in it.
        struct stat st {};
        if (sticky && ::lstat(root.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
            (st.st_mode & S_ISVTX) == 0)
            ::chmod(root.c_str(), (st.st_mode & 07777) | S_ISVTX);
        return true;
    }
    DebugPrintf("platform: %s folder %s refused: %s", what, root.c_str(), FolderProblem(root).c_str());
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
        r.usable = PrepareRoot(r.root, "runtime", true);
        r.ns = ObjectNamespaceOf(r.root);
        return r;
    }();
    return info;
}

bool StateUsable() {
    static const bool usable = PrepareRoot(Info().state, "state", true);
    return usable;
}

// Opens `relative` below the open root folder step by step (see OpenRuntimeFolder).
int OpenBelow(const std::string& root, std::string_view relative) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string shown = root;
    size_t at = 0;
    while (fd >= 0 && at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string_view::npos) end = relative.size();
        const std::string name(relative.substr(at, end - at));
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
        // below it.
        const int next = OpenFolderAt(fd, name, true, shown,
                                      ::geteuid() == 0 ? FolderTrust::OwnForRoot : FolderTrust::Group);
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

std::string PathBelow(const std::string& root, bool usable, std::string_view relative) {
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
    const int fd =
        OpenBelow(root, slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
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

std::string RuntimePath(std::string_view relative) { return PathBelow(Info().root, Info().usable, relative); }

int OpenRuntimeFolder(std::string_view relative) {
    if (!Info().usable) {
        errno = EACCES;
        return -1;
    }
    return OpenBelow(Info().root, relative);
}

const std::string& StateRoot() { return Info().state; }

std::string StatePath(std::string_view relative) { return PathBelow(Info().state, StateUsable(), relative); }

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
