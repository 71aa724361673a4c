// Socket helpers over BSD sockets: listeners, connections, bounded waits, the peer check of local
// sockets and descriptor passing. Every send carries MSG_NOSIGNAL so a vanished peer never raises
// SIGPIPE in a program that serves many connections.
#include "platform/ipc/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/sandbox.h"

namespace platform {

// Passing the number already held closes nothing, since that would leave fd_ naming a dead
// descriptor. errno is kept across the close, so a Reset on a failure path does not replace the
// error being reported.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

namespace {

// Takes dotted IPv4 text only and looks up no host names. An empty string and "*" both give the
// wildcard address.
bool ParseIpv4(const std::string& address, in_addr* out) {
    if (address.empty() || address == "*") {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, address.c_str(), out) == 1;
}

// Waits for `events` on fd; 1 ready, 0 timed out, -1 error. EINTR restarts the wait with what is left.
int WaitFor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // For a negative timeout the 0 here is only a filler: the deadline is then not read, and poll
    // gets the negative value itself, which waits without limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = timeoutMs;
        if (timeoutMs >= 0) {
            // After a signal only the rest is waited. With a timeout of 100 ms and a signal after
            // 30.4 ms, 69.6 ms remain, which the cast cuts to 69.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms < 0 ? 0 : static_cast<int>(ms);
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, left);
        // Any event counts as ready, POLLERR and POLLHUP included, although they were not asked
        // for. So 1 means that the next call on fd will not block, not that it will succeed;
        // callers learn the error from that call.
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// sun_path holds 108 bytes on Linux, so the longest path is 107: the cleared structure supplies
// the terminating zero. An empty path is refused with the same errno, since binding without a name
// would not create an entry in the file system.
bool FillLocalAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

int LocalType(LocalKind kind) { return kind == LocalKind::SeqPacket ? SOCK_SEQPACKET : SOCK_STREAM; }

// By the time recvmsg returns, the kernel has already put the passed descriptors into this
// process. A message that is refused must therefore have them closed, or each one would leak.
void CloseReceivedDescriptors(msghdr* msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the control header too. On a 64-bit system CMSG_LEN(0) is 16, so a
        // length of 24 leaves 8 bytes, which is two descriptors.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

}  // namespace

// Port 0 lets the kernel choose a free port, which LocalPort then reads back. On failure the
// result is empty and errno tells why, with EINVAL for an address that is not IPv4 text.
UniqueFd TcpListen(const std::string& address, uint16_t port, int backlog) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!ParseIpv4(address, &addr.sin_addr)) {
        errno = EINVAL;
        return {};
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    // Without SO_REUSEADDR a restarted program could not bind its port while connections of the
    // earlier run linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (::listen(fd.Get(), backlog) != 0) return {};
    return fd;
}

// The socket starts non-blocking so that timeoutMs, and not the kernel's own much longer limit,
// bounds the connection attempt. The caller gets it back in blocking mode.
UniqueFd TcpConnect(const std::string& address, uint16_t port, int timeoutMs,
                    const std::string& localAddress) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!ParseIpv4(address, &addr.sin_addr)) {
        errno = EINVAL;
        return {};
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    // The local port stays 0, so this fixes only the source address and the kernel still picks the
    // port.
    if (!localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (!ParseIpv4(localAddress, &local.sin_addr)) {
            errno = EINVAL;
            return {};
        }
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
    }
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return {};
        int ready = WaitFor(fd.Get(), POLLOUT, timeoutMs);
        if (ready <= 0) {
            // A wait that runs out leaves no errno of its own, so one is set here for the caller.
            if (ready == 0) errno = ETIMEDOUT;
            return {};
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means that the attempt is over. SO_ERROR holds its outcome, for example
        // ECONNREFUSED, and that value is handed on through errno.
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            if (err) errno = err;
            return {};
        }
    }
    int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {
// The IPv4 address of one end of a socket: its own (getsockname) or its peer's (getpeername).
bool EndOf(int fd, bool peer, sockaddr_in& addr) {
    socklen_t len = sizeof addr;
    auto* a = reinterpret_cast<sockaddr*>(&addr);
    const int r = peer ? ::getpeername(fd, a, &len) : ::getsockname(fd, a, &len);
    // A socket of another family, such as a local one, fails here too. PortOf then gives 0 and
    // AddressOf an empty string, the same as for a socket that is not connected.
    return r == 0 && addr.sin_family == AF_INET;
}
uint16_t PortOf(int fd, bool peer) {
    sockaddr_in addr{};
    return EndOf(fd, peer, addr) ? ntohs(addr.sin_port) : 0;
}
std::string AddressOf(int fd, bool peer) {
    sockaddr_in addr{};
    if (!EndOf(fd, peer, addr)) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return {};
    return text;
}
}  // namespace

