// The engine's surface: listener registry, the busy test, traces, properties,
// keep-alive, and how an idle or running session ends.
#include <QTest>
#include <gtest/gtest.h>

#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

// Numbers the four ntFtpReady handlers 1 to 4 in the order they are added. It then checks four
// requests that get -1: a fifth handler, a null handler, and the codes 0 and 17. After slot 2 is
// removed, the login's ready notification is expected to reach the published OnFtpReady first and
// then slots 1, 3 and 4.
TEST(Registry, FourSlotsPerTableAndPublishedEventFirst) {
    TVesk engine;
    std::vector<std::string> calls;
    engine.OnFtpReady = [&](TVesk*) { calls.push_back("event"); };
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(
            engine.AddInfoHandler(ntFtpReady, [&, slot](TVesk*) { calls.push_back(std::to_string(slot)); }),
            slot);
    // A full table answers -1 rather than replacing a taken slot.
    EXPECT_EQ(engine.AddInfoHandler(ntFtpReady, [&](TVesk*) { calls.push_back("fifth"); }), -1);
    EXPECT_EQ(engine.AddInfoHandler(ntFtpReady, nullptr), -1);
    EXPECT_EQ(engine.AddInfoHandler(0, [](TVesk*) {}), -1);
    EXPECT_EQ(engine.AddInfoHandler(17, [](TVesk*) {}), -1);
    // Removing slot 2 is why "2" is missing from the calls expected after the login.
    engine.RemoveInfoHandler(ntFtpReady, 2);

    // The error listener table holds four as well. Once slot 3 is removed, three listeners remain,
    // so the one refused CWD below must bring errorsSeen to 3.
    int errorsSeen = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine.AddErrorListener([&](TVesk*, FtpError, const std::string&) { ++errorsSeen; }),
                  i + 1);
    EXPECT_EQ(engine.AddErrorListener([&](TVesk*, FtpError, const std::string&) { ++errorsSeen; }), -1);
    engine.RemoveErrorListener(3);
    EXPECT_EQ(engine.AddInfoListener(nullptr), -1);
    // With no info listener registered yet, the first one is given slot 1.
    const int infoSlot = engine.AddInfoListener([](TVesk*, FtpInfo, const std::string&) {});
    EXPECT_EQ(infoSlot, 1);
    engine.RemoveListener(infoSlot);
    // Removing slot 1 frees it, so the next info listener is given slot 1 again.
    EXPECT_EQ(engine.AddInfoListener([](TVesk*, FtpInfo, const std::string&) {}), 1);

    // A refused Refresh (not connected) reports an info; a cache-served listing needs no
    // connection and goes through the ready notification.
    engine.Cache = false;
    // There is no connection yet, so this is refused and must add nothing to calls before the
    // login.
    engine.ChangeDirectory("x"); // not connected: refused, nothing else
    ScriptedFtpServer server;
    server.useLoginScript();
    engine.SetServer("127.0.0.1");
    engine.Port = server.port();
    engine.Retries = 0;
    engine.Username = "u";
    engine.Password = "p";
    engine.Login();
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.LoggedIn; }, 5000));
    EXPECT_EQ(calls, (std::vector<std::string>{"event", "1", "3", "4"}));
    // The 550 to CWD is the one error that each remaining error listener counts.
    server.reply("CWD", "550 no");
    engine.ChangeDirectory("nope");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.Busy; }, 5000));
    EXPECT_EQ(errorsSeen, 3);
}

// A listener that throws a std exception and a handler that throws an int must both fail to stop
// the login from completing.
TEST(Registry, ThrowingHandlersAreDroppedAndTheEngineGoesOn) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.engine.AddInfoListener(
        [](TVesk*, FtpInfo, const std::string&) { throw std::runtime_error("listener"); });
    p.engine.AddInfoHandler(ntFtpReady, [](TVesk*) { throw 42; });
    EXPECT_TRUE(p.LoginTo(server.port()));
}

