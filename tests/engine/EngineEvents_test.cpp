// The engine's Qt face against the scripted server: the order of its signals, one
// Settled per call for every way an operation ends, and unbinding from either side.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include "engine/EngineSession.h"
#include "engine/session/EngineEvents.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// Every signal as a short text, traces and data left out.
struct Recorder {
    // Each connection uses the EngineEvents object as its context, so Qt drops them all when that
    // object is destroyed. Entries are appended in the order the signals are emitted.
    explicit Recorder(TVesk& engine) : events(std::make_unique<EngineEvents>(&engine)) {
        EngineEvents* e = events.get();
        QObject::connect(e, &EngineEvents::Info, e, [this](FtpInfo code, const std::string& text) {
            if (code == FtpInfo::ftpTraceIn || code == FtpInfo::ftpTraceOut ||
                code == FtpInfo::ftpDataTrace || code == FtpInfo::ftpListingParsed)
                return;
            // Logged as "info <code name>: <text>". For example, ftpStartListing with empty text
            // becomes "info ftpStartListing: ", as the first test expects.
            log.push_back("info " + InfoName(code) + ": " + text);
        });
        // Only the error code's name is kept and the text is ignored, so a refused MKD logs just
        // "error ftpPermissionDenied".
        QObject::connect(e, &EngineEvents::Error, e, [this](FtpError code, const std::string&) {
            log.push_back("error " + std::string(FtpErrorName(code)));
        });
        // The signals listed here take no arguments and share one pointer-to-member type, so a
        // single loop can connect them all, each lambda holding its own copy of the name.
        const std::pair<void (EngineEvents::*)(), const char*> named[] = {
            {&EngineEvents::FtpBusy, "busy"},
            {&EngineEvents::FtpReady, "ready"},
            {&EngineEvents::DirectoryChanged, "DirectoryChanged"},
            {&EngineEvents::ListingDone, "ListingDone"},
            {&EngineEvents::LoggedIn, "LoggedIn"},
            {&EngineEvents::FileReceived, "FileReceived"},
            {&EngineEvents::FtpQuit, "FtpQuit"},
            {&EngineEvents::DirectoryCreated, "DirectoryCreated"},
        };
        for (const auto& [signal, name] : named)
            QObject::connect(e, signal, e, [this, n = std::string(name)] { log.push_back(n); });
        // The log entry lets tests check where Settled falls among the other signals. The counter
        // is what WaitSettled polls.
        QObject::connect(e, &EngineEvents::Settled, e, [this](bool ok) {
            log.push_back(ok ? "settled ok" : "settled failed");
            ++settled;
        });
    }
    // The count is cumulative from construction, so successive waits pass 1, 2, 3 rather than 1
    // each time. It returns false on timeout, which the callers' ASSERT_TRUE turns into a failure.
    bool WaitSettled(int count, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return settled >= count; }, timeoutMs);
    }
    // Owned here, so destroying the Recorder destroys the binding and frees its slot, as the last
    // test relies on.
    std::unique_ptr<EngineEvents> events;
    Strings log;
    int settled = 0;
};

