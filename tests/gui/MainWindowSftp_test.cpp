// The window over SFTP against a private OpenSSH sshd: the unknown host key asked about
// and trusted for good, a folder down and a file up through the transfer queue, the
// padlock, the history, then the server's key renewed and the login refused in words;
// and a password login whose password the window asks for.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/dialogs/DirSelect.h"
#include "app/dialogs/HostKeyDialog.h"
#include "app/dialogs/SshPromptDialog.h"
#include "app/dialogs/settings.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/ProtocolChoice.h"
#include "app/window/SessionSecurity.h"
#include "controls/FtpMsg.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/EngineEvents.h"
#include "engine/sftp/SftpSession.h"
#include "gui/MainWindowFixture.h"
#include "support/SshdServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

QString L(const char* text) {
    return QString::fromUtf8(text);
}
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A window whose SSH side reads nothing of the machine's: its own known_hosts, no
// ~/.ssh/config, no agent.
struct SftpWindow {
    MainWindowFixture f;
    TMainForm* w = nullptr;
    QString knownHosts;

    TMainForm& Open(const SshdServer& server) {
        w = &f.Open();
        knownHosts = f.home.filePath(L("known_hosts"));
        TSftpSession& sftp = w->SftpEngine();
        sftp.KnownHostsFile = knownHosts.toStdString();
        sftp.ConfigFile = "none";
        sftp.UseAgent = false;
        w->Transfers().Dialog().SetTickInterval(20);
        w->ProtocolBox->setCurrentIndex(1);
        w->FtpServerEdit->setEditText(L("127.0.0.1"));
        w->FTpPort->setText(QString::number(server.port()));
        return *w;
    }
    std::string Log() const { return w->VeskMessenger1->toPlainText().toStdString(); }
    // Disconnect, and wait for the session's end to be told.
    bool Disconnect() {
        QSignalSpy quit(&w->Session().Events(), &EngineEvents::FtpQuit);
        w->ConnectButtonClick();
        return f.WaitFor([&] { return !quit.isEmpty() && !w->Session()->Busy; });
    }
    // Connect, and wait until the attempt ended without a session.
    bool ConnectAndFail() {
        w->ConnectButtonClick();
        return f.WaitFor([&] {
            return w->ConnectButton->text() == QStringLiteral("Connect") && !w->Session()->Connected &&
                   !w->Session()->Busy;
        });
    }
};

} // namespace

