// The access rule of access.h: settings, group lookup, and folder and file creation with fixed modes
// (the process umask never decides who may open a shared object).
#include "platform/base/access.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/printable_name.h"

namespace platform {
namespace {

std::string Setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

}  // namespace

namespace {
std::string& GroupNameForTesting() {
    static std::string name;
    return name;
}
}  // namespace

const std::string& SharedGroupName() {
    static const std::string name = Setting("LPR_SHARED_GROUP", "lpr");
    const std::string& testing = GroupNameForTesting();
    return testing.empty() ? name : testing;
}

void SetSharedGroupNameForTesting(const std::string& name) { GroupNameForTesting() = name; }

const std::string& AdminGroupName() {
    static const std::string name = Setting("LPR_ADMIN_GROUP", "sudo");
    return name;
}

std::optional<gid_t> GroupIdByName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    for (;;) {
        const int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 22)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        return found->gr_gid;
    }
}

std::optional<gid_t> SharedGroupId() { return GroupIdByName(SharedGroupName()); }

mode_t FileModeFor(Sharing sharing) { return sharing == Sharing::Group && SharedGroupId() ? 0660 : 0600; }

mode_t FolderModeFor(Sharing sharing) { return sharing == Sharing::Group && SharedGroupId() ? 02770 : 0700; }

namespace {

// Makes `folder` and its missing parents; `onTheWay` marks a parent, which is made sticky when shared.
bool CreateFolders(const std::filesystem::path& folder, Sharing sharing, bool onTheWay) {
    if (folder.empty()) return false;
    // "a/b/" is the folder "a/b" itself.
    if (!folder.has_filename() && folder.has_relative_path())
        return CreateFolders(folder.parent_path(), sharing, onTheWay);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder on the way of this account's, made before it had to be sticky, becomes sticky now.
        if (onTheWay && sharing == Sharing::Group && st.st_uid == ::geteuid() && (st.st_mode & S_IWGRP) &&
            !(st.st_mode & S_ISVTX))
            ::chmod(folder.c_str(), (st.st_mode & 07777) | S_ISVTX);
        return true;
    }
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !CreateFolders(parent, sharing, true)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST;
    ApplyFolderAccess(folder, sharing);
    // A folder on the way holds the folders of several accounts: none may rename another's.
    if (onTheWay && sharing == Sharing::Group && ::lstat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWGRP))
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_ISVTX);
    return true;
}

}  // namespace

bool CreateFoldersWithAccess(const std::filesystem::path& folder, Sharing sharing) {
    return CreateFolders(folder, sharing, false);
}

void ApplyFolderAccess(const std::filesystem::path& folder, Sharing sharing) {
    // Set after creation (made 0700): mkdir's mode passes through the umask, and the group must be
    // set before others may enter.
    if (sharing != Sharing::Group) return;
    if (auto gid = SharedGroupId()) {
        if (::chown(folder.c_str(), static_cast<uid_t>(-1), *gid) == 0)
            ::chmod(folder.c_str(), FolderModeFor(sharing));
    }
}

void ApplyFileAccess(int fd, Sharing sharing) {
    if (fd < 0) return;
    if (sharing == Sharing::Group) {
        if (auto gid = SharedGroupId()) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_gid != *gid) {
                if (::fchown(fd, static_cast<uid_t>(-1), *gid) != 0) {
                    ::fchmod(fd, 0600);  // not in the group: keep the file to its owner
                    return;
                }
            }
        }
    }
    ::fchmod(fd, FileModeFor(sharing));
}

