// Sessions are cached by the client only through the new-session callback, not in
// OpenSSL's internal store: each TTlsSession keeps the latest resumable session of its own
// connection, which is exactly what the data connections of that control connection offer.
#include "engine/tls/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine/tls/TlsSession.h"

namespace corvane {

TTlsContext::TTlsContext() {
    ERR_clear_error();
    tls::Ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) {
        error_ = tls::TakeErrors("Could not set up TLS");
        return;
    }
    // AES-128-GCM first, as browsers offer it: ample strength, and cheaper than AES-256
    // at both ends, which is what limits a transfer on a server busy encrypting.
    SSL_CTX_set_ciphersuites(ctx.get(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    // A missing system store is not fatal: every certificate then goes to the user.
    if (!SSL_CTX_set_default_verify_paths(ctx.get())) ERR_clear_error();
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx.get(), &TTlsSession::NewSessionCallback);
    ctx_ = std::move(ctx);
}

TTlsContext::~TTlsContext() = default;

bool TTlsContext::AddAuthorityFile(const std::string& path, std::string* error) {
    ERR_clear_error();
    if (ctx_ && SSL_CTX_load_verify_locations(ctx_.get(), path.c_str(), nullptr) == 1) return true;
    const std::string text = tls::TakeErrors("Could not read the certificate file");
    if (error) *error = text;
    return false;
}

} // namespace corvane
