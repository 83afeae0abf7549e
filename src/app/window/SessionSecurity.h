#pragma once
// TSessionSecurity: the window's side of an encrypted session. For FTP over TLS it owns the store of
// certificates the user chose to always trust and hands it to the engine; answers the engine's certificate
// question with TCertificateDialog; shows a padlock in the status bar while the session is encrypted, FTP or
// SFTP (a click shows an FTP server's certificate or an SSH server's host key); asks about
// an SSH server's unknown host key with THostKeyDialog; and warns, in the engine's words, when a trusted
// server shows another certificate or TLS cannot be had at all.
//
// The question is bound to the engine directly (it needs an answer inside the engine's
// call); everything else comes through EngineEvents. Warnings open once the engine's
// call has unwound, so no dialog runs inside it.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

#include "engine/session/ActiveSession.h"
#include "engine/session/FtpCodes.h"
#include "engine/tls/TlsCertificate.h"
#include "engine/tls/TrustStore.h"

class QStatusBar;
class QToolButton;
class QWidget;

namespace corvane {

class TCertificateDialog;
class TSftpSession;
class TVesk;
struct SshHostKeyInfo;
enum class SshHostKeyAnswer : std::uint8_t;

class TSessionSecurity final : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString&)>;
    // trustFile empty: the user's own store (TTrustStore::DefaultFileName()).
    // The certificates are the FTP engine's; the padlock follows the window's session.
    TSessionSecurity(TVesk& ftp, TActiveSession& session, QStatusBar& bar, const QString& trustFile,
                     LogLine log, QWidget* window);
    ~TSessionSecurity() override;

    TTrustStore& TrustStore() { return store_; }
    // Shown while the session is encrypted.
    QToolButton* Padlock() const { return padlock_; }
    // The certificate question, as the engine asks it.
    TVeskCertificateAnswer AnswerQuestion(const TlsCertificateInfo& certificate);
    // The running session's certificate, protocol and cipher (the padlock's click); for
    // SFTP the host key, its fingerprint and the cipher.
    void ShowDetails();
    // The SSH engine's unknown host keys are asked about with THostKeyDialog.
    void FollowSftp(TSftpSession& sftp);
    SshHostKeyAnswer AnswerHostKey(const SshHostKeyInfo& key);

private:
    void Established();
    void Ended();
    void Failed(FtpError code, const std::string& text);
    void WarnChanged(const QString& text, const std::string& host, std::uint16_t port);
    void WarnRefused(const QString& text);

    // The FTP engine while the window's session is it (the certificate is its own).
    TVesk* CurrentFtp() const;
    TSftpSession* CurrentSftp() const;

    QPointer<TVesk> ftp_; // the window may free the engine first
    QPointer<TSftpSession> sftp_;
    TCurrentSession session_;
    TTrustStore store_;
    LogLine log_;
    QPointer<QWidget> window_;
    QToolButton* padlock_ = nullptr;
    QPointer<TCertificateDialog> details_;
};

} // namespace corvane
