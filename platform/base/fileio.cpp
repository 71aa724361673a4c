// Short-write and short-read loops and atomic file replacement.
#include "platform/base/fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/base/access.h"

namespace platform {

bool WriteFully(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AppendWhole(int fd, const void* data, size_t size) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    if (WriteFully(fd, data, size)) return true;
    const int error = errno;
    // Shrinking a file needs no room, so the cut succeeds on a full disk too.
    while (::ftruncate(fd, end) != 0 && errno == EINTR) {
    }
    errno = error;
    return false;
}

bool WriteFullyAt(int fd, const void* data, size_t size, off_t offset, size_t* written) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = done;
    return done == size;
}

bool ReadPaddedAt(int fd, void* data, size_t size, off_t offset) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, p + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    std::memset(p + got, 0, size - got);
    return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& target, const void* data, size_t size, mode_t mode) {
    std::filesystem::path temp = target;
    temp += ".new";
    // The new file is made afresh, never opened through whatever stands in its place (a writer that died
    // left it, or another account put a link there).
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Exactly the mode asked for, whatever the umask, and never for every account: the group part only
    // for the installation's group.
    mode_t wanted = mode & 0770;
    if (wanted & 070) {
        const std::optional<gid_t> group = SharedGroupId();
        struct stat st {};
        if (!group || ::fstat(fd, &st) != 0 ||
            (st.st_gid != *group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0))
            wanted &= 0700;
    }
    bool ok = ::fchmod(fd, wanted) == 0;
    ok = ok && WriteFully(fd, data, size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
    }
    return ok;
}

namespace {
bool LockNoWait(int fd, int kind) {
    for (;;) {
        if (flock(fd, kind | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) errno = EACCES;
        return false;
    }
}
}  // namespace

bool LockExclusiveNoWait(int fd) { return LockNoWait(fd, LOCK_EX); }

namespace {
// The turn: a write lock of the open file description on the file's first byte. Such locks and flock
// do not meet, so the turn never stands in the way of the lock itself.
bool SetTurn(int fd, short type) {
    struct flock turn {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_start = 0;
    turn.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &turn) == 0) return true;
        if (errno != EINTR) return false;
    }
}
}  // namespace

bool LockExclusiveWithin(int fd, uint32_t waitMs, const std::function<void()>& onWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool told = false;
    uint32_t pauseUs = 100;
    // False (errno ETIMEDOUT) once the time is out; else a pause, short enough that waiters who look
    // at different moments have about the same chance when the turn comes free.
    const auto pause = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        if (!told && onWait) onWait();
        told = true;
        ::usleep(pauseUs);
        pauseUs = std::min<uint32_t>(pauseUs * 2, 1000);
        return true;
    };
    bool turn = false;
    for (;;) {
        if (SetTurn(fd, F_WRLCK)) {
            turn = true;
            break;
        }
        // A descriptor that cannot hold the turn (not open for writing) waits for the lock alone.
        if (errno != EAGAIN && errno != EACCES) break;
        if (!pause()) return false;
    }
    bool locked = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || !pause()) break;
    }
    const int err = errno;
    if (turn) SetTurn(fd, F_UNLCK);
    errno = err;
    return locked;
}

pid_t LockHolderOf(dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:123456 0 EOF"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos) continue;
        char kind[16] = {}, advisory[16] = {}, access[16] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long node = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, advisory, access, &pid,
                        &major, &minor, &node) == 7 &&
            makedev(major, minor) == device && static_cast<ino_t>(node) == inode && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

bool LockSharedNoWait(int fd) { return LockNoWait(fd, LOCK_SH); }

int OpenExclusiveNoWait(const std::filesystem::path& file, int flags, mode_t mode) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0 || LockExclusiveNoWait(fd)) return fd;
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return -1;
}

FileRead ReadOpenedRegularFile(int fd, size_t maxBytes, std::string& out, struct stat* info) {
    out.clear();
    struct stat st {};
    FileRead result = FileRead::Ok;
    if (::fstat(fd, &st) != 0) {
        result = FileRead::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        result = FileRead::NotRegular;
    } else if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
        result = FileRead::TooLarge;
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // One byte more than the bound is asked for, so a file that grows meanwhile is still refused.
        char extra = 0;
        for (;;) {
            const bool inBody = got < out.size();
            const ssize_t n = inBody ? ::read(fd, out.data() + got, out.size() - got) : ::read(fd, &extra, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = FileRead::Failed;
                break;
            }
            if (n == 0) {
                out.resize(got);
                break;
            }
            if (!inBody) {
                if (got >= maxBytes) {
                    result = FileRead::TooLarge;
                    break;
                }
                out.push_back(extra);
                ++got;
                continue;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (result != FileRead::Ok) out.clear();
    if (info) *info = st;
    return result;
}

FileRead ReadRegularFile(const std::filesystem::path& file, size_t maxBytes, std::string& out,
                         struct stat* info) {
    out.clear();
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    return ReadOpenedRegularFile(fd, maxBytes, out, info);
}

const char* FileReadText(FileRead result) {
    switch (result) {
        case FileRead::Ok:
            return "read";
        case FileRead::Missing:
            return "missing";
        case FileRead::NotRegular:
            return "not a regular file";
        case FileRead::TooLarge:
            return "too large";
        case FileRead::Failed:
            break;
    }
    return "unreadable";
}

FileStamp StampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

bool IsSettled(const FileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = [](const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return ns(now) - std::max(ns(stamp.modified), ns(stamp.changed)) > 200000000;  // 0.2 s
}

bool ReadFileStamp(const std::filesystem::path& file, FileStamp& stamp) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    stamp = StampOf(info);
    return true;
}

}  // namespace platform
