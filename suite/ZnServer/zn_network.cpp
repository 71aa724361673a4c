// The network thread of the remote-server control: one readiness loop over every connection and a
// wake descriptor for the owner's commands. Handshakes, reads and writes are non-blocking TLS steps; a
// handshake begins only once the client's first record has come whole, so a client that trickles it
// never wakes the thread for a byte nor counts as having made a step. The costly first step of a
// handshake (the answer to a ClientHello) is spent only on clients still there, a round's share at a
// time. A log-on that waits for its turn to be handed on is not read past: its client's further bytes
// stay in the socket until then.
#include "suite/ZnServer/zn_network.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/base/debug.h"

namespace zncontrol {

using Clock = std::chrono::steady_clock;
using platform::HeldStep;

namespace {
constexpr short kPeerGone = POLLRDHUP | POLLHUP | POLLERR;
constexpr size_t kTlsHeadBytes = 5;
}  // namespace

struct Network::Connection {
    int32_t id = 0;
    platform::TlsConnection tls;
    bool open = false;        // handshake done
    bool announced = false;   // the owner was told of it (and not told it ended)
    bool accepted = false;    // the owner took it
    bool wantWrite = false;   // the last TLS step waits for the socket to take bytes
    bool trusted = false;     // the owner has sent it an event
    bool awaiting = false;    // not trusted, and has sent a frame (its log-on) that waits for its answer
    bool helloWhole = false;  // its first record came whole: the handshake has begun
    bool replied = false;     // our flight in answer to it went out: its deadline began anew then
    bool owed = false;        // its ClientHello came in time but waited past its deadline for this thread
    bool waiting = false;     // its log-on waits here for its turn to be handed on
    bool looked = false;      // bytes a look took into `in` wait for the thread to take their frames
    znwire::Message logOn;    // that log-on
    int answers = 0;          // events the owner sent it
    short events = 0;         // what it waits for in the readiness set
    std::string address;      // the peer's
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
    limits_.maxSilent = std::max<size_t>(1, std::min(limits_.maxSilent, limits_.maxUntrusted));
    if (limits_.maxAnnounced == 0) limits_.maxAnnounced = 1;
    if (limits_.maxHandedOn == 0) limits_.maxHandedOn = 1;
    if (limits_.maxAwaitingAnswer == 0) limits_.maxAwaitingAnswer = 1;
    // Addresses that gave a right password lately go first, in the line to the owner and in the
    // handshake steps a round serves, as many of each as a client holds.
    const auto right = [this](const std::string& address) { return rightLogOns_.HasSucceeded(address); };
    awaiting_.SetFirstTier(right);
    untrusted_.SetFirstTier(right);
    awaiting_.SetHandOnPlaces(limits_.maxHandedOn);
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ready_.Add(wake_.Get(), 0, POLLIN);  // client ids are positive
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
// maxUntrusted of them wait, and one more ends one by the rule (a whole ClientHello waiting unread is
// the step these can have made).
void Network::Adopt(platform::UniqueFd socket) {
    const std::string address = platform::RemoteAddress(socket.Get());
    const auto seen = [](int fd) { return platform::TlsHelloWaiting(fd) ? HeldStep::Hello : HeldStep::None; };
    platform::UniqueFd ended;
    {
        std::lock_guard lock(mutex_);
        const uint64_t key = nextAdopting_++;
        adoptPlaces_.Add(key, address, seen(socket.Get()));
        adopting_.emplace(key, Adopting{std::move(socket), address});
        Command c(Command::Adopt);
        c.adopting = key;
        commands_.push_back(std::move(c));
        if (adopting_.size() > limits_.maxUntrusted) {
            const uint64_t chosen = adoptPlaces_.ToEnd([&](uint64_t look) {
                auto it = adopting_.find(look);
                return it == adopting_.end() ? HeldStep::None : seen(it->second.socket.Get());
            });
            auto it = adopting_.find(chosen);
            ended = std::move(it->second.socket);
            adopting_.erase(it);
            adoptPlaces_.Remove(chosen);
        }
    }
    if (ended) {
        platform::ShutdownAndClose(ended);
        platform::DebugPrintf(
            "[ZnServer] too many connections wait to be adopted: one of the busiest address closed");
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

void Network::FailedLogOn(const std::string& address) {
    untrusted_.Failed(address);
    silent_.Failed(address);
    awaiting_.Failed(address);
    std::lock_guard lock(mutex_);
    adoptPlaces_.Failed(address);
}

void Network::Drop(int32_t id, const char* reason, bool failedLogOn) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    const bool announced = c.announced;
    if (announced && !c.trusted) --announcedUnanswered_;
    if (failedLogOn) FailedLogOn(c.address);
    ready_.Remove(c.tls.Fd());
    if (!c.open) handshakes_.erase({c.deadline, id});
    untrusted_.Remove(static_cast<uint64_t>(id));
    silent_.Remove(static_cast<uint64_t>(id));
    awaiting_.Remove(static_cast<uint64_t>(id));
    logOnsWaiting_ = awaiting_.Waiting();
    sending_.erase(id);
    decrypted_.erase(id);
    c.tls.Close();
    connections_.erase(it);
    platform::DebugPrintf("[ZnServer] client %d closed: %s", id, reason);
    if (announced && callbacks_.closed) callbacks_.closed(id);
}

void Network::EndedByPeer(Connection& c, const char* reason) {
    // A client that leaves while its log-on waits for the answer gave it up: a failed log-on. One that
    // leaves right after its first answer is kept in mind for a while: the owner ends a refused client
    // after its answer, and a guesser may hang up before that.
    if (c.trusted && c.answers == 1) {
        endedAfterAnswer_.emplace(c.id, c.address);
        if (endedAfterAnswer_.size() > limits_.maxAwaitingAnswer)
            endedAfterAnswer_.erase(endedAfterAnswer_.begin());
    }
    Drop(c.id, reason, c.awaiting && !c.trusted);
}

void Network::Queue(Connection& c, const std::string& frame) {
    if (c.outBytes + frame.size() > limits_.sendQueueBytes) {
        Drop(c.id, "the client does not read what is sent (send queue full)");
        return;
    }
    c.out.push_back(frame);
    c.outBytes += frame.size();
    sending_.insert(c.id);
}

void Network::Interest(Connection& c) {
    // A log-on waiting for its turn hears only of its peer's end.
    const short wanted =
        c.waiting ? short{0}
                  : static_cast<short>(POLLIN | (c.wantWrite || (c.open && !c.out.empty()) ? POLLOUT : 0));
    if (wanted == c.events) return;
    c.events = wanted;
    ready_.Change(c.tls.Fd(), static_cast<uint64_t>(c.id), wanted);
}

// Keeps the connections in their handshake within their places: when every place is taken, one goes
// by the rule: of the peer address holding the most of them, the one furthest behind (no whole
// ClientHello, then no finished handshake), the longest waiting of those. A ClientHello, or a client's
// last flight, that waits whole while this thread lags behind a flood is a step made: looked at before
// one goes.
void Network::MakeRoomForUntrusted() {
    while (untrusted_.Size() > limits_.maxUntrusted) {
        const uint64_t chosen = untrusted_.ToEnd([this](uint64_t look) {
            auto it = connections_.find(static_cast<int32_t>(look));
            if (it == connections_.end()) return HeldStep::None;
            const Connection& c = *it->second;
            if (!c.helloWhole && platform::TlsHelloWaiting(c.tls.Fd())) return HeldStep::Hello;
            if (c.replied && !c.open && platform::TlsClientFlightWaiting(c.tls.Fd()))
                return HeldStep::Handshake;
            return untrusted_.StepOf(look);
        });
        Drop(static_cast<int32_t>(chosen),
             "too many connections without their log-on (one of the busiest address ended)");
    }
}

// Keeps the connections done with their handshake and without a frame within their place: one more
// ends one by the rule, its log-on waiting unread (this thread lagging behind a flood) being the step
// that such a connection can have made, looked at before it goes.
bool Network::MakeRoomForSilent(Connection& c) {
    silent_.Add(static_cast<uint64_t>(c.id), c.address, HeldStep::Handshake);
    while (silent_.Size() > limits_.maxSilent) {
        const int32_t chosen =
            static_cast<int32_t>(silent_.ToEnd([this](uint64_t look) { return LookForLogOn(look); }));
        if (chosen == c.id) {
            Drop(c.id,
                 "too many connections without a frame after their handshake (this one, of the busiest "
                 "address, ended unannounced)");
            return false;
        }
        Drop(chosen,
             "too many connections without a frame after their handshake (one of the busiest address "
             "ended)");
    }
    return true;
}

bool Network::WholeFrameIn(const Connection& c) const {
    if (c.in.size() < znwire::kHeadBytes) return false;
    const uint32_t length = znwire::HeadLength(reinterpret_cast<const unsigned char*>(c.in.data()));
    return length > 0 && length <= limits_.logOnFrameBytes && c.in.size() - znwire::kHeadBytes >= length;
}

HeldStep Network::LookForLogOn(uint64_t id) {
    auto it = connections_.find(static_cast<int32_t>(id));
    if (it == connections_.end()) return silent_.StepOf(id);
    Connection& c = *it->second;
    // At most one log-on's worth: what lies beyond a whole log-on frame is no further step here.
    char buffer[4096];
    while (!WholeFrameIn(c) && c.in.size() < znwire::kHeadBytes + limits_.logOnFrameBytes) {
        size_t moved = 0;
        // Anything but bytes (none yet, the peer's end, a fault) is left for the thread to meet.
        if (c.tls.Read(buffer, sizeof buffer, &moved) != platform::TlsStep::Done) break;
        c.in.append(buffer, moved);
        c.looked = true;
        decrypted_.insert(c.id);
    }
    return WholeFrameIn(c) ? HeldStep::LogOn : silent_.StepOf(id);
}

size_t Network::LogOnsAwaiting() const { return awaiting_.Size() - awaiting_.HeldAt(HeldStep::Handshake); }

// Connections whose log-on waits for its answer stay, up to their own bound: past it, the newest
// log-on of the peer address holding the most of them goes, addresses with failed log-ons first (or
// a connection of that address announced before its log-on came, which has made less progress).
void Network::MakeRoomForAwaitingAnswer() {
    while (LogOnsAwaiting() > limits_.maxAwaitingAnswer)
        Drop(static_cast<int32_t>(awaiting_.ToEnd()),
             "too many log-ons waiting for their answer (the newest of the busiest address ended)");
}

void Network::Announce(Connection& c) {
    c.announced = true;
    ++announcedUnanswered_;
    Endpoints ends;
    ends.localAddress = platform::LocalAddress(c.tls.Fd());
    ends.localPort = platform::LocalPort(c.tls.Fd());
    ends.remoteAddress = platform::RemoteAddress(c.tls.Fd());
    ends.remotePort = platform::RemotePort(c.tls.Fd());
    if (callbacks_.connected) callbacks_.connected(c.id, ends);
}

bool Network::MayHandOn(size_t more) const {
    const size_t handedOn = awaiting_.HandedOnCount();
    return announcedUnanswered_ + more <= limits_.maxAnnounced && handedOn + more <= limits_.maxHandedOn;
}

// While the owner may take more, the next log-on in line goes to it: of the addresses without failed
// log-ons first, the one with the fewest handed on, its longest waiting. The client is announced with
// it, and what it sent after it is read from then on.
void Network::HandOnLogOns() {
    while (MayHandOn(1)) {
        const int32_t id = static_cast<int32_t>(awaiting_.NextToHandOn());
        if (id == 0) break;
        awaiting_.HandedOn(static_cast<uint64_t>(id));
        logOnsWaiting_ = awaiting_.Waiting();
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        c.waiting = false;
        Announce(c);
        if (callbacks_.message) callbacks_.message(c.id, std::move(c.logOn));
        c.logOn = {};
        if (!TakeFrames(c)) continue;
        if (c.tls.Pending() > 0) decrypted_.insert(id);
        Interest(c);
    }
}

void Network::Apply(Command& command) {
    switch (command.kind) {
        case Command::Adopt: {
            // The socket keeps its place among those waiting to be adopted until now, so that they stay
            // bounded however far this thread lags.
            {
                std::lock_guard lock(mutex_);
                auto it = adopting_.find(command.adopting);
                if (it == adopting_.end()) return;  // ended while it waited to be adopted
                command.socket = std::move(it->second.socket);
                command.address = std::move(it->second.address);
                adopting_.erase(it);
                adoptPlaces_.Remove(command.adopting);
            }
            const int fd = command.socket.Get();
            platform::SetNoDelay(fd);  // events are small and answered at once
            auto c = std::make_unique<Connection>();
            c->id = nextId_++;
            c->address = std::move(command.address);
            c->helloWhole = platform::TlsHelloWaiting(fd);
            // Until its first record is whole, the client wakes this thread only with a whole header,
            // then only with the whole record.
            if (!c->helloWhole) platform::SetReceiveLowWater(fd, kTlsHeadBytes);
            c->tls = platform::TlsConnection(context_, std::move(command.socket), true);
            if (!c->tls.IsValid()) return;
            c->deadline = Clock::now() + std::chrono::milliseconds(limits_.handshakeTimeoutMs);
            const int32_t id = c->id;
            if (!ready_.Add(c->tls.Fd(), static_cast<uint64_t>(id), POLLIN)) return;
            c->events = POLLIN;
            handshakes_.emplace(c->deadline, id);
            untrusted_.Add(static_cast<uint64_t>(id), c->address,
                           c->helloWhole ? HeldStep::Hello : HeldStep::None);
            connections_[id] = std::move(c);
            MakeRoomForUntrusted();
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
                // Refused (its table full, say): no closing report, and no failed log-on of its address.
                if (!it->second->trusted) --announcedUnanswered_;
                it->second->announced = false;
                Drop(command.id, "refused by the owner");
            }
            break;
        }
        case Command::Send: {
            auto it = connections_.find(command.id);
            if (it != connections_.end() && it->second->accepted) {
                Connection& c = *it->second;
                // The owner's answer to a log-on tells whether a client logged on: its address then goes
                // first in the line, as far as a client holds, until a refused log-on (a wrong password,
                // a user or role that may not log on) or a while without a right one.
                const znwire::LogOnVerdict verdict = znwire::LogOnAnswerVerdict(command.frame);
                if (verdict != znwire::LogOnVerdict::None) {
                    if (verdict == znwire::LogOnVerdict::Right)
                        rightLogOns_.Succeeded(c.address);
                    else
                        rightLogOns_.Refused(c.address);
                    awaiting_.Recheck(c.address);
                    untrusted_.Recheck(c.address);
                    if (callbacks_.logOnVerdict)
                        callbacks_.logOnVerdict(c.address, verdict == znwire::LogOnVerdict::Right);
                }
                if (!c.trusted) {
                    c.trusted = true;
                    --announcedUnanswered_;
                    silent_.Remove(static_cast<uint64_t>(c.id));
                    awaiting_.Remove(static_cast<uint64_t>(c.id));
                }
                ++c.answers;
                Queue(c, command.frame);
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
            if (it == connections_.end()) {
                // It ended by itself right after its first answer: the owner's end tells that the
                // answer was a refusal all the same.
                auto ended = endedAfterAnswer_.find(command.id);
                if (ended != endedAfterAnswer_.end()) {
                    FailedLogOn(ended->second);
                    endedAfterAnswer_.erase(ended);
                }
                break;
            }
            // A client ended before or right after its first answer: a log-on that was refused.
            const bool refused = it->second->answers <= 1;
            if (!Flush(*it->second)) break;
            Drop(command.id, "closed by the owner", refused);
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
        EndedByPeer(c, step == platform::TlsStep::Closed ? "the peer ended the connection" : "write failed");
        return false;
    }
    return true;
}

// Reads what has arrived and hands on each whole frame; false when the connection was dropped.
bool Network::ReadFrames(Connection& c) {
    char buffer[16384];
    for (int round = 0; round < 64 && !c.waiting; ++round) {
        size_t moved = 0;
        const platform::TlsStep step = c.tls.Read(buffer, sizeof buffer, &moved);
        if (step == platform::TlsStep::WantRead || step == platform::TlsStep::WantWrite) return true;
        if (step != platform::TlsStep::Done) {
            EndedByPeer(c,
                        step == platform::TlsStep::Closed ? "the peer ended the connection" : "read failed");
            return false;
        }
        c.in.append(buffer, moved);
        if (!TakeFrames(c)) return false;
    }
    return true;
}

bool Network::TakeFrames(Connection& c) {
    size_t used = 0;
    while (!c.waiting && c.in.size() - used >= znwire::kHeadBytes) {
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
            platform::DebugPrintf("[ZnServer] client %d sent a malformed frame: %s", c.id, reason.c_str());
            Drop(c.id, "malformed frame");
            return false;
        }
        used += znwire::kHeadBytes + length;
        if (!c.trusted && !c.awaiting) {
            c.awaiting = true;  // its place is now bounded with the log-ons waiting for their answer
            silent_.Remove(static_cast<uint64_t>(c.id));
            // An announced client holds its place handed on already.
            if (awaiting_.Holds(static_cast<uint64_t>(c.id)))
                awaiting_.Stepped(static_cast<uint64_t>(c.id), HeldStep::LogOn);
            else
                awaiting_.Add(static_cast<uint64_t>(c.id), c.address, HeldStep::LogOn);
            if (!c.announced) {
                // Its turn comes when the owner may take it; nothing more is read until then.
                c.waiting = true;
                c.logOn = std::move(*message);
                awaiting_.Wait(static_cast<uint64_t>(c.id));
                logOnsWaiting_ = awaiting_.Waiting();
                decrypted_.erase(c.id);
                break;
            }
            awaiting_.HandedOn(static_cast<uint64_t>(c.id));
        }
        if (callbacks_.message) callbacks_.message(c.id, std::move(*message));
    }
    c.in.erase(0, used);
    return true;
}

// Until the client's first record is whole, nothing is read: false while it is still coming (the
// socket then wakes the thread only once the record is whole), and when the peer ended the
// connection before (the connection is dropped then).
bool Network::HelloWhole(Connection& c, short revents) {
    if (c.helloWhole) return true;
    const int fd = c.tls.Fd();
    unsigned char head[kTlsHeadBytes];
    const size_t have = platform::PeekInput(fd, head, sizeof head);
    const size_t needed = platform::TlsHelloRecordBytes(head, have);
    bool whole = needed == 0;  // no client of ours: the handshake refuses it at once
    if (needed > 0 && have == kTlsHeadBytes) {
        std::vector<unsigned char> record(needed);
        whole = platform::PeekInput(fd, record.data(), needed) == needed;
    }
    if (whole) {
        c.helloWhole = true;
        platform::SetReceiveLowWater(fd, 1);
        if (needed > 0) untrusted_.Stepped(static_cast<uint64_t>(c.id), HeldStep::Hello);
        return true;
    }
    if (revents & kPeerGone) {
        Drop(c.id, "the peer ended the connection before its first record");
        return false;
    }
    platform::SetReceiveLowWater(fd, have < kTlsHeadBytes ? kTlsHeadBytes : needed);
    return false;
}

void Network::Service(Connection& c, short revents) {
    const int32_t id = c.id;
    if (c.waiting) {
        // Its log-on waits for its turn: only the peer's end is looked at.
        if (revents & kPeerGone) EndedByPeer(c, "the peer ended the connection");
        return;
    }
    if (!c.open) {
        if (!HelloWhole(c, revents)) return;
        const platform::TlsStep step = c.tls.Handshake();
        if (step == platform::TlsStep::WantRead || step == platform::TlsStep::WantWrite) {
            c.wantWrite = step == platform::TlsStep::WantWrite;
            if (!c.replied) {
                // The client's part of the handshake that is left can begin only now, however long this
                // thread took to answer its ClientHello: its wait is counted from here, once.
                c.replied = true;
                handshakes_.erase({c.deadline, id});
                c.deadline = Clock::now() + std::chrono::milliseconds(limits_.handshakeTimeoutMs);
                handshakes_.emplace(c.deadline, id);
            }
            Interest(c);
            return;
        }
        if (step != platform::TlsStep::Done) {
            // Not a client of ours (plaintext, an old protocol, a wrong certificate): nothing is raised.
            Drop(id, "TLS handshake failed");
            return;
        }
        c.wantWrite = false;
        handshakes_.erase({c.deadline, id});
        untrusted_.Remove(static_cast<uint64_t>(id));
        if (!MakeRoomForSilent(c)) return;
        c.open = true;
        // Told at once while the owner may take its log-on beside those waiting for their turn, and its
        // address may take one more place: it holds one handed on from now, so that a crowd's silent
        // connections never take more than their share before their log-ons come. Else it is told with
        // its log-on, when its turn comes.
        if (MayHandOn(awaiting_.Waiting() + 1) && awaiting_.MayHandOnTo(c.address)) {
            awaiting_.Add(static_cast<uint64_t>(id), c.address, HeldStep::Handshake);
            awaiting_.HandedOn(static_cast<uint64_t>(id));
            Announce(c);
        }
    }
    if (!Flush(c)) return;
    if (c.looked) {
        c.looked = false;
        if (!TakeFrames(c)) return;
    }
    if ((revents & (POLLIN | kPeerGone)) || c.tls.Pending() > 0) {
        if (!ReadFrames(c)) return;
    }
    if (c.tls.Pending() > 0 && !c.waiting)
        decrypted_.insert(id);
    else
        decrypted_.erase(id);
    Interest(c);
}

// Ends the connections whose handshake has not finished by their deadline (never announced, so
// nothing is raised); `timeoutMs` becomes the wait until the next deadline. A client whose next step
// waits unread came in time while this thread lagged behind a flood. Its last flight is taken at once
// (a cheap step) and the connection ends only if its handshake is still not finished then. Its
// ClientHello is owed an answer, the costly step: it keeps its place among the ready connections,
// answered in the rounds' serving order, for one more handshake time (the client has its own deadline
// for the rest once the answer goes out); still unanswered then, the thread is too far behind for it
// and it ends, so that no client waits without an overall deadline and the thread spends no round on
// answering every late ClientHello at once (one whose client has ended the connection meanwhile ends
// unanswered in the next round, as every such connection does).
void Network::ExpireHandshakes(int& timeoutMs) {
    const auto now = Clock::now();
    while (!handshakes_.empty() && handshakes_.begin()->first <= now) {
        const int32_t id = handshakes_.begin()->second;
        handshakes_.erase(handshakes_.begin());
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        Connection& c = *it->second;
        const int fd = c.tls.Fd();
        if (!c.replied) {
            if (!c.owed && (c.helloWhole || platform::TlsHelloWaiting(fd))) {
                c.owed = true;
                c.deadline += std::chrono::milliseconds(limits_.handshakeTimeoutMs);
                handshakes_.emplace(c.deadline, id);
                continue;
            }
            Drop(id, c.owed
                         ? "its ClientHello waited unanswered for two handshake times (the network is behind)"
                         : "no TLS handshake within the deadline");
            continue;
        }
        unsigned char next = 0;
        if (platform::PeekInput(fd, &next, 1) == 1) {
            Service(c, POLLIN);
            it = connections_.find(id);
            if (it == connections_.end() || it->second->open ||
                handshakes_.count({it->second->deadline, id}) != 0)
                continue;
        }
        Drop(id, "no TLS handshake within the deadline");
    }
    if (handshakes_.empty()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(handshakes_.begin()->first - now).count() + 1;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
}

void Network::SetAfterWaitForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterWait_ = std::move(hook);
}

void Network::Run() {
    std::vector<platform::ReadySet::Ready> ready;
    for (;;) {
        std::deque<Command> commands;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            commands.swap(commands_);
        }
        for (Command& command : commands) Apply(command);
        // What the last round read and what the owner answered since: the line is kept within its
        // bound, and log-ons go on while the owner may take more.
        MakeRoomForAwaitingAnswer();
        HandOnLogOns();
        // Flush fresh sends at once: most go out without waiting for the socket.
        const std::vector<int32_t> sending(sending_.begin(), sending_.end());
        sending_.clear();
        for (int32_t id : sending) {
            auto it = connections_.find(id);
            if (it == connections_.end() || !it->second->announced) continue;
            if (Flush(*it->second)) Interest(*it->second);
        }

        int timeoutMs = -1;
        ExpireHandshakes(timeoutMs);
        // Bytes decrypted that no readiness reports, or a log-on the owner may take now (read while
        // expiring handshakes): no wait.
        if (!decrypted_.empty() || LogOnsAwaiting() > limits_.maxAwaitingAnswer ||
            (awaiting_.Waiting() > 0 && MayHandOn(1) && awaiting_.NextToHandOn() != 0))
            timeoutMs = 0;
        // Everything ready, so that the round can choose: of the connections in their handshake, those
        // of addresses that logged on lately (holding no more than a client) go first, then those of
        // addresses without failed log-ons, each the addresses that hold the fewest first, and a round
        // serves only so many; the rest are still ready at the next wait, where a client's step that came
        // meanwhile goes before them. A flood's handshakes so hold back a client's for one round at most,
        // however many are ready, whatever password its address knows, and not at all where the client's
        // address logged on lately, however many addresses the crowd has.
        ready_.Wait(ready, timeoutMs, connections_.size() + 1);
        {
            std::lock_guard lock(mutex_);
            if (afterWait_) afterWait_();
        }
        // A client that ended its connection before its ClientHello was answered can never finish the
        // handshake: it ends at once, outside the round's share of steps, so that a thread lagging
        // behind a crowd whose clients give up spends its steps on those still there, and the address
        // of one that connects again holds only its new connection.
        std::erase_if(ready, [this](const platform::ReadySet::Ready& r) {
            if (r.key == 0 || !(r.events & kPeerGone)) return false;
            auto it = connections_.find(static_cast<int32_t>(r.key));
            if (it == connections_.end() || it->second->open || it->second->replied) return false;
            Drop(it->first, "the peer ended the connection before its ClientHello was answered");
            return true;
        });
        untrusted_.InServingOrder(ready, [](const platform::ReadySet::Ready& r) { return r.key; });
        size_t served = 0;
        for (const platform::ReadySet::Ready& r : ready) {
            if (r.key == 0) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wake_.Get(), &count, sizeof count);
                continue;
            }
            if (served++ == platform::HeldPlaces::kStepsPerRound) break;
            auto it = connections_.find(static_cast<int32_t>(r.key));
            if (it != connections_.end()) Service(*it->second, r.events);
        }
        // Bytes already decrypted that no readiness reports.
        const std::vector<int32_t> decrypted(decrypted_.begin(), decrypted_.end());
        for (int32_t id : decrypted) {
            auto it = connections_.find(id);
            if (it != connections_.end() && (it->second->tls.Pending() > 0 || it->second->looked))
                Service(*it->second, 0);
        }
    }
    for (auto& [id, c] : connections_) c->tls.Close();
    connections_.clear();
}

}  // namespace zncontrol