namespace {

// A folder that may hold shared state for this account: root's, its own, or (as `trust` allows) one
// that another account of the installation shares with its group and not with others (reached without
// links, so it cannot lead elsewhere).
bool TrustedFolder(const struct stat& st, FolderTrust trust) {
    if (!S_ISDIR(st.st_mode)) return false;
    // Only root or this account can have opened a folder of theirs to others.
    if (st.st_uid == 0 || st.st_uid == ::geteuid()) return true;
    if (trust == FolderTrust::OwnForRoot && ::geteuid() == 0) return false;
    const std::optional<gid_t> group = SharedGroupId();
    return group && st.st_gid == *group && (st.st_mode & S_IWOTH) == 0;
}

// A folder that only `owner` writes: a real folder of that owner that neither a group nor others may
// write.
bool OwnedFolder(const struct stat& st, uid_t owner) {
    return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 022) == 0;
}

// What stands in a folder's place, set aside (see SetEntryAside).
bool SetAside(int parent, const std::string& name, const std::string& shown, const struct stat& found) {
    return SetEntryAside(parent, name, shown, "a folder", &found);
}

}  // namespace

namespace {

// What an entry is, for a line: "a folder".
const char* EntryKind(mode_t mode) {
    return S_ISLNK(mode)    ? "a link"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISREG(mode)  ? "a file"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISFIFO(mode) ? "a FIFO"
                            : "a device";
}

// What an entry is and whose, for a line: "a folder of account lprtest-member (uid 1001)".
std::string EntryDescription(const struct stat& st) {
    const char* kind = EntryKind(st.st_mode);
    if (st.st_uid == 0) return std::string(kind) + " of root";
    struct passwd pw {};
    struct passwd* owner = nullptr;
    std::vector<char> buf(16384);
    const bool named = getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &owner) == 0 && owner;
    return std::string(kind) + " of " +
           (named ? "account " + PrintableName(owner->pw_name) + " (uid " + std::to_string(st.st_uid) + ")"
                  : "uid " + std::to_string(st.st_uid));
}

}  // namespace

bool SetEntryAside(int parent, const std::string& name, const std::string& shown, const char* what,
                   const struct stat* found) {
    static std::atomic<unsigned> asideCount{0};
    struct stat holder {};
    if (::fstat(parent, &holder) != 0 || holder.st_uid != ::geteuid()) {
        DebugPrintf("platform: %s refused (a link, not %s, or another account's)",
                    PrintableName(shown).c_str(), what);
        errno = EACCES;
        return false;
    }
    // Two processes of this account that found one entry at the same moment: the first sets it aside and
    // makes its own, which the second must not set aside in turn.
    struct stat named {};
    const bool there = ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && (!there || named.st_dev != found->st_dev || named.st_ino != found->st_ino)) return true;
    // A new name, never one that stands there already: another account may have made the name this
    // process would use first (in a folder the group shares), and renaming onto it would replace its
    // entry or, for a folder, fail. A taken name is given up for a number nobody can foresee.
    std::string aside =
        name + ".refused." + std::to_string(::getpid()) + "." + std::to_string(asideCount.fetch_add(1));
    bool moved = false;
    for (int attempt = 0; attempt < 8 && !moved; ++attempt) {
        moved = ::renameat2(parent, name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0;
        if (moved || errno != EEXIST) break;
        uint32_t number = 0;
        if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) break;
        aside = name + ".refused." + std::to_string(::getpid()) + "." + std::to_string(number);
    }
    if (!moved) {
        errno = EACCES;
        return false;
    }
    ErrorPrintf("platform: %s was not %s of this installation (%s); set aside as %s",
                PrintableName(shown).c_str(), what,
                there ? EntryDescription(named).c_str() : "a link or another account's",
                PrintableName(aside).c_str());
    return true;
}

void SetAsideOthersEntries(int folder, const std::string& shown) {
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name.find(".refused.") == std::string::npos) names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
            continue;
        SetEntryAside(folder, name, shown + "/" + name, EntryKind(st.st_mode), &st);
    }
}

