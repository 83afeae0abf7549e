// The transfer window against the scripted server: download lists built from a remote
// folder tree, uploads of chosen files and folders, Skip and Cancel in the middle of a
// file, the wait window's Cancel, and a connection that drops in the middle of a queue.
// The server answers each CWD from a table of folders, so every scan lists its own one.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialogs/process.h"
#include "app/transfers/DownloadStatus.h"
#include "engine/session/EngineEvents.h"
#include "gui/GuiSession.h"
#include "gui/ListingLines.h"

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int kWaitMs = 10000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string ReadLocal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
}

struct TransferFixture : ::testing::Test {
    // Remote folders: path -> listing, and the path the server names on entering one.
    // Declared first: the server thread reads them until the session goes.
    std::mutex treeMutex;
    std::map<std::string, std::string> folders;
    std::map<std::string, std::string> entered;
    std::function<bool(const std::string&, std::string&)> extraFolder; // path -> listing
    GuiSession s;
    QTemporaryDir local;
    std::vector<QString> logLines;
    QWidget owner; // the main window
    TDownloadDialog window{s.p.engine, nullptr, nullptr,
                           [this](const QString& line) { logLines.push_back(line); }, &owner};
    QSignalSpy ended{&window, &TDownloadDialog::QueueEnded};

    void SetUp() override {
        window.SetTickInterval(5);
        s.server.on(ScriptedFtpServer::Match::Verb, "CWD",
                    [this](FtpSession& session, const std::string& path) {
                        std::string listing, name = path;
                        bool found = false;
                        {
                            std::lock_guard lock(treeMutex);
                            if (const auto it = folders.find(path); it != folders.end()) {
                                listing = it->second;
                                found = true;
                            } else if (extraFolder) {
                                found = extraFolder(path, listing);
                            }
                            if (const auto it = entered.find(path); it != entered.end()) name = it->second;
                        }
                        if (!found) {
                            session.reply("550 No such folder.");
                            return;
                        }
                        session.server().setListing(listing);
                        session.reply("250 \"" + name + "\" is the current directory.");
                    });
        folders["/pub"] = "";
        ASSERT_TRUE(s.LogIn());
    }
    void TearDown() override { s.p.engine.Disconnect(); }

    void AddFolder(const std::string& path, const std::string& listing) {
        std::lock_guard lock(treeMutex);
        folders[path] = listing;
    }
    // A remote file the server lists in its folder and serves; its bytes are returned.
    std::string Serve(const std::string& path, std::size_t size) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + (i + path.size()) % 26);
        s.server.setFile(path, content);
        return content;
    }
    bool EnterPub() {
        return s.Run([this] { s.p.engine.ChangeDirectory("/pub"); }, "DirectoryChanged");
    }
    bool WaitEnded() { return !ended.isEmpty() || ended.wait(kWaitMs); }
    bool Completed() { return !ended.isEmpty() && ended.first().at(0).toBool(); }
    QString LocalPath(const char* relative) const { return local.filePath(QString::fromLatin1(relative)); }
    std::vector<std::string> SentStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& command : s.Sent())
            if (command.rfind(prefix, 0) == 0) found.push_back(command);
        return found;
    }
    bool Logged(const char* fragment) const {
        for (const QString& line : logLines)
            if (line.contains(QString::fromLatin1(fragment))) return true;
        return false;
    }
    QPushButton* Button(const char* name) {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // A text of the window itself (the wait window, a child, has labels of its own).
    QLabel* Label(const char* name) {
        for (QLabel* label : window.findChildren<QLabel*>(QString::fromLatin1(name)))
            if (label->window() == &window) return label;
        return nullptr;
    }
};