TEST(MainWindowSftp, TrustTheHostKeyMoveFilesBothWaysThenRefuseAChangedKey) {
    CORVANE_REQUIRE_SSHD();
    std::string error;
    auto server = SshdServer::Start({}, &error);
    ASSERT_TRUE(server) << error;
    server->makeFile("dir/a.bin", 70000);
    server->makeFile("dir/sub/b.bin", 5000);

    SftpWindow s;
    TMainForm& w = s.Open(*server);
    EXPECT_FALSE(w.EncryptionBox->isEnabled());
    w.UserIDEdit->setText(L("root"));
    w.PasswordEdit->clear();
    w.SettingsForm().SshKeyFile->setText(Q(server->userKeyFile().string()));

    QString title, host, type, fingerprint;
    bool rejectIsDefault = false;
    WhenShown<THostKeyDialog>([&](THostKeyDialog* dialog) {
        title = dialog->windowTitle();
        host = dialog->findChild<QLabel*>(L("HostKeyHost"))->text();
        type = dialog->findChild<QLabel*>(L("HostKeyType"))->text();
        fingerprint = dialog->findChild<QLabel*>(L("HostKeyFingerprint"))->text();
        rejectIsDefault = dialog->RejectButton->isDefault();
        Snapshot(dialog, "sftp-host-key.png");
        dialog->AlwaysTrust->click();
    });
    w.ConnectButtonClick();
    ASSERT_TRUE(s.f.WaitFor([&] { return RowOf(*w.VeskListView1, "dir") >= 0 && !w.Session()->Busy; }))
        << s.Log();
    EXPECT_EQ(title, L("Unknown Host Key"));
    EXPECT_EQ(host, L("127.0.0.1, port %1").arg(server->port()));
    EXPECT_EQ(type, Q(server->hostKeyAlgorithm()));
    EXPECT_EQ(fingerprint, Q(server->hostFingerprint()));
    EXPECT_TRUE(rejectIsDefault);
    EXPECT_EQ(w.Session()->Protocol(), TSessionProtocol::Sftp);
    {
        QFile known(s.knownHosts);
        ASSERT_TRUE(known.open(QIODevice::ReadOnly));
        EXPECT_TRUE(known.readAll().contains(QByteArray::fromStdString(server->knownHostsLine())));
    }
    // The padlock tells the key type and cipher, and the fingerprint.
    QToolButton* padlock = w.Security().Padlock();
    EXPECT_FALSE(padlock->isHidden());
    EXPECT_TRUE(padlock->toolTip().startsWith(L("SSH: %1, ").arg(Q(server->hostKeyAlgorithm()))))
        << padlock->toolTip().toStdString();
    EXPECT_TRUE(padlock->toolTip().contains(Q(server->hostFingerprint())));
    // SFTP keeps no ASCII mode and the history row keeps the protocol.
    EXPECT_EQ(w.SettingsForm().HistoryEntry(w.SettingsForm().CurrentHistoryItem).encryption, L("sftp"));
    EXPECT_EQ(w.SettingsForm().HistoryEntry(w.SettingsForm().CurrentHistoryItem).port,
              QString::number(server->port()));
    EXPECT_FALSE(w.ProtocolBox->isEnabled());

    // A folder down through the queue, into the folder the picker chooses.
    QTemporaryDir target;
    QSignalSpy ended(&w.Transfers().Dialog(), &TDownloadDialog::QueueEnded);
    Select(*w.VeskListView1, {"dir"});
    WhenShown<TDirsel>([&](TDirsel* picker) {
        picker->SetSelectedPath(target.path());
        picker->accept();
    });
    w.DownloadButton->click();
    ASSERT_TRUE(s.f.WaitFor([&] { return !ended.isEmpty(); })) << s.Log();
    EXPECT_EQ(QFileInfo(target.filePath(L("dir/a.bin"))).size(), 70000);
    EXPECT_EQ(QFileInfo(target.filePath(L("dir/sub/b.bin"))).size(), 5000);
    ASSERT_TRUE(s.f.WaitFor([&] { return !w.Transfers().Running() && !w.Session()->Busy; }));

    // A file up into the current folder.
    const QString upload = target.filePath(L("up.txt"));
    {
        QFile file(upload);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("up over sftp");
    }
    ended.clear();
    ASSERT_TRUE(w.Transfers().Upload({upload}));
    ASSERT_TRUE(s.f.WaitFor([&] { return !ended.isEmpty(); })) << s.Log();
    {
        QFile landed(Q((server->folder() / "up.txt").string()));
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        EXPECT_EQ(landed.readAll(), QByteArray("up over sftp"));
    }
    ASSERT_TRUE(s.f.WaitFor([&] { return !w.Transfers().Running() && !w.Session()->Busy; }));

    ASSERT_TRUE(s.Disconnect());
    EXPECT_TRUE(padlock->isHidden());

    // The server's key renewed: refused without a question, both fingerprints in words,
    // in the log's error colour and in the status bar.
    const std::string oldFingerprint = server->hostFingerprint();
    ASSERT_TRUE(server->restart(SshdServer::HostKey::Renew, &error)) << error;
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<THostKeyDialog*>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->reject();
        }
    });
    watch.start(10);
    ASSERT_TRUE(s.ConnectAndFail()) << s.Log();
    const QString status = w.StatusText(3);
    EXPECT_TRUE(status.contains(Q(oldFingerprint))) << status.toStdString();
    EXPECT_TRUE(status.contains(Q(server->hostFingerprint()))) << status.toStdString();
    EXPECT_TRUE(w.VeskMessenger1->toHtml().contains(Q(server->hostFingerprint())));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(w.Session()->LoggedIn);
}

