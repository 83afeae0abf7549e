/*
 * Plays the server end of TLS for tests with OpenSSL. TlsServerContext turns a credential and
 * TlsServerOptions into one SSL_CTX, and each TlsTestPeer makes an SSL from it. That SSL runs
 * either over two memory BIOs the test fills and drains with Feed and TakeOutgoing, or over a
 * socket it does not own. in_ stays null on a socket, which is how Handshake, Read and HasOutgoing
 * tell the two modes apart.
 */
#include "TlsTestPeer.h"

#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "TestCertificates.h"
#include "engine/tls/TlsSession.h"

namespace corvane::test {
namespace {
constexpr int kSocketWaitSeconds = 10;
}

TlsServerContext::TlsServerContext(const TestCredential& credential, TlsServerOptions options)
    : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX* ctx = ctx_.get();
    if (!ctx || SSL_CTX_use_certificate(ctx, credential.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, credential.key.get()) != 1)
        throw std::runtime_error("TLS server context: " + tls::TakeErrors("failed"));
    // Asking for at most TLS 1.1 lowers the security level to 0 and opens the floor to TLS 1.0; a
    // minVersion given is applied after this, so it still wins.
    if (options.maxVersion && options.maxVersion < TLS1_2_VERSION) {
        // OpenSSL 3 refuses TLS 1.1 and older above security level 0 even on the server.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    }
    if (options.minVersion) SSL_CTX_set_min_proto_version(ctx, options.minVersion);
    if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx, options.maxVersion);
    if (!options.tickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // A session is resumed only into a context with the same session id context; sizeof kId - 1
    // leaves out the terminating NUL.
    static const unsigned char kId[] = "corvane-test";
    SSL_CTX_set_session_id_context(ctx, kId, sizeof kId - 1);
    SSL_CTX_set_session_cache_mode(ctx, options.cache ? SSL_SESS_CACHE_SERVER : SSL_SESS_CACHE_OFF);
}

TlsTestPeer::TlsTestPeer(TlsServerContext& context) : ssl_(SSL_new(context.Native())) {
    if (!ssl_) throw std::runtime_error("TLS peer: " + tls::TakeErrors("failed"));
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // The SSL takes ownership of both memory BIOs; in_ and out_ are only borrowed pointers.
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_accept_state(ssl_.get());
}

TlsTestPeer::TlsTestPeer(TlsServerContext& context, int socketFd) : ssl_(SSL_new(context.Native())) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), socketFd) != 1)
        throw std::runtime_error("TLS peer: " + tls::TakeErrors("failed"));
    // Bounded waits: a client that stops talking fails the test instead of hanging it.
    const timeval limit{kSocketWaitSeconds, 0};
    ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_set_accept_state(ssl_.get());
}

bool TlsTestPeer::Handshake() {
    // A failure sticks: once error_ is set, later calls return false without calling OpenSSL
    // again.
    if (established_ || Failed()) return established_;
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_.get());
    if (rc == 1) return established_ = true;
    const int error = SSL_get_error(ssl_.get(), rc);
    // On memory BIOs WANT_READ only means the client's next flight has not been fed yet; on a
    // socket any result but 1 is a failure, a time-out included.
    if (in_ && error == SSL_ERROR_WANT_READ) return false;
    error_ = tls::TakeErrors("handshake failed");
    return false;
}

bool TlsTestPeer::Reused() const {
    return SSL_session_reused(ssl_.get()) == 1;
}

bool TlsTestPeer::Pending() const {
    return SSL_has_pending(ssl_.get()) == 1;
}

std::string TlsTestPeer::ServerName() const {
    const char* name = SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

void TlsTestPeer::Feed(std::string_view ciphertext) {
    BIO_write(in_, ciphertext.data(), static_cast<int>(ciphertext.size()));
}

void TlsTestPeer::FeedEof() {
    // An empty memory BIO normally tells the reader to retry; returning 0 instead makes OpenSSL
    // see the end of the stream.
    BIO_set_mem_eof_return(in_, 0);
}

std::string TlsTestPeer::TakeOutgoing() {
    return tls::TakeBio(out_);
}

bool TlsTestPeer::HasOutgoing() const {
    return out_ && BIO_ctrl_pending(out_) > 0;
}

bool TlsTestPeer::Write(std::string_view plaintext) {
    std::size_t written = 0;
    ERR_clear_error();
    return SSL_write_ex(ssl_.get(), plaintext.data(), plaintext.size(), &written) == 1 &&
           written == plaintext.size();
}

std::string TlsTestPeer::Read() {
    std::string text;
    // 16384 bytes is the most plaintext one TLS record carries.
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) == 1) {
            text.append(buffer, got);
            if (!in_) return text; // a socket: one record, do not block for more
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), 0);
        // A close_notify from the client shows up as ZERO_RETURN; any other failure, WANT_READ
        // included, just ends the read with what was gathered.
        if (error == SSL_ERROR_ZERO_RETURN) closeNotify_ = true;
        ERR_clear_error();
        return text;
    }
}

void TlsTestPeer::Shutdown() {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

void PumpTls(TTlsSession& client, TlsTestPeer& server) {
    // Each round trip moves at least one flight; a handshake needs at most a few.
    for (int round = 0; round < 16; ++round) {
        const std::string toServer = client.TakeOutgoing();
        if (!toServer.empty()) server.Feed(toServer);
        server.Handshake();
        const std::string toClient = server.TakeOutgoing();
        if (!toClient.empty()) client.FeedIncoming(toClient);
        // The client is checked after it was fed, since what it just received may have made it
        // queue a reply; only a round that moved nothing, with nothing waiting, ends the loop
        // early.
        if (toServer.empty() && toClient.empty() && client.OutgoingSize() == 0) return;
    }
}

} // namespace corvane::test
