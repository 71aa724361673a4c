// The control's network thread: takes each handed-over socket, runs the TLS handshake under a
// deadline, reads frames and queues sends per client, so that no method of the control ever waits on
// the network. What it sees it reports through callbacks on its own thread; the control posts them to
// its owner's UI thread. A client that sends a bad frame or stops reading is closed alone. Its bounded
// places (sockets waiting to be adopted, connections without a log-on, log-ons waiting for their
// answer) each end a connection by the rule of platform/ipc/held_places.h when full; log-ons beyond
// what the owner may be handed at a time wait here for their turn.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/base/logon_throttle.h"
#include "platform/ipc/held_places.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "suite/ZnServer/zn_wire.h"

namespace zncontrol {

struct NetworkLimits {
    // A TLS handshake not finished by then ends; counted from when the thread takes the connection, and
    // anew from its answer to the ClientHello. A ClientHello that came in time while the thread lagged
    // is owed its answer for one more such time, then the connection ends.
    int handshakeTimeoutMs = 10000;
    uint32_t maxFrameBytes = znwire::kMaxFrameBytes;
    size_t sendQueueBytes = 16u * 1024 * 1024;  // queued and unsent bytes past which a client is closed
    // Until the owner first sends a client an event (the answer to its log-on), the client is not yet
    // trusted: its frames may be no larger than a log-on. Of such connections, only so many that have
    // not yet sent a frame (in the handshake, or done with it and silent) are kept, and as many sockets
    // handed over wait for the network's thread; one more ends one by the rule of the bounded places:
    // of the peer address that holds the most, the one furthest behind in whole steps (no whole
    // ClientHello, no finished handshake, no log-on), the longest waiting of those. So neither a flood
    // from one address nor one from fewer addresses than half the places ends a client at work.
    uint32_t logOnFrameBytes = 16u * 1024;
    size_t maxUntrusted = 2048;
    // Of those, the connections done with their handshake that have not sent a frame yet are a place of
    // their own: at most this many (or maxUntrusted when lower); one more ends one by the same rule.
    size_t maxSilent = 192;
    // The owner keeps at most 1,024 clients: of the connections it has not answered yet, at most this
    // many are announced to it at a time, so that with the logged-on clients they never fill its table.
    size_t maxAnnounced = 960;
    // The owner checks log-ons a few at a time in a line of its own: at most this many are handed on to
    // it unanswered at a time, the rest wait here for their turn, in an order that sees every failed
    // log-on (a client that left before its answer included). A connection is announced when its
    // handshake finishes while the owner may take its log-on at once and its address may take one more
    // place, else with its log-on when its turn comes; announced, it holds its place from then on. An
    // address that holds a place takes another, directly or from the line, only while fewer than half
    // of them are taken (platform/ipc/held_places.h); its others wait in the line, none ended for it.
    // Those beyond each address's first are so never more than half, and a log-on of an address that
    // holds none finds a place at once unless more than half as many addresses hold one each: guessers
    // of one address, each log-on held for its address's back-off in the owner, never keep a client of
    // another waiting. With the connections without a frame, fewer than maxAnnounced.
    size_t maxHandedOn = 64;
    // Connections that have sent their log-on and wait for its answer (handed on to the owner, or
    // waiting here for their turn) are never ended to make room for those that have made less progress;
    // only past this many does one go: of the address holding the most, addresses with failed log-ons
    // first, the newest log-on (or, before it, a connection of the address announced before its log-on
    // came: it holds its place here), so that one already in line is never ended for a crowd's newer
    // one.
    // Those waiting here are handed on by address in turn: addresses whose password the owner found
    // right lately (read from its answers, by the rule of its own checks: platform/base/logon_throttle.h)
    // first while they hold no more than one client does, then those without failed log-ons, then the one
    // with the fewest handed on, its longest waiting; so a crowd from fewer addresses than this, one log-on
    // in line each, never ends a client's, which waits for at most about one check of each of the crowd's
    // addresses, none of those that have failed, and none at all once it has logged on from its address
    // before.
    size_t maxAwaitingAnswer = 2048;
};

struct Endpoints {
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
};

struct NetworkCallbacks {
    // A client finished its handshake (or, when the owner holds as many unanswered log-ons as it may,
    // its log-on's turn came; `message` with it follows at once); it hears nothing until Accept.
    std::function<void(int32_t id, const Endpoints& ends)> connected;
    std::function<void(int32_t id, znwire::Message message)> message;
    // An announced client's connection ended (by the peer, a fault, or Close); once per client.
    std::function<void(int32_t id)> closed;
    // The owner's answer to a log-on from the address found its password right (or refused it): told
    // on the network's thread, so that the stages before the control hand that address's connections
    // over first while the mark holds.
    std::function<void(const std::string& address, bool right)> logOnVerdict;
};

class Network {
  public:
    // Client ids are drawn from `nextId`, which the owner keeps across networks so no id comes twice.
    Network(platform::TlsContext context, NetworkLimits limits, NetworkCallbacks callbacks,
            std::atomic<int32_t>& nextId);
    // Ends every connection without callbacks and joins the thread.
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // A new connection; its id is positive and never used again.
    void Adopt(platform::UniqueFd socket);
    // The owner's answer to `connected`: accepted clients take part in sends and broadcasts; a refused
    // one is closed without `closed`.
    void Accept(int32_t id, bool accept);
    void Send(int32_t id, std::string frame);
    void Broadcast(std::string frame);
    // Ends the connection; `closed` follows for an announced client. An unanswered log-on or a refused
    // one (answered, then closed) counts as a failed log-on of the client's address, also when the
    // client ended the connection itself right after that answer, before the owner closed it.
    void Close(int32_t id);
    // Log-ons that wait in the network for their turn to be handed on to the owner.
    size_t LogOnsWaiting() const { return logOnsWaiting_; }
    // Runs `hook` on the network's thread each time its wait for ready connections has returned, before
    // it serves them (null: none); a test looks there at what the rounds before have done.
    void SetAfterWaitForTesting(std::function<void()> hook);

