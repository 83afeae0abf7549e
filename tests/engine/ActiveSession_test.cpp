// TActiveSession: the one EngineEvents a window connects to follows the session from
// one engine to another, and a switch happens only between sessions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineSession.h"
#include "engine/session/ActiveSession.h"
#include "engine/session/EngineEvents.h"

using namespace corvane;
using namespace corvane::test;

TEST(ActiveSession, EventsFollowTheSwitchAndOnlyBetweenSessions) {
    EngineSession first, second;
    TActiveSession active(first.p.engine);
    EngineEvents& events = active.Events();
    std::vector<std::string> log;
    int switched = 0;
    QObject::connect(&active, &TActiveSession::Switched, &active, [&] {
        ++switched;
        log.push_back("switched");
    });
    QObject::connect(&events, &EngineEvents::DirectoryChanged, &active,
                     [&] { log.push_back("DirectoryChanged"); });
    QObject::connect(&events, &EngineEvents::FtpQuit, &active, [&] { log.push_back("FtpQuit"); });
    QObject::connect(&events, &EngineEvents::Settled, &active,
                     [&](bool ok) { log.push_back(ok ? "settled ok" : "settled failed"); });
    const auto settledCount = [&] { return std::count(log.begin(), log.end(), "settled ok"); };

    EXPECT_TRUE(active.Switch(first.p.engine)); // the same session: nothing happens
    ASSERT_TRUE(first.LogIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return settledCount() == 1; }, 5000));
    EXPECT_FALSE(active.Switch(second.p.engine)); // under a running session
    EXPECT_EQ(active.Session(), &first.p.engine);

    first.p.engine.Disconnect();
    ASSERT_TRUE(first.p.WaitForEvent("FtpQuit"));
    log.clear();
    ASSERT_TRUE(active.Switch(second.p.engine));
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(active.Session(), &second.p.engine);
    EXPECT_EQ(&*active, &second.p.engine);
    EXPECT_EQ(events.Engine(), &second.p.engine);
    EXPECT_TRUE(events.IsComplete());

    // The old engine is no longer heard: its refusal settles nothing here.
    first.p.engine.ChangeDirectory("/pub");
    ASSERT_TRUE(second.LogIn());
    second.p.engine.ChangeDirectory("/pub");
    ASSERT_TRUE(second.p.WaitForEvent("DirectoryChanged"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settledCount() == 2; }, 5000));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"switched", "settled ok", "DirectoryChanged", "settled ok"}));

    // The slots held on the old engine are free again.
    std::vector<std::unique_ptr<EngineEvents>> bound;
    for (int i = 0; i < 4; ++i)
        bound.push_back(std::make_unique<EngineEvents>(&first.p.engine));
    EXPECT_TRUE(bound.back()->IsComplete());
}

// A part that follows the window's session outlives an engine freed under it.
TEST(ActiveSession, AFreedEngineLeavesNoSession) {
    auto engine = std::make_unique<TVesk>();
    TActiveSession active(*engine);
    TCurrentSession current(active);
    EXPECT_EQ(current.data(), engine.get());
    engine.reset();
    EXPECT_EQ(active.Session(), nullptr);
    EXPECT_EQ(current.data(), nullptr);
    EXPECT_EQ(active.Events().Engine(), nullptr);
    TVesk next;
    EXPECT_TRUE(active.Switch(next));
    EXPECT_EQ(current.data(), &next);
}
