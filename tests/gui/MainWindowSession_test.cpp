// The main window against real and scripted servers: connect through the connection
// bar, browse, disconnect, the log file of the session, the history, the enabled states,
// and a window closed while its login runs.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include "app/commands/RemoteCommands.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "controls/FtpTreeView.h"
#include "engine/ftp/Ftp.h"
#include "engine/session/EngineEvents.h"
#include "gui/MainWindowFixture.h"
#include "gui/RtfReader.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

QString L(const char* text) {
    return QString::fromUtf8(text);
}

// Every command counts as built, so the window's own enabled rules show.
class AllCommands final : public TRemoteCommands {
public:
    using TRemoteCommands::TRemoteCommands;
    bool Available(TRemoteCommand) const override { return true; }
    void Run(TRemoteCommand command) override { ran.push_back(command); }
    std::vector<TRemoteCommand> ran;
};

void RefusePasswords(ScriptedFtpServer& server) {
    server.useLoginScript();
    server.reply("PASS", "530 Login incorrect.");
}

void FillWrongLogin(TMainForm& w, std::uint16_t port) {
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.UserIDEdit->setText(L("u"));
    w.PasswordEdit->setText(L("wrong"));
    w.FTpPort->setText(QString::number(port));
}

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const char* name) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (TVeskTreeView::NodeText(parent->child(i)) == name) return parent->child(i);
    return nullptr;
}

} // namespace

