// FTP over TLS against the scripted server: the exact sequence of a secured session with
// data connections resuming the control session, and where it fails: AUTH refused, a
// proxy scheme with TLS required, a handshake that stalls, implicit TLS against a plain
// server, a certificate for another name, a data connection the server refuses for not
// resuming, a download cut without the TLS close. Where the login fails no login command
// may leave, and nothing is retried.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestCertificates.h"
#include "support/TlsTestPeer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// True when any command starts with USER or PASS. rfind(prefix, 0) == 0 is a case-sensitive prefix
// test.
bool SentLogin(const std::vector<std::string>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const std::string& c) {
        return c.rfind("USER", 0) == 0 || c.rfind("PASS", 0) == 0;
    });
}

// Reads the whole file as binary. A missing file gives an empty string.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Computes each byte from its index, so equal sizes always give equal bytes. Downloads and uploads
// can then be compared exactly with varied content.
std::string Payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// A scripted server with TLS, its certificate signed by a test authority the engine trusts.
class SecureSession : public ::testing::Test {
protected:
    // Must run before connecting. It gives the server a leaf certificate for "localhost" with the
    // given alternative names, signed by the test authority. requireReuse makes the server refuse
    // data connections that do not resume the control session, and the engine is set to explicit
    // TLS trusting that authority.
    void Serve(const std::string& altNames = "DNS:localhost,IP:127.0.0.1", TlsServerOptions options = {},
               bool requireReuse = true) {
        server_.useLoginScript();
        server_.enableTls(pki_.Leaf("localhost", altNames, &pki_.Authority()), options, requireReuse);
        p_.engine.Encryption = TVeskEncryption::encExplicit;
        p_.engine.AuthorityFile = pki_.Authority().certificateFile;
    }
    std::string Local(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    // Declaration order is initialization order: dir_ has to come before pki_, which is built from
    // its path.
    QTemporaryDir dir_;
    TestCertificates pki_{dir_.path().toStdString()};
    ScriptedFtpServer server_;
    EngineProbe p_;
};

} // namespace

TEST_F(SecureSession, ProtectsTheLoginAndEveryDataConnectionWithTheResumedSession) {
    Serve();
    // 3 << 20 is 3145728 bytes, the size shown in the listing.
    const std::string file = Payload(3 << 20);
    server_.setFile("blob.bin", file);
    server_.setListing("-rw-r--r-- 1 u g 3145728 Jan 1 2026 blob.bin\r\n");
    { std::ofstream(Local("up.bin"), std::ios::binary) << file; }
    ASSERT_TRUE(p_.LoginTo(server_.port()));
    EXPECT_TRUE(p_.engine.Secure());
    auto commands = server_.commands();
    // Keeps the first four commands; fewer than four would be padded with empty strings and fail.
    // PBSZ and PROT come before USER, so the login travels encrypted.
    commands.resize(4);
    EXPECT_EQ(commands, (std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER user"}));
    // The same listing, download and upload run in both modes. ClearRecords before each step lets
    // WaitForEvent see only the new event.
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        p_.engine.Passive = passive;
        p_.ClearRecords();
        p_.engine.Refresh();
        ASSERT_TRUE(p_.WaitForEvent("ListingDone", 10000)) << p_.conversation;
        EXPECT_EQ(p_.engine.Files.Count, 1);
        p_.ClearRecords();
        ASSERT_TRUE(p_.engine.GetFile("blob.bin", Local("got.bin")));
        ASSERT_TRUE(p_.WaitForEvent("FileReceived", 10000)) << p_.conversation;
        EXPECT_TRUE(ReadFile(Local("got.bin")) == file);
        p_.ClearRecords();
        ASSERT_TRUE(p_.engine.PutFile(Local("up.bin"), "up.bin"));
        ASSERT_TRUE(p_.WaitForEvent("FileStored", 10000)) << p_.conversation;
        EXPECT_TRUE(server_.stored("up.bin") == file);
        EXPECT_TRUE(p_.errors.empty()) << p_.conversation;
    }
    // Two modes times three data connections gives 6, and each of them resumed the control
    // session.
    EXPECT_EQ(server_.dataTlsReused(), 6);
    EXPECT_EQ(server_.dataTlsFresh(), 0);
}

TEST_F(SecureSession, CertificateForAnotherNameIsAskedAboutAndRefusedWithoutAHandler) {
    // The certificate names only elsewhere.example, which does not match the address the engine
    // connects to. With no handler to accept it, only AUTH TLS ever reaches the server.
    Serve("DNS:elsewhere.example");
    p_.Connect(server_.port());
    ASSERT_TRUE(p_.WaitForEvent("FtpQuit", 10000));
    EXPECT_EQ(server_.commands(), std::vector<std::string>{"AUTH TLS"});
    ASSERT_EQ(p_.errors, std::vector<FtpError>{FtpError::ftpCertificateRejected});
    EXPECT_NE(p_.errorTexts.front().find("SHA-256 fingerprint"), std::string::npos) << p_.errorTexts.front();
}

TEST_F(SecureSession, DataConnectionThatCannotResumeIsRefusedInTheServersWords) {
    // Without tickets or a session cache the data connection cannot resume, so the server refuses
    // it. The listing still ends, the server's reason shows in the conversation, and the login
    // stays in place.
    TlsServerOptions noResumption;
    noResumption.tickets = false;
    noResumption.cache = false;
    Serve("DNS:localhost,IP:127.0.0.1", noResumption);
    server_.setListing("-rw-r--r-- 1 u g 1 Jan 1 2026 a\r\n");
    ASSERT_TRUE(p_.LoginTo(server_.port()));
    p_.ClearRecords();
    p_.engine.Refresh();
    ASSERT_TRUE(p_.WaitForEvent("ListingDone", 10000)) << p_.conversation;
    EXPECT_EQ(server_.dataTlsFresh(), 1);
    ASSERT_FALSE(p_.errorTexts.empty());
    EXPECT_EQ(p_.errorTexts.back(), "The server refused the encrypted data connection") << p_.conversation;
    EXPECT_NE(p_.conversation.find("session reuse required"), std::string::npos);
    EXPECT_TRUE(p_.engine.LoggedIn);
}

TEST_F(SecureSession, DownloadCutWithoutTheTlsCloseIsIncompleteWhenTheSizeWasAnnounced) {
    Serve();
    const std::string file = Payload(1 << 20);
    server_.setFile("cut.bin", file);
    ASSERT_TRUE(p_.LoginTo(server_.port()));
    const struct {
        const char* preliminary;
        std::size_t truncateAt;
        bool reportedIncomplete;
        bool loggedUnknown;
    } kCases[] = {
        {"150 Opening BINARY mode data connection for cut.bin (1048576 bytes).", 300000, true, false},
        {"150 Opening BINARY mode data connection for cut.bin (1048576 bytes).", TransferScript::kAll, false,
         false},
        {"150 Opening BINARY mode data connection.", 300000, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.preliminary) + " " + std::to_string(c.truncateAt));
        TransferScript script;
        script.preliminary = c.preliminary;
        script.truncateAt = c.truncateAt;
        // In each case the data stream ends without the TLS close.
        script.tlsCloseNotify = false;
        server_.setTransfer(script);
        p_.ClearRecords();
        ASSERT_TRUE(p_.engine.GetFile("cut.bin", Local("cut.bin")));
        ASSERT_TRUE(p_.WaitForEvent("FileReceived", 10000)) << p_.conversation;
        const bool incomplete = std::find(p_.errorTexts.begin(), p_.errorTexts.end(),
                                          "The file arrived incomplete") != p_.errorTexts.end();
        EXPECT_EQ(incomplete, c.reportedIncomplete) << ::testing::PrintToString(p_.errorTexts);
        const bool logged = std::any_of(p_.infos.begin(), p_.infos.end(), [](const std::string& info) {
            return info.find("without the TLS close") != std::string::npos;
        });
        EXPECT_EQ(logged, c.loggedUnknown);
    }
}

