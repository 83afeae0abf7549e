#pragma once
// TSessionSecurity: the window's side of FTP over TLS. It owns the store of certificates
// the user chose to always trust and hands it to the engine; answers the engine's
// certificate question with TCertificateDialog; shows a padlock in the status bar while
// the session is encrypted (a click shows the certificate); and warns, in the engine's
// words, when a trusted server shows another certificate or TLS cannot be had at all.
//
// The question is bound to the engine directly (it needs an answer inside the engine's
// call); everything else comes through EngineEvents. Warnings open once the engine's
// call has unwound, so no dialog runs inside it.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

#include "engine/session/FtpCodes.h"
#include "engine/tls/TlsCertificate.h"
#include "engine/tls/TrustStore.h"

class QStatusBar;
class QToolButton;
class QWidget;

namespace corvane {

class TCertificateDialog;
class TVesk;

class TSessionSecurity final : public QObject {
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString&)>;
    // trustFile empty: the user's own store (TTrustStore::DefaultFileName()).
    TSessionSecurity(TVesk& engine, QStatusBar& bar, const QString& trustFile, LogLine log, QWidget* window);
    ~TSessionSecurity() override;

    TTrustStore& TrustStore() { return store_; }
    // Shown while the session is encrypted.
    QToolButton* Padlock() const { return padlock_; }
    // The certificate question, as the engine asks it.
    TVeskCertificateAnswer AnswerQuestion(const TlsCertificateInfo& certificate);
    // The running session's certificate, protocol and cipher (the padlock's click).
    void ShowDetails();

private:
    void Established();
    void Ended();
    void Failed(FtpError code, const std::string& text);
    void WarnChanged(const QString& text, const std::string& host, std::uint16_t port);
    void WarnRefused(const QString& text);

    TVesk& engine_;
    QPointer<TVesk> engineAlive_; // the window may free the engine first
    TTrustStore store_;
    LogLine log_;
    QPointer<QWidget> window_;
    QToolButton* padlock_ = nullptr;
    QPointer<TCertificateDialog> details_;
};

} // namespace corvane
