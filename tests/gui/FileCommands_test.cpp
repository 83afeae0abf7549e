// The main window's file commands against a real server (pyftpdlib): rename in the list
// and the tree, delete of a selection after one confirmation, new folders, drags of list
// rows onto a folder row or a tree node, local folders dropped in as trees and rows
// dragged out to the desktop. What the server did is read from its disk.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/commands/RemoteDragData.h"
#include "app/dialogs/confirm.h"
#include "app/dialogs/process.h"
#include "app/transfers/DirectSave.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "gui/FileCommandsFixture.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

struct RealServerWindow : CommandsWindow {
    std::unique_ptr<RealFtpServer> server;
    fs::path up; // the login may write here

    bool Start(const RealFtpServer::Options& options = {}) {
        std::string error;
        server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, options, &error);
        if (!server) {
            ADD_FAILURE() << error;
            return false;
        }
        up = server->makeWritableFolder("up");
        return true;
    }
    // Logged in and inside /up, its listing shown.
    bool EnterUp() {
        if (!Connect(server->port(), server->user(), server->password())) return false;
        Engine().ChangeDirectory("/up");
        return Idle([this] { return Engine().CurrentDirectory == "/up" && ListFolderShown("/up"); });
    }
    bool ListFolderShown(const std::string& folder) const { return commands->ListFolder() == folder; }
    std::string Why() const { return Log().toStdString() + server->logTail(); }
};

