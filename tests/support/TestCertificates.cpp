/*
 * Makes X.509 certificates and keys with OpenSSL and writes each pair as PEM into folder_.
 * Authority() and Leaf() both go through make(), which builds, signs and stores one credential in
 * made_. Authority() makes its credential on the first call only and returns that same one
 * afterwards. Any failing OpenSSL step throws std::runtime_error.
 */
#include "TestCertificates.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::test {
namespace {

// The exception text is the step's name followed by what tls::TakeErrors gathers from OpenSSL.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + tls::TakeErrors("failed"));
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(extension != nullptr, "extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores its own copy, so the local extension is freed whether or not adding
    // succeeded, and only then is the result checked.
    X509_EXTENSION_free(extension);
    Check(added == 1, "add extension");
}

// Writes the certificate when one is given, otherwise the key, with no cipher and no passphrase.
void WritePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    tls::Ptr<BIO> file(BIO_new_file(path.c_str(), "w"));
    Check(file != nullptr, "open PEM file");
    Check(certificate ? PEM_write_bio_X509(file.get(), certificate) == 1
                      : PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write PEM");
}

} // namespace

TestCertificates::TestCertificates(std::string folder, std::string authorityName)
    : folder_(std::move(folder)), authorityName_(std::move(authorityName)) {}

const TestCredential& TestCertificates::Authority() {
    if (!authority_) authority_ = &make(authorityName_, "", nullptr, true, KeyType::EcP256);
    return *authority_;
}

const TestCredential& TestCertificates::Leaf(const std::string& commonName, const std::string& altNames,
                                             const TestCredential* issuer, KeyType keyType) {
    return make(commonName, altNames, issuer, false, keyType);
}

const TestCredential& TestCertificates::make(const std::string& commonName, const std::string& altNames,
                                             const TestCredential* issuer, bool authority, KeyType keyType) {
    TestCredential made;
    made.key.reset(keyType == KeyType::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    Check(made.key != nullptr, "key");
    made.certificate.reset(X509_new());
    X509* cert = made.certificate.get();
    Check(cert && X509_set_version(cert, X509_VERSION_3) == 1, "certificate");
    // Serials count from 1 per object: the first credential made gets 1, the next 2.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial_++);
    // An hour back, so a clock a little behind the test's own does not see it as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // Valid for two days from now, so 49 hours in all with the hour back.
    X509_gmtime_adj(X509_getm_notAfter(cert), 2L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer the certificate signs itself: its issuer name copies its own subject, so the
    // common name must already be set above.
    X509* signer = issuer ? issuer->certificate.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    // The key goes in before the extensions because the subject key identifier "hash" is computed
    // from it.
    X509_set_pubkey(cert, made.key.get());
    AddExtension(cert, signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (authority) AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!altNames.empty()) AddExtension(cert, signer, NID_subject_alt_name, altNames);
    Check(X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()) > 0, "sign");

    // Named by how many were made before: the first credential writes cert0.pem and cert0.key, the
    // next cert1.pem and cert1.key.
    const std::string base = folder_ + "/cert" + std::to_string(made_.size());
    made.certificateFile = base + ".pem";
    made.keyFile = base + ".key";
    WritePem(made.certificateFile, cert, nullptr);
    WritePem(made.keyFile, nullptr, made.key.get());
    made_.push_back(std::move(made));
    return made_.back();
}

} // namespace corvane::test
