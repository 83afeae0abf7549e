// The main window's file commands against the scripted server, where the exact commands
// matter: properties and mode changes (set-id bits, an entry gone, a busy engine),
// copied addresses, opening folders by mouse and keys, sorting by a column, names with
// line breaks, edits that outlast a listing, and drops from the desktop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

#include "app/dialogs/atribut.h"
#include "app/transfers/TransferCommands.h"
#include "engine/session/EngineEvents.h"
#include "gui/FileCommandsFixture.h"
#include "gui/OpenRecorder.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

std::string Folder(const std::string& name) {
    return "drwxr-xr-x 2 u g 0 Jan 01 2003 " + name + "\r\n";
}
std::string File(const std::string& name, const std::string& mode = "-rw-r--r--") {
    return mode + " 1 alice staff 4096 Jan 01 2003 " + name + "\r\n";
}

std::string Link(const std::string& name, const std::string& target) {
    return "lrwxrwxrwx 1 alice staff 9 Jan 01 2003 " + name + " -> " + target + "\r\n";
}

// A server that keeps a current folder for CWD, CDUP and PWD and says yes to changes,
// except into the folders named `refused`.
struct ScriptedWindow : CommandsWindow {
    ScriptedFtpServer server;
    std::size_t mark = 0;

    explicit ScriptedWindow(const std::string& listing, std::set<std::string> refused = {}) {
        server.useLoginScript();
        server.setListing(listing);
        auto cwd = std::make_shared<std::string>("/"); // the server thread's alone
        const auto here = [cwd](FtpSession& s) { s.reply("257 \"" + *cwd + "\" is the current directory"); };
        server.on(ScriptedFtpServer::Match::Verb, "CWD",
                  [cwd, refused](FtpSession& s, const std::string& path) {
                      const std::string to =
                          path.empty() || path[0] != '/' ? (*cwd == "/" ? "" : *cwd) + "/" + path : path;
                      if (refused.count(to) != 0) {
                          s.reply("550 Not a directory.");
                          return;
                      }
                      *cwd = to;
                      s.reply("250 \"" + *cwd + "\" is the current directory");
                  });
        server.on(ScriptedFtpServer::Match::Verb, "CDUP", [cwd](FtpSession& s, const std::string&) {
            const auto slash = cwd->find_last_of('/');
            *cwd = slash == 0 ? "/" : cwd->substr(0, slash);
            s.reply("250 \"" + *cwd + "\" is the current directory");
        });
        server.on(ScriptedFtpServer::Match::Verb, "PWD",
                  [here](FtpSession& s, const std::string&) { here(s); });
        server.reply("RNFR", "350 Ready for the new name.");
        server.reply("RNTO", "250 Renamed.");
        server.reply("MKD", "257 Created.");
        server.reply("SITE", "200 Mode changed.");
    }
    bool Connect() {
        const bool ok = CommandsWindow::Connect(server.port(), "u", "secret");
        mark = server.commands().size();
        return ok;
    }
    // What the window sent since the last call.
    Strings Sent() {
        const Strings all = server.commands();
        Strings sent(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
        mark = all.size();
        return sent;
    }
    static bool Has(const Strings& sent, const std::string& command) {
        return std::find(sent.begin(), sent.end(), command) != sent.end();
    }
    std::string Why() const { return Log().toStdString(); }
    TAtrib* Atrib() const { return w->findChild<TAtrib*>(); }
    QString Field(const char* name) const {
        return Atrib()->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    QCheckBox* Mark(int number) const {
        return Atrib()->findChild<QCheckBox*>(QStringLiteral("TeEffectCheckBox%1").arg(number));
    }
    // As a mouse does it: press, release, the double click, release.
    void DoubleClick(int row) {
        const QPoint at = RowCenter(row);
        QTest::mouseClick(ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

} // namespace

TEST(FileCommandsScripted, PropertiesShowAFoundEntryAndModesWaitForAnIdleEngine) {
    const std::string listing = Folder("dir") + File("prog", "-rwsr-xr-x") + File("a.txt") + File("gone.txt");
    ScriptedWindow f(listing);
    ASSERT_TRUE(f.Connect()) << f.Why();
    TMainForm& w = *f.w;
    TAtrib* atrib = f.Atrib();
    ASSERT_NE(atrib, nullptr);

    f.SelectRow(f.Row("prog"));
    w.Propertes1->trigger();
    ASSERT_TRUE(f.Idle([&] { return atrib->isVisible(); })) << f.Why();
    EXPECT_EQ(f.Field("Filename"), QStringLiteral("prog"));
    EXPECT_EQ(f.Field("Fileserver"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.Field("FileLocation"), QStringLiteral("/"));
    EXPECT_EQ(f.Field("FileSize"), QStringLiteral("4096 bytes"));
    EXPECT_EQ(f.Field("FileUser"), QStringLiteral("alice"));
    EXPECT_EQ(f.Field("FileGroup"), QStringLiteral("staff"));
    EXPECT_FALSE(f.Field("FileType").isEmpty());
    EXPECT_TRUE(f.Mark(3)->isChecked()); // owner execute, under the set-user-id "s"
    EXPECT_FALSE(atrib->PermissionsChanged());
    f.Sent();

    // Public write on, OK: the set-user-id bit goes along.
    QTest::mouseClick(f.Mark(8), Qt::LeftButton);
    QTest::mouseClick(atrib->findChild<QPushButton*>(QStringLiteral("tefxButton1")), Qt::LeftButton);
    ASSERT_TRUE(f.server.waitFor([&] {
        return ScriptedWindow::Has(f.server.commands(), "SITE CHMOD 4757 prog");
    })) << f.Why();
    EXPECT_FALSE(atrib->isVisible());
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.Sent(), Strings{"SITE CHMOD 4757 prog"});

    // An entry the fresh listing no longer holds: no dialog, a line in the log.
    f.server.setListing(Folder("dir") + File("prog", "-rwsr-xr-x") + File("a.txt"));
    f.SelectRow(f.Row("gone.txt"));
    w.MenuPropertes->trigger();
    ASSERT_TRUE(f.Idle());
    EXPECT_FALSE(atrib->isVisible());
    EXPECT_TRUE(f.Log().contains(QStringLiteral("No entry gone.txt in /"))) << f.Why();

    // A mode confirmed while a delete runs is sent once the engine is idle again.
    f.SelectRow(f.Row("prog"));
    w.Propertes1->trigger();
    ASSERT_TRUE(f.Idle([&] { return atrib->isVisible(); })) << f.Why();
    auto release = std::make_shared<std::atomic<bool>>(false);
    f.server.on(ScriptedFtpServer::Match::Verb, "DELE", [release](FtpSession& s, const std::string&) {
        for (int i = 0; i < 2000 && !*release; ++i)
            s.pause(5);
        s.reply("250 Deleted.");
    });
    f.Sent();
    f.SelectRow(f.Row("a.txt"));
    AnswerModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    w.Delete2->trigger();
    ASSERT_TRUE(f.server.waitFor([&] { return ScriptedWindow::Has(f.server.commands(), "DELE a.txt"); }));
    ASSERT_TRUE(f.Engine().Busy);
    QTest::mouseClick(f.Mark(2), Qt::LeftButton); // owner write off
    atrib->accept();
    EXPECT_EQ(f.commands->Waiting(), 2);
    *release = true;
    ASSERT_TRUE(f.Idle()) << f.Why();
    const Strings sent = f.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "DELE a.txt");
    EXPECT_EQ(sent.back(), "SITE CHMOD 4555 prog");
    EXPECT_TRUE(ScriptedWindow::Has(sent, "LIST")); // the refresh after the delete came first
}

TEST(FileCommandsScripted, CopiedAddressesNameTheLoginButNeverThePassword) {
    ScriptedWindow f(Folder("pub") + Folder("a b@evil:x"));
    ASSERT_TRUE(f.Connect()) << f.Why();
    TMainForm& w = *f.w;
    const QString site = QStringLiteral("ftp://u@127.0.0.1:%1/").arg(f.server.port());

    w.Ftp1->trigger();
    EXPECT_EQ(Clipboard(), site + QStringLiteral("/"));
    f.Engine().ChangeDirectory("/pub");
    ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == "/pub"; })) << f.Why();
    w.Ftp1->trigger();
    EXPECT_EQ(Clipboard(), site + QStringLiteral("/pub"));
    w.Location1->trigger();
    EXPECT_EQ(Clipboard(), QStringLiteral("/pub"));