// Sends a drag of `mime` into `viewport` at `pos`: enter, move and, when the move was
// accepted, the drop. Returns whether the move was accepted.
bool DragTo(QWidget* viewport, const QPoint& pos, const QMimeData* mime) {
    QDragEnterEvent enter(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(QPointF(pos), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// Drops local paths from the desktop at `pos` of `viewport`.
void DropFiles(QWidget* viewport, const QPoint& pos, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

QString Path(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The direct-save property of a drop target that speaks the protocol.
struct FakeDirectSaveProperty final : TDirectSaveProperty {
    QByteArray proposed, answer;
    bool Propose(const QByteArray& fileName) override {
        proposed = fileName;
        return true;
    }
    QByteArray Answer() const override { return answer; }
};

} // namespace

TEST(FileCommands, RenameNewFolderAndDeleteASelectionInTheList) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    f.server->makeFile("up/a.txt", 10);
    f.server->makeFile("up/b.txt", 20);
    f.server->makeFolder("up/old");
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    TMainForm& w = *f.w;

    // F3 on a selected file opens its name for editing; Enter renames it on the server.
    f.SelectRow(f.Row("a.txt"));
    ASSERT_TRUE(w.Rename1->isEnabled());
    w.Rename1->trigger();
    QLineEdit* editor = CommandsWindow::Editor(f.List().ReportView());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("a.txt"));
    editor->setText(QStringLiteral("c d.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.Idle([&] { return f.Shows("c d.txt"); })) << f.Why();
    EXPECT_TRUE(fs::exists(f.up / "c d.txt"));
    EXPECT_FALSE(fs::exists(f.up / "a.txt"));

    // New folder: the name asked for with its own caption and prompt.
    QString caption, prompt;
    AnswerModal<QInputDialog>([&](QInputDialog* dialog) {
        caption = dialog->windowTitle();
        prompt = dialog->labelText();
        dialog->setTextValue(QStringLiteral("fresh"));
        dialog->accept();
    });
    w.Newfolder2->trigger();
    EXPECT_EQ(caption, QStringLiteral("Folder name"));
    EXPECT_EQ(prompt, QStringLiteral("What is your folder name?"));
    ASSERT_TRUE(f.Idle([&] { return f.Shows("fresh"); })) << f.Why();
    EXPECT_TRUE(fs::is_directory(f.up / "fresh"));

    // Cancel creates nothing.
    AnswerModal<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("never"));
        dialog->reject();
    });
    w.Newfolder1->trigger();
    ASSERT_TRUE(f.Idle());
    EXPECT_FALSE(fs::exists(f.up / "never"));

    // Delete of four entries (files and folders, the parent row too): one question that
    // names them; No keeps everything, Yes removes every one of them but the parent row.
    f.Select({"c d.txt", "b.txt", "old", "fresh"});
    f.List().SelectionModel()->select(f.List().Model()->index(0, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(f.List().ParentRowSelected());
    QString question;
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    w.Delete2->trigger();
    ASSERT_TRUE(f.Idle());
    EXPECT_TRUE(question.startsWith(QStringLiteral("Delete these 4 entries?"))) << question.toStdString();
    for (const char* name : {"c d.txt", "b.txt", "old", "fresh"}) {
        EXPECT_TRUE(question.contains(QString::fromUtf8(name))) << name;
        EXPECT_TRUE(fs::exists(f.up / name)) << name;
    }
    EXPECT_FALSE(question.contains(QStringLiteral("Parent Directory")));

    AnswerModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    w.MenuDelete->trigger();
    ASSERT_TRUE(f.Idle([&] { return !f.Shows("c d.txt") && !f.Shows("old"); })) << f.Why();
    for (const char* name : {"c d.txt", "b.txt", "old", "fresh"})
        EXPECT_FALSE(fs::exists(f.up / name)) << name;
    EXPECT_TRUE(fs::is_directory(f.up)); // the parent row is never deleted
    EXPECT_EQ(f.Engine().CurrentDirectory, "/up");
}

TEST(FileCommands, TreeNodesAreRenamedCreatedAndDeletedByTheirPaths) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    f.server->makeFolder("up/box/inner");
    f.server->makeFolder("up/trash/empty");
    f.server->makeFolder("up/work");
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    TMainForm& w = *f.w;
    for (const char* folder : {"/up/trash", "/up/work"}) {
        f.Engine().ChangeDirectory(folder);
        ASSERT_TRUE(f.Idle([&] { return f.commands->ListFolder() == folder; })) << f.Why();
    }
    // The list shows /up/work; nodes elsewhere are worked on by their full paths.
    ASSERT_NE(f.Node("/up/box"), nullptr);
    f.PickNode(f.Node("/up/box"));
    w.Rename2->trigger();
    QLineEdit* editor = CommandsWindow::Editor(&f.Tree());
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("crate"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(f.Idle([&] { return f.Node("/up/crate") != nullptr; })) << f.Why();
    EXPECT_TRUE(fs::is_directory(f.up / "crate" / "inner"));
    EXPECT_EQ(f.Node("/up/box"), nullptr);

    // New folder below a node: the node's path, the name, one slash between.
    f.PickNode(f.Node("/up/crate"));
    AnswerModal<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("new one"));
        dialog->accept();
    });
    w.Newfolder3->trigger();
    ASSERT_TRUE(f.Idle([&] { return fs::is_directory(f.up / "crate" / "new one"); })) << f.Why();

    // Delete of a node after the question that names its path.
    ASSERT_NE(f.Node("/up/trash/empty"), nullptr);
    f.PickNode(f.Node("/up/trash/empty"));
    QString question;
    AnswerModal<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    w.Delete1->trigger();
    ASSERT_TRUE(f.Idle([&] { return !fs::exists(f.up / "trash" / "empty"); })) << f.Why();
    EXPECT_TRUE(question.contains(QStringLiteral("/up/trash/empty"))) << question.toStdString();
    EXPECT_EQ(f.Node("/up/trash/empty"), nullptr);
    EXPECT_EQ(f.Engine().CurrentDirectory, "/up/work");
}

