// Sockets for every process of the system: an owning descriptor, TCP listeners and connections,
// Unix-domain sockets below the runtime root, whole-buffer sends and exact receives with a bounded
// wait per poll, the peer check of local sockets, and passing one descriptor to another process.
// This is the one place for socket code: the socket hand-over service, the viewer pipes and the
// snapshot server call it instead of raw socket calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Owns one descriptor; closes it when dropped. Move-only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    explicit operator bool() const { return IsValid(); }
    // Gives the descriptor up without closing it.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Outcome of a send or receive. Closed: the peer ended the connection (or reset it) before all bytes
// were moved; Timeout: one wait for readiness passed its limit; Error: any other failure (errno kept).
enum class IoStatus { Ok, Timeout, Closed, Error };

// Wait limit meaning "no limit".
constexpr int kNoTimeout = -1;

// ---- TCP ----

// Listens on an IPv4 address ("0.0.0.0" for any, else dotted form) and port (0 = any free port; read
// the bound one with LocalPort). SO_REUSEADDR is set. Invalid on failure, errno kept.
UniqueFd TcpListen(const std::string& address, uint16_t port, int backlog = 128);
// Connects to an IPv4 address and port, waiting at most timeoutMs for the connection; from the given
// local address when one is given.
UniqueFd TcpConnect(const std::string& address, uint16_t port, int timeoutMs = 10000,
                    const std::string& localAddress = {});
// The socket's bound port and address (host order / dotted form); 0 and "" when unknown.
uint16_t LocalPort(int fd);
std::string LocalAddress(int fd);
// Sends small writes at once (no coalescing delay) on a TCP connection; false on failure.
bool SetNoDelay(int fd);
// The connected peer's port and address; 0 and "" when unknown.
uint16_t RemotePort(int fd);
std::string RemoteAddress(int fd);

// Accepts one connection (close-on-exec); invalid when none could be taken (errno kept). A
// non-blocking listener gives EAGAIN when nothing waits.
UniqueFd Accept(int listener);

// ---- UDP ----

// A UDP socket (close-on-exec) bound to an IPv4 address and port (0 = any free port). Invalid on
// failure, errno kept.
UniqueFd UdpBind(const std::string& address, uint16_t port);

struct DatagramSender {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
};

// Receives one datagram into `data` (at most `size` bytes are kept), blocking until one comes or the
// socket is shut down. Returns the datagram's full length (larger than `size` when it was cut), 0 for
// an empty datagram or a shut-down socket, -1 on an error (errno kept).
ssize_t ReceiveDatagram(int fd, void* data, size_t size, DatagramSender& from);
// Sends one datagram; true when all of it went out.
bool SendDatagram(int fd, const void* data, size_t size, const DatagramSender& to);
// Wakes a receive blocked on the socket (it returns 0); the socket stays open for its owner.
void WakeDatagramReceiver(int fd);

// ---- Unix-domain sockets ----

enum class LocalKind { Stream, SeqPacket };

// Path of a local socket named `name` below the runtime root ("<root>/<name>"), folders created.
std::string LocalSocketPath(std::string_view name);

// Listens at `path` with the file mode `mode` (e.g. 0600). A stale socket file of this account's left by
// an ended process is replaced; whatever else stands at the name (another account's entry of any kind,
// a folder) is set aside with a line when this account owns the folder (root in the folders the group
// shares). The socket appears under its name only once its mode is set, so nobody can connect through
// a wider mode in between. Invalid on failure (path too long, folder missing, ...).
UniqueFd LocalListen(const std::string& path, mode_t mode, LocalKind kind = LocalKind::Stream,
                     int backlog = 64);
// For tests: `hook` is called with each name LocalListen has just freed, before it uses the name.
void SetLocalNameFreedHookForTesting(void (*hook)(const std::string& path));
// Connects to the local socket at `path`. With `nonBlocking` the socket is non-blocking, and a listener
// whose queue is full fails the connect at once (EAGAIN) instead of holding the caller.
UniqueFd LocalConnect(const std::string& path, LocalKind kind = LocalKind::Stream, bool nonBlocking = false);

// ---- peer check ----

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials of the process at the other end of a connected Unix-domain socket.
std::optional<PeerCredentials> PeerOf(int fd);

// True when the peer runs as this process's effective user or as root, or, when `group` is given,
// when the peer's primary group is that group or its user is a member of it.
bool PeerAllowed(int fd, std::optional<gid_t> group = std::nullopt);

// ---- moving bytes ----

