// The network thread of the remote-server control: one poll loop over every connection and a wake
// descriptor for the owner's commands. Handshakes, reads and writes are non-blocking TLS steps.
#include "suite/ZnServer/zn_network.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

#include "platform/base/debug.h"

namespace zncontrol {

using Clock = std::chrono::steady_clock;

struct Network::Connection {
    int32_t id = 0;
    platform::TlsConnection tls;
    bool open = false;       // handshake done and announced
    bool accepted = false;   // the owner took it
    bool wantWrite = false;  // the last TLS step waits for the socket to take bytes
    bool trusted = false;    // the owner has sent it an event
    bool awaiting = false;   // not trusted, and has sent a frame (its log-on) that waits for its answer
    bool heard = false;      // some bytes of the client came (its handshake's first part at least)
    uint64_t step = 0;       // order of its last step of progress (arrival, handshake, first frame)
    std::string address;     // the peer's
    Clock::time_point deadline;
    std::string in;
    std::deque<std::string> out;
    size_t outOffset = 0;
    size_t outBytes = 0;
};

Network::Network(platform::TlsContext context, NetworkLimits limits, NetworkCallbacks callbacks,
                 std::atomic<int32_t>& nextId)
    : context_(std::move(context)), limits_(limits), callbacks_(std::move(callbacks)), nextId_(nextId) {
    if (limits_.maxFrameBytes == 0 || limits_.maxFrameBytes > znwire::kMaxFrameBytes)
        limits_.maxFrameBytes = znwire::kMaxFrameBytes;
    if (limits_.logOnFrameBytes == 0 || limits_.logOnFrameBytes > limits_.maxFrameBytes)
        limits_.logOnFrameBytes = limits_.maxFrameBytes;
    if (limits_.maxUntrusted == 0) limits_.maxUntrusted = 1;
    if (limits_.maxAwaitingAnswer == 0) limits_.maxAwaitingAnswer = 1;
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    thread_ = std::thread([this] { Run(); });
}

Network::~Network() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_.Get(), &one, sizeof one);
    thread_.join();
}

void Network::Push(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_.Get(), &one, sizeof one);
}

// Sockets handed over wait here for the network's thread; when it lags behind a flood, at most
// maxUntrusted of them wait, and one more ends one of the peer address that holds the most of them:
// the longest silent while there is a silent one (a client sends as it connects), else the newest.
void Network::Adopt(platform::UniqueFd socket) {
    Command c(Command::Adopt);
    c.address = platform::RemoteAddress(socket.Get());
    c.socket = std::move(socket);
    platform::UniqueFd ended;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(c));
        if (++pendingAdopts_ > limits_.maxUntrusted) {
            std::vector<size_t> places;
            std::vector<int> fds;
            std::vector<std::string> addresses;
            for (size_t i = 0; i < commands_.size(); ++i) {
                if (commands_[i].kind != Command::Adopt) continue;
                places.push_back(i);
                fds.push_back(commands_[i].socket.Get());
                addresses.push_back(commands_[i].address);
            }
            const size_t place = places[platform::WaitingConnectionToEnd(fds, addresses)];
            ended = std::move(commands_[place].socket);
            commands_.erase(commands_.begin() + static_cast<std::ptrdiff_t>(place));
            --pendingAdopts_;
        }
    }
    if (ended) {
        platform::ShutdownAndClose(ended);
        platform::DebugPrintf(
            "[ZnServer] too many connections wait to be adopted: one of the busiest address "
            "closed");
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_.Get(), &one, sizeof one);
}
void Network::Accept(int32_t id, bool accept) {
    Command c(accept ? Command::Accept : Command::Refuse, id);
    Push(std::move(c));
}
void Network::Send(int32_t id, std::string frame) {
    Command c(Command::Send, id);
    c.frame = std::move(frame);
    Push(std::move(c));
}
void Network::Broadcast(std::string frame) {
    Command c(Command::Broadcast);
    c.frame = std::move(frame);
    Push(std::move(c));
}
void Network::Close(int32_t id) {
    Command c(Command::Close, id);
    Push(std::move(c));
}

