// TLS contexts and connections over OpenSSL: the server side loads its certificate and key once, the
// client side pins one certificate; both refuse anything below TLS 1.2.
#include "platform/ipc/tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Empties this thread's OpenSSL error queue, oldest entry first, into one line such as "first;
// second". Because the queue is consumed, anything that needs a reason code has to peek at it
// before this call.
std::string TakeErrors() {
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("unknown TLS failure") : text;
}

// A peer that has gone makes the TLS library's socket writes raise SIGPIPE, which would end the
// process. While a step runs, the signal stays blocked on this thread; one it raised is taken back.
class NoPipeSignal {
  public:
    NoPipeSignal() {
        sigset_t pending;
        sigpending(&pending);
        // Remembers a SIGPIPE that was waiting before the guard, so that the destructor does not
        // swallow one it did not cause. Pending standard signals do not add up, so in that case
        // the one waiting is simply left.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    ~NoPipeSignal() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, SIGPIPE);
                const timespec none{0, 0};
                // The zero timeout makes this a poll: it takes the pending signal or returns at
                // once. Only an interruption by another signal repeats it.
                while (sigtimedwait(&only, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        // The old mask comes back last; unblocking while the signal was still pending would
        // deliver it.
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;

  private:
    sigset_t old_;
    bool wasPending_ = false;
};

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// OpenSSL expects the length as the result and no terminating zero, so a phrase of exactly `size`
// bytes still fits. A missing or longer phrase gives 0, which supplies no phrase, rather than a
// truncated one.
int PassPhraseCallback(char* buf, int size, int, void* userdata) {
    const auto* phrase = static_cast<const std::string*>(userdata);
    if (!phrase || phrase->size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buf, phrase->data(), phrase->size());
    return static_cast<int>(phrase->size());
}

// The caller owns the result, null on failure. Partial writes let a write finish with fewer bytes
// than offered, which SendAll's loop handles; the moving-buffer mode lets a write that had to wait
// be repeated from another address, provided the contents are the same.
SSL_CTX* NewContext(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Buffers are freed while a connection is idle: places that hold thousands of connections in their
    // handshake or waiting for their log-on hold them small.
    SSL_CTX_set_mode(
        ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    return ctx;
}

// Exactly the pinned certificate: the chain check already ran against a store that holds only it.
int PinnedOnly(int preverified, X509_STORE_CTX* store) {
    if (!preverified) return 0;
    // OpenSSL calls this for the certificates along the chain. Depth 0 is the peer's own
    // certificate, the one to compare; those above it have passed the chain check and need nothing
    // more here.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    X509* presented = X509_STORE_CTX_get_current_cert(store);
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* ctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    X509_STORE* trusted = ctx ? SSL_CTX_get_cert_store(ctx) : nullptr;
    if (!presented || !trusted) return 0;
    // The objects and the certificates taken from them are borrowed from the store, so nothing is
    // freed here. An entry that is not a certificate comes back as null and is skipped.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(trusted);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (cert && X509_cmp(cert, presented) == 0) return 1;
    }
    // A certificate merely issued by the pinned one can pass the chain check, but it equals no
    // entry in the store and ends here as a refusal.
    return 0;
}

}  // namespace

TlsContext::~TlsContext() {
    if (ctx_) SSL_CTX_free(ctx_);
}
// Moving leaves the source null, so exactly one object frees the context. The assignment frees its
// old context first and guards against self-assignment, which would otherwise free the context
// being kept.
TlsContext::TlsContext(TlsContext&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
TlsContext& TlsContext::operator=(TlsContext&& other) noexcept {
    if (this != &other) {
        if (ctx_) SSL_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

// `result` stays invalid until every load and check has succeeded; each failure path frees the raw
// context itself and returns the empty object.
TlsContext TlsContext::Server(const TlsServerSettings& settings, std::string* error) {
    TlsContext result;
    // Errors left in the queue by earlier calls on this thread would otherwise show up in the
    // reason reported for this one.
    ERR_clear_error();
    SSL_CTX* ctx = NewContext(TLS_server_method());
    if (!ctx) {
        SetError(error, TakeErrors());
        return result;
    }
    std::string phrase = settings.passPhrase;
    SSL_CTX_set_default_passwd_cb(ctx, PassPhraseCallback);
    // OpenSSL keeps only the address of this local string, so it has to outlive the key load and
    // be unregistered before the function returns.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &phrase);
    bool ok = true;
    std::string why;
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.certificate.c_str()) != 1) {
        ok = false;
        why = "the certificate file cannot be used: " + TakeErrors();
    } else if (SSL_CTX_use_PrivateKey_file(ctx, settings.privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        ok = false;
        why = "the private key cannot be read (file or pass phrase): " + TakeErrors();
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        ok = false;
        why = "the private key does not match the certificate";
        // The text above already names the cause, so the queue is emptied to keep its entries out
        // of a later report.
        ERR_clear_error();
    }
    // The phrase lives only for the load: no later callback may reach the local copy.
    SSL_CTX_set_default_passwd_cb(ctx, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    // A plain memset on a buffer that is about to die may be optimised away; OPENSSL_cleanse is
    // not. It wipes the local copy, while the string in `settings` remains the caller's.
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (!ok) {
        SSL_CTX_free(ctx);
        SetError(error, why);
        return result;
    }
    if (settings.ticketsOff) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    result.ctx_ = ctx;
    return result;
}

TlsContext TlsContext::Client(const std::string& trustedCertificate, std::string* error) {
    TlsContext result;
    ERR_clear_error();
    SSL_CTX* ctx = NewContext(TLS_client_method());
    if (!ctx) {
        SetError(error, TakeErrors());
        return result;
    }
    // The file becomes the content of the context's store, which serves twice: for OpenSSL's chain
    // check and as the list PinnedOnly compares with.
    if (SSL_CTX_load_verify_locations(ctx, trustedCertificate.c_str(), nullptr) != 1) {
        SetError(error, "the trusted certificate cannot be read: " + TakeErrors());
        SSL_CTX_free(ctx);
        return result;
    }
    // With SSL_VERIFY_PEER on the client side, a 0 from PinnedOnly ends the handshake as a
    // failure. The peer is identified by the certificate itself; no host name is compared.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, PinnedOnly);
    result.ctx_ = ctx;
    return result;
}

// A failure at any step leaves ssl_ null, which IsValid reports and which makes each later step
// return Failed. The socket stays owned by fd_ even then and is closed with the object.
TlsConnection::TlsConnection(const TlsContext& context, UniqueFd socket, bool server)
    : fd_(std::move(socket)) {
    if (!context.IsValid() || !fd_) return;
    // On a blocking socket the library itself would wait for the rest of a record, past any limit.
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return;
    // The new SSL holds its own reference to the context, so the TlsContext may be destroyed
    // before the connection.
    ssl_ = SSL_new(context.Native());
    if (!ssl_) return;
    // SSL_set_fd does not hand over ownership: freeing ssl_ leaves the descriptor open for fd_ to
    // close.
    if (SSL_set_fd(ssl_, fd_.Get()) != 1) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    // Fixing the side here lets Handshake use the same SSL_do_handshake call for client and
    // server.
    if (server)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
}

TlsConnection::~TlsConnection() {
    // This runs before the members are destroyed, so the SSL goes while its socket is still open.
    // No closing alert is sent on this path; that is Close's work.
    if (ssl_) SSL_free(ssl_);
}
TlsConnection::TlsConnection(TlsConnection&& other) noexcept
    : ssl_(std::exchange(other.ssl_, nullptr)),
      fd_(std::move(other.fd_)),
      lastError_(std::move(other.lastError_)),
      peerEnded_(other.peerEnded_) {}
TlsConnection& TlsConnection::operator=(TlsConnection&& other) noexcept {
    if (this != &other) {
        if (ssl_) SSL_free(ssl_);
        ssl_ = std::exchange(other.ssl_, nullptr);
        fd_ = std::move(other.fd_);
        lastError_ = std::move(other.lastError_);
        peerEnded_ = other.peerEnded_;
    }
    return *this;
}

// Must follow the failed call directly on the same thread: SSL_get_error reads the thread's error
// queue as well as the result, and errno is used below. Hence the steps clear both before they
// call the library.
TlsStep TlsConnection::Classify(int result) {
    const int code = SSL_get_error(ssl_, result);
    switch (code) {
        case SSL_ERROR_WANT_READ:
            return TlsStep::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsStep::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return TlsStep::Closed;
        case SSL_ERROR_SYSCALL:
            // The steps set errno to 0 first, so a zero here means that no system call reported an
            // error and the stream just ended.
            lastError_ = errno ? std::strerror(errno) : "the peer ended the connection";
            ERR_clear_error();
            return TlsStep::Closed;
        default:
            // A stream that ended without the closing alert is the peer's end, not a refusal.
            peerEnded_ = ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
            // This empties the queue, so the peek above has to come first.
            lastError_ = TakeErrors();
            return TlsStep::Failed;
    }
}

TlsStep TlsConnection::Handshake() {
    if (!ssl_) return TlsStep::Failed;
    NoPipeSignal guard;
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl_);
    // Classify runs before the guard's destructor, whose signal calls could otherwise change
    // errno. Read and Write keep the same order.
    return r == 1 ? TlsStep::Done : Classify(r);
}

TlsStep TlsConnection::Read(void* data, size_t size, size_t* moved) {
    *moved = 0;
    if (!ssl_) return TlsStep::Failed;
    NoPipeSignal guard;
    ERR_clear_error();
    errno = 0;
    // Success means at least one byte was moved. Reading can also ask for WantWrite, since the
    // protocol may have to send something first, so a caller waits for what the step names and not
    // for what it called.
    const int r = SSL_read_ex(ssl_, data, size, moved);
    return r == 1 ? TlsStep::Done : Classify(r);
}

TlsStep TlsConnection::Write(const void* data, size_t size, size_t* moved) {
    *moved = 0;
    if (!ssl_) return TlsStep::Failed;
    NoPipeSignal guard;
    ERR_clear_error();
    errno = 0;
    // After WantRead or WantWrite the same bytes have to be offered again, because the library may
    // already have built a record from them.
    const int r = SSL_write_ex(ssl_, data, size, moved);
    return r == 1 ? TlsStep::Done : Classify(r);
}

// A record of 16384 bytes read into a buffer of 4096 leaves 12288 here while the socket may look
// idle, so a poll loop has to drain this before it waits.
size_t TlsConnection::Pending() const { return ssl_ ? static_cast<size_t>(SSL_pending(ssl_)) : 0; }

bool TlsConnection::WaitFor(TlsStep step, int timeoutMs) const {
    pollfd p{fd_.Get(), static_cast<short>(step == TlsStep::WantWrite ? POLLOUT : POLLIN), 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // An error or hang-up on the socket also counts as ready; the next TLS step then finds out
    // what happened.
    return r > 0;
}

IoStatus TlsConnection::HandshakeStatusWithin(int timeoutMs) {
    // One deadline covers all round trips: with a limit of 5000 ms and 1200 already used, the next
    // wait gets at most 3800.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The step comes before the look at the clock, so even a limit of 0 makes one attempt.
        const TlsStep step = Handshake();
        if (step == TlsStep::Done) return IoStatus::Ok;
        // A stream that broke off without the alert arrives as Failed; peerEnded_ separates it
        // from a refusal by the library, which is reported as Error.
        if (step == TlsStep::Closed || (step == TlsStep::Failed && peerEnded_)) return IoStatus::Closed;
        if (step != TlsStep::WantRead && step != TlsStep::WantWrite) return IoStatus::Error;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitFor(step, static_cast<int>(left.count()))) {
            lastError_ = "the handshake did not end in time";
            return IoStatus::Timeout;
        }
    }
}

IoStatus TlsConnection::SendAll(const void* data, size_t size, int timeoutMs) {
    const auto* p = static_cast<const char*>(data);
    // Each pass sends what the library accepts: 40000 bytes may go as 16384, 16384 and 7232. When
    // a step has to wait, p and size stay unchanged, so the retry offers the same bytes. A size of
    // 0 returns Ok without a write.
    while (size > 0) {
        size_t moved = 0;
        const TlsStep step = Write(p, size, &moved);
        if (step == TlsStep::Done) {
            p += moved;
            size -= moved;
            continue;
        }
        if (step == TlsStep::Closed) return IoStatus::Closed;
        if (step == TlsStep::Failed) return IoStatus::Error;
        if (!WaitFor(step, timeoutMs)) return IoStatus::Timeout;
    }
    return IoStatus::Ok;
}

IoStatus TlsConnection::ReceiveSome(void* data, size_t size, size_t* received, int timeoutMs) {
    *received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const TlsStep step = Read(data, size, received);
        if (step == TlsStep::Done) return IoStatus::Ok;
        if (step == TlsStep::Closed) return IoStatus::Closed;
        if (step == TlsStep::Failed) return IoStatus::Error;
        // A wake-up that brought no data (a session ticket, part of a record) waits only for what is
        // left of the limit.
        int left = timeoutMs;
        // Without a limit, the deadline computed above is not used and each wait gets kNoTimeout
        // itself.
        if (timeoutMs != kNoTimeout) {
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remainder is cut to whole milliseconds, so less than one left already counts as
            // expired.
            if (rest.count() <= 0) return IoStatus::Timeout;
            left = static_cast<int>(rest.count());
        }
        if (!WaitFor(step, left)) return IoStatus::Timeout;
    }
}

void TlsConnection::Close() {
    if (ssl_) {
        // One non-blocking attempt at the closing alert; a peer that does not read does not hold us.
        ERR_clear_error();
        NoPipeSignal guard;
        // The alert makes sense only after a completed handshake; before that, SSL_shutdown would
        // just report an error.
        if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
        ERR_clear_error();
        SSL_free(ssl_);
        // From here on the steps return Failed and Pending returns 0, so a call after Close does
        // not touch freed memory.
        ssl_ = nullptr;
    }
    // Outside the block above, so a socket whose TLS set-up failed in the constructor is closed
    // here as well. It follows SSL_shutdown because the alert still needs the open socket.
    if (fd_) ShutdownAndClose(fd_);
}

}  // namespace platform
