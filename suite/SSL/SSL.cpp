// The TLS object over two memory buffers: received records go into one, the engine's output is taken
// from the other and handed to OnSend after each call. The contexts come from the platform's TLS
// helper (certificate and key files, pass phrase, the TLS 1.2 floor), narrowed here to what this
// library promises: no tickets, no renegotiation, no closing alert.
#include "suite/SSL/SSL.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/fileio.h"
#include "platform/ipc/tls.h"

namespace {

// Failure codes passed to OnError.
constexpr int kErrorHandshake = 1;
constexpr int kErrorRecord = 2;
constexpr int kErrorNotReady = 3;

using SharedContext = std::shared_ptr<const platform::TlsContext>;

// Contexts made from the same files, unchanged on disk, and the same pass phrase are made once per
// process. Making one decrypts the private key (a deliberately slow key derivation) and fetches every
// algorithm, which cost more than a whole handshake; a server makes one object per connection. Every
// connection still does a full handshake of its own. The pass phrase is kept only as a digest salted
// with a random value of the process.
class ContextCache {
  public:
    static ContextCache& Instance() {
        static ContextCache* cache = new ContextCache();  // kept for the process's life
        return *cache;
    }

    // The context for `files` (read by `make`) under `name`, made again when a file changed.
    SharedContext Get(const std::string& name, const std::vector<std::string>& files,
                      const std::function<platform::TlsContext()>& make) {
        std::vector<platform::FileStamp> stamps(files.size());
        bool stamped = true;
        for (size_t i = 0; i < files.size(); ++i)
            stamped = stamped && platform::ReadFileStamp(files[i], stamps[i]);
        if (stamped) {
            std::lock_guard<std::mutex> hold(lock_);
            for (const Entry& e : entries_)
                if (e.name == name && Same(e.stamps, stamps)) return e.context;
        }
        auto context = std::make_shared<platform::TlsContext>(make());
        if (!context->IsValid()) return nullptr;
        std::vector<platform::FileStamp> after(files.size());
        bool settled = stamped;
        for (size_t i = 0; settled && i < files.size(); ++i)
            settled = platform::ReadFileStamp(files[i], after[i]) &&
                      platform::SameStamp(after[i], stamps[i]) && platform::IsSettled(after[i]);
        if (settled) {
            std::lock_guard<std::mutex> hold(lock_);
            std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
            if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
            entries_.push_back(Entry{name, stamps, context});
        }
        return context;
    }

    // The salted digest of a pass phrase, as hex text; empty when no digest could be made.
    std::string PhraseDigest(const char* phrase) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(md, salt_.data(), salt_.size()) == 1 &&
                  EVP_DigestUpdate(md, phrase, std::char_traits<char>::length(phrase)) == 1 &&
                  EVP_DigestFinal_ex(md, digest, &size) == 1;
        EVP_MD_CTX_free(md);
        if (!ok || !salted_) return {};
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 0x0F];
        }
        OPENSSL_cleanse(digest, sizeof digest);
        return text;
    }

  private:
    static constexpr size_t kMaxEntries = 8;
    struct Entry {
        std::string name;
        std::vector<platform::FileStamp> stamps;
        SharedContext context;
    };
    ContextCache() { salted_ = RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) == 1; }
    static bool Same(const std::vector<platform::FileStamp>& a, const std::vector<platform::FileStamp>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!platform::SameStamp(a[i], b[i])) return false;
        return true;
    }
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::array<unsigned char, 32> salt_{};
    bool salted_ = false;
};

}  // namespace

struct CZnSSL::Engine {
    SharedContext context;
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
        ssl = SSL_new(context->Native());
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
    const char* phrase = passPhrase ? passPhrase : "";
    ContextCache& cache = ContextCache::Instance();
    const auto make = [&] {
        platform::TlsServerSettings settings;
        settings.certificate = certificateFile;
        settings.privateKey = keyFile;
        settings.passPhrase = phrase;
        settings.ticketsOff = true;
        platform::TlsContext context = platform::TlsContext::Server(settings);
        OPENSSL_cleanse(settings.passPhrase.data(), settings.passPhrase.size());
        if (context.IsValid()) SSL_CTX_set_num_tickets(context.Native(), 0);
        return context;
    };
    auto engine = std::make_unique<Engine>();
    const std::string digest = cache.PhraseDigest(phrase);
    if (digest.empty()) {
        // Without a digest the phrase cannot be told apart: this connection gets a context of its own.
        auto own = std::make_shared<platform::TlsContext>(make());
        if (own->IsValid()) engine->context = std::move(own);
    } else {
        engine->context =
            cache.Get("server\n" + std::string(certificateFile) + "\n" + keyFile + "\n" + digest,
                      {certificateFile, keyFile}, make);
    }
    if (!engine->context || !engine->Start(true)) return 0;
    engine_ = std::move(engine);
    return 1;
}

int CZnSSL::CreateClient(const char* trustedCertificateFile, int maxVersion) {
    if (engine_ || !trustedCertificateFile) return 0;
    auto engine = std::make_unique<Engine>();
    engine->context = ContextCache::Instance().Get(
        "client\n" + std::string(trustedCertificateFile), {trustedCertificateFile},
        [&] { return platform::TlsContext::Client(trustedCertificateFile); });
    if (!engine->context || !engine->Start(false)) return 0;
    if (maxVersion != 0 && SSL_set_max_proto_version(engine->ssl, maxVersion) != 1) return 0;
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