// No password typed: the window asks for it; the key is accepted for this login only.
TEST(MainWindowSftp, APasswordLoginAsksForThePasswordAndAcceptsTheKeyOnce) {
    CORVANE_REQUIRE_SSHD();
    std::string error;
    auto server = SshdServer::Start({}, &error);
    ASSERT_TRUE(server) << error;
    server->makeFile("hello.txt", 10);

    SftpWindow s;
    TMainForm& w = s.Open(*server);
    w.UserIDEdit->setText(Q(SshdServer::passwordUser()));
    w.PasswordEdit->clear();
    WhenShown<THostKeyDialog>([&](THostKeyDialog* dialog) {
        dialog->AcceptOnce->click();
        WhenShown<TSshPromptDialog>([&](TSshPromptDialog* prompt) {
            EXPECT_EQ(prompt->AnswerEdit->echoMode(), QLineEdit::Password);
            EXPECT_EQ(prompt->Remember, nullptr);
            prompt->AnswerEdit->setText(Q(SshdServer::password()));
            prompt->accept();
        });
    });
    w.ConnectButtonClick();
    ASSERT_TRUE(s.f.WaitFor([&] { return RowOf(*w.VeskListView1, "hello.txt") >= 0; })) << s.Log();
    EXPECT_FALSE(QFileInfo::exists(s.knownHosts));

    // Cancelled, the login ends in words.
    ASSERT_TRUE(s.Disconnect());
    WhenShown<THostKeyDialog>([&](THostKeyDialog* dialog) {
        dialog->AcceptOnce->click();
        WhenShown<TSshPromptDialog>([&](TSshPromptDialog* prompt) { prompt->reject(); });
    });
    ASSERT_TRUE(s.ConnectAndFail()) << s.Log();
    EXPECT_TRUE(w.StatusText(3).contains(L("cancelled"))) << w.StatusText(3).toStdString();
}

// A key with a passphrase: asked once, kept in the keyring when the box is ticked, and
// taken from there at the next login without a question.
TEST(MainWindowSftp, AKeyPassphraseKeptInTheKeyringIsNotAskedAgain) {
    CORVANE_REQUIRE_SSHD();
    std::string error;
    auto server = SshdServer::Start({}, &error);
    ASSERT_TRUE(server) << error;
    server->makeFile("keyed.txt", 10);

    SftpWindow s;
    TMainForm& w = s.Open(*server);
    const QString key = s.f.home.filePath(L("locked-key"));
    ASSERT_TRUE(QFile::copy(Q(server->userKeyFile().string()), key));
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess keygen;
    keygen.start(L("ssh-keygen"),
                 {L("-q"), L("-p"), L("-P"), L(""), L("-N"), L("open sesame"), L("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(20000) && keygen.exitCode() == 0)
        << keygen.readAllStandardError().data();
    w.SettingsForm().SshKeyFile->setText(key);
    w.UserIDEdit->setText(L("root"));
    w.SftpEngine().TrustedFingerprints = {server->hostFingerprint()};

    int asked = 0;
    bool rememberOffAtFirst = false;
    WhenShown<TSshPromptDialog>([&](TSshPromptDialog* prompt) {
        ++asked;
        ASSERT_NE(prompt->Remember, nullptr);
        rememberOffAtFirst = !prompt->Remember->isChecked();
        prompt->AnswerEdit->setText(L("open sesame"));
        prompt->Remember->setChecked(true);
        Snapshot(prompt, "sftp-passphrase.png");
        prompt->accept();
    });
    w.ConnectButtonClick();
    ASSERT_TRUE(s.f.WaitFor([&] { return RowOf(*w.VeskListView1, "keyed.txt") >= 0; })) << s.Log();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(rememberOffAtFirst);
    EXPECT_TRUE(s.f.secrets.secrets.values().contains(L("open sesame")));
    ASSERT_TRUE(s.Disconnect());

    // Any question now would hang the login: none may come.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* prompt = qobject_cast<TSshPromptDialog*>(QApplication::activeModalWidget())) {
            ++asked;
            prompt->reject();
        }
    });
    watch.start(10);
    w.ConnectButtonClick();
    ASSERT_TRUE(s.f.WaitFor([&] {
        return RowOf(*w.VeskListView1, "keyed.txt") >= 0 && w.Session()->LoggedIn;
    })) << s.Log();
    EXPECT_EQ(asked, 1);
}
