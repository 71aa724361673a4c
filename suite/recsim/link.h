// The client end of the simulated recorder's socket: one connection with a role, requests that wait
// for their own reply (from any number of threads at once), and events handed to a handler on the
// link's own thread. A link that is kept alive reconnects on its own after the recorder went away
// and came back, and then tells its owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "suite/recsim/recsim_protocol.h"

namespace recsim {

std::string SocketPath();

class Link {
  public:
    using EventHandler = std::function<void(uint32_t kind, const uint8_t* data, size_t size)>;
    using ReconnectHandler = std::function<void()>;

    Link(uint32_t role, uint32_t signature = 0);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Set before Start.
    void SetEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }
    void SetReconnectHandler(ReconnectHandler handler) { onReconnect_ = std::move(handler); }

    // One attempt to connect and greet; false when the recorder is absent or refuses (status says why:
    // kStatusDown, kStatusRefused; kStatusUnknown when nobody answers).
    bool Open(uint32_t* status = nullptr);
    // Starts the link's thread, which receives replies and events. With keepAlive it also reconnects.
    void Start(bool keepAlive);
    // Ends the thread; no handler runs after it returns. Pending requests fail.
    void Stop();

    bool Connected() const;
    // Sends a request and waits for its reply; false when the link is down or the reply does not come.
    bool Request(uint32_t type, const void* payload, size_t size, std::vector<uint8_t>& reply,
                 uint32_t& status);

  private:
    struct Pending {
        bool done = false;
        bool ok = false;
        uint32_t status = 0;
        std::vector<uint8_t> payload;
    };
    void Run();
    void Drop();  // closes the connection and fails every pending request

    const uint32_t role_;
    const uint32_t signature_;
    EventHandler onEvent_;
    ReconnectHandler onReconnect_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int fd_ = -1;
    int wake_ = -1;
    bool stop_ = false;
    bool keepAlive_ = false;
    uint32_t nextId_ = 1;
    std::map<uint32_t, Pending*> pending_;
    std::mutex sendMutex_;
    std::thread thread_;
};

// Sends one message on a connected socket; false on failure.
bool SendMessage(int fd, uint32_t type, uint32_t id, uint32_t status, const void* payload, size_t size);
// Receives one message (blocking); false when the peer closed or the message is malformed.
bool ReceiveMessage(int fd, MsgHeader& header, std::vector<uint8_t>& payload);

}  // namespace recsim
