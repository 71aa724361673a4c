// The client side of the remote-server control, for test peers, tools and later remote clients: a
// TLS connection that accepts only the control's own certificate, typed staging of fields, calls by
// event name, and events awaited with a bounded wait. One thread uses a client at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/ipc/socket.h"
#include "platform/ipc/tls.h"
#include "suite/ZnServer/zn_wire.h"

namespace znclient {

enum class Status { Ok, Timeout, Closed, Refused, Error };

class Client {
  public:
    Client() = default;
    Client(Client&&) = default;
    Client& operator=(Client&&) = default;

    // Connects and completes the TLS handshake within timeoutMs, trusting only `certificate` (PEM).
    // Refused: the server showed another certificate or spoke no acceptable TLS. Timeout: the handshake
    // did not finish within the limit (a busy server); Closed: the server ended the connection before it
    // finished. Error: no connection (nothing listens, or the certificate file cannot be used).
    // A local address, when given, is the connection's own (its source address).
    Status Connect(const std::string& address, uint16_t port, const std::string& certificate,
                   int timeoutMs = 10000, const std::string& localAddress = {});
    // The same on a TCP connection made earlier: the client's first record goes out only now.
    Status Handshake(platform::UniqueFd connection, const std::string& certificate, int timeoutMs = 10000);
    bool IsConnected() const { return tls_.IsValid(); }
    // Why the last Connect failed (the system's or the TLS library's words), for a failure's message.
    const std::string& ConnectError() const { return connectError_; }

    // Staging: the next Call carries these fields, then starts empty again.
    void SetInt(const std::string& field, int32_t value);
    void SetDate(const std::string& field, double oleDate);
    void SetText(const std::string& field, const std::string& utf8);
    // Sends the staged fields under the event name.
    Status Call(const std::string& event);
    // Sends bytes as they are (frames built by hand, for tests of the control's checks).
    Status SendRaw(const std::string& bytes);

    // The next event (in arrival order), waiting at most timeoutMs.
    Status NextEvent(znwire::Message& event, int timeoutMs = 10000);
    // Waits for the named event, keeping others queued for NextEvent.
    Status WaitEvent(const std::string& name, znwire::Message& event, int timeoutMs = 10000);
    // Waits until the server ends the connection; events meanwhile are kept. 0 looks once without waiting.
    bool WaitClosed(int timeoutMs = 10000);

    // Ends the connection with the closing alert.
    void Close();
    // Ends the connection abruptly, as a crashed client would.
    void Drop();

  private:
    Status Pump(int timeoutMs);

    platform::TlsContext context_;
    platform::TlsConnection tls_;
    std::string connectError_;
    znwire::Message staged_;
    std::string in_;
    std::deque<znwire::Message> events_;
    bool ended_ = false;
};

}  // namespace znclient
