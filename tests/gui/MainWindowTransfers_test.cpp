// Transfers from the main window against pyftpdlib: Download through the folder picker,
// the file-exists question answered with "All", an upload of a file and of a folder, and
// Execute opening the fetched file from a private folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "app/dialogs/DirSelect.h"
#include "app/dialogs/confirm.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "controls/FtpListView.h"
#include "controls/FtpMsg.h"
#include "engine/ftp/Ftp.h"
#include "gui/MainWindowFixture.h"
#include "gui/OpenRecorder.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

QString L(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(MainWindowTransfers, DownloadAskUploadAndExecuteFromTheWindow) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    std::string error;
    auto server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    server->makeWritableFolder("work");
    server->makeFolder("work/sub");
    server->makeFile("work/sub/inner.bin", 7000);
    server->makeFile("work/top.bin", 150000);
    server->makeFile("work/notes.txt", 12);

    MainWindowFixture f;
    TMainForm& w = f.Open();
    w.Transfers().Dialog().SetTickInterval(20);
    w.FtpServerEdit->setEditText(L("127.0.0.1/work"));
    w.UserIDEdit->setText(QString::fromStdString(server->user()));
    w.PasswordEdit->setText(QString::fromStdString(server->password()));
    w.FTpPort->setText(QString::number(server->port()));
    w.ConnectButtonClick();
    ASSERT_TRUE(f.WaitFor([&] { return RowOf(*w.VeskListView1, "top.bin") >= 0 && !w.Engine().Busy; }))
        << w.VeskMessenger1->toPlainText().toStdString();

    // Download a file and a folder into the folder the picker chooses.
    QTemporaryDir target;
    QSignalSpy ended(&w.Transfers().Dialog(), &TDownloadDialog::QueueEnded);
    Select(*w.VeskListView1, {"top.bin", "sub"});
    ASSERT_TRUE(w.DownloadButton->isEnabled());
    WhenShown<TDirsel>([&](TDirsel* picker) {
        picker->SetSelectedPath(target.path());
        picker->accept();
    });
    w.DownloadButton->click();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(QFileInfo(target.filePath(L("top.bin"))).size(), 150000);
    EXPECT_EQ(QFileInfo(target.filePath(L("sub/inner.bin"))).size(), 7000);
    ASSERT_TRUE(f.WaitFor([&] { return !w.Transfers().Running() && !w.Engine().Busy; }));
    EXPECT_TRUE(w.Refreshbutton->isEnabled()); // the queue no longer holds it

    // Again: the first question is answered Overwrite with "All" ticked, the second
    // is not asked.
    int asked = 0;
    WhenShown<TfrmConfirm>([&](TfrmConfirm* confirm) {
        ++asked;
        confirm->findChild<QCheckBox*>(QStringLiteral("tefxCheckBox1"))->setChecked(true);
        confirm->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    });
    QFile::resize(target.filePath(L("top.bin")), 10);
    QFile::resize(target.filePath(L("sub/inner.bin")), 10);
    ended.clear();
    Select(*w.VeskListView1, {"top.bin", "sub"}); // the return to the folder listed it anew
    WhenShown<TDirsel>([&](TDirsel* picker) {
        picker->SetSelectedPath(target.path());
        picker->accept();
    });
    w.DownloadButton->click();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QFileInfo(target.filePath(L("top.bin"))).size(), 150000);
    EXPECT_EQ(QFileInfo(target.filePath(L("sub/inner.bin"))).size(), 7000);
    ASSERT_TRUE(f.WaitFor([&] { return !w.Transfers().Running() && !w.Engine().Busy; }));

    // Upload a local file into the current folder.
    const QString upload = target.filePath(L("up load.txt"));
    {
        QFile file(upload);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("uploaded from the window");
    }
    ended.clear();
    ASSERT_TRUE(w.Transfers().Upload({upload}));
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    QFile landed(QString::fromStdString((server->root() / "work" / "up load.txt").string()));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), QByteArray("uploaded from the window"));
    ASSERT_TRUE(f.WaitFor([&] { return !w.Transfers().Running() && !w.Engine().Busy; }));

    // Upload folder, from the tool bar's menu as from the pop-up: the chosen folder goes
    // up as the tree it is, into the current folder.
    QTemporaryDir local;
    ASSERT_TRUE(QDir(local.path()).mkpath(L("tree/deep")));
    for (const char* name : {"tree/a.txt", "tree/deep/b.txt"}) {
        QFile file(local.filePath(L(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    ASSERT_NE(w.UploadButton->menu(), nullptr);
    EXPECT_EQ(w.UploadButton->menu()->actions(), (QList<QAction*>{w.Uploa1, w.UploadFolder1}));
    int chosen = 0;
    w.Transfers().ChooseFolder = [&] {
        ++chosen;
        return local.filePath(L("tree"));
    };
    ASSERT_TRUE(w.UploadFolder2->isEnabled());
    ended.clear();
    w.UploadFolder2->trigger();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); })) << w.VeskMessenger1->toPlainText().toStdString();
    EXPECT_EQ(chosen, 1);
    for (const char* name : {"tree/a.txt", "tree/deep/b.txt"}) {
        QFile up(QString::fromStdString((server->root() / "work" / name).string()));
        ASSERT_TRUE(up.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(up.readAll(), QByteArray(name));
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString((server->root() / "work" / "a.txt").string())));
    ASSERT_TRUE(f.WaitFor([&] { return !w.Transfers().Running() && !w.Engine().Busy; }));
    // Nothing chosen: nothing starts.
    w.Transfers().ChooseFolder = [] { return QString(); };
    w.UploadFolder1->trigger();
    EXPECT_FALSE(w.Transfers().Running());

    // Execute: fetched into a private folder of its own and handed to the desktop.
    ASSERT_TRUE(f.WaitFor([&] { return RowOf(*w.VeskListView1, "notes.txt") >= 0; }));
    OpenRecorder desktop;
    Select(*w.VeskListView1, {"notes.txt"});
    ASSERT_TRUE(w.Execute2->isEnabled());
    w.Execute2->trigger();
    ASSERT_TRUE(f.WaitFor([&] { return !desktop.opened.isEmpty(); }))
        << w.VeskMessenger1->toPlainText().toStdString();
    const QString opened = desktop.opened.first().toLocalFile();
    EXPECT_TRUE(opened.endsWith(L("/notes.txt")));
    EXPECT_EQ(QFileInfo(opened).size(), 12);
    EXPECT_EQ(QFileInfo(QFileInfo(opened).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    // The private folder goes when the program ends.
    const QString folder = QFileInfo(opened).path();
    ASSERT_TRUE(QFileInfo::exists(folder));
    f.window.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}
