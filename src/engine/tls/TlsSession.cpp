// The handshake is driven by whatever bytes arrive; once established, every arrival is
// decrypted at once into a plaintext buffer. Decrypting eagerly means TLS 1.3 session
// tickets, which come after the handshake, are taken in even while the engine is not
// reading, and that "plaintext is waiting" is a plain size rather than a guess.
//
// The end of the peer's stream is told apart by OpenSSL: close_notify first is a clean
// close; the transport's end without it is a truncation, which for a data connection
// may mean a short file.
#include "engine/tls/TlsSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "engine/tls/TlsContext.h"

namespace corvane {
namespace {

constexpr std::size_t kReadChunk = 16 * 1024; // one TLS record's plaintext

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

TTlsSession* Owner(const SSL* ssl) {
    return ssl ? static_cast<TTlsSession*>(SSL_get_app_data(ssl)) : nullptr;
}

} // namespace

TTlsSession::TTlsSession(TTlsContext& context, const std::string& server) {
    // "[2001:db8::1]" as typed names the address inside the brackets.
    const bool bracketed = server.size() > 2 && server.front() == '[' && server.back() == ']';
    const std::string host = bracketed ? server.substr(1, server.size() - 2) : server;
    ERR_clear_error();
    tls::Ptr<SSL> ssl(context.Native() ? SSL_new(context.Native()) : nullptr);
    tls::Ptr<BIO> in(BIO_new(BIO_s_mem())), out(BIO_new(BIO_s_mem()));
    if (!ssl || !in || !out) {
        fail(TlsState::Failed,
             tls::TakeErrors(context.Error().empty() ? "Could not set up TLS" : context.Error().c_str()));
        return;
    }
    in_ = in.get();
    out_ = out.get();
    SSL_set_bio(ssl.get(), in.release(), out.release());
    SSL_set_app_data(ssl.get(), this);
    SSL_set_connect_state(ssl.get());
    SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, &TTlsSession::VerifyCallback);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    bool named = true;
    if (host.empty()) {
        // Nothing to match: the chain alone decides.
    } else if (IsAddressLiteral(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1; // no SNI for addresses
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
                SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
    }
    if (!named) {
        fail(TlsState::Failed, tls::TakeErrors("The server name cannot be used for TLS"));
        return;
    }
    ssl_ = std::move(ssl);
}

TTlsSession::~TTlsSession() = default;

int TTlsSession::NewSessionCallback(SSL* ssl, SSL_SESSION* session) {
    TTlsSession* self = Owner(ssl);
    if (!self || !SSL_SESSION_is_resumable(session)) return 0; // not kept: OpenSSL frees it
    self->resumable_.reset(session);                           // 1: the reference is ours now
    return 1;
}

int TTlsSession::VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    const auto* ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (TTlsSession* self = Owner(ssl)) {
        const int code = X509_STORE_CTX_get_error(store);
        const std::string text = X509_verify_cert_error_string(code);
        if (!self->firstVerifyError_) self->firstVerifyError_ = code;
        if (self->verifyErrors_.find(text) == std::string::npos)
            self->verifyErrors_ += (self->verifyErrors_.empty() ? "" : "; ") + text;
    }
    // Go on: every problem is collected for the user, who decides.
    return 1;
}

bool TTlsSession::ResumeFrom(const TTlsSession& other) {
    if (!ssl_ || started_ || !other.resumable_) return false;
    // A copy: OpenSSL marks the session a connection used as not resumable when that
    // connection ends without close_notify, and one aborted transfer must not cost every
    // later data connection its resumption.
    const tls::Ptr<SSL_SESSION> copy(SSL_SESSION_dup(other.resumable_.get()));
    return copy && SSL_set_session(ssl_.get(), copy.get()) == 1;
}

void TTlsSession::Start() {
    if (!ssl_ || started_) return;
    started_ = true;
    advance();
}