// Turns off the gathering of small writes, so that a short message leaves at once instead of
// waiting for earlier data to be acknowledged.
bool SetNoDelay(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

uint16_t LocalPort(int fd) { return PortOf(fd, false); }
std::string LocalAddress(int fd) { return AddressOf(fd, false); }
uint16_t RemotePort(int fd) { return PortOf(fd, true); }
std::string RemoteAddress(int fd) { return AddressOf(fd, true); }

// Retries only after a signal; any other failure gives an empty result with errno set. On Linux
// the new socket does not inherit O_NONBLOCK from the listener, so it is blocking either way.
UniqueFd Accept(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return {};
    }
}

std::string LocalSocketPath(std::string_view name) { return RuntimePath(name); }

namespace {

// Frees the name `path` for a socket of this account's. An entry of its own that is no folder (a socket
// an ended run left) is removed when `removeOwn`, else left for the rename that replaces it; anything
// else that stands there (another account's entry of any kind, a folder) is set aside with a line when
// this account owns the folder, so that no other account's entry keeps the listener from its name. The
// line names the entry as `shown` when one is given (where it stood before it came to `path`).
void FreeSocketName(const std::string& path, bool removeOwn, const std::string& shown = {}) {
    const std::filesystem::path named(path);
    // The folder is held by descriptor, so the look at the entry and its removal act on the same
    // folder even if the path is changed in between. O_NOFOLLOW refuses a link in the folder's
    // place; then nothing is freed, and the caller's bind or rename meets whatever stands there.
    const int folder = ::open(named.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    const std::string name = named.filename().string();
    struct stat st {
    }, holder{};
    // The entry itself is judged, not what a link points to.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // With removeOwn, whatever this account owns except a folder is removed. Without it only a
        // socket of its own is left in place; a plain file or a link of its own goes to the next
        // branch and is set aside.
        if (st.st_uid == ::geteuid() && (removeOwn ? !S_ISDIR(st.st_mode) : S_ISSOCK(st.st_mode))) {
            if (removeOwn) ::unlinkat(folder, name.c_str(), 0);
        } else if (::fstat(folder, &holder) == 0 && holder.st_uid == ::geteuid()) {
            SetEntryAside(folder, name, shown.empty() ? path : shown, "a socket", &st);
        }
    }
    ::close(folder);
}

}  // namespace

