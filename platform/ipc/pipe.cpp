// Named pipes over Unix-domain sockets: the socket path, the writer lock that gives "busy", and the
// peer check of both sides.
#include "platform/ipc/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/base/access.h"
#include "platform/base/fileio.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace platform {

namespace {

// The writers' lock of a pipe: the group's lock file beside the pipe, which every account of the
// installation shares, or for root a lock file of its own in root's lock folder, which no other account
// may open, so that no member's hold ever makes a root writer find the pipe busy. Root's writers wait
// only for each other; the server still serves one writer at a time. A descriptor, or -1 (errno).
int OpenWriterLock(const std::string& name, const std::string& path) {
    if (::geteuid() == 0) {
        const int folder = OpenRuntimeFolder("rootlocks");
        if (folder < 0) return -1;
        const std::string lock = "pipe-" + name + ".lock";
        const int fd = ::openat(folder, lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int err = errno;
        ::close(folder);
        errno = err;
        return fd;
    }
    const std::string lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, FileModeFor(Sharing::Group));
        if (fd >= 0) ApplyFileAccess(fd, Sharing::Group);
    }
    return fd;
}

}  // namespace

std::string PipeShortName(std::wstring_view pipeName) {
    const size_t cut = pipeName.find_last_of(L"\\/");
    return ToUtf8(cut == std::wstring_view::npos ? pipeName : pipeName.substr(cut + 1));
}

std::string PipePath(std::wstring_view pipeName) {
    const std::string name = PipeShortName(pipeName);
    if (name.empty() || name == "." || name == "..") return {};
    return RuntimePath("pipe/" + name);
}

UniqueFd PipeListen(std::wstring_view pipeName) {
    const std::string path = PipePath(pipeName);
    if (path.empty()) return {};
    return LocalListen(path, FileModeFor(Sharing::Group), LocalKind::Stream, 16);
}

bool PipePeerAllowed(int fd) {
    // The group is looked up (a read of the group database) only for a peer of another account.
    return PeerAllowed(fd) || PeerAllowed(fd, SharedGroupId());
}

PipeClient PipeClient::Open(std::wstring_view pipeName, uint32_t waitMs, PipeOpenStatus& status, int rounds) {
    PipeClient client;
    const std::string path = PipePath(pipeName);
    if (path.empty()) {
        status = PipeOpenStatus::Error;
        return {};
    }
    if (::access(path.c_str(), F_OK) != 0) {
        status = PipeOpenStatus::Missing;
        return {};
    }
    const int fd = OpenWriterLock(PipeShortName(pipeName), path);
    if (fd < 0) {
        status = errno == EACCES ? PipeOpenStatus::Refused : PipeOpenStatus::Error;
        return {};
    }
    client.lock_.Reset(fd);

    // Writers take turns: one that waits holds the lock's turn until it has the lock, so a writer that
    // lets the pipe go and opens it again at once never shuts out one that was already waiting.
    const uint64_t waitAll = waitMs >= 1 ? uint64_t{waitMs} * static_cast<uint64_t>(std::max(rounds, 1)) : 0;
    if (!LockExclusiveWithin(fd, static_cast<uint32_t>(std::min<uint64_t>(waitAll, UINT32_MAX)))) {
        status = errno == ETIMEDOUT ? PipeOpenStatus::Busy : PipeOpenStatus::Error;
        return {};
    }
    client.conn_ = LocalConnect(path);
    if (!client.conn_) {
        status = errno == ENOENT || errno == ECONNREFUSED ? PipeOpenStatus::Missing : PipeOpenStatus::Error;
        return {};
    }
    if (!PipePeerAllowed(client.conn_.Get())) {
        status = PipeOpenStatus::Refused;
        return {};
    }
    status = PipeOpenStatus::Ok;
    return client;
}

}  // namespace platform
