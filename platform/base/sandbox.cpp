// Runtime root and object namespace, derived once per process from LPR_SANDBOX_ROOT.
#include "platform/base/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

struct RootInfo {
    std::string root;
    bool sandboxed = false;
    std::string ns;
};

const RootInfo& Info() {
    static const RootInfo info = [] {
        RootInfo r;
        const char* env = std::getenv("LPR_SANDBOX_ROOT");
        if (env && *env) {
            r.root = env;
            r.sandboxed = true;
        } else if (geteuid() == 0) {
            r.root = "/run/lpr";
        } else {
            r.root = "/tmp/lpr-" + std::to_string(geteuid());
        }
        while (r.root.size() > 1 && r.root.back() == '/') r.root.pop_back();
        std::error_code ec;
        std::filesystem::create_directories(r.root, ec);
        // FNV-1a over the root keeps the flat-namespace prefix short and stable.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : r.root) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "lpr%012llx", static_cast<unsigned long long>(h & 0xffffffffffffull));
        r.ns = buf;
        return r;
    }();
    return info;
}

}  // namespace

const std::string& RuntimeRoot() { return Info().root; }

bool IsSandboxed() { return Info().sandboxed; }

std::string RuntimePath(std::string_view relative) {
    std::string path = Info().root;
    if (!relative.empty()) {
        path += '/';
        path.append(relative);
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return path;
}

const std::string& ObjectNamespace() { return Info().ns; }

}  // namespace platform
