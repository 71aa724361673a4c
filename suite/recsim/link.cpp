// Socket link to the simulated recorder: framing of messages, the greeting, request and reply
// matching and the reconnecting receiver thread.
#include "suite/recsim/link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/base/sandbox.h"

namespace recsim {

namespace {

// Carries typed messages over a Unix packet socket, where one packet is one message. Open connects
// and greets on the caller's thread, then Start hands the socket to Run, which alone receives from
// then on. Request leaves a Pending in pending_, sends, and sleeps on cv_ until Run finds the
// matching id or Drop fails it. mutex_ guards the socket, the flags and the pending map;
// sendMutex_ only orders the senders.
constexpr auto kReplyTimeout = std::chrono::seconds(10);
constexpr auto kReconnectPause = std::chrono::milliseconds(200);

int ConnectSocket() {
    const std::string path = SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero too, hence >= and not >.
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string SocketPath() { return platform::RuntimePath(kSocketPath); }

bool SendMessage(int fd, uint32_t type, uint32_t id, uint32_t status, const void* payload, size_t size) {
    if (fd < 0 || size + sizeof(MsgHeader) > kMaxMessage) return false;
    MsgHeader header{type, id, status, static_cast<uint32_t>(size)};
    // Header and payload leave in one sendmsg, since two sends would reach the peer as two
    // messages.
    iovec parts[2] = {{&header, sizeof(header)}, {const_cast<void*>(payload), size}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = size > 0 ? 2 : 1;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end
        // the process.
        sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof(header) + size);
}

bool ReceiveMessage(int fd, MsgHeader& header, std::vector<uint8_t>& payload) {
    thread_local std::vector<uint8_t> buffer(kMaxMessage);
    ssize_t got;
    do {
        got = recv(fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // Covers a closed peer (0) and an error (-1) as well as a packet too short for a header.
    if (got < static_cast<ssize_t>(sizeof(MsgHeader))) return false;
    std::memcpy(&header, buffer.data(), sizeof(header));
    if (header.length != static_cast<size_t>(got) - sizeof(MsgHeader)) return false;
    payload.assign(buffer.begin() + sizeof(MsgHeader), buffer.begin() + got);
    return true;
}

Link::Link(uint32_t role, uint32_t signature) : role_(role), signature_(signature) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Link::~Link() {
    Stop();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
}

bool Link::Open(uint32_t* status) {
    if (status) *status = kStatusUnknown;
    const int fd = ConnectSocket();
    if (fd < 0) return false;
    HelloPayload hello{role_, signature_};
    MsgHeader header;
    std::vector<uint8_t> payload;
    // The greeting's reply is read right here: the socket is not in fd_ yet, so Run cannot take
    // it.
    if (!SendMessage(fd, kMsgHello, 0, 0, &hello, sizeof(hello)) || !ReceiveMessage(fd, header, payload) ||
        header.type != kMsgReply) {
        close(fd);
        return false;
    }
    if (status) *status = header.status;
    if (header.status != kStatusOk) {
        close(fd);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

void Link::Start(bool keepAlive) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    keepAlive_ = keepAlive;
    stop_ = false;
    // Empties the wake count an earlier Stop left behind; otherwise poll in the new thread would
    // return at once, again and again.
    uint64_t drained;
    [[maybe_unused]] ssize_t n = read(wake_, &drained, sizeof(drained));
    thread_ = std::thread([this] { Run(); });
}

void Link::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Run may be in its reconnect pause or in poll: cv_ ends the first, the eventfd the second.
    cv_.notify_all();
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof(one));
    }
    if (thread_.joinable()) thread_.join();
    Drop();
}

bool Link::Connected() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void Link::Drop() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Only done is set; ok stays false, which is how the waiting Request tells a lost link from a
    // reply.
    for (auto& [id, p] : pending_) p->done = true;
    pending_.clear();
    cv_.notify_all();
}

bool Link::Request(uint32_t type, const void* payload, size_t size, std::vector<uint8_t>& reply,
                   uint32_t& status) {
    Pending pending;
    uint32_t id;
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || stop_) return false;
        // Ids let replies come back in any order. After 4294967295 the counter wraps to 0 and is
        // moved on to 1, as 0 is the id of greetings and events.
        id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
        pending_[id] = &pending;
        fd = fd_;
    }
    bool sent;
    {
        // A lock of its own, so that a send that blocks does not keep Run from delivering replies
        // under mutex_.
        std::lock_guard send(sendMutex_);
        sent = SendMessage(fd, type, id, 0, payload, size);
    }
    std::unique_lock lock(mutex_);
    if (sent) cv_.wait_for(lock, kReplyTimeout, [&] { return pending.done; });
    // The map points at this call's stack, so the entry has to go before returning, also after a
    // timeout. A reply that comes later finds no id and is dropped.
    pending_.erase(id);
    if (!pending.ok) return false;
    status = pending.status;
    reply = std::move(pending.payload);
    return true;
}

void Link::Run() {
    MsgHeader header;
    std::vector<uint8_t> payload;
    while (true) {
        int fd;
        {
            std::unique_lock lock(mutex_);
            if (stop_) return;
            fd = fd_;
            if (fd < 0) {
                if (!keepAlive_) return;
                cv_.wait_for(lock, kReconnectPause, [this] { return stop_; });
                if (stop_) return;
            }
        }
        if (fd < 0) {
            // Called without mutex_, which Open takes itself. The handler runs on this thread, so
            // a Request made from it would wait for a reply that nobody receives.
            if (Open() && onReconnect_) onReconnect_();
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) continue;  // Stop() asked; the loop head sees it
        if (!ReceiveMessage(fd, header, payload)) {
            Drop();
            continue;
        }
        if (header.type == kMsgReply) {
            std::lock_guard lock(mutex_);
            if (auto it = pending_.find(header.id); it != pending_.end()) {
                it->second->done = it->second->ok = true;
                it->second->status = header.status;
                it->second->payload = std::move(payload);
                payload = {};
                cv_.notify_all();
            }
        } else if (header.type == kMsgEvent && payload.size() >= sizeof(EventHead) && onEvent_) {
            EventHead head;
            std::memcpy(&head, payload.data(), sizeof(head));
            if (head.length == payload.size() - sizeof(head))
                onEvent_(head.kind, payload.data() + sizeof(head), head.length);
        }
    }
}

}  // namespace recsim