// Lets queued calls run, so a second Settled would show.
void Drain() {
    // A few rounds of event processing let queued emissions arrive, so a duplicate Settled is
    // counted before the exact checks run.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(EngineEvents, SignalsFollowTheEngineOrderAndEachCallSettlesOnce) {
    EngineSession s;
    s.p.engine.Cache = false;
    // The scripted refusal of MKD makes MakeDirectory fail. DirectoryCreated is still emitted,
    // followed by "settled failed".
    s.server.reply("MKD", "550 Exists");
    Recorder r(s.p.engine);
    // IsComplete reports whether the binding succeeded; the last test shows it turning false once
    // no slot is left.
    ASSERT_TRUE(r.events->IsComplete());
    ASSERT_TRUE(s.LogIn());
    // The login itself is the first Settled.
    ASSERT_TRUE(r.WaitSettled(1));
    EXPECT_EQ(r.log.back(), "settled ok");
    // With "settled ok" last, "ready" and "LoggedIn" must sit directly before it.
    EXPECT_EQ(r.log[r.log.size() - 3], "ready");
    EXPECT_EQ(r.log[r.log.size() - 2], "LoggedIn");
    r.log.clear();

    s.p.engine.ChangeDirectory("/pub");
    // Each call is awaited before the next, so every operation's signals stay together in the log.
    ASSERT_TRUE(r.WaitSettled(2));
    s.p.engine.MakeDirectory("new");
    ASSERT_TRUE(r.WaitSettled(3));
    s.p.engine.Refresh();
    ASSERT_TRUE(r.WaitSettled(4));
    // A second Settled from any of the three calls would now show in the exact comparison below.
    Drain();
    EXPECT_EQ(r.log, (Strings{"busy", "ready", "DirectoryChanged", "settled ok", "busy",
                              "error ftpPermissionDenied", "ready", "DirectoryCreated", "settled failed",
                              "busy", "info ftpStartListing: ", "info ftpDirectoryRefresh: ",
                              "info ftpTransferDone: ", "ready", "ListingDone", "settled ok"}));
}

TEST(EngineEvents, RefusedCallsSettleAtOnceAndTheRunningOneStillSettles) {
    EngineSession s;
    s.p.engine.Cache = false;
    s.server.setListing("-rw-r--r-- 1 u g 5 Jan 01 2003 a\r\n");
    Recorder r(s.p.engine);
    // Refused at once: both entries are already logged when the call returns, without any wait.
    s.p.engine.ChangeDirectory("/pub"); // not connected
    EXPECT_EQ(r.log, (Strings{"info ftpServerDisconnected: Not connected to the server", "settled failed"}));
    ASSERT_TRUE(s.LogIn());
    // Two so far: the refused call and the login.
    ASSERT_TRUE(r.WaitSettled(2));
    r.log.clear();

    s.p.engine.Refresh();
    s.p.engine.ChangeDirectory("/pub");
    s.p.engine.OpenURL("ftp://127.0.0.1/");
    // Five is the two earlier settles plus one per call. The two refused calls settle failed
    // immediately (entries 2 and 4), while Refresh's "settled ok" arrives last.
    ASSERT_TRUE(r.WaitSettled(5));
    Drain();
    EXPECT_EQ(r.settled, 5);
    EXPECT_EQ(r.log[1], "info ftpAlreadyBusy: The component is busy doing something");
    EXPECT_EQ(r.log[2], "settled failed");
    EXPECT_EQ(r.log[4], "settled failed");
    EXPECT_EQ(r.log.back(), "settled ok");
}