void Network::Drop(int32_t id, const char* reason) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const bool announced = it->second->open;
    it->second->tls.Close();
    connections_.erase(it);
    platform::DebugPrintf("[ZnServer] client %d closed: %s", id, reason);
    if (announced && callbacks_.closed) callbacks_.closed(id);
}

void Network::Queue(Connection& c, const std::string& frame) {
    if (c.outBytes + frame.size() > limits_.sendQueueBytes) {
        Drop(c.id, "the client does not read what is sent (send queue full)");
        return;
    }
    c.out.push_back(frame);
    c.outBytes += frame.size();
}

void Network::Progressed(Connection& c) { c.step = ++steps_; }

namespace {
// The connections of a kind in the order of their last step of progress, with their peer addresses.
template <typename Connections, typename Pick>
void ByLastStep(const Connections& connections, Pick pick, std::vector<int32_t>& ids,
                std::vector<std::string>& addresses) {
    std::vector<std::tuple<uint64_t, int32_t, const std::string*>> order;
    for (const auto& [id, c] : connections)
        if (pick(*c)) order.emplace_back(c->step, id, &c->address);
    std::sort(order.begin(), order.end());
    ids.clear();
    addresses.clear();
    for (const auto& [step, id, address] : order) {
        ids.push_back(id);
        addresses.push_back(*address);
    }
}
}  // namespace

// Keeps the connections that have not yet sent their log-on within their places: when every place is
// taken, one that has never sent a byte goes while there is one (a client sends its handshake's first
// part as it connects), and of those, of the peer address holding the most of them, the one longest
// without a step of progress; so a flood from one address ends its own connections and a flood from
// many addresses its own silent or stalled ones. A client at work makes its steps at once; one whose
// log-on is in line is not among them.
void Network::MakeRoomForUntrusted() {
    std::vector<int32_t> ids;
    std::vector<std::string> addresses;
    // A client's bytes that wait unread are a step it has made (this thread may lag behind a flood):
    // counted before anybody is chosen.
    std::vector<Connection*> unseen;
    std::vector<int> fds;
    for (auto& [id, c] : connections_) {
        if (c->trusted || c->awaiting) continue;
        unseen.push_back(c.get());
        fds.push_back(c->tls.Fd());
    }
    if (unseen.size() < limits_.maxUntrusted) return;
    const std::vector<bool> sent = platform::InputWaiting(fds);
    for (size_t i = 0; i < unseen.size(); ++i) {
        if (!sent[i]) continue;
        unseen[i]->heard = true;
        Progressed(*unseen[i]);
    }
    for (;;) {
        ByLastStep(
            connections_, [](const Connection& c) { return !c.trusted && !c.awaiting; }, ids, addresses);
        if (ids.size() < limits_.maxUntrusted) return;
        std::vector<int32_t> silentIds;
        std::vector<std::string> silentAddresses;
        ByLastStep(
            connections_, [](const Connection& c) { return !c.trusted && !c.awaiting && !c.heard; },
            silentIds, silentAddresses);
        if (!silentIds.empty()) {
            Drop(silentIds[platform::ConnectionToEnd(silentAddresses, platform::OfBusiestAddress::Stalest)],
                 "too many connections without their log-on (the stalest silent one of the busiest address "
                 "ended)");
            continue;
        }
        Drop(ids[platform::ConnectionToEnd(addresses, platform::OfBusiestAddress::Stalest)],
             "too many connections without their log-on (the stalest of the busiest address ended)");
    }
}

// Connections whose log-on waits for its answer stay, up to their own bound: past it, of the peer
// address holding the most of them, the one that has waited longest goes.
void Network::MakeRoomForAwaitingAnswer() {
    size_t awaiting = 0;
    for (const auto& [id, c] : connections_)
        if (!c->trusted && c->awaiting) ++awaiting;
    if (awaiting <= limits_.maxAwaitingAnswer) return;
    std::vector<int32_t> ids;
    std::vector<std::string> addresses;
    while (awaiting-- > limits_.maxAwaitingAnswer) {
        ByLastStep(
            connections_, [](const Connection& c) { return !c.trusted && c.awaiting; }, ids, addresses);
        Drop(ids[platform::ConnectionToEnd(addresses, platform::OfBusiestAddress::Stalest)],
             "too many log-ons waiting for their answer (the longest waiting of the busiest address ended)");
    }
}