namespace {
// Null outside tests. It is a plain pointer without a lock, so it has to be set before another
// thread can be listening.
void (*g_nameFreed)(const std::string&) = nullptr;

// Frees `path` as FreeSocketName does, then lets a test act at once after it.
void FreeName(const std::string& path, bool removeOwn) {
    FreeSocketName(path, removeOwn);
    if (g_nameFreed) g_nameFreed(path);
}

// Whether this account owns the folder of `path`: only there does it take a name back from another's entry.
bool OwnsFolderOf(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link in the folder's place, so such a link never counts as an owned
    // folder, in step with O_NOFOLLOW in FreeSocketName.
    return ::lstat(std::filesystem::path(path).parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}
}  // namespace

void SetLocalNameFreedHookForTesting(void (*hook)(const std::string& path)) { g_nameFreed = hook; }

UniqueFd LocalListen(const std::string& path, mode_t mode, LocalKind kind, int backlog) {
    // Bound under a temporary name, given its mode, then renamed into place: the final name never
    // refers to a socket with the default (wider) mode. Another account may make an entry at either name
    // between its freeing and its use (the folders the group shares are watched by whoever likes): at
    // the temporary name the socket is bound under another that nobody can guess instead, and at the
    // final name the socket takes the name by exchange, the other entry going aside from where it lands.
    const std::string guessable = path + ".new" + std::to_string(::getpid());
    sockaddr_un addr;
    // The final path is checked before anything is created, though addr is filled again with the
    // temporary name below. That name is longer and has to fit as well: with a five-digit process
    // id ".new12345" adds 9 characters, so a path of 98 just reaches the limit of 107, and the
    // random suffix of 9 more would exceed it.
    if (!FillLocalAddress(path, &addr)) return {};
    UniqueFd fd(::socket(AF_UNIX, LocalType(kind) | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    std::string temp;
    bool bound = false;
    // Attempt 0 uses the guessable name; up to seven more add a fresh random suffix. Only a name
    // already in use leads to another attempt, any other bind error ends the call.
    for (int attempt = 0; attempt < 8 && !bound; ++attempt) {
        temp = guessable;
        if (attempt > 0) {
            uint32_t token = 0;
            if (::getrandom(&token, sizeof token, 0) != ssize_t(sizeof token)) return {};
            char suffix[16];
            // A dot, eight hex digits and the terminating zero take 10 of the 16 bytes.
            std::snprintf(suffix, sizeof suffix, ".%08x", token);
            temp += suffix;
        }
        if (!FillLocalAddress(temp, &addr)) return {};
        // Only the guessable name can hold a leftover of an earlier run with the same process id,
        // so only that one is freed. A random name that is taken is simply passed over.
        if (attempt == 0) FreeName(temp, true);
        bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!bound && errno != EADDRINUSE) return {};
    }
    if (!bound) return {};
    // Mode and listen come before the rename, so a client that finds the final name meets a socket
    // that already has its permissions and accepts connections.
    bool listening = ::chmod(temp.c_str(), mode) == 0 && ::listen(fd.Get(), backlog) == 0;
    if (listening) {
        // A socket of this account's own is left standing here, because the rename replaces it in
        // one step and the name is then never absent for clients.
        FreeName(path, false);
        listening = ::rename(temp.c_str(), path.c_str()) == 0;
        // The rename can fail when an entry it cannot replace, such as a folder, appeared after
        // the freeing. The exchange swaps the two names whatever stands there; it is tried only in
        // a folder this account owns, where it can also clear the other entry away.
        if (!listening && OwnsFolderOf(path) &&
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            listening = true;
            // After the exchange the temporary name holds the foreign entry, so that name is
            // freed, while the line reports the entry under the path where it stood.
            FreeSocketName(temp, true, path);
        }
    }
    if (!listening) {
        // Closing a bound local socket does not remove its file, so the temporary name is unlinked
        // by hand, with errno kept from the step that failed.
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return {};
    }
    return fd;
}

// With nonBlocking the returned socket stays non-blocking, and a listener whose backlog is full
// gives EAGAIN at once. Without it connect waits for room with no limit of time.
UniqueFd LocalConnect(const std::string& path, LocalKind kind, bool nonBlocking) {
    sockaddr_un addr;
    if (!FillLocalAddress(path, &addr)) return {};
    UniqueFd fd(::socket(AF_UNIX, LocalType(kind) | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!fd) return {};
    for (;;) {
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (errno != EINTR) return {};
    }
}

// The kernel records these credentials when the connection is set up. They do not follow a later
// change of the peer's user or group.
std::optional<PeerCredentials> PeerOf(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// Root and this process's own effective user always pass; without a group nobody else does. The
// group the peer presented is compared first, and the account database is asked only when that
// fails. A lookup that fails denies the peer.
bool PeerAllowed(int fd, std::optional<gid_t> group) {
    auto peer = PeerOf(fd);
    if (!peer) return false;
    if (peer->uid == 0 || peer->uid == ::geteuid()) return true;
    if (!group) return false;
    if (peer->gid == *group) return true;
    // Supplementary groups of the peer's account.
    passwd pw{};
    passwd* found = nullptr;
    // The strings of pw point into this buffer, so it must outlive the calls that use pw_name.
    std::vector<char> buf(16384);
    if (::getpwuid_r(peer->uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    int count = 64;
    std::vector<gid_t> groups(count);
    // When the list is too short the call fails and sets count to the number needed: with 90
    // groups, 64 becomes 90, the list grows and the second call fills it. On success count is the
    // number found, which is why the loop below runs to count and not to the size of the list.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[i] == *group) return true;
    }
    return false;
}

// MSG_DONTWAIT keeps send from blocking whatever the socket's mode, so all waiting happens in
// WaitFor. The timeout applies to each wait, not to the whole buffer: at 1000 ms a peer that makes
// room every 900 ms never times out. After a failure part of the data may already be sent, and how
// much is not reported.
IoStatus SendAll(int fd, const void* data, size_t size, int timeoutMs) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = WaitFor(fd, POLLOUT, timeoutMs);
            if (ready == 0) return IoStatus::Timeout;
            if (ready < 0) return IoStatus::Error;
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return IoStatus::Closed;
        // A send that returns 0 ends here as well, so the loop cannot spin without progress.
        return IoStatus::Error;
    }
    return IoStatus::Ok;
}

IoStatus SendFileAll(int fd, int fileFd, size_t size, int timeoutMs) {
    // sendfile has no flag like MSG_DONTWAIT, so the socket itself is made non-blocking for the
    // call. The mode belongs to the open socket and not to this descriptor, so other users of the
    // same socket see it until finish puts the old flags back. Once the mode is switched, every
    // return must go through finish.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return IoStatus::Error;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return IoStatus::Error;
    auto finish = [&](IoStatus status) {
        if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
        return status;
    };
    // The offset starts at 0 and sendfile advances it, so the first size bytes of the file are
    // sent whatever its own read position is, and that position is not moved.
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        ssize_t n = ::sendfile(fd, fileFd, &offset, size - static_cast<size_t>(offset));
        if (n > 0) continue;
        if (n == 0) return finish(IoStatus::Error);  // the file is shorter than announced
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            int ready = WaitFor(fd, POLLOUT, timeoutMs);
            if (ready == 0) return finish(IoStatus::Timeout);
            if (ready < 0) return finish(IoStatus::Error);
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) return finish(IoStatus::Closed);
        return finish(IoStatus::Error);
    }
    return finish(IoStatus::Ok);
}

UniqueFd UdpBind(const std::string& address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) return fd;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    return fd;
}