// Selected files first, then the files one level down in the order their folders were
// chosen, then two levels down; an empty folder still arrives as an empty local folder,
// and a folder the server enters as one it listed already is not expanded again.
TEST_F(TransferFixture, DownloadOfAFolderTreeGoesBreadthFirst) {
    AddFolder("/pub", Dir("A") + Dir("B") + File("f.txt", 10) + File("other.txt", 5));
    AddFolder("/pub/A", Dir("S") + Dir("self") + File("a.txt", 3));
    AddFolder("/pub/A/S", File("s.txt", 4));
    AddFolder("/pub/A/self", File("a.txt", 3));
    entered["/pub/A/self"] = "/pub/A";
    AddFolder("/pub/B", Dir("E") + Dir("T") + File("b.txt", 6));
    AddFolder("/pub/B/E", "");
    AddFolder("/pub/B/T", File("t.txt", 7));
    std::map<std::string, std::string> content;
    for (const auto& [path, size] : std::map<std::string, std::size_t>{{"/pub/f.txt", 10},
                                                                       {"/pub/A/a.txt", 3},
                                                                       {"/pub/A/S/s.txt", 4},
                                                                       {"/pub/B/b.txt", 6},
                                                                       {"/pub/B/T/t.txt", 7}})
        content[path] = Serve(path, size);
    ASSERT_TRUE(EnterPub());
    s.p.engine.SetNoopInterval(30);
    QSignalSpy running(&window, &TDownloadDialog::RunningChanged);

    ASSERT_TRUE(window.StartDownload({"A", "B"}, {"f.txt"}, local.path()));
    EXPECT_TRUE(window.Running());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(s.p.engine.NoopInterval(), 30);
    ASSERT_EQ(window.Jobs().Count(), 5);
    const TJob& first = window.Jobs().At(0);
    EXPECT_EQ(first.Filename, "f.txt");
    EXPECT_EQ(first.sourse, "/pub");
    EXPECT_EQ(first.destination, local.path().toStdString());
    const TJob& deep = window.Jobs().At(3);
    EXPECT_EQ(deep.Filename, "s.txt");
    EXPECT_EQ(deep.size, "4");
    EXPECT_EQ(deep.sourse, "/pub/A/S");
    EXPECT_EQ(deep.destination, LocalPath("A/S").toStdString());
    EXPECT_EQ(deep.Type, "File");
    EXPECT_EQ(deep.Jobtype, "Download");
    EXPECT_EQ(window.State().QueueBytes, 30);
    EXPECT_EQ(window.State().JobsTotal, 5);
    EXPECT_TRUE(QDir(LocalPath("B/E")).exists());
    EXPECT_FALSE(QDir(LocalPath("A/self")).exists());
    EXPECT_TRUE(Logged("/pub/A/self"));

    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_TRUE(Completed());
    EXPECT_FALSE(window.Running());
    EXPECT_FALSE(window.isVisible());
    const std::vector<std::string> expected = {"RETR /pub/f.txt", "RETR /pub/A/a.txt", "RETR /pub/B/b.txt",
                                               "RETR /pub/A/S/s.txt", "RETR /pub/B/T/t.txt"};
    EXPECT_EQ(SentStartingWith("RETR"), expected);
    for (const auto& [local_, remote] : std::map<const char*, std::string>{{"f.txt", "/pub/f.txt"},
                                                                           {"A/a.txt", "/pub/A/a.txt"},
                                                                           {"A/S/s.txt", "/pub/A/S/s.txt"},
                                                                           {"B/b.txt", "/pub/B/b.txt"},
                                                                           {"B/T/t.txt", "/pub/B/T/t.txt"}})
        EXPECT_EQ(ReadLocal(LocalPath(local_)), content[remote]) << local_;
    EXPECT_FALSE(QFile::exists(LocalPath("other.txt")));
    // Back in the request's folder once the last file is in.
    ASSERT_TRUE(s.p.WaitFor([&] { return s.Sent().back() == "CWD /pub"; }));
    EXPECT_EQ(window.State().JobsStarted, 0);
    ASSERT_EQ(running.count(), 2);
    EXPECT_TRUE(running.at(0).at(0).toBool());
    EXPECT_FALSE(running.at(1).at(0).toBool());
}

