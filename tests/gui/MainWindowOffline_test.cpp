// The main window without a server: first-run defaults, the connection bar's checks
// and texts, the history pick, the settings round trip, the online-time text.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include "app/dialogs/atribut.h"
#include "app/dialogs/confirm.h"
#include "app/dialogs/settings.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "app/window/ConnectionText.h"
#include "app/window/Logo.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "gui/MainWindowFixture.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

QString L(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(MainWindowOffline, FirstRunShowsTheOfflineWindowWithItsDefaults) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    EXPECT_EQ(w.windowTitle(), L("Corvane"));
    EXPECT_GE(w.width(), TMainForm::kMinWidth);
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
    EXPECT_EQ(w.FTpPort->text(), L("21"));
    EXPECT_FALSE(w.Anonymcheck->isChecked());
    EXPECT_EQ(w.FtpServerEdit->count(), 0);
    EXPECT_EQ(w.StatusText(3), L("Offline"));
    for (int panel : {0, 1, 2})
        EXPECT_TRUE(w.StatusText(panel).isEmpty()) << panel;
    EXPECT_FALSE(w.VeskTreeView1->isEnabled());
    EXPECT_FALSE(w.VeskListView1->isEnabled());
    // The engine starts with binary transfers and passive mode.
    EXPECT_EQ(w.Engine().TransferMode, TVeskTransferType::BinaryTransfer);
    EXPECT_TRUE(w.Engine().Passive);
    EXPECT_EQ(w.SettingsForm().TransferType->currentText(), L("Auto"));
    // The view in use is checked in all three view menus.
    EXPECT_EQ(w.VeskListView1->ViewStyle(), TVeskListView::TViewStyle::vsReport);
    for (QAction* a : {w.Details1, w.Details2, w.MenuDetails})
        EXPECT_TRUE(a->isChecked());
    for (QAction* a : {w.Largeicons2, w.Smallicons4, w.List3})
        EXPECT_FALSE(a->isChecked());

    // Enabled at start: what needs no session.
    for (QAction* a : {w.hfg1, w.Exit1, w.Settings2, w.Help, w.About1, w.Readme1})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : {w.Disconnect1, w.download2, w.Uploa1, w.Rename1, w.Delete2, w.Execute2, w.Newfolder2,
                       w.Refresh2, w.Propertes1, w.Back2, w.Copy1})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QToolButton* b : {w.Upbutton, w.Refreshbutton, w.DownloadButton, w.UploadButton})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(w.SettingButton->isEnabled());
}

TEST(MainWindowOffline, MissingFieldsBeepAndFocusTheFieldInOrder) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    struct Case {
        const char* address;
        const char* login;
        const char* password;
        const char* port;
        bool anonymous;
        QWidget* (*focus)(TMainForm&);
    };
    const Case cases[] = {
        {"", "u", "p", "21", false, [](TMainForm& m) -> QWidget* { return m.FtpServerEdit; }},
        {"host", "", "p", "21", false, [](TMainForm& m) -> QWidget* { return m.UserIDEdit; }},
        {"host", "u", "", "21", false, [](TMainForm& m) -> QWidget* { return m.PasswordEdit; }},
        {"host", "", "", "", true, [](TMainForm& m) -> QWidget* { return m.FTpPort; }},
    };
    for (const Case& c : cases) {
        w.FtpServerEdit->setEditText(L(c.address));
        w.UserIDEdit->setText(L(c.login));
        w.PasswordEdit->setText(L(c.password));
        w.FTpPort->setText(L(c.port));
        w.Anonymcheck->setChecked(c.anonymous);
        w.ConnectButtonClick();
        QWidget* expected = c.focus(w);
        EXPECT_TRUE(w.focusWidget() == expected || expected->isAncestorOf(w.focusWidget()))
            << c.address << "/" << c.login << "/" << c.password << "/" << c.port;
        EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
        EXPECT_FALSE(w.Engine().Connected);
    }
}