    // A tree node's folder name is never read as address syntax.
    QTreeWidgetItem* odd = f.Node("/pub/a b@evil:x");
    ASSERT_NE(odd, nullptr);
    f.PickNode(odd);
    w.Ftp2->trigger();
    EXPECT_EQ(Clipboard(), site + QStringLiteral("/pub/a%20b%40evil%3Ax/"));
    EXPECT_FALSE(Clipboard().contains(QStringLiteral("secret")));
    w.Location2->trigger();
    EXPECT_EQ(Clipboard(), QStringLiteral("/pub/a b@evil:x/"));
}

TEST(FileCommandsScripted, DoubleClickEnterBackspaceAndColumnClicks) {
    ScriptedWindow f(Folder("pub") + Folder("Parent Directory") + File("file.txt") +
                     "-rw-r--r-- 1 alice staff 10 Jan 01 2003 small.bin\r\n");
    ASSERT_TRUE(f.Connect()) << f.Why();
    TVeskListView& list = f.List();

    f.DoubleClick(f.Row("file.txt")); // files are not opened
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.Sent(), Strings{});

    f.DoubleClick(f.Row("pub"));
    ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == "/pub"; })) << f.Why();
    EXPECT_EQ(f.Sent().front(), "CWD pub");
    ASSERT_EQ(list.RowKind(0), TVeskRowKind::rkParent);
    EXPECT_EQ(f.List().ReportView()->findChild<QLineEdit*>(), nullptr); // no rename started on the way

    f.DoubleClick(0);
    ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == "/"; })) << f.Why();
    EXPECT_EQ(f.Sent().front(), "CDUP");

    // A real folder of that name is a folder like any other.
    f.SelectRow(f.Row("Parent Directory"));
    QTest::keyClick(list.ReportView(), Qt::Key_Return);
    ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == "/Parent Directory"; })) << f.Why();
    EXPECT_EQ(f.Sent().front(), "CWD Parent Directory");

    QTest::keyClick(list.ReportView(), Qt::Key_Backspace);
    ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == "/"; })) << f.Why();
    EXPECT_EQ(f.Sent().front(), "CDUP");

    // A column click sorts the rows on show without listing again; a second click on the
    // same column turns the order round; the header's arrow tells which; the selection
    // stays. Refresh lists again and keeps the order.
    QHeaderView* header = list.ReportView()->header();
    const auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    const auto files = [&] {
        Strings names;
        for (int row = 0; row < list.Model()->rowCount(); ++row)
            if (list.RowKind(row) == TVeskRowKind::rkFile) names.push_back(list.RowName(row));
        return names;
    };
    ASSERT_EQ(files(), (Strings{"file.txt", "small.bin"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    f.Select({"file.txt"});
    const struct {
        int column;
        TVeskSortBase sort;
        Qt::SortOrder order;
        Strings files;
    } kClicks[] = {
        {0, TVeskSortBase::stName, Qt::DescendingOrder, {"small.bin", "file.txt"}},
        {1, TVeskSortBase::stSize, Qt::AscendingOrder, {"small.bin", "file.txt"}},
        {1, TVeskSortBase::stSize, Qt::DescendingOrder, {"file.txt", "small.bin"}},
        {2, TVeskSortBase::stFileType, Qt::AscendingOrder, {}},
        {1, TVeskSortBase::stSize, Qt::AscendingOrder, {"small.bin", "file.txt"}},
    };
    for (const auto& c : kClicks) {
        click(c.column);
        EXPECT_EQ(list.SortType, c.sort) << c.column;
        EXPECT_EQ(list.Ascending, c.order == Qt::AscendingOrder) << c.column;
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), c.order) << c.column;
        if (!c.files.empty()) {
            EXPECT_EQ(files(), c.files) << c.column;
        }
        EXPECT_EQ(list.SelectedFiles(), Strings{"file.txt"}) << c.column;
    }
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.Sent(), Strings{});
    f.w->Refresh2->trigger();
    Strings sent;
    ASSERT_TRUE(f.Idle([&] {
        const Strings more = f.Sent();
        sent.insert(sent.end(), more.begin(), more.end());
        return ScriptedWindow::Has(sent, "LIST");
    })) << f.Why();
    EXPECT_EQ(files(), (Strings{"small.bin", "file.txt"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

// A link shows as a folder by its target's name; when the server will not enter it, it
// is a file from then on: the list shows it so, and opening it fetches and opens it.
TEST(FileCommandsScripted, ALinkTheServerWillNotEnterOpensAsAFile) {
    ScriptedWindow f(Folder("pub") + Link("out", "../one.bin") + File("file.txt"), {"/out"});
    f.server.setFile("//out", "the linked file");
    OpenRecorder desktop;
    ASSERT_TRUE(f.Connect()) << f.Why();
    ASSERT_EQ(f.List().RowKind(f.Row("out")), TVeskRowKind::rkFolder);

    for (const bool first : {true, false}) {
        desktop.opened.clear();
        f.DoubleClick(f.Row("out"));
        ASSERT_TRUE(f.WaitFor([&] { return !desktop.opened.isEmpty(); })) << f.Why();
        ASSERT_TRUE(f.Idle()) << f.Why();
        const Strings sent = f.Sent();
        EXPECT_EQ(f.Has(sent, "CWD out"), first);
        EXPECT_TRUE(f.Has(sent, "RETR //out"));
        EXPECT_EQ(f.List().RowKind(f.Row("out")), TVeskRowKind::rkFile);
        EXPECT_EQ(f.commands->ListFolder(), "/");
        const QString opened = desktop.opened.first().toLocalFile();
        EXPECT_TRUE(opened.endsWith(QStringLiteral("/out"))) << opened.toStdString();
        QFile file(opened);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("the linked file"));
        QDir(QFileInfo(opened).path()).removeRecursively();
    }
    EXPECT_TRUE(f.Log().contains(QStringLiteral("/out is a link the server does not enter"))) << f.Why();
}

TEST(FileCommandsScripted, NamesWithLineBreaksAreRefusedWithALogLine) {
    ScriptedWindow f(File("a.txt"));
    ASSERT_TRUE(f.Connect()) << f.Why();
    AnswerModal<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("x\r\nDELE a.txt"));
        dialog->accept();
    });
    f.w->Newfolder2->trigger();
    ASSERT_TRUE(f.Idle());
    EXPECT_EQ(f.Sent(), Strings{});
    // The name shows with its line breaks spelt out: nothing in the log reads as a command.
    const QStringList lines = f.Log().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Invalid character in name: x\\x0d\\x0aDELE a.txt")))
        << f.Why();
    EXPECT_FALSE(lines.contains(QStringLiteral("DELE a.txt")));
}