bool EnsureOwnedFolder(const std::filesystem::path& folder, uid_t owner) {
    const std::filesystem::path parentPath = folder.has_parent_path() ? folder.parent_path() : ".";
    const int parent = ::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0) return false;
    const std::string name = folder.filename().string();
    bool usable = false;
    for (int attempt = 0; attempt < 4 && !usable; ++attempt) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || ::geteuid() != owner) break;
            const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) break;
            // Root's folder is readable by the installation's group.
            const std::optional<gid_t> gid = SharedGroupId();
            if (made && owner == 0 && gid) {
                const int fd =
                    ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0 && ::fchown(fd, 0, *gid) == 0) ::fchmod(fd, 0750);
                if (fd >= 0) ::close(fd);
            }
            continue;
        }
        usable = OwnedFolder(st, owner);
        // Root's folder made without the installation's group (by a process that knew none) is the
        // group's to read, now that there is one.
        if (usable && owner == 0 && ::geteuid() == 0) {
            const std::optional<gid_t> gid = SharedGroupId();
            if (gid && (st.st_gid != *gid || (st.st_mode & 07777) != 0750)) {
                const int fd =
                    ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0 && ::fchown(fd, 0, *gid) == 0) ::fchmod(fd, 0750);
                if (fd >= 0) ::close(fd);
            }
        }
        // A link, a file or a folder that others may write found in its place is set aside by its owner
        // when it also owns the folder that holds it; the next round makes its own.
        if (!usable && (::geteuid() != owner || !SetAside(parent, name, folder.string(), st))) break;
    }
    ::close(parent);
    if (!usable) errno = EACCES;
    return usable;
}

namespace {

// The mode a folder of `use` is made with, given whether the group could be set on it.
mode_t ModeOfUse(FolderUse use, bool grouped) {
    if (!grouped) return use == FolderUse::Shared ? (0700 | S_ISVTX) : 0700;
    return use == FolderUse::Shared ? (02770 | S_ISVTX) : 02750;
}

// Runs fchmod on the folder opened as `fd` (a path descriptor will do): opened again for reading,
// which its owner may.
bool ChangeFolderMode(int fd, mode_t mode) {
    const int writable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (writable < 0) return false;
    const bool changed = ::fchmod(writable, mode) == 0;
    ::close(writable);
    return changed;
}

// A folder of this account's brought to its use (see OpenFolderAt).
void BringToUse(int fd, const struct stat& st, FolderUse use, const std::string& shown) {
    const mode_t mode = st.st_mode & 07777;
    if (use == FolderUse::Own && (mode & (S_IWGRP | S_IWOTH))) {
        // Made by an older installation for the group to write: its owner's alone from now on.
        if (ChangeFolderMode(fd, mode & ~(S_IWGRP | S_IWOTH | S_ISVTX)))
            ErrorPrintf("platform: %s was writable by other accounts (mode %04o); now its owner's alone",
                        shown.c_str(), static_cast<unsigned>(mode));
        return;
    }
    // Made without the installation's group (by a process that knew none) or before a shared folder had
    // to be sticky: the group's as its use says, now that there is one.
    const std::optional<gid_t> gid = SharedGroupId();
    if (gid && (st.st_gid != *gid || mode != ModeOfUse(use, true))) {
        const int writable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool grouped =
            writable >= 0 && (st.st_gid == *gid || ::fchown(writable, static_cast<uid_t>(-1), *gid) == 0);
        if (writable >= 0) ::close(writable);
        if (grouped) ChangeFolderMode(fd, ModeOfUse(use, true));
        return;
    }
    if (use == FolderUse::Shared && (mode & S_IWGRP) && !(mode & S_ISVTX))
        ChangeFolderMode(fd, mode | S_ISVTX);
}

}  // namespace