TEST_F(TransferFixture, NamesThatWouldLeaveTheTargetFolderAreRefused) {
    AddFolder("/pub", Dir("A") + File("../../up.txt", 1));
    AddFolder("/pub/A", File("../../../etc/evil", 3) + File("x/y", 2) + File(".ok", 2) + Dir("../../D"));
    Serve("/pub/A/.ok", 2);
    ASSERT_TRUE(EnterPub());

    ASSERT_TRUE(window.StartDownload({"A"}, {"../../up.txt"}, local.path()));
    ASSERT_EQ(window.Jobs().Count(), 1);
    EXPECT_EQ(window.Jobs().At(0).Filename, ".ok");
    for (const char* name : {"../../up.txt", "../../../etc/evil", "x/y", "../../D"})
        EXPECT_TRUE(Logged(name)) << name;
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(SentStartingWith("RETR"), std::vector<std::string>{"RETR /pub/A/.ok"});
    EXPECT_EQ(SentStartingWith("CWD /pub/A/"), std::vector<std::string>{});
    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("A")});
}

// A server that names every level anew (a link to "." seen through logical paths).
TEST_F(TransferFixture, ExpansionStopsAt64Levels) {
    extraFolder = [](const std::string& path, std::string& listing) {
        if (path.rfind("/pub/loop", 0) != 0) return false;
        listing = Dir("loop");
        return true;
    };
    AddFolder("/pub", Dir("loop"));
    ASSERT_TRUE(EnterPub());

    ASSERT_TRUE(window.StartDownload({"loop"}, {}, local.path()));
    EXPECT_EQ(window.Jobs().Count(), 0);
    std::string levels = "/pub";
    for (int i = 0; i < 64; ++i)
        levels += "/loop";
    EXPECT_EQ(SentStartingWith("CWD /pub/loop").size(), 64u);
    EXPECT_EQ(SentStartingWith("CWD /pub/loop").back(), "CWD " + levels);
    EXPECT_TRUE(Logged("64 levels"));
    EXPECT_TRUE(QDir(local.path() + Q(levels.substr(4))).exists());
    ASSERT_TRUE(WaitEnded());
}

