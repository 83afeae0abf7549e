// The connection bar and the window's answers to the engine's session events.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/Guarded.h"
#include "app/Latin1Text.h"
#include "app/commands/RemoteCommands.h"
#include "app/dialogs/settings.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "app/window/ConnectionText.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/ProtocolChoice.h"
#include "app/window/mainf.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/EngineEvents.h"
#include "listing/IndexFile.h"

namespace corvane {

namespace {

const char* kWanted = "corvaneWanted";

void Want(QAction* action, bool wanted) {
    action->setProperty(kWanted, wanted);
}

} // namespace

void TMainForm::BindEngine() {
    EngineEvents* events = &Session1->Events();
    connect(events, &EngineEvents::LoggedIn, this, [this] { Guarded([this] { Vesk1LoggedIn(); }); });
    connect(events, &EngineEvents::FtpQuit, this, [this] { Guarded([this] { Vesk1FtpQuit(); }); });
    connect(events, &EngineEvents::FtpBusy, this, [this] { Guarded([this] { Vesk1FtpBusy(); }); });
    connect(events, &EngineEvents::FtpReady, this, [this] { Guarded([this] { Vesk1FtpReady(); }); });
    connect(events, &EngineEvents::Error, this, [this](FtpError code, const std::string& text) {
        if (transfers_ && transfers_->AbortedByUser(code)) return; // no failure: no error sound
        Guarded([&] { Vesk1FtpError(code, text); });
    });
    connect(events, &EngineEvents::Info, this, [this](FtpInfo code) { Vesk1FtpInfo(code); });
    // A transfer the user aborted ends with the server's refusal of the cut-off command.
    VeskMessenger1->OnErrorShow = [this](TVeskMessenger* pane, FtpError code, bool& show) {
        if (!transfers_ || !transfers_->AbortedByUser(code)) return;
        show = false;
        pane->ShowLine(TDownloadDialog::kCancelledText, TMessageType::msgStatus);
    };
    // Only a listing that holds an index file has descriptions to fetch.
    connect(events, &EngineEvents::ListingDone, this, [this] {
        const bool index = Current().Connected && Current().Protocol() == TSessionProtocol::Ftp &&
                           !FindIndexFile(Current().Files).empty();
        Want(Descriptions2, index);
        Want(MenuDescriptions, index);
        UpdateCommandStates();
    });
    connect(events, &EngineEvents::DirectoryChanged, this,
            [this] { Guarded([this] { Vesk1DirectoryChanged(); }); });
    for (auto signal : {&EngineEvents::DirectoryCreated, &EngineEvents::DirectoryDeleted,
                        &EngineEvents::FileDeleted, &EngineEvents::FileRenamed, &EngineEvents::Aborted})
        connect(events, signal, this, [this] { Guarded([this] { RefreshAfterChange(); }); });
}

// --- Connection bar ---------------------------------------------------------------------

void TMainForm::ConnectButtonClick() {
    QPointer<TMainForm> self(this);
    const bool disconnecting = ConnectButton->text() == Text("Disconnect");
    if (disconnecting) {
        VeskListView1->setEnabled(false);
        VeskTreeView1->setEnabled(false);
    }
    if (!Current().Connected) VeskMessenger1->clear();

    const bool anonymous = AnonymousChosen();
    const auto refuse = [](QWidget* field) {
        QApplication::beep();
        field->setFocus();
    };
    // A typed address with its scheme fills the bar as a pasted one does (ftps:// chooses
    // implicit TLS and its port), but keeps a login typed apart when it names none, and
    // a "/" after the host with no folder still asks for the login folder.
    if (const TPastedAddress typed = ParsePastedAddress(FtpServerEdit->currentText()); typed.schemeGiven) {
        if (RefuseAddress(typed)) return;
        TakeSchemeAndPort(typed);
        FtpServerEdit->setEditText(typed.emptyFolder ? typed.address + QLatin1Char('/') : typed.address);
        if (!typed.login.isEmpty()) {
            UserIDEdit->setText(typed.login);
            PasswordEdit->setText(typed.password);
        }
    }
    // SFTP takes ~/.ssh/config's user or the login name, and asks for a password it needs.
    const bool sftp = ProtocolBox->Value() == TSessionProtocol::Sftp;
    if (FtpServerEdit->currentText().isEmpty()) return refuse(FtpServerEdit);
    if (UserIDEdit->text().isEmpty() && !anonymous && !sftp) return refuse(UserIDEdit);
    if (PasswordEdit->text().isEmpty() && !anonymous && !sftp) {
        if (PasswordPending())
            LogLine(Text("The keyring has not given the password for this login yet: type it, or "
                         "connect once the keyring is unlocked."));
        return refuse(PasswordEdit);
    }
    if (FTpPort->text().isEmpty()) return refuse(FTpPort);

    const QString address = FtpServerEdit->currentText();

    if (disconnecting) {
        // Waiting to try again: the engine is to stop trying, not just to close.
        if (retryTimer_->isActive())
            Current().Abort();
        else
            Current().Disconnect();
        if (self) ConnectButton->setText(Text("Connect"));
        return;
    }
    if (Current().Connected) return;

    const TTypedAddress typed = SplitTypedAddress(address);
    bool number = false;
    const int port = FTpPort->text().trimmed().toInt(&number);
    if (!number) {
        QMessageBox::critical(this, Text("Corvane"),
                              Text("'%1' is not a valid integer value").arg(FTpPort->text()));
        return;
    }
    if (port < 1 || port > 65535) {
        QMessageBox::critical(this, Text("Corvane"),
                              Text("'%1' is not a port: use a number from 1 to 65535.").arg(FTpPort->text()));
        if (self) FTpPort->setFocus();
        return;
    }
    if (!SwitchToChosenProtocol()) return;
    TRemoteSession& session = Current();
    if (sftp) {
        PrepareSftpLogin(typed.host, typed.folder);
    } else {
        if (typed.folder) Vesk1->InitialDirectory = typed.folder->toStdString();
        Vesk1->SetServer(typed.host.toStdString());
        Vesk1->Encryption = EncryptionBox->Value();
    }
    // Lower case: servers that match the anonymous name exactly accept only this one.
    session.Username = anonymous ? std::string("anonymous") : UserIDEdit->text().toStdString();
    session.Password =
        anonymous ? SettingsForm().EmailEdit->text().toStdString() : PasswordEdit->text().toStdString();
    session.SetHostPort(static_cast<std::uint16_t>(port));
    failure_.clear();
    attemptTarget_ = typed.host + QLatin1Char(':') + QString::number(port);
    SetStatus(3, Text("Connecting to %1...").arg(attemptTarget_), "network-transmit");
    QPointer<QObject> engine(session.Object());
    session.Login();
    if (!self || !engine) return;
    // Refused before any connection (TLS through a proxy): there is no session to end.
    if (!session.Connected && session.LastError() != FtpError::ftpNone) return;
    ConnectButton->setText(Text("Disconnect"));
}

void TMainForm::AnonymcheckClick() {
    const bool enabled = !AnonymousChosen() && FtpServerEdit->isEnabled();
    UserIDEdit->setEnabled(enabled);
    PasswordEdit->setEnabled(enabled);
}

// The port field changes only when the address carries a port.
void TMainForm::FillConnectionBar(const TPastedAddress& pasted) {
    FtpServerEdit->setEditText(pasted.address);
    UserIDEdit->setText(pasted.login);
    PasswordEdit->setText(pasted.password);
    TakeSchemeAndPort(pasted);
}

// The choice before the port: choosing implicit TLS moves a port of 21 to 990, SFTP one
// of 21 or 990 to 22. ftp:// chooses FTP with the encryption the box holds.
void TMainForm::TakeSchemeAndPort(const TPastedAddress& address) {
    if (address.schemeGiven || address.sftp) ProtocolBox->setCurrentIndex(address.sftp ? 1 : 0);
    if (address.sftp) {
        if (address.port) FTpPort->setText(*address.port);
    } else if (address.implicitTls) {
        EncryptionBox->SetValue(TVeskEncryption::encImplicit);
        FTpPort->setText(address.port.value_or(QString::number(kImplicitTlsPort)));
    } else if (address.port) {
        FTpPort->setText(*address.port);
    }
}

void TMainForm::UrlPasterClick() {
    const TPastedAddress pasted = ParsePastedAddress(QGuiApplication::clipboard()->text());
    if (!RefuseAddress(pasted)) FillConnectionBar(pasted);
}

bool TMainForm::RefuseAddress(const TPastedAddress& address) {
    if (address.refusal.isEmpty()) return false;
    QMessageBox::warning(this, Text("Corvane"), address.refusal);
    return true;
}

void TMainForm::OpenAddress(const QString& address) {
    const TPastedAddress pasted = ParsePastedAddress(address);
    if (RefuseAddress(pasted)) return;
    FillConnectionBar(pasted);
    Anonymcheck->setChecked(pasted.login.isEmpty());
    ConnectButton->setText(Text("Connect"));
    ConnectButtonClick();
}

void TMainForm::FtpServerEditCloseUp() {
    const TSettingsForm& form = SettingsForm();
    const QString address = FtpServerEdit->currentText();
    for (int row = 0; row < form.HistoryCount(); ++row) {
        const THistoryEntry entry = form.HistoryEntry(row);
        if (entry.host == address) ShowHistoryEntry(entry);
    }
}

void TMainForm::ShowHistoryEntry(const THistoryEntry& entry) {
    UserIDEdit->setText(entry.login);
    PasswordEdit->setText(entry.password);
    ProtocolBox->SetFromToken(entry.encryption);
    FTpPort->setText(entry.port);
    Anonymcheck->setChecked(entry.anonymous != Text("false"));
}

void TMainForm::SecretArrived() {
    if (Vesk1->ProxyPassword.empty())
        Vesk1->ProxyPassword = SettingsForm().proxypassword->text().toStdString();
    if (!PasswordEdit->text().isEmpty() || !FtpServerEdit->isEnabled()) return;
    const TSettingsForm& form = SettingsForm();
    for (int row = 0; row < form.HistoryCount(); ++row) {
        const THistoryEntry entry = form.HistoryEntry(row);
        if (entry.host == FtpServerEdit->currentText() && entry.login == UserIDEdit->text() &&
            !entry.password.isEmpty())
            PasswordEdit->setText(entry.password);
    }
}

bool TMainForm::PasswordPending() {
    const TSettingsForm& form = SettingsForm();
    for (int row = 0; row < form.HistoryCount(); ++row) {
        const THistoryEntry entry = form.HistoryEntry(row);
        if (entry.host == FtpServerEdit->currentText() && entry.login == UserIDEdit->text() &&
            Store().SecretPending(TSettingsStore::HistoryAccount(entry, row)))
            return true;
    }
    return false;
}

void TMainForm::SetConnectionBarEnabled(bool enabled) {
    for (QWidget* field : {static_cast<QWidget*>(UrlPaster), static_cast<QWidget*>(FtpServerEdit),
                           static_cast<QWidget*>(Anonymcheck), static_cast<QWidget*>(FTpPort),
                           static_cast<QWidget*>(EncryptionBox)})
        field->setEnabled(enabled);
    ProtocolBox->SetBarEnabled(enabled);
    UserIDEdit->setEnabled(enabled && !AnonymousChosen());
    PasswordEdit->setEnabled(enabled && !AnonymousChosen());
}

// --- Session events ---------------------------------------------------------------------

void TMainForm::Vesk1LoggedIn() {
    QPointer<TMainForm> self(this);
    attemptTarget_.clear();
    retryTimer_->stop();
    VeskTreeView1->setEnabled(true);
    VeskListView1->setEnabled(true);
    SetStatus(2, QString::fromStdString(Current().CurrentDirectory), "folder-remote");
    OnlineSeconds = 0;
    Intimer->start();
    AddDateLine();
    PlayEventSound(0);
    if (SettingsForm().Enablesafehistory->isChecked()) RecordHistory();

    SetConnectionBarEnabled(false);
    hfg1->setEnabled(false);
    Disconnect1->setEnabled(true);
    for (QAction* action :
         {Uploa1, UploadFolder1, Newfolder2, Refresh2, Back2, Uploa, UploadFolder2, Newfolder1, MenuRefesh,
          MenuBack, Upbutton->defaultAction(), Refreshbutton->defaultAction(), UploadButton->defaultAction()})
        Want(action, true);
    UpdateCommandStates();

    Current().Refresh();
    if (!self) return;
    SetStatus(3, Text("Online"), "network-transmit-receive");
    SetStatus(1, SelectionText());
    // Part of the original login sequence: while the first listing runs, the engine
    // refuses this one as busy, quietly for the user (the log shows it).
    if (!Current().Busy) Current().Refresh();
}

void TMainForm::RecordHistory() {
    TSettingsForm& form = SettingsForm();
    const QString address = FtpServerEdit->currentText();
    const QString now = NowText();
    const QString login = QString::fromStdString(Current().Username);
    const QString password = QString::fromStdString(Current().Password);
    const QString anonymous = Anonymcheck->isChecked() ? Text("true") : Text("false");
    const QString encryption = Current().Protocol() == TSessionProtocol::Sftp
                                   ? TProtocolChoice::SftpToken()
                                   : TEncryptionChoice::Token(Vesk1->Encryption);
    bool matched = false;
    for (int row = 0; row < form.HistoryCount(); ++row) {
        THistoryEntry entry = form.HistoryEntry(row);
        if (entry.host != address) continue;
        matched = true;
        form.CurrentHistoryItem = row;
        entry.lastConnect = now;
        entry.login = login;
        entry.port = FTpPort->text();
        entry.password = password;
        entry.anonymous = anonymous;
        entry.encryption = encryption;
        form.SetHistoryEntry(row, entry);
    }
    if (!matched)
        form.CurrentHistoryItem = form.AddHistoryEntry(
            {address, now, login, QString::number(Current().HostPort()), anonymous, password, encryption});
}

void TMainForm::Vesk1FtpQuit() {
    QPointer<TMainForm> self(this);
    if (SettingsForm().EnableLogin->isChecked()) {
        VeskTreeView1->setEnabled(false);
        VeskListView1->setEnabled(false);
        ConnectButton->setEnabled(true);
        SetStatus(3, QString());
        Intimer->stop();
        WriteLogFile();
        if (!self) return;
    }
    PlayEventSound(4);
    attemptTarget_.clear();
    retryTimer_->stop();
    SetConnectionBarEnabled(true);
    hfg1->setEnabled(true);
    Disconnect1->setEnabled(false);
    VeskTreeView1->Sites.Clear();
    VeskListView1->Model()->Clear();
    for (QAction* action :
         {Upbutton->defaultAction(), Refreshbutton->defaultAction(), UploadButton->defaultAction(), download2,
          Uploa1, UploadFolder1, Rename1, Delete2, Execute2, Newfolder2, Refresh2, Propertes1, Back2,
          Descriptions2, MenuDescriptions})
        Want(action, false);
    UpdateCommandStates();
    if (failure_.isEmpty())
        SetStatus(3, Text("Offline"), "network-offline");
    else
        SetStatus(3, failure_, "dialog-error");
    SetStatus(0, QString());
    SetStatus(1, QString());
    SetStatus(2, QString());
    Vesk1->InitialDirectory = "/";
    Intimer->stop();
    // The caption alone decides what the button does: after any session end it connects.
    ConnectButton->setText(Text("Connect"));
}

void TMainForm::Vesk1FtpBusy() {
    VeskListView1->SetAccept(false);
    UpdateCommandStates();
}

void TMainForm::Vesk1FtpReady() {
    VeskListView1->SetAccept(true);
    UpdateCommandStates();
}

void TMainForm::Vesk1FtpError(FtpError code, const std::string& text) {
    ConnectButton->setEnabled(true);
    if (!attemptTarget_.isEmpty() && !Current().LoggedIn) {
        const QString reply = TVeskMessenger::VisibleText(Current().LastReply());
        const std::string_view name = kFtpErrorNames[std::size_t(code)];
        const QString reason = text.empty() ? QString::fromLatin1(name.data(), qsizetype(name.size()))
                                            : TVeskMessenger::VisibleText(text);
        if (Current().Protocol() == TSessionProtocol::Sftp) {
            // The SSH engine words its failures whole (the target, a changed key's two
            // fingerprints, the login methods offered), and the log pane shows them in its
            // error colour already: the status bar takes them as they are.
            failure_ = reason;
            SetStatus(3, reason, "dialog-error");
        } else if (code == FtpError::ftpAccessDenied)
            ReportFailure(Text("The server refused the login: %1").arg(reply));
        else if (code == FtpError::ftpServerDown)
            ReportFailure(Text("The server at %1 refused the session: %2").arg(attemptTarget_, reply));
        else
            ReportFailure(Text("Could not connect to %1: %2").arg(attemptTarget_, reason));
        // Not connected after the error (refused, not found, timed out): the engine is
        // offline now and no session end follows.
        if (!Current().Connected) {
            attemptTarget_.clear();
            ConnectButton->setText(Text("Connect"));
        }
    }
    // A transfer list or queue may meet many refusals: one sound says it.
    if (transfers_ && !transfers_->Dialog().TakeErrorSound()) return;
    PlayEventSound(1);
}

void TMainForm::ReportFailure(const QString& words) {
    failure_ = words;
    VeskMessenger1->ShowLine(words, TMessageType::msgError);
    SetStatus(3, words, "dialog-error");
}

// The engine waits RetryInterval seconds before each new attempt; the status bar counts
// them down.
void TMainForm::Vesk1FtpInfo(FtpInfo code) {
    if (attemptTarget_.isEmpty()) return;
    if (code == FtpInfo::ftpRetrying) {
        retrySeconds_ = Current().RetryInterval;
        retryTimer_->start();
        RetryTick();
    } else if (code == FtpInfo::ftpResolvingAddress || code == FtpInfo::ftpServerConnected) {
        retryTimer_->stop();
        SetStatus(3, Text("Connecting to %1...").arg(attemptTarget_), "network-transmit");
    }
}

void TMainForm::RetryTick() {
    if (retrySeconds_ <= 0) {
        retryTimer_->stop();
        SetStatus(3, Text("Connecting to %1...").arg(attemptTarget_), "network-transmit");
        return;
    }
    SetStatus(3, Text("Trying again in %1 s (Disconnect stops): %2").arg(retrySeconds_).arg(failure_),
              "view-refresh");
    --retrySeconds_;
}

void TMainForm::Vesk1DirectoryChanged() {
    QPointer<TMainForm> self(this);
    // A queue's return to a folder it left as listed keeps what the views hold.
    if (!transfers_ || !transfers_->Dialog().TakeQuietReturn(Current().CurrentDirectory)) Current().Refresh();
    if (!self) return;
    SetStatus(2, QString::fromStdString(Current().CurrentDirectory),
              Current().LoggedIn ? "folder-remote" : nullptr);
}

// After a change on the server the listing comes fresh, past the cache.
void TMainForm::RefreshAfterChange() {
    if (!Current().Connected || !Current().LoggedIn) return; // an abort while logging in lists nothing
    QPointer<QObject> engine(Current().Object());
    TRemoteSession& session = Current();
    session.Cache = false;
    session.Refresh();
    if (engine) session.Cache = true;
}

QString TMainForm::NowText() {
    return QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

QString TMainForm::SelectionText() {
    return QString::number(filesSelected_) + Text(" - File(s) selected ") +
           QString::number(foldersSelected_) + Text(" - Folder(s) selected ");
}

void TMainForm::VeskListView1SelectItem() {
    const int files = static_cast<int>(VeskListView1->SelectedFiles().size());
    const int folders = static_cast<int>(VeskListView1->SelectedFolders().size()) +
                        (VeskListView1->ParentRowSelected() ? 1 : 0);
    filesSelected_ = files;
    foldersSelected_ = folders;
    // Execute opens one file; with a folder beside it there is nothing it could run.
    Want(Execute1, files == 1 && folders == 0);
    Want(Execute2, files == 1 && folders == 0);
    const bool any = files + folders > 0;
    for (QAction* action :
         {download2, Rename1, Delete2, Propertes1, download, MenuRename, MenuDelete, MenuPropertes})
        Want(action, any);
    Want(DownloadButton->defaultAction(), any);
    UpdateCommandStates();
    SetStatus(1, SelectionText());
}

void TMainForm::IntimerTimer() {
    ++OnlineSeconds;
    SetStatus(3, Text("Online ") + FormatOnlineTime(OnlineSeconds), "network-transmit-receive");
}

} // namespace corvane
