// FTP over TLS. Explicit: the welcome is answered with AUTH TLS, the handshake runs on
// the control connection, then PBSZ 0 and PROT P make every data connection encrypted
// too; only then does the login send USER. Implicit: the handshake comes first, before
// the welcome. Either way the server's certificate is settled before a login byte goes
// out: verified by the system's authorities, trusted by fingerprint, or put to the user.
//
// Data connections resume the control connection's session (servers refuse those that
// do not, as a guard against a stranger taking over the data port) and must show the
// control connection's certificate.
#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "engine/ftp/Ftp.h"
#include "engine/ftp/FtpText.h"
#include "engine/tls/TlsContext.h"
#include "engine/tls/TlsSession.h"
#include "engine/tls/TrustStore.h"

namespace corvane {
namespace {

// "ab01..." and "AB:01:..." name the same certificate.
std::string FingerprintKey(const std::string& text) {
    std::string key;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) key += static_cast<char>(std::toupper(c));
    return key;
}

} // namespace

bool TVesk::Secure() const {
    return secure_.controlSecured && Tls() && Tls()->State() == TlsState::Established;
}

std::string TVesk::TlsProtocol() const {
    return secure_.controlSecured && Tls() ? Tls()->Protocol() : std::string();
}

std::string TVesk::TlsCipher() const {
    return secure_.controlSecured && Tls() ? Tls()->Cipher() : std::string();
}

std::string TVesk::SecurityText() const {
    const std::string protocol = TlsProtocol();
    return protocol.empty() ? std::string() : protocol + ", " + TlsCipher();
}

void TVesk::ResetSecureState() {
    secure_ = {};
}

// The proxy schemes log in to the proxy and name the server in plain commands, and a
// certificate there would be the proxy's: TLS is not combined with them.
bool TVesk::EncryptionRefused() {
    if (Encryption == TVeskEncryption::encNone || ProxyType == TVeskProxyType::proxyNone) return false;
    const std::string scheme(kProxyTypeNames[static_cast<std::size_t>(ProxyType)]);
    if (Encryption == TVeskEncryption::encExplicitIfAvailable) {
        ReportInfo(FtpInfo::ftpStatus,
                   "TLS is not used through the FTP proxy (" + scheme + "): going on plain");
        return false;
    }
    ReportErrorText(FtpError::ftpTlsFailed,
                    "TLS cannot be combined with the FTP proxy scheme " + scheme +
                        ": choose plain FTP (or TLS if available) with this proxy, or no proxy");
    return true;
}

bool TVesk::StartControlTls() {
    secure_.context = std::make_unique<TTlsContext>();
    if (!secure_.context->Valid()) {
        SecureFailure(FtpError::ftpTlsFailed, "TLS is not available: " + secure_.context->Error());
        return false;
    }
    std::string error;
    if (!AuthorityFile.empty() && !secure_.context->AddAuthorityFile(AuthorityFile, &error)) {
        SecureFailure(FtpError::ftpTlsFailed,
                      "The authority file " + AuthorityFile + " was not read: " + error);
        return false;
    }
    OnTlsHandshake = [this](TMSocket* s) { ControlTlsDone(s); };
    StartTls(std::make_unique<TTlsSession>(*secure_.context, target_.server));
    if (SocketError != 0) return !CheckSocketError();
    ReportInfo(FtpInfo::ftpStatus, "TLS handshake with " + target_.server);
    return true;
}

void TVesk::ControlTlsDone(TMSocket*) {
    TTlsSession* tls = Tls();
    if (!tls || tls->State() != TlsState::Established) {
        SecureFailure(FtpError::ftpTlsFailed,
                      "The TLS handshake with the server failed" +
                          (tls && !tls->ErrorText().empty() ? ": " + tls->ErrorText() : std::string()));
        return;
    }
    secure_.certificate = tls->Certificate();
    auto alive = alive_;
    const std::uint64_t generation = attemptGeneration_;
    // True only with this attempt still connected, also after the user was asked.
    if (!CertificateAccepted(secure_.certificate)) return;
    secure_.controlSecured = true;
    ReportInfo(FtpInfo::ftpTlsEstablished, tls->Protocol() + ", " + tls->Cipher());
    if (!*alive || generation != attemptGeneration_) return;
    if (secure_.afterHandshake) (this->*secure_.afterHandshake)();
    // Replies that arrived while the user was asked wait decrypted: read them now (a
    // read also asks for the next read event).
    if (*alive && generation == attemptGeneration_ && IsConnected())
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == attemptGeneration_ && IsConnected()) ControlRead(this);
            },
            Qt::QueuedConnection);
}

