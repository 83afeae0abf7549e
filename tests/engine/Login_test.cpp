// Connect and log in against the scripted server: the exact command sequences of the
// login and proxy schemes, server-kind detection, the resume probe, the retry cycle,
// and servers that misbehave before or during the login.
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/ftp/FtpText.h"
#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

std::vector<std::string> Verbs(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands)
        out.push_back(c.substr(0, c.find(' ')));
    return out;
}

} // namespace

TEST(Login, DirectLoginSendsTheFullSequenceAndRaisesReadyThenLoggedIn) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome("220-Welcome\r\n220-second line\r\n220 ready\r\n");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER user", "PASS pass", "SYST", "TYPE I",
                                                           "REST 100", "REST 0", "FEAT", "PWD"}));
    EXPECT_EQ(p.events, (std::vector<std::string>{"info ftpLoggedIn", "ready", "LoggedIn"}));
    EXPECT_EQ(p.engine.BannerLines,
              (std::vector<std::string>{"220-Welcome", "220-second line", "220 ready"}));
    EXPECT_EQ(p.engine.CurrentDirectory, "/");
    EXPECT_EQ(p.engine.ServerType, TVeskServerType::ftpstUNIX);
    EXPECT_TRUE(p.engine.ResumeSupported());
    EXPECT_EQ(p.traceOut[1], "PASS (**************)\r\n");
    // Information order of a direct login.
    std::vector<std::string> order;
    for (const auto& i : p.infos)
        order.push_back(i.substr(0, i.find(':')));
    EXPECT_EQ(order, (std::vector<std::string>{"ftpServerConnected", "ftpBannerAvailable", "ftpSupportResume",
                                               "ftpLoggedIn"}));
}

TEST(Login, BannerContinuationLinesWithTheSameCodeDoNotEndTheReply) {
    ScriptedFtpServer server;
    server.useLoginScript();
    // Split mid-line across reads, a continuation line that repeats the code with "-",
    // a bare LF line end and a line with two CRs.
    server.setWelcomeChunks({"220-one\r\n220-tw", "o\n22", "0-three\r\r\n220 end\r\n"}, 30);
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(p.engine.BannerLines,
              (std::vector<std::string>{"220-one", "220-two", "220-three\r", "220 end"}));
    EXPECT_EQ(std::count(p.infos.begin(), p.infos.end(), "ftpBannerAvailable: "), 1);
}

