// The window's side of TLS without a TLS server: the encryption choice of the connection
// bar and what the engine and a scripted server see of it, the implicit port, the history,
// ftps:// addresses, the certificate question and its answers, and TLS refused with a proxy.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/dialogs/CertificateDialog.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/SessionSecurity.h"
#include "controls/FtpMsg.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "gui/FontColumns.h"
#include "gui/MainWindowFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Converts UTF-8 literals to QString; every expected text and every object name in this file goes
// through it.
QString L(const char* text) {
    return QString::fromUtf8(text);
}

// Picks a row of the combo box with the keys, as a user does.
void Choose(QComboBox* box, int row) {
    // Focus comes first so the key clicks reach the box. Home jumps to row 0 and each Down moves
    // one row, so row 2 takes two presses. The assertion confirms that the keys really landed on
    // the row asked for.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < row; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentIndex(), row);
}

// Row indexes of the encryption box, in the order Choose counts them with the Down key.
constexpr int kPlain = 0, kIfAvailable = 1, kRequire = 2, kImplicit = 3;

// A certificate built by hand, so the dialog can be exercised without any TLS server. Subject and
// issuer are equal, as they are for a self-signed certificate.
TlsCertificateInfo SelfSigned() {
    TlsCertificateInfo info;
    info.Subject = "CN=localhost,O=Corvane Test";
    info.Issuer = "CN=localhost,O=Corvane Test";
    info.NotBefore = "2026-12-13 18:28:49Z";
    info.NotAfter = "2027-12-13 18:28:49Z";
    // Builds 32 byte pairs joined by colons: even i gives "1F" and odd i gives "A0". The result
    // starts "1F:A0:1F" and is 32*2+31 = 95 characters long.
    for (int i = 0; i < 32; ++i)
        info.Fingerprint += (i ? ":" : "") + std::string(i % 2 ? "A0" : "1F");
    info.VerifyCode = 18;
    // Two problems joined by "; ". The dialog must turn each one into its own sentence, which the
    // dialog test checks as "self-signed" and "another server name".
    info.VerifyError = "self-signed certificate; hostname mismatch";
    return info;
}

// Gives "(missing)" rather than dereferencing null, so an absent label fails the comparison with a
// readable value instead of crashing the test.
QString Row(QDialog* dialog, const char* name) {
    auto* label = dialog->findChild<QLabel*>(L(name));
    return label ? label->text() : L("(missing)");
}

} // namespace

TEST(MainWindowTls, EachChoiceReachesTheEngineAndWhatTheServerIsSent) {
    struct Case {
        int row;
        TVeskEncryption expected;
        std::vector<std::string> commands; // after the welcome, as far as they go
        bool loggedIn;
        const char* history; // the history row's token, or null when no login is recorded
    };
    // The scripted server answers no AUTH. "If available" therefore falls back to a plain login,
    // while "require" stops after AUTH TLS and sends no USER and records no history.
    const Case cases[] = {
        {kPlain, TVeskEncryption::encNone, {"USER u", "PASS p"}, true, "plain"},
        // The scripted server knows no AUTH: "if available" goes on unencrypted.
        {kIfAvailable,
         TVeskEncryption::encExplicitIfAvailable,
         {"AUTH TLS", "USER u", "PASS p"},
         true,
         "tls-if-available"},
        {kRequire, TVeskEncryption::encExplicit, {"AUTH TLS"}, false, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh server, window and fixture for each case, so one case's commands and history
        // rows never reach the next.
        ScriptedFtpServer server;
        server.useLoginScript();
        MainWindowFixture f;
        TMainForm& w = f.Open();
        w.FtpServerEdit->setEditText(L("127.0.0.1"));
        w.UserIDEdit->setText(L("u"));
        w.PasswordEdit->setText(L("p"));
        w.FTpPort->setText(QString::number(server.port()));
        Choose(w.EncryptionBox, c.row);
        // The spy is made before the click, so an FtpQuit emitted during the connect attempt is
        // still caught.
        QSignalSpy quit(EngineEvents::Of(&w.Engine()), &EngineEvents::FtpQuit);
        w.ConnectButtonClick();
        // Checked straight after the click, before any waiting, so the choice must reach the
        // engine as part of the click itself.
        EXPECT_EQ(w.Engine().Encryption, c.expected) << c.row;
        if (c.loggedIn) {
            ASSERT_TRUE(f.WaitFor([&] { return w.Engine().LoggedIn && !w.Engine().Busy; }))
                << w.VeskMessenger1->toPlainText().toStdString();
        } else {
            ASSERT_TRUE(f.WaitFor([&] { return !quit.isEmpty(); })) << c.row;
            EXPECT_TRUE(w.VeskMessenger1->toPlainText().contains(L("refused TLS")))
                << w.VeskMessenger1->toPlainText().toStdString();
            EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
        }
        const std::vector<std::string> sent = server.commands();
        // Only the leading commands listed for the case are compared; the server may have received
        // more after them.
        ASSERT_GE(sent.size(), c.commands.size()) << c.row;
        for (std::size_t i = 0; i < c.commands.size(); ++i)
            EXPECT_EQ(sent[i], c.commands[i]) << c.row;
        // rfind with position 0 is a prefix test. Counting USER shows exactly one login when
        // logged in and none when TLS is refused, so "require" never falls back to a plaintext
        // login.
        const auto user = [](const std::string& s) { return s.rfind("USER", 0) == 0; };
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), user), c.loggedIn ? 1 : 0) << c.row;
        // A history row is recorded only for a login. The refused case must leave the history
        // empty.
        ASSERT_EQ(w.SettingsForm().HistoryCount(), c.history ? 1 : 0) << c.row;
        if (c.history) {
            EXPECT_EQ(w.SettingsForm().HistoryEntry(0).encryption, L(c.history));
        }
        EXPECT_EQ(w.EncryptionBox->isEnabled(), !c.loggedIn) << c.row; // fixed while online
    }
}

