// The real-server harness itself, driven by a plain blocking client: every server kind
// starts on its own root, logs in (named and anonymous), lists over a passive data
// connection inside its range and takes an upload into "up".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RealFtpServer.h"

namespace {

using corvane::test::RealFtpServer;
using Kind = RealFtpServer::Kind;

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeval timeout{10, 0}; // a silent server fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Reply {
    int code = 0;
    std::string text; // all lines, CR LF removed, joined with '\n'
};

std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    return out << reply.text;
}

// The least an FTP client needs: one control connection, replies read whole
// (multi-line aware), passive data connections read to the end.
class BlockingFtpClient {
public:
    explicit BlockingFtpClient(std::uint16_t port) : fd_(connectLoopback(port)) {}
    ~BlockingFtpClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BlockingFtpClient(const BlockingFtpClient&) = delete;
    BlockingFtpClient& operator=(const BlockingFtpClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    Reply readReply() {
        Reply reply;
        std::string line;
        while (readLine(line)) {
            reply.text += (reply.text.empty() ? "" : "\n") + line;
            const bool hasCode = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                 std::isdigit(static_cast<unsigned char>(line[1])) &&
                                 std::isdigit(static_cast<unsigned char>(line[2]));
            if (hasCode && line[3] == ' ') {
                if (reply.code == 0 || std::stoi(line.substr(0, 3)) == reply.code) {
                    reply.code = std::stoi(line.substr(0, 3));
                    return reply;
                }
            } else if (hasCode && line[3] == '-' && reply.code == 0) {
                reply.code = std::stoi(line.substr(0, 3));
            }
        }
        reply.code = -1;
        return reply;
    }

    Reply command(const std::string& line) {
        if (!sendAll(fd_, line + "\r\n")) {
            return Reply{-1, "send failed: " + line};
        }
        return readReply();
    }

    // PASV, then `line` on the control connection; returns the data bytes as sent.
    // *passivePort gets the port the server offered.
    bool passiveRead(const std::string& line, std::string& data, int* passivePort, std::string& why) {
        const int dataFd = startTransfer(line, passivePort, why);
        if (dataFd < 0) {
            return false;
        }
        char buffer[65536];
        for (ssize_t n; (n = ::recv(dataFd, buffer, sizeof buffer, 0)) > 0;) {
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(dataFd);
        const Reply done = readReply();
        why = done.text;
        return done.code == 226 || done.code == 250;
    }

    bool passiveWrite(const std::string& line, std::string_view data, std::string& why) {
        const int dataFd = startTransfer(line, nullptr, why);
        if (dataFd < 0) {
            return false;
        }
        const bool sent = sendAll(dataFd, data);
        ::close(dataFd);
        const Reply done = readReply();
        why = done.text;
        return sent && done.code == 226;
    }

    // Logs in and returns the first reply that is not 220/331, or the failing one.
    Reply login(const std::string& user, const std::string& password) {
        const Reply welcome = readReply();
        if (welcome.code != 220) {
            return welcome;
        }
        const Reply reply = command("USER " + user);
        return reply.code == 331 ? command("PASS " + password) : reply;
    }

private:
    // PASV, connect, send `line`: the data socket once the server said 150/125.
    int startTransfer(const std::string& line, int* passivePort, std::string& why) {
        const int dataFd = openPassive(passivePort, why);
        if (dataFd < 0) {
            return -1;
        }
        const Reply start = command(line);
        if (start.code != 150 && start.code != 125) {
            ::close(dataFd);
            why = line + ": " + start.text;
            return -1;
        }
        return dataFd;
    }

    int openPassive(int* passivePort, std::string& why) {
        const Reply pasv = command("PASV");
        const auto open = pasv.text.find('(');
        unsigned h1, h2, h3, h4, p1, p2;
        if (pasv.code != 227 || open == std::string::npos ||
            std::sscanf(pasv.text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
            why = "PASV: " + pasv.text;
            return -1;
        }
        const int port = static_cast<int>(p1 * 256 + p2);
        if (passivePort) {
            *passivePort = port;
        }
        const int fd = connectLoopback(static_cast<std::uint16_t>(port));
        if (fd < 0) {
            why = "cannot connect to passive port " + std::to_string(port);
        }
        return fd;
    }

    bool readLine(std::string& line) {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buffer_;
};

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
    std::size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
        if (at == std::string::npos) {
            return {};
        }
    }
    std::string name = line.substr(at + 1);
    return name.substr(0, name.find(" -> "));
}

struct Case {
    Kind kind;
    bool anonymous;
};

void PrintTo(const Case& param, std::ostream* out) {
    *out << RealFtpServer::kindName(param.kind) << (param.anonymous ? " anonymous" : " named");
}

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
    const auto started = std::chrono::steady_clock::now();
    const auto server = RealFtpServer::Start(param.kind, {.anonymous = param.anonymous}, &error);
    ASSERT_TRUE(server) << error;
    RecordProperty("start_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - started)
                                                    .count()));
    const auto expected = server->makeMixedFolder("mixed");

