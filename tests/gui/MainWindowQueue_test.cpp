// The main window while a transfer queue runs, against the scripted server: the list's
// own folder commands wait like the tool bar's, the file-exists question comes out in
// front of the transfer window, and a file the user aborts is logged as cancelled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/confirm.h"
#include "app/transfers/DownloadStatus.h"
#include "app/transfers/TransferCommands.h"
#include "engine/session/EngineEvents.h"
#include "gui/FileCommandsFixture.h"
#include "gui/ListingLines.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Logged in at the server's root; the jobs of a download name their files "//name".
struct QueueWindow : CommandsWindow {
    ScriptedFtpServer server;
    QTemporaryDir local;

    explicit QueueWindow(const std::string& listing) {
        server.useLoginScript();
        server.setListing(listing);
    }
    bool Connect() { return CommandsWindow::Connect(server.port(), "u", "secret"); }
    TDownloadDialog& Transfer() const { return w->Transfers().Dialog(); }
    QString LocalPath(const char* name) const { return local.filePath(QString::fromLatin1(name)); }
    void WriteLocal(const char* name, std::size_t size) const {
        QFile file(LocalPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(static_cast<qsizetype>(size), 'x'));
    }
    bool Ended(QSignalSpy& ended) {
        return WaitFor([&] { return !ended.isEmpty() && !Transfer().Running() && !Engine().Busy; });
    }
    std::string Why() const { return Log().toStdString(); }
};

// Records the transfer window's comings and goings: S shown, H hidden.
class Visibility final : public QObject {
public:
    explicit Visibility(QWidget* watched) { watched->installEventFilter(this); }
    std::string seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const char mark = event->type() == QEvent::Show ? 'S' : event->type() == QEvent::Hide ? 'H' : 0;
        if (mark && (seen.empty() || seen.back() != mark)) seen += mark;
        return false;
    }
};

} // namespace

// Between the jobs of an upload the engine is idle: the keys, clicks and column headers
// of the list must not send it elsewhere then, and the tree takes no clicks.
TEST(MainWindowQueue, TheListSendsNothingBetweenTheJobsOfAQueue) {
    QueueWindow f(Dir("pub") + File("a.txt", 3));
    ASSERT_TRUE(f.Connect()) << f.Why();
    TVeskListView& list = f.List();
    const TVeskSortBase sort = list.SortType;
    QStringList uploads;
    for (const char* name : {"u1", "u2", "u3", "u4", "u5", "u6"}) {
        f.WriteLocal(name, 4);
        uploads << f.LocalPath(name);
    }

    const auto doubleClick = [&](int row) {
        const QPoint at = f.RowCenter(row);
        QTest::mouseClick(f.ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(f.ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(f.ListViewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    const std::vector<std::function<void()>> actions = {
        [&] { QTest::keyClick(list.ReportView(), Qt::Key_Backspace); },
        [&] {
            f.SelectRow(f.Row("pub"));
            QTest::keyClick(list.ReportView(), Qt::Key_Return);
        },
        [&] { doubleClick(f.Row("pub")); },
        [&] {
            QHeaderView* header = list.ReportView()->header();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(header->sectionViewportPosition(2) + 10, header->height() / 2));
        },
        [&] { EXPECT_FALSE(f.Tree().isEnabled()); },
    };
    std::size_t done = 0;
    QObject context;
    QObject::connect(EngineEvents::Of(&f.Engine()), &EngineEvents::FtpReady, &context, [&] {
        if (f.Transfer().Running() && !f.Engine().Busy && done < actions.size()) actions[done++]();
    });
    QSignalSpy ended(&f.Transfer(), &TDownloadDialog::QueueEnded);
    const std::size_t before = f.server.commands().size();

    ASSERT_TRUE(f.w->Transfers().Upload(uploads));
    ASSERT_TRUE(f.Ended(ended)) << f.Why();
    EXPECT_EQ(done, actions.size());
    EXPECT_TRUE(ended.first().at(0).toBool());
    const Strings all = f.server.commands();
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it)
        EXPECT_TRUE(it->rfind("CWD", 0) != 0 || *it == "CWD /") << *it; // only the return at the end
    EXPECT_EQ(std::count(all.begin(), all.end(), "CDUP"), 0);
    EXPECT_EQ(list.SortType, sort);
    EXPECT_EQ(f.commands->ListFolder(), "/");

    // The queue over, the list opens folders again.
    EXPECT_TRUE(f.Tree().isEnabled());
    f.SelectRow(f.Row("pub"));
    QTest::keyClick(list.ReportView(), Qt::Key_Return);
    ASSERT_TRUE(f.WaitFor([&] {
        const Strings sent = f.server.commands();
        return std::find(sent.begin(), sent.end(), "CWD pub") != sent.end();
    })) << f.Why();
}

// The transfer window stays on top of everything: it steps aside for each question,
// which gets the keyboard, and comes back once the question is answered.
TEST(MainWindowQueue, TheFileExistsQuestionIsAskedInFrontOfTheTransferWindow) {
    QueueWindow f(File("one", 10) + File("two", 10));
    f.server.setFile("//one", std::string(10, 'a'));
    f.server.setFile("//two", std::string(10, 'b'));
    f.WriteLocal("one", 5);
    f.WriteLocal("two", 5);
    ASSERT_TRUE(f.Connect()) << f.Why();
    TDownloadDialog& transfer = f.Transfer();
    Visibility visibility(&transfer);

    int asked = 0;
    std::function<void(TfrmConfirm*)> answer = [&](TfrmConfirm* confirm) {
        ++asked;
        EXPECT_FALSE(transfer.isVisible()) << asked;
        // (Activation arrives from the window system after the showing.)
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == confirm; })) << asked;
        EXPECT_EQ(confirm->focusWidget(), confirm->findChild<QPushButton*>(QStringLiteral("Button1")));
        if (asked < 2) WhenShown<TfrmConfirm>(answer);
        confirm->findChild<QPushButton*>(QStringLiteral("Button2"))->click(); // Overwrite
    };
    WhenShown<TfrmConfirm>(answer);
    QSignalSpy ended(&transfer, &TDownloadDialog::QueueEnded);

    ASSERT_TRUE(transfer.StartDownload({}, {"one", "two"}, f.local.path()));
    ASSERT_TRUE(f.Ended(ended)) << f.Why();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(visibility.seen, "SHSHSH");
    QFile one(f.LocalPath("one"));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), QByteArray(10, 'a'));
}

