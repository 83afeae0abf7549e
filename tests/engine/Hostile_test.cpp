// A hostile server: every reply is drawn at random (seeded, so a failure names its
// seed) from plausible codes, multi-line replies, preliminary replies, bare bytes,
// NULs and line ends in odd places. Whatever the engine is asked to do meanwhile, it
// must not crash, must end or stay abortable, and must log in normally afterwards.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/EngineProbe.h"
#include "support/ScriptedFtpServer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// pick returns 0 to n-1 from the generator. Only cases 0 to 3 are named, so pick(6) values 4 and 5
// both take the default, and a well-formed code and text come up two times in six.
std::string RandomReply(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    static const char* const kCodes[] = {"110", "125", "150", "200", "213", "220", "221", "226", "227",
                                         "230", "250", "257", "331", "332", "350", "421", "425", "426",
                                         "450", "500", "501", "502", "530", "550", "553"};
    // Texts are paired with any code at random, so a passive-mode text may follow 550 and a 227
    // may carry just "ok".
    static const char* const kTexts[] = {"ok",
                                         "\"/pub\" is current",
                                         "Entering Passive Mode (127,0,0,1,4,1)",
                                         "(1234 bytes)",
                                         "",
                                         "Entering Passive Mode (999,1,2)",
                                         "(",
                                         "Type: L8 UNIX",
                                         "12345678901234567890"};
    std::string reply;
    switch (pick(6)) {
    case 0: { // bytes of any kind
        // From 0 to 39 bytes of any value, then CRLF or a bare LF, each half the time.
        const int length = pick(40);
        for (int i = 0; i < length; ++i)
            reply += static_cast<char>(random() & 0xff);
        reply += pick(2) ? "\r\n" : "\n";
        break;
    }
    case 1: { // a multi-line reply, sometimes never finished
        const std::string code = kCodes[pick(std::size(kCodes))];
        reply = code + "-start\r\n" + code + "-more\r\n";
        // Two times in three the final line comes. Otherwise the reply is left open and the framer
        // must wait for more.
        if (pick(3)) reply += code + " end\r\n";
        break;
    }
    case 2: // a preliminary reply followed by a final one
        // pick(3) draws only from the first three codes, the 1xx ones, and any code follows as the
        // final reply.
        reply = std::string(kCodes[pick(3)]) + " wait\r\n" + kCodes[pick(std::size(kCodes))] + " done\r\n";
        break;
    case 3: // short lines and NULs
        // The explicit length of 9 keeps the bytes after the embedded NUL, which a C-string
        // constructor would drop.
        reply = pick(2) ? std::string("2\r\n") : std::string("22\0 0 x\r\n", 9);
        break;
    default:
        reply = std::string(kCodes[pick(std::size(kCodes))]) + " " + kTexts[pick(std::size(kTexts))] + "\r\n";
        break;
    }
    return reply;
}

} // namespace

TEST(Hostile, RandomRepliesNeverCrashOrWedgeTheEngine) {
    const std::string local = ::testing::TempDir() + "/hostile-local.bin";
    {
        FILE* f = std::fopen(local.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("some bytes to upload\n", f);
        std::fclose(f);
    }
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        ScriptedFtpServer server;
        // Three greetings in four are a proper 220; the rest are random replies.
        server.setWelcome(random() % 4 ? "220 hostile\r\n" : RandomReply(random));
        // The server's replies come from a generator of their own, seeded from the seed, which the
        // copied handler keeps alive through the shared pointer.
        auto generator = std::make_shared<std::mt19937>(seed * 7919);
        // The empty prefix matches every command. On average one command in 25 has its control
        // connection closed instead of getting a reply.
        server.on(ScriptedFtpServer::Match::Prefix, "", [generator](FtpSession& s, const std::string&) {
            if ((*generator)() % 25 == 0) {
                s.closeControl();
                return;
            }
            s.send(RandomReply(*generator));
        });

        EngineProbe p;
        p.engine.Passive = random() % 2;
        p.answer = [&](TVeskInfoNeeded, const std::string&) { return random() % 2 ? "Resume" : "x"; };
        p.Connect(server.port());
        // The waits are short and their results unchecked, so the next operation may be issued
        // while the last one is still running or the login never finished.
        p.WaitFor([&] { return p.engine.LoggedIn || !p.engine.IsConnected(); }, 150);
        for (int step = 0; step < 6; ++step) {
            switch (random() % 7) {
            case 0:
                p.engine.ChangeDirectory("pub");
                break;
            case 1:
                p.engine.Refresh();
                break;
            case 2:
                p.engine.GetFile("remote.bin", local + ".got");
                break;
            case 3:
                p.engine.PutFile(local, "remote.bin");
                break;
            case 4:
                p.engine.Rename("a", "b");
                break;
            case 5:
                p.engine.MakeDirectory("d");
                break;
            default:
                p.engine.Abort();
                break;
            }
            p.WaitFor([&] { return !p.engine.Busy; }, 60);
        }
        // The index marks where the teardown's events begin, so the search below finds only a
        // FtpQuit from this teardown.
        const std::size_t before = p.events.size();
        p.engine.Abort();
        p.engine.Disconnect();
        // However the random replies left the engine, Abort and Disconnect must bring it down
        // within five seconds.
        ASSERT_TRUE(p.WaitFor([&] { return !p.engine.IsConnected(); }, 5000));
        // The session end comes through a queued call, and its ready after it.
        p.WaitFor(
            [&] {
                return std::find(p.events.begin() + static_cast<std::ptrdiff_t>(before), p.events.end(),
                                 "FtpQuit") != p.events.end() &&
                       p.events.back() == "ready";
            },
            20);

        // The same engine must then log in normally, so no state from the hostile session may
        // linger.
        ScriptedFtpServer good;
        good.useLoginScript();
        p.ClearRecords();
        ASSERT_TRUE(p.LoginTo(good.port())) << ::testing::PrintToString(p.events);
    }
    std::remove(local.c_str());
    std::remove((local + ".got").c_str());
}