TEST(Login, ProxySchemesSendTheirFirstCommands) {
    const struct {
        TVeskProxyType type;
        std::uint16_t port;
        std::vector<std::string> expected;
    } kCases[] = {
        {TVeskProxyType::proxyHost, 21, {"HOST ftp.example.org", "USER user", "PASS pass"}},
        {TVeskProxyType::proxyHostUser, 21, {"USER ftp.example.org!user", "PASS pass"}},
        {TVeskProxyType::proxyHostUser, 2121, {"USER ftp.example.org:2121!user", "PASS pass"}},
        {TVeskProxyType::proxyOpen, 21, {"OPEN ftp.example.org", "USER user", "PASS pass"}},
        {TVeskProxyType::proxySite,
         21,
         {"USER puser", "PASS ppass", "SITE ftp.example.org", "USER user", "PASS pass"}},
        {TVeskProxyType::proxyUserSite, 21, {"USER user@ftp.example.org", "PASS pass"}},
        {TVeskProxyType::proxyUserSite, 2121, {"USER user@ftp.example.org:2121", "PASS pass"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(kProxyTypeNames[static_cast<int>(c.type)]) + " port " +
                     std::to_string(c.port));
        ScriptedFtpServer proxy;
        proxy.useLoginScript();
        proxy.reply("HOST", "331 Send user");
        proxy.reply("OPEN", "220 Connected");
        proxy.reply("SITE", "220 Connected to site");
        proxy.on(ScriptedFtpServer::Match::Line, "USER puser",
                 [](FtpSession& s, const std::string&) { s.reply("331 Proxy password"); });
        proxy.on(ScriptedFtpServer::Match::Line, "PASS ppass",
                 [](FtpSession& s, const std::string&) { s.reply("230 Proxy ok"); });
        EngineProbe p;
        p.engine.ServerType = TVeskServerType::ftpstUNIX;
        p.engine.ProxyType = c.type;
        p.engine.ProxyServer = "127.0.0.1";
        p.engine.ProxyPort = proxy.port();
        p.engine.ProxyUsername = "puser";
        p.engine.ProxyPassword = "ppass";
        p.engine.SetServer("ftp.example.org");
        p.engine.Port = c.port;
        p.engine.Username = "user";
        p.engine.Password = "pass";
        p.engine.Login();
        ASSERT_TRUE(p.WaitForEvent("LoggedIn"));
        auto commands = proxy.commands();
        commands.resize(c.expected.size());
        EXPECT_EQ(commands, c.expected);
        // The welcome step restores the real server for the rest of the session.
        EXPECT_EQ(p.engine.Server(), "ftp.example.org");
        EXPECT_EQ(p.engine.Port, c.port);
    }
}

// A proxy is where an attempt connects, never a setting it writes over: a proxy that
// turns the attempt away leaves Server and Port as set, and the next login through it
// names the same server.
TEST(Login, AProxyAttemptLeavesServerAndPortAsSet) {
    ScriptedFtpServer proxy;
    proxy.useLoginScript();
    proxy.setWelcome("421 Too many connections\r\n");
    EngineProbe p;
    p.engine.ProxyType = TVeskProxyType::proxyUserSite;
    p.engine.ProxyServer = "127.0.0.1";
    p.engine.ProxyPort = proxy.port();
    p.engine.SetServer("ftp.example.org");
    p.engine.Port = 2121;
    p.engine.Username = "user";
    p.engine.Password = "pass";
    p.engine.Login();
    ASSERT_TRUE(p.WaitForEvent("ready"));
    EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpServerDown});
    EXPECT_EQ(p.engine.Server(), "ftp.example.org");
    EXPECT_EQ(p.engine.Port, 2121);

    proxy.setWelcome("220 Proxy ready\r\n");
    p.ClearRecords();
    p.engine.Login();
    ASSERT_TRUE(p.WaitForEvent("LoggedIn")) << p.conversation;
    ASSERT_FALSE(proxy.commands().empty());
    EXPECT_EQ(proxy.commands().front(), "USER user@ftp.example.org:2121");
    EXPECT_EQ(p.engine.Server(), "ftp.example.org");
}

// Without OnFtpNeedInfo the engine asks through the seam's OnNeedInfo; with it, only there.
TEST(Login, TheSeamsQuestionIsAskedWhenTheEnginesOwnIsUnset) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "OnFtpNeedInfo set" : "OnNeedInfo only");
        TVesk engine;
        engine.Retries = 0;
        std::vector<TVeskInfoNeeded> seam, ftp;
        engine.OnNeedInfo = [&](TVeskInfoNeeded need, std::string&) { seam.push_back(need); };
        if (own)
            engine.OnFtpNeedInfo = [&](TVesk*, TVeskInfoNeeded need, std::string&) { ftp.push_back(need); };
        std::vector<FtpError> errors;
        engine.AddErrorListener([&](TVesk*, FtpError code, const std::string&) { errors.push_back(code); });
        engine.Login(); // no server: asked for one, none given
        EXPECT_EQ(errors, std::vector<FtpError>{FtpError::ftpNoServer});
        EXPECT_EQ(seam, own ? std::vector<TVeskInfoNeeded>{}
                            : std::vector<TVeskInfoNeeded>{TVeskInfoNeeded::niHost});
        EXPECT_EQ(ftp, own ? std::vector<TVeskInfoNeeded>{TVeskInfoNeeded::niHost}
                           : std::vector<TVeskInfoNeeded>{});
    }
}

TEST(Login, EmptyProxyServerConnectsDirectlyAndForgetsTheScheme) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.engine.ProxyType = TVeskProxyType::proxyHost;
    p.engine.ProxyServer = "  ";
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(p.engine.ProxyType, TVeskProxyType::proxyNone);
    EXPECT_EQ(server.commands().front(), "USER user");
}