// A tree as real Unix servers hold it: links to the folder itself, to folders above,
// to the root, to a folder in the list, to a folder elsewhere, to a file outside and to
// nothing, beside a folder the server refuses and names no local file may hold. The
// build ends after one look into each real folder; every entry left out is named in
// the log; links the server will not enter come down as files; the error sound plays
// once for the build and its queue.
TEST_F(TransferFixture, LinksBackUpDoNotMakeTheTreeEndless) {
    const std::string longName(4000, 'n');
    AddFolder("/pub", Dir("T"));
    AddFolder("/pub/T", Link("self", ".") + Link("up", "..") + Link("root", "/") + Link("top", "/pub") +
                            Link("anc", "../..") + Link("twin", "S") + Link("other", "/data") +
                            Link("out", "../one.bin") + Link("lost", "nowhere") + Link("sneaky", "../T2") +
                            Dir("S") + Dir("Deny") + File("f.txt", 5) + File("bad\r\xe2\x80\xaename", 1) +
                            File(longName, 1));
    AddFolder("/pub/T/S", File("s.txt", 4));
    AddFolder("/pub/T/other", Dir("D") + Link("back", "/pub/T") + File("d.txt", 2));
    AddFolder("/pub/T/other/D", Link("again", "/data") + File("dd.txt", 3));
    AddFolder("/pub/T/sneaky", File("x.txt", 1));
    entered["/pub/T/other"] = "/data";
    entered["/pub/T/other/D"] = "/data/D";
    entered["/pub/T/sneaky"] = "/pub"; // the text said elsewhere; the server says above
    for (const auto& [path, size] : std::map<std::string, std::size_t>{{"/pub/T/f.txt", 5},
                                                                       {"/pub/T/S/s.txt", 4},
                                                                       {"/pub/T/out", 9},
                                                                       {"/pub/T/other/d.txt", 2},
                                                                       {"/pub/T/other/D/dd.txt", 3}})
        Serve(path, size);
    ASSERT_TRUE(EnterPub());
    int errors = 0, sounds = 0;
    QObject context;
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::Error, &context, [&] {
        ++errors;
        if (window.TakeErrorSound()) ++sounds; // as the main window does
    });
    QLabel* text = window.WaitWindow().findChild<QLabel*>(QStringLiteral("Label1"));
    bool textWhole = false;
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::Info, &context,
                     [&](FtpInfo code, const std::string&) {
                         if (code == FtpInfo::ftpStartListing && window.WaitWindow().isVisible())
                             textWhole = text->width() >= text->sizeHint().width();
                     });

    const std::size_t listingsBefore = SentStartingWith("LIST").size();
    ASSERT_TRUE(window.StartDownload({"T"}, {}, local.path()));
    EXPECT_TRUE(textWhole);
    EXPECT_EQ(text->text(), QStringLiteral("Building files list please wait..."));
    EXPECT_EQ(window.WaitWindow().CountsText().toStdString(), "14 folders and 6 files found");
    const std::vector<std::string> entered_ = {"CWD /pub/T",        "CWD /pub/T/S",      "CWD /pub/T/Deny",
                                               "CWD /pub/T/other",  "CWD /pub/T/out",    "CWD /pub/T/lost",
                                               "CWD /pub/T/sneaky", "CWD /pub/T/other/D"};
    EXPECT_EQ(SentStartingWith("CWD /pub/T"), entered_);
    EXPECT_EQ(SentStartingWith("LIST").size() - listingsBefore, 6u);
    for (const char* skipped : {"/pub/T/self", "/pub/T/up", "/pub/T/root", "/pub/T/top", "/pub/T/anc",
                                "/pub/T/twin", "/pub/T/sneaky", "/pub/T/Deny", "/pub/T/other/back",
                                "/pub/T/other/D/again", "/pub/T/bad\\x0d\\u202ename", "4000 bytes"})
        EXPECT_TRUE(Logged(skipped)) << skipped;
    for (const QString& line : logLines)
        EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QChar(0x202E))) << line.toStdString();

    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    const std::vector<std::string> retrieved = {"RETR /pub/T/f.txt",       "RETR /pub/T/S/s.txt",
                                                "RETR /pub/T/out",         "RETR /pub/T/lost",
                                                "RETR /pub/T/other/d.txt", "RETR /pub/T/other/D/dd.txt"};
    EXPECT_EQ(SentStartingWith("RETR"), retrieved);
    QStringList made;
    for (QDirIterator it(LocalPath("T"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        made.append(QDir(LocalPath("T")).relativeFilePath(it.next()));
    made.sort();
    EXPECT_EQ(made, (QStringList{Q("S"), Q("S/s.txt"), Q("f.txt"), Q("other"), Q("other/D"),
                                 Q("other/D/dd.txt"), Q("other/d.txt"), Q("out")}));
    EXPECT_GE(errors, 4); // Deny, out and lost refused, lost not found
    EXPECT_EQ(sounds, 1);

    // The next queue may sound again.
    ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
    ended.clear();
    QTemporaryDir again;
    ASSERT_TRUE(window.StartDownload({"T"}, {}, again.path()));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(sounds, 2);
}

// Each time the list grows by another block of entries the user is asked; No stops
// the build as Cancel does, Yes goes on to the next question.
TEST_F(TransferFixture, AGrowingListAsksWhetherToGoOn) {
    AddFolder("/pub", Dir("A") + Dir("B"));
    AddFolder("/pub/A", File("1", 1) + File("2", 1) + File("3", 1));
    AddFolder("/pub/B", File("4", 1) + File("5", 1) + File("6", 1));
    ASSERT_TRUE(EnterPub());
    window.SetEntriesPerQuestion(4);
    for (const bool goOn : {false, true}) {
        std::vector<std::int64_t> asked;
        window.AskGoOnHook = [&](std::int64_t entries) {
            asked.push_back(entries);
            return goOn;
        };
        ended.clear();
        logLines.clear();
        EXPECT_EQ(window.StartDownload({"A", "B"}, {}, local.path()), goOn);
        EXPECT_EQ(asked, (goOn ? std::vector<std::int64_t>{5, 8} : std::vector<std::int64_t>{5}));
        EXPECT_EQ(Logged("stopped at 5 entries"), !goOn);
        if (goOn) {
            EXPECT_EQ(window.Jobs().Count(), 6);
            ASSERT_TRUE(WaitEnded());
        } else {
            EXPECT_TRUE(window.Jobs().Empty());
            EXPECT_TRUE(SentStartingWith("CWD /pub/B").empty());
        }
        ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
    }
}

TEST_F(TransferFixture, UploadSendsTheChosenFilesAndEveryFileOfAChosenFolder) {
    QDir dir(local.path());
    const auto write = [&](const char* relative, const char* text) {
        QFile file(dir.filePath(QString::fromLatin1(relative)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    ASSERT_TRUE(dir.mkpath(QStringLiteral("F/G")));
    write("a.txt", "alpha");
    write("a.txt.bak", "backup");
    write("F/x.txt", "ex");
    write("F/G/y.txt", "why");
    ASSERT_TRUE(EnterPub());

    // The listing after each file keeps the engine busy when the next is offered: that
    // refusal must not count as a started file. (No interval: every file is listed.)
    window.SetRelistInterval(0);
    std::vector<std::int64_t> counted;
    QObject context;
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::FileStored, &context,
                     [&] { counted.push_back(window.State().JobsStarted); });

    ASSERT_TRUE(
        window.StartUpload({dir.filePath(QStringLiteral("a.txt")), dir.filePath(QStringLiteral("F"))}));
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    // (The window hears each end first; the last one ends the queue and resets the count.)
    EXPECT_EQ(counted, (std::vector<std::int64_t>{1, 2, 0}));
    EXPECT_TRUE(Completed());
    const std::vector<std::string> expected = {"STOR /pub/a.txt", "STOR /pub/y.txt", "STOR /pub/x.txt"};
    EXPECT_EQ(SentStartingWith("STOR"), expected);
    EXPECT_EQ(s.server.stored("/pub/a.txt"), "alpha");
    EXPECT_EQ(s.server.stored("/pub/x.txt"), "ex");
    EXPECT_EQ(s.server.stored("/pub/y.txt"), "why");
    // The folder is listed again after each file, and the session ends where it began.
    EXPECT_EQ(SentStartingWith("LIST").size(), 3u);
    ASSERT_TRUE(s.p.WaitFor([&] { return s.Sent().back() == "CWD /pub"; }));
}

// Local entries an upload leaves out (a name no command can carry, something that is
// neither file nor folder) are each named in the log, escaped; the rest goes up.
TEST_F(TransferFixture, AnUploadNamesWhatItLeavesOut) {
    QDir dir(local.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("F")));
    for (const char* name : {"F/ok.txt", "F/a\rb.txt"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("F/pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(EnterPub());

    ASSERT_TRUE(window.StartUpload({dir.filePath(QStringLiteral("F"))}));
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_EQ(SentStartingWith("STOR"), std::vector<std::string>{"STOR /pub/ok.txt"});
    EXPECT_TRUE(Logged("F/a\\x0db.txt: the name holds a line break (\\x0d)"));
    EXPECT_TRUE(Logged("F/pipe: not a file or folder"));
    for (const QString& line : logLines)
        EXPECT_FALSE(line.contains(QLatin1Char('\r'))) << line.toStdString();
}

// The first file stalls after two bytes until the client aborts it.
struct StalledFixture : TransferFixture {
    std::string second, third;
    void SetUp() override {
        TransferFixture::SetUp();
        AddFolder("/pub", File("one", 100) + File("two", 50) + File("three", 20));
        Serve("/pub/one", 100);
        second = Serve("/pub/two", 50);
        third = Serve("/pub/three", 20);
        ASSERT_TRUE(EnterPub());
        ASSERT_TRUE(window.StartDownload({}, {"one", "two", "three"}, local.path()));
        TransferScript stall; // the list is built; the first tick asks for the first file
        stall.stallAfter = 2;
        s.server.setTransfer(stall);
        ASSERT_TRUE(s.p.WaitFor([&] { return !SentStartingWith("RETR /pub/one").empty(); }));
        s.server.setTransfer(TransferScript{});
        ASSERT_TRUE(s.p.WaitFor([&] { return QFileInfo(LocalPath("one")).size() == 2; }));
    }
};

TEST_F(StalledFixture, SkipAbortsTheFileAndTheQueueGoesOn) {
    QLabel* counter = Label("Label8");
    ASSERT_TRUE(s.p.WaitFor([&] { return counter->text() == QStringLiteral("1 of 3"); }));
    QLabel* speed = Label("Label1");
    ASSERT_TRUE(s.p.WaitFor([&] { return !speed->text().isEmpty(); }));
    QTest::mouseClick(Button("SkipButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_TRUE(Completed());
    EXPECT_FALSE(SentStartingWith("ABOR").empty());
    const std::vector<std::string> expected = {"RETR /pub/one", "RETR /pub/two", "RETR /pub/three"};
    EXPECT_EQ(SentStartingWith("RETR"), expected);
    EXPECT_EQ(ReadLocal(LocalPath("two")), second);
    EXPECT_EQ(ReadLocal(LocalPath("three")), third);
    EXPECT_EQ(QFileInfo(LocalPath("one")).size(), 2); // a partly written file stays as it is
}

TEST_F(StalledFixture, CancelDropsTheQueueAndReturnsOnceTheEngineIsIdle) {
    QSignalSpy open(&window, &TDownloadDialog::OpenPendingFile);
    window.ExecutePending = true;
    QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.Jobs().Empty());
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_FALSE(Completed());
    EXPECT_FALSE(window.Running());
    // The return to the folder follows the aborted file's end.
    ASSERT_TRUE(s.p.WaitFor([&] {
        const std::vector<std::string> sent = s.Sent();
        const auto abor = std::find(sent.begin(), sent.end(), "ABOR");
        return abor != sent.end() && std::find(abor, sent.end(), "CWD /pub") != sent.end();
    })) << s.p.conversation;
    EXPECT_EQ(SentStartingWith("RETR"), std::vector<std::string>{"RETR /pub/one"});
    EXPECT_FALSE(QFile::exists(LocalPath("two")));
    EXPECT_EQ(open.count(), 0);
    // The session is fit for the next command.
    ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
    ASSERT_TRUE(s.List(File("next", 1))) << s.p.conversation;
}

// A resumed file: its speed counts the bytes this transfer moved (not the offset it
// started from) over the time it has run, also while no data comes; neither a speed nor
// a remaining time shows before a second of it has passed.
TEST_F(TransferFixture, AResumedFileShowsOnlyItsOwnRate) {
    AddFolder("/pub", File("big", 100000));
    Serve("/pub/big", 100000);
    {
        QFile partial(LocalPath("big"));
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write(QByteArray(40000, 'x'));
    }
    s.p.answer = [](TVeskInfoNeeded need, const std::string& value) -> std::string {
        return need == TVeskInfoNeeded::niOverwrite ? "Resume" : value;
    };
    ASSERT_TRUE(EnterPub());
    QLabel* sizes = Label("Label1");
    QLabel* left = Label("Label4");
    QLabel* queue = Label("Label7");
    // The speed in a line "... at 1,234.56 Kb/s"; -1 when it shows none.
    const auto speed = [](const QString& line) {
        const qsizetype at = line.indexOf(QStringLiteral(" at "));
        if (at < 0) return -1.0;
        return QLocale().toDouble(line.mid(at + 4).section(QLatin1Char(' '), 0, 0));
    };
    constexpr std::int64_t kMoved = 8192;
    constexpr double kMostKbs = kMoved / 1024.0; // those bytes over a second at the least

    std::vector<QString> early; // the lines of the ticks before a remaining time showed
    QObject context;
    QObject::connect(window.findChild<QTimer*>(QStringLiteral("Timer1")), &QTimer::timeout, &context, [&] {
        if (left->text().isEmpty()) early.push_back(sizes->text());
    });
    ASSERT_TRUE(window.StartDownload({}, {"big"}, local.path()));
    TransferScript stall;
    stall.stallAfter = kMoved;
    s.server.setTransfer(stall);
    ASSERT_TRUE(s.p.WaitFor([&] { return QFileInfo(LocalPath("big")).size() == 40000 + kMoved; }))
        << s.p.conversation;
    s.server.setTransfer(TransferScript{});
    EXPECT_EQ(SentStartingWith("REST 40000").size(), 1u);

    ASSERT_TRUE(s.p.WaitFor([&] { return !left->text().isEmpty(); }, kWaitMs));
    for (const QString& line : early)
        EXPECT_EQ(speed(line), -1.0) << line.toStdString();
    EXPECT_GT(speed(sizes->text()), 0.0) << sizes->text().toStdString();
    EXPECT_LE(speed(sizes->text()), kMostKbs) << sizes->text().toStdString();
    EXPECT_LE(speed(queue->text()), kMostKbs) << queue->text().toStdString();
    // The 51,808 bytes still to come at no more than 8 Kb/s.
    const QRegularExpressionMatch time =
        QRegularExpression(QStringLiteral("^(\\d+) minutes (\\d+) seconds remaining$")).match(left->text());
    ASSERT_TRUE(time.hasMatch()) << left->text().toStdString();
    EXPECT_GE(time.captured(1).toInt() * 60 + time.captured(2).toInt(), 6) << left->text().toStdString();

    QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
}

// The file-exists question skips a file inside the engine's call: the engine ends it
// without a completion event, the answer removes the job, and the queue goes on.
TEST_F(TransferFixture, AFileSkippedAtTheQuestionLeavesTheQueueGoing) {
    AddFolder("/pub", File("one", 10) + File("two", 10));
    Serve("/pub/one", 10);
    const std::string two = Serve("/pub/two", 10);
    {
        QFile existing(LocalPath("one"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    std::vector<std::string> asked;
    s.p.answer = [&](TVeskInfoNeeded need, const std::string& value) -> std::string {
        if (need != TVeskInfoNeeded::niOverwrite) return value;
        asked.push_back(window.CurrentJobName());
        window.RemoveTopJob();
        window.StartNextJob(); // refused: the engine is inside the question
        return "Cancel";
    };
    ASSERT_TRUE(EnterPub());
    QSignalSpy open(&window, &TDownloadDialog::OpenPendingFile);
    window.ExecutePending = true;

    ASSERT_TRUE(window.StartDownload({}, {"one", "two"}, local.path()));
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_TRUE(Completed());
    EXPECT_EQ(asked, std::vector<std::string>{"one"});
    EXPECT_EQ(SentStartingWith("RETR"), std::vector<std::string>{"RETR /pub/two"});
    EXPECT_EQ(ReadLocal(LocalPath("one")), "mine");
    EXPECT_EQ(ReadLocal(LocalPath("two")), two);
    // The pending Execute request opens its file instead of the sound.
    EXPECT_EQ(open.count(), 1);
    EXPECT_FALSE(window.ExecutePending);
}

// A file the engine cannot even start (its local name is taken by a folder) ends at once
// with an error and its completion event; the queue drops it with a log line naming it,
// does not count it, and goes on.
TEST_F(TransferFixture, AFileThatCannotStartIsDropped) {
    AddFolder("/pub", File("one", 10) + File("two", 10));
    Serve("/pub/one", 10);
    const std::string two = Serve("/pub/two", 10);
    ASSERT_TRUE(QDir(local.path()).mkdir(QStringLiteral("one")));
    ASSERT_TRUE(EnterPub());
    std::vector<std::int64_t> counted;
    QObject context;
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::FileReceived, &context,
                     [&] { counted.push_back(window.State().JobsStarted); });

    ASSERT_TRUE(window.StartDownload({}, {"one", "two"}, local.path()));
    ASSERT_EQ(window.Jobs().Count(), 2);
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_TRUE(Logged("Skipped /pub/one: "));
    EXPECT_EQ(SentStartingWith("RETR"), std::vector<std::string>{"RETR /pub/two"});
    EXPECT_EQ(ReadLocal(LocalPath("two")), two);
    // (The window hears each end first: after the first one the second has started.)
    EXPECT_EQ(counted, (std::vector<std::int64_t>{1, 0}));
}

TEST_F(TransferFixture, ALostConnectionEndsTheQueueWithALogLine) {
    AddFolder("/pub", File("one", 10) + File("two", 10) + File("three", 10));
    Serve("/pub/one", 10);
    Serve("/pub/three", 10);
    s.server.on(ScriptedFtpServer::Match::Line, "RETR /pub/two",
                [](FtpSession& session, const std::string&) { session.closeControl(); });
    ASSERT_TRUE(EnterPub());

    ASSERT_TRUE(window.StartDownload({}, {"one", "two", "three"}, local.path()));
    ASSERT_TRUE(WaitEnded()) << s.p.conversation;
    EXPECT_FALSE(Completed());
    EXPECT_FALSE(window.Running());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(Logged("connection was lost")) << (logLines.empty() ? "" : logLines.back().toStdString());
    EXPECT_TRUE(QFile::exists(LocalPath("one")));
    EXPECT_TRUE(SentStartingWith("RETR /pub/three").empty());
}

// Cancel in the wait window while the second of three folders is being listed.
TEST_F(TransferFixture, WaitWindowCancelStopsTheBuild) {
    AddFolder("/pub", Dir("A") + Dir("B") + Dir("C"));
    for (const char* name : {"/pub/A", "/pub/B", "/pub/C"})
        AddFolder(name, File("f", 1));
    ASSERT_TRUE(EnterPub());
    s.p.engine.SetNoopInterval(30);
    int listings = 0;
    QObject context;
    QObject::connect(EngineEvents::Of(&s.p.engine), &EngineEvents::Info, &context,
                     [&](FtpInfo code, const std::string&) {
                         if (code != FtpInfo::ftpStartListing || ++listings != 3) return;
                         QTimer::singleShot(0, &context, [&] {
                             EXPECT_TRUE(window.WaitWindow().isVisible());
                             QTest::mouseClick(window.WaitWindow().CancelButton(), Qt::LeftButton);
                         });
                     });

    EXPECT_FALSE(window.StartDownload({"A", "B", "C"}, {}, local.path()));
    EXPECT_EQ(listings, 3);
    EXPECT_TRUE(window.Jobs().Empty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.WaitWindow().isVisible());
    EXPECT_FALSE(window.Running());
    EXPECT_FALSE(window.State().QueueStopped);
    EXPECT_EQ(s.p.engine.NoopInterval(), 30);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_FALSE(Completed());
    EXPECT_TRUE(SentStartingWith("CWD /pub/C").empty());
    EXPECT_TRUE(SentStartingWith("RETR").empty());
    ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }));
    ASSERT_TRUE(s.List(File("next", 1))) << s.p.conversation;
}

} // namespace
