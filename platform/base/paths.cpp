// Paths and folders. Module paths come from the dynamic loader (dladdr) and, where it names a module
// relatively, from the kernel's list of mappings; the program's own path from
// /proc/self/exe. Wildcard listings are sorted by the bytes of the UTF-8 names, which is the same as
// code-point order.
#include "platform/base/paths.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

std::wstring NameAsWide(const std::string& name) {
    std::wstring wide;
    if (!Utf8ToWide(name, wide)) Latin1ToWide(name, wide);
    return wide;
}

bool MatchFrom(std::wstring_view p, std::wstring_view n) {
    // Iterative '*' matching with one backtrack point.
    size_t pi = 0, ni = 0, starP = std::wstring_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == L'*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && (p[pi] == L'?' || EqualsNoCase(p.substr(pi, 1), n.substr(ni, 1)))) {
            ++pi;
            ++ni;
        } else if (starP != std::wstring_view::npos) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == L'*') ++pi;
    return pi == p.size();
}

// The file the kernel has mapped at `address` (absolute, links resolved), from /proc/self/maps; empty
// when no file is mapped there. The loader keeps a library's name as it was asked for, which is
// relative after dlopen("lib/x.so") and wrong once the working folder changes; the mapping is not.
fs::path MappedFileAt(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        int nameAt = -1;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &nameAt) < 2 ||
            nameAt < 0)
            continue;
        if (where < start || where >= end) continue;
        std::string name = line.substr(static_cast<size_t>(nameAt));
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        return name.starts_with('/') ? fs::path(name) : fs::path();
    }
    return {};
}

}  // namespace

fs::path ExecutablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

namespace {
std::mutex g_folderOverrideLock;
fs::path g_folderOverride;
}  // namespace

fs::path ExecutableFolder() {
    {
        std::lock_guard guard(g_folderOverrideLock);
        if (!g_folderOverride.empty()) return g_folderOverride;
    }
    return ExecutablePath().parent_path();
}

void SetExecutableFolderForTesting(const fs::path& folder) {
    std::lock_guard guard(g_folderOverrideLock);
    g_folderOverride = folder;
}

fs::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0) return ExecutablePath();
    fs::path p(info.dli_fname ? info.dli_fname : "");
    if (!p.is_absolute()) {
        // The main program (named as it was started, or not at all) or a library loaded by a relative
        // name: ask the kernel which file holds the address.
        p = MappedFileAt(info.dli_fbase ? info.dli_fbase : address);
        if (p.empty()) return ExecutablePath();
    }
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p : canonical;
}

fs::path ModuleFolderOf(const void* address) { return ModulePathOf(address).parent_path(); }

fs::path NativePath(std::wstring_view path) {
    std::wstring s(path);
    std::replace(s.begin(), s.end(), L'\\', L'/');
    std::string utf8;
    if (!WideToUtf8(s, utf8)) return {};
    return fs::path(utf8);
}

fs::path NativePath(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return fs::path(s);
}

bool CreateFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

bool FileExists(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

bool FolderExists(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
    if (MatchFrom(pattern, name)) return true;
    // As on the system's original platform, a trailing ".*" also matches names without an extension
    // ("*.*" matches everything, "log.*" matches "log").
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
        name.find(L'.') == std::wstring_view::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::vector<fs::path> ListMatching(const fs::path& folder, std::wstring_view pattern, bool filesOnly) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        const bool isFolder = it->is_directory(typeEc);
        if (filesOnly && isFolder) continue;
        if (WildcardMatch(pattern, NameAsWide(it->path().filename().string()))) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return found;
}

std::optional<fs::path> KnownFolderPath(KnownFolder folder) {
    constexpr size_t kMaxPath = 260;
    auto setting = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return (v && *v) ? std::string(v) : std::string();
    };
    std::string path;
    if (folder == KnownFolder::MachineData) {
        path = setting("LPR_MACHINE_DATA");
        // Below the state root, prepared on the way (its owner's alone, see sandbox.h).
        if (path.empty()) path = StatePath("data");
        if (path.empty()) path = StateRoot() + "/data";
    } else {
        path = setting("XDG_DATA_HOME");
        if (path.empty() && !setting("HOME").empty()) path = setting("HOME") + "/.local/share";
    }
    if (path.empty() || path[0] != '/' || path.size() > kMaxPath) return std::nullopt;
    return fs::path(path);
}

}  // namespace platform