TEST(Login, SystRepliesChooseTheServerKind) {
    const struct {
        const char* reply;
        TVeskServerType expected;
    } kCases[] = {
        {"215 UNIX Type: L8", TVeskServerType::ftpstUNIX},
        {"215 UNIX emulated by BSD", TVeskServerType::ftpstUNIX}, // first match wins
        {"215 bsd", TVeskServerType::ftpstBSD},
        {"215 VMS MultiNet V4.4", TVeskServerType::ftpstVmsMultinet},
        {"215 VMS", TVeskServerType::ftpstVmsUcx},
        {"215 VM/VPS", TVeskServerType::ftpstVMVPS},
        {"215 VM is the operating system", TVeskServerType::ftpstVM},
        {"215 Windows_NT", TVeskServerType::ftpstDefault}, // only the misspelt word counts
        {"215 WINDWOS_NT", TVeskServerType::ftpstMSFTP},
        {"215 MVS is the operating system", TVeskServerType::ftpstMVS},
        {"215", TVeskServerType::ftpstDefault},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(DetectServerType(c.reply), c.expected) << c.reply;

    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("SYST", "500 SYST not understood");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(p.engine.ServerType, TVeskServerType::ftpstDefault);
}

TEST(Login, NetTermWelcomeSkipsSystAndStripsTheDrive) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome("220 NetTerm FTP server ready\r\n");
    server.reply("PWD", "257 \"/C:/pub\" is current");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(p.engine.ServerType, TVeskServerType::ftpstNetTerm);
    EXPECT_EQ(Verbs(server.commands()),
              (std::vector<std::string>{"USER", "PASS", "TYPE", "REST", "REST", "FEAT", "PWD"}));
    EXPECT_EQ(p.engine.CurrentDirectory, "/pub");
}

TEST(Login, RestRefusedMeansNoResumeAndNoRestZero) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("REST", "500 REST not understood");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_FALSE(p.engine.ResumeSupported());
    EXPECT_EQ(Verbs(server.commands()),
              (std::vector<std::string>{"USER", "PASS", "SYST", "TYPE", "REST", "FEAT", "PWD"}));
    EXPECT_TRUE(p.HasInfo(FtpInfo::ftpNotSupportResume));
}

TEST(Login, InitialDirectoryWithQuotelessReplyFallsBackToPwd) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("CWD", "250 OK");
    server.reply("PWD", "257 \"/home/user\"");
    EngineProbe p;
    p.engine.InitialDirectory = "/";
    ASSERT_TRUE(p.LoginTo(server.port()));
    const auto commands = server.commands();
    EXPECT_EQ(commands[commands.size() - 2], "CWD /");
    EXPECT_EQ(commands.back(), "PWD");
    EXPECT_EQ(p.engine.CurrentDirectory, "/home/user");
}

TEST(Login, AccountAndPasswordAreAskedForWhenEmpty) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("PASS", "332 Need account");
    server.reply("ACCT", "230 ok");
    EngineProbe p;
    p.answer = [](TVeskInfoNeeded need, const std::string&) {
        return need == TVeskInfoNeeded::niPassword ? std::string("secret") : std::string("acct1");
    };
    ASSERT_TRUE(p.LoginTo(server.port(), "user", ""));
    EXPECT_EQ(p.asked,
              (std::vector<TVeskInfoNeeded>{TVeskInfoNeeded::niPassword, TVeskInfoNeeded::niAccount}));
    EXPECT_EQ(server.commands()[1], "PASS secret");
    EXPECT_EQ(server.commands()[2], "ACCT acct1");
    EXPECT_EQ(p.engine.Password, "secret");
}

TEST(Login, RejectedPasswordWithoutRetriesEndsTheSession) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("PASS", "530 Login incorrect.");
    EngineProbe p;
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("ready"));
    EXPECT_EQ(p.events, (std::vector<std::string>{"error ftpAccessDenied", "info ftpRetryFinished",
                                                  "info ftpServerDisconnected", "FtpQuit", "ready"}));
    EXPECT_FALSE(p.engine.Connected);
    EXPECT_FALSE(p.engine.Busy);
}

TEST(Login, RejectedPasswordIsRetriedThenRetryFinished) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("PASS", "530 Login incorrect.");
    EngineProbe p;
    p.engine.Retries = 2;
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("FtpQuit", 10000));
    EXPECT_EQ(p.Count("error ftpAccessDenied"), 3);
    EXPECT_EQ(p.Count("info ftpRetrying"), 2);
    EXPECT_EQ(p.Count("info ftpRetryFinished"), 1);
    EXPECT_EQ(server.sessions(), 3);
}