void TTlsSession::FeedIncoming(std::string_view ciphertext) {
    if (!ssl_ || ciphertext.empty()) return;
    if (state_ != TlsState::Handshaking && state_ != TlsState::Established) return;
    if (BIO_write(in_, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
        static_cast<int>(ciphertext.size())) {
        fail(TlsState::Failed, "Out of memory for TLS data");
        return;
    }
    advance();
}

void TTlsSession::FeedEof() {
    if (!ssl_ || eof_) return;
    eof_ = true;
    BIO_set_mem_eof_return(in_, 0); // an empty buffer now reads as the end of the stream
    advance();
}

std::size_t TTlsSession::OutgoingSize() const {
    return out_ ? BIO_ctrl_pending(out_) : 0;
}

std::string TTlsSession::TakeOutgoing() {
    return tls::TakeBio(out_);
}

void TTlsSession::advance() {
    if (!started_) return;
    if (state_ == TlsState::Handshaking) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_.get());
        if (rc != 1) {
            const int error = SSL_get_error(ssl_.get(), rc);
            if (error == SSL_ERROR_WANT_READ && !eof_) return;
            if (eof_) ERR_clear_error(); // OpenSSL's "unexpected eof" says less than this
            fail(TlsState::Failed,
                 eof_ ? std::string("The server closed the connection during the TLS handshake")
                      : tls::TakeErrors("The TLS handshake failed"));
            return;
        }
        state_ = TlsState::Established;
    }
    if (state_ == TlsState::Established) decryptWaiting();
}

void TTlsSession::decryptWaiting() {
    for (;;) {
        if (plainStart_ > 0 && plainStart_ >= plain_.size() / 2) {
            plain_.erase(0, plainStart_);
            plainStart_ = 0;
        }
        const std::size_t before = plain_.size();
        plain_.resize(before + kReadChunk);
        std::size_t got = 0;
        ERR_clear_error();
        const int rc = SSL_read_ex(ssl_.get(), plain_.data() + before, kReadChunk, &got);
        plain_.resize(before + (rc == 1 ? got : 0));
        if (rc == 1) continue;
        switch (SSL_get_error(ssl_.get(), rc)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: // a memory BIO never refuses; kept for completeness
            return;
        case SSL_ERROR_ZERO_RETURN:
            state_ = TlsState::Closed;
            return;
        default:
            if (eof_)
                fail(TlsState::Truncated,
                     "The server closed the connection without ending TLS (data may be missing)");
            else
                fail(TlsState::Failed, tls::TakeErrors("TLS failure"));
            return;
        }
    }
}

std::size_t TTlsSession::Write(std::string_view plaintext) {
    if (state_ != TlsState::Established || shutdownSent_ || plaintext.empty()) return 0;
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), plaintext.data(), plaintext.size(), &written) != 1) {
        fail(TlsState::Failed, tls::TakeErrors("TLS write failed"));
        return 0;
    }
    return written;
}

std::size_t TTlsSession::Read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, PlainAvailable());
    plain_.copy(buffer, n, plainStart_);
    plainStart_ += n;
    if (plainStart_ == plain_.size()) {
        plain_.clear();
        plainStart_ = 0;
    }
    return n;
}

void TTlsSession::Shutdown() {
    if (!ssl_ || shutdownSent_ || !started_) return;
    if (state_ != TlsState::Established && state_ != TlsState::Closed) return;
    ERR_clear_error();
    SSL_shutdown(ssl_.get()); // 0 (ours sent) or 1 (theirs came already): both fine here
    ERR_clear_error();
    shutdownSent_ = true;
}

void TTlsSession::fail(TlsState state, std::string text) {
    state_ = state;
    error_ = std::move(text);
}

bool TTlsSession::Reused() const {
    return ssl_ && state_ != TlsState::Handshaking && SSL_session_reused(ssl_.get()) == 1;
}

std::string TTlsSession::Protocol() const {
    if (!ssl_ || !SSL_is_init_finished(ssl_.get())) return {};
    return SSL_get_version(ssl_.get());
}

std::string TTlsSession::Cipher() const {
    const SSL_CIPHER* cipher = ssl_ ? SSL_get_current_cipher(ssl_.get()) : nullptr;
    return cipher ? SSL_CIPHER_get_name(cipher) : std::string();
}

TlsCertificateInfo TTlsSession::Certificate() const {
    if (!ssl_) return {};
    TlsCertificateInfo info = DescribeCertificate(SSL_get0_peer_certificate(ssl_.get()));
    if (info.Empty()) return info;
    info.VerifyCode = firstVerifyError_;
    info.VerifyError = verifyErrors_;
    // A resumed session verifies nothing anew: its original result stands.
    if (!info.VerifyCode) {
        const long stored = SSL_get_verify_result(ssl_.get());
        info.VerifyCode = static_cast<int>(stored);
        if (stored != X509_V_OK) info.VerifyError = X509_verify_cert_error_string(stored);
    }
    return info;
}

} // namespace corvane
