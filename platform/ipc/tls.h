// TLS over our sockets (OpenSSL): one server context built from a certificate, its private key and an
// optional pass phrase, and one client context that trusts exactly one given certificate. Both speak
// TLS 1.2 or later and nothing else; there is no plaintext fall-back. A TlsConnection drives one
// socket, either step by step on a non-blocking socket (a network thread's poll loop) or with bounded
// blocking waits (a client). Nothing here ever logs key material or pass phrases.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ipc/socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace platform {

struct TlsServerSettings {
    std::string certificate;  // PEM file: the certificate (may also hold the key)
    std::string privateKey;   // PEM file: the private key (may be the certificate's file)
    std::string passPhrase;   // of an encrypted private key; empty when it is not encrypted
    bool ticketsOff = false;  // no session tickets: every connection does a full handshake
};

class TlsContext {
  public:
    TlsContext() = default;
    ~TlsContext();
    TlsContext(TlsContext&& other) noexcept;
    TlsContext& operator=(TlsContext&& other) noexcept;
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // Invalid on failure with the reason in `error` (a file that cannot be read, a key that does not
    // match the certificate or cannot be decrypted); the reason never holds the pass phrase.
    static TlsContext Server(const TlsServerSettings& settings, std::string* error = nullptr);
    // Accepts only a peer that presents exactly the certificate in this PEM file.
    static TlsContext Client(const std::string& trustedCertificate, std::string* error = nullptr);

    bool IsValid() const { return ctx_ != nullptr; }
    ssl_ctx_st* Native() const { return ctx_; }

  private:
    ssl_ctx_st* ctx_ = nullptr;
};

// Outcome of one step on a non-blocking socket.
enum class TlsStep { Done, WantRead, WantWrite, Closed, Failed };

class TlsConnection {
  public:
    TlsConnection() = default;
    // Takes the socket and makes it non-blocking (a step that lacks bytes then returns instead of
    // waiting inside the TLS library); `server` chooses the side of the handshake.
    TlsConnection(const TlsContext& context, UniqueFd socket, bool server);
    ~TlsConnection();
    TlsConnection(TlsConnection&& other) noexcept;
    TlsConnection& operator=(TlsConnection&& other) noexcept;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool IsValid() const { return ssl_ != nullptr; }
    int Fd() const { return fd_.Get(); }

    // Non-blocking steps. Read and Write report the bytes moved in `moved` when Done.
    TlsStep Handshake();
    TlsStep Read(void* data, size_t size, size_t* moved);
    TlsStep Write(const void* data, size_t size, size_t* moved);
    // Bytes already decrypted and waiting in the connection (poll does not see them).
    size_t Pending() const;

    // Blocking forms. The handshake and a receive end within timeoutMs however the peer feeds them
    // (records that carry no data, a record that arrives in pieces); each wait of SendAll lasts at
    // most timeoutMs.
    bool HandshakeWithin(int timeoutMs) { return HandshakeStatusWithin(timeoutMs) == IoStatus::Ok; }
    // The same, telling why a handshake did not finish: Timeout when the limit passed first, Closed when
    // the peer ended the connection, Error when the TLS library refused the peer (a certificate other
    // than the trusted one, no acceptable protocol).
    IoStatus HandshakeStatusWithin(int timeoutMs);
    IoStatus SendAll(const void* data, size_t size, int timeoutMs = 10000);
    // Some bytes (at least one) into `data`; Closed at the peer's end of the stream.
    IoStatus ReceiveSome(void* data, size_t size, size_t* received, int timeoutMs = 10000);

    // Sends the closing alert when it can without waiting, then shuts the socket down and closes it.
    void Close();
    // The last failure's reason from the TLS library (for logs), never data of the connection.
    std::string LastError() const { return lastError_; }

  private:
    TlsStep Classify(int result);
    bool WaitFor(TlsStep step, int timeoutMs) const;

    ssl_st* ssl_ = nullptr;
    UniqueFd fd_;
    std::string lastError_;
    bool peerEnded_ = false;  // the last failure was the stream ending without the closing alert
};

}  // namespace platform