TEST(Login, AbortDuringTheRetryWaitEndsTheSessionAtOnce) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("PASS", "530 Login incorrect.");
    EngineProbe p;
    p.engine.Retries = 3;
    p.engine.RetryInterval = 60;
    p.engine.OnFtpInfo = [&p, inner = p.engine.OnFtpInfo](TVesk* e, FtpInfo code, const std::string& text) {
        inner(e, code, text);
        if (code == FtpInfo::ftpRetrying) QTimer::singleShot(50, [&p] { p.engine.Abort(); });
    };
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("FtpQuit", 5000));
    EXPECT_EQ(server.sessions(), 1);
    EXPECT_TRUE(p.Has("Aborted"));
}

TEST(Login, RefusedConnectIsReportedAndNotRetried) {
    std::uint16_t port;
    {
        ScriptedFtpServer closed;
        port = closed.port();
    }
    EngineProbe p;
    p.engine.Retries = 3;
    p.Connect(port);
    ASSERT_TRUE(p.WaitFor([&] { return !p.errors.empty(); }));
    EXPECT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpConnectionRefused});
    EXPECT_EQ(p.errorTexts.front(), "Connection Refused");
    p.WaitFor([&] { return p.Has("info ftpRetrying"); }, 100);
    EXPECT_FALSE(p.Has("info ftpRetrying"));
    EXPECT_FALSE(p.engine.Connected);
}

TEST(Login, UnknownHostGivesAddressResolutionError) {
    EngineProbe p;
    p.engine.SetServer("no such host");
    p.engine.Login();
    ASSERT_TRUE(p.WaitFor([&] { return !p.errors.empty(); }));
    EXPECT_EQ(p.errors.front(), FtpError::ftpAddressResolutionError);
    EXPECT_EQ(p.errorTexts.front(), "Address resolution error");
}

TEST(Login, WelcomeThatIsNotSuccessIsServerDown) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome("421 Too many connections\r\n");
    EngineProbe p;
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("ready"));
    EXPECT_EQ(p.events.front(), "error ftpServerDown");
    EXPECT_TRUE(server.commands().empty());
}

TEST(Login, SilentServerWaitsUntilAbortAndStaysUsable) {
    ScriptedFtpServer silent;
    silent.setWelcome("");
    EngineProbe p;
    p.Connect(silent.port());
    ASSERT_TRUE(p.WaitFor([&] { return p.engine.Connected; }));
    p.WaitFor([&] { return p.engine.LoggedIn || !p.engine.Connected; }, 200);
    EXPECT_FALSE(p.engine.LoggedIn);
    p.engine.Abort();
    ASSERT_TRUE(p.WaitForEvent("ready"));
    EXPECT_TRUE(p.Has("Aborted"));
    EXPECT_TRUE(p.Has("FtpQuit"));

    ScriptedFtpServer good;
    good.useLoginScript();
    p.ClearRecords();
    EXPECT_TRUE(p.LoginTo(good.port()));
}

TEST(Login, WelcomeWithoutAThreeDigitCodeIsAProtocolErrorAndSendsNothing) {
    const std::string kWelcomes[] = {
        "hello there\r\n",          // not a code
        "\xff\xfe\xfd garbage\r\n", // a Telnet command, then bytes that are no reply
        "22\r\n",                   // too short
        "2\r\n",
        "2x0 ready\r\n",  // not digits
        "2200 ready\r\n", // four digits
        "620 ready\r\n",  // no such class
        "22-begins like a banner\r\n220 ready\r\n",
    };
    for (const auto& welcome : kWelcomes) {
        SCOPED_TRACE(welcome);
        ScriptedFtpServer server;
        server.useLoginScript();
        server.setWelcome(welcome);
        EngineProbe p;
        p.Connect(server.port());
        ASSERT_TRUE(p.WaitForEvent("ready"));
        EXPECT_FALSE(p.engine.LoggedIn);
        EXPECT_EQ(p.events.front(), "error ftpProtocolError");
        EXPECT_EQ(p.errorTexts.front(), "Invalid reply from the server");
        EXPECT_TRUE(server.commands().empty());
    }
}

TEST(Login, ContinuationLinesOfAMultiLineWelcomeMayHoldAnything) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setWelcome("220-first\r\nno code at all\r\n2\r\n550 not the end\r\n220 ready\r\n");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    EXPECT_EQ(p.engine.BannerLines,
              (std::vector<std::string>{"220-first", "no code at all", "2", "550 not the end", "220 ready"}));
}

