// The TLS object over two memory buffers: received records go into one, the engine's output is taken
// from the other and handed to OnSend after each call. The contexts come from the platform's TLS
// helper (certificate and key files, pass phrase, the TLS 1.2 floor), narrowed here to what this
// library promises: no tickets, no renegotiation, no closing alert.
#include "suite/SSL/SSL.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "platform/ipc/tls.h"

namespace {

// Failure codes passed to OnError.
constexpr int kErrorHandshake = 1;
constexpr int kErrorRecord = 2;
constexpr int kErrorNotReady = 3;

}  // namespace

struct CZnSSL::Engine {
    platform::TlsContext context;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // received records, read by the engine
    BIO* out = nullptr;  // records to send, written by the engine
    bool server = false;
    bool handshakeDone = false;
    bool failed = false;

    ~Engine() {
        // The closing alert is never sent: SSL_free alone drops the connection's state.
        if (ssl) SSL_free(ssl);  // frees both memory buffers
    }

    bool Start(bool asServer) {
        ssl = SSL_new(context.Native());
        if (!ssl) return false;
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        if (!in || !out) {
            if (in) BIO_free(in);
            if (out) BIO_free(out);
            in = out = nullptr;
            return false;
        }
        BIO_set_mem_eof_return(in, -1);  // an empty input means "more to come", not the end
        SSL_set_bio(ssl, in, out);
        SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
        server = asServer;
        if (asServer)
            SSL_set_accept_state(ssl);
        else
            SSL_set_connect_state(ssl);
        return true;
    }
};

extern "C" int InitSSL() {
    return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1
               ? 1
               : 0;
}

CZnSSL::CZnSSL() = default;
CZnSSL::~CZnSSL() = default;

void CZnSSL::OnError(int) {}
void CZnSSL::OnSend(const void*, int) {}
void CZnSSL::OnDecrypted(const void*, int) {}
void CZnSSL::OnHandshakeDone() {}
void CZnSSL::OnPeerClosed() {}

int CZnSSL::CreateServer(const char* certificateFile, const char* keyFile, const char* passPhrase) {
    if (engine_ || !certificateFile || !keyFile) return 0;
    platform::TlsServerSettings settings;
    settings.certificate = certificateFile;
    settings.privateKey = keyFile;
    settings.passPhrase = passPhrase ? passPhrase : "";
    settings.ticketsOff = true;
    auto engine = std::make_unique<Engine>();
    engine->context = platform::TlsContext::Server(settings);
    if (!engine->context.IsValid()) return 0;
    SSL_CTX_set_num_tickets(engine->context.Native(), 0);
    if (!engine->Start(true)) return 0;
    engine_ = std::move(engine);
    return 1;
}

int CZnSSL::CreateClient(const char* trustedCertificateFile, int maxVersion) {
    if (engine_ || !trustedCertificateFile) return 0;
    auto engine = std::make_unique<Engine>();
    engine->context = platform::TlsContext::Client(trustedCertificateFile);
    if (!engine->context.IsValid()) return 0;
    if (maxVersion != 0 && SSL_CTX_set_max_proto_version(engine->context.Native(), maxVersion) != 1) return 0;
    if (!engine->Start(false)) return 0;
    engine_ = std::move(engine);
    return 1;
}

void CZnSSL::Fail(int code) {
    engine_->failed = true;
    ERR_clear_error();
    OnError(code);
}

void CZnSSL::FlushOutput() {
    const size_t pending = BIO_ctrl_pending(engine_->out);
    if (pending == 0) return;
    std::vector<unsigned char> bytes(pending);
    const int got = BIO_read(engine_->out, bytes.data(), static_cast<int>(bytes.size()));
    if (got > 0) OnSend(bytes.data(), got);
}

int CZnSSL::Connect() {
    if (!engine_ || engine_->server || engine_->failed) return 0;
    const int rc = SSL_do_handshake(engine_->ssl);
    const int err = SSL_get_error(engine_->ssl, rc);
    FlushOutput();
    if (rc != 1 && err != SSL_ERROR_WANT_READ) {
        Fail(kErrorHandshake);
        return 0;
    }
    return 1;
}

int CZnSSL::Decrypt(const void* data, int length) {
    if (!engine_) {
        OnError(kErrorNotReady);
        return 0;
    }
    if (engine_->failed) return 0;
    if (length > 0 && data && BIO_write(engine_->in, data, length) != length) {
        Fail(kErrorRecord);
        return 0;
    }
    if (!engine_->handshakeDone) {
        const int rc = SSL_do_handshake(engine_->ssl);
        if (rc == 1) {
            engine_->handshakeDone = true;
            FlushOutput();
            OnHandshakeDone();
        } else {
            const int err = SSL_get_error(engine_->ssl, rc);
            FlushOutput();  // the alert that tells the peer why, when there is one
            if (err != SSL_ERROR_WANT_READ) {
                Fail(kErrorHandshake);
                return 0;
            }
            return 1;
        }
    }
    unsigned char buffer[16384];
    for (;;) {
        const int got = SSL_read(engine_->ssl, buffer, sizeof buffer);
        if (got > 0) {
            OnDecrypted(buffer, got);
            if (!engine_ || engine_->failed) return 0;
            continue;
        }
        const int err = SSL_get_error(engine_->ssl, got);
        FlushOutput();
        if (err == SSL_ERROR_WANT_READ) return 1;
        if (err == SSL_ERROR_ZERO_RETURN) {
            OnPeerClosed();
            return 1;
        }
        Fail(kErrorRecord);
        return 0;
    }
}

int CZnSSL::Encrypt(const void* data, int length) {
    if (!engine_ || engine_->failed || !engine_->handshakeDone || !data || length <= 0) return 0;
    const int written = SSL_write(engine_->ssl, data, length);
    FlushOutput();
    if (written != length) {
        Fail(kErrorRecord);
        return 0;
    }
    return 1;
}

bool CZnSSL::HandshakeDone() const { return engine_ && engine_->handshakeDone; }

int CZnSSL::ProtocolVersion() const {
    return engine_ && engine_->handshakeDone ? SSL_version(engine_->ssl) : 0;
}
