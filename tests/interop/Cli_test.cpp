// corvane-cli end to end against real servers (and the scripted one where a server
// must misbehave), and anonymous engine logins on all three servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CliRun.h"
#include "support/EngineProbe.h"
#include "support/RealFtpServer.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Kind = RealFtpServer::Kind;

namespace {

// What the user reads: words, not the engine's identifiers ("ftpAccessDenied").
void ExpectInWords(const std::string& message) {
    EXPECT_FALSE(std::regex_search(message, std::regex("ftp[a-z]*[A-Z]"))) << message;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CliInterop : public ::testing::Test {
protected:
    void SetUp() override { Serve(Kind::Vsftpd); }
    void Serve(Kind kind, RealFtpServer::Options options = {}) {
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        std::string error;
        server_ = RealFtpServer::Start(kind, options, &error);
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
        const std::string host = server_->address() == "::1" ? "[::1]" : server_->address();
        return QString::fromStdString("ftp://" + credentials + host + ":" + std::to_string(server_->port()) +
                                      path);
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

    CliResult put =
        RunCli({QStringLiteral("--active"), QStringLiteral("put"), Local("data.bin"), Url("/up/")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_EQ(fs::file_size(server_->root() / "up" / "data.bin"), 200000u);
}

TEST_F(CliInterop, BracketedIPv6AddressesInBothModes) {
    if (!RealFtpServer::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
    RealFtpServer::Options options;
    options.address = "::1";
    server_.reset();
    Serve(Kind::Vsftpd, options);
    server_->makeMixedFolder("mixed");
    server_->makeFile("data.bin", 100000);
    CliResult ls = RunCli({QStringLiteral("-6"), QStringLiteral("ls"), Url("/mixed")});
    ASSERT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_NE(ls.out.find("\tname with blanks.txt\n"), std::string::npos) << ls.out;
    CliResult get =
        RunCli({QStringLiteral("--active"), QStringLiteral("get"), Url("/data.bin"), Local("data.bin")});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(fs::file_size(local_ / "data.bin"), 100000u);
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
    EXPECT_NE(missing.err.find("Access denied or file not found (server: 550 "), std::string::npos)
        << missing.err;
    CliResult noFile = RunCli({QStringLiteral("get"), Url("/nothing-here"), Local("x")});
    EXPECT_EQ(noFile.exitCode, 1);
    CliResult usage = RunCli({QStringLiteral("frobnicate")});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(CliInterop, WrongPasswordFailsAndNoPasswordIsPrinted) {
    const QString url = QString::fromStdString(
        "ftp://" + server_->user() + ":Wr0ngSecret@127.0.0.1:" + std::to_string(server_->port()) + "/");
    CliResult result = RunCli({QStringLiteral("-v"), QStringLiteral("ls"), url});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("PASS (**************)"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Wr0ngSecret"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Wr0ngSecret"), std::string::npos);
    EXPECT_NE(result.err.find("corvane-cli: Access denied (server: 530 "), std::string::npos) << result.err;
    ExpectInWords(result.err);
}

// A local failure after the login: the login's last reply has nothing to do with it.
TEST_F(CliInterop, LocalFailureQuotesNoReply) {
    server_->makeFile("data.bin", 10);
    const std::string target = (local_ / "no-such-folder" / "data.bin").string();
    CliResult get = RunCli({QStringLiteral("get"), Url("/data.bin"), QString::fromStdString(target)});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.err.rfind("corvane-cli: ", 0), 0u) << get.err;
    EXPECT_EQ(get.err.find("(server:"), std::string::npos) << get.err;
    ExpectInWords(get.err);
}

TEST(CliMessages, RefusedConnectionNamesHostPortAndReason) {
    // A port that was free a moment ago: nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    const std::string port = std::to_string(ntohs(address.sin_port));

    CliResult result =
        RunCli({QStringLiteral("ls"), QString::fromStdString("ftp://127.0.0.1:" + port + "/")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "corvane-cli: cannot connect to 127.0.0.1 port " + port + ": Connection refused\n");
}

// The data connection fails after the server's 227: that reply is no reason; the
// server's own answer to the listing (425) is.
TEST(CliMessages, DataConnectionFailureQuotesOnlyTheReplyThatEndedIt) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome("220 ready\r\n");
    server.setRefusePassive(true);
    CliResult result =
        RunCli({QStringLiteral("ls"),
                QString::fromStdString("ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("corvane-cli: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("227"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("The server could not open the data connection"), std::string::npos)
        << result.err;
    ExpectInWords(result.err);
}

// A slow server delivers its replies a byte or a few at a time: the log still shows
// each reply line once, whole and marked, continuation lines included.
TEST(CliVerbose, OneMarkedLinePerReplyLine) {
    ScriptedFtpServer server;
    server.useLoginScript();
    std::vector<std::string> bytes;
    for (char c : std::string("220-Welcome\r\n  to the slow server\r\n220 ready\r\n"))
        bytes.emplace_back(1, c);
    server.setWelcomeChunks(bytes, 1);
    server.on(ScriptedFtpServer::Match::Verb, "PWD", [](FtpSession& session, const std::string&) {
        session.sendChunks({"257-", "Some", "where\r\n257 \"/\" is", " the folder\r\n"}, 5);
    });
    server.setListing("-rw-r--r-- 1 u g 5 Jan  1  2003 a.txt\r\n");
    CliResult result =
        RunCli({QStringLiteral("-v"), QStringLiteral("ls"),
                QString::fromStdString("ftp://u:Secret@127.0.0.1:" + std::to_string(server.port()) + "/")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\ta.txt\n"), std::string::npos) << result.out;

    std::vector<std::string> received;
    for (const std::string& line : Lines(result.err)) {
        const std::string mark = line.substr(0, 2);
        EXPECT_TRUE(mark == "< " || mark == "> " || mark == "* ") << "unmarked: " << line;
        if (mark == "< ") received.push_back(line.substr(2));
    }
    ASSERT_GE(received.size(), 5u) << result.err;
    const std::vector<std::string> kWelcome{"220-Welcome", "  to the slow server", "220 ready"};
    EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + 3), kWelcome) << result.err;
    const auto pwd = std::find(received.begin(), received.end(), "257-Somewhere");
    ASSERT_NE(pwd, received.end()) << result.err;
    ASSERT_NE(pwd + 1, received.end());
    EXPECT_EQ(pwd[1], "257 \"/\" is the folder");
    for (const std::string& line : received) {
        const bool known = line == kWelcome[1] || line == "257-Somewhere" ||
                           std::regex_match(line, std::regex("[1-5][0-9][0-9][ -].*"));
        EXPECT_TRUE(known) << "a fragment: " << line;
    }
    EXPECT_NE(result.err.find("> PASS (**************)"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Secret"), std::string::npos) << result.err;
}

// The pure-ftpd login starts in /home/u below the top of what it sees.
class CliLoginFolderInterop : public CliInterop {
protected:
    void SetUp() override { Serve(Kind::PureFtpd, {.loginFolder = "home/u"}); }
};

TEST_F(CliLoginFolderInterop, PathsStartAtTheLoginFolderAndAnEncodedSlashMakesThemAbsolute) {
    server_->makeFile("a.txt", 10);
    server_->makeFile("home/u/a.txt", 20);
    server_->makeFile("home/u/sub/b.txt", 5);
    server_->makeWritableFolder("home/u/up");

    const struct {
        const char* path;
        std::uintmax_t size;
    } kGets[] = {{"/a.txt", 20}, {"/sub/b.txt", 5}, {"/%2Fa.txt", 10}, {"/%2Fhome/u/sub/b.txt", 5}};
    for (const auto& c : kGets) {
        CliResult get = RunCli({QStringLiteral("get"), Url(c.path), Local("got")});
        ASSERT_EQ(get.exitCode, 0) << c.path << ": " << get.err;
        EXPECT_EQ(fs::file_size(local_ / "got"), c.size) << c.path;
        fs::remove(local_ / "got");
    }

    CliResult login = RunCli({QStringLiteral("ls"), Url("/")});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_NE(login.out.find("\tsub\n"), std::string::npos) << login.out;
    EXPECT_EQ(login.out.find("\thome\n"), std::string::npos) << login.out;
    CliResult top = RunCli({QStringLiteral("ls"), Url("/%2F")});
    ASSERT_EQ(top.exitCode, 0) << top.err;
    EXPECT_NE(top.out.find("\thome\n"), std::string::npos) << top.out;

    std::ofstream(local_ / "f.txt") << "hello\n";
    ASSERT_EQ(RunCli({QStringLiteral("put"), Local("f.txt"), Url("/up/")}).exitCode, 0);
    ASSERT_EQ(RunCli({QStringLiteral("mv"), Url("/up/f.txt"), QStringLiteral("up/g.txt")}).exitCode, 0);
    EXPECT_TRUE(fs::exists(server_->root() / "home" / "u" / "up" / "g.txt"));
    EXPECT_FALSE(fs::exists(server_->root() / "up" / "f.txt"));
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
