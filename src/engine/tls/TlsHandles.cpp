/*
 * Releases each kind of OpenSSL object a tls::Ptr can hold, and turns OpenSSL's error queue and
 * memory BIOs into strings.
 */
#include "engine/tls/TlsHandles.h"

#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvane::tls {

void Free::operator()(SSL_CTX* p) const {
    SSL_CTX_free(p);
}
void Free::operator()(SSL* p) const {
    SSL_free(p);
}
void Free::operator()(SSL_SESSION* p) const {
    SSL_SESSION_free(p);
}
void Free::operator()(X509* p) const {
    X509_free(p);
}
void Free::operator()(EVP_PKEY* p) const {
    EVP_PKEY_free(p);
}
void Free::operator()(BIO* p) const {
    // BIO_free_all frees this BIO and every BIO chained after it.
    BIO_free_all(p);
}

std::string TakeErrors(const char* fallback) {
    std::string text;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
    // loop.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        // "error:0A00010B:SSL routines::wrong version number": the reason is what a user reads.
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty()) text += "; ";
        // The full code line stands in only when OpenSSL knows no reason text for the code.
        text += reason ? reason : line;
    }
    return text.empty() ? std::string(fallback) : text;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // Only peeks: the bytes stay in the BIO, and a size of 0 or less gives an empty string.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 && data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string TakeBio(BIO* bio) {
    std::string bytes(bio ? BIO_ctrl_pending(bio) : 0, '\0');
    const int n = bytes.empty() ? 0 : BIO_read(bio, bytes.data(), static_cast<int>(bytes.size()));
    // A failed read (n <= 0) leaves an empty string rather than zero bytes of padding.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

} // namespace corvane::tls
