/*
 * Connects the window to the encryption side of a session. The constructor opens the trust store,
 * hands it to the FTP engine, puts a hidden padlock button in the status bar, binds the engine's
 * certificate question to a dialog and subscribes to the session's events. A TLS-established or
 * logged-in report shows the padlock with a tooltip. A server-connected or quit report hides it
 * and closes any open details dialog. Error reports are read at once, but their warnings are
 * queued to open after the engine's call has returned. FollowSftp binds the SSH engine's host key
 * question the same way, and the destructor unbinds both callbacks.
 */
#include "app/window/SessionSecurity.h"

#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include "app/Guarded.h"
#include "app/dialogs/CertificateDialog.h"
#include "app/dialogs/HostKeyDialog.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "engine/sftp/SftpSession.h"

namespace corvane {
namespace {

// The size is passed explicitly, so the whole std::string is converted as UTF-8, including any
// zero bytes inside it.
QString Bytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Draws on a 16-unit grid scaled to the requested size. For size 32 one unit is 2 pixels, so the
// body rectangle at (2.5, 7) units, 11 by 8 units in size, covers pixels 5 to 27 across and 14 to
// 30 down. The shackle is drawn first, so the body paints over its two lower ends.
QPixmap DrawnPadlock(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    const QColor metal(0x8a, 0x6d, 0x1e);
    painter.setPen(QPen(QColor(0x5a, 0x5a, 0x5a), 1.8 * unit));
    QPainterPath shackle;
    shackle.moveTo(4.5 * unit, 7.5 * unit);
    shackle.lineTo(4.5 * unit, 5.5 * unit);
    // The arc starts at the left middle of its 7-by-8 unit rectangle, which is (4.5, 5.5), exactly
    // where the line ended. Its -180 degree sweep turns over the top to (11.5, 5.5), forming the
    // shackle's bow.
    shackle.arcTo(QRectF(4.5 * unit, 1.5 * unit, 7 * unit, 8 * unit), 180, -180);
    shackle.lineTo(11.5 * unit, 7.5 * unit);
    painter.drawPath(shackle);
    painter.setPen(QPen(metal.darker(140), unit));
    painter.setBrush(QColor(0xe0, 0xb0, 0x30));
    painter.drawRoundedRect(QRectF(2.5 * unit, 7 * unit, 11 * unit, 8 * unit), 1.5 * unit, 1.5 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(metal.darker(160));
    painter.drawEllipse(QPointF(8 * unit, 10.5 * unit), 1.3 * unit, 1.3 * unit);
    return pixmap;
}

// The first theme icon name the theme has is used. Only when the theme has neither name is the
// drawn padlock used, with 16 and 32 pixel pixmaps so QIcon can pick the nearer size.
QIcon PadlockIcon() {
    for (const char* name : {"security-high", "channel-secure-symbolic"})
        if (QIcon::hasThemeIcon(QString::fromLatin1(name)))
            return QIcon::fromTheme(QString::fromLatin1(name));
    QIcon drawn;
    for (int size : {16, 32})
        drawn.addPixmap(DrawnPadlock(size));
    return drawn;
}

} // namespace

TSessionSecurity::TSessionSecurity(TVesk& ftp, TActiveSession& session, QStatusBar& bar,
                                   const QString& trustFile, LogLine log, QWidget* window)
    : QObject(window), ftp_(&ftp), session_(session),
      store_(trustFile.isEmpty() ? TTrustStore::DefaultFileName() : trustFile), log_(std::move(log)),
      window_(window) {
    // A read error is only logged. Construction goes on with the store object as it is.
    if (!store_.Error().isEmpty() && log_)
        log_(QStringLiteral("The trusted certificates in %1 could not be read: %2")
                 .arg(store_.FileName(), store_.Error()));
    // The engine consults this store during its certificate check. The destructor clears the
    // pointer again, because the store is destroyed with this object.
    ftp.TrustStore = &store_;

    padlock_ = new QToolButton;
    padlock_->setObjectName(QStringLiteral("Padlock"));
    padlock_->setAutoRaise(true);
    padlock_->setIcon(PadlockIcon());
    padlock_->setIconSize(QSize(16, 16));
    padlock_->setAccessibleName(QStringLiteral("Encrypted connection"));
    // Stays hidden until a session reports encryption; Established shows it.
    padlock_->hide();
    bar.addPermanentWidget(padlock_);
    connect(padlock_, &QToolButton::clicked, this, [this] { Guarded([this] { ShowDetails(); }); });

    // The engine keeps this callback and may outlive this object. The QPointer makes the callback
    // leave the answer untouched once this object is gone.
    QPointer<TSessionSecurity> self(this);
    ftp.OnCertificateQuestion = [self](TVesk*, const TlsCertificateInfo& certificate,
                                       TVeskCertificateAnswer& answer) {
        if (self) answer = self->AnswerQuestion(certificate);
    };
    EngineEvents* events = &session.Events();
    // A fresh server connection hides the padlock, so a padlock from the previous session never
    // carries over into the next one.
    connect(events, &EngineEvents::Info, this, [this](FtpInfo code, const std::string&) {
        if (code == FtpInfo::ftpTlsEstablished) Guarded([this] { Established(); });
        if (code == FtpInfo::ftpServerConnected) Ended();
    });
    connect(events, &EngineEvents::FtpQuit, this, &TSessionSecurity::Ended);
    // An engine secure without a TLS report of its own (SFTP) shows it once logged in.
    connect(events, &EngineEvents::LoggedIn, this, [this] {
        // isHidden keeps an FTP session that already showed its TLS padlock from being handled a
        // second time at login.
        if (session_ && session_->Secure() && padlock_->isHidden()) Established();
    });
    connect(events, &EngineEvents::Error, this,
            [this](FtpError code, const std::string& text) { Guarded([&] { Failed(code, text); }); });
}

// Both engines are held by QPointer, so an engine the window already freed is skipped. The store
// pointer is cleared only while it still refers to this object's store.
TSessionSecurity::~TSessionSecurity() {
    if (sftp_) sftp_->OnHostKeyQuestion = nullptr;
    if (!ftp_) return;
    ftp_->OnCertificateQuestion = nullptr;
    if (ftp_->TrustStore == &store_) ftp_->TrustStore = nullptr;
}

TVesk* TSessionSecurity::CurrentFtp() const {
    TRemoteSession* current = session_.data();
    // Returns the engine only while the window's active session is that very object. After a
    // switch to SFTP this returns null, so FTP certificate details are never read from an idle
    // engine.
    return ftp_ && current == ftp_.data() ? ftp_.data() : nullptr;
}

TSftpSession* TSessionSecurity::CurrentSftp() const {
    TRemoteSession* current = session_.data();
    return sftp_ && current == sftp_.data() ? sftp_.data() : nullptr;
}

void TSessionSecurity::FollowSftp(TSftpSession& sftp) {
    sftp_ = &sftp;
    QPointer<TSessionSecurity> self(this);
    // Like the certificate question, this is answered synchronously inside the engine's call,
    // guarded by a QPointer to this object.
    sftp.OnHostKeyQuestion = [self](const SshHostKeyInfo& key, SshHostKeyAnswer& answer) {
        if (self) answer = self->AnswerHostKey(key);
    };
}

SshHostKeyAnswer TSessionSecurity::AnswerHostKey(const SshHostKeyInfo& key) {
    // An empty KnownHostsFile is shown as the usual per-user path; the value is only text for the
    // dialog.
    const QString knownHosts = sftp_ && !sftp_->KnownHostsFile.empty() ? Bytes(sftp_->KnownHostsFile)
                                                                       : QStringLiteral("~/.ssh/known_hosts");
    // exec runs a nested event loop in which the window can close and delete the dialog along with
    // it. The QPointer then turns null and the key is rejected.
    QPointer<THostKeyDialog> dialog = new THostKeyDialog(key, knownHosts, window_);
    dialog->exec();
    if (!dialog) return SshHostKeyAnswer::Reject;
    const SshHostKeyAnswer answer = dialog->Answer();
    // The dialog is deleted right after its answer is read, so repeated questions do not pile up
    // hidden dialogs under the window.
    delete dialog.data();
    return answer;
}

TVeskCertificateAnswer TSessionSecurity::AnswerQuestion(const TlsCertificateInfo& certificate) {
    QPointer<TCertificateDialog> dialog = TCertificateDialog::Question(
        TCertificateDialog::ServerText(ftp_ ? ftp_->Server() : std::string(), ftp_ ? ftp_->Port : 0),
        certificate, window_);
    dialog->exec();
    if (!dialog) return TVeskCertificateAnswer::caReject;
    const TVeskCertificateAnswer answer = dialog->Answer();
    delete dialog.data();
    return answer;
}

void TSessionSecurity::ShowDetails() {
    // SFTP is checked first. Its details are a new message box on each click, shown with open
    // rather than exec, and it deletes itself when closed.
    if (TSftpSession* sftp = CurrentSftp(); sftp && sftp->Secure()) {
        auto* box =
            new QMessageBox(QMessageBox::Information, QStringLiteral("SSH connection"),
                            QStringLiteral("The connection to %1 is encrypted.")
                                .arg(TCertificateDialog::ServerText(sftp->HostName(), sftp->HostPort())),
                            QMessageBox::Close, window_);
        box->setObjectName(QStringLiteral("SshDetails"));
        box->setInformativeText(
            QStringLiteral("Host key: %1\nFingerprint: %2\nCipher: %3")
                .arg(Bytes(sftp->HostKeyType()), Bytes(sftp->HostFingerprint()), Bytes(sftp->Cipher())));
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    TVesk* engine = CurrentFtp();
    if (!engine || !engine->Secure()) return;
    // details_ lets a second click raise the open certificate dialog instead of stacking another
    // one. WA_DeleteOnClose makes the QPointer turn null once the dialog closes.
    if (details_) {
        details_->raise();
        details_->activateWindow();
        return;
    }
    details_ = TCertificateDialog::Details(TCertificateDialog::ServerText(engine->Server(), engine->Port),
                                           engine->ServerCertificate(), Bytes(engine->TlsProtocol()),
                                           Bytes(engine->TlsCipher()), window_);
    details_->setAttribute(Qt::WA_DeleteOnClose);
    details_->open();
}

void TSessionSecurity::Established() {
    if (!session_) return;
    // An SFTP session's tooltip adds the host key fingerprint to the security text. Any other
    // session's tooltip uses the session's text only.
    if (TSftpSession* sftp = CurrentSftp()) {
        padlock_->setToolTip(QStringLiteral("SSH: %1\nHost key fingerprint: %2")
                                 .arg(Bytes(sftp->SecurityText()), Bytes(sftp->HostFingerprint())));
        padlock_->show();
        return;
    }
    padlock_->setToolTip(QStringLiteral("Encrypted: %1").arg(Bytes(session_->SecurityText())));
    padlock_->show();
}

void TSessionSecurity::Ended() {
    // The details dialog is closed along with the padlock, so no dialog about a finished
    // connection stays open.
    padlock_->hide();
    if (details_) details_->close();
}

// Called inside the engine's report: what is needed is read now, the warning opens later.
void TSessionSecurity::Failed(FtpError code, const std::string& text) {
    // The attempt's host and port are read now, while the engine still describes that attempt.
    // They are captured by value for the queued warning.
    if (code == FtpError::ftpCertificateRejected) {
        TVesk* engine = CurrentFtp();
        if (!engine) return;
        const std::string host = engine->AttemptServer();
        const std::uint16_t port = engine->AttemptPort();
        // A refusal the user just gave needs no warning; a changed certificate does.
        if (store_.Lookup(host, port, engine->ServerCertificate().Fingerprint) != TrustAnswer::Changed)
            return;
        // Queued, so the message box opens only after the engine's error report has returned.
        QMetaObject::invokeMethod(
            this, [this, message = Bytes(text), host, port] { WarnChanged(message, host, port); },
            Qt::QueuedConnection);
    } else if (code == FtpError::ftpTlsFailed && session_ && !session_->Connected) {
        // Refused before connecting (the settings cannot work together): nothing in the
        // log pane's stream of a session explains it as plainly as a message.
        QMetaObject::invokeMethod(
            this, [this, message = Bytes(text)] { WarnRefused(message); }, Qt::QueuedConnection);
    }
}

// Close is both the default and the escape button, so Enter or Escape dismiss the box without
// forgetting anything. Only the Forget button removes the stored certificate, for the host and
// port captured when the failure was reported. If forgetting fails, the store's error is logged.
void TSessionSecurity::WarnChanged(const QString& text, const std::string& host, std::uint16_t port) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Certificate changed"), text,
                                QMessageBox::Close, window_);
    box->setObjectName(QStringLiteral("CertificateChanged"));
    box->setInformativeText(QStringLiteral(
        "If the server's administrator told you the certificate was replaced, forget the stored one: the "
        "next connection then asks about the new certificate as about an unknown one."));
    QPushButton* forget =
        box->addButton(QStringLiteral("&Forget the stored certificate"), QMessageBox::ActionRole);
    forget->setObjectName(QStringLiteral("ForgetCertificate"));
    box->setDefaultButton(QMessageBox::Close);
    box->setEscapeButton(QMessageBox::Close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, forget, host, port](QAbstractButton* clicked) {
        if (clicked != forget) return;
        if (!store_.Forget(host, port) && log_)
            log_(QStringLiteral("The stored certificate could not be forgotten: %1").arg(store_.Error()));
    });
    box->open();
}

void TSessionSecurity::WarnRefused(const QString& text) {
    // A plain warning that deletes itself when closed; it is opened with open, so it does not
    // block.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvane"), text, QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("TlsRefused"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace corvane
