#pragma once
// Certificates made at run time for TLS tests: a test authority, leaves it signs and
// self-signed leaves, each written as PEM into a folder the test owns. EC P-256 keys keep
// generation quick under the sanitizers; RSA is there for peers that offer only RSA
// cipher suites below TLS 1.3 (vsftpd).
//
//   TestCertificates pki(dir.path().toStdString());
//   const auto& leaf = pki.Leaf("localhost", "DNS:localhost,IP:127.0.0.1", pki.Authority());
//   context.AddAuthorityFile(pki.Authority().certificateFile);
#include <deque>
#include <string>

#include "engine/tls/TlsHandles.h"

namespace corvane::test {

struct TestCredential {
    tls::Ptr<X509> certificate;
    tls::Ptr<EVP_PKEY> key;
    std::string certificateFile; // PEM
    std::string keyFile;         // PEM, unencrypted
};

class TestCertificates {
public:
    enum class KeyType { EcP256, Rsa2048 };

    explicit TestCertificates(std::string folder, std::string authorityName = "Corvane Test CA");

    const TestCredential& Authority(); // made on first use, named as given
    // `altNames` in OpenSSL's config syntax ("DNS:localhost,IP:127.0.0.1"); no issuer:
    // self-signed.
    const TestCredential& Leaf(const std::string& commonName, const std::string& altNames,
                               const TestCredential* issuer = nullptr, KeyType keyType = KeyType::EcP256);

private:
    const TestCredential& make(const std::string& commonName, const std::string& altNames,
                               const TestCredential* issuer, bool authority, KeyType keyType);

    std::string folder_;
    std::string authorityName_;
    std::deque<TestCredential> made_; // a deque: references handed out stay valid
    const TestCredential* authority_ = nullptr;
    long serial_ = 1;
};

} // namespace corvane::test
