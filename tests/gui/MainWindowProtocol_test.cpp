// The connection bar's protocol choice without a server: sftp:// addresses pasted, typed
// and opened, the port that follows the protocol, what SFTP turns off, and the history
// row that keeps the protocol.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialogs/settings.h"
#include "app/window/ConnectionText.h"
#include "app/window/EncryptionChoice.h"
#include "app/window/ProtocolChoice.h"
#include "engine/session/ActiveSession.h"
#include "engine/sftp/SftpSession.h"
#include "gui/MainWindowFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

QString L(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(MainWindowProtocol, SftpAddressesPastedOrOpenedChooseSftpAndItsPort) {
    const struct {
        const char* text;
        const char* address;
        const char* login;
        const char* password;
        const char* port; // what the port field holds after
        bool sftp;
    } kCases[] = {
        {"sftp://alice@host.example:2222/srv/data", "host.example/srv/data", "alice", "", "2222", true},
        {"SFTP://bob:pw%40x@[::1]/", "[::1]", "bob", "pw@x", "22", true},
        {"sftp://host.example", "host.example", "", "", "22", true},
        // From SFTP back to FTP: the SFTP port goes back to 21.
        {"ftp://carol@ftp.example/pub", "ftp.example/pub", "carol", "", "21", false},
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // Each address comes to the other protocol, on its usual port.
        w.ProtocolBox->SetValue(c.sftp ? TSessionProtocol::Ftp : TSessionProtocol::Sftp);
        w.FTpPort->setText(c.sftp ? L("21") : L("22"));
        const TPastedAddress parsed = ParsePastedAddress(L(c.text));
        EXPECT_TRUE(parsed.refusal.isEmpty()) << parsed.refusal.toStdString();
        EXPECT_EQ(parsed.sftp, c.sftp);
        EXPECT_FALSE(WithoutScheme(L(c.text)).contains(L("://")));
        QGuiApplication::clipboard()->setText(L(c.text));
        w.UrlPasterClick();
        EXPECT_EQ(w.FtpServerEdit->currentText(), L(c.address));
        EXPECT_EQ(w.UserIDEdit->text(), L(c.login));
        EXPECT_EQ(w.PasswordEdit->text(), L(c.password));
        EXPECT_EQ(w.ProtocolBox->Value(), c.sftp ? TSessionProtocol::Sftp : TSessionProtocol::Ftp);
        EXPECT_EQ(w.FTpPort->text(), L(c.port));
    }
}

// Typed with its scheme, and given to the program as its argument, an sftp:// address
// logs in over SFTP: the session switches, the folder is absolute; nothing listens at
// the port, and the refusal is told in words as FTP's are.
TEST(MainWindowProtocol, TypedAndOpenedSftpAddressesConnectOverSftp) {
    std::uint16_t port;
    {
        ScriptedFtpServer closed;
        port = closed.port();
    }
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "opened");
        w.ProtocolBox->SetValue(TSessionProtocol::Ftp);
        w.FTpPort->setText(L("21"));
        w.UserIDEdit->setText(L("old"));
        w.PasswordEdit->clear();
        const QString address = L("sftp://alice@127.0.0.1:%1/srv/data").arg(port);
        if (typed) {
            w.FtpServerEdit->setEditText(address);
            w.ConnectButtonClick();
        } else {
            w.OpenAddress(address);
        }
        EXPECT_EQ(w.Session()->Protocol(), TSessionProtocol::Sftp);
        EXPECT_EQ(w.SftpEngine().InitialDirectory, "/srv/data");
        EXPECT_EQ(w.SftpEngine().Username, "alice");
        EXPECT_EQ(w.FTpPort->text(), QString::number(port));
        ASSERT_TRUE(f.WaitFor([&] { return w.ConnectButton->text() == L("Connect") && !w.Session()->Busy; }));
        EXPECT_TRUE(w.StatusText(3).startsWith(L("Could not connect to 127.0.0.1:%1").arg(port)))
            << w.StatusText(3).toStdString();
    }
    // Back to FTP, the next Connect switches the session back.
    w.ProtocolBox->setCurrentIndex(0);
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.UserIDEdit->setText(L("u"));
    w.PasswordEdit->setText(L("p"));
    w.ConnectButtonClick();
    EXPECT_EQ(w.Session()->Protocol(), TSessionProtocol::Ftp);
    ASSERT_TRUE(f.WaitFor([&] { return w.ConnectButton->text() == L("Connect"); }));
}