// Offline, the request is answered only by the "not connected" info and Busy stays false. Online,
// MKD is held for 200 ms so that DeleteFile arrives while it runs. The DeleteFile is refused with
// ftpAlreadyBusy between busy and ready, and only MKD reaches the server.
TEST(BusyTest, RefusesWhenNotConnectedOrBusy) {
    EngineProbe offline;
    offline.engine.MakeDirectory("x");
    EXPECT_EQ(offline.infos, std::vector<std::string>{"ftpServerDisconnected: Not connected to the server"});
    EXPECT_FALSE(offline.engine.Busy);

    ScriptedFtpServer server;
    server.useLoginScript();
    server.on(ScriptedFtpServer::Match::Verb, "MKD", [](FtpSession& s, const std::string&) {
        s.pause(200);
        s.reply("257 \"x\" created");
    });
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    p.ClearRecords();
    p.engine.MakeDirectory("x");
    p.engine.DeleteFile("y");
    EXPECT_EQ(p.infos.back(), "ftpAlreadyBusy: The component is busy doing something");
    ASSERT_TRUE(p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(p.events,
              (std::vector<std::string>{"busy", "info ftpAlreadyBusy", "ready", "DirectoryCreated"}));
    EXPECT_EQ(server.commands().back(), "MKD x");
}

// Checks the defaults and the setter rules. A NoopInterval of 0 is accepted as given. SetServer
// trims blanks. ServerIsAddress is true for the dotted address but false for a name that begins
// with a digit.
TEST(Properties, SettersKeepTheirRules) {
    TVesk engine;
    EXPECT_EQ(engine.NoopInterval(), 30);
    engine.SetNoopInterval(45);
    EXPECT_EQ(engine.NoopInterval(), 45);
    engine.SetNoopInterval(0);
    EXPECT_EQ(engine.NoopInterval(), 0);
    EXPECT_EQ(TVesk::Version(), "Corvane");
    EXPECT_EQ(engine.Username, "anonymous");
    EXPECT_EQ(engine.Password, std::string(kAnonymousPassword));
    EXPECT_EQ(engine.Port, 21);
    EXPECT_EQ(engine.TimeOut, 20);
    EXPECT_TRUE(engine.Cache);
    EXPECT_EQ(engine.CacheExpire, 7);
    EXPECT_EQ(engine.Retries, 3);
    EXPECT_EQ(engine.RetryInterval, 15);
    EXPECT_FALSE(engine.Passive);
    EXPECT_EQ(engine.TransferMode, TVeskTransferType::BinaryTransfer);

    engine.SetServer("  ftp.example.org  ");
    EXPECT_EQ(engine.Server(), "ftp.example.org");
    EXPECT_FALSE(engine.ServerIsAddress());
    engine.SetServer("10.1.2.3");
    EXPECT_TRUE(engine.ServerIsAddress());
    engine.SetServer("1and1.example"); // begins with a digit: still a name to look up
    EXPECT_FALSE(engine.ServerIsAddress());

    // While Busy is set, the switch to synchronous is ignored; it takes effect only once Busy is
    // false again.
    engine.Busy = true;
    engine.SetAsynchronous(false);
    EXPECT_TRUE(engine.Asynchronous());
    engine.Busy = false;
    engine.SetAsynchronous(false);
    EXPECT_FALSE(engine.Asynchronous());
}

// SecondMs = 100 makes one interval about 100 ms. The test waits until the ninth command, which
// must be the first NOOP, and then allows about two more intervals for a tenth. After the 500
// reply no further NOOP may come, and the keep-alive raises no ready and leaves Busy false.
TEST(KeepAlive, NoopWhileIdleAndNoMoreAfterA500) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.reply("NOOP", "500 NOOP not understood");
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    p.engine.SecondMs = 100;
    p.engine.SetNoopInterval(1);
    p.ClearRecords();
    ASSERT_TRUE(server.waitForCommands(9, 3000));
    EXPECT_EQ(server.commands().back(), "NOOP");
    server.waitForCommands(10, 230); // two more intervals
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), std::string("NOOP")), 1);
    EXPECT_FALSE(p.Has("ready")); // a keep-alive raises no OnFtpReady
    EXPECT_FALSE(p.engine.Busy);
}

// Abort while idle and logged in must raise nothing within 50 ms. Disconnect then raises info,
// FtpQuit and ready, in that order. With Retries at 3, a server session count of one shows that no
// reconnect followed.
TEST(SessionEnd, DisconnectWhileLoggedInIsNotRetried) {
    ScriptedFtpServer server;
    server.useLoginScript();
    EngineProbe p;
    p.engine.Retries = 3;
    ASSERT_TRUE(p.LoginTo(server.port()));
    p.ClearRecords();
    p.engine.Abort(); // idle and logged in: nothing
    p.WaitFor([&] { return !p.events.empty(); }, 50);
    EXPECT_TRUE(p.events.empty());
    p.engine.Disconnect();
    ASSERT_TRUE(p.WaitForEvent("ready"));
    EXPECT_EQ(p.events, (std::vector<std::string>{"info ftpServerDisconnected", "FtpQuit", "ready"}));
    EXPECT_FALSE(p.engine.LoggedIn);
    EXPECT_FALSE(p.engine.Connected);
    EXPECT_EQ(server.sessions(), 1);
}

// The server closes the control connection on CWD. The session must end with the retry info, the
// disconnect info, FtpQuit and ready. The extra 50 ms wait for a sixth event confirms that nothing
// follows the ready.
TEST(SessionEnd, ServerDroppingADirectoryCommandEndsWithoutCompletionEvent) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.on(ScriptedFtpServer::Match::Verb, "CWD",
              [](FtpSession& s, const std::string&) { s.closeControl(); });
    EngineProbe p;
    ASSERT_TRUE(p.LoginTo(server.port()));
    p.ClearRecords();
    p.engine.ChangeDirectory("pub");
    ASSERT_TRUE(p.WaitForEvent("ready"));
    p.WaitFor([&] { return p.events.size() > 5; }, 50); // nothing after the ready
    // Retries is 0, so the session end says "Retry Finished" first.
    EXPECT_EQ(p.events, (std::vector<std::string>{"busy", "info ftpRetryFinished",
                                                  "info ftpServerDisconnected", "FtpQuit", "ready"}));
}

// The handlers are set after CWD has gone out, and the probe is destroyed while the server still
// holds the reply for 100 ms. Waiting up to 200 ms afterwards must find neither handler called.
TEST(SessionEnd, DestroyingTheEngineMidOperationRaisesNothing) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.on(ScriptedFtpServer::Match::Verb, "CWD", [](FtpSession& s, const std::string&) { s.pause(100); });
    int events = 0;
    {
        auto probe = std::make_unique<EngineProbe>();
        ASSERT_TRUE(probe->LoginTo(server.port()));
        probe->engine.ChangeDirectory("pub");
        probe->engine.OnFtpQuit = [&](TVesk*) { ++events; };
        probe->engine.OnFtpReady = [&](TVesk*) { ++events; };
    }
    static_cast<void>(QTest::qWaitFor([&] { return events > 0; }, 200));
    EXPECT_EQ(events, 0);
}