    BlockingFtpClient client(server->port());
    ASSERT_TRUE(client.connected());
    const Reply login = client.login(server->user(), server->password());
    ASSERT_EQ(login.code, 230) << login << server->logTail();
    const Reply syst = client.command("SYST");
    EXPECT_EQ(syst.code, 215) << syst;
    EXPECT_NE(syst.text.find("UNIX"), std::string::npos) << syst;
    ASSERT_EQ(client.command("TYPE I").code, 200);

    // The login sees the test's own root: anonymous pure-ftpd included.
    ASSERT_EQ(client.command("CWD /mixed").code, 250);
    std::string listing, why;
    int passivePort = 0;
    ASSERT_TRUE(client.passiveRead("LIST", listing, &passivePort, why)) << why << server->logTail();
    EXPECT_GE(passivePort, server->passiveLow());
    EXPECT_LE(passivePort, server->passiveHigh());
    std::set<std::string> names;
    for (const auto& line : splitLines(listing)) {
        if (line.rfind("total ", 0) != 0) {
            names.insert(unixListName(line));
        }
    }
    names.erase(".");
    names.erase("..");
    EXPECT_EQ(names, std::set<std::string>(expected.begin(), expected.end())) << listing;

    std::string content;
    ASSERT_TRUE(client.passiveRead("RETR medium.bin", content, nullptr, why)) << why;
    EXPECT_TRUE(content == RealFtpServer::content(0, 70000)) << "downloaded bytes differ";

    const std::string upload = RealFtpServer::content(12345, 3000);
    ASSERT_TRUE(client.passiveWrite("STOR /up/sent.bin", upload, why)) << why << server->logTail();
    std::ifstream stored(server->root() / "up" / "sent.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == upload) << "stored bytes differ";

    EXPECT_EQ(client.command("QUIT").code, 221);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RealServer,
                         testing::Values(Case{Kind::Pyftpdlib, false}, Case{Kind::Pyftpdlib, true},
                                         Case{Kind::Vsftpd, false}, Case{Kind::Vsftpd, true},
                                         Case{Kind::PureFtpd, false}, Case{Kind::PureFtpd, true}),
                         caseName);

TEST(RealServerHarness, TwoKindsRunSideBySideOnTheirOwnRoots) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::PureFtpd);
    std::string error;
    const auto vsftpd = RealFtpServer::Start(Kind::Vsftpd, {}, &error);
    ASSERT_TRUE(vsftpd) << error;
    const auto pure = RealFtpServer::Start(Kind::PureFtpd, {}, &error);
    ASSERT_TRUE(pure) << error;
    EXPECT_NE(vsftpd->port(), pure->port());
    EXPECT_TRUE(vsftpd->passiveHigh() < pure->port() || pure->passiveHigh() < vsftpd->port());
    vsftpd->makeFile("only-in-vsftpd", 1);
    pure->makeFile("only-in-pure", 1);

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
        EXPECT_EQ(names.count("only-in-vsftpd"), isVsftpd ? 1U : 0U) << server->kindName() << nlst;
        EXPECT_EQ(names.count("only-in-pure"), isVsftpd ? 0U : 1U) << server->kindName() << nlst;
    }
}

TEST(RealServerHarness, StoppingTheServerFreesItsPort) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Pyftpdlib);
    std::string error;
    auto server = RealFtpServer::Start(Kind::Pyftpdlib, {}, &error);
    ASSERT_TRUE(server) << error;
    const auto port = server->port();
    const auto root = server->root();
    server.reset();
    const int fd = connectLoopback(port);
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_LT(fd, 0) << "port " << port << " still answers";
    EXPECT_FALSE(std::filesystem::exists(root));
}

// pure-ftpd cuts every listing at 10,000 entries unless started with -L.
TEST(RealServerHarness, PureFtpdListsMoreThanTenThousandEntries) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::PureFtpd);
    std::string error;
    const auto server = RealFtpServer::Start(Kind::PureFtpd, {}, &error);
    ASSERT_TRUE(server) << error;
    constexpr int count = 10050;
    server->makeEmptyFiles("many", count);

    BlockingFtpClient client(server->port());
    ASSERT_EQ(client.login(server->user(), server->password()).code, 230);
    ASSERT_EQ(client.command("CWD /many").code, 250);
    std::string listing, why;
    ASSERT_TRUE(client.passiveRead("LIST", listing, nullptr, why)) << why;
    int entries = 0;
    for (const auto& line : splitLines(listing)) {
        entries += line.rfind("total ", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(entries, count);
}

} // namespace