// NULs and Telnet commands are taken out of the stream wherever they are, also split
// across reads; what is left is read as usual and traced without them.
TEST(Login, NulsAndTelnetCommandsInTheWelcomeAreDropped) {
    const struct {
        std::vector<std::string> chunks;
        std::string traced;
        std::string firstBannerLine; // of a multi-line welcome
    } kCases[] = {
        {{std::string("220\0 hello\r\n", 13)}, "220 hello\r\n", ""},
        {{"220 hel", std::string("\0lo\r\n", 5)}, "220 hello\r\n", ""},
        {{"\xff\xfb\x01\xff\xfd\x03"
          "220 hello\r\n"},
         "220 hello\r\n",
         ""}, // IAC WILL ECHO, IAC DO SGA
        {{"22\xff\xf1"
          "0 hello\r\n"},
         "220 hello\r\n",
         ""},                                                         // IAC NOP inside the code
        {{"220 hel\xff", "\xfc", "\x01lo\r\n"}, "220 hello\r\n", ""}, // IAC WONT split three ways
        {{"220-caf\xff\xff\r\n220 hello\r\n"}, "220-caf\xff\r\n220 hello\r\n", "220-caf\xff"}, // IAC IAC
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.chunks));
        ScriptedFtpServer server;
        server.useLoginScript();
        server.setWelcomeChunks(c.chunks, 30);
        EngineProbe p;
        ASSERT_TRUE(p.LoginTo(server.port()));
        EXPECT_EQ(server.commands().front(), "USER user");
        EXPECT_EQ(p.traceIn.substr(0, c.traced.size()), c.traced);
        if (!c.firstBannerLine.empty()) {
            ASSERT_FALSE(p.engine.BannerLines.empty());
            EXPECT_EQ(p.engine.BannerLines.front(), c.firstBannerLine);
        }
    }
}

TEST(Login, ServerClosingMidReplyEndsTheSession) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.on(ScriptedFtpServer::Match::Verb, "PASS", [](FtpSession& s, const std::string&) {
        s.send("230-Welcome\r\n230-and then");
        s.closeControl();
    });
    EngineProbe p;
    p.Connect(server.port());
    ASSERT_TRUE(p.WaitForEvent("FtpQuit"));
    EXPECT_FALSE(p.engine.Connected);
    EXPECT_FALSE(p.engine.LoggedIn);
}

TEST(Login, OverlongRepliesEndTheSessionWithProtocolError) {
    const struct {
        const char* name;
        std::function<void(FtpSession&)> send;
    } kCases[] = {
        {"line over 64 KiB", [](FtpSession& s) { s.send(std::string(70 * 1024, 'x')); }},
        {"multi-line reply over 1 MiB",
         [](FtpSession& s) {
             s.send("230-start\r\n");
             const std::string line = "230-" + std::string(1000, 'y') + "\r\n";
             std::string block;
             for (int i = 0; i < 64; ++i)
                 block += line;
             for (int i = 0; i < 20; ++i)
                 s.send(block);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server;
        server.useLoginScript();
        server.on(ScriptedFtpServer::Match::Verb, "PASS",
                  [&c](FtpSession& s, const std::string&) { c.send(s); });
        EngineProbe p;
        p.Connect(server.port());
        ASSERT_TRUE(p.WaitForEvent("FtpQuit", 10000));
        ASSERT_FALSE(p.errors.empty());
        EXPECT_EQ(p.errors.front(), FtpError::ftpProtocolError);
    }
}

TEST(Login, UserNameWithLineBreakIsNeverSent) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.Connect(server.port(), "user\r\nDELE x", "pass");
    ASSERT_TRUE(p.WaitForEvent("FtpQuit"));
    EXPECT_TRUE(server.commands().empty());
    ASSERT_FALSE(p.errors.empty());
    EXPECT_EQ(p.errors.front(), FtpError::ftpProtocolError);
    EXPECT_EQ(p.errorTexts.front(), "Invalid character in name");
}

TEST(Login, LoginWhileConnectedStartsOverWithoutSessionEnd) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    p.ClearRecords();
    p.engine.Login();
    ASSERT_TRUE(p.WaitForEvent("LoggedIn"));
    EXPECT_FALSE(p.Has("FtpQuit"));
    EXPECT_EQ(server.sessions(), 2);
}