// 21 and 990 turn to 22 and back (990 with implicit TLS); a port the user typed stays.
// Under SFTP the encryption and Anonymous boxes are off, their states kept.
TEST(MainWindowProtocol, PortFollowsTheProtocolAndSftpTurnsOffFtpChoices) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    const struct {
        TVeskEncryption encryption;
        const char* before;
        const char* sftp;
        const char* back;
    } kCases[] = {
        {TVeskEncryption::encExplicitIfAvailable, "21", "22", "21"},
        {TVeskEncryption::encImplicit, "990", "22", "990"},
        {TVeskEncryption::encNone, "2121", "2121", "2121"},
        {TVeskEncryption::encExplicit, "22", "22", "21"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.before);
        w.ProtocolBox->SetValue(TSessionProtocol::Ftp);
        w.EncryptionBox->SetValue(c.encryption);
        w.FTpPort->setText(L(c.before));
        w.Anonymcheck->setChecked(true);
        w.ProtocolBox->setCurrentIndex(1);
        EXPECT_EQ(w.FTpPort->text(), L(c.sftp));
        EXPECT_FALSE(w.EncryptionBox->isEnabled());
        EXPECT_FALSE(w.Anonymcheck->isEnabled());
        EXPECT_TRUE(w.Anonymcheck->isChecked());
        EXPECT_TRUE(w.UserIDEdit->isEnabled());
        EXPECT_TRUE(w.PasswordEdit->isEnabled());
        w.ProtocolBox->setCurrentIndex(0);
        EXPECT_EQ(w.FTpPort->text(), L(c.back));
        EXPECT_TRUE(w.EncryptionBox->isEnabled());
        EXPECT_EQ(w.EncryptionBox->Value(), c.encryption);
        EXPECT_TRUE(w.Anonymcheck->isEnabled());
        EXPECT_FALSE(w.UserIDEdit->isEnabled());
    }
}

// A row keeps SFTP in its encryption column; rows of FTP, older rows without the column
// included, read as before; the password belongs to an sftp account.
TEST(MainWindowProtocol, HistoryRowsKeepTheProtocolAcrossASavedFile) {
    MainWindowFixture f;
    {
        TMainForm& w = f.Open();
        TSettingsForm& form = w.SettingsForm();
        form.AddHistoryEntry({L("sftp.example/data"), L("today"), L("alice"), L("2222"), L("false"),
                              L("pw-a"), TProtocolChoice::SftpToken()});
        form.AddHistoryEntry(
            {L("ftp.example"), L("today"), L("bob"), L("990"), L("false"), L("pw-b"), L("implicit-tls")});
        form.AddHistoryEntry(
            {L("old.example"), L("today"), L("carol"), L("21"), L("false"), L("pw-c"), L("")});
        ASSERT_TRUE(w.Store().SaveSettings(form, TWindowSettings{}));
    }
    EXPECT_TRUE(f.secrets.secrets.contains(L("sftp://alice@sftp.example:2222")));

    TMainForm& w = f.Open();
    ASSERT_EQ(w.SettingsForm().HistoryCount(), 3);
    const struct {
        const char* host;
        TSessionProtocol protocol;
        TVeskEncryption encryption;
        const char* port;
    } kRows[] = {
        {"sftp.example/data", TSessionProtocol::Sftp, TVeskEncryption::encImplicit, "2222"},
        {"ftp.example", TSessionProtocol::Ftp, TVeskEncryption::encImplicit, "990"},
        {"old.example", TSessionProtocol::Ftp, TEncryptionChoice::kDefault, "21"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.host);
        w.FtpServerEdit->setEditText(L(row.host));
        w.FtpServerEditCloseUp();
        EXPECT_EQ(w.ProtocolBox->Value(), row.protocol);
        if (row.protocol == TSessionProtocol::Ftp) {
            EXPECT_EQ(w.EncryptionBox->Value(), row.encryption);
        }
        EXPECT_EQ(w.FTpPort->text(), L(row.port));
        // What the next login records.
        EXPECT_EQ(w.ProtocolBox->Token(), row.protocol == TSessionProtocol::Sftp
                                              ? TProtocolChoice::SftpToken()
                                              : TEncryptionChoice::Token(row.encryption));
    }
}