TEST(MainWindowSession, ConnectBrowseAndDisconnectThroughTheWindow) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    std::string error;
    auto server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    server->makeFolder("pub/linux");
    server->makeFile("pub/readme.txt", 3000);
    server->makeFile("top.bin", 10);

    MainWindowFixture f;
    TMainForm& w = f.Open();
    auto* commands = new AllCommands(&w.Engine(), w.VeskListView1, w.VeskTreeView1);
    w.SetCommands(commands);
    QSignalSpy logFiles(&w, &TMainForm::LogFileWritten);

    QTest::keyClicks(w.FtpServerEdit->lineEdit(), L("ftp://127.0.0.1"));
    QTest::keyClicks(w.UserIDEdit, QString::fromStdString(server->user()));
    QTest::keyClicks(w.PasswordEdit, QString::fromStdString(server->password()));
    w.FTpPort->setText(QString::number(server->port()));
    QTest::keyClick(w.PasswordEdit, Qt::Key_Return); // Enter in a field connects
    ASSERT_TRUE(f.WaitFor([&] {
        return w.Engine().LoggedIn && RowOf(*w.VeskListView1, "top.bin") >= 0 && !w.Engine().Busy;
    })) << w.VeskMessenger1->toPlainText().toStdString()
        << server->logTail();

    EXPECT_EQ(w.FtpServerEdit->currentText(), L("127.0.0.1")); // the scheme is gone
    EXPECT_EQ(w.ConnectButton->text(), L("Disconnect"));
    EXPECT_TRUE(w.StatusText(3).startsWith(L("Online")));
    EXPECT_EQ(w.StatusText(2), L("/"));
    EXPECT_EQ(w.StatusText(0), QString::number(w.VeskListView1->Model()->rowCount()) + L(" - Item(s)"));
    EXPECT_EQ(w.StatusText(1), L("0 - File(s) selected 0 - Folder(s) selected "));
    EXPECT_TRUE(w.VeskListView1->isEnabled());
    EXPECT_TRUE(w.VeskTreeView1->isEnabled());
    for (QWidget* field : std::initializer_list<QWidget*>{w.FtpServerEdit, w.UserIDEdit, w.PasswordEdit,
                                                          w.FTpPort, w.Anonymcheck, w.UrlPaster})
        EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
    QTreeWidgetItem* root = w.VeskTreeView1->topLevelItem(0);
    ASSERT_NE(Child(root, "pub"), nullptr);

    // Enabled after login, before any selection.
    EXPECT_FALSE(w.hfg1->isEnabled());
    EXPECT_TRUE(w.Disconnect1->isEnabled());
    for (QAction* a :
         {w.Uploa1, w.Newfolder2, w.Refresh2, w.Back2, w.Uploa, w.Newfolder1, w.MenuRefesh, w.MenuBack})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    for (QToolButton* b : {w.Upbutton, w.Refreshbutton, w.UploadButton})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    for (QAction* a : {w.download2, w.Rename1, w.Delete2, w.Execute2, w.Propertes1, w.download})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(w.DownloadButton->isEnabled());

    // One file selected: Execute too; a file and a folder: off.
    auto select = [&](std::initializer_list<const char*> names) {
        w.VeskListView1->SelectionModel()->clearSelection();
        for (const char* name : names)
            w.VeskListView1->SelectionModel()->select(
                w.VeskListView1->Model()->index(RowOf(*w.VeskListView1, name), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select({"top.bin"});
    EXPECT_TRUE(w.Execute2->isEnabled());
    EXPECT_TRUE(w.Execute1->isEnabled());
    for (QAction* a :
         {w.download2, w.Rename1, w.Delete2, w.Propertes1, w.download, w.MenuRename, w.MenuDelete})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.DownloadButton->isEnabled());
    EXPECT_EQ(w.StatusText(1), L("1 - File(s) selected 0 - Folder(s) selected "));
    select({"top.bin", "pub"});
    EXPECT_FALSE(w.Execute2->isEnabled());
    EXPECT_FALSE(w.Execute1->isEnabled());
    EXPECT_EQ(w.StatusText(1), L("1 - File(s) selected 1 - Folder(s) selected "));
    select({"top.bin"});
    EXPECT_TRUE(w.Execute2->isEnabled());
    w.MenuRefesh->trigger();
    ASSERT_FALSE(commands->ran.empty());
    EXPECT_EQ(commands->ran.back(), TRemoteCommand::Refresh);

    // A click on a folder of the tree goes there; list, tree and status follow.
    QTreeWidgetItem* pub = Child(root, "pub");
    const QRect rect = w.VeskTreeView1->visualItemRect(pub);
    QTest::mouseClick(w.VeskTreeView1->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(f.WaitFor([&] {
        return w.Engine().CurrentDirectory == "/pub" && RowOf(*w.VeskListView1, "readme.txt") >= 0 &&
               !w.Engine().Busy;
    })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(w.StatusText(2), L("/pub"));
    // The new listing holds no selection: neither do the counts and commands.
    EXPECT_EQ(w.StatusText(1), L("0 - File(s) selected 0 - Folder(s) selected "));
    EXPECT_FALSE(w.DownloadButton->isEnabled());
    EXPECT_FALSE(w.download2->isEnabled());
    select({"readme.txt"});

    // The history holds the login, its password in the secret store's reach only.
    const TSettingsForm& settings = w.SettingsForm();
    ASSERT_EQ(settings.HistoryCount(), 1);
    const THistoryEntry entry = settings.HistoryEntry(0);
    EXPECT_EQ(entry.host, L("127.0.0.1"));
    EXPECT_EQ(entry.login, QString::fromStdString(server->user()));
    EXPECT_EQ(entry.password, QString::fromStdString(server->password()));
    EXPECT_EQ(entry.port, QString::number(server->port()));
    EXPECT_EQ(entry.anonymous, L("false"));

    // Disconnect: the offline window, and the session's log file.
    QTest::mouseClick(w.ConnectButton, Qt::LeftButton);
    ASSERT_TRUE(f.WaitFor([&] { return !logFiles.isEmpty(); }));
    ASSERT_TRUE(f.WaitFor([&] { return w.StatusText(3) == L("Offline"); }));
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
    EXPECT_EQ(w.VeskListView1->Model()->rowCount(), 0);
    EXPECT_EQ(w.VeskTreeView1->topLevelItemCount(), 0);
    for (int panel : {0, 1, 2})
        EXPECT_TRUE(w.StatusText(panel).isEmpty()) << panel;
    EXPECT_TRUE(w.hfg1->isEnabled());
    EXPECT_FALSE(w.Disconnect1->isEnabled());
    for (QAction* a : {w.download2, w.Uploa1, w.Rename1, w.Delete2, w.Execute2, w.Newfolder2, w.Refresh2,
                       w.Propertes1, w.Back2})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.UserIDEdit->isEnabled());
    EXPECT_EQ(w.Engine().InitialDirectory, "/");
    EXPECT_FALSE(w.DownloadButton->isEnabled());

    const QString fileName = logFiles.first().first().toString();
    ASSERT_FALSE(fileName.isEmpty()) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_TRUE(fileName.startsWith(f.LogFolder()));
    EXPECT_TRUE(fileName.endsWith(L(".rtf")));
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    corvane::testing::RtfReader reader(file.readAll());
    ASSERT_TRUE(reader.Parse());
    const QStringList lines = reader.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(reader.Text().contains(L("USER ") + QString::fromStdString(server->user())));
    EXPECT_FALSE(reader.Text().contains(QString::fromStdString(server->password())));
    // Its last line is the date and time of the session end, as the pane shows it.
    const QStringList pane = w.VeskMessenger1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.last(), pane.last());
    EXPECT_EQ(QDir(f.LogFolder()).entryList(QDir::Files).size(), 1);

    // Reconnected, the selection of the last session is nowhere.
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] {
        return w.Engine().LoggedIn && RowOf(*w.VeskListView1, "top.bin") >= 0 && !w.Engine().Busy;
    })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(w.StatusText(1), L("0 - File(s) selected 0 - Folder(s) selected "));
    EXPECT_FALSE(w.DownloadButton->isEnabled());
}