TEST(FileCommands, DraggedRowsMoveOnlyOntoAFolderRowOrNode) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    for (const char* name : {"up/a.txt", "up/b.txt", "up/c.txt"})
        f.server->makeFile(name, 5);
    f.server->makeFolder("up/dest");
    f.server->makeFolder("up/sub");
    f.server->makeFolder("up/other");
    ASSERT_TRUE(f.EnterUp()) << f.Why();

    // Onto a file row, the parent row or a dragged folder itself: nothing is accepted.
    f.Select({"a.txt", "sub"});
    std::unique_ptr<QMimeData> mime = f.commands->SelectionDragData();
    ASSERT_NE(mime, nullptr);
    EXPECT_FALSE(DragTo(f.ListViewport(), f.RowCenter(f.Row("c.txt")), mime.get()));
    EXPECT_FALSE(DragTo(f.ListViewport(), f.RowCenter(0), mime.get()));
    EXPECT_FALSE(DragTo(f.ListViewport(), f.RowCenter(f.Row("sub")), mime.get()));
    // A drag of the same type from elsewhere (another key) is refused.
    QMimeData forged;
    forged.setData(QString::fromLatin1(TFileCommands::kDragType), "0");
    EXPECT_FALSE(DragTo(f.ListViewport(), f.RowCenter(f.Row("dest")), &forged));

    // Onto a folder row: files and folders move into it.
    EXPECT_TRUE(DragTo(f.ListViewport(), f.RowCenter(f.Row("dest")), mime.get()));
    ASSERT_TRUE(f.Idle([&] { return !f.Shows("a.txt") && !f.Shows("sub"); })) << f.Why();
    EXPECT_TRUE(fs::exists(f.up / "dest" / "a.txt"));
    EXPECT_TRUE(fs::is_directory(f.up / "dest" / "sub"));
    // The drop used the drag up.
    EXPECT_FALSE(DragTo(f.ListViewport(), f.RowCenter(f.Row("dest")), mime.get()));

    // Onto a node of the tree: the files move; folders stay where they are.
    f.Select({"b.txt", "other"});
    mime = f.commands->SelectionDragData();
    QTreeWidgetItem* dest = f.Node("/up/dest");
    ASSERT_NE(dest, nullptr);
    EXPECT_FALSE(DragTo(f.Tree().viewport(), f.NodeCenter(f.Node("/up")), mime.get())); // its own folder
    EXPECT_TRUE(DragTo(f.Tree().viewport(), f.NodeCenter(dest), mime.get()));
    ASSERT_TRUE(f.Idle([&] { return !f.Shows("b.txt"); })) << f.Why();
    EXPECT_TRUE(fs::exists(f.up / "dest" / "b.txt"));
    EXPECT_TRUE(fs::is_directory(f.up / "other"));
    EXPECT_TRUE(fs::exists(f.up / "c.txt"));
    // The drag offers URLs to other programs, but drops inside the window never fetch them.
    EXPECT_TRUE(mime->hasUrls());
    EXPECT_TRUE(f.w->Transfers().DesktopStage().isEmpty());
}

TEST(FileCommands, DesktopFoldersDroppedOnAFolderRowGoUpAsTrees) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    f.server->makeFolder("up/dest/D/N"); // made again: the refusal does not stop the queue
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    QTemporaryDir desktop;
    const fs::path local = desktop.path().toStdString();
    WriteFile(local / "D/a.txt", "a");
    WriteFile(local / "D/N/deep/b.bin", RealFtpServer::content(0, 70000));
    WriteFile(local / "D/bad\nname.txt", "never");
    fs::create_directories(local / "D/E");
    fs::create_directory_symlink("..", local / "D/N/loop"); // back to D
    WriteFile(local / "f.txt", "top");
    TDownloadDialog& transfers = f.w->Transfers().Dialog();
    transfers.SetTickInterval(5);
    QSignalSpy ended(&transfers, &TDownloadDialog::QueueEnded);

    DropFiles(f.ListViewport(), f.RowCenter(f.Row("dest")),
              {QUrl::fromLocalFile(Path(local / "D")), QUrl::fromLocalFile(Path(local / "f.txt"))});
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); }, 60000)) << f.Why();
    EXPECT_TRUE(ended.first().at(0).toBool());
    const fs::path dest = f.up / "dest";
    EXPECT_EQ(ReadFile(dest / "D/a.txt"), "a");
    EXPECT_TRUE(ReadFile(dest / "D/N/deep/b.bin") == RealFtpServer::content(0, 70000));
    EXPECT_TRUE(fs::is_directory(dest / "D/E"));
    EXPECT_TRUE(fs::is_empty(dest / "D/E"));
    EXPECT_EQ(ReadFile(dest / "f.txt"), "top");
    EXPECT_FALSE(fs::exists(dest / "a.txt")); // not flattened
    EXPECT_FALSE(fs::exists(dest / "D/N/loop"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "D"), fs::directory_iterator()), 3); // a.txt N E
    EXPECT_TRUE(f.Log().contains(QStringLiteral("bad\\x0aname.txt"))) << f.Why();

    // Dropped again: the file-exists question comes for the first file there, answered
    // Overwrite for all of them.
    ASSERT_TRUE(f.Idle([&] { return !f.w->Transfers().Running(); }));
    WriteFile(local / "D/a.txt", "A2");
    int asked = 0;
    AnswerModal<TfrmConfirm>([&](TfrmConfirm* confirm) {
        ++asked;
        confirm->findChild<QCheckBox*>(QStringLiteral("tefxCheckBox1"))->setChecked(true);
        confirm->findChild<QPushButton*>(QStringLiteral("Button2"))->click();
    });
    ended.clear();
    DropFiles(f.ListViewport(), f.RowCenter(f.Row("dest")), {QUrl::fromLocalFile(Path(local / "D"))});
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); }, 60000)) << f.Why();
    EXPECT_TRUE(ended.first().at(0).toBool());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(dest / "D/a.txt"), "A2");
    EXPECT_TRUE(ReadFile(dest / "D/N/deep/b.bin") == RealFtpServer::content(0, 70000));
}

