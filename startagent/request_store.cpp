// The request file and its sticky folder, used through the folder's descriptor.
#include "startagent/request_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/openat_safe.h"
#include "platform/base/paths.h"
#include "startagent/request_file.h"
#include "startagent/winver.h"

namespace startagent {

namespace {

std::optional<std::filesystem::path> MachineFolder() {
    return platform::KnownFolderPath(platform::KnownFolder::MachineData);
}

// Makes root's own request folder sticky when it is open to others and is not yet (as one made before
// the folder had to be).
bool MakeSticky(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return false;
    if ((st.st_mode & S_ISVTX) || (st.st_mode & 022) == 0) return true;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool made = fd >= 0 && ::fchmod(fd, (st.st_mode & 07777) | S_ISVTX) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

}  // namespace

RequestLocks::RequestLocks(const platform::NamedMutex& mutex, const std::string& who) : mutex_(mutex) {
    const bool root = ::geteuid() == 0;
    if (root) {
        own_ = std::make_unique<platform::RootLock>(kRootRequestLockName, kRequestLockWaitMs);
        if (!own_->Held()) {
            platform::ErrorPrintf("%s: root's own lock of the request file %s cannot be had", who.c_str(),
                                  RequestFileShown().c_str());
            return;
        }
    }
    mutexHeld_ = mutex_ && WaitGlobalMutex(mutex_, root ? kRootRequestLockWaitMs : kRequestLockWaitMs);
    held_ = mutexHeld_ || root;
    if (!mutexHeld_ && root)
        platform::ErrorPrintf(
            "%s: the request file's lock %s is held by another process; going on without it", who.c_str(),
            kRequestLockName);
}

RequestLocks::~RequestLocks() {
    if (mutexHeld_) ReleaseGlobalMutex(mutex_);
}

std::string RequestFileShown() {
    const std::optional<std::filesystem::path> base = MachineFolder();
    return (base ? base->string() : std::string("(no machine data folder)")) + "/" + kMakerFolderName + "/" +
           kRequestFileName;
}

int OpenRequestFolder() {
    const std::optional<std::filesystem::path> base = MachineFolder();
    if (!base) {
        errno = ENOENT;
        return -1;
    }
    // The machine data folder holds the request folder: its owner's alone (root's at a site), so that no
    // member makes or renames a name in it, and for root only a folder of its own (one another account
    // made first in root's folder is set aside), opened from its parent without following a link. The
    // request folder is the group's, where every account of it queues requests.
    std::filesystem::path data = base->lexically_normal();
    if (!data.has_filename()) data = data.parent_path();
    const std::filesystem::path holder = data.parent_path();
    if (!platform::FolderExists(holder)) platform::CreateFoldersWithAccess(holder, platform::Sharing::Group);
    const int above = platform::OpenFolderNoFollow(holder);
    if (above < 0) return -1;
    const int parent = platform::OpenFolderAt(above, data.filename().string(), platform::FolderUse::Own,
                                              data.string(), platform::FolderTrust::OwnForRoot);
    const int aboveErr = errno;
    ::close(above);
    errno = aboveErr;
    if (parent < 0) return -1;
    const std::string shown = (*base / kMakerFolderName).string();
    int folder = platform::OpenFolderAt(parent, kMakerFolderName, platform::FolderUse::Shared, shown,
                                        platform::FolderTrust::OwnForRoot);
    int err = errno;
    ::close(parent);
    if (folder >= 0 && ::geteuid() == 0) {
        struct stat st {};
        if (::fstat(folder, &st) != 0 || st.st_uid != 0 || !MakeSticky(folder)) {
            platform::ErrorPrintf(
                "[VyrStartupAgentLib] the request folder %s is not root's own sticky folder", shown.c_str());
            ::close(folder);
            folder = -1;
            err = EACCES;
        }
    }
    errno = err;
    return folder;
}

RequestRead ReadRequestFileAt(int folder, size_t maxBytes, std::string* content, std::string* why) {
    struct stat st {};
    const platform::FileRead read =
        platform::ReadRegularFileAt(folder, kRequestFileName, maxBytes, *content, &st);
    switch (read) {
        case platform::FileRead::Ok:
            // A second name would be another file's (one that its owner never meant to be a request file).
            if (st.st_nlink == 1) return RequestRead::Read;
            content->clear();
            *why = "a file with more than one name";
            return RequestRead::Refused;
        case platform::FileRead::Missing:
            return RequestRead::Missing;
        case platform::FileRead::NotRegular:
            *why = errno == ELOOP ? "a link" : "not a regular file";
            return RequestRead::Refused;
        case platform::FileRead::TooLarge:
            *why = "larger than " + std::to_string(maxBytes) + " bytes";
            return RequestRead::Refused;
        default:
            *why = std::string("unreadable: ") + std::strerror(errno);
            return RequestRead::Refused;
    }
}

bool SetRequestFileAside(int folder) {
    const std::string aside = std::string(kRequestFileName) + ".refused";
    if (::renameat(folder, kRequestFileName, folder, aside.c_str()) == 0) return true;
    // What stands at the name is no request file root refused earlier (which the rename replaces): a
    // folder, say, another account made in the shared folder to keep root's rename from its name. It is
    // set aside in turn, with a line, and the rename tried again.
    struct stat st {};
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (st.st_uid == ::geteuid() && !S_ISDIR(st.st_mode)) ||
        !platform::SetEntryAside(folder, aside, RequestFileShown() + ".refused", "a refused request file",
                                 &st))
        return false;
    return ::renameat(folder, kRequestFileName, folder, aside.c_str()) == 0;
}

bool WriteRequestFileAt(int folder, const std::string& bytes) {
    if (::geteuid() == 0)
        return platform::ReplaceFileAt(folder, kRequestFileName, bytes,
                                       platform::FileModeFor(platform::Sharing::Group),
                                       platform::SharedGroupId());
    int fd = ::openat(folder, kRequestFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder, kRequestFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) platform::ApplyFileAccess(fd, platform::Sharing::Group);
    }
    if (fd < 0) return false;
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        // errno says why
    } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EINVAL;
    } else {
        ok = platform::WriteFullyAt(fd, bytes.data(), bytes.size(), 0) &&
             ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

}  // namespace startagent
