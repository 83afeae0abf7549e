#pragma once
// Owning handles for OpenSSL objects: every object this code creates is held by one of
// these from the moment it exists, so early returns on failure cannot leak it.
#include <memory>
#include <string>

#include <openssl/types.h>

// <openssl/ssl.h> declares this one; a matching typedef spares every includer that header.
typedef struct ssl_session_st SSL_SESSION;

namespace corvane::tls {

struct Free {
    void operator()(SSL_CTX* p) const;
    void operator()(SSL* p) const;
    void operator()(SSL_SESSION* p) const;
    void operator()(X509* p) const;
    void operator()(EVP_PKEY* p) const;
    void operator()(BIO* p) const;
};

template <class T> using Ptr = std::unique_ptr<T, Free>;

// The text of OpenSSL's queued errors of this thread, oldest first, "; "-joined; empties
// the queue. `fallback` when nothing was queued.
std::string TakeErrors(const char* fallback);

// What a memory BIO holds, as bytes: BioText leaves it there, TakeBio empties the BIO.
std::string BioText(BIO* bio);
std::string TakeBio(BIO* bio);

} // namespace corvane::tls
