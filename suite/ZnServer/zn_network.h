// The control's network thread: takes each handed-over socket, runs the TLS handshake under a
// deadline, reads frames and queues sends per client, so that no method of the control ever waits on
// the network. What it sees it reports through callbacks on its own thread; the control posts them to
// its owner's UI thread. A client that sends a bad frame or stops reading is closed alone. Its three
// bounded places (sockets waiting to be adopted, connections without a log-on, log-ons waiting for
// their answer) each end a connection by the rule of platform/ipc/held_places.h when full.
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

#include "platform/ipc/held_places.h"
#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "suite/ZnServer/zn_wire.h"

namespace zncontrol {

struct NetworkLimits {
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
    // Of those, the connections done with their handshake (announced to the owner, which keeps at most
    // 1,024 clients) that have not sent a frame yet are a place of their own: at most this many (or
    // maxUntrusted when lower), so that with the log-ons in line below and the logged-on clients they
    // never fill the owner's table; one more ends one by the same rule before it is announced.
    size_t maxAnnounced = 192;
    // Connections that have sent their log-on and wait for its answer (the owner checks it in its own
    // bounded line) are never ended to make room for those that have made less progress; only past this
    // many does one go: of the address holding the most, addresses with failed log-ons first, the
    // newest log-on, so that one already in line is never ended for a crowd's newer one. With the places
    // above, fewer than the 1,024 clients an owner keeps.
    size_t maxAwaitingAnswer = 768;
};

struct Endpoints {
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
};

struct NetworkCallbacks {
    // A client finished its handshake; it hears nothing until Accept.
    std::function<void(int32_t id, const Endpoints& ends)> connected;
    std::function<void(int32_t id, znwire::Message message)> message;
    // An announced client's connection ended (by the peer, a fault, or Close); once per client.
    std::function<void(int32_t id)> closed;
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
    // one (answered, then closed) counts as a failed log-on of the client's address.
    void Close(int32_t id);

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
    void Queue(Connection& c, const std::string& frame);
    void Interest(Connection& c);
    void MakeRoomForUntrusted();
    // Makes room for a connection that finished its handshake; false when the rule chose it (it is then
    // dropped unannounced).
    bool MakeRoomForAnnounced(Connection& c);
    void MakeRoomForAwaitingAnswer();
    void FailedLogOn(const std::string& address);
    void ExpireHandshakes(int& timeoutMs);

    platform::TlsContext context_;
    NetworkLimits limits_;
    NetworkCallbacks callbacks_;
    platform::UniqueFd wake_;
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool stop_ = false;
    std::atomic<int32_t>& nextId_;
    // Sockets handed over that wait for the network's thread, under mutex_.
    std::unordered_map<uint64_t, Adopting> adopting_;
    platform::HeldPlaces adoptPlaces_;
    uint64_t nextAdopting_ = 1;
    // Network thread only.
    std::map<int32_t, std::unique_ptr<Connection>> connections_;
    platform::ReadySet ready_;
    platform::HeldPlaces untrusted_;  // connections in their handshake
    platform::HeldPlaces announced_;  // connections done with it that have not sent a frame yet
    platform::HeldPlaces awaiting_;   // log-ons waiting for their answer
    std::set<std::pair<std::chrono::steady_clock::time_point, int32_t>> handshakes_;  // by deadline
    std::set<int32_t> sending_;    // clients with fresh output
    std::set<int32_t> decrypted_;  // clients with decrypted bytes that no poll reports
    std::thread thread_;
};

}  // namespace zncontrol