// The server refuses the transfer it was told to abort; that is no failure of the file.
TEST(MainWindowQueue, SkipAndCancelOfAFileAreLoggedAsCancelled) {
    QueueWindow f(File("one", 100));
    f.server.setFile("//one", std::string(100, 'a'));
    ASSERT_TRUE(f.Connect()) << f.Why();
    TDownloadDialog& transfer = f.Transfer();
    QSignalSpy ended(&transfer, &TDownloadDialog::QueueEnded);

    for (const char* button : {"SkipButton", "CancelButton"}) {
        f.w->VeskMessenger1->clear();
        QFile::remove(f.LocalPath("one"));
        ended.clear();
        ASSERT_TRUE(transfer.StartDownload({}, {"one"}, f.local.path())) << button;
        TransferScript stall;
        stall.stallAfter = 2;
        f.server.setTransfer(stall);
        ASSERT_TRUE(f.WaitFor([&] { return QFileInfo(f.LocalPath("one")).size() == 2; })) << button;
        f.server.setTransfer(TransferScript{});
        QTest::mouseClick(transfer.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        ASSERT_TRUE(f.Ended(ended)) << button << f.Why();

        const QString log = f.Log();
        EXPECT_FALSE(log.contains(QStringLiteral("Access denied"))) << button << f.Why();
        const QTextCursor line = f.w->VeskMessenger1->document()->find(TDownloadDialog::kCancelledText);
        ASSERT_FALSE(line.isNull()) << button << f.Why();
        EXPECT_NE(line.charFormat().foreground().color(), QColor(255, 0, 0)) << button;
        EXPECT_EQ(QFileInfo(f.LocalPath("one")).size(), 2) << button; // the partial file stays
    }

    // A real failure of the next file is still an error.
    f.server.on(ScriptedFtpServer::Match::Verb, "RETR",
                [](FtpSession& session, const std::string&) { session.reply("550 Gone."); });
    QFile::remove(f.LocalPath("one"));
    f.w->VeskMessenger1->clear();
    ended.clear();
    ASSERT_TRUE(transfer.StartDownload({}, {"one"}, f.local.path()));
    ASSERT_TRUE(f.Ended(ended)) << f.Why();
    EXPECT_TRUE(f.Log().contains(QStringLiteral("Access denied"))) << f.Why();
    EXPECT_FALSE(f.Log().contains(TDownloadDialog::kCancelledText)) << f.Why();
}

// Many small uploads: the folder is listed after the first file and once at the queue's
// end, not after each file, so each later file costs SIZE, PASV and STOR only (the
// transfer type stays); the views end with every file, and the return lists nothing more.
TEST(MainWindowQueue, UploadsListTheFolderOncePerIntervalAndAtTheEnd) {
    QueueWindow f(Dir("pub"));
    ASSERT_TRUE(f.Connect()) << f.Why();
    std::vector<std::string> names;
    QStringList uploads;
    for (int i = 0; i < 30; ++i) {
        names.push_back("u" + std::to_string(100 + i));
        f.WriteLocal(names.back().c_str(), 4);
        uploads << f.LocalPath(names.back().c_str());
    }
    // The server lists what it has stored.
    QObject context;
    QObject::connect(EngineEvents::Of(&f.Engine()), &EngineEvents::FileStored, &context, [&] {
        std::string listing = Dir("pub");
        for (const std::string& name : names)
            if (!f.server.stored("//" + name).empty()) listing += File(name, 4);
        f.server.setListing(listing);
    });
    f.Transfer().SetRelistInterval(3'600'000);
    QSignalSpy ended(&f.Transfer(), &TDownloadDialog::QueueEnded);
    ASSERT_TRUE(f.Idle()) << f.Why();
    const std::size_t before = f.server.commands().size();

    ASSERT_TRUE(f.w->Transfers().Upload(uploads));
    ASSERT_TRUE(f.Ended(ended)) << f.Why();
    const Strings all = f.server.commands();
    const Strings sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 2) << ::testing::PrintToString(sent);
    const auto stor = [](const std::string& command) { return command.rfind("STOR", 0) == 0; };
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), stor), 30);
    // Between the second file and the last one.
    const auto second = std::find_if(std::find_if(sent.begin(), sent.end(), stor) + 1, sent.end(), stor);
    const auto last = std::find_if(sent.rbegin(), sent.rend(), stor).base();
    for (auto it = second + 1; it != last; ++it) {
        const std::string verb = it->substr(0, it->find(' '));
        EXPECT_TRUE(verb == "SIZE" || verb == "PASV" || verb == "STOR") << *it;
    }
    EXPECT_EQ(Strings(last, sent.end()), (Strings{"TYPE A", "PASV", "LIST", "CWD /", "PWD"}));
    for (const std::string& name : names)
        EXPECT_TRUE(f.Shows(name)) << name;
}

