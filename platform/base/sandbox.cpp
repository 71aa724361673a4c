// Runtime root, state root and object namespace, derived once per process from LPR_SANDBOX_ROOT.
#include "platform/base/sandbox.h"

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
bool PrepareRoot(const std::string& root, const char* what) {
    CreateFoldersWithAccess(root, Sharing::Group);
    if (FolderIsTrusted(root)) return true;
    DebugPrintf("platform: %s folder %s refused: %s", what, root.c_str(), FolderProblem(root).c_str());
    return false;
}

const RootInfo& Info() {
    static const RootInfo info = [] {
        RootInfo r;
        const char* env = std::getenv("LPR_SANDBOX_ROOT");
        if (env && *env) {
            r.root = Trimmed(env);
            r.state = r.root + ".state";
            r.sandboxed = true;
        } else {
            r.root = "/run/lpr";
            const char* state = std::getenv("LPR_STATE_ROOT");
            r.state = Trimmed(state && *state ? state : "/var/lib/lpr");
        }
        r.usable = PrepareRoot(r.root, "runtime");
        r.ns = ObjectNamespaceOf(r.root);
        return r;
    }();
    return info;
}

bool StateUsable() {
    static const bool usable = PrepareRoot(Info().state, "state");
    return usable;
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
    CreateFoldersWithAccess(std::filesystem::path(path).parent_path(), Sharing::Group);
    return path;
}

}  // namespace

const std::string& RuntimeRoot() { return Info().root; }

bool IsSandboxed() { return Info().sandboxed; }

bool RuntimeRootUsable() { return Info().usable; }

std::string RuntimePath(std::string_view relative) { return PathBelow(Info().root, Info().usable, relative); }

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