TEST(EngineEvents, ChangeModeSettlesOnItsReplyWhateverTheAnswer) {
    const struct {
        const char* reply;
        Strings expected;
    } kCases[] = {
        {"200 SITE CHMOD command successful", {"settled ok"}},
        {"550 Not permitted", {"error ftpAccessDenied", "ready", "settled failed"}},
        {"502 Not implemented", {"error ftpProtocolError", "ready", "settled failed"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reply);
        EngineSession s;
        // Each case scripts a different reply to SITE, so one ChangeMode call is checked against
        // success and two refusals.
        s.server.reply("SITE", c.reply);
        Recorder r(s.p.engine);
        ASSERT_TRUE(s.LogIn());
        ASSERT_TRUE(r.WaitSettled(1));
        r.log.clear();
        s.p.engine.ChangeMode("a", true, true, false, true, false, false, true, false, false);
        ASSERT_TRUE(r.WaitSettled(2));
        Drain();
        // Success logs only "settled ok", with no busy or ready. A refusal logs its error code,
        // then "ready", then "settled failed".
        EXPECT_EQ(r.log, c.expected);
    }
}

TEST(EngineEvents, SkippedTransferAndSessionEndSettleWithoutACompletionEvent) {
    QTemporaryDir dir;
    const std::string local = dir.filePath(QStringLiteral("a.bin")).toStdString();
    // An existing local file with other content makes GetFile put a question to the probe's answer
    // callback.
    FILE* f = std::fopen(local.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old", f);
    std::fclose(f);

    EngineSession s;
    s.server.setFile("a.bin", "new content");
    Recorder r(s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_TRUE(r.WaitSettled(1));
    r.log.clear();
    // Answering "Skip" ends the transfer as a success with no FileReceived, leaving only busy,
    // ready and settled ok.
    s.p.answer = [](TVeskInfoNeeded, const std::string&) { return std::string("Skip"); };
    s.p.engine.GetFile("a.bin", local);
    ASSERT_TRUE(r.WaitSettled(2));
    Drain();
    EXPECT_EQ(r.log, (Strings{"busy", "ready", "settled ok"}));

    r.log.clear();
    s.p.engine.Disconnect();
    ASSERT_TRUE(r.WaitSettled(3));
    Drain();
    // Disconnect settles exactly once, and it settles as failed.
    EXPECT_EQ(r.settled, 3);
    EXPECT_EQ(r.log.back(), "settled failed");
}

TEST(EngineEvents, OpenUrlThatLogsInAgainSettlesOnceWithItsFolder) {
    EngineSession s;
    s.server.reply("CWD", "250 \"/pub\" is current");
    Recorder r(s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_TRUE(r.WaitSettled(1));
    r.log.clear();
    // Same server and port, but different credentials, so the engine must log in again before
    // changing to /pub.
    s.p.engine.OpenURL("ftp://other:pw@127.0.0.1:" + std::to_string(s.server.port()) + "/pub");
    // Longer timeout because this call includes a second login.
    ASSERT_TRUE(r.WaitSettled(2, 10000));
    Drain();
    EXPECT_EQ(r.settled, 2);
    EXPECT_EQ(r.log.back(), "settled ok");
    EXPECT_EQ(r.log[r.log.size() - 2], "DirectoryChanged");
    EXPECT_EQ(s.p.engine.CurrentDirectory, "/pub");
    // Two sessions confirm that the server really saw a reconnection.
    EXPECT_EQ(s.server.sessions(), 2);

    r.log.clear();
    // A non-ftp scheme is refused at once, with no wait.
    s.p.engine.OpenURL("http://x/");
    EXPECT_EQ(r.log, (Strings{"error ftpBadURL", "settled failed"}));
}

TEST(EngineEvents, UnbindsFromEitherSide) {
    EngineSession s;
    ASSERT_TRUE(s.LogIn());
    {
        // Destroyed by its own receiver in the middle of an operation's events.
        auto* events = new EngineEvents(&s.p.engine);
        // The object deletes itself from its own FtpReady slot while the operation is still
        // emitting. DirectoryChanged, which follows ready, must still reach the probe.
        QObject::connect(events, &EngineEvents::FtpReady, events, [events] { delete events; });
        s.p.engine.ChangeDirectory("/pub");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryChanged"));
    }
    // Every slot is free again: four more bindings fit, a fifth does not.
    std::vector<std::unique_ptr<EngineEvents>> bound;
    for (int i = 0; i < 4; ++i) {
        bound.push_back(std::make_unique<EngineEvents>(&s.p.engine));
        EXPECT_TRUE(bound.back()->IsComplete()) << i;
    }
    EXPECT_FALSE(EngineEvents(&s.p.engine).IsComplete());
    bound.clear();

    auto engine = std::make_unique<TVesk>();
    EngineEvents events(engine.get());
    // Destroying the engine first leaves the binding alive but detached, so Engine() reports null.
    engine.reset();
    EXPECT_EQ(events.Engine(), nullptr);
}
