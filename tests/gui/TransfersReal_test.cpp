// The transfer window against a real pyftpdlib: a folder tree with an empty folder and
// links back up comes down breadth-first and ends; chosen files and a folder go up;
// a tree going up stops at Cancel.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/transfers/DownloadStatus.h"
#include "engine/session/EngineEvents.h"
#include "gui/GuiSession.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Each test starts pyftpdlib, builds a TDownloadDialog on an EngineProbe's engine, logs in and
// enters a folder, then starts a download or upload and waits for QueueEnded, whose first argument
// tells a completed queue from a stopped one. The probe's traceOut records the commands sent after
// ClearRecords, so the tests check RETR, CWD and STOR lines there and compare files on both sides
// with RealFtpServer::content. kWaitMs bounds each wait at 60 seconds.
constexpr int kWaitMs = 60000;

// A missing file reads as "<missing>", so a comparison fails showing that text rather than an
// empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RealTransferFixture : ::testing::Test {
    std::unique_ptr<RealFtpServer> server;
    CacheFolderForTest cache;
    EngineProbe p;
    QTemporaryDir local;
    std::vector<QString> logLines;
    std::unique_ptr<TDownloadDialog> window;

    void SetUp() override {
        CORVANE_REQUIRE_REAL_FTP_SERVER(RealFtpServer::Kind::Pyftpdlib);
        std::string error;
        server = RealFtpServer::Start(RealFtpServer::Kind::Pyftpdlib, {}, &error);
        ASSERT_TRUE(server) << error;
        // The window's log lines are collected so tests can look for the messages about skipped
        // links.
        window = std::make_unique<TDownloadDialog>(p.engine, nullptr, nullptr,
                                                   [this](const QString& line) { logLines.push_back(line); });
        window->SetTickInterval(5);
    }
    void TearDown() override {
        window.reset();
        p.engine.Disconnect();
    }
    bool LogInAndEnter(const std::string& folder) {
        if (!p.LoginTo(server->port(), server->user(), server->password())) return false;
        // Records are cleared after login so traceOut holds only the commands of the test itself.
        p.ClearRecords();
        p.engine.ChangeDirectory(folder);
        // Checked after DirectoryChanged, so arriving in any other folder counts as failure.
        return p.WaitForEvent("DirectoryChanged", kWaitMs) && p.engine.CurrentDirectory == folder;
    }
    // The signal may have fired before the wait starts, so a spy already holding it counts as
    // ended.
    bool RunToEnd(QSignalSpy& ended) { return !ended.isEmpty() || ended.wait(kWaitMs); }
    std::vector<std::string> Retrieved() const {
        std::vector<std::string> found;
        for (const std::string& command : p.traceOut)
            if (command.rfind("RETR ", 0) == 0) found.push_back(command.substr(0, command.size() - 2));
        return found;
    }
};

// Links to the folder itself, to folders above and to one in the list are not
// followed; a link to a file outside comes down as a file, one to nothing is tried once.
TEST_F(RealTransferFixture, FolderTreeWithLinksBackUpComesDownAndEnds) {
    server->makeFile("pub/A/a.bin", 3000);
    server->makeFile("pub/A/S/s.bin", 70000);
    server->makeFolder("pub/A/E");
    server->makeFile("pub/B/b.bin", 10);
    server->makeFile("pub/one.bin", 20);
    server->makeFolder("pub/Loop");
    // Four links point at folders: the folder itself, its parent, the root above that and the
    // chosen sibling A; following any would revisit a folder.
    const std::filesystem::path loop = server->root() / "pub/Loop";
    for (const auto& [name, target] :
         std::map<std::string, std::string>{{"self", "."}, {"up", ".."}, {"top", "../.."}, {"twin", "../A"}})
        std::filesystem::create_directory_symlink(target, loop / name);
    // out points at a file outside the chosen folders, lost at nothing.
    std::filesystem::create_symlink("../one.bin", loop / "out");
    std::filesystem::create_symlink("nowhere", loop / "lost");
    server->makeFile("pub/unchosen.bin", 5);
    ASSERT_TRUE(LogInAndEnter("/pub")) << server->logTail();
    QSignalSpy ended(window.get(), &TDownloadDialog::QueueEnded);

    // Only A, B and Loop are chosen, so one.bin and unchosen.bin are not fetched except through
    // the out link.
    ASSERT_TRUE(window->StartDownload({"A", "B", "Loop"}, {}, local.path()));
    ASSERT_TRUE(RunToEnd(ended)) << p.conversation;
    EXPECT_TRUE(ended.first().at(0).toBool());
    // The server lists in directory order: the two first-level files come first in
    // either order, then the second-level one, then the links taken as files.
    std::vector<std::string> retrieved = Retrieved();
    ASSERT_EQ(retrieved.size(), 5u) << p.conversation;
    // Sorting the first two and the last two lets each pair arrive in any order while s.bin stays
    // third.
    std::sort(retrieved.begin(), retrieved.begin() + 2);
    std::sort(retrieved.begin() + 3, retrieved.end());
    EXPECT_EQ(retrieved,
              (std::vector<std::string>{"RETR /pub/A/a.bin", "RETR /pub/B/b.bin", "RETR /pub/A/S/s.bin",
                                        "RETR /pub/Loop/lost", "RETR /pub/Loop/out"}));
    std::vector<std::string> entered;
    for (const std::string& command : p.traceOut)
        if (command.rfind("CWD /pub/", 0) == 0) entered.push_back(command.substr(0, command.size() - 2));
    std::sort(entered.begin(), entered.end());
    // lost and out are tried with CWD before being taken as files, while the four skipped links
    // never get a CWD.
    EXPECT_EQ(entered,
              (std::vector<std::string>{"CWD /pub/A", "CWD /pub/A/E", "CWD /pub/A/S", "CWD /pub/B",
                                        "CWD /pub/Loop", "CWD /pub/Loop/lost", "CWD /pub/Loop/out"}));
    const std::filesystem::path target = local.path().toStdString();
    EXPECT_EQ(ReadFile(target / "A/a.bin"), RealFtpServer::content(0, 3000));
    EXPECT_EQ(ReadFile(target / "A/S/s.bin"), RealFtpServer::content(0, 70000));
    EXPECT_EQ(ReadFile(target / "B/b.bin"), RealFtpServer::content(0, 10));
    EXPECT_EQ(ReadFile(target / "Loop/out"), RealFtpServer::content(0, 20));
    EXPECT_TRUE(std::filesystem::is_directory(target / "A/E"));
    // The failed retrieval of lost leaves no local file.
    EXPECT_FALSE(std::filesystem::exists(target / "Loop/lost"));
    EXPECT_FALSE(std::filesystem::exists(target / "unchosen.bin"));
    // Each skipped link is named in the window's log.
    for (const char* link : {"/pub/Loop/self", "/pub/Loop/up", "/pub/Loop/top", "/pub/Loop/twin"})
        EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [&](const QString& line) {
            return line.contains(QString::fromLatin1(link));
        })) << link;
    ASSERT_TRUE(p.WaitFor([&] { return !p.engine.Busy; }, kWaitMs));
    // After the queue the engine is back in the folder it started from.
    EXPECT_EQ(p.engine.CurrentDirectory, "/pub");
}