// A target that takes file URLs waits inside its request: small files come down while it
// waits and are handed over; folders and large files come down into the fallback folder
// after the answer; what misses the deadline keeps coming down into a folder left in place.
TEST(FileCommands, RowsDraggedToAUrlTargetNeverKeepItWaiting) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    f.server->makeFile("up/one.bin", 100000);
    f.server->makeFile("up/big.bin", TTransferCommands::kQuickBytes + 1);
    f.server->makeFile("up/tree/x.txt", 5);
    f.server->makeFile("up/tree/sub/y.bin", 3000);
    f.server->makeFolder("up/tree/empty");
    f.server->makeFile("up/left.txt", 7);
    f.server->makeFile("up/gone.txt", 7);
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    TTransferCommands& transfers = f.w->Transfers();
    transfers.Dialog().SetTickInterval(5);
    transfers.DesktopWaitMs = 60000; // generous: the quick files must make it here
    QTemporaryDir fallback;
    transfers.DesktopFallbackFolder = fallback.path();
    QSignalSpy ended(&transfers.Dialog(), &TDownloadDialog::QueueEnded);

    // Small files: fetched inside the request into a private folder (in the list's order).
    f.Select({"one.bin", "left.txt"});
    std::unique_ptr<QMimeData> mime = f.commands->SelectionDragData();
    ASSERT_NE(mime, nullptr);
    ASSERT_TRUE(mime->hasUrls());
    ASSERT_TRUE(f.Idle());
    EXPECT_TRUE(transfers.DesktopStage().isEmpty()); // nothing until the target asks
    // A target that asks while the pointer only passes over it gets nothing.
    auto* remote = static_cast<TRemoteDragData*>(mime.get());
    remote->SetDragging(true);
    EXPECT_TRUE(mime->data(QStringLiteral("text/uri-list")).isEmpty());
    EXPECT_TRUE(transfers.DesktopStage().isEmpty());
    remote->SetDragging(false);
    const QByteArray uris = mime->data(QStringLiteral("text/uri-list"));
    const QString stage = transfers.DesktopStage();
    ASSERT_FALSE(stage.isEmpty()) << f.Why();
    EXPECT_EQ(uris, QUrl::fromLocalFile(stage + QStringLiteral("/left.txt")).toEncoded() + "\r\n" +
                        QUrl::fromLocalFile(stage + QStringLiteral("/one.bin")).toEncoded() + "\r\n");
    const fs::path staged = stage.toStdString();
    EXPECT_TRUE(ReadFile(staged / "one.bin") == ReadFile(f.up / "one.bin"));
    EXPECT_EQ(ReadFile(staged / "left.txt"), ReadFile(f.up / "left.txt"));
    EXPECT_EQ(fs::status(staged).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    EXPECT_TRUE(
        f.Log().contains(QStringLiteral("Dragged out: \"left.txt\", \"one.bin\" handed over from ") + stage))
        << f.Why();
    // Asked again, the same URLs without a second download.
    EXPECT_EQ(mime->urls(), (QList<QUrl>{QUrl::fromLocalFile(stage + QStringLiteral("/left.txt")),
                                         QUrl::fromLocalFile(stage + QStringLiteral("/one.bin"))}));
    EXPECT_EQ(transfers.DesktopStage(), stage);
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));

    // A folder, or a file too large to wait for: no URLs at once, the download into the
    // fallback folder after the answer.
    const struct {
        std::vector<std::string> rows;
        std::vector<fs::path> landed;
    } kLater[] = {
        {{"tree", "one.bin"}, {"tree/x.txt", "tree/sub/y.bin", "tree/empty", "one.bin"}},
        {{"big.bin"}, {"big.bin"}},
    };
    for (const auto& c : kLater) {
        SCOPED_TRACE(c.rows.front());
        ASSERT_TRUE(f.Idle([&] { return f.Shows(c.rows.front()); }));
        f.List().SelectionModel()->clearSelection();
        for (const std::string& row : c.rows)
            f.List().SelectionModel()->select(f.List().Model()->index(f.Row(row), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        mime = f.commands->SelectionDragData();
        ASSERT_NE(mime, nullptr);
        ended.clear();
        EXPECT_TRUE(mime->data(QStringLiteral("text/uri-list")).isEmpty());
        EXPECT_FALSE(transfers.Running()); // the answer came before any transfer
        EXPECT_TRUE(f.Log().contains(QStringLiteral(" come down into ") + fallback.path())) << f.Why();
        ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); }, 60000)) << f.Why();
        EXPECT_TRUE(ended.first().at(0).toBool());
        for (const fs::path& path : c.landed)
            EXPECT_TRUE(fs::exists(fs::path(fallback.path().toStdString()) / path)) << path;
        ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));
    }
    EXPECT_TRUE(ReadFile(fs::path(fallback.path().toStdString()) / "tree/sub/y.bin") ==
                ReadFile(f.up / "tree/sub/y.bin"));
    EXPECT_TRUE(fs::is_empty(fs::path(fallback.path().toStdString()) / "tree/empty"));

    // Cancelled (at the wait window, before any transfer): no URLs, the reason in the
    // log, the last stage gone.
    ASSERT_TRUE(f.Idle([&] { return f.Shows("left.txt"); }));
    f.Select({"one.bin", "left.txt"});
    mime = f.commands->SelectionDragData();
    ASSERT_NE(mime, nullptr);
    const QMetaObject::Connection cancel = QObject::connect(
        &transfers.Dialog(), &TDownloadDialog::RunningChanged, &transfers.Dialog(), [&](bool running) {
            if (running) transfers.Dialog().WaitWindow().CancelButton()->click();
        });
    EXPECT_TRUE(mime->data(QStringLiteral("text/uri-list")).isEmpty());
    QObject::disconnect(cancel);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(
        f.Log().contains(QStringLiteral("were not downloaded: the transfer was cancelled or cut short")))
        << f.Why();
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));

    // A file gone from the server by the time of the drop: no URLs either.
    ASSERT_TRUE(f.Idle([&] { return f.Shows("gone.txt"); }));
    f.Select({"gone.txt"});
    mime = f.commands->SelectionDragData();
    ASSERT_NE(mime, nullptr);
    fs::remove(f.up / "gone.txt");
    EXPECT_TRUE(mime->urls().isEmpty());
    EXPECT_TRUE(f.Log().contains(QStringLiteral("were not downloaded: not all of them came down")))
        << f.Why();
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));

    // The deadline passes before the files are down: nothing is handed over, they keep
    // coming down into their folder, which stays when the next drag makes its own.
    transfers.DesktopWaitMs = 0;
    ASSERT_TRUE(f.Idle([&] { return f.Shows("left.txt"); }));
    f.Select({"one.bin", "left.txt"});
    mime = f.commands->SelectionDragData();
    ended.clear();
    EXPECT_TRUE(mime->urls().isEmpty());
    const QRegularExpressionMatch kept =
        QRegularExpression(
            QStringLiteral("were not complete when the drop target asked; they come down into (.*)\\."))
            .match(f.Log());
    ASSERT_TRUE(kept.hasMatch()) << f.Why();
    const fs::path late = kept.captured(1).toStdString();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); }, 60000)) << f.Why();
    EXPECT_TRUE(ReadFile(late / "one.bin") == ReadFile(f.up / "one.bin"));
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));
    transfers.DesktopWaitMs = 60000;
    f.Select({"left.txt"});
    mime = f.commands->SelectionDragData();
    EXPECT_EQ(mime->urls().size(), 1);
    EXPECT_TRUE(fs::exists(late / "left.txt"));
    fs::remove_all(late);

    // The window's end removes the last stage.
    const QString last = transfers.DesktopStage();
    ASSERT_FALSE(last.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(last));
    f.window.reset();
    EXPECT_FALSE(QFileInfo::exists(last));
}

