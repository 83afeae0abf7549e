// The real-server harness itself, driven by a plain blocking client: every server kind
// starts on its own root, logs in (named and anonymous), lists over a passive data
// connection inside its range and takes an upload into "up".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/BlockingFtpClient.h"
#include "support/RealFtpServer.h"

namespace {

using corvane::test::BlockingFtpClient;
using corvane::test::ConnectLoopback;
using corvane::test::RealFtpServer;
using corvane::test::Reply;
using Kind = RealFtpServer::Kind;

// Splits text on '\n', removes one trailing '\r' from each line and drops empty lines. For
// example, "a\r\n\r\nb" gives {"a", "b"}.
std::vector<std::string> splitLines(const std::string& data) {
    std::vector<std::string> lines;
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Name of a UNIX "ls -l" line: what follows the eight leading fields, without the
// " -> target" of a link. Enough for our own names (no leading blanks, no " -> ").
std::string unixListName(const std::string& line) {
    // Each pass skips blanks and then moves to the next blank, so after eight fields `at` points
    // at the blank before the name. For "m 1 u g 10 M D T a b", the result is "a b".
    std::size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
        // A line with fewer than eight blank-separated fields gives an empty name. When
        // find_first_not_of returns npos, the find that follows also returns npos, so this check
        // covers that case too.
        if (at == std::string::npos) {
            return {};
        }
    }
    std::string name = line.substr(at + 1);
    // When " -> " is absent, find returns npos and the whole rest of the line is kept.
    return name.substr(0, name.find(" -> "));
}

// One test parameter: a server kind paired with a named or an anonymous login.
struct Case {
    Kind kind;
    bool anonymous;
};

void PrintTo(const Case& param, std::ostream* out) {
    *out << RealFtpServer::kindName(param.kind) << (param.anonymous ? " anonymous" : " named");
}

// std::erase removes every '-' so the name is valid for gtest, then a suffix tells the login kinds
// apart.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name(RealFtpServer::kindName(info.param.kind));
    std::erase(name, '-');
    return name + (info.param.anonymous ? "_anonymous" : "_named");
}

class RealServer : public testing::TestWithParam<Case> {};

TEST_P(RealServer, LogsInListsAndTakesAnUpload) {
    const Case param = GetParam();
    CORVANE_REQUIRE_REAL_FTP_SERVER(param.kind);
    std::string error;
    // Only the server start is timed, and the result is stored as the test property start_ms.
    const auto started = std::chrono::steady_clock::now();
    const auto server = RealFtpServer::Start(param.kind, {.anonymous = param.anonymous}, &error);
    ASSERT_TRUE(server) << error;
    RecordProperty("start_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - started)
                                                    .count()));
    // The names the helper created are the expected content of the LIST that follows.
    const auto expected = server->makeMixedFolder("mixed");

    BlockingFtpClient client(server->port());
    ASSERT_TRUE(client.connected());
    // The server's log tail goes with a failed login, since the reply alone rarely says why it
    // failed.
    const Reply login = client.login(server->user(), server->password());
    ASSERT_EQ(login.code, 230) << login << server->logTail();
    const Reply syst = client.command("SYST");
    EXPECT_EQ(syst.code, 215) << syst;
    // unixListName expects "ls -l" lines, which is what a server reporting UNIX is expected to
    // send.
    EXPECT_NE(syst.text.find("UNIX"), std::string::npos) << syst;
    // Binary type, so the downloaded and uploaded bytes can be compared without line-ending
    // conversion.
    ASSERT_EQ(client.command("TYPE I").code, 200);

    // The login sees the test's own root: anonymous pure-ftpd included.
    ASSERT_EQ(client.command("CWD /mixed").code, 250);
    std::string listing, why;
    int passivePort = 0;
    // The data port the client used is returned, so the test can confirm the server opened it
    // inside its configured passive range.
    ASSERT_TRUE(client.passiveRead("LIST", listing, &passivePort, why)) << why << server->logTail();
    EXPECT_GE(passivePort, server->passiveLow());
    EXPECT_LE(passivePort, server->passiveHigh());
    std::set<std::string> names;
    for (const auto& line : splitLines(listing)) {
        // The "total" summary line is not an entry, and "." and ".." are removed in case a server
        // lists them.
        if (line.rfind("total ", 0) != 0) {
            names.insert(unixListName(line));
        }
    }
    names.erase(".");
    names.erase("..");
    EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end())) << listing;

    std::string content;
    ASSERT_TRUE(client.passiveRead("RETR medium.bin", content, nullptr, why)) << why;
    // The helper's generated content is compared with the download, which makes the check
    // independent of how the file was created.
    EXPECT_TRUE(content == RealFtpServer::content(0, 70000)) << "downloaded bytes differ";

    const std::string upload = RealFtpServer::content(12345, 3000);
    // The upload goes to "up" by absolute path while the working directory is still /mixed.
    ASSERT_TRUE(client.passiveWrite("STOR /up/sent.bin", upload, why)) << why << server->logTail();
    std::ifstream stored(server->root() / "up" / "sent.bin", std::ios::binary);
    // The stored file is read from the server's root on disk, not downloaded again.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == upload) << "stored bytes differ";

    EXPECT_EQ(client.command("QUIT").code, 221);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RealServer,
                         testing::Values(Case{Kind::Pyftpdlib, false}, Case{Kind::Pyftpdlib, true},
                                         Case{Kind::Vsftpd, false}, Case{Kind::Vsftpd, true},
                                         Case{Kind::PureFtpd, false}, Case{Kind::PureFtpd, true}),
                         caseName);