TEST(MainWindowSession, AnonymousLoginRecordsOneHistoryRowPerAddress) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealFtpServer::Options options;
    options.anonymous = true;
    std::string error;
    auto server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, options, &error);
    ASSERT_TRUE(server) << error;
    server->makeFile("a.txt", 5);

    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.SettingsForm().EmailEdit->setText(L("guest@example.org"));
    w.SettingsForm().EnableLogin->setChecked(false);
    QSignalSpy logFiles(&w, &TMainForm::LogFileWritten);
    for (int round = 0; round < 2; ++round) {
        w.FtpServerEdit->setEditText(L("127.0.0.1"));
        w.Anonymcheck->setChecked(true);
        w.FTpPort->setText(QString::number(server->port()));
        w.ConnectButtonClick();
        ASSERT_TRUE(f.WaitFor([&] { return RowOf(*w.VeskListView1, "a.txt") >= 0 && !w.Engine().Busy; }))
            << w.VeskMessenger1->toPlainText().toStdString();
        EXPECT_EQ(w.Engine().Username, "anonymous");
        EXPECT_EQ(w.Engine().Password, "guest@example.org");
        w.ConnectButtonClick();
        ASSERT_TRUE(f.WaitFor([&] { return w.StatusText(3) == L("Offline"); }));
    }
    EXPECT_TRUE(logFiles.isEmpty()); // logging off: no file
    ASSERT_EQ(w.SettingsForm().HistoryCount(), 1);
    EXPECT_EQ(w.SettingsForm().HistoryEntry(0).anonymous, L("true"));
    EXPECT_EQ(w.SettingsForm().CurrentHistoryItem, 0);
}

TEST(MainWindowSession, AFailedLoginEndsWithTheButtonReadingConnect) {
    ScriptedFtpServer server;
    RefusePasswords(server);
    MainWindowFixture f;
    TMainForm& w = f.Open();
    FillWrongLogin(w, server.port());
    QSignalSpy quit(EngineEvents::Of(&w.Engine()), &EngineEvents::FtpQuit);
    w.ConnectButtonClick();
    EXPECT_EQ(w.ConnectButton->text(), L("Disconnect"));
    ASSERT_TRUE(f.WaitFor([&] { return !quit.isEmpty(); }, 10000));
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
    EXPECT_TRUE(w.FtpServerEdit->isEnabled());
    EXPECT_EQ(w.SettingsForm().HistoryCount(), 0);
    // Told in words, and the words stay in the status bar after the session end.
    const QString words = L("The server refused the login: 530 Login incorrect.");
    EXPECT_EQ(w.StatusText(3), words);
    EXPECT_TRUE(w.VeskMessenger1->toPlainText().contains(words));
}