void Network::Apply(Command& command) {
    switch (command.kind) {
        case Command::Adopt: {
            MakeRoomForUntrusted();
            int fd = command.socket.Get();
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            platform::SetNoDelay(fd);  // events are small and answered at once
            auto c = std::make_unique<Connection>();
            c->id = nextId_++;
            c->address = platform::RemoteAddress(fd);
            c->tls = platform::TlsConnection(context_, std::move(command.socket), true);
            c->deadline = Clock::now() + std::chrono::milliseconds(limits_.handshakeTimeoutMs);
            Progressed(*c);
            if (!c->tls.IsValid()) return;
            const int32_t id = c->id;
            connections_[id] = std::move(c);
            break;
        }
        case Command::Accept: {
            auto it = connections_.find(command.id);
            if (it != connections_.end()) it->second->accepted = true;
            break;
        }
        case Command::Refuse: {
            auto it = connections_.find(command.id);
            if (it != connections_.end()) {
                it->second->open = false;  // refused: no closing report
                Drop(command.id, "refused by the owner");
            }
            break;
        }
        case Command::Send: {
            auto it = connections_.find(command.id);
            if (it != connections_.end() && it->second->accepted) {
                it->second->trusted = true;
                Queue(*it->second, command.frame);
            }
            break;
        }
        case Command::Broadcast: {
            std::vector<int32_t> ids;
            for (auto& [id, c] : connections_)
                if (c->accepted) ids.push_back(id);
            for (int32_t id : ids) {
                auto it = connections_.find(id);
                if (it != connections_.end()) Queue(*it->second, command.frame);
            }
            break;
        }
        case Command::Close: {
            // What the owner sent before closing (a refusal's answer) still goes out, as far as the
            // socket takes it now.
            auto it = connections_.find(command.id);
            if (it != connections_.end() && !Flush(*it->second)) break;
            Drop(command.id, "closed by the owner");
            break;
        }
    }
}

// Writes what is queued until the socket takes no more; false when the connection was dropped.
bool Network::Flush(Connection& c) {
    c.wantWrite = false;
    while (!c.out.empty()) {
        const std::string& front = c.out.front();
        size_t moved = 0;
        const platform::TlsStep step =
            c.tls.Write(front.data() + c.outOffset, front.size() - c.outOffset, &moved);
        if (step == platform::TlsStep::Done) {
            c.outOffset += moved;
            c.outBytes -= moved;
            if (c.outOffset == front.size()) {
                c.out.pop_front();
                c.outOffset = 0;
            }
            continue;
        }
        if (step == platform::TlsStep::WantWrite) {
            c.wantWrite = true;
            return true;
        }
        if (step == platform::TlsStep::WantRead) return true;
        Drop(c.id, step == platform::TlsStep::Closed ? "the peer ended the connection" : "write failed");
        return false;
    }
    return true;
}

