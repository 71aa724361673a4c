// The suite's TLS library (libSSL.so): one TLS object per connection that never touches a socket.
// The owner feeds it the records it received (Decrypt) and gets back, through its callbacks, the
// records to send and the application data they carried. It speaks TLS 1.2 or later, issues no
// session tickets, refuses renegotiation and ends without a closing alert: the owner closes the
// connection itself.
#pragma once

#include <cstddef>
#include <memory>

#if defined(ZNSSL_BUILD)
#define ZNSSL_API __attribute__((visibility("default")))
#else
#define ZNSSL_API
#endif

// Once per process before the first TLS object; non-zero when the library is ready.
extern "C" ZNSSL_API int InitSSL();

class ZNSSL_API CZnSSL {
  public:
    CZnSSL();
    virtual ~CZnSSL();
    CZnSSL(const CZnSSL&) = delete;
    CZnSSL& operator=(const CZnSSL&) = delete;

    // The engine's callbacks, in slot order after the destructor; each runs inside Decrypt (or
    // Connect / Encrypt) on the caller's thread.
    // The connection failed (handshake, a bad record, a peer's alert); nothing more is decrypted.
    virtual void OnError(int code);
    // Records to send to the peer: all output pending after one call, in one piece.
    virtual void OnSend(const void* data, int length);
    // Application data decrypted from the received records.
    virtual void OnDecrypted(const void* data, int length);
    // The handshake has completed.
    virtual void OnHandshakeDone();
    // The peer sent its closing alert.
    virtual void OnPeerClosed();

    // Server side with the certificate and the private key (both may be one PEM file) and the pass
    // phrase of an encrypted key. Non-zero when ready; 0 when a file cannot be read, the key does
    // not open with the phrase or does not match the certificate.
    // What is read from the files is kept for the process while they stay unchanged and the phrase is
    // the same; each object still does a full handshake of its own.
    int CreateServer(const char* certificateFile, const char* keyFile, const char* passPhrase);
    // Client side that accepts only a server presenting exactly the certificate in this PEM file;
    // maxVersion (a TLS protocol version number, 0 for the newest) caps what the client offers.
    int CreateClient(const char* trustedCertificateFile, int maxVersion = 0);

    // Client: starts the handshake (its first records go to OnSend). Non-zero when started.
    int Connect();
    // Feeds received records. Non-zero while the connection is sound.
    int Decrypt(const void* data, int length);
    // Encrypts application data once the handshake completed; the records go to OnSend.
    int Encrypt(const void* data, int length);
    // True once the handshake has completed.
    bool HandshakeDone() const;
    // The negotiated protocol version (a TLS protocol version number), 0 before the handshake.
    int ProtocolVersion() const;

  private:
    struct Engine;
    void FlushOutput();
    void Fail(int code);
    std::unique_ptr<Engine> engine_;
};