TEST(MainWindowOffline, AnonymousDisablesLoginAndPassword) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.Anonymcheck->setChecked(true);
    EXPECT_FALSE(w.UserIDEdit->isEnabled());
    EXPECT_FALSE(w.PasswordEdit->isEnabled());
    w.Anonymcheck->setChecked(false);
    EXPECT_TRUE(w.UserIDEdit->isEnabled());
    EXPECT_TRUE(w.PasswordEdit->isEnabled());
}

TEST(MainWindowOffline, PastedAddressesFillTheConnectionBar) {
    struct Case {
        const char* clipboard;
        const char* address;
        const char* login;
        const char* password;
        const char* port; // "" = unchanged
    };
    const Case cases[] = {
        {"ftp://bob:secret@ftp.example.org:2121/pub/linux", "ftp.example.org/pub/linux", "bob", "secret",
         "2121"},
        {"ftp://ftp.example.org/pub/", "ftp.example.org/pub/", "", "", ""},
        {"FTP://Host.example.org:2121", "Host.example.org", "", "", "2121"},
        {"ftp://alice@host/", "host", "alice", "", ""},
        // Escapes are decoded after splitting: an escaped "@" or ":" stays in its field.
        {"ftp://a%20b:p%40ss%3Aw@host/my%20folder", "host/my folder", "a b", "p@ss:w", ""},
        {"ftp://user:p@ss@host/x", "host/x", "user", "p@ss", ""},
        {"  ftp://host/\n", "host", "", "", ""},
        {"host.example.org", "host.example.org", "", "", ""},
        {"", "", "", "", ""},
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const Case& c : cases) {
        w.FtpServerEdit->setEditText(L("old"));
        w.UserIDEdit->setText(L("old"));
        w.PasswordEdit->setText(L("old"));
        w.FTpPort->setText(L("21"));
        w.Anonymcheck->setChecked(true);
        QGuiApplication::clipboard()->setText(L(c.clipboard));
        w.UrlPasterClick();
        EXPECT_EQ(w.FtpServerEdit->currentText(), L(c.address)) << c.clipboard;
        EXPECT_EQ(w.UserIDEdit->text(), L(c.login)) << c.clipboard;
        EXPECT_EQ(w.PasswordEdit->text(), L(c.password)) << c.clipboard;
        EXPECT_EQ(w.FTpPort->text(), *c.port ? L(c.port) : L("21")) << c.clipboard;
        EXPECT_TRUE(w.Anonymcheck->isChecked()) << c.clipboard;
    }
}

