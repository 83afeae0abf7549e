// The window against a real vsftpd that requires TLS: the certificate question answered
// once and always, the padlock and its certificate, a download over TLS, and a server
// whose certificate is not the one the user chose to trust.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "app/dialogs/CertificateDialog.h"
#include "app/dialogs/DirSelect.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/SessionSecurity.h"
#include "controls/FtpMsg.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "gui/MainWindowFixture.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Kind = RealFtpServer::Kind;

// The tests drive a TMainForm from MainWindowFixture like a user: FillFor types the connection
// bar, the connect button starts a login, and a QuestionAnswerer polls for the certificate
// question and answers it while the test waits with WaitFor. RealFtpServer starts vsftpd with TLS
// required and reports its port, credentials, certificate fingerprint and log, against which the
// engine, the padlock from Security and the trust store are checked. The trust store is shared
// state: an "always" answer is written to the fixture's TrustFile and read by the next window,
// while Trust and Lookup set and query it directly.
QString L(const char* text) {
    return QString::fromUtf8(text);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Different certificateSeed values give servers with different certificates, which the refusal
// test asserts; on failure the error is reported here and a null pointer returned, so callers must
// ASSERT on it.
std::unique_ptr<RealFtpServer> StartVsftpd(int certificateSeed = 0) {
    RealFtpServer::Options options;
    options.tls = RealFtpServer::Tls::Required;
    options.certificateSeed = certificateSeed;
    std::string error;
    auto server = RealFtpServer::Start(Kind::Vsftpd, options, &error);
    EXPECT_TRUE(server) << error;
    return server;
}

// The connection bar filled for the server, "Require TLS" chosen.
void FillFor(TMainForm& w, const RealFtpServer& server) {
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.UserIDEdit->setText(Q(server.user()));
    w.PasswordEdit->setText(Q(server.password()));
    w.FTpPort->setText(QString::number(server.port()));
    // Home and two Down presses pick the third entry of the encryption box, the Require TLS
    // choice, by keyboard; the engine then connects with explicit TLS.
    w.EncryptionBox->setFocus();
    QTest::keyClick(w.EncryptionBox, Qt::Key_Home);
    QTest::keyClick(w.EncryptionBox, Qt::Key_Down);
    QTest::keyClick(w.EncryptionBox, Qt::Key_Down);
}

// Answers every certificate question, the first ones as `answers` say, any further one
// with Cancel, and counts them.
class QuestionAnswerer final : public QObject {
public:
    explicit QuestionAnswerer(std::vector<const char*> answers) : answers_(std::move(answers)) {
        // Polls every 10 ms for the active modal widget, since the question is shown modally and
        // the timer keeps firing while it is up.
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<TCertificateDialog*>(QApplication::activeModalWidget());
            // A dialog already answered may still be showing on the next tick; last_ skips it, and
            // as a QPointer it turns null once that dialog is deleted.
            if (!dialog || dialog == last_) return;
            last_ = dialog;
            const char* answer =
                asked < static_cast<int>(answers_.size()) ? answers_[std::size_t(asked)] : "cancel";
            ++asked;
            // Newlines are removed from the label so the text compares equal to the server's
            // fingerprint.
            fingerprint = dialog->findChild<QLabel*>(L("CertificateFingerprint"))->text().remove(L("\n"));
            Snapshot(dialog, "certificate-question.png");
            if (std::string_view(answer) == "always") dialog->AlwaysTrust->setChecked(true);
            // "once" and "always" both press ConnectAnyway; only "always" ticks AlwaysTrust first.
            const char* button = std::string_view(answer) == "cancel" ? "CancelConnect" : "ConnectAnyway";
            QTest::mouseClick(dialog->findChild<QPushButton*>(L(button)), Qt::LeftButton);
        });
        timer_.start();
    }
    int asked = 0;
    QString fingerprint;

private:
    std::vector<const char*> answers_;
    QTimer timer_;
    QPointer<TCertificateDialog> last_;
};

