// The walk through the runtime and state roots (and the folder of named objects the runtime root's record
// names) that shows where another account could reach what root uses there. Run as a member of the
// installation's group (the walker program, root_walk.cpp, or a test's own probe), it reports every entry
// of root's that the calling account could rename, replace, write, lock or lead elsewhere by a link; it
// reads only what that account may read, so an entry it cannot reach is one it cannot change either.
// Given the table of docs/root-paths.md, it also reports every entry that no row covers, and every
// entry in a place where root opens, creates or follows a name that is not as the row says: another
// account's entry, a link, or a folder where root keeps a file (and, for root's own entries, a mode
// other than the row's). Run as root with the table, it checks that a whole run's layout is the table's.
// Every finding is one line: a name holding a line break or other bytes no line should carry is shown
// escaped (platform/base/printable_name.h). Self-contained (no library of ours), so that it runs wherever
// the roots are, inside a booted installation too.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/printable_name.h"

namespace lpr_testing {

// One row of the table: its path patterns, whose the entry is, what it is, its mode, and whether the
// group writes it on purpose.
struct RootPathRow {
    std::vector<std::string> patterns;  // as written: "<runtime>/registry/user-<uid>"
    enum class Owner { Root, ThatAccount, AnyAccount } owner = Owner::Root;
    // NotFolder: whatever stood where root renames what it refuses, never a folder (which would keep
    // root's rename from its name).
    enum class Kind { Any, Folder, File, Socket, Link, NotFolder } kind = Kind::Any;
    std::optional<unsigned> mode;  // of root's own entry
    bool groupWrites = false;      // the group writes the file in place, on purpose
    bool groupLocks = false;       // the group locks the file, on purpose (its writers, or its share)
    std::vector<std::regex> compiled;
    std::string text;  // the row's first cell, for reports
};

// The root of a walk and which of the table's roots it stands for.
struct WalkRoot {
    enum class Kind { Runtime, State, Objects, Unknown } kind = Kind::Unknown;
    std::string path;
};

namespace root_walk_detail {

inline std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The regular expression of one path pattern: "<uid>", "<pid>", "<n>" stand for digits (the first <uid>
// is captured), "<XX>" for two hexadecimal digits, any other "<word>" for one name (no '/'), and a
// component "…" for any number of folders.
inline std::regex PatternRegex(const std::string& pattern) {
    std::string rx;
    bool uidSeen = false;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 4, "…/") == 0) {  // "…" is three bytes of UTF-8
            rx += "(?:[^/]+/)*";
            i += 4;
            continue;
        }
        if (pattern[i] == '<') {
            const size_t close = pattern.find('>', i);
            if (close != std::string::npos) {
                const std::string word = pattern.substr(i + 1, close - i - 1);
                if (word == "runtime" || word == "state" || word == "objects") {
                    rx += "<" + word + ">";
                } else if (word == "uid" && !uidSeen) {
                    rx += "([0-9]+)";
                    uidSeen = true;
                } else if (word == "uid" || word == "pid" || word == "n") {
                    rx += "[0-9]+";
                } else if (word == "XX") {
                    rx += "[0-9a-f]{2}";
                } else {
                    rx += "[^/]+";
                }
                i = close + 1;
                continue;
            }
        }
        const char c = pattern[i++];
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) rx += '\\';
        rx += c;
    }
    return std::regex(rx);
}

// The rows of the table in `markdown`: every table line whose first cell holds backticked paths
// beginning with a root's name, or with "…" for a name in any folder (a write in progress, what root
// set aside).
inline std::vector<RootPathRow> ParseRows(const std::string& markdown) {
    std::vector<RootPathRow> rows;
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `<", 0) != 0 && line.rfind("| `…/", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(Trim(cell));
        if (cells.size() < 2) continue;
        RootPathRow row;
        row.text = cells[0];
        for (size_t at = cells[0].find('`'); at != std::string::npos;) {
            const size_t end = cells[0].find('`', at + 1);
            if (end == std::string::npos) break;
            row.patterns.push_back(cells[0].substr(at + 1, end - at - 1));
            at = cells[0].find('`', end + 1);
        }
        const std::string& how = cells[1];
        if (how.rfind("`<uid>`", 0) == 0)
            row.owner = RootPathRow::Owner::ThatAccount;
        else if (how.rfind("each account", 0) == 0 || how.rfind("any account", 0) == 0)
            row.owner = RootPathRow::Owner::AnyAccount;
        if (how.find("never a folder") != std::string::npos) row.kind = RootPathRow::Kind::NotFolder;
        for (const auto& [word, kind] :
             {std::pair{"folder", RootPathRow::Kind::Folder}, std::pair{"file", RootPathRow::Kind::File},
              std::pair{"socket", RootPathRow::Kind::Socket}, std::pair{"link", RootPathRow::Kind::Link}})
            if (row.kind == RootPathRow::Kind::Any && how.find(word) != std::string::npos) row.kind = kind;
        std::istringstream words(how);
        for (std::string word; words >> word && !row.mode;) {
            while (!word.empty() && (word.back() == ',' || word.back() == ';')) word.pop_back();
            if (word.size() == 4 && word.find_first_not_of("01234567") == std::string::npos)
                row.mode = static_cast<unsigned>(std::stoul(word, nullptr, 8));
        }
        row.groupWrites = how.find("the group writes") != std::string::npos;
        row.groupLocks = row.groupWrites || how.find("the group locks") != std::string::npos;
        for (const std::string& p : row.patterns) row.compiled.push_back(PatternRegex(p));
        rows.push_back(std::move(row));
    }
    return rows;
}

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