// An address whose escapes decode to control characters would put them into the fields
// and from there into the commands: it is refused and the fields stay as they were.
TEST(MainWindowOffline, PastedAddressesWithControlCharactersAreRefused) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const char* clipboard : {"ftp://u%0d%0aDELE%20x:p@host/", "ftp://u:p%00w@host/",
                                  "ftp://host/pub%0aSITE", "ftp://ho%0dst:21/", "ftp://u:p%7f@host/"}) {
        w.FtpServerEdit->setEditText(L("old.example"));
        w.UserIDEdit->setText(L("old"));
        w.PasswordEdit->setText(L("oldpw"));
        w.FTpPort->setText(L("2121"));
        QGuiApplication::clipboard()->setText(L(clipboard));
        QString shown;
        WhenShown<QMessageBox>([&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        w.UrlPasterClick();
        EXPECT_TRUE(shown.contains(L("control character"))) << clipboard;
        EXPECT_EQ(w.FtpServerEdit->currentText(), L("old.example")) << clipboard;
        EXPECT_EQ(w.UserIDEdit->text(), L("old")) << clipboard;
        EXPECT_EQ(w.PasswordEdit->text(), L("oldpw")) << clipboard;
        EXPECT_EQ(w.FTpPort->text(), L("2121")) << clipboard;
    }
    // Opened from the command line: refused the same way, and nothing connects.
    WhenShown<QMessageBox>([](QMessageBox* box) { box->accept(); });
    w.OpenAddress(L("ftp://u%0d%0a:p@127.0.0.1/"));
    EXPECT_EQ(w.UserIDEdit->text(), L("old"));
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
    EXPECT_FALSE(w.Engine().Connected);
}

// An address of another scheme, or one that cannot be read, is refused in words, pasted
// or typed, and the fields stay as they were.
TEST(MainWindowOffline, AddressesThatCannotBeUsedAreRefusedInWords) {
    const struct {
        const char* address;
        const char* words;
    } kCases[] = {
        {"scp://u:p@host/pub", "protocol is not supported"},
        {"HTTP://host/", "protocol is not supported"},
        {"ftp://host:70000/", "from 1 to 65535"},
        {"ftp://u:p@/pub", "no host"},
        {"ftp://[::1/", "brackets"},
    };
    MainWindowFixture f;
    TMainForm& w = f.Open();
    for (const auto& c : kCases) {
        for (const bool typed : {false, true}) {
            SCOPED_TRACE(std::string(c.address) + (typed ? " typed" : " pasted"));
            w.FtpServerEdit->setEditText(typed ? L(c.address) : L("old.example"));
            w.UserIDEdit->setText(L("old"));
            w.PasswordEdit->setText(L("oldpw"));
            w.FTpPort->setText(L("2121"));
            QString shown;
            WhenShown<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                box->accept();
            });
            if (typed) {
                w.ConnectButtonClick();
            } else {
                QGuiApplication::clipboard()->setText(L(c.address));
                w.UrlPasterClick();
            }
            EXPECT_TRUE(shown.contains(L(c.words))) << shown.toStdString();
            EXPECT_EQ(w.FtpServerEdit->currentText(), typed ? L(c.address) : L("old.example"));
            EXPECT_EQ(w.UserIDEdit->text(), L("old"));
            EXPECT_EQ(w.PasswordEdit->text(), L("oldpw"));
            EXPECT_EQ(w.FTpPort->text(), L("2121"));
            EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
            EXPECT_FALSE(w.Engine().Connected);
        }
    }
}

// Enter in each field of the connection bar connects, once (the address box gets the key
// itself, as it holds the focus for its edit). The port is closed: the refusal is told in
// words, in the log's error colour and in the status bar, and the button connects again.
TEST(MainWindowOffline, EnterInAnyFieldConnectsAndARefusalIsToldInWords) {
    std::uint16_t port;
    {
        ScriptedFtpServer closed;
        port = closed.port();
    }
    MainWindowFixture f;
    TMainForm& w = f.Open();
    int errors = 0;
    QObject::connect(EngineEvents::Of(&w.Engine()), &EngineEvents::Error, &w, [&errors] { ++errors; });
    const QString words = L("Could not connect to 127.0.0.1:%1: Connection Refused").arg(port);
    for (QWidget* field : {static_cast<QWidget*>(w.FtpServerEdit), static_cast<QWidget*>(w.UserIDEdit),
                           static_cast<QWidget*>(w.PasswordEdit), static_cast<QWidget*>(w.FTpPort)}) {
        errors = 0;
        w.FtpServerEdit->setEditText(L("127.0.0.1"));
        w.UserIDEdit->setText(L("u"));
        w.PasswordEdit->setText(L("p"));
        w.FTpPort->setText(QString::number(port));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(f.WaitFor([&] { return errors == 1 && w.StatusText(3) == words; }, 10000))
            << field->objectName().toStdString() << ": " << w.StatusText(3).toStdString();
        EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
        QCoreApplication::processEvents(); // a second press would have been queued
        EXPECT_EQ(errors, 1) << field->objectName().toStdString();
        const QString pane = w.VeskMessenger1->toPlainText();
        ASSERT_TRUE(pane.contains(words)) << pane.toStdString();
        // The words are an error line.
        const QTextBlock block = w.VeskMessenger1->document()->find(words).block();
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(),
                  TVeskMessenger::LineColor(w.VeskMessenger1->Style(), TMessageType::msgError));
    }
    // The next attempt replaces the words in the status bar.
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.ConnectButtonClick();
    EXPECT_NE(w.StatusText(3), words);
}