bool TVesk::CertificateAccepted(const TlsCertificateInfo& certificate) {
    if (certificate.Trusted()) return true;
    const std::string key = FingerprintKey(certificate.Fingerprint);
    if (std::any_of(TrustedFingerprints.begin(), TrustedFingerprints.end(),
                    [&](const std::string& trusted) { return FingerprintKey(trusted) == key; }))
        return true;
    const std::string& host = target_.server;
    const TrustAnswer stored =
        TrustStore ? TrustStore->Lookup(host, target_.port, certificate.Fingerprint) : TrustAnswer::Unknown;
    if (stored == TrustAnswer::Trusted) return true;
    if (stored == TrustAnswer::Changed) {
        SecureFailure(FtpError::ftpCertificateRejected,
                      "The certificate of " + host +
                          " is not the one you chose to trust: it changed, or this is not the same "
                          "server. Nothing was sent. SHA-256 fingerprint now: " +
                          certificate.Fingerprint);
        return false;
    }
    TVeskCertificateAnswer answer = TVeskCertificateAnswer::caReject;
    auto alive = alive_;
    const std::uint64_t generation = attemptGeneration_;
    secure_.asking = true;
    StartCountdown(0);
    if (OnCertificateQuestion) {
        try {
            OnCertificateQuestion(this, certificate, answer);
        } catch (...) {
            answer = TVeskCertificateAnswer::caReject;
        }
    }
    if (!*alive) return false;
    secure_.asking = false;
    if (generation != attemptGeneration_ || !IsConnected()) return false;
    if (answer == TVeskCertificateAnswer::caReject) {
        SecureFailure(FtpError::ftpCertificateRejected,
                      "The certificate of " + host + " is not trusted (" + certificate.VerifyError +
                          "); nothing was sent. SHA-256 fingerprint: " + certificate.Fingerprint);
        return false;
    }
    if (answer == TVeskCertificateAnswer::caAlwaysTrust && TrustStore &&
        !TrustStore->Trust(host, target_.port, certificate.Fingerprint))
        ReportInfo(FtpInfo::ftpDebug,
                   "The certificate could not be remembered: " + TrustStore->Error().toStdString());
    return true;
}

// Ends the attempt; the retry decision does not try again, as the same would happen.
void TVesk::SecureFailure(FtpError code, std::string text) {
    pendingErrorText_ = std::move(text);
    FatalError(code);
}

void TVesk::StepAuth(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        // Nothing the server sent in the clear may be taken as said under TLS.
        framer_.Reset();
        secure_.afterHandshake = &TVesk::SendProtectionBufferSize;
        StartControlTls();
        return;
    }
    if (secure_.mode == TVeskEncryption::encExplicitIfAvailable) {
        ReportInfo(FtpInfo::ftpStatus, "The server does not offer TLS: going on without it");
        LoginCommands();
        return;
    }
    SecureFailure(FtpError::ftpTlsFailed, "The server refused TLS (" + reply + "); nothing more was sent");
}

void TVesk::SendProtectionBufferSize() {
    SendCommand("PBSZ 0", {&TVesk::StepPbsz, "StepPbsz"});
}

// Some servers refuse PBSZ yet take PROT: what PROT answers decides.
void TVesk::StepPbsz(const std::string&) {
    SendCommand("PROT P", {&TVesk::StepProt, "StepProt"});
}

void TVesk::StepProt(const std::string& reply) {
    if (ReplyIs(reply, '2')) {
        secure_.dataProtected = true;
    } else if (secure_.mode != TVeskEncryption::encExplicitIfAvailable) {
        SecureFailure(FtpError::ftpTlsFailed, "The server refused to encrypt data connections (" + reply +
                                                  "); nothing more was sent");
        return;
    } else {
        ReportInfo(FtpInfo::ftpStatus, "Data connections stay unencrypted: the server refused PROT P");
    }
    LoginCommands();
}

bool TVesk::StartDataTls() {
    TTlsSession* control = Tls();
    if (!secure_.dataProtected || !secure_.context || !control) return true;
    auto session = std::make_unique<TTlsSession>(*secure_.context, target_.server);
    if (!session->ResumeFrom(*control))
        ReportInfo(FtpInfo::ftpDebug, "No TLS session to resume on the data connection");
    data_->OnTlsHandshake = [this](TMSocket* s) { DataTlsDone(s); };
    data_->StartTls(std::move(session));
    return data_->SocketError == 0;
}

void TVesk::DataTlsDone(TMSocket*) {
    TTlsSession* tls = data_->Tls();
    std::string problem;
    if (!tls || tls->State() != TlsState::Established)
        problem = "TLS on the data connection failed" +
                  (tls && !tls->ErrorText().empty() ? ": " + tls->ErrorText() : std::string());
    else if (tls->Certificate().Fingerprint != secure_.certificate.Fingerprint)
        problem = "The data connection showed another certificate than the server: refused";
    if (problem.empty()) {
        if (!tls->Reused())
            ReportInfo(FtpInfo::ftpDebug, "The data connection did not resume the TLS session");
        return;
    }
    ReportInfo(FtpInfo::ftpDebug, problem);
    pendingErrorText_ = problem;
    data_->SocketError = ECONNABORTED;
    FailDataSocket(*data_);
}

} // namespace corvane