  private:
    struct Connection;
    struct Command {
        enum Kind { Adopt, Accept, Refuse, Send, Broadcast, Close } kind;
        explicit Command(Kind k, int32_t client = 0) : kind(k), id(client) {}
        int32_t id = 0;
        std::string frame;
        uint64_t adopting = 0;  // an Adopt's socket in adopting_
        platform::UniqueFd socket;
        std::string address;  // an adopted socket's peer
    };
    struct Adopting {
        platform::UniqueFd socket;
        std::string address;
    };
    void Push(Command command);
    void Run();
    void Apply(Command& command);
    void Service(Connection& c, short revents);
    // The client's first record waits whole (or cannot be one): false while it is still coming.
    bool HelloWhole(Connection& c, short revents);
    bool Flush(Connection& c);
    bool ReadFrames(Connection& c);
    // `failedLogOn`: the end counts against the client's address (see Close).
    void Drop(int32_t id, const char* reason, bool failedLogOn = false);
    // The peer ended the connection (or it failed): dropped, counted as Close says.
    void EndedByPeer(Connection& c, const char* reason);
    void Queue(Connection& c, const std::string& frame);
    void Interest(Connection& c);
    void MakeRoomForUntrusted();
    // Decodes and hands on the whole frames read; false when the connection was dropped.
    bool TakeFrames(Connection& c);
    // Makes room for a connection that finished its handshake; false when the rule chose it (it is then
    // dropped unannounced).
    bool MakeRoomForSilent(Connection& c);
    // The step of a connection in the silent place as it stands: its log-on may wait unread while this
    // thread lags behind a flood. What the connection's TLS gives now is taken into its buffer, for the
    // thread to take its frames from as it serves it next; a whole frame there is the log-on's step.
    platform::HeldStep LookForLogOn(uint64_t id);
    bool WholeFrameIn(const Connection& c) const;
    // Log-ons waiting for their answer, without the connections announced before their log-on came
    // that hold their places with them.
    size_t LogOnsAwaiting() const;
    void MakeRoomForAwaitingAnswer();
    // Tells the owner of the client.
    void Announce(Connection& c);
    // Whether the owner may take `more` log-ons now (announced with them where they are not yet).
    bool MayHandOn(size_t more) const;
    // Hands on the log-ons waiting for their turn while the owner may take more.
    void HandOnLogOns();
    void FailedLogOn(const std::string& address);
    void ExpireHandshakes(int& timeoutMs);

    platform::TlsContext context_;
    NetworkLimits limits_;
    NetworkCallbacks callbacks_;
    platform::UniqueFd wake_;
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool stop_ = false;
    std::function<void()> afterWait_;  // under mutex_
    std::atomic<int32_t>& nextId_;
    // Sockets handed over that wait for the network's thread, under mutex_.
    std::unordered_map<uint64_t, Adopting> adopting_;
    platform::HeldPlaces adoptPlaces_;
    uint64_t nextAdopting_ = 1;
    // Network thread only.
    std::map<int32_t, std::unique_ptr<Connection>> connections_;
    platform::ReadySet ready_;
    platform::HeldPlaces untrusted_;  // connections in their handshake
    platform::HeldPlaces silent_;     // connections done with it that have not sent a frame yet
    platform::HeldPlaces awaiting_;   // log-ons waiting for their answer, in line for their turn or handed on
    // Addresses whose password the owner's answers found right lately: the first in awaiting_'s line.
    platform::LogOnThrottle rightLogOns_;
    size_t announcedUnanswered_ = 0;  // clients announced to the owner that it has not answered yet
    std::atomic<size_t> logOnsWaiting_{0};
    std::set<std::pair<std::chrono::steady_clock::time_point, int32_t>> handshakes_;  // by deadline
    std::set<int32_t> sending_;    // clients with fresh output
    std::set<int32_t> decrypted_;  // clients with decrypted bytes that no poll reports
    // Clients that ended by themselves right after their first answer, with their addresses, until the
    // owner closes them (a refusal) or, the oldest first, past as many as log-ons wait for answers.
    std::map<int32_t, std::string> endedAfterAnswer_;
    std::thread thread_;
};

}  // namespace zncontrol