TEST(MainWindowOffline, TypedAddressesSplitIntoServerAndStartFolder) {
    EXPECT_EQ(WithoutScheme(L("ftp://host/pub")), L("host/pub"));
    EXPECT_EQ(WithoutScheme(L("FTP://host")), L("host"));
    EXPECT_EQ(WithoutScheme(L("ftp:host")), L("ftp:host"));
    const TTypedAddress plain = SplitTypedAddress(L("host"));
    EXPECT_EQ(plain.host, L("host"));
    EXPECT_FALSE(plain.folder);
    const TTypedAddress deep = SplitTypedAddress(L("host/pub/incoming"));
    EXPECT_EQ(deep.host, L("host"));
    EXPECT_EQ(deep.folder.value_or(QString()), L("pub/incoming"));
    EXPECT_EQ(SplitTypedAddress(L("host//abs")).folder.value_or(QString()), L("abs"));
}

TEST(MainWindowOffline, OnlineTimeText) {
    const std::pair<qint64, const char*> cases[] = {
        {1, "0 minutes 1 seconds"},     {59, "0 minutes 59 seconds"},  {60, "1 minutes 0 seconds"},
        {3600, "60 minutes 0 seconds"}, {3601, "1 hour(s) 0 minutes"}, {7260, "2 hour(s) 1 minutes"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatOnlineTime(seconds), L(text)) << seconds;

    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.OnlineSeconds = 59;
    w.IntimerTimer();
    EXPECT_EQ(w.StatusText(3), L("Online 1 minutes 0 seconds"));
}

TEST(MainWindowOffline, ABadPortIsRefusedInWordsAndNothingConnects) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.Anonymcheck->setChecked(true);
    for (const char* port : {"abc", "70000", "0"}) {
        w.FTpPort->setText(L(port));
        QString shown;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        w.ConnectButtonClick();
        EXPECT_TRUE(shown.contains(L(port))) << port << ": " << shown.toStdString();
        EXPECT_EQ(w.ConnectButton->text(), L("Connect")) << port;
        EXPECT_FALSE(w.Engine().Connected) << port;
    }
}

TEST(MainWindowOffline, HistoryPickFillsTheFieldsAndTheLastMatchingRowWins) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    TSettingsForm& s = w.SettingsForm();
    s.AddHistoryEntry({L("host.example"), L("then"), L("first"), L("21"), L("false"), L("pw1"), {}});
    s.AddHistoryEntry({L("Host.example"), L("then"), L("other case"), L("22"), L("false"), L("pw2"), {}});
    s.AddHistoryEntry({L("host.example"), L("then"), L("second"), L("2121"), L("false"), L("pw3"), {}});
    w.FtpServerEdit->setEditText(L("host.example"));
    w.FtpServerEditCloseUp();
    EXPECT_EQ(w.UserIDEdit->text(), L("second"));
    EXPECT_EQ(w.PasswordEdit->text(), L("pw3"));
    EXPECT_EQ(w.FTpPort->text(), L("2121"));
    EXPECT_FALSE(w.Anonymcheck->isChecked());
    EXPECT_EQ(s.CurrentHistoryItem, 0);

    w.FtpServerEdit->setEditText(L("nowhere"));
    w.FtpServerEditCloseUp();
    EXPECT_EQ(w.UserIDEdit->text(), L("second"));
}