// Reads what has arrived and hands on each whole frame; false when the connection was dropped.
bool Network::ReadFrames(Connection& c) {
    char buffer[16384];
    for (int round = 0; round < 64; ++round) {
        size_t moved = 0;
        const platform::TlsStep step = c.tls.Read(buffer, sizeof buffer, &moved);
        if (step == platform::TlsStep::WantRead || step == platform::TlsStep::WantWrite) return true;
        if (step != platform::TlsStep::Done) {
            Drop(c.id, step == platform::TlsStep::Closed ? "the peer ended the connection" : "read failed");
            return false;
        }
        c.in.append(buffer, moved);
        size_t used = 0;
        while (c.in.size() - used >= znwire::kHeadBytes) {
            const uint32_t length =
                znwire::HeadLength(reinterpret_cast<const unsigned char*>(c.in.data() + used));
            if (length == 0 || length > (c.trusted ? limits_.maxFrameBytes : limits_.logOnFrameBytes)) {
                Drop(c.id, "frame length outside the allowed range");
                return false;
            }
            if (c.in.size() - used - znwire::kHeadBytes < length) break;
            std::string reason;
            auto message =
                znwire::Decode(std::string_view(c.in).substr(used + znwire::kHeadBytes, length), &reason);
            if (!message) {
                platform::DebugPrintf("[ZnServer] client %d sent a malformed frame: %s", c.id,
                                      reason.c_str());
                Drop(c.id, "malformed frame");
                return false;
            }
            used += znwire::kHeadBytes + length;
            if (!c.trusted && !c.awaiting) {
                c.awaiting = true;  // its place is now bounded with the log-ons in line
                Progressed(c);
            }
            if (callbacks_.message) callbacks_.message(c.id, std::move(*message));
        }
        c.in.erase(0, used);
    }
    return true;
}

void Network::Service(Connection& c, short revents) {
    if (!c.open) {
        if (revents & POLLIN) {  // the client's part of the handshake came
            c.heard = true;
            Progressed(c);
        }
        const platform::TlsStep step = c.tls.Handshake();
        if (step == platform::TlsStep::WantRead || step == platform::TlsStep::WantWrite) {
            c.wantWrite = step == platform::TlsStep::WantWrite;
            return;
        }
        if (step != platform::TlsStep::Done) {
            // Not a client of ours (plaintext, an old protocol, a wrong certificate): nothing is raised.
            Drop(c.id, "TLS handshake failed");
            return;
        }
        c.open = true;
        Progressed(c);
        Endpoints ends;
        ends.localAddress = platform::LocalAddress(c.tls.Fd());
        ends.localPort = platform::LocalPort(c.tls.Fd());
        ends.remoteAddress = platform::RemoteAddress(c.tls.Fd());
        ends.remotePort = platform::RemotePort(c.tls.Fd());
        if (callbacks_.connected) callbacks_.connected(c.id, ends);
    }
    if (!Flush(c)) return;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) || c.tls.Pending() > 0) ReadFrames(c);
}

void Network::Run() {
    std::vector<pollfd> fds;
    std::vector<int32_t> ids;
    for (;;) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            commands.swap(commands_);
            pendingAdopts_ = 0;
        }
        for (Command& command : commands) Apply(command);
        // Flush fresh sends at once: most go out without waiting for the socket.
        std::vector<int32_t> sending;
        for (auto& [id, c] : connections_)
            if (c->open && !c->out.empty()) sending.push_back(id);
        for (int32_t id : sending) {
            auto it = connections_.find(id);
            if (it != connections_.end()) Flush(*it->second);
        }

        fds.assign(1, pollfd{wake_.Get(), POLLIN, 0});
        ids.assign(1, 0);
        int timeoutMs = -1;
        const auto now = Clock::now();
        std::vector<int32_t> expired;
        for (auto& [id, c] : connections_) {
            if (!c->open) {
                if (now >= c->deadline) {
                    expired.push_back(id);
                    continue;
                }
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count() + 1;
                if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
            }
            short events = POLLIN;
            if (c->wantWrite || (c->open && !c->out.empty())) events |= POLLOUT;
            fds.push_back(pollfd{c->tls.Fd(), events, 0});
            ids.push_back(id);
        }
        // A silent connection is closed at its deadline; it was never announced, so nothing is raised.
        for (int32_t id : expired) Drop(id, "no TLS handshake within the deadline");
        if (!expired.empty()) continue;

        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wake_.Get(), &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            auto it = connections_.find(ids[i]);
            if (it == connections_.end()) continue;
            if (fds[i].revents != 0 || it->second->tls.Pending() > 0) Service(*it->second, fds[i].revents);
        }
        MakeRoomForAwaitingAnswer();
    }
    for (auto& [id, c] : connections_) c->tls.Close();
    connections_.clear();
}

}  // namespace zncontrol