TEST(FileCommandsScripted, AnEditKeepsItsNameWhileAListingArrives) {
    ScriptedWindow f(Folder("sub") + File("a.txt"));
    ASSERT_TRUE(f.Connect()) << f.Why();
    TMainForm& w = *f.w;

    // The list: its rows stand still under the editor, the rename names the edited row.
    f.SelectRow(f.Row("a.txt"));
    w.Rename1->trigger();
    QPointer<QLineEdit> editor = CommandsWindow::Editor(f.List().ReportView());
    ASSERT_FALSE(editor.isNull());
    f.server.setListing(File("other.txt") + File("a.txt"));
    f.Engine().Refresh();
    ASSERT_TRUE(f.Idle());
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_FALSE(f.Shows("other.txt"));
    f.Sent();
    editor->setText(QStringLiteral("z.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.Idle([&] { return f.Shows("other.txt"); })) << f.Why();
    Strings sent = f.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Strings(sent.begin(), sent.begin() + 2), (Strings{"RNFR a.txt", "Rnto z.txt"}));

    // The tree: the node under the editor survives a listing of its folder.
    f.server.setListing(Folder("sub") + File("a.txt"));
    f.Engine().Cache = false; // the window turns the cache on after a change
    f.Engine().Refresh();
    ASSERT_TRUE(f.Idle([&] { return f.Node("/sub") != nullptr; }));
    f.PickNode(f.Node("/sub"));
    w.Rename2->trigger();
    editor = CommandsWindow::Editor(&f.Tree());
    ASSERT_FALSE(editor.isNull());
    f.Engine().Refresh();
    ASSERT_TRUE(f.Idle());
    ASSERT_TRUE(editor && editor->isVisible());
    f.Sent();
    f.server.setListing(Folder("moved") + File("a.txt")); // as the server will list it
    editor->setText(QStringLiteral("moved"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.Idle([&] { return f.Node("/moved") != nullptr; })) << f.Why();
    sent = f.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(Strings(sent.begin(), sent.begin() + 2), (Strings{"RNFR /sub", "Rnto /moved"}));
}

TEST(FileCommandsScripted, DesktopDropsAreHandedOnAndMoveNothing) {
    ScriptedWindow f(Folder("pub") + File("a.txt"));
    ASSERT_TRUE(f.Connect()) << f.Why();
    QSignalSpy dropped(f.commands, &TFileCommands::LocalFilesDropped);
    f.Select({"a.txt"});
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/local.bin"))});

    const auto dropOn = [&mime](QWidget* viewport, const QPoint& at) {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };
    dropOn(f.ListViewport(), f.RowCenter(f.Row("pub")));
    dropOn(f.Tree().viewport(), f.NodeCenter(f.Node("/pub")));
    ASSERT_TRUE(f.Idle());
    ASSERT_EQ(dropped.size(), 2);
    for (const QList<QVariant>& drop : dropped) {
        EXPECT_EQ(drop.at(0).toStringList(), QStringList{QStringLiteral("/tmp/local.bin")});
        EXPECT_EQ(drop.at(1).value<std::string>(), "/pub");
    }
    // Nothing renamed or moved on the server (the upload of a missing file sends nothing
    // but the return to the folder).
    for (const std::string& command : f.Sent())
        EXPECT_TRUE(command.rfind("RNFR", 0) != 0 && command.rfind("Rnto", 0) != 0 &&
                    command.rfind("STOR", 0) != 0)
            << command;
}

// A listing with an index file offers its descriptions; fetching them fills the
// Description column without the transfer window, and a folder without one offers none.
TEST(FileCommandsScripted, DescriptionsComeFromTheFoldersIndexFile) {
    ScriptedWindow f(Folder("pub") + File("tool.zip") + File("00INDEX.TXT"));
    f.server.setFile("00INDEX.TXT", "tool.zip    A useful tool\r\npub Public files\r\n");
    ASSERT_TRUE(f.Connect()) << f.Why();
    TMainForm& w = *f.w;
    ASSERT_TRUE(w.Descriptions2->isEnabled());
    QSignalSpy repainted(EngineEvents::Of(&f.Engine()), &EngineEvents::IndexFileReceived);
    w.Descriptions2->trigger();
    ASSERT_TRUE(f.Idle([&] { return repainted.count() == 1; })) << f.Why();
    const auto description = [&](const std::string& name) {
        return f.List().Model()->index(f.Row(name), TVeskListModel::colDescription).data().toString();
    };
    EXPECT_EQ(description("tool.zip"), QStringLiteral("A useful tool"));
    EXPECT_EQ(description("pub"), QStringLiteral("Public files"));
    EXPECT_FALSE(w.Transfers().Running());
    EXPECT_TRUE(ScriptedWindow::Has(f.Sent(), "RETR 00INDEX.TXT"));

    f.server.setListing(File("tool.zip"));
    w.Refresh2->trigger();
    ASSERT_TRUE(f.Idle([&] { return !f.Shows("00INDEX.TXT"); })) << f.Why();
    EXPECT_FALSE(w.Descriptions2->isEnabled());
}
