// corvane-cli end to end against a real server, and anonymous engine logins on all
// three servers.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "support/EngineProbe.h"
#include "support/RealFtpServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;

namespace {

struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

CliResult RunCli(const QStringList& args, const QString& home = {}) {
    QProcess process;
    if (!home.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(CORVANE_BINARY_DIR "/tools/corvane-cli"), args);
    CliResult result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

class CliInterop : public ::testing::Test {
protected:
    void SetUp() override {
        CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
        std::string error;
        server_ = RealFtpServer::Start(Kind::Vsftpd, {}, &error);
        ASSERT_TRUE(server_) << error;
        local_ = fs::temp_directory_path() / ("corvane-cli-" + std::to_string(::getpid()));
        fs::create_directories(local_);
    }
    void TearDown() override {
        if (!local_.empty()) fs::remove_all(local_);
    }
    QString Url(const std::string& path, bool withCredentials = true) const {
        const std::string credentials =
            withCredentials ? server_->user() + ":" + server_->password() + "@" : std::string();
        return QString::fromStdString("ftp://" + credentials + "127.0.0.1:" + std::to_string(server_->port()) + path);
    }
    QString Local(const std::string& name) const { return QString::fromStdString((local_ / name).string()); }

    std::unique_ptr<RealFtpServer> server_;
    fs::path local_;
};

} // namespace

TEST_F(CliInterop, ListsGetsAndPuts) {
    server_->makeMixedFolder("mixed");
    server_->makeFile("data.bin", 200000);
    server_->makeWritableFolder("up");

    CliResult ls = RunCli({QStringLiteral("ls"), Url("/mixed")});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("d\t"), std::string::npos);
    EXPECT_NE(ls.out.find("\tname with blanks.txt\n"), std::string::npos) << ls.out;

    CliResult get = RunCli({QStringLiteral("get"), Url("/data.bin"), Local("data.bin")});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    std::ifstream in(local_ / "data.bin", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, RealFtpServer::content(0, 200000));

    CliResult put = RunCli({QStringLiteral("--active"), QStringLiteral("put"), Local("data.bin"), Url("/up/")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_EQ(fs::file_size(server_->root() / "up" / "data.bin"), 200000u);
}

TEST_F(CliInterop, RemoteCommandsAndTheirFailures) {
    server_->makeWritableFolder("up");
    std::ofstream(local_ / "f.txt") << "hello\n";
    ASSERT_EQ(RunCli({QStringLiteral("put"), Local("f.txt"), Url("/up/f.txt")}).exitCode, 0);
    EXPECT_EQ(RunCli({QStringLiteral("mkdir"), Url("/up/d")}).exitCode, 0);
    EXPECT_EQ(RunCli({QStringLiteral("mv"), Url("/up/f.txt"), QStringLiteral("/up/d/g.txt")}).exitCode, 0);
    EXPECT_TRUE(fs::exists(server_->root() / "up" / "d" / "g.txt"));
    EXPECT_EQ(RunCli({QStringLiteral("chmod"), QStringLiteral("600"), Url("/up/d/g.txt")}).exitCode, 0);
    EXPECT_EQ(fs::status(server_->root() / "up" / "d" / "g.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(RunCli({QStringLiteral("rm"), Url("/up/d/g.txt")}).exitCode, 0);
    EXPECT_EQ(RunCli({QStringLiteral("rmdir"), Url("/up/d")}).exitCode, 0);
    EXPECT_FALSE(fs::exists(server_->root() / "up" / "d"));

    CliResult missing = RunCli({QStringLiteral("rm"), Url("/up/nothing-here")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Access denied or file not found"), std::string::npos) << missing.err;
    CliResult noFile = RunCli({QStringLiteral("get"), Url("/nothing-here"), Local("x")});
    EXPECT_EQ(noFile.exitCode, 1);
    CliResult usage = RunCli({QStringLiteral("frobnicate")});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(CliInterop, WrongPasswordFailsAndNoPasswordIsPrinted) {
    const QString url = QString::fromStdString("ftp://" + server_->user() + ":Wr0ngSecret@127.0.0.1:" +
                                               std::to_string(server_->port()) + "/");
    CliResult result = RunCli({QStringLiteral("-v"), QStringLiteral("ls"), url});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("PASS (**************)"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Wr0ngSecret"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Wr0ngSecret"), std::string::npos);
    EXPECT_NE(result.err.find("ftpAccessDenied"), std::string::npos) << result.err;
}

TEST_F(CliInterop, CredentialsComeFromNetrc) {
    server_->makeFile("data.bin", 10);
    const fs::path home = local_ / "home";
    fs::create_directories(home);
    std::ofstream(home / ".netrc") << "machine 127.0.0.1 login " << server_->user() << " password "
                                   << server_->password() << "\n";
    ::chmod((home / ".netrc").c_str(), 0600);
    CliResult ls = RunCli({QStringLiteral("ls"), Url("/", false)}, QString::fromStdString(home.string()));
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("\tdata.bin\n"), std::string::npos) << ls.out;
}

TEST(AnonymousInterop, EngineLogsInAnonymouslyOnEveryServer) {
    for (Kind kind : RealFtpServer::allKinds()) {
        SCOPED_TRACE(std::string(RealFtpServer::kindName(kind)));
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        std::string error;
        auto server = RealFtpServer::Start(kind, {.anonymous = true}, &error);
        ASSERT_TRUE(server) << error;
        server->makeMixedFolder("mixed");
        EngineProbe probe;
        ASSERT_TRUE(probe.LoginTo(server->port(), "anonymous", std::string(kAnonymousPassword)))
            << ::testing::PrintToString(probe.events) << server->logTail();
        probe.ClearRecords();
        probe.engine.ChangeDirectory("/mixed");
        ASSERT_TRUE(probe.WaitForEvent("DirectoryChanged"));
        probe.engine.Refresh();
        ASSERT_TRUE(probe.WaitForEvent("ListingDone"));
        EXPECT_TRUE(probe.errors.empty()) << probe.conversation;
        EXPECT_GE(probe.engine.Files.IndexOfName("small.txt"), 0) << probe.conversation;
    }
}