int OpenFolderAt(int parent, const std::string& name, FolderUse use, const std::string& shown,
                 FolderTrust trust) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A path descriptor: walking on needs only search permission, as a plain path would.
        int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent, name.c_str(), 0700) == 0) {
                // Opened for reading (this account made it) so that its group and mode can be set.
                fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    const std::optional<gid_t> gid = SharedGroupId();
                    const bool grouped = gid && ::fchown(fd, static_cast<uid_t>(-1), *gid) == 0;
                    ::fchmod(fd, ModeOfUse(use, grouped));
                }
            } else if (errno == EEXIST) {
                continue;
            } else {
                return -1;
            }
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && TrustedFolder(st, trust)) {
            if (st.st_uid == ::geteuid()) BringToUse(fd, st, use, shown);
            return fd;
        }
        const int err = fd >= 0 ? EACCES : errno;
        if (fd >= 0) ::close(fd);
        if (err != ELOOP && err != ENOTDIR && err != EACCES) {
            errno = err;
            return -1;
        }
        // What could not be opened as a folder (a link, a file) is looked at where it stands.
        if (fd < 0 && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!SetAside(parent, name, shown, st)) return -1;
    }
    errno = EACCES;
    return -1;
}

bool MakeOwnersAlone(const std::filesystem::path& folder, const char* what) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool alone = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    const mode_t mode = st.st_mode & 07777;
    if (alone && (mode & (S_IWGRP | S_IWOTH | S_ISVTX))) {
        alone = ChangeFolderMode(fd, mode & ~(S_IWGRP | S_IWOTH | S_ISVTX));
        if (alone && what && (mode & (S_IWGRP | S_IWOTH)))
            ErrorPrintf(
                "platform: the %s %s was writable by other accounts (mode %04o); now its owner's alone", what,
                folder.c_str(), static_cast<unsigned>(mode));
    }
    ::close(fd);
    return alone;
}

bool FolderIsTrusted(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & S_IWOTH)) {
        errno = EACCES;
        return false;
    }
    return true;
}

namespace {

std::string UserName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return "gid " + std::to_string(gid);
}

// "owned by root, group root, mode 0700"
std::string Ownership(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owned by " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " + mode;
}

// Why this account may not enter or write in a folder it can see: who owns it, and a hint when root
// made it without the installation's shared group.
std::string NotForThisAccount(const std::filesystem::path& folder, const struct stat& st, const char* what) {
    std::string why = folder.string() + " (" + Ownership(st) + ") " + what + " by this account";
    const std::optional<gid_t> shared = SharedGroupId();
    if (st.st_uid == 0 && (!shared || st.st_gid != *shared || (st.st_mode & 070) != 070))
        why += ": root made it without sharing it with the group \"" + SharedGroupName() +
               "\" (remove it while nothing runs, or run as root)";
    return why;
}

}  // namespace

std::string FolderProblem(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        const int error = errno;
        if (error == EACCES) {
            // A folder on the way may not be entered: name the first one.
            std::filesystem::path on = folder.root_path();
            for (const std::filesystem::path& part : folder.relative_path().parent_path()) {
                on /= part;
                struct stat up {};
                if (::stat(on.c_str(), &up) == 0 && ::access(on.c_str(), X_OK) != 0)
                    return NotForThisAccount(on, up, "may not be entered");
            }
        }
        if (error == ENOENT) return folder.string() + " is missing";
        return folder.string() + " cannot be read: " + std::strerror(error);
    }
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a real folder (a link or a file)";
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return folder.string() + " (" + Ownership(st) + ") belongs to another account";
    if (st.st_mode & S_IWOTH)
        return folder.string() + " (" + Ownership(st) + ") may be changed by every account";
    // A root's folder that is root's alone (a root itself, say) is entered and read by the group, never
    // written; any other is written by those who keep their state in it.
    const bool rootsAlone = st.st_uid == 0 && st.st_uid != ::geteuid() && (st.st_mode & S_IWGRP) == 0;
    if (::access(folder.c_str(), rootsAlone ? (R_OK | X_OK) : (R_OK | W_OK | X_OK)) != 0)
        return NotForThisAccount(folder, st, "may not be used");
    return {};
}

}  // namespace platform
