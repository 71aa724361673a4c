// The control's network thread: takes each handed-over socket, runs the TLS handshake under a
// deadline, reads frames and queues sends per client, so that no method of the control ever waits on
// the network. What it sees it reports through callbacks on its own thread; the control posts them to
// its owner's UI thread. A client that sends a bad frame or stops reading is closed alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    // not yet sent a frame (in the handshake, or done with it and silent) are kept: a further one ends,
    // of the peer address that holds the most of them, the one longest without a step of progress, so
    // that neither a flood from one address nor one from many ends a client at work. As many sockets
    // handed over wait for the network's thread at most.
    uint32_t logOnFrameBytes = 16u * 1024;
    size_t maxUntrusted = 128;
    // Connections that have sent their log-on and wait for its answer (the owner checks it in its own
    // bounded line) are never ended to make room for those that have made less progress; only past this
    // many does one of the address holding the most of them go: the one that has waited longest (a
    // client's log-on is answered within a round of the owner's line; a guesser's waits out the back-off
    // of its address). With the places above, fewer than the 1,024 clients an owner keeps.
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
    // Ends the connection; `closed` follows for an announced client.
    void Close(int32_t id);

  private:
    struct Connection;
    struct Command {
        enum Kind { Adopt, Accept, Refuse, Send, Broadcast, Close } kind;
        explicit Command(Kind k, int32_t client = 0) : kind(k), id(client) {}
        int32_t id = 0;
        std::string frame;
        platform::UniqueFd socket;
        std::string address;  // an adopted socket's peer
    };
    void Push(Command command);
    void Run();
    void Apply(Command& command);
    void Service(Connection& c, short revents);
    bool Flush(Connection& c);
    bool ReadFrames(Connection& c);
    void Drop(int32_t id, const char* reason);
    void Queue(Connection& c, const std::string& frame);
    void MakeRoomForUntrusted();
    void MakeRoomForAwaitingAnswer();
    void Progressed(Connection& c);

    platform::TlsContext context_;
    NetworkLimits limits_;
    NetworkCallbacks callbacks_;
    platform::UniqueFd wake_;
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool stop_ = false;
    std::atomic<int32_t>& nextId_;
    size_t pendingAdopts_ = 0;                                    // Adopt commands in commands_, under mutex_
    std::map<int32_t, std::unique_ptr<Connection>> connections_;  // network thread only
    uint64_t steps_ = 0;                                          // network thread only
    std::thread thread_;
};

}  // namespace zncontrol
