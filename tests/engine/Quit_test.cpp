// Quit, the polite end of a session: QUIT goes last and the connection closes on its
// reply, after the wait without one, or when the server hangs up first; a busy or lost
// session is not waited for. Its `done` comes once, after the session end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineSession.h"

using namespace corvane;
using namespace corvane::test;
using Strings = std::vector<std::string>;
using Match = ScriptedFtpServer::Match;

TEST(Quit, EndsTheSessionOnceWhateverTheServerDoes) {
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        int waitMs;
        Strings sent;
    } kCases[] = {
        {"221 and close",
         [](ScriptedFtpServer&) {}, // the login script's QUIT
         60000,
         {"QUIT"}},
        {"221, the server waits for our close",
         [](ScriptedFtpServer& server) { server.reply("QUIT", "221 Goodbye."); },
         60000,
         {"QUIT"}},
        {"no answer: the wait ends it",
         [](ScriptedFtpServer& server) {
             server.on(Match::Verb, "QUIT", [](FtpSession&, const std::string&) {});
         },
         100,
         {"QUIT"}},
        {"a hang-up without an answer is not waited for",
         [](ScriptedFtpServer& server) {
             server.on(Match::Verb, "QUIT", [](FtpSession& s, const std::string&) { s.closeControl(); });
         },
         60000,
         {"QUIT"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        c.script(s.server);
        ASSERT_TRUE(s.LogIn());
        int done = 0;
        bool quitFirst = false;
        s.p.engine.Quit(c.waitMs, [&] {
            ++done;
            quitFirst = s.p.Has("FtpQuit");
        });
        EXPECT_EQ(done, 0); // never from inside the call
        ASSERT_TRUE(s.p.WaitFor([&] { return done > 0; }));
        EXPECT_TRUE(quitFirst);
        EXPECT_FALSE(s.p.engine.IsConnected());
        EXPECT_FALSE(s.p.engine.Busy);
        EXPECT_EQ(s.Sent(), c.sent);
        EXPECT_TRUE(s.p.errors.empty()) << s.p.conversation;
        EXPECT_FALSE(s.p.HasInfo(FtpInfo::ftpRetryFinished)); // nothing was retried
        EXPECT_EQ(s.p.Count("FtpQuit"), 1);
        EXPECT_EQ(s.server.sessions(), 1); // no new attempt
        EXPECT_EQ(done, 1);
    }
}

// Nothing may go out of turn while a reply is owed, and a lost connection has no one
// to say goodbye to: both end without QUIT.
TEST(Quit, BusyOrOfflineSessionsCloseWithoutQuit) {
    EngineSession s;
    s.server.on(Match::Verb, "CWD", [](FtpSession&, const std::string&) {}); // never answered
    ASSERT_TRUE(s.LogIn());
    s.p.engine.ChangeDirectory("slow");
    ASSERT_TRUE(s.WaitForSent(1));
    int done = 0;
    s.p.engine.Quit(60000, [&] { ++done; });
    ASSERT_TRUE(s.p.WaitFor([&] { return done == 1; }));
    EXPECT_FALSE(s.p.engine.IsConnected());
    EXPECT_EQ(s.Sent(), Strings{"CWD slow"});

    s.p.engine.Quit(60000, [&] { ++done; });
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(s.p.WaitFor([&] { return done == 2; }));
    EXPECT_EQ(s.Sent(), Strings{"CWD slow"});
}
