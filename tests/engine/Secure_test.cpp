// FTP over TLS against the scripted server, where it fails: AUTH refused, a proxy scheme
// with TLS required, a handshake that stalls, implicit TLS against a plain server. In
// every failing case no login command may leave, and nothing is retried.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

bool SentLogin(const std::vector<std::string>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
        return c.rfind("USER", 0) == 0 || c.rfind("PASS", 0) == 0;
    });
}

} // namespace

TEST(Tls, RefusedAuthGoesOnPlainOnlyWhenTlsIsOptional) {
    const struct {
        TVeskEncryption encryption;
        const char* refusal;
        bool logsIn;
    } kCases[] = {
        {TVeskEncryption::encExplicitIfAvailable, "500 AUTH not understood", true},
        {TVeskEncryption::encExplicitIfAvailable, "530 Please login with USER and PASS.", true},
        {TVeskEncryption::encExplicit, "500 AUTH not understood", false},
        {TVeskEncryption::encExplicit, "431 Service is unavailable", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.refusal);
        ScriptedFtpServer server;
        server.useLoginScript();
        server.reply("AUTH", c.refusal);
        EngineProbe p;
        p.engine.Encryption = c.encryption;
        p.engine.Retries = 2; // refused TLS is final: none of these is used
        if (c.logsIn) {
            ASSERT_TRUE(p.LoginTo(server.port()));
            EXPECT_EQ(server.commands().front(), "AUTH TLS");
            EXPECT_EQ(server.commands()[1], "USER user");
            EXPECT_FALSE(p.engine.Secure());
            continue;
        }
        p.Connect(server.port());
        ASSERT_TRUE(p.WaitForEvent("FtpQuit"));
        EXPECT_EQ(server.commands(), std::vector<std::string>{"AUTH TLS"});
        EXPECT_EQ(server.sessions(), 1);
        EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpTlsFailed});
        EXPECT_NE(p.errorTexts.front().find(c.refusal), std::string::npos) << p.errorTexts.front();
        EXPECT_FALSE(p.Has("info ftpRetrying"));
    }
}

TEST(Tls, ProxySchemesRunPlainOrAreRefusedBeforeConnecting) {
    for (const auto encryption : {TVeskEncryption::encExplicitIfAvailable, TVeskEncryption::encExplicit,
                                  TVeskEncryption::encImplicit}) {
        SCOPED_TRACE(static_cast<int>(encryption));
        ScriptedFtpServer proxy;
        proxy.useLoginScript();
        proxy.reply("HOST", "331 Send user");
        EngineProbe p;
        p.engine.Encryption = encryption;
        p.engine.ProxyType = TVeskProxyType::proxyHost;
        p.engine.ProxyServer = "127.0.0.1";
        p.engine.ProxyPort = proxy.port();
        p.engine.SetServer("ftp.example.org");
        p.engine.Login();
        if (encryption == TVeskEncryption::encExplicitIfAvailable) {
            ASSERT_TRUE(p.WaitForEvent("LoggedIn"));
            EXPECT_EQ(proxy.commands().front(), "HOST ftp.example.org");
            continue;
        }
        ASSERT_TRUE(p.WaitForEvent("ready"));
        EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpTlsFailed});
        EXPECT_NE(p.errorTexts.front().find("proxyHost"), std::string::npos) << p.errorTexts.front();
        EXPECT_EQ(proxy.sessions(), 0);
        EXPECT_FALSE(p.engine.Busy);
    }
}

TEST(Tls, StalledHandshakeEndsTheAttemptWithoutALogin) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.on(ScriptedFtpServer::Match::Verb, "AUTH", [](FtpSession& s, const std::string&) {
        s.reply("234 Proceed with negotiation.");
        s.stopReading(); // takes the ClientHello and never answers it
    });
    EngineProbe p;
    p.engine.Encryption = TVeskEncryption::encExplicit;
    p.engine.TimeOut = 1;
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("FtpQuit", 10000));
    EXPECT_EQ(server.commands(), std::vector<std::string>{"AUTH TLS"});
    EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpConnectTimeOut});
    EXPECT_FALSE(p.engine.Connected);
}

// A plain welcome where a TLS record is due; ftps:// asks for implicit TLS.
TEST(Tls, ImplicitTlsAgainstAPlainServerFailsInWords) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.engine.OpenURL("ftps://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(p.WaitForEvent("FtpQuit", 10000));
    EXPECT_EQ(p.engine.Encryption, TVeskEncryption::encImplicit);
    EXPECT_FALSE(SentLogin(server.commands()));
    EXPECT_EQ(server.sessions(), 1);
    ASSERT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpTlsFailed});
    EXPECT_NE(p.errorTexts.front().find("TLS handshake"), std::string::npos) << p.errorTexts.front();
}

TEST(OpenUrl, SecureAndBracketedAddressesChooseTheirPorts) {
    const struct {
        const char* url;
        std::uint16_t port;
        TVeskEncryption encryption;
    } kCases[] = {
        {"ftps://127.0.0.1/", 990, TVeskEncryption::encImplicit},
        {"FTPS://127.0.0.1:2990/pub", 2990, TVeskEncryption::encImplicit},
        {"ftp://[::1]:1/", 1, TVeskEncryption::encNone},
        {"ftp://user:pw@[::1]/", 21, TVeskEncryption::encNone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        EngineProbe p;
        p.engine.OpenURL(c.url);
        EXPECT_FALSE(p.Has("error ftpBadURL"));
        EXPECT_EQ(p.engine.Port, c.port);
        EXPECT_EQ(p.engine.Encryption, c.encryption);
        p.engine.Disconnect();
    }
}