// A typed ftp:// address fills the bar as a pasted one does: its login, its port and its
// decoded folder, which the login then enters.
TEST(MainWindowSession, ATypedAddressBringsItsLoginPortAndFolder) {
    ScriptedFtpServer server;
    server.useLoginScript();
    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.Anonymcheck->setChecked(false);
    w.UserIDEdit->clear();
    w.PasswordEdit->clear();
    w.FTpPort->setText(L("21"));
    w.FtpServerEdit->setEditText(L("FTP://bob:p%40ss@127.0.0.1:%1/my%20dir").arg(server.port()));
    w.ConnectButtonClick();
    EXPECT_EQ(w.FtpServerEdit->currentText(), L("127.0.0.1/my dir"));
    EXPECT_EQ(w.UserIDEdit->text(), L("bob"));
    EXPECT_EQ(w.FTpPort->text(), QString::number(server.port()));
    ASSERT_TRUE(f.WaitFor([&] { return w.Engine().LoggedIn && !w.Engine().Busy; }, 10000))
        << w.VeskMessenger1->toPlainText().toStdString();
    const auto commands = server.commands();
    for (const char* sent : {"USER bob", "PASS p@ss", "CWD my dir"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), sent), commands.end())
            << sent << " in " << ::testing::PrintToString(commands);
}

// Waiting to try again, the status bar counts the wait down and the button stops the
// trying: one session only, and the window is offline with the reason.
TEST(MainWindowSession, TheButtonStopsTheRetriesTheStatusBarCountsDown) {
    ScriptedFtpServer server;
    RefusePasswords(server);
    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.Engine().Retries = 3;
    w.Engine().RetryInterval = 60;
    FillWrongLogin(w, server.port());
    EngineEvents* events = EngineEvents::Of(&w.Engine());
    QSignalSpy quit(events, &EngineEvents::FtpQuit);
    QString waiting;
    // The engine waits inside its own event loop: the button is pressed from there.
    QObject::connect(events, &EngineEvents::Info, &w, [&](FtpInfo code) {
        if (code != FtpInfo::ftpRetrying) return;
        QTimer::singleShot(0, &w, [&] {
            waiting = w.StatusText(3);
            EXPECT_EQ(w.ConnectButton->text(), L("Disconnect"));
            QTest::mouseClick(w.ConnectButton, Qt::LeftButton);
        });
    });
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return !quit.isEmpty(); }, 10000)) << w.StatusText(3).toStdString();
    EXPECT_TRUE(waiting.startsWith(L("Trying again in 60 s"))) << waiting.toStdString();
    EXPECT_TRUE(waiting.contains(L("530 Login incorrect."))) << waiting.toStdString();
    EXPECT_EQ(server.sessions(), 1);
    EXPECT_EQ(w.ConnectButton->text(), L("Connect"));
    EXPECT_EQ(w.StatusText(3), L("The server refused the login: 530 Login incorrect."));
    EXPECT_TRUE(w.FtpServerEdit->isEnabled());
}

// The window goes while its login waits for the server: the close aborts and
// disconnects first, and nothing the engine still has queued reaches freed memory.
TEST(MainWindowSession, ClosingDuringALoginLeavesNothingBehind) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome({}); // accepts and never speaks
    MainWindowFixture f;
    TMainForm& w = f.Open();
    QPointer<TVesk> engine(&w.Engine());
    w.FtpServerEdit->setEditText(L("127.0.0.1"));
    w.Anonymcheck->setChecked(true);
    w.FTpPort->setText(QString::number(server.port()));
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return w.Engine().Connected; }, 5000));
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.Engine().Connected);
    f.window.reset();
    EXPECT_TRUE(engine.isNull());
    // What the engine had queued runs now, and must find nothing of the window.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(f.IniFile())); // the settings were saved on the way out
}

// A close while a modal dialog of the window runs: the dialog ends first, then the
// window closes, and the code after the dialog finds the window still there.
TEST(MainWindowSession, ClosingDuringAModalDialogEndsTheDialogFirst) {
    MainWindowFixture f;
    TMainForm& w = f.Open();
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    w.SettingButtonClick(); // returns when the close has ended the dialog
    EXPECT_FALSE(w.SettingsForm().isVisible());
    ASSERT_TRUE(f.WaitFor([&] { return !w.isVisible(); }, 5000));
    EXPECT_TRUE(QFile::exists(f.IniFile()));
}
