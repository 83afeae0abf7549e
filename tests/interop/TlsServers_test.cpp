// The real servers with TLS, checked by a client that speaks TLS through OpenSSL itself
// (not the engine): each mode does what it promises, the server shows the certificate
// the harness describes, and vsftpd's session-resumption demand can be switched off.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/BlockingFtpClient.h"
#include "support/RealFtpServer.h"

namespace {

using corvane::test::BlockingFtpClient;
using corvane::test::RealFtpServer;
using corvane::test::Reply;
using Kind = RealFtpServer::Kind;
using Tls = RealFtpServer::Tls;

std::vector<std::string> loopbackAddresses() {
    std::vector<std::string> addresses{"127.0.0.1"};
    if (RealFtpServer::ipv6LoopbackAvailable()) {
        addresses.emplace_back("::1");
    }
    return addresses;
}

// Uses EXPECT rather than ASSERT so that a failed start is reported and null is returned, and the
// caller's ASSERT_TRUE then stops the test. Each started server gets a 70000-byte medium.bin,
// which expectTransfers downloads and compares with content(0, 70000).
std::unique_ptr<RealFtpServer> startServer(Kind kind, RealFtpServer::Options options) {
    std::string error;
    auto server = RealFtpServer::Start(kind, std::move(options), &error);
    EXPECT_TRUE(server) << error;
    if (server) {
        server->makeFile("medium.bin", 70000);
    }
    return server;
}

// TLS on the control connection (AUTH TLS first unless implicit), the login, PBSZ 0 and
// PROT P. Empty on success, else what went wrong.
std::string secureLogin(BlockingFtpClient& client, const RealFtpServer& server) {
    // Filled by startTls when the handshake fails, and returned as the reason.
    std::string why;
    // The explicit modes hear the greeting and get 234 for AUTH TLS in plain text before the
    // handshake. Implicit mode shakes hands first and reads the greeting only after, over TLS.
    if (server.tls() != Tls::Implicit) {
        if (const Reply welcome = client.readReply(); welcome.code != 220) {
            return "greeting: " + welcome.text;
        }
        if (const Reply auth = client.command("AUTH TLS"); auth.code != 234) {
            return "AUTH TLS: " + auth.text;
        }
    }
    if (!client.startTls(server.certificateFile(), why)) {
        return why;
    }
    if (server.tls() == Tls::Implicit) {
        if (const Reply welcome = client.readReply(); welcome.code != 220) {
            return "greeting over TLS: " + welcome.text;
        }
    }
    // A USER reply other than 331 stands in for the login reply. So a server that answers 230
    // straight away gets no PASS, and any other code fails the login with that reply's text.
    const Reply user = client.command("USER " + server.user());
    if (const Reply login = user.code == 331 ? client.command("PASS " + server.password()) : user;
        login.code != 230) {
        return "login: " + login.text;
    }
    for (const char* line : {"PBSZ 0", "PROT P", "TYPE I"}) {
        if (const Reply reply = client.command(line); reply.code != 200) {
            return std::string(line) + ": " + reply.text;
        }
    }
    // An empty string means every step passed; the tests compare against "".
    return {};
}

// A download and an upload over TLS data connections.
void expectTransfers(BlockingFtpClient& client, const RealFtpServer& server) {
    std::string content, why;
    // ASSERT in a void helper returns only from the helper. The server's log tail is added to the
    // failure message.
    ASSERT_TRUE(client.passiveRead("RETR medium.bin", content, nullptr, why)) << why << server.logTail();
    EXPECT_TRUE(content == RealFtpServer::content(0, 70000)) << "downloaded bytes differ";
    const std::string upload = RealFtpServer::content(777, 5000);
    ASSERT_TRUE(client.passiveWrite("STOR /up/sent.bin", upload, why)) << why << server.logTail();
    // The uploaded file is read straight from the server's root on disk, not back over FTP, so the
    // check does not depend on the download path.
    std::ifstream stored(server.root() / "up" / "sent.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(stored), {}) == upload) << "stored bytes differ";
}

TEST(TlsServers, RequiredTlsRefusesPlainLoginsAndCarriesTransfers) {
    for (const Kind kind : RealFtpServer::allKinds()) {
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        for (const auto& address : loopbackAddresses()) {
            SCOPED_TRACE(std::string(RealFtpServer::kindName(kind)) + " on " + address);
            const auto server = startServer(kind, {.address = address, .tls = Tls::Required});
            ASSERT_TRUE(server);
            // A non-empty fingerprint keeps the later peerFingerprint check from passing by
            // comparing two empty strings.
            ASSERT_FALSE(server->certificateFingerprint().empty());

            // A separate plain connection must be refused at USER with a code of 400 or higher
            // while TLS is required.
            BlockingFtpClient plain(server->port(), address);
            ASSERT_EQ(plain.readReply().code, 220);
            const Reply user = plain.command("USER " + server->user());
            EXPECT_GE(user.code, 400) << user;

            BlockingFtpClient client(server->port(), address);
            ASSERT_EQ(secureLogin(client, *server), "") << server->logTail();
            // The certificate the client saw in the handshake must be the one the harness made for
            // this server.
            EXPECT_EQ(client.peerFingerprint(), server->certificateFingerprint());
            expectTransfers(client, *server);
        }
    }
}

TEST(TlsServers, OptionalTlsAllowsPlainAndOffersAuthTls) {
    for (const Kind kind : RealFtpServer::allKinds()) {
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        SCOPED_TRACE(RealFtpServer::kindName(kind));
        // Only the default address is used here; the plain NLST and the TLS transfers run on two
        // separate connections to the same server.
        const auto server = startServer(kind, {.tls = Tls::Optional});
        ASSERT_TRUE(server);

        BlockingFtpClient plain(server->port());
        ASSERT_EQ(plain.login(server->user(), server->password()).code, 230) << server->logTail();
        std::string listing, why;
        EXPECT_TRUE(plain.passiveRead("NLST", listing, nullptr, why)) << why;

        BlockingFtpClient client(server->port());
        ASSERT_EQ(secureLogin(client, *server), "") << server->logTail();
        expectTransfers(client, *server);
    }
}

TEST(TlsServers, ImplicitTlsStartsWithTheHandshake) {
    for (const Kind kind : RealFtpServer::allKinds()) {
        CORVANE_REQUIRE_REAL_FTP_SERVER(kind);
        for (const auto& address : loopbackAddresses()) {
            SCOPED_TRACE(std::string(RealFtpServer::kindName(kind)) + " on " + address);
            std::string error;
            // Start is called directly, not through startServer, because kinds that cannot do
            // implicit TLS are expected to fail to start.
            auto server = RealFtpServer::Start(kind, {.address = address, .tls = Tls::Implicit}, &error);
            // For those kinds a refused start is the pass condition, and the loop moves on to the
            // next address.
            if (!RealFtpServer::canDoImplicitTls(kind)) {
                EXPECT_FALSE(server);
                continue;
            }
            ASSERT_TRUE(server) << error;
            server->makeFile("medium.bin", 70000);

            // A plain client hears no greeting: its command is no TLS record, so the
            // server gives up on the connection.
            BlockingFtpClient plain(server->port(), address);
            ASSERT_TRUE(plain.sendRaw("USER " + server->user() + "\r\n"));
            // The first three bytes back must not be "220": the server answers no plaintext
            // greeting to a client that skips the handshake.
            EXPECT_NE(plain.receiveRaw(3), "220");

            BlockingFtpClient client(server->port(), address);
            ASSERT_EQ(secureLogin(client, *server), "") << server->logTail();
            expectTransfers(client, *server);
        }
    }
}

// vsftpd refuses a data connection that does not resume the control connection's TLS
// session, unless started without that demand.
TEST(TlsServers, VsftpdSessionResumptionDemandFollowsTheOption) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    struct Case {
        bool sslReuse;
        bool resume;
        bool works;
    };
    // The three cases are: demand on and the client resumes, so LIST works; demand on and no
    // resume, so LIST fails; demand off and no resume, so LIST works again.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, false, true}}) {
        SCOPED_TRACE(testing::Message() << "sslReuse " << c.sslReuse << ", client resumes " << c.resume);
        const auto server = startServer(Kind::Vsftpd, {.tls = Tls::Required, .sslReuse = c.sslReuse});
        ASSERT_TRUE(server);
        BlockingFtpClient client(server->port());
        ASSERT_EQ(secureLogin(client, *server), "") << server->logTail();
        // Set after login, so only the data connection of the following LIST is affected.
        client.setResumeTlsSession(c.resume);
        std::string listing, why;
        // Comparing the result with c.works makes the expected refusal a pass just as much as the
        // expected success.
        EXPECT_EQ(client.passiveRead("LIST", listing, nullptr, why), c.works) << why;
    }
}

TEST(TlsServers, AnotherSeedGivesAnotherCertificate) {
    CORVANE_REQUIRE_REAL_FTP_SERVER(Kind::Pyftpdlib);
    const auto first = startServer(Kind::Pyftpdlib, {.tls = Tls::Required});
    const auto same = startServer(Kind::Pyftpdlib, {.tls = Tls::Required});
    // Two servers with the default seed must share a fingerprint, and seed 1 must give a different
    // fingerprint and a different certificate file.
    const auto other = startServer(Kind::Pyftpdlib, {.tls = Tls::Required, .certificateSeed = 1});
    ASSERT_TRUE(first && same && other);
    EXPECT_EQ(same->certificateFingerprint(), first->certificateFingerprint());
    EXPECT_NE(other->certificateFingerprint(), first->certificateFingerprint());
    EXPECT_NE(other->certificateFile(), first->certificateFile());

    BlockingFtpClient client(other->port());
    ASSERT_EQ(secureLogin(client, *other), "") << other->logTail();
    // The seed-1 server really presents its own certificate, not the default one.
    EXPECT_EQ(client.peerFingerprint(), other->certificateFingerprint());
}

} // namespace
