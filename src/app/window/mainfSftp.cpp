// The window's SFTP side: switching the session to the engine the protocol box names,
// the SFTP engine's settings, and the questions an SSH login asks.
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "app/Latin1Text.h"
#include "app/dialogs/SshPromptDialog.h"
#include "app/dialogs/settings.h"
#include "app/stores/SecretStore.h"
#include "app/stores/SettingsStore.h"
#include "app/window/ProtocolChoice.h"
#include "app/window/SessionSecurity.h"
#include "app/window/mainf.h"
#include "controls/FtpListViewTypes.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/EngineEvents.h"
#include "engine/sftp/SftpSession.h"

namespace corvane {
namespace {

// A key's passphrase in the keyring, under the key file's path.
TSecretAccount PassphraseAccount(const QString& keyFile) {
    // The key file's path goes where a host would, so each key file gets its own keyring entry,
    // always at port 0.
    TSecretAccount account;
    account.protocol = QStringLiteral("ssh-key");
    account.host = keyFile;
    account.port = 0;
    return account;
}

// The keyring may answer later (a locked one waits for its user); the login waits that
// long, bounded, and then asks the user instead.
constexpr int kKeyringWaitMs = 10000;

} // namespace

void TMainForm::BindSftp() {
    security_->FollowSftp(*Sftp1);
    QPointer<TMainForm> self(this);
    // The prompt callback holds only a guarded pointer: once the window is gone, every prompt is
    // refused (false) and the window is not touched.
    Sftp1->OnPrompt = [self](const SshPrompt& prompt, std::string& answer) {
        return self && self->AnswerSshPrompt(prompt, answer);
    };
    connect(Session1, &TActiveSession::Switched, this, &TMainForm::FollowProtocol);
    connect(&Session1->Events(), &EngineEvents::LoggedIn, this, [this] { storedPassphraseTried_.clear(); });
    // Called once here so the settings match the engine that is already current before any
    // Switched signal arrives.
    FollowProtocol();
}

bool TMainForm::AnonymousChosen() const {
    // With SFTP chosen, the anonymous box is ignored even when checked.
    return Anonymcheck->isChecked() && ProtocolBox->Value() == TSessionProtocol::Ftp;
}

bool TMainForm::SwitchToChosenProtocol() {
    TRemoteSession& chosen = ProtocolBox->Value() == TSessionProtocol::Sftp
                                 ? static_cast<TRemoteSession&>(*Sftp1)
                                 : static_cast<TRemoteSession&>(*Vesk1);
    // Already on the chosen engine: nothing to switch. Otherwise Switch's result decides, and a
    // false result stops the connect.
    if (Session1->Session() == &chosen) return true;
    return Session1->Switch(chosen);
}

void TMainForm::PrepareSftpLogin(const QString& host, const std::optional<QString>& folder) {
    Sftp1->SetHostName(host.toStdString());
    // An address's folder is absolute, as sftp:// addresses write it; none: the login folder.
    Sftp1->InitialDirectory = folder && !folder->isEmpty() ? "/" + folder->toStdString() : std::string();
    Sftp1->IdentityFile = SettingsForm().SshKeyFile->text().trimmed().toStdString();
    // Each new login may try the keyring's passphrase once more.
    storedPassphraseTried_.clear();
}

void TMainForm::FollowProtocol() {
    const bool sftp = Current().Protocol() == TSessionProtocol::Sftp;
    // ASCII transfer is offered only while the session is FTP.
    SettingsForm().SetAsciiOffered(!sftp);
    UpdateCommandStates();
}

bool TMainForm::AnswerSshPrompt(const SshPrompt& prompt, std::string& answer) {
    QPointer<TMainForm> self(this);
    const QString keyFile = ShownName(prompt.name);
    const bool passphrase = prompt.kind == SshPrompt::Kind::Passphrase;
    // The keyring is tried once per key file per login. If that passphrase fails, the next prompt
    // for the same key goes to the dialog.
    if (passphrase && !storedPassphraseTried_.contains(keyFile)) {
        storedPassphraseTried_ << keyFile;
        std::optional<QString> stored;
        bool answered = false;
        QEventLoop wait;
        QTimer::singleShot(kKeyringWaitMs, &wait, &QEventLoop::quit);
        Store().Secrets().Read(PassphraseAccount(keyFile), &wait, [&](std::optional<QString> secret) {
            stored = std::move(secret);
            answered = true;
            wait.quit();
        });
        // The keyring may answer at once, inside Read; then the nested loop is skipped. Otherwise
        // the loop waits until the callback or the 10 s timer quits it.
        if (!answered) wait.exec();
        // The window may be destroyed while the nested loop runs.
        if (!self) return false;
        // An empty stored passphrase counts as none, so the user is asked.
        if (stored && !stored->isEmpty()) {
            answer = stored->toStdString();
            return true;
        }
    }
    const QString host =
        QStringLiteral("%1, port %2").arg(ShownName(Sftp1->HostName())).arg(Sftp1->HostPort());
    QPointer<TSshPromptDialog> dialog = new TSshPromptDialog(prompt, host, this);
    // The dialog is guarded because its nested loop may delete it. Its answers are read before the
    // explicit delete.
    const int result = dialog->exec();
    if (!self || !dialog) return false;
    const QString text = dialog->AnswerText();
    const bool remember = dialog->RememberAnswer();
    delete dialog.data();
    if (result != QDialog::Accepted) return false;
    answer = text.toStdString();
    // Only a passphrase is written to the keyring, and only when the user asked for it to be
    // remembered.
    if (passphrase && remember) Store().Secrets().Write(PassphraseAccount(keyFile), text);
    return true;
}

} // namespace corvane