TEST(OpenUrl, BadAddressesAreReportedAndChangeNothing) {
    const struct {
        const char* url;
        const char* text;
    } kCases[] = {
        {"http://example.org/", "The protocol is not supported"},
        {"ftp://user@127.0.0.1/", "Invalid sytax"},
        {"ftp://127.0.0.1:port/", "Unexpected error occured in paring URL"},
        {"sftp://u:p@127.0.0.1/", "The protocol is not supported"},
        {"ftp://127.0.0.1:0/", "Unexpected error occured in paring URL"},
        {"ftp:///pub", "Unexpected error occured in paring URL"},
        {"ftp://[::1/", "Unexpected error occured in paring URL"},
    };
    for (const auto& c : kCases) {
        EngineProbe p;
        p.engine.OpenURL(c.url);
        ASSERT_EQ(p.errors, std::vector<FtpError>{FtpError::ftpBadURL}) << c.url;
        EXPECT_EQ(p.errorTexts.front(), c.text);
        EXPECT_FALSE(p.engine.Busy);
    }
}

TEST(OpenUrl, NewCredentialsQuitAndLogInAgainThenTheSameUrlOnlyChangesFolder) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("CWD", "250 \"/pub\" is current");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port(), "someone", "x"));
    p.ClearRecords();
    const std::string url = "ftp://other:pw%40@127.0.0.1:" + std::to_string(server.port()) + "/pub";
    p.engine.OpenURL(url);
    ASSERT_TRUE(p.WaitForEvent("DirectoryChanged"))
        << ::testing::PrintToString(p.events) << ::testing::PrintToString(server.commands());
    EXPECT_EQ(server.sessions(), 2);
    EXPECT_TRUE(p.Has("FtpQuit"));
    EXPECT_FALSE(p.Has("LoggedIn")); // a login for an address raises no OnLoggedIn
    EXPECT_EQ(p.engine.Username, "other");
    EXPECT_EQ(p.engine.Password, "pw@");
    EXPECT_EQ(p.engine.CurrentDirectory, "/pub");
    EXPECT_EQ(server.commands().back(), "CWD /pub");

    const auto before = server.commands().size();
    p.ClearRecords();
    p.engine.OpenURL(url);
    ASSERT_TRUE(p.WaitForEvent("DirectoryChanged"));
    EXPECT_EQ(server.commands().size(), before + 1);
    EXPECT_EQ(server.commands().back(), "CWD /pub");
    EXPECT_EQ(p.events, (std::vector<std::string>{"busy", "ready", "DirectoryChanged"}));
}

// The last "@" before the host ends the password; one after the host is the path's.
TEST(OpenUrl, AnAtSignBelongsToThePasswordOrThePath) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.engine.OpenURL("ftp://u:p@ss@127.0.0.1:" + std::to_string(server.port()) + "/mail@home");
    ASSERT_TRUE(p.WaitForEvent("DirectoryChanged")) << ::testing::PrintToString(server.commands());
    EXPECT_EQ(p.engine.Username, "u");
    EXPECT_EQ(p.engine.Password, "p@ss");
    EXPECT_EQ(p.engine.Server(), "127.0.0.1");
    const auto commands = server.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /mail@home"), commands.end())
        << ::testing::PrintToString(commands);
}

TEST(OpenUrl, FileAddressDownloadsIntoTheAnsweredLocalFile) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.setFile("/pub/readme.txt", "hello world\n");
    server.setFile("readme.txt", "hello world\n");
    server.on(ScriptedFtpServer::Match::Line, "CWD /pub/readme.txt",
              [](FtpSession& s, const std::string&) { s.reply("550 Not a directory"); });
    EngineProbe p;
    const std::string local = ::testing::TempDir() + "/openurl-readme.txt";
    std::remove(local.c_str());
    p.answer = [&](TVeskInfoNeeded need, const std::string& value) {
        EXPECT_EQ(need, TVeskInfoNeeded::niLocalFile);
        EXPECT_EQ(value, "readme.txt");
        return local;
    };
    p.engine.OpenURL("ftp://127.0.0.1:" + std::to_string(server.port()) + "/pub/readme.txt");
    ASSERT_TRUE(p.WaitForEvent("FileReceived", 10000));
    EXPECT_FALSE(p.Has("error ftpfileOperational"));
    FILE* f = std::fopen(local.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[64] = {};
    const auto n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, n), "hello world\n");
    const auto commands = server.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /pub/"), commands.end());
    EXPECT_EQ(commands.back().rfind("RETR readme.txt", 0), 0u);
}