// MSG_TRUNC makes the result the datagram's real length: one of 900 bytes read into 512 returns
// 900 with 512 bytes stored, so the caller must compare the result with size before using it. A
// result of 0 can be an empty datagram as well as a wake from WakeDatagramReceiver.
ssize_t ReceiveDatagram(int fd, void* data, size_t size, DatagramSender& from) {
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ssize_t n = ::recvfrom(fd, data, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&addr), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0) {
            // Address and port stay in network byte order. SendDatagram puts them back
            // unconverted, so a sender taken here can be answered as it is.
            from.address = addr.sin_addr.s_addr;
            from.port = addr.sin_port;
        }
        return n;
    }
}

bool SendDatagram(int fd, const void* data, size_t size, const DatagramSender& to) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = to.address;
    addr.sin_port = to.port;
    ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return n == static_cast<ssize_t>(size);
}

void WakeDatagramReceiver(int fd) {
    // An unbound peer makes this report ENOTCONN, but the receive side is shut and its waiter woken.
    ::shutdown(fd, SHUT_RDWR);
}

// The timeout covers each wait for more bytes, not the whole read; ReceiveExactBefore adds a limit
// for the whole. The count in received is set on failure too, so Closed with 0 is an end between
// messages, and Closed with more is one inside a message.
IoStatus ReceiveExact(int fd, void* data, size_t size, int timeoutMs, size_t* received) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    auto finish = [&](IoStatus status) {
        if (received) *received = done;
        return status;
    };
    while (done < size) {
        int ready = WaitFor(fd, POLLIN, timeoutMs);
        if (ready == 0) return finish(IoStatus::Timeout);
        if (ready < 0) return finish(IoStatus::Error);
        ssize_t n = ::recv(fd, p + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return finish(IoStatus::Closed);
        // Readiness can prove false by the time of the read. The loop then waits again, with the
        // full timeout.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return finish(errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error);
    }
    return finish(IoStatus::Ok);
}