// A target that speaks X Direct Save names where the file should go: the entries come
// down into that folder through the queue, after the one-letter answer.
TEST(FileCommands, RowsDraggedToADirectSaveTargetComeDownIntoItsFolder) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    f.server->makeFile("up/one.bin", 100000);
    f.server->makeFile("up/tree/sub/y.bin", 3000);
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    TTransferCommands& transfers = f.w->Transfers();
    transfers.Dialog().SetTickInterval(5);
    QSignalSpy ended(&transfers.Dialog(), &TDownloadDialog::QueueEnded);
    auto property = std::make_shared<FakeDirectSaveProperty>();
    f.commands->NewDirectSaveProperty = [&] { return property; };
    const auto drag = [&](std::initializer_list<std::string> rows) {
        f.Select(rows);
        std::unique_ptr<QMimeData> mime = f.commands->SelectionDragData();
        if (mime) static_cast<TRemoteDragData*>(mime.get())->ProposeDirectSave();
        return mime;
    };
    const QString type = QString::fromLatin1(TRemoteDragData::kDirectSaveType);

    QTemporaryDir target;
    std::unique_ptr<QMimeData> mime = drag({"tree", "one.bin"});
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->formats().contains(type));
    EXPECT_TRUE(mime->hasUrls()); // for targets without it
    EXPECT_EQ(property->proposed, "tree");
    property->answer = QUrl::fromLocalFile(target.filePath(QStringLiteral("tree"))).toEncoded();
    static_cast<TRemoteDragData*>(mime.get())->SetDragging(true);
    EXPECT_TRUE(mime->data(type).isEmpty()); // not dropped yet
    static_cast<TRemoteDragData*>(mime.get())->SetDragging(false);
    EXPECT_EQ(mime->data(type), "S");
    EXPECT_FALSE(transfers.Running()); // the target does not wait for the transfer
    EXPECT_TRUE(f.Log().contains(QStringLiteral("Dragged out: \"tree\", \"one.bin\" come down into ") +
                                 target.path()))
        << f.Why();
    ASSERT_TRUE(f.WaitFor([&] { return !ended.isEmpty(); }, 60000)) << f.Why();
    EXPECT_TRUE(ended.first().at(0).toBool());
    const fs::path landed = target.path().toStdString();
    EXPECT_TRUE(ReadFile(landed / "one.bin") == ReadFile(f.up / "one.bin"));
    EXPECT_TRUE(ReadFile(landed / "tree/sub/y.bin") == ReadFile(f.up / "tree/sub/y.bin"));
    EXPECT_EQ(mime->data(type), "S"); // asked again: no second download
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_TRUE(transfers.DesktopStage().isEmpty()); // no private copy was made

    // A URI it cannot save to: "F", so the target may try the URLs; nothing starts.
    ASSERT_TRUE(f.Idle([&] { return f.Shows("one.bin"); }));
    mime = drag({"one.bin"});
    property->answer = "file://elsewhere.example/tmp/one.bin";
    EXPECT_EQ(mime->data(type), "F");
    // A queue already running: "E", with the reason in the log.
    mime = drag({"one.bin"});
    property->answer = QUrl::fromLocalFile(target.filePath(QStringLiteral("one.bin"))).toEncoded();
    ASSERT_TRUE(transfers.Upload({target.filePath(QStringLiteral("one.bin"))}, "/up/tree"));
    EXPECT_EQ(mime->data(type), "E");
    EXPECT_TRUE(f.Log().contains(QStringLiteral("were not downloaded: a transfer is running"))) << f.Why();
    ASSERT_TRUE(f.Idle([&] { return !transfers.Running(); }));

    // Without a property (no X display) the drag offers no direct save.
    f.commands->NewDirectSaveProperty = [] { return std::shared_ptr<TDirectSaveProperty>(); };
    mime = drag({"one.bin"});
    EXPECT_FALSE(mime->formats().contains(type));
}