bool LoggedInAndListed(TMainForm& w, const char* name) {
    // True once logged in, with the named file listed and the engine idle, so the next step does
    // not meet a busy engine.
    return MainWindowFixture::WaitFor(
        [&] { return w.Engine().LoggedIn && RowOf(*w.VeskListView1, name) >= 0 && !w.Engine().Busy; });
}

void Disconnect(TMainForm& w) {
    // Clicked while connected the button disconnects; status panel 3 reading Offline marks the
    // end.
    w.ConnectButtonClick();
    ASSERT_TRUE(MainWindowFixture::WaitFor([&] { return w.StatusText(3) == L("Offline"); }));
}

} // namespace

TEST(TlsRealServer, AnsweredOnceItListsDownloadsAndShowsThePadlock) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    auto server = StartVsftpd();
    ASSERT_TRUE(server);
    server->makeFile("secret.bin", 70000);

    MainWindowFixture f;
    TMainForm& w = f.Open();
    QToolButton* padlock = w.Security().Padlock();
    // The padlock shows only while the session is encrypted: hidden before connecting and again
    // after disconnecting.
    EXPECT_FALSE(padlock->isVisible());
    FillFor(w, *server);
    QuestionAnswerer answerer({"once"});
    w.ConnectButtonClick();
    ASSERT_TRUE(LoggedInAndListed(w, "secret.bin"))
        << w.VeskMessenger1->toPlainText().toStdString() << server->logTail();
    EXPECT_EQ(answerer.asked, 1);
    EXPECT_EQ(answerer.fingerprint, Q(server->certificateFingerprint()));
    EXPECT_EQ(w.Engine().Encryption, TVeskEncryption::encExplicit);
    EXPECT_TRUE(w.Engine().Secure());
    EXPECT_EQ(w.Security().TrustStore().Lookup("127.0.0.1", server->port(), server->certificateFingerprint()),
              TrustAnswer::Unknown); // once is not remembered
    // The history records the chosen encryption as "tls".
    EXPECT_EQ(w.SettingsForm().HistoryEntry(0).encryption, L("tls"));

    // The padlock, and the certificate behind it.
    ASSERT_TRUE(padlock->isVisible());
    EXPECT_EQ(padlock->toolTip(),
              L("Encrypted: ") + Q(w.Engine().TlsProtocol()) + L(", ") + Q(w.Engine().TlsCipher()));
    // The tooltip must name a TLS 1.x protocol, so an empty protocol fails here.
    EXPECT_TRUE(padlock->toolTip().startsWith(L("Encrypted: TLSv1."))) << padlock->toolTip().toStdString();
    Snapshot(&w, "window-encrypted.png");
    QTest::mouseClick(padlock, Qt::LeftButton);
    auto* details = w.findChild<TCertificateDialog*>();
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(f.WaitFor([&] { return details->isVisible(); }, 5000));
    // Opened from the padlock, the dialog only shows the certificate and has no AlwaysTrust box.
    EXPECT_EQ(details->AlwaysTrust, nullptr);
    Snapshot(details, "certificate-details.png");
    EXPECT_EQ(details->findChild<QLabel*>(L("CertificateProtocol"))->text(), Q(w.Engine().TlsProtocol()));
    EXPECT_EQ(details->findChild<QLabel*>(L("CertificateFingerprint"))->text().remove(L("\n")),
              Q(server->certificateFingerprint()));
    // The closed dialog is expected to be deleted, which turns this QPointer null.
    QPointer<TCertificateDialog> closing(details);
    QTest::mouseClick(details->findChild<QPushButton*>(L("CloseDetails")), Qt::LeftButton);
    ASSERT_TRUE(f.WaitFor([&] { return closing.isNull(); }, 5000));

    // A download over the encrypted data connection.
    QTemporaryDir target;
    QSignalSpy ended(&w.Transfers().Dialog(), &TDownloadDialog::QueueEnded);
    Select(*w.VeskListView1, {"secret.bin"});
    // The folder picker is answered with the temporary folder as soon as it appears.
    WhenShown<TDirsel>([&](TDirsel* picker) {
        picker->SetSelectedPath(target.path());
        picker->accept();
    });
    w.DownloadButton->click();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    QFile file(target.filePath(L("secret.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // All 70000 bytes must match the server's generated content.
    EXPECT_TRUE(file.readAll().toStdString() == RealFtpServer::content(0, 70000));
    // Waiting for the queue and the engine to go idle keeps Disconnect from meeting a transfer
    // still closing.
    ASSERT_TRUE(f.WaitFor([&] { return !w.Transfers().Running() && !w.Engine().Busy; }));

    Disconnect(w);
    EXPECT_FALSE(padlock->isVisible());
}

TEST(TlsRealServer, AlwaysTrustedItIsNotAskedAgainEvenAfterARestart) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    auto server = StartVsftpd();
    ASSERT_TRUE(server);
    server->makeFile("a.txt", 5);

    MainWindowFixture f;
    {
        TMainForm& w = f.Open();
        FillFor(w, *server);
        QuestionAnswerer answerer({"always"});
        w.ConnectButtonClick();
        ASSERT_TRUE(LoggedInAndListed(w, "a.txt")) << w.VeskMessenger1->toPlainText().toStdString();
        EXPECT_EQ(answerer.asked, 1);
        Disconnect(w);
    }
    QFile store(f.TrustFile());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    // An "always" answer leaves the certificate fingerprint in the fixture's trust file.
    EXPECT_TRUE(store.readAll().contains(server->certificateFingerprint().c_str()));

    TMainForm& w = f.Open(); // a new window reads the store anew
    FillFor(w, *server);
    // An empty answer list would cancel any question, so asked staying 0 shows none was put.
    QuestionAnswerer answerer({});
    w.ConnectButtonClick();
    ASSERT_TRUE(LoggedInAndListed(w, "a.txt")) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(answerer.asked, 0);
    EXPECT_TRUE(w.Security().Padlock()->isVisible());
}

// The store names another certificate for this host and port, as after a server was
// replaced, or when something in between answers in its name.
TEST(TlsRealServer, AnotherCertificateThanTheTrustedOneIsRefusedWithAWarning) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    std::string trusted;
    {
        // The first server only supplies a fingerprint and stops at the end of this block; the
        // second, with seed 1, has another certificate.
        auto first = StartVsftpd(0);
        ASSERT_TRUE(first);
        trusted = first->certificateFingerprint();
    }
    auto server = StartVsftpd(1);
    ASSERT_TRUE(server);
    ASSERT_NE(server->certificateFingerprint(), trusted);

    MainWindowFixture f;
    TMainForm& w = f.Open();
    // Trusting the old fingerprint for the new server's port makes the certificate it presents a
    // mismatch.
    ASSERT_TRUE(w.Security().TrustStore().Trust("127.0.0.1", server->port(), trusted));
    FillFor(w, *server);
    QuestionAnswerer answerer({});
    QString warning;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        warning = box->text();
        // ForgetCertificate drops the stored trust, which the later Lookup checks.
        QTest::mouseClick(box->findChild<QPushButton*>(L("ForgetCertificate")), Qt::LeftButton);
    });
    // FtpQuit marks the end of the refused attempt.
    QSignalSpy quit(EngineEvents::Of(&w.Engine()), &EngineEvents::FtpQuit);
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return !warning.isEmpty(); }))
        << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_TRUE(warning.contains(L("not the one you chose to trust"))) << warning.toStdString();
    EXPECT_EQ(answerer.asked, 0); // a warning, not a question to click through
    ASSERT_TRUE(f.WaitFor([&] { return !quit.isEmpty(); }));
    EXPECT_FALSE(w.Engine().LoggedIn);
    // No USER command was sent, so the login never reached a server whose certificate did not
    // match.
    EXPECT_FALSE(w.VeskMessenger1->toPlainText().contains(L("USER ")))
        << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_FALSE(w.Security().Padlock()->isVisible());
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));

    // Forgotten: the next connection asks as about any unknown certificate.
    ASSERT_TRUE(f.WaitFor([&] {
        return w.Security().TrustStore().Lookup("127.0.0.1", server->port(), trusted) == TrustAnswer::Unknown;
    }));
    quit.clear();
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return !quit.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(answerer.asked, 1); // answered Cancel
    EXPECT_FALSE(w.Engine().LoggedIn);
}
