#pragma once
// The facts about a server's certificate that the user is shown when deciding whether to
// trust it, and that a remembered decision is keyed on (the fingerprint).
#include <string>

#include <openssl/types.h>

namespace corvane {

struct TlsCertificateInfo {
    std::string Subject; // RFC 2253, e.g. "CN=ftp.example.org,O=Example"
    std::string Issuer;
    std::string NotBefore; // "2026-12-13 18:28:49Z"
    std::string NotAfter;
    std::string Fingerprint; // SHA-256, "AB:01:..." (32 upper-case hex pairs)
    int VerifyCode = 0;      // X509_V_OK (0) when the chain and the host name checked out
    std::string VerifyError; // empty when trusted; else every problem found, "; "-joined

    bool Trusted() const { return VerifyCode == 0; }
    bool Empty() const { return Fingerprint.empty(); }
};

// Fills everything but the verification fields; an empty info for a null certificate.
TlsCertificateInfo DescribeCertificate(X509* certificate);
std::string CertificateFingerprint(X509* certificate);

} // namespace corvane