TEST_F(RealTransferFixture, ChosenFilesAndAFolderGoUp) {
    server->makeWritableFolder("up");
    QDir dir(local.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("F/G")));
    // An ASSERT inside the lambda only returns from the lambda, so a failed open skips just that
    // write.
    const auto write = [&](const char* relative, const std::string& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(relative)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    };
    write("one.bin", RealFtpServer::content(0, 100000));
    write("one.bin.bak", "not chosen");
    write("F/x.txt", "ex");
    write("F/G/y.txt", "why");
    ASSERT_TRUE(LogInAndEnter("/up")) << server->logTail();
    QSignalSpy ended(window.get(), &TDownloadDialog::QueueEnded);

    // The default layout puts the folder's files, nested ones included, straight into the current
    // folder, as the checks on x.txt, y.txt and the absent F show.
    ASSERT_TRUE(
        window->StartUpload({dir.filePath(QStringLiteral("one.bin")), dir.filePath(QStringLiteral("F"))}));
    ASSERT_TRUE(RunToEnd(ended)) << p.conversation;
    EXPECT_TRUE(ended.first().at(0).toBool());
    const std::filesystem::path up = server->root() / "up";
    EXPECT_EQ(ReadFile(up / "one.bin"), RealFtpServer::content(0, 100000));
    EXPECT_EQ(ReadFile(up / "x.txt"), "ex");
    EXPECT_EQ(ReadFile(up / "y.txt"), "why");
    EXPECT_FALSE(std::filesystem::exists(up / "one.bin.bak"));
    EXPECT_FALSE(std::filesystem::exists(up / "F"));
}

TEST_F(RealTransferFixture, ATreeGoingUpMakesItsFolderFirstAndStopsAtCancel) {
    server->makeWritableFolder("up");
    QDir dir(local.path());
    for (const char* folder : {"T/S1", "T/S2"}) {
        ASSERT_TRUE(dir.mkpath(QString::fromLatin1(folder)));
        QFile file(dir.filePath(QString::fromLatin1(folder) + QStringLiteral("/f.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0123456789");
    }
    ASSERT_TRUE(LogInAndEnter("/up")) << server->logTail();
    QSignalSpy ended(window.get(), &TDownloadDialog::QueueEnded);
    std::int64_t filesCounted = -1;
    // On the first folder made, the job total is recorded and Cancel pressed, so the upload stops
    // before any file goes up.
    QObject::connect(EngineEvents::Of(&p.engine), &EngineEvents::DirectoryCreated, window.get(), [&] {
        if (filesCounted < 0) filesCounted = window->State().JobsTotal;
        window->CancelButtonClick();
    });

    // The Tree layout recreates T under /up, making the folder before sending files.
    ASSERT_TRUE(window->StartUpload({dir.filePath(QStringLiteral("T"))}, "/up", TUploadLayout::Tree));
    ASSERT_TRUE(RunToEnd(ended)) << p.conversation;
    // false marks a queue that did not complete.
    EXPECT_FALSE(ended.first().at(0).toBool());
    EXPECT_EQ(filesCounted, 2); // folders are not counted as files
    EXPECT_TRUE(std::filesystem::is_directory(server->root() / "up/T"));
    // rfind at 0 not returning 0 means no command starts with STOR.
    for (const std::string& command : p.traceOut)
        EXPECT_NE(command.rfind("STOR", 0), 0u) << command;
}

} // namespace
