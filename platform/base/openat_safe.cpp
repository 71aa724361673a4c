// Descriptor-relative opens and replacements for folders that other accounts may write.
#include "platform/base/openat_safe.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/access.h"

namespace platform {

bool OthersMayWrite(const struct stat& folder) {
    return folder.st_uid != 0 || (folder.st_mode & S_IWOTH) ||
           ((folder.st_mode & S_IWGRP) && folder.st_gid != 0);
}

int OpenFolderNoFollow(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::filesystem::path& part : folder.relative_path()) {
        if (fd < 0) break;
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link that only root can have put there (root's folder, nobody else may write it) is the
            // installation's own and is followed; any other stops the walk.
            struct stat holder {
            }, entry{};
            if (::fstat(fd, &holder) == 0 && !OthersMayWrite(holder) &&
                ::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode) &&
                entry.st_uid == 0) {
                next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            } else {
                errno = ELOOP;
            }
        }
        const int err = errno;
        ::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

FileRead ReadRegularFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out,
                           struct stat* info) {
    out.clear();
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return FileRead::Missing;
        return errno == ELOOP ? FileRead::NotRegular : FileRead::Failed;
    }
    return ReadOpenedRegularFile(fd, maxBytes, out, info);
}

bool ReplaceFileAt(int folder, const std::string& name, std::string_view bytes, std::optional<mode_t> mode,
                   std::optional<gid_t> group) {
    // "<name>.tmp.<pid>.<number>": the settings writers' form, so that a write killed midway is swept
    // away as theirs is. The number is drawn at random, so that no account can take the name first.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        uint64_t number = 0;
        if (::getrandom(&number, sizeof number, 0) != sizeof number) return false;
        temp = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(number % 1000000000000ull);
        fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    if (group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        // Not a member of that group: the file keeps this account's group.
    }
    bool ok =
        (!mode || ::fchmod(fd, *mode) == 0) && WriteFully(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temp.c_str(), 0);
        errno = err;
    }
    return ok;
}

namespace {

// A plain file of this account's: nobody else made it.
bool OwnPlainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

}  // namespace

int OpenOwnFileForAppendAt(int folder, const std::string& name, mode_t mode, const std::string& shown) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Non-blocking: a FIFO in its place answers at once instead of holding the writer.
        int fd = ::openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0) ::fchmod(fd, mode);
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && OwnPlainFile(st)) return fd;
        const int err = fd >= 0 ? EPERM : errno;
        if (fd >= 0) ::close(fd);
        // A link, a folder, a device: only what is not this account's plain file is set aside.
        if (err != ELOOP && err != EPERM && err != EISDIR && err != ENXIO && err != EACCES) {
            errno = err;
            return -1;
        }
        // What could not be opened (a link, a folder) is looked at where it stands.
        if (fd < 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!SetEntryAside(folder, name, shown, "a file", &st)) return -1;
    }
    errno = EACCES;
    return -1;
}

bool AppendToOwnFileAt(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                       const std::string& shown) {
    const int fd = OpenOwnFileForAppendAt(folder, name, mode, shown);
    if (fd < 0) return false;
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    errno = err;
    return written == static_cast<ssize_t>(bytes.size());
}

FileRead ReadOwnFileAt(int folder, const std::string& name, size_t maxBytes, std::string& out,
                       const std::string& shown) {
    struct stat st {};
    const FileRead read = ReadRegularFileAt(folder, name, maxBytes, out, &st);
    if (read == FileRead::Missing || read == FileRead::Failed) return read;
    // Read only by its one name: a second name could be another file of this account's.
    if (read == FileRead::Ok && OwnPlainFile(st) && st.st_nlink == 1) return read;
    out.clear();
    // Another account's file, a link or anything else in the place of this account's file is read as
    // nothing, and set aside by the folder's owner so that its own can take the place.
    // A link was not opened: it is looked at where it stands.
    if (st.st_ino != 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        SetEntryAside(folder, name, shown, "a file", &st);
    errno = read == FileRead::Ok ? EPERM : ELOOP;
    return read == FileRead::TooLarge ? read : FileRead::NotRegular;
}

}  // namespace platform