TEST(DirectSave, TargetUrisNameAnExistingFolderOfThisMachine) {
    QTemporaryDir spaced(QDir::tempPath() + QStringLiteral("/a b-XXXXXX"));
    ASSERT_TRUE(spaced.isValid());
    const QByteArray inside = QUrl::fromLocalFile(spaced.filePath(QStringLiteral("f.bin"))).toEncoded();
    const QString host = QSysInfo::machineHostName();
    const struct {
        QByteArray uri;
        QString folder;
    } kCases[] = {
        {inside, spaced.path()},                                // escaped blank
        {inside + '\0', spaced.path()},                         // a target that sends the NUL too
        {"file://localhost/tmp/f.bin", QStringLiteral("/tmp")}, // this machine by name
        {"file://" + host.toUtf8() + "/tmp/f.bin", QStringLiteral("/tmp")},
        {"file://elsewhere.example/tmp/f.bin", {}}, // another machine
        {"file:///no/such/folder/f.bin", {}},       // no folder there
        {"file:///tmp/", {}},                       // no file name
        {"ftp://127.0.0.1/tmp/f.bin", {}},
        {"tmp/f.bin", {}},
        {"", {}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(TDirectSaveProperty::FolderOf(c.uri), c.folder) << c.uri.toStdString();
}

// A press on a row that is not selected yet and a move drag that row, as in a file
// manager; a press beside the rows and a move draw a rubber band.
TEST(FileCommands, APressOnAnyRowDragsIt) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    RealServerWindow f;
    ASSERT_TRUE(f.Start());
    for (const char* name : {"up/a.txt", "up/b.txt"})
        f.server->makeFile(name, 5);
    ASSERT_TRUE(f.EnterUp()) << f.Why();
    QAbstractItemView* view = f.List().ReportView();
    const auto pressAndMove = [&](const QPoint& from) {
        const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent press(QEvent::MouseButtonPress, from, view->viewport()->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &press);
        QMouseEvent move(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        // The drag is over at once offscreen; its object would live until the next turn.
        std::unique_ptr<QDrag> drag(view->findChild<QDrag*>());
        QMouseEvent release(QEvent::MouseButtonRelease, to, view->viewport()->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &release);
        return drag ? drag->mimeData()->data(QString::fromLatin1(TFileCommands::kDragType)) : QByteArray();
    };

    f.Select({"b.txt"});
    EXPECT_FALSE(pressAndMove(f.RowCenter(f.Row("a.txt"))).isEmpty());
    EXPECT_EQ(f.List().SelectedFiles(), std::vector<std::string>{"a.txt"});

    const QPoint below = f.RowCenter(f.List().Model()->rowCount() - 1) + QPoint(0, 200);
    ASSERT_LT(below.y(), view->viewport()->height());
    ASSERT_FALSE(view->indexAt(below).isValid());
    EXPECT_TRUE(pressAndMove(below).isEmpty());
}

// An IPv6 address typed in brackets reaches the server; listings and transfers take
// EPSV, the log shows the address.
TEST(FileCommands, ABracketedIPv6AddressConnectsListsAndDownloads) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
    if (!RealFtpServer::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
    RealServerWindow f;
    RealFtpServer::Options options;
    options.address = "::1";
    ASSERT_TRUE(f.Start(options));
    f.server->makeFile("up/six.bin", 70000);
    ASSERT_TRUE(f.Connect(f.server->port(), f.server->user(), f.server->password(), QStringLiteral("[::1]")))
        << f.Why();
    f.Engine().ChangeDirectory("/up");
    ASSERT_TRUE(f.Idle([&] { return f.Shows("six.bin"); })) << f.Why();
    EXPECT_TRUE(f.Log().contains(QStringLiteral("EPSV"))) << f.Why();
    EXPECT_TRUE(f.Log().contains(QStringLiteral("::1"))) << f.Why();
    QTemporaryDir local;
    const std::string target = local.filePath(QStringLiteral("six.bin")).toStdString();
    ASSERT_TRUE(f.Engine().GetFile("six.bin", target));
    ASSERT_TRUE(f.Idle([&] { return fs::exists(target) && fs::file_size(target) == 70000u; })) << f.Why();
}