// However the engine lets the TLS control connection go (the polite Quit, Disconnect,
// the engine itself going away), the server reads close_notify before the stream ends.
TEST(Tls, EveryEndOfTheControlConnectionSendsCloseNotify) {
    const struct {
        const char* name;
        // The end step takes the unique_ptr by reference so that the destroy case can reset it.
        std::function<void(std::unique_ptr<EngineProbe>&)> end;
        bool quitSent;
    } kCases[] = {
        {"Quit",
         [](std::unique_ptr<EngineProbe>& p) {
             bool done = false;
             p->engine.Quit(60000, [&] { done = true; });
             ASSERT_TRUE(p->WaitFor([&] { return done; }));
         },
         true},
        {"Disconnect", [](std::unique_ptr<EngineProbe>& p) { p->engine.Disconnect(); }, false},
        {"engine destroyed", [](std::unique_ptr<EngineProbe>& p) { p.reset(); }, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        TestCertificates pki(dir.path().toStdString());
        ScriptedFtpServer server;
        server.useLoginScript();
        server.enableTls(pki.Leaf("localhost", "DNS:localhost,IP:127.0.0.1", &pki.Authority()), {}, true);
        server.reply("QUIT", "221 Goodbye."); // and reads on until the client closes
        auto p = std::make_unique<EngineProbe>();
        p->engine.Encryption = TVeskEncryption::encExplicit;
        p->engine.AuthorityFile = pki.Authority().certificateFile;
        ASSERT_TRUE(p->LoginTo(server.port()));
        c.end(p);
        // The last command is printed on failure. Only the polite Quit is expected to have sent
        // QUIT.
        ASSERT_TRUE(server.waitFor([&] { return server.controlCloseNotifies() == 1; }))
            << server.commands().back();
        EXPECT_EQ(server.commands().back() == "QUIT", c.quitSent);
    }
}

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
            // USER follows AUTH directly, with no PBSZ or PROT, and the session is not secure.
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
    // Only the optional mode logs in through the proxy, starting with HOST. Required and implicit
    // TLS fail before any connection is made, so the proxy sees no session and the engine is not
    // left busy.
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
    // TimeOut 1 with SecondMs 300 keeps the wait short. The stall is reported as a connect
    // timeout, and no login command is sent.
    p.engine.TimeOut = 1;
    p.engine.SecondMs = 300;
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
    // The ftps scheme selects implicit TLS. The plain welcome arrives where a TLS record is due,
    // so the handshake fails within a single session.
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
        // Ends whatever OpenURL started before the next case's probe.
        p.engine.Disconnect();
    }
}