IoStatus ReceiveExactBefore(int fd, void* data, size_t size, int timeoutMs,
                            std::chrono::steady_clock::time_point deadline, size_t* received) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    IoStatus status = IoStatus::Ok;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        // Less than a millisecond left is cut to 0 and counts as passed. Bytes that are still
        // waiting in the socket at that moment are not read.
        if (left <= 0) {
            status = IoStatus::Timeout;
            break;
        }
        // The shorter limit wins: with 200 ms to the deadline and a timeout of 500 the wait is
        // 200, with 3000 ms left it is 500. A negative timeout leaves only the deadline.
        const int waitMs = timeoutMs < 0 || left < timeoutMs ? static_cast<int>(left) : timeoutMs;
        const int ready = WaitFor(fd, POLLIN, waitMs);
        if (ready <= 0) {  // the wait's limit or the deadline passed
            status = ready == 0 ? IoStatus::Timeout : IoStatus::Error;
            break;
        }
        ssize_t n = ::recv(fd, p + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            status = IoStatus::Closed;
            break;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        status = errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
        break;
    }
    if (done == size) status = IoStatus::Ok;
    if (received) *received = done;
    return status;
}

// Also true when the peer has closed or the socket has failed, since a read would then return at
// once.
bool WaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs) > 0; }

namespace {
// poll reports the last three without being asked, so the callers request only POLLRDHUP and test
// for all four.
constexpr short kPeerEndedEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;
}  // namespace

// Looks without waiting. A peer that has shut down only its sending side counts as ended, even
// while input it sent earlier is still unread.
bool PeerEnded(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & kPeerEndedEvents) != 0;
}

// The bytes stay in the socket for the next read. A result of 0 does not tell an empty queue from
// a closed peer or an error.
size_t PeekInput(int fd, void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

bool SetReceiveLowWater(int fd, size_t bytes) {
    // Keeps the mark between 1 byte and 1 MiB: 0 becomes 1 and 5,000,000 becomes 1,048,576.
    const int value = static_cast<int>(std::min<size_t>(std::max<size_t>(bytes, 1), 1 << 20));
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0;
}

// Takes the whole size or nothing: the peek comes first, so too short an input stays queued,
// although data may then hold part of it. Between the peek and the read no one else may read the
// socket, or the second step can come up short.
bool TakeWaiting(int fd, void* data, size_t size) {
    if (size == 0) return true;
    if (PeekInput(fd, data, size) < size) return false;
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n) == size;
        if (errno != EINTR) return false;
    }
}

namespace {
constexpr size_t kTlsHeadBytes = 5;
// A client's first message is a handshake record of plain text: at most 2^14 bytes.
constexpr size_t kTlsMaxPlainRecord = 16384;
// A protected record carries at most 2,048 bytes beyond its plain text.
constexpr size_t kTlsMaxRecord = kTlsMaxPlainRecord + 2048;
// Record types.
constexpr unsigned char kTlsChangeCipherSpec = 0x14;
constexpr unsigned char kTlsHandshake = 0x16;
constexpr unsigned char kTlsApplicationData = 0x17;
// As much as a client's last flight takes (its key exchange, the change of ciphers and its
// Finished): more is never looked at.
constexpr size_t kTlsFlightLook = 64 * 1024;
}  // namespace

// Gives 0 when the bytes cannot begin a hello, 5 while the header is incomplete, and otherwise the
// size of the whole record. Each byte is checked as soon as it is there, so a wrong first byte is
// refused at once. The bytes 16 03 01 02 00 give a length of 512 and a result of 517; with no
// bytes at all the result is 5.
size_t TlsHelloRecordBytes(const unsigned char* head, size_t size) {
    if (size >= 1 && head[0] != 0x16) return 0;      // not a handshake record
    if (size >= 2 && head[1] != 0x03) return 0;      // no TLS version
    if (size < kTlsHeadBytes) return kTlsHeadBytes;  // the header is not complete
    const size_t length = (static_cast<size_t>(head[3]) << 8) | head[4];
    if (length == 0 || length > kTlsMaxPlainRecord) return 0;
    return kTlsHeadBytes + length;
}

bool TlsHelloWaiting(int fd) {
    unsigned char head[kTlsHeadBytes];
    const size_t have = PeekInput(fd, head, sizeof head);
    const size_t needed = TlsHelloRecordBytes(head, have);
    // An incomplete header gives a needed size of 5, which must not be taken for a whole record,
    // hence the separate test of have.
    if (needed == 0 || have < kTlsHeadBytes) return false;
    std::vector<unsigned char> record(needed);
    // The second peek starts again at the record's first byte, so the header is part of the count.
    return PeekInput(fd, record.data(), record.size()) == needed;
}

