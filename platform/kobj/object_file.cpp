// Object files and their lock bytes. Three single-byte open-file-description locks far beyond any
// content: the guard (exclusive, held only while opening, closing, testing or repairing, and waited for
// within a limit), the holder byte (shared, held by every open of the object) and the creator byte
// (shared, held by create-opens of a block).
// OFD locks belong to the open file, so two opens in one process count as two holders, and the kernel
// releases them when the process dies; descriptors are close-on-exec, so children do not inherit them.
// The files live in memory (the runtime root when it is a memory file system, else a folder of this
// root's own in /dev/shm), so the blocks and event words never reach a disk; the last close removes
// the file, and an opener that finds its file removed under it opens the name again.
#include "platform/kobj/object_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/locks.h"
#include "platform/base/sandbox.h"

namespace platform::kobj_detail {
namespace {

constexpr off_t kHolderByte = kGuardByte + 1;
constexpr off_t kCreatorByte = kGuardByte + 2;
// The longest an open, close or repair waits for the guard. Others hold it for a moment (the longest
// is the clearing or reserving of a large block); a process stopped, or a member of the group that
// takes it and keeps it, must not hold this process: the step is then left undone.
constexpr auto kGuardWait = std::chrono::milliseconds(5000);

// Sets or clears a lock without waiting: false (errno EAGAIN) when another open file holds one that
// conflicts.
bool SetLock(int fd, short type, off_t at) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file holds a lock on the byte that a write lock would conflict with.
bool OthersHold(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // when in doubt, treat the object as live
    return fl.l_type != F_UNLCK;
}

// Takes the guard of `fd` within kGuardWait, looking again after a pause that grows from a tenth of a
// millisecond to ten; false (errno ETIMEDOUT) when another open file kept it all that time.
bool TakeGuard(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kGuardWait;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (SetLock(fd, F_WRLCK, kGuardByte)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

class Guard {
  public:
    // `without` tells what becomes of the step when the guard is not had in time, for the log line.
    Guard(int fd, const char* without) : fd_(fd), held_(TakeGuard(fd)) {
        if (!held_ && errno == ETIMEDOUT) {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            std::error_code ec;
            const std::string path = std::filesystem::read_symlink(link, ec).string();
            ErrorPrintf("platform: another process kept the lock of %s for %lld ms; %s", path.c_str(),
                        static_cast<long long>(kGuardWait.count()), without);
            errno = ETIMEDOUT;
        }
    }
    ~Guard() {
        if (held_) SetLock(fd_, F_UNLCK, kGuardByte);
    }
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_;
};

bool InSharedMemoryFolder(const std::string& path) { return path.rfind("/dev/shm/", 0) == 0; }

bool InMemoryFileSystem(const char* folder) {
    struct statfs fs {};
    if (statfs(folder, &fs) != 0) return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

}  // namespace

namespace {

// The file in a runtime root that names its object folder in /dev/shm, and the mark in that folder
// that names its runtime root, so that the folder of a root that is gone can be told from one in use.
constexpr const char* kFolderRecord = "kobj.folder";
constexpr const char* kRootMark = ".root";
// What a sweeper puts between a gone root's folder name and its own process id as it claims the folder.
constexpr const char* kClaimedMark = "-sweep-";

// Whose folders of objects, and whose record that names the object folder, may be used: root's, this
// account's, and for an account other than root those another account shares with the installation's
// group. A root host takes only its own, so that no member can own, choose or swap its objects.
bool OwnerTrusted(const struct stat& st) {
    if (st.st_uid == 0 || st.st_uid == geteuid()) return true;
    const std::optional<gid_t> group = SharedGroupId();
    return geteuid() != 0 && group && st.st_gid == *group;
}

bool ValidFolderName(const std::string& name) {
    if (name.size() < 8 || name.size() > 40 || name.rfind("lpr", 0) != 0) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The object folder that the record in the open root folder names, when the record (a regular file
// nobody else may write) and the folder (a real folder nobody else may write) may both be trusted;
// empty otherwise (*present tells whether a record was there at all).
std::string ReadFolderRecord(int rootFd, bool* present) {
    *present = false;
    const int fd = openat(rootFd, kFolderRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *present = errno != ENOENT;
        return {};
    }
    *present = true;
    struct stat st {};
    char buf[64] = {};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 &&
                    OwnerTrusted(st) && st.st_size > 0 && st.st_size < 64 &&
                    pread(fd, buf, size_t(st.st_size), 0) == st.st_size;
    close(fd);
    const std::string name(buf);
    if (!ok || !ValidFolderName(name)) return {};
    const std::string folder = "/dev/shm/" + name;
    struct stat fs {};
    if (lstat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode) || (fs.st_mode & S_IWOTH) != 0 ||
        !OwnerTrusted(fs))
        return {};
    return folder;
}

// Makes a new object folder in /dev/shm under a name nobody can foresee (so nobody can take it first),
// marked with its runtime root; its name, without the folder.
std::string MakeSharedMemoryFolder(const std::string& root) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t bytes[10];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
        std::string name = "lpr";
        for (uint8_t b : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            name += hex;
        }
        const std::string folder = "/dev/shm/" + name;
        if (mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        mode_t mode = FolderModeFor(Sharing::Group);
        if (mode != 0700) {
            if (auto gid = SharedGroupId(); !gid || chown(folder.c_str(), static_cast<uid_t>(-1), *gid) != 0)
                mode = 0700;
        }
        // Sticky: a member of the group cannot rename or remove what another account made in it.
        chmod(folder.c_str(), mode | S_ISVTX);
        const int mark = open((folder + "/" + kRootMark).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
        const bool written = mark >= 0 && WriteFully(mark, root.data(), root.size());
        if (mark >= 0) close(mark);
        if (!written) {
            unlink((folder + "/" + kRootMark).c_str());
            rmdir(folder.c_str());
            return {};
        }
        return name;
    }
    return {};
}

void RemoveSharedMemoryFolder(const std::string& name) {
    const std::string folder = "/dev/shm/" + name;
    unlink((folder + "/" + kRootMark).c_str());
    rmdir(folder.c_str());
}

void SweepVanishedRoots();

// Every process that uses a root's object folder in /dev/shm holds a shared lock on this byte of the
// folder's mark for as long as it runs; the last one to end in order takes it exclusively, which no
// process can then join, and removes the folder with everything its processes left in it.
constexpr off_t kPresenceByte = off_t(1) << 40;
constexpr auto kPresenceWait = std::chrono::milliseconds(5000);

struct Presence {
    int markFd = -1;
    pid_t pid = 0;       // the process that took the share: a child forked from it shares the lock
    bool owner = false;  // this account made the folder: only it can remove the folder's mark
    std::string root;
    std::string name;
};

// Never destroyed: the leave at exit runs after other static objects may have gone.
Presence& ThisPresence() {
    static Presence* presence = new Presence;
    return *presence;
}

// Removes the entries of the open folder `fd` that are not folders, except `keep`; never follows a link.
void RemoveFilesAt(int fd, const char* keep) {
    const int listFd = dup(fd);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && (!keep || name != keep)) names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            RemoveFilesAt(sub, nullptr);
            close(sub);
            unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, name.c_str(), 0);
        }
    }
}

// At the end of the process: when no other process of the root uses its folder, removes the record
// that names it, the objects' files its processes left behind, its mark and the folder itself. The
// exclusive lock taken first keeps every new process of the root out until this process has ended;
// such a process then finds the mark removed and makes a new folder.
void LeaveFolder() {
    Presence& p = ThisPresence();
    if (p.markFd < 0 || !p.owner || p.pid != getpid()) return;
    if (!SetLock(p.markFd, F_WRLCK, kPresenceByte)) return;  // another process of the root is there
    const int rootFd = open(p.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd >= 0) {
        const int record = openat(rootFd, kFolderRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (record >= 0) {
            char buf[64] = {};
            struct stat st {};
            const bool ours = fstat(record, &st) == 0 && S_ISREG(st.st_mode) &&
                              pread(record, buf, sizeof buf - 1, 0) == ssize_t(p.name.size()) &&
                              p.name == buf;
            close(record);
            if (ours) unlinkat(rootFd, kFolderRecord, 0);
        }
        close(rootFd);
    }
    const std::string folder = "/dev/shm/" + p.name;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat folderSt {
    }, markSt{}, markAt{};
    // Only the folder whose mark this process holds: a folder swapped in under the name is left alone.
    const bool same = fstat(p.markFd, &markSt) == 0 &&
                      fstatat(fd, kRootMark, &markAt, AT_SYMLINK_NOFOLLOW) == 0 &&
                      markSt.st_ino == markAt.st_ino && markSt.st_dev == markAt.st_dev &&
                      fstat(fd, &folderSt) == 0 && folderSt.st_uid == geteuid();
    if (same) {
        RemoveFilesAt(fd, kRootMark);
        unlinkat(fd, kRootMark, 0);
        rmdir(folder.c_str());
    }
    close(fd);
    // The lock stays with the descriptor until the process has ended.
}

// Takes this process's share of the object folder `name` of the root: false when the folder or its
// mark is gone (the last process of the root removed it meanwhile), so that the caller looks again.
bool JoinFolder(const std::string& root, const std::string& name) {
    const std::string folder = "/dev/shm/" + name;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat folderSt {};
    const bool owner = fstat(fd, &folderSt) == 0 && folderSt.st_uid == geteuid();
    int mark = openat(fd, kRootMark, (owner ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    close(fd);
    if (mark < 0) {
        // A member of the group that may not read the mark uses the folder without a share: only the
        // folder's owner removes it, and only after its own last process.
        return errno != ENOENT;
    }
    struct stat st {};
    if (fstat(mark, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(mark);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPresenceWait;
    bool shared = false;
    while (!(shared = SetLock(mark, F_RDLCK, kPresenceByte)) && (errno == EAGAIN || errno == EACCES) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Removed by the root's last process while this one waited: look for the root's folder again.
    if (fstat(mark, &st) != 0 || st.st_nlink == 0) {
        close(mark);
        return false;
    }
    if (!shared) {
        ErrorPrintf("platform: the object folder %s is kept without this process's share of it",
                    folder.c_str());
        close(mark);
        return true;
    }
    Presence& p = ThisPresence();
    p.root = root;
    p.name = name;
    p.owner = owner;
    p.markFd = mark;
    p.pid = getpid();
    // Left in order at exit, and also by an end that skips the teardown (a thread left running by a
    // stop's limit), which would otherwise leave the folder and its record behind.
    static const bool registered = std::atexit(LeaveFolder) == 0;
    static const bool atEnd = (platform::AtEndWithoutTeardown(LeaveFolder), true);
    (void)registered;
    (void)atEnd;
    return true;
}

// The object folder in /dev/shm of the runtime root, as its record names it; made and recorded when
// there is none and `make` is set. A record that cannot be trusted (another account's, a link, or one
// naming a folder that is not the installation's) is set aside when this account owns the runtime
// root; otherwise the folder is refused.
std::string SharedMemoryFolderOf(const std::string& root, bool make) {
    const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) return {};
    std::string folder;
    for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
        bool present = false;
        folder = ReadFolderRecord(rootFd, &present);
        if (!folder.empty() && make && !JoinFolder(root, folder.substr(std::strlen("/dev/shm/")))) {
            folder.clear();
            continue;
        }
        if (!folder.empty() || !make) break;
        if (present) {
            struct stat rootSt {};
            if (fstat(rootFd, &rootSt) != 0 || rootSt.st_uid != geteuid()) {
                ErrorPrintf("platform: the object folder record of %s is refused (not the installation's)",
                            root.c_str());
                break;
            }
            const std::string aside = std::string(kFolderRecord) + ".refused." + std::to_string(getpid());
            if (renameat(rootFd, kFolderRecord, rootFd, aside.c_str()) != 0 && errno != ENOENT) break;
            ErrorPrintf("platform: the object folder record of %s could not be trusted; set aside as %s",
                        root.c_str(), aside.c_str());
            continue;
        }
        const std::string name = MakeSharedMemoryFolder(root);
        if (name.empty()) break;
        // Recorded by linking a finished file, so that a reader never sees half a record and, of two
        // processes making a folder at once, only one records its own.
        const std::string temp = std::string(kFolderRecord) + ".new." + std::to_string(getpid());
        unlinkat(rootFd, temp.c_str(), 0);
        const int fd =
            openat(rootFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        bool recorded = false;
        if (fd >= 0) {
            fchmod(fd, 0644);
            const bool written = WriteFully(fd, name.data(), name.size());
            close(fd);
            recorded = written && linkat(rootFd, temp.c_str(), rootFd, kFolderRecord, 0) == 0;
            unlinkat(rootFd, temp.c_str(), 0);
        }
        if (recorded) {
            SweepVanishedRoots();
            // Read back and joined: the root's last process may have ended and removed it meanwhile.
            continue;
        } else {
            RemoveSharedMemoryFolder(name);
        }
    }
    close(rootFd);
    return folder;
}

}  // namespace

std::string ObjectFolderOf(const std::string& root) {
    if (InMemoryFileSystem(root.c_str()) || !InMemoryFileSystem("/dev/shm")) return root + "/kobj";
    return SharedMemoryFolderOf(root, false);
}

namespace {

// The folder that holds the object files of this runtime root; empty when the runtime root or the
// folder is refused.
std::string MakeObjectFolder() {
    if (!RuntimeRootUsable()) return {};
    const std::string& root = RuntimeRoot();
    if (InMemoryFileSystem(root.c_str()) || !InMemoryFileSystem("/dev/shm")) {
        // Sticky, reached without following a link, and a root host's own: members cannot swap it or
        // what others made in it.
        const int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int fd = rootFd < 0 ? -1
                                  : OpenFolderAt(rootFd, "kobj", FolderUse::Shared, root + "/kobj",
                                                 FolderTrust::OwnForRoot);
        if (rootFd >= 0) close(rootFd);
        if (fd < 0) return {};
        close(fd);
        return root + "/kobj";
    }
    return SharedMemoryFolderOf(root, true);
}

const std::string& ObjectFolder() {
    static const std::string folder = MakeObjectFolder();
    return folder;
}

// Removes the /dev/shm object folders of this account whose runtime root no longer exists and whose
// objects nobody holds: what processes left there when they all ended without closing their objects.
void SweepVanishedRoots() {
    // Other processes make and remove folders here at any moment: every step is asked for its error
    // (a range-for's increment would throw on a folder removed under it) and a folder that vanished is
    // simply passed over.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/shm", ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path folder = it->path();
        const std::string name = folder.filename().string();
        struct stat st {};
        if (name.rfind("lpr", 0) != 0 || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        std::string root;
        if (ReadRegularFile(folder / kRootMark, 4096, root) != FileRead::Ok || root.empty()) continue;
        if (lstat(root.c_str(), &st) == 0 || errno != ENOENT) continue;
        bool held = false;
        std::error_code walk;
        for (std::filesystem::recursive_directory_iterator file(folder, walk), last; !walk && file != last;
             file.increment(walk)) {
            std::error_code kind;
            if (!file->is_regular_file(kind) || file->path().filename() == kRootMark) continue;
            int fd = open(file->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            held = held || OthersHold(fd, kHolderByte);
            close(fd);
        }
        if (held || walk) continue;  // a walk cut short leaves the folder for a later sweep
        // Processes of new roots sweep at the same moment: the one whose rename claims the folder
        // removes it alone, so that none meets a folder emptied under it, stops, and leaves the rest
        // without its mark for every later sweep to pass over. A claimed folder left behind by a
        // sweeper that ended meanwhile keeps its mark and is claimed again by the next.
        const std::string base = name.substr(0, name.find(kClaimedMark));
        const std::filesystem::path claimed =
            folder.parent_path() / (base + kClaimedMark + std::to_string(getpid()));
        if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE) != 0) continue;
        // The mark goes last, so that what an interrupted removal leaves is still known as ours.
        const int fd = open(claimed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        RemoveFilesAt(fd, kRootMark);
        unlinkat(fd, kRootMark, 0);
        close(fd);
        rmdir(claimed.c_str());
    }
}

// Makes the kind's folder of an object file when asked (sticky, shared with the group), reached
// without following a link. The folders are used only while they are real folders of this account
// or root (for an account other than root, also of another account of the group) that others may not
// write; a kind's folder goes with its last object, so an opener may find it removed meanwhile
// (false, errno ENOENT: the caller makes it again).
bool PrepareFolders(const std::string& path, bool create) {
    const std::filesystem::path kindFolder = std::filesystem::path(path).parent_path();
    struct stat st {};
    if (!create) {
        if (lstat(kindFolder.c_str(), &st) != 0) return true;  // nothing there: the open finds nothing
        const bool mine = st.st_uid == 0 || st.st_uid == geteuid();
        // A folder of this account's is made the group's as its use says (one made without the group).
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && SharedGroupId() &&
            (st.st_gid != *SharedGroupId() || (st.st_mode & 07777) != (02770 | S_ISVTX)))
            return PrepareFolders(path, true);
        if (S_ISDIR(st.st_mode) && (mine || ((st.st_mode & S_IWOTH) == 0 && OwnerTrusted(st)))) return true;
    } else {
        const int objects =
            open(kindFolder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int fd = objects < 0 ? -1
                                   : OpenFolderAt(objects, kindFolder.filename(), FolderUse::Shared,
                                                  kindFolder, FolderTrust::OwnForRoot);
        const int err = errno;
        if (objects >= 0) close(objects);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        errno = err;
        if (errno == ENOENT) return false;
    }
    DebugPrintf("platform: object folder %s refused: %s", kindFolder.c_str(),
                FolderProblem(kindFolder).c_str());
    errno = EACCES;
    return false;
}

// A kind's folder in /dev/shm goes with its last object (an opener that just made it again retries);
// the root's folder stays, with its mark, while the root exists.
void RemoveEmptyFolders(const std::string& path) {
    if (!InSharedMemoryFolder(path)) return;
    rmdir(std::filesystem::path(path).parent_path().c_str());
}

const char* KindFolder(Kind kind) {
    switch (kind) {
        case Kind::Event:
            return "event";
        case Kind::Mutex:
            return "mutex";
        case Kind::Memory:
            return "shm";
    }
    return "other";
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Clears a live block that lost all its creators: holes read as zeros and keep the size, so mappings
// of the remaining open-only users stay valid.
bool ZeroContents(int fd, size_t size) {
    if (size == 0) return true;
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        return true;
    std::vector<char> zeros(1 << 20, 0);
    for (size_t done = 0; done < size;) {
        size_t n = std::min(zeros.size(), size - done);
        ssize_t w = pwrite(fd, zeros.data(), n, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// The open's work under the guard lock; `removed` tells that the file was removed after `fd` was
// opened, so the caller opens the name again.
OpenedFile OpenLocked(int fd, const OpenRequest& req, Sharing sharing,
                      const std::function<bool(int fd, bool fresh)>& prepare, bool* removed) {
    OpenedFile out;
    bool ok = false;
    {
        Guard guard(fd, "the open fails");
        struct stat st {};
        if (guard.held() && fstat(fd, &st) == 0 && st.st_nlink == 0) {
            *removed = true;  // its last holder removed it after our open
        } else if (guard.held() && fstat(fd, &st) == 0) {
            size_t size = static_cast<size_t>(st.st_size);
            bool live = OthersHold(fd, kHolderByte) && size > 0;
            bool fresh = false;
            ok = true;
            if (!live) {
                if (!req.create) {
                    errno = ENOENT;
                    ok = false;
                } else {
                    // Nobody holds it: whatever the file holds was left by processes that are gone.
                    ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(req.size)) == 0;
                    if (ok) {
                        ApplyFileAccess(fd, sharing);  // fails harmlessly on a file of another user
                        size = req.size;
                        fresh = true;
                    }
                }
            } else if (!req.create && size < req.size) {
                // Shorter than its kind needs: mapping it would reach past its end.
                errno = EINVAL;
                ok = false;
            } else if (req.create) {
                if (req.kind == Kind::Memory && !OthersHold(fd, kCreatorByte)) ok = ZeroContents(fd, size);
                if (ok && req.size > size) {
                    ok = ftruncate(fd, static_cast<off_t>(req.size)) == 0;
                    size = req.size;
                }
            }
            if (ok) ok = prepare(fd, fresh);
            if (ok) ok = SetLock(fd, F_RDLCK, kHolderByte);
            if (ok && req.create && req.kind == Kind::Memory) ok = SetLock(fd, F_RDLCK, kCreatorByte);
            if (ok) {
                out.existed = live;
                out.size = size;
            }
        }
    }
    if (!ok) {
        int err = errno;
        close(fd);
        errno = err;
        return out;
    }
    out.fd = fd;
    return out;
}

}  // namespace

}  // namespace platform::kobj_detail

namespace platform {

std::string NamedObjectsUnavailable() {
    if (!RuntimeRootUsable())
        return "the runtime root " + RuntimeRoot() +
               " is refused (not a folder of this account or root, or writable by others)";
    if (kobj_detail::ObjectFolder().empty())
        return "the folder of named objects of the runtime root " + RuntimeRoot() +
               " is refused (a link, or a folder or record that another account made)";
    return {};
}

}  // namespace platform

namespace platform::kobj_detail {

std::string_view StripNamespace(std::string_view name) {
    if (StartsWith(name, "Global\\")) return name.substr(7);
    if (StartsWith(name, "Local\\")) return name.substr(6);
    return name;
}

std::string ObjectPath(Kind kind, std::string_view name) {
    std::string_view bare = StripNamespace(name);
    std::string file;
    for (size_t i = 0; i < bare.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bare[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || (c == '.' && i > 0) || c >= 0x80;
        if (keep) {
            file += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            file += buf;
        }
    }
    if (file.size() > 200) {
        // File names stop at 255 bytes: keep a readable head and a hash of the whole name.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bare) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char buf[24];
        std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(h));
        file = file.substr(0, 180) + buf;
    }
    const std::string& folder = ObjectFolder();
    if (folder.empty()) {
        errno = EACCES;
        return {};
    }
    return folder + "/" + KindFolder(kind) + "/" + file;
}

namespace {

std::mutex g_asideObserverLock;
std::function<void(const std::string&)> g_asideObserver;

void TellAsideObserver(const std::string& path) {
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> hold(g_asideObserverLock);
        observer = g_asideObserver;
    }
    if (observer) observer(path);
}

// Renames the object file open as `fd` (another account's), which this root process found at `path`, to
// "<file>.refused.<pid>.<n>" in its folder, with a line. Only while the name still leads to that file,
// and under its guard: another root process that found the same file (a host and its worker open one
// slot's objects at the same moment) may have set it aside already and made its own object under the
// name, and renaming that one would part its holders from every later opener of the name; the last
// holder of the file removes it under the same guard. A member that keeps the guard past its limit
// delays the step, never stops it. True when the file was set aside or the name no longer leads to it:
// the caller opens the name again.
bool SetObjectAside(int fd, const std::string& path) {
    struct stat found {};
    if (fstat(fd, &found) != 0) return false;
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    const int folder = open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    bool gone = false;
    {
        Guard guard(fd, "it is set aside without the lock");
        gone = SetEntryAside(folder, name, path, "an object", &found);
    }
    close(folder);
    return gone;
}

}  // namespace

OpenedFile OpenObjectFile(const OpenRequest& req, const std::function<bool(int fd, bool fresh)>& prepare) {
    OpenedFile out;
    if (StripNamespace(req.name).empty()) {
        errno = EINVAL;
        return out;
    }
    const std::string path = ObjectPath(req.kind, req.name);
    if (path.empty()) return out;  // the runtime root is refused
    const Sharing sharing = req.access == ObjectAccess::AllUsers ? Sharing::Group : Sharing::OwnerOnly;
    // A last holder may remove the file (and its folder) between our open and our guard: open again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!PrepareFolders(path, req.create)) {
            if (errno == ENOENT && req.create) continue;
            return out;
        }
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (req.create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno == ENOENT && req.create) continue;
            return out;
        }
        // An object of this account's own is never one another account made: a root process takes the
        // name back (the other's file is set aside and root makes its own), any other account is refused.
        // A file another account may open is no closed object's either, whoever made it.
        struct stat st {};
        if (req.access == ObjectAccess::OwnerOnly && (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
                                                      (req.closedFileOnly && (st.st_mode & 077) != 0))) {
            bool takenBack = false;
            if (req.create && geteuid() == 0) {
                TellAsideObserver(path);
                takenBack = SetObjectAside(fd, path);
            }
            close(fd);
            if (takenBack) continue;
            errno = EACCES;
            return out;
        }
        bool removed = false;
        out = OpenLocked(fd, req, sharing, prepare, &removed);
        if (!removed) {
            if (out.fd >= 0) out.path = path;
            return out;
        }
    }
    errno = EAGAIN;
    return out;
}

namespace {

// Under the guard lock of `fd`: when no holder is left, empties the file and removes it. True when it
// was removed.
bool RemoveWhenUnheld(int fd, const std::string& path) {
    if (OthersHold(fd, kHolderByte)) return false;
    if (ftruncate(fd, 0) != 0) {
        // The next creator resets the file anyway.
    }
    // Removed only while the name still leads to this file; an opener waiting for the guard sees it
    // gone and opens the name afresh.
    struct stat mine {
    }, named{};
    if (path.empty() || fstat(fd, &mine) != 0 || mine.st_nlink == 0 || lstat(path.c_str(), &named) != 0 ||
        named.st_ino != mine.st_ino || named.st_dev != mine.st_dev || unlink(path.c_str()) != 0)
        return false;
    RemoveEmptyFolders(path);
    return true;
}

}  // namespace

void CloseObjectFile(int fd, const std::string& path) {
    if (fd < 0) return;
    {
        Guard guard(fd, "the file is left to the next opener");
        SetLock(fd, F_UNLCK, kCreatorByte);
        SetLock(fd, F_UNLCK, kHolderByte);
        if (guard.held()) RemoveWhenUnheld(fd, path);
    }
    close(fd);
}

void SetAsideObserverForTesting(std::function<void(const std::string& path)> observer) {
    std::lock_guard<std::mutex> hold(g_asideObserverLock);
    g_asideObserver = std::move(observer);
}

bool RemoveUnheldObject(Kind kind, std::string_view name) {
    if (StripNamespace(name).empty()) return false;
    const std::string path = ObjectPath(kind, name);
    if (path.empty() || !PrepareFolders(path, false)) return false;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool removed = false;
    {
        Guard guard(fd, "it is left in place");
        removed = guard.held() && RemoveWhenUnheld(fd, path);
    }
    close(fd);
    return removed;
}

bool UnderGuard(int fd, const char* without, const std::function<void()>& work) {
    Guard guard(fd, without);
    if (!guard.held()) return false;
    work();
    return true;
}

bool ObjectInUse(Kind kind, std::string_view name) {
    if (StripNamespace(name).empty()) return false;
    const std::string path = ObjectPath(kind, name);
    if (path.empty() || !PrepareFolders(path, false)) return false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool live;
    {
        Guard guard(fd, "it counts as in use");
        live = OthersHold(fd, kHolderByte);
    }
    close(fd);
    return live;
}

}  // namespace platform::kobj_detail