inline const char* KindName(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISREG(st.st_mode)) return "a file";
    return "a special file";
}

inline bool KindMatches(RootPathRow::Kind kind, const struct stat& st) {
    switch (kind) {
        case RootPathRow::Kind::Any:
            return true;
        case RootPathRow::Kind::Folder:
            return S_ISDIR(st.st_mode);
        case RootPathRow::Kind::File:
            return S_ISREG(st.st_mode);
        case RootPathRow::Kind::Socket:
            return S_ISSOCK(st.st_mode);
        case RootPathRow::Kind::Link:
            return S_ISLNK(st.st_mode);
        case RootPathRow::Kind::NotFolder:
            return !S_ISDIR(st.st_mode);
    }
    return false;
}

struct Walk {
    std::set<std::pair<dev_t, ino_t>> locked = LockedFiles();
    const std::vector<RootPathRow>* rows = nullptr;
    std::vector<std::string> found;
    std::vector<std::string> ignored;  // folders no part of the site (a test's own), not walked
    WalkRoot root;                     // the root being walked

    // One line, whatever bytes the path holds.
    void Report(const std::string& path, const std::string& why) {
        found.push_back(platform::PrintableName(path) + " " + why);
    }

    // The entry's path as the table writes it: the root's name in place of its folder.
    std::string TablePath(const std::string& path) const {
        const char* name = root.kind == WalkRoot::Kind::Runtime   ? "<runtime>"
                           : root.kind == WalkRoot::Kind::State   ? "<state>"
                           : root.kind == WalkRoot::Kind::Objects ? "<objects>"
                                                                  : nullptr;
        if (!name) return {};
        return name + path.substr(root.path.size());
    }