TEST(MainWindowOffline, SettingsSurviveARestartWithoutAPasswordInTheFile) {
    MainWindowFixture f;
    {
        TMainForm& w = f.Open();
        TSettingsForm& s = w.SettingsForm();
        s.EmailEdit->setText(L("me@example.org"));
        s.TransferType->setCurrentText(L("Ancii"));
        s.AliveInterval->setValue(45);
        s.ProxyType->setCurrentIndex(1);
        s.ProxyHost2->setText(L("proxy.example"));
        s.proxypassword->setText(L("proxy-secret-1"));
        s.CurrentHistoryItem = s.AddHistoryEntry(
            {L("ftp.example.org/pub"), L("now"), L("bob"), L("2121"), L("false"), L("history-secret-2"), {}});
        w.List1->trigger();
        w.close();
    }
    QFile ini(f.IniFile());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray content = ini.readAll();
    EXPECT_TRUE(content.contains("me@example.org"));
    EXPECT_TRUE(content.contains("vsList"));
    EXPECT_TRUE(content.contains("proxy.example"));
    EXPECT_FALSE(content.contains("proxy-secret-1"));
    EXPECT_FALSE(content.contains("history-secret-2"));

    TMainForm& w = f.Open();
    TSettingsForm& s = w.SettingsForm();
    EXPECT_EQ(s.EmailEdit->text(), L("me@example.org"));
    EXPECT_EQ(s.TransferType->currentText(), L("Ancii"));
    EXPECT_EQ(w.Engine().TransferMode, TVeskTransferType::AsciiTransfer); // handed over at start
    EXPECT_EQ(w.Engine().NoopInterval(), 45);
    EXPECT_EQ(s.proxypassword->text(), L("proxy-secret-1"));
    EXPECT_TRUE(w.List1->isChecked());
    EXPECT_TRUE(w.List3->isChecked());
    EXPECT_TRUE(w.MenuList->isChecked());
    EXPECT_FALSE(w.Details1->isChecked());
    EXPECT_EQ(w.VeskListView1->ViewStyle(), TVeskListView::TViewStyle::vsList);
    // The connection bar comes back with the last history row.
    EXPECT_EQ(w.FtpServerEdit->count(), 1);
    EXPECT_EQ(w.FtpServerEdit->currentText(), L("ftp.example.org/pub"));
    EXPECT_EQ(w.UserIDEdit->text(), L("bob"));
    EXPECT_EQ(w.PasswordEdit->text(), L("history-secret-2"));
    EXPECT_EQ(w.FTpPort->text(), L("2121"));
}

// The keyring is locked at start: the window is up at once with the last login in the
// bar; Connect asks for the password meanwhile, and the keyring's answer fills it in.
TEST(MainWindowOffline, AKeyringThatAnswersLateFillsThePasswordThen) {
    MainWindowFixture f;
    {
        TMainForm& w = f.Open();
        TSettingsForm& s = w.SettingsForm();
        s.CurrentHistoryItem = s.AddHistoryEntry(
            {L("ftp.example.org"), L("now"), L("bob"), L("2121"), L("false"), L("pw-bob"), {}});
        w.close();
    }
    f.secrets.holding = true;
    TMainForm& w = f.Open();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.FtpServerEdit->currentText(), L("ftp.example.org"));
    EXPECT_EQ(w.UserIDEdit->text(), L("bob"));
    EXPECT_TRUE(w.PasswordEdit->text().isEmpty());
    w.ConnectButtonClick();
    EXPECT_FALSE(w.Engine().Connected);
    EXPECT_TRUE(w.VeskMessenger1->toPlainText().contains(L("has not given the password")))
        << w.VeskMessenger1->toPlainText().toStdString();

    f.secrets.AnswerHeld();
    EXPECT_EQ(w.PasswordEdit->text(), L("pw-bob"));
    EXPECT_EQ(w.SettingsForm().HistoryEntry(0).password, L("pw-bob"));
}