// Walks the queued records without consuming them and is true once the record that ends the
// client's handshake is there whole. For example, a key exchange record of 75 bytes is passed, the
// change of ciphers moves on from 75 to 81, and a handshake record of 45 bytes then gives true
// when 126 bytes are waiting.
bool TlsClientFlightWaiting(int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < static_cast<int>(kTlsHeadBytes)) return false;
    // A flight that does not end within this cap is reported as not waiting, however much is
    // queued.
    std::vector<unsigned char> bytes(std::min(static_cast<size_t>(waiting), kTlsFlightLook));
    const size_t have = PeekInput(fd, bytes.data(), bytes.size());
    bool changedCiphers = false;
    for (size_t at = 0; at + kTlsHeadBytes <= have;) {
        const unsigned char* head = bytes.data() + at;
        const size_t length = (static_cast<size_t>(head[3]) << 8) | head[4];
        if (head[1] != 0x03 || length == 0 || length > kTlsMaxRecord) return false;  // no TLS record
        if (at + kTlsHeadBytes + length > have) return false;  // the record is not whole yet
        switch (head[0]) {
            case kTlsChangeCipherSpec:
                changedCiphers = true;
                break;
            case kTlsApplicationData:  // (TLS 1.3) the protected Finished
                return true;
            case kTlsHandshake:  // (TLS 1.2) the Finished after the change of ciphers, else the key exchange
                if (changedCiphers) return true;
                break;
            default:  // an alert, or no record of a handshake
                return false;
        }
        at += kTlsHeadBytes + length;
    }
    return false;
}

namespace {
uint32_t EpollEvents(short events) {
    // The peer's end is requested whatever the caller asks for, so a descriptor added with events
    // 0 still reports it. Edge triggering is not set, so a descriptor is reported again in each
    // Wait for as long as it stays ready.
    uint32_t e = EPOLLRDHUP;
    if (events & POLLIN) e |= EPOLLIN;
    if (events & POLLOUT) e |= EPOLLOUT;
    return e;
}
bool EpollControl(int set, int op, int fd, uint64_t key, short events) {
    epoll_event ev{};
    ev.events = EpollEvents(events);
    // The key is what Wait hands back in place of the descriptor. A change overwrites the whole
    // registration, so Change must be given the key again.
    ev.data.u64 = key;
    return ::epoll_ctl(set, op, fd, &ev) == 0;
}
}  // namespace

ReadySet::ReadySet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool ReadySet::Add(int fd, uint64_t key, short events) {
    return EpollControl(fd_.Get(), EPOLL_CTL_ADD, fd, key, events);
}

bool ReadySet::Change(int fd, uint64_t key, short events) {
    return EpollControl(fd_.Get(), EPOLL_CTL_MOD, fd, key, events);
}

// Call this before closing the descriptor: the registration follows the open file, so a duplicate
// elsewhere would keep it reporting after the close.
void ReadySet::Remove(int fd) {
    epoll_event ev{};
    ::epoll_ctl(fd_.Get(), EPOLL_CTL_DEL, fd, &ev);
}

size_t ReadySet::Wait(std::vector<Ready>& ready, int timeoutMs, size_t most) {
    ready.clear();
    // epoll_wait refuses room for 0 events, so most is raised to at least 1. Descriptors beyond
    // the limit are reported by a later call.
    std::vector<epoll_event> events(std::max<size_t>(most, 1));
    int n;
    do {
        n = ::epoll_wait(fd_.Get(), events.data(), static_cast<int>(events.size()), timeoutMs);
    } while (n < 0 && errno == EINTR && timeoutMs == kNoTimeout);
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        short e = 0;
        if (events[i].events & EPOLLIN) e |= POLLIN;
        if (events[i].events & EPOLLOUT) e |= POLLOUT;
        if (events[i].events & EPOLLRDHUP) e |= POLLRDHUP;
        if (events[i].events & EPOLLHUP) e |= POLLHUP;
        if (events[i].events & EPOLLERR) e |= POLLERR;
        ready.push_back(Ready{events[i].data.u64, e});
    }
    return ready.size();
}