// Each step sets the port field (unless null), picks a row, then checks the port. Typed 21 becomes
// 990 on Implicit and 21 again on leaving it. Typed 2121 survives both Implicit and Plain. Typed
// 990 stays on Require and Implicit, yet leaving Implicit still gives 21.
TEST(MainWindowTls, ImplicitTlsTakesPort990AndGivesBack21) {
    struct Step {
        const char* typedPort; // null: leave the field as it is
        int row;
        const char* port;
    };
    const Step steps[] = {
        {"21", kImplicit, "990"},    {nullptr, kIfAvailable, "21"}, // and back
        {"2121", kImplicit, "2121"}, {nullptr, kPlain, "2121"},     // a port of the user's own stays
        {"990", kRequire, "990"},    {nullptr, kImplicit, "990"},   {nullptr, kRequire, "21"},
        {"21", kPlain, "21"},        {nullptr, kRequire, "21"}, // no implicit involved
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    // Checked before any Choose, so this is the row the window starts with.
    EXPECT_EQ(w.EncryptionBox->currentIndex(), kIfAvailable); // a new connection's default
    for (const Step& s : steps) {
        if (s.typedPort) w.FTpPort->setText(L(s.typedPort));
        Choose(w.EncryptionBox, s.row);
        EXPECT_EQ(w.FTpPort->text(), L(s.port)) << s.row << " from " << (s.typedPort ? s.typedPort : "-");
    }
}

TEST(MainWindowTls, HistoryKeepsTheChoiceAcrossARestart) {
    MainWindowFixture f;
    {
        TMainForm& w = f.Open();
        TSettingsForm& s = w.SettingsForm();
        s.AddHistoryEntry({L("secure.example"), L("then"), L("bob"), L("990"), L("false"), L("pw"),
                           TEncryptionChoice::Token(TVeskEncryption::encImplicit)});
        s.AddHistoryEntry({L("plain.example"), L("then"), L("ann"), L("21"), L("false"), L("pw"),
                           TEncryptionChoice::Token(TVeskEncryption::encNone)});
        // A row saved before the choice existed.
        s.AddHistoryEntry({L("old.example"), L("then"), L("cy"), L("21"), L("false"), L("pw"), QString()});
        // Makes row 0 the current item, so the reopened window starts on secure.example with
        // Implicit TLS and port 990.
        s.CurrentHistoryItem = 0;
        ASSERT_TRUE(w.close());
    }
    TMainForm& w = f.Open();
    ASSERT_EQ(w.SettingsForm().HistoryCount(), 3);
    EXPECT_EQ(w.FtpServerEdit->currentText(), L("secure.example"));
    EXPECT_EQ(w.EncryptionBox->Value(), TVeskEncryption::encImplicit);
    EXPECT_EQ(w.FTpPort->text(), L("990"));
    Snapshot(&w, "window-offline.png");

    struct Pick {
        const char* host;
        TVeskEncryption encryption;
        const char* port;
    };
    // Plain after implicit: the stored port 21 is the row's, not a switch back from 990.
    for (const Pick& p : {Pick{"plain.example", TVeskEncryption::encNone, "21"},
                          Pick{"old.example", TEncryptionChoice::kDefault, "21"},
                          Pick{"secure.example", TVeskEncryption::encImplicit, "990"}}) {
        // Setting the text and then calling the close-up handler acts like picking the host from
        // the drop-down. The pick restores that row's encryption and port.
        w.FtpServerEdit->setEditText(L(p.host));
        w.FtpServerEditCloseUp();
        EXPECT_EQ(w.EncryptionBox->Value(), p.encryption) << p.host;
        EXPECT_EQ(w.FTpPort->text(), L(p.port)) << p.host;
    }
    // The settings dialog's history says it in words.
    auto* list = w.SettingsForm().HistoryList;
    // Column 5 gives the choice in words. The old row without a token reads as "TLS if available".
    EXPECT_EQ(list->topLevelItem(0)->text(5), L("Implicit TLS"));
    EXPECT_EQ(list->topLevelItem(2)->text(5), L("TLS if available"));
}

TEST(MainWindowTls, FtpsAddressesChooseImplicitTls) {
    struct Case {
        const char* address;
        int startRow;
        const char* startPort;
        TVeskEncryption encryption;
        const char* field;
        const char* port;
    };
    const Case cases[] = {
        {"ftps://ftp.example.org/pub", kIfAvailable, "21", TVeskEncryption::encImplicit,
         "ftp.example.org/pub", "990"},
        // The scheme's own port, even when the field held another.
        {"FTPS://ftp.example.org", kPlain, "2121", TVeskEncryption::encImplicit, "ftp.example.org", "990"},
        {"ftps://bob:pw@ftp.example.org:2990/x", kPlain, "21", TVeskEncryption::encImplicit,
         "ftp.example.org/x", "2990"},
        // ftp:// leaves the choice alone.
        {"ftp://ftp.example.org", kImplicit, "990", TVeskEncryption::encImplicit, "ftp.example.org", "990"},
        {"ftp://ftp.example.org:21", kRequire, "21", TVeskEncryption::encExplicit, "ftp.example.org", "21"},
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const Case& c : cases) {
        // The port is set both before and after Choose, because changing the row can rewrite the
        // port (leaving Implicit gives 21). The second set restores the case's starting port.
        w.FTpPort->setText(L(c.startPort));
        Choose(w.EncryptionBox, c.startRow);
        w.FTpPort->setText(L(c.startPort));
        // UrlPasterClick takes the address from the clipboard.
        QGuiApplication::clipboard()->setText(L(c.address));
        w.UrlPasterClick();
        EXPECT_EQ(w.EncryptionBox->Value(), c.encryption) << c.address;
        EXPECT_EQ(w.FtpServerEdit->currentText(), L(c.field)) << c.address;
        EXPECT_EQ(w.FTpPort->text(), L(c.port)) << c.address;
    }

    // Typed into the address field, then Connect.
    ScriptedFtpServer server;
    server.useLoginScript();
    Choose(w.EncryptionBox, kPlain);
    w.FTpPort->setText(L("21"));
    w.Anonymcheck->setChecked(true);
    w.FtpServerEdit->setEditText(L("ftps://127.0.0.1:") + QString::number(server.port()));
    QSignalSpy quit(EngineEvents::Of(&w.Engine()), &EngineEvents::FtpQuit);
    w.ConnectButtonClick();
    EXPECT_EQ(w.Engine().Encryption, TVeskEncryption::encImplicit);
    EXPECT_EQ(w.Engine().Server(), "127.0.0.1");
    EXPECT_EQ(w.Engine().Port, server.port());
    EXPECT_EQ(w.FtpServerEdit->currentText(), L("127.0.0.1"));
    EXPECT_EQ(w.FTpPort->text(), QString::number(server.port()));
    // The second click on the same button disconnects. The wait for "Offline" lets the session end
    // before the test closes.
    w.ConnectButtonClick(); // disconnects
    ASSERT_TRUE(f.WaitFor([&] { return w.StatusText(3) == L("Offline"); }));
}

TEST(CertificateDialog, ShowsWhyWhoAndTheFingerprint) {
    const TlsCertificateInfo info = SelfSigned();
    std::unique_ptr<TCertificateDialog> question(
        TCertificateDialog::Question(L("localhost, port 990"), info, nullptr));
    EXPECT_TRUE(Row(question.get(), "CertificateHeading").contains(L("localhost, port 990")));
    const QString why = Row(question.get(), "CertificateWhy");
    EXPECT_TRUE(why.contains(L("self-signed"))) << why.toStdString();
    EXPECT_TRUE(why.contains(L("another server name"))) << why.toStdString();
    EXPECT_EQ(Row(question.get(), "CertificateSubject"), L("CN=localhost,O=Corvane Test"));
    EXPECT_EQ(Row(question.get(), "CertificateIssuer"), L("CN=localhost,O=Corvane Test"));
    EXPECT_EQ(Row(question.get(), "CertificateValidFrom"), L("2026-12-13 18:28:49Z"));
    EXPECT_EQ(Row(question.get(), "CertificateValidUntil"), L("2027-12-13 18:28:49Z"));
    auto* fingerprint = question->findChild<QLabel*>(L("CertificateFingerprint"));
    ASSERT_NE(fingerprint, nullptr);
    // The label wraps the fingerprint across lines. Removing the line breaks must give back the
    // 95-character string.
    EXPECT_EQ(fingerprint->text().remove(L("\n")), QString::fromStdString(info.Fingerprint));
    EXPECT_TRUE(ColumnsLineUp(fingerprint->font())) << QFontInfo(fingerprint->font()).family().toStdString();
    EXPECT_TRUE(fingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_NE(question->AlwaysTrust, nullptr);
    EXPECT_FALSE(question->AlwaysTrust->isChecked());
    auto* cancel = question->findChild<QPushButton*>(L("CancelConnect"));
    ASSERT_NE(cancel, nullptr);
    // Cancel is the default button, so Return rejects the certificate, as the question test below
    // relies on.
    EXPECT_TRUE(cancel->isDefault());
    // Only the Details form has protocol and cipher rows; the Question form has none.
    EXPECT_EQ(question->findChild<QLabel*>(L("CertificateProtocol")), nullptr);

    // Problems the dialog has no words of its own for are shown as the library says them.
    EXPECT_EQ(TCertificateDialog::Reason("certificate revoked"), L("Certificate revoked."));
    // Each "; "-separated problem becomes its own sentence. Known ones get the dialog's words;
    // unknown ones are capitalised and end with a period.
    EXPECT_EQ(TCertificateDialog::Reason("certificate has expired; self signed certificate"),
              L("It has expired. It is self-signed: no authority known to this computer vouches for it."));

    std::unique_ptr<TCertificateDialog> details(TCertificateDialog::Details(
        L("localhost, port 990"), info, L("TLSv1.3"), L("TLS_AES_256_GCM_SHA384"), nullptr));
    // Details only informs: no trust checkbox, no Connect Anyway, just a Close button.
    EXPECT_EQ(details->AlwaysTrust, nullptr);
    EXPECT_EQ(details->findChild<QCheckBox*>(), nullptr);
    EXPECT_NE(details->findChild<QPushButton*>(L("CloseDetails")), nullptr);
    EXPECT_EQ(details->findChild<QPushButton*>(L("ConnectAnyway")), nullptr);
    EXPECT_EQ(Row(details.get(), "CertificateProtocol"), L("TLSv1.3"));
    EXPECT_EQ(Row(details.get(), "CertificateCipher"), L("TLS_AES_256_GCM_SHA384"));
    EXPECT_EQ(Row(details.get(), "CertificateSubject"), L("CN=localhost,O=Corvane Test"));
}

// The engine's question goes to the window's dialog; each way of ending it is an answer.
TEST(MainWindowTls, TheCertificateQuestionIsAnsweredByTheDialog) {
    struct Case {
        const char* how;
        std::function<void(TCertificateDialog*)> act;
        TVeskCertificateAnswer answer;
    };
    // Builds an action that clicks the named button. The name is captured by value, so the
    // returned lambda outlives the call.
    const auto click = [](const char* name) {
        return [name](TCertificateDialog* d) {
            QTest::mouseClick(d->findChild<QPushButton*>(L(name)), Qt::LeftButton);
        };
    };
    const Case cases[] = {
        {"Cancel", click("CancelConnect"), TVeskCertificateAnswer::caReject},
        {"Escape", [](TCertificateDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
         TVeskCertificateAnswer::caReject},
        {"Enter", [](TCertificateDialog* d) { QTest::keyClick(d, Qt::Key_Return); },
         TVeskCertificateAnswer::caReject},
        {"Connect", click("ConnectAnyway"), TVeskCertificateAnswer::caAcceptOnce},
        {"Always",
         [](TCertificateDialog* d) {
             QTest::mouseClick(d->AlwaysTrust, Qt::LeftButton);
             QTest::mouseClick(d->findChild<QPushButton*>(L("ConnectAnyway")), Qt::LeftButton);
         },
         TVeskCertificateAnswer::caAlwaysTrust},
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    // The window must have installed the engine's question handler and pointed the engine at its
    // own trust store file.
    ASSERT_TRUE(w.Engine().OnCertificateQuestion);
    EXPECT_EQ(w.Engine().TrustStore, &w.Security().TrustStore());
    EXPECT_EQ(w.Security().TrustStore().FileName(), f.TrustFile());
    // Server and port are set so that the heading reads "localhost, port 990".
    w.Engine().SetServer("localhost");
    w.Engine().Port = 990;
    for (const Case& c : cases) {
        QString heading;
        WhenShown<TCertificateDialog>([&](TCertificateDialog* dialog) {
            heading = Row(dialog, "CertificateHeading");
            c.act(dialog);
        });
        // The answer starts at a value other than the expected one, so a handler that leaves it
        // unchanged cannot pass.
        TVeskCertificateAnswer answer = TVeskCertificateAnswer::caAcceptOnce;
        if (c.answer == TVeskCertificateAnswer::caAcceptOnce) answer = TVeskCertificateAnswer::caReject;
        // The handler is called directly with no server. The dialog it shows is answered by the
        // WhenShown action, and the answer is read right after the call returns.
        w.Engine().OnCertificateQuestion(&w.Engine(), SelfSigned(), answer);
        EXPECT_EQ(answer, c.answer) << c.how;
        EXPECT_TRUE(heading.contains(L("localhost, port 990"))) << c.how;
    }
    // The window's question leaves remembering to the engine: the store is untouched.
    EXPECT_EQ(w.Security().TrustStore().Lookup("localhost", 990, SelfSigned().Fingerprint),
              TrustAnswer::Unknown);
}

TEST(MainWindowTls, TlsThroughAProxyIsRefusedInWords) {
    ScriptedFtpServer proxy;
    proxy.useLoginScript();
    MainWindowFixture f;
    TMainForm& w = f.Open();
    TSettingsForm& s = w.SettingsForm();
    // The enum value is used as the row index of the proxy type box.
    s.ProxyType->setCurrentIndex(static_cast<int>(TVeskProxyType::proxyUserSite));
    s.ProxyHost2->setText(L("127.0.0.1"));
    s.ProxyPort->setValue(proxy.port());
    ASSERT_TRUE(s.ApplyToEngine());
    w.FtpServerEdit->setEditText(L("ftp.example.org"));
    w.Anonymcheck->setChecked(true);
    Choose(w.EncryptionBox, kRequire);
    QString shown;
    // The refusal arrives as a message box; it is read and closed so the connect attempt can
    // finish.
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_TRUE(shown.contains(L("proxy"))) << shown.toStdString();
    EXPECT_TRUE(w.VeskMessenger1->toPlainText().contains(shown))
        << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(w.ConnectButton->text(), L("Connect")); // nothing to disconnect
    EXPECT_FALSE(w.Engine().Connected);
    // No command reached the proxy, so the refusal came before anything was sent to it.
    EXPECT_TRUE(proxy.commands().empty());
}