TEST(MainWindowOffline, ViewItemsStayInStepInAllThreeMenus) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.MenuLargeIcon->trigger();
    EXPECT_EQ(w.VeskListView1->ViewStyle(), TVeskListView::TViewStyle::vsIcon);
    for (QAction* a : {w.Largeicons2, w.Largeicons3, w.MenuLargeIcon})
        EXPECT_TRUE(a->isChecked());
    for (QAction* a : {w.Details1, w.Details2, w.MenuDetails, w.List1, w.Smallicons4})
        EXPECT_FALSE(a->isChecked());
    w.Details2->trigger();
    EXPECT_EQ(w.VeskListView1->ViewStyle(), TVeskListView::TViewStyle::vsReport);
    EXPECT_TRUE(w.Details1->isChecked());
    EXPECT_FALSE(w.MenuLargeIcon->isChecked());
}

// Windows are titled in words, captions are spelled right, proxy types read as words,
// and the About box and the log name one version.
TEST(MainWindowOffline, TitlesAndCaptionsAreWords) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    TfrmConfirm* const confirm = w.findChild<TfrmConfirm*>();
    TAtrib* const atrib = w.findChild<TAtrib*>();
    TLogoForm* const about = w.findChild<TLogoForm*>();
    ASSERT_TRUE(confirm && atrib && about);
    const struct {
        QWidget* window;
        const char* title;
    } kTitles[] = {{&w.SettingsForm(), "Settings"},
                   {&w.Transfers().Dialog(), "Transfer"},
                   {confirm, "Confirm"},
                   {atrib, "Properties"}};
    for (const auto& t : kTitles)
        EXPECT_EQ(t.window->windowTitle(), L(t.title));

    EXPECT_EQ(w.Propertes1->text(), L("Properties"));
    EXPECT_EQ(w.MenuPropertes->text(), L("Properties"));
    EXPECT_EQ(w.Safeas1->text(), L("Save as..."));
    EXPECT_EQ(w.SettingsForm().Enablesafehistory->text(), L("Save History"));
    EXPECT_EQ(w.Transfers().Dialog().findChild<QPushButton*>(L("tefxButton1"))->text(), L("Minimize"));
    const auto labels = [](const QWidget& window) {
        QStringList texts;
        for (const QLabel* label : window.findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labels(*atrib).contains(L("Modified :")));
    EXPECT_TRUE(labels(*confirm).contains(L(" already exists. What would you like to do with this file?")));
    QStringList proxyTypes;
    for (int i = 0; i < w.SettingsForm().ProxyType->count(); ++i)
        proxyTypes << w.SettingsForm().ProxyType->itemText(i);
    EXPECT_EQ(proxyTypes, (QStringList{L("None"), L("Host"), L("Host and user"), L("Open"), L("Site"),
                                       L("User at site")}));

    const QString version = about->Label2->text();
    EXPECT_TRUE(version.startsWith(L("v1.")));
    EXPECT_TRUE(w.VeskMessenger1->toPlainText().startsWith(L("Corvane ") + version + L("\n")));
    for (const QString& text : labels(*about))
        EXPECT_FALSE(text.contains(L("98/NT"))) << text.toStdString();
}

// Help (F1) where the desktop cannot show the file: the log says why and where it is.
// The offscreen desktop has no program for any document.
TEST(MainWindowOffline, HelpThatCannotBeShownSaysSoInTheLog) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    const auto helpLine = [&] {
        const QStringList lines = w.VeskMessenger1->toPlainText().split(QLatin1Char('\n'));
        return lines.filter(L("help file")).value(0);
    };
    EXPECT_EQ(w.Help->shortcut(), QKeySequence(Qt::Key_F1));
    w.Help->trigger();
    EXPECT_EQ(helpLine(), L("The help file %1 was not found.").arg(f.HelpFile()));

    QFile help(f.HelpFile());
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    w.VeskMessenger1->clear();
    w.HelpButton->click();
    EXPECT_EQ(helpLine(), L("No program is registered to show the help file %1.").arg(f.HelpFile()));
}