// Two kinds run at once, each on its own ports and its own root.
TEST(RealServerHarness, TwoKindsRunSideBySideOnTheirOwnRoots) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::PureFtpd);
    std::string error;
    const auto vsftpd = RealFtpServer::Start(Kind::Vsftpd, {}, &error);
    ASSERT_TRUE(vsftpd) << error;
    const auto pure = RealFtpServer::Start(Kind::PureFtpd, {}, &error);
    ASSERT_TRUE(pure) << error;
    EXPECT_NE(vsftpd->port(), pure->port());
    // One server's passive range must lie entirely below the other's control port, in one order or
    // the other.
    EXPECT_TRUE(vsftpd->passiveHigh() < pure->port() || pure->passiveHigh() < vsftpd->port());
    vsftpd->makeFile("only-in-vsftpd", 1);
    pure->makeFile("only-in-pure", 1);

    // If NLST lines carry a path, only the part after the last '/' is kept. When there is no '/',
    // rfind returns npos, npos + 1 wraps to 0, and the whole line is kept.
    for (const auto* server : {vsftpd.get(), pure.get()}) {
        BlockingFtpClient client(server->port());
        ASSERT_EQ(client.login(server->user(), server->password()).code, 230);
        std::string nlst, why;
        ASSERT_TRUE(client.passiveRead("NLST", nlst, nullptr, why)) << why;
        std::set<std::string> names;
        for (const auto& line : splitLines(nlst)) {
            names.insert(line.substr(line.rfind('/') + 1));
        }
        const bool isVsftpd = server == vsftpd.get();
        // Each file must appear only in the listing of the server that created it.
        EXPECT_EQ(names.count("only-in-vsftpd"), isVsftpd ? 1U : 0U) << server->kindName() << nlst;
        EXPECT_EQ(names.count("only-in-pure"), isVsftpd ? 0U : 1U) << server->kindName() << nlst;
    }
}

// The port and root are copied before reset, because the server object is gone afterwards.
TEST(RealServerHarness, StoppingTheServerFreesItsPort) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Pyftpdlib);
    std::string error;
    auto server = RealFtpServer::Start(Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    const auto port = server->port();
    const auto root = server->root();
    // Destroying the server must both stop it listening and remove its root folder.
    server.reset();
    EXPECT_FALSE(ConnectLoopback(port)) << "port " << port << " still answers";
    EXPECT_FALSE(std::filesystem::exists(root));
}

// pure-ftpd cuts every listing at 10,000 entries unless started with -L.
TEST(RealServerHarness, PureFtpdListsMoreThanTenThousandEntries) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::PureFtpd);
    std::string error;
    const auto server = RealFtpServer::Start(Kind::PureFtpd, {}, &error);
    ASSERT_TRUE(server) << error;
    // Just above the 10,000-entry cut, so a cut listing would fail the count by 50.
    constexpr int count = 10050;
    server->makeEmptyFiles("many", count);

    BlockingFtpClient client(server->port());
    ASSERT_EQ(client.login(server->user(), server->password()).code, 230);
    ASSERT_EQ(client.command("CWD /many").code, 250);
    std::string listing, why;
    ASSERT_TRUE(client.passiveRead("LIST", listing, nullptr, why)) << why;
    int entries = 0;
    for (const auto& line : splitLines(listing)) {
        // Every line except the "total" summary counts as one entry.
        entries += line.rfind("total ", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(entries, count);
}

} // namespace