// Waits until wake is signalled, the peer of fd ends or the time is up. Unlike in WaitFor, a
// negative timeout means a single look without waiting. The wake descriptor is not read here, so
// its signal stays pending until the caller consumes it.
WakeOrPeer WaitWakeWhilePeerStays(int wake, int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{wake, POLLIN, 0}, {fd, POLLRDHUP, 0}};
        const int rc = ::poll(p, 2, left < 0 ? 0 : static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return WakeOrPeer::Timeout;
        // The wake is tested first, so it wins when the peer ended at the same moment.
        if (p[0].revents != 0) return WakeOrPeer::Woken;
        if (p[1].revents & kPeerEndedEvents) return WakeOrPeer::PeerEnded;
        if (rc == 0 || Clock::now() >= deadline) return WakeOrPeer::Timeout;
    }
}

// The shutdown acts on the connection itself, so the peer sees the end and a thread blocked on the
// socket wakes even if a duplicate of the descriptor remains open; a close alone would drop only
// this reference. Calling it again does nothing, because fd is empty by then.
void ShutdownAndClose(UniqueFd& fd) {
    if (!fd) return;
    ::shutdown(fd.Get(), SHUT_RDWR);
    fd.Reset();
}

// Takes over the descriptor: it is closed on return, and the caller must not use or close that
// number again.
void ShutdownAndClose(int fd) {
    UniqueFd owned(fd);
    ShutdownAndClose(owned);
}

// Leaves the descriptor open, so its number cannot be reused while other threads still hold it;
// its owner closes it later.
void Shutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

// Sends the header and, when fd is not negative, a descriptor with it. The receiver gets its own
// copy, so the caller still owns fd and has to close it. On a stream socket at least one byte of
// header must go along. With MSG_DONTWAIT in flags a full buffer gives Error.
IoStatus SendDescriptor(int channel, const void* header, size_t headerSize, int fd, int flags) {
    iovec iov{const_cast<void*>(header), headerSize};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // The length leaves out the trailing padding that the buffer has room for: 20 against 24
        // bytes on a 64-bit system.
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    for (;;) {
        ssize_t n = ::sendmsg(channel, &msg, MSG_NOSIGNAL | flags);
        if (n == static_cast<ssize_t>(headerSize)) return IoStatus::Ok;
        if (n >= 0) return IoStatus::Error;  // a cut message cannot be completed without its descriptor
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return IoStatus::Closed;
        return IoStatus::Error;
    }
}

// Whatever fd held is closed first. Ok says only that a header of exactly headerSize arrived: when
// no descriptor came with it, fd is empty and the caller must check.
IoStatus ReceiveDescriptor(int channel, void* header, size_t headerSize, UniqueFd& fd, int timeoutMs) {
    fd.Reset();
    if (timeoutMs != kNoTimeout) {
        int ready = WaitFor(channel, POLLIN, timeoutMs);
        if (ready == 0) return IoStatus::Timeout;
        if (ready < 0) return IoStatus::Error;
    }
    iovec iov{header, headerSize};
    // Room for a few descriptors, so that extra ones arrive (and are closed) instead of being
    // silently dropped by the kernel.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    for (;;) {
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // The received descriptors are close-on-exec from the start, so a program started by
        // another thread meanwhile cannot inherit them. Without a time limit recvmsg itself does
        // the waiting.
        ssize_t n = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC | (timeoutMs == kNoTimeout ? 0 : MSG_DONTWAIT));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::Timeout;
            return errno == ECONNRESET ? IoStatus::Closed : IoStatus::Error;
        }
        // With an empty header 0 bytes is a valid message, so only a caller that expects bytes
        // takes it as the peer's end.
        if (n == 0 && headerSize > 0) {
            CloseReceivedDescriptors(&msg);
            return IoStatus::Closed;
        }
        // Refuses a message that is shorter or longer than the header, and one with more
        // descriptors than the control buffer holds. errno is set after the closes, which could
        // change it.
        if ((msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || static_cast<size_t>(n) != headerSize) {
            CloseReceivedDescriptors(&msg);
            errno = EBADMSG;
            return IoStatus::Error;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                // The first descriptor is kept and further ones are closed, so a sender cannot
                // fill this process's descriptor table with extras.
                if (!fd)
                    fd.Reset(received);
                else
                    ::close(received);
            }
        }
        return IoStatus::Ok;
    }
}

}  // namespace platform