    // The first row whose pattern the entry matches, with the uid its "<uid>" names.
    const RootPathRow* RowOf(const std::string& path, std::optional<uid_t>* uid) const {
        const std::string named = TablePath(path);
        if (!rows || named.empty()) return nullptr;
        for (const RootPathRow& row : *rows)
            for (const std::regex& rx : row.compiled) {
                std::smatch m;
                if (std::regex_match(named, m, rx)) {
                    if (m.size() > 1 && m[1].matched) *uid = static_cast<uid_t>(std::stoul(m[1].str()));
                    return &row;
                }
            }
        return nullptr;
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
            bool skip = false;
            for (const std::string& i : ignored) skip = skip || path == i;
            if (skip) continue;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            Entry(path, st, folder, self);
            if (S_ISDIR(st.st_mode)) Folder(path, st);
        }
    }

    // The entry against its row of the table, when there is a table.
    void AgainstTable(const std::string& path, const struct stat& st) {
        if (!rows || root.kind == WalkRoot::Kind::Unknown) return;
        std::optional<uid_t> uid;
        const RootPathRow* row = RowOf(path, &uid);
        if (!row) {
            Report(path, std::string("no row of the table (") + KindName(st) + ")");
            return;
        }
        const bool rootsPlace = row->owner == RootPathRow::Owner::Root;
        if (rootsPlace && st.st_uid != 0)
            Report(path, std::string("another account's ") + (KindName(st) + 2) +
                             " where root uses the name (" + row->text + ")");
        else if (row->owner == RootPathRow::Owner::ThatAccount && uid && st.st_uid != *uid)
            Report(path, "not the account's own (" + row->text + ")");
        if (!KindMatches(row->kind, st))
            Report(path, std::string(KindName(st)) + " where the table has another kind (" + row->text + ")");
        // The row's mode is that of root's entry: in root's place, or root's own in a row of each account's.
        const bool rootsOwn =
            rootsPlace || (row->owner == RootPathRow::Owner::ThatAccount && uid && *uid == 0);
        if (rootsOwn && st.st_uid == 0 && row->mode && KindMatches(row->kind, st) && !S_ISLNK(st.st_mode) &&
            (st.st_mode & 07777) != *row->mode) {
            char modes[64];
            std::snprintf(modes, sizeof modes, "mode %04o (group %u), the table's %04o", st.st_mode & 07777,
                          static_cast<unsigned>(st.st_gid), *row->mode);
            Report(path, std::string(modes) + " (" + row->text + ")");
        }
    }

    // What the table lets the group do to a file of root's on purpose.
    const RootPathRow* RowFor(const std::string& path) const {
        std::optional<uid_t> uid;
        return RowOf(path, &uid);
    }

    void Entry(const std::string& path, const struct stat& st, const std::string& folder,
               const struct stat& parent) {
        AgainstTable(path, st);
        if (st.st_uid != 0 || ::geteuid() == 0) return;  // what root could change is no finding
        if (MayChangeEntry(folder, parent, st)) Report(path, "rename");
        if (S_ISDIR(st.st_mode) && CanWriteIn(path) && (st.st_mode & S_ISVTX) == 0)
            Report(path, "write (a folder without the sticky bit)");
        // Anything of root's the member may write, or open while root locks it, is a fault, but for the
        // files the group writes or locks on purpose (the table's rows that say so).
        const RootPathRow* row = S_ISREG(st.st_mode) ? RowFor(path) : nullptr;
        if (S_ISREG(st.st_mode) && !(row && row->groupWrites) && ::access(path.c_str(), W_OK) == 0)
            Report(path, "write");
        if (S_ISREG(st.st_mode) && !(row && row->groupLocks)) {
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

    void Visit(const WalkRoot& walked) {
        root = walked;
        struct stat self {};
        DIR* dir = ::opendir(walked.path.c_str());
        if (::lstat(walked.path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode) || !dir) {
            if (dir) ::closedir(dir);
            Report(walked.path, "unreachable");
            return;
        }
        ::closedir(dir);
        const size_t slash = walked.path.find_last_of('/');
        const std::string parentPath = slash == 0 ? "/" : walked.path.substr(0, slash);
        struct stat parent {};
        if (::lstat(parentPath.c_str(), &parent) == 0) Entry(walked.path, self, parentPath, parent);
        Folder(walked.path, self);
    }
};

// The folder of named objects of a runtime root: "<root>/kobj", or the folder in /dev/shm that the
// root's record "kobj.folder" names; empty when there is none.
inline std::string ObjectFolderOf(const std::string& runtime) {
    std::ifstream record(runtime + "/kobj.folder");
    std::string name;
    if (record >> name && name.rfind("lpr", 0) == 0 && name.find('/') == std::string::npos)
        return "/dev/shm/" + name;
    struct stat st {};
    if (::lstat((runtime + "/kobj").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return runtime + "/kobj";
    return {};
}

}  // namespace root_walk_detail

// The rows of the table of root's paths in the markdown file `file`; empty when it cannot be read.
inline std::vector<RootPathRow> ReadRootPathTable(const std::string& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return root_walk_detail::ParseRows(all.str());
}

// Every finding of the walk through `roots` (and each root itself; the runtime roots' folders of named
// objects too), one line each, "<path> <why>"; a root this account cannot enter is named as "<root>
// unreachable", since a walk that saw nothing proves nothing. With `rows`, each entry is also held
// against its row of the table (see the top of this file).
inline std::vector<std::string> RootEntriesThisAccountCouldChange(
    const std::vector<WalkRoot>& roots, const std::vector<RootPathRow>* rows = nullptr,
    const std::vector<std::string>& ignored = {}) {
    root_walk_detail::Walk walk;
    walk.rows = rows;
    walk.ignored = ignored;
    for (const WalkRoot& root : roots) {
        walk.Visit(root);
        if (root.kind != WalkRoot::Kind::Runtime) continue;
        const std::string objects = root_walk_detail::ObjectFolderOf(root.path);
        // An object folder inside the runtime root was walked with it, under the runtime root's rows.
        if (!objects.empty() && objects.rfind(root.path + "/", 0) != 0)
            walk.Visit({WalkRoot::Kind::Objects, objects});
    }
    return walk.found;
}

// The same for plain folders, which no row of a table covers.
inline std::vector<std::string> RootEntriesThisAccountCouldChange(const std::vector<std::string>& roots) {
    std::vector<WalkRoot> walked;
    for (const std::string& root : roots) walked.push_back({WalkRoot::Kind::Unknown, root});
    return RootEntriesThisAccountCouldChange(walked);
}

// The walk's command line: "[--table <markdown file>] [--ignore <folder>] [--runtime <folder>] [--state
// <folder>] [<folder>]...", any number of each root (and of folders below them that are no part of the
// site, a test's own, not walked); it writes the findings to `out`, one a line. 2 for a command line it
// cannot take, 1 when the table cannot be read or the output not written, else 0.
inline int RunRootWalk(const std::vector<std::string>& args, std::ostream& out) {
    std::vector<WalkRoot> roots;
    std::vector<std::string> ignored;
    std::string table;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--table" || a == "--runtime" || a == "--state" || a == "--ignore") && i + 1 == args.size())
            return 2;
        if (a == "--table")
            table = args[++i];
        else if (a == "--ignore")
            ignored.push_back(args[++i]);
        else if (a == "--runtime")
            roots.push_back({WalkRoot::Kind::Runtime, args[++i]});
        else if (a == "--state")
            roots.push_back({WalkRoot::Kind::State, args[++i]});
        else
            roots.push_back({WalkRoot::Kind::Unknown, a});
    }
    if (roots.empty()) return 2;
    std::vector<RootPathRow> rows;
    if (!table.empty()) {
        rows = ReadRootPathTable(table);
        if (rows.empty()) return 1;
    }
    for (const std::string& line :
         RootEntriesThisAccountCouldChange(roots, table.empty() ? nullptr : &rows, ignored))
        out << line << '\n';
    return out ? 0 : 1;
}

}  // namespace lpr_testing
