// Names are printed RFC 2253 style (one line, most specific first) and dates in ISO 8601,
// so the dialog shows the same text on every locale and a test can compare it.
#include "engine/tls/TlsCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "engine/tls/TlsHandles.h"

namespace corvane {
namespace {

std::string NameText(const X509_NAME* name) {
    tls::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !name) return {};
    // ESC_MSB off: UTF-8 names stay readable rather than turning into \XX escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return tls::BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
    tls::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !time || !ASN1_TIME_print_ex(bio.get(), time, ASN1_DTFLGS_ISO8601)) return {};
    return tls::BioText(bio.get());
}

} // namespace

std::string CertificateFingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length)) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (unsigned int i = 0; i < length; ++i) {
        if (i) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

TlsCertificateInfo DescribeCertificate(X509* certificate) {
    TlsCertificateInfo info;
    if (!certificate) return info;
    info.Subject = NameText(X509_get_subject_name(certificate));
    info.Issuer = NameText(X509_get_issuer_name(certificate));
    info.NotBefore = TimeText(X509_get0_notBefore(certificate));
    info.NotAfter = TimeText(X509_get0_notAfter(certificate));
    info.Fingerprint = CertificateFingerprint(certificate);
    return info;
}

} // namespace corvane