// Sends every byte (MSG_NOSIGNAL: a closed peer is an error, never a signal). Each wait until the
// socket can take more data lasts at most timeoutMs.
IoStatus SendAll(int fd, const void* data, size_t size, int timeoutMs = 10000);
// Receives exactly `size` bytes, in as many pieces as they come; each wait for data lasts at most
// timeoutMs. On anything but Ok, `*received` (when given) says how many bytes did arrive.
IoStatus ReceiveExact(int fd, void* data, size_t size, int timeoutMs = 10000, size_t* received = nullptr);
// As ReceiveExact, and besides no wait reaches past `deadline`: a whole exchange of several receives
// stays bounded however slowly the peer feeds it.
IoStatus ReceiveExactBefore(int fd, void* data, size_t size, int timeoutMs,
                            std::chrono::steady_clock::time_point deadline, size_t* received = nullptr);
// Waits at most timeoutMs until fd is readable (or has hung up). True when it is.
bool WaitReadable(int fd, int timeoutMs);
// True when the peer of the connection has ended its side (or the connection failed): nobody waits
// at the other end any more, though what it sent before may still be unread.
bool PeerEnded(int fd);
// ---- looking at what waits unread ----
// Copies up to `size` bytes that wait on the connection without taking them (no wait): the number
// copied; 0 when none wait.
size_t PeekInput(int fd, void* data, size_t size);
// A poll for reading on the connection wakes only once `bytes` wait (or the peer ends it), so that a
// client that trickles its first message does not wake its reader for every byte; 1 is the default.
bool SetReceiveLowWater(int fd, size_t bytes);
// Takes exactly `size` bytes when that many wait, without waiting: false (nothing taken) when fewer
// wait.
bool TakeWaiting(int fd, void* data, size_t size);
// The bytes that the TLS record beginning with the `size` bytes at `head` needs to be whole: 5 while
// its header is not complete, else the header and the length it names. 0 when the bytes cannot begin
// the record of a client's first message (not a handshake record, or longer than one may be).
size_t TlsHelloRecordBytes(const unsigned char* head, size_t size);
// True when the first record of a TLS client (its ClientHello) waits whole on a connection from which
// nothing has been read.
bool TlsHelloWaiting(int fd);
// True when a TLS client's last flight waits whole, unread, on a connection whose ClientHello was
// answered: a protected record (TLS 1.3: its Finished), or a handshake record after a change of ciphers
// (TLS 1.2). A part of a record, or records that do not end the handshake, are not.
bool TlsClientFlightWaiting(int fd);

// Readiness of many sockets at once (epoll, level-triggered): each is registered with a key of the
// caller's and the poll events it waits for (POLLIN, POLLOUT; the end of the peer is always reported).
class ReadySet {
  public:
    ReadySet();
    bool IsValid() const { return fd_.IsValid(); }
    bool Add(int fd, uint64_t key, short events);
    bool Change(int fd, uint64_t key, short events);
    // Before the socket is closed (a closed socket leaves the set by itself).
    void Remove(int fd);
    struct Ready {
        uint64_t key = 0;
        short events = 0;  // poll events: POLLIN, POLLOUT, POLLRDHUP, POLLHUP, POLLERR
    };
    // Waits at most timeoutMs (kNoTimeout: without limit) for ready sockets; `ready` gets them (at most
    // `most`). The number, 0 when the wait ended without any.
    size_t Wait(std::vector<Ready>& ready, int timeoutMs, size_t most = 256);

  private:
    UniqueFd fd_;
};

// Waits at most timeoutMs until `wake` is readable while the peer of the connection `fd` stays.
enum class WakeOrPeer { Woken, PeerEnded, Timeout };
WakeOrPeer WaitWakeWhilePeerStays(int wake, int fd, int timeoutMs);

// Sends `size` bytes of the open file `fileFd` from its offset 0 with sendfile, the socket switched to
// non-blocking meanwhile (restored after); each wait until the socket can take more lasts at most
// timeoutMs. A file that ends early is an Error.
IoStatus SendFileAll(int fd, int fileFd, size_t size, int timeoutMs = 10000);

// Shuts a connection down in both directions, then closes it.
void ShutdownAndClose(UniqueFd& fd);
void ShutdownAndClose(int fd);
// Shuts a connection down in both directions and leaves it open for its owner: a thread that waits on
// it sees its end.
void Shutdown(int fd);

// ---- descriptor passing (SCM_RIGHTS) ----

// Sends `header` (exactly headerSize bytes, one message) with one descriptor attached. Non-blocking
// channels give EAGAIN as Error when full; flags such as MSG_DONTWAIT may be added.
IoStatus SendDescriptor(int channel, const void* header, size_t headerSize, int fd, int flags = 0);

// Receives one message of exactly headerSize bytes and the descriptor that may come with it (left
// invalid when none came). A message of another size, a cut control message or a truncated message
// is an Error, and every descriptor that came with it is closed; descriptors beyond the first are
// closed. Waits at most timeoutMs for the message.
IoStatus ReceiveDescriptor(int channel, void* header, size_t headerSize, UniqueFd& fd,
                           int timeoutMs = kNoTimeout);

}  // namespace platform
