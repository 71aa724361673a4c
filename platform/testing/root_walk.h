// The walk of a member of the installation's group through the runtime and state roots: every entry of
// root's below them that the calling account could rename, replace, write, lock or lead elsewhere by a
// link. Run as the member (the walker program, root_walk.cpp, or a test's own probe); it reads only what
// that account may read, so an entry it cannot reach is one it cannot change either. Self-contained (no
// library of ours), so that it runs wherever the roots are, inside a booted installation too.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lpr_testing {

namespace root_walk_detail {

// The files some process holds a lock on now (device and inode, from /proc/locks): what root holds as a
// claim while it runs, whatever the file's name.
inline std::set<std::pair<dev_t, ino_t>> LockedFiles() {
    std::set<std::pair<dev_t, ino_t>> locked;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string field;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:123456 0 EOF", a blocked waiter's line with "->" first.
        std::vector<std::string> words;
        while (fields >> field)
            if (field != "->") words.push_back(field);
        if (words.size() < 6) continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(words[5].c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3)
            locked.insert({makedev(major, minor), static_cast<ino_t>(inode)});
    }
    return locked;
}

inline bool CanWriteIn(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// Whether this account may rename, replace or remove `entry` in `folder` (and so put a link of its own
// in its place): it owns the folder (and may give itself the right), or it may write the folder and the
// folder is not sticky or the entry is its own.
inline bool MayChangeEntry(const std::string& folder, const struct stat& parent, const struct stat& entry) {
    if (parent.st_uid == ::geteuid()) return true;
    if (!CanWriteIn(folder)) return false;
    return (parent.st_mode & S_ISVTX) == 0 || entry.st_uid == ::geteuid();
}

struct Walk {
    std::set<std::pair<dev_t, ino_t>> locked = LockedFiles();
    std::vector<std::string> found;

    void Report(const std::string& path, const std::string& why) { found.push_back(path + " " + why); }

    std::string root;  // the root being walked

    // Files of root's that the group writes on purpose, by their place below a root:
    // - "locks/<file>": the settings writers' lock files, shared by every account that writes settings
    //   files; a writer waits for a hold at most 2 s, and opens them without following a link;
    // - "data/<maker>/VyrStartupAgent.ini": the start-up agent's request file, where every account of the
    //   installation queues launch requests in place under the request lock; root reads it as data only
    //   (by the folder's descriptor, never through a link, one name, bounded in size) and starts nothing
    //   that is not the installation's own.
    bool GroupWritesOnPurpose(const std::string& path) const {
        if (path.size() <= root.size() + 1) return false;
        const std::string relative = path.substr(root.size() + 1);
        const size_t first = relative.find('/');
        if (first == std::string::npos) return false;
        const std::string top = relative.substr(0, first), rest = relative.substr(first + 1);
        if (top == "locks") return rest.find('/') == std::string::npos;
        const size_t second = rest.find('/');
        return top == "data" && second != std::string::npos &&
               rest.substr(second + 1) == "VyrStartupAgent.ini";
    }

    // `folder` is the path of a folder already checked as an entry of its own parent.
    void Folder(const std::string& folder, const struct stat& self) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;  // a folder it may not read: nothing in it it could change either
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(dir);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            Entry(path, st, folder, self);
            if (S_ISDIR(st.st_mode)) Folder(path, st);
        }
    }

    void Entry(const std::string& path, const struct stat& st, const std::string& folder,
               const struct stat& parent) {
        if (st.st_uid != 0) return;  // another account's own entry: root takes none of those as its own
        if (MayChangeEntry(folder, parent, st)) Report(path, "rename");
        if (S_ISDIR(st.st_mode) && CanWriteIn(path) && (st.st_mode & S_ISVTX) == 0)
            Report(path, "write (a folder without the sticky bit)");
        // Anything of root's the member may write, or open while root locks it, is a fault, but for the
        // files the group writes on purpose (above).
        if (S_ISREG(st.st_mode) && !GroupWritesOnPurpose(path)) {
            if (::access(path.c_str(), W_OK) == 0) Report(path, "write");
            const bool lockedByRoot = locked.count({st.st_dev, st.st_ino}) != 0 ||
                                      (path.size() > 5 && path.compare(path.size() - 5, 5, ".host") == 0);
            const bool opens = ::access(path.c_str(), R_OK) == 0 || ::access(path.c_str(), W_OK) == 0;
            if (lockedByRoot && opens) Report(path, "lock");
        }
        // A link of root's leads root on: to nothing of another account's, nor anything this account
        // may write.
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            const bool writable = ::access(path.c_str(), W_OK) == 0;
            if (::stat(path.c_str(), &target) == 0 &&
                (target.st_uid != 0 || (!S_ISDIR(target.st_mode) && writable) ||
                 (S_ISDIR(target.st_mode) && writable && (target.st_mode & S_ISVTX) == 0)))
                Report(path, "link (to something this account may change)");
        }
    }
};

}  // namespace root_walk_detail

// Every entry below `roots` (and each root itself) that is root's and that this account could change,
// one line each, "<path> <why>"; a root this account cannot enter is named as "<root> unreachable", since
// a walk that saw nothing proves nothing.
inline std::vector<std::string> RootEntriesThisAccountCouldChange(const std::vector<std::string>& roots) {
    root_walk_detail::Walk walk;
    for (const std::string& root : roots) {
        struct stat self {};
        DIR* dir = ::opendir(root.c_str());
        if (::lstat(root.c_str(), &self) != 0 || !S_ISDIR(self.st_mode) || !dir) {
            if (dir) ::closedir(dir);
            walk.Report(root, "unreachable");
            continue;
        }
        ::closedir(dir);
        const size_t slash = root.find_last_of('/');
        const std::string parentPath = slash == 0 ? "/" : root.substr(0, slash);
        struct stat parent {};
        walk.root = root;
        if (::lstat(parentPath.c_str(), &parent) == 0) walk.Entry(root, self, parentPath, parent);
        walk.Folder(root, self);
    }
    return walk.found;
}

}  // namespace lpr_testing