// A queue that only downloaded changed nothing on the server: it returns to its folder
// and the views keep what they hold, with no listing.
TEST(MainWindowQueue, ADownloadOnlyQueueReturnsWithoutListing) {
    QueueWindow f(Dir("pub") + File("empty", 0) + File("a.txt", 3));
    f.server.setFile("//empty", "");
    ASSERT_TRUE(f.Connect()) << f.Why();
    QSignalSpy ended(&f.Transfer(), &TDownloadDialog::QueueEnded);
    ASSERT_TRUE(f.Idle()) << f.Why();
    const std::size_t before = f.server.commands().size();

    ASSERT_TRUE(f.Transfer().StartDownload({}, {"empty"}, f.local.path()));
    ASSERT_TRUE(f.Ended(ended)) << f.Why();
    EXPECT_TRUE(QFileInfo::exists(f.LocalPath("empty")));
    const Strings all = f.server.commands();
    const Strings sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // (The build lists the folder aside to find the chosen names.)
    const auto retr = std::find(sent.begin(), sent.end(), "RETR //empty");
    ASSERT_NE(retr, sent.end()) << ::testing::PrintToString(sent);
    EXPECT_EQ(Strings(retr + 1, sent.end()), (Strings{"CWD /", "PWD"}));
    EXPECT_TRUE(f.Shows("a.txt"));
    EXPECT_TRUE(f.Shows("pub"));

    // Browsing after it lists as ever.
    f.w->Refresh2->trigger();
    ASSERT_TRUE(f.WaitFor([&] {
        const Strings now = f.server.commands();
        return std::count(now.begin() + static_cast<std::ptrdiff_t>(before), now.end(), "LIST") == 1;
    })) << f.Why();
}
