// The control connection's framing on its own (bytes in, replies out, however the
// bytes are split), the Telnet escaping of commands, and the idle limit on servers
// that stop in the middle of a reply or a transfer.
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/EngineSession.h"
#include "engine/ftp/FtpFraming.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;
using M = ScriptedFtpServer::Match;

// Every result as one text: "reply <line>" (with " | "-joined lines of a multi-line
// reply), "too long" or "bad code <line>".
Strings Drain(ReplyFramer& framer) {
    Strings out;
    FramedReply reply;
    while (framer.Next(reply)) {
        switch (reply.kind) {
        case FramedReply::Kind::Reply: {
            std::string text = "reply " + reply.line;
            for (const auto& line : reply.lines)
                text += " | " + line;
            out.push_back(text);
            break;
        }
        case FramedReply::Kind::TooLong:
            out.push_back("too long");
            break;
        case FramedReply::Kind::BadCode:
            out.push_back("bad code " + reply.line);
            break;
        }
    }
    return out;
}

} // namespace

TEST(ReplyFramer, CutsFoldsAndChecksRepliesTheSameWayHoweverTheBytesAreSplit) {
    const std::string longLine(ReplyFramer::kMaxLine + 1, 'x');
    std::string hugeBanner = "230-start\r\n";
    while (hugeBanner.size() <= ReplyFramer::kMaxMultiLineReply)
        hugeBanner += "230-" + std::string(1000, 'y') + "\r\n";
    const struct {
        const char* name;
        std::string input;
        Strings expected;
        std::string text; // what Feed hands back, when it is not the input itself
    } kCases[] = {
        {"plain", "220 ready\r\n331 password\r\n", {"reply 220 ready", "reply 331 password"}, ""},
        {"bare LF, two CRs, no text",
         "200 a\n200 b\r\r\n200\r\n",
         {"reply 200 a", "reply 200 b\r", "reply 200"},
         ""},
        {"blank lines between replies", "\r\n \r\n\n200 ok\r\n", {"reply 200 ok"}, ""},
        {"multi-line",
         "220-a\r\n220-b\r\nfree text\r\n\r\n220 c\r\n",
         {"reply 220 c | 220-a | 220-b | free text | 220 c"},
         ""},
        {"final line needs the same code",
         "220-a\r\n230 b\r\n220\r\n220 c\r\n",
         {"reply 220 c | 220-a | 230 b | 220 | 220 c"},
         ""},
        {"unfinished line waits", "200 ok\r\n250 half", {"reply 200 ok"}, ""},
        {"codes", "22\r\n200 never seen\r\n", {"bad code 22"}, ""},
        {"four digits", "2000 x\r\n", {"bad code 2000 x"}, ""},
        {"class 6", "600 x\r\n", {"bad code 600 x"}, ""},
        {"letters", "2x0 x\r\n", {"bad code 2x0 x"}, ""},
        {"NULs",
         std::string("2\0"
                     "20 a\0b\r\n",
                     10),
         {"reply 220 ab"},
         "220 ab\r\n"},
        {"Telnet commands",
         "\xff\xfb\x01\xff\xf1"
         "220 a\xff\xff\xff\xfe\x03\r\n",
         {"reply 220 a\xff"},
         "220 a\xff\r\n"},
        {"line over the limit",
         "200 ok\r\n" + longLine + "\r\n200 after\r\n",
         {"reply 200 ok", "too long"},
         ""},
        {"unfinished line over the limit", "200 ok\r\n" + longLine, {"reply 200 ok", "too long"}, ""},
        {"multi-line reply over the limit", hugeBanner + "230 end\r\n", {"too long"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string& text = c.text.empty() ? c.input : c.text;
        ReplyFramer whole;
        EXPECT_EQ(whole.Feed(c.input), text);
        EXPECT_EQ(Drain(whole), c.expected);
        for (std::size_t piece : {1, 3, 4096}) {
            ReplyFramer split;
            std::string fed;
            Strings results;
            for (std::size_t i = 0; i < c.input.size(); i += piece) {
                fed += split.Feed(std::string_view(c.input).substr(i, piece));
                for (auto& r : Drain(split))
                    results.push_back(std::move(r));
            }
            EXPECT_EQ(fed, text) << "pieces of " << piece;
            EXPECT_EQ(results, c.expected) << "pieces of " << piece;
        }
    }
}

TEST(ReplyFramer, ResetStartsAfreshAfterAFailure) {
    ReplyFramer framer;
    framer.Feed("nonsense\r\n220-banner\r\n");
    EXPECT_EQ(Drain(framer), Strings{"bad code nonsense"});
    framer.Feed("220 ok\r\n");
    EXPECT_TRUE(Drain(framer).empty());
    framer.Reset();
    framer.Feed("220 ok\r\n");
    EXPECT_EQ(Drain(framer), Strings{"reply 220 ok"});
}

TEST(Telnet, ByteFFInACommandGoesDoubledOnTheWireAndOnceInTheTrace) {
    EngineSession s;
    s.server.reply("DELE", "250 Deleted");
    ASSERT_TRUE(s.LogIn());
    s.p.engine.DeleteFile("caf\xff");
    ASSERT_TRUE(s.p.WaitForEvent("FileDeleted"));
    EXPECT_EQ(s.Sent(), Strings{"DELE caf\xff"}); // the server undoes the doubling
    EXPECT_NE(s.server.rawControl().find("DELE caf\xff\xff\r\n"), std::string::npos);
    EXPECT_EQ(s.p.traceOut, Strings{"DELE caf\xff\r\n"});
    EXPECT_FALSE(s.p.Has("error ftpProtocolError"));
}

// A server that stops sending ends the session once IdleTimeout seconds pass without
// a byte while a reply or transfer data is owed; the engine then logs in anew.
TEST(IdleTimeout, StalledServersEndTheSessionWithTimeOut) {
    const std::string local = ::testing::TempDir() + "/idle-download.bin";
    auto stalledDownload = [](TransferScript::Order order) {
        return [order](ScriptedFtpServer& server) {
            server.setFile("f.bin", std::string(100000, 'd'));
            TransferScript script;
            script.order = order;
            script.stallAfter = 1000;
            server.setTransfer(script);
        };
    };
    // The server answers STOR with `first` and then stops reading.
    auto stalledUpload = [&local](const char* first) {
        return [&local, first](ScriptedFtpServer& server) {
            // More than the socket buffers of both ends hold.
            std::FILE* f = std::fopen(local.c_str(), "wb");
            const std::string block(1 << 20, 'u');
            for (int i = 0; f && i < 32; ++i)
                std::fwrite(block.data(), 1, block.size(), f);
            if (f) std::fclose(f);
            server.on(M::Verb, "STOR", [first](FtpSession& session, const std::string&) {
                session.reply(first);
                if (session.openData()) session.pause(30000);
            });
        };
    };
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> setup;
        std::function<void(EngineSession&)> run; // null: the greeting is what never comes
        FtpError error;
    } kCases[] = {
        {"greeting never comes", [](ScriptedFtpServer& server) { server.setWelcome(""); }, nullptr,
         FtpError::ftpTimeOut},
        {"reply stops after its first line",
         [](ScriptedFtpServer& server) {
             server.on(M::Verb, "CWD",
                       [](FtpSession& session, const std::string&) { session.send("250-first\r\n"); });
         },
         [](EngineSession& s) { s.p.engine.ChangeDirectory("pub"); }, FtpError::ftpTimeOut},
        {"download data stall", stalledDownload(TransferScript::Order::DataThenReply),
         [&local](EngineSession& s) { s.p.engine.GetFile("f.bin", local); }, FtpError::ftpfileOperational},
        {"upload the server stops reading", stalledUpload("150 Ok to send data."),
         [&local](EngineSession& s) { s.p.engine.PutFile(local, "f.bin"); }, FtpError::ftpfileOperational},
        {"listing data stall after the final reply",
         [](ScriptedFtpServer& server) {
             server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n");
             TransferScript script;
             script.order = TransferScript::Order::ReplyThenData;
             script.stallAfter = 10;
             server.setTransfer(script);
         },
         [](EngineSession& s) { s.p.engine.Refresh(); }, FtpError::ftpTimeOut},
        {"download data stall after the final reply", stalledDownload(TransferScript::Order::ReplyThenData),
         [&local](EngineSession& s) { s.p.engine.GetFile("f.bin", local); }, FtpError::ftpfileOperational},
        {"upload the server stops reading after its final reply", stalledUpload("226 Transfer complete."),
         [&local](EngineSession& s) { s.p.engine.PutFile(local, "f.bin"); }, FtpError::ftpfileOperational},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::remove(local.c_str());
        EngineSession s;
        c.setup(s.server);
        s.p.engine.IdleTimeout = 1;
        if (c.run) {
            ASSERT_TRUE(s.LogIn());
            s.p.engine.SecondMs = 200; // after the login, which must not time out on a busy machine
            c.run(s);
        } else {
            s.p.engine.SecondMs = 200;
            s.p.Connect(s.server.port());
        }
        ASSERT_TRUE(s.p.WaitForEvent("FtpQuit", 8000)) << s.p.conversation;
        ASSERT_FALSE(s.p.errors.empty());
        EXPECT_EQ(s.p.errors.front(), c.error);
        EXPECT_EQ(s.p.errorTexts.front(), "The server stopped answering");
        EXPECT_FALSE(s.p.engine.Connected);
        if (!c.run) {
            EXPECT_TRUE(s.server.commands().empty());
        } else {
            // Ended like a lost connection: no completion event of the cut operation.
            for (const char* event : {"DirectoryChanged", "FileReceived", "FileStored", "ListingDone"})
                EXPECT_FALSE(s.p.Has(event));
            EXPECT_TRUE(s.p.Has("info ftpServerDisconnected"));
            // The session end is the operation's end: one ready notification, after it.
            ASSERT_TRUE(s.p.WaitFor([&] { return s.p.EventsFrom("FtpQuit").size() > 1; }));
            EXPECT_EQ(s.p.EventsFrom("FtpQuit"), (Strings{"FtpQuit", "ready"}));
            EXPECT_EQ(s.p.Count("ready"), 1) << ::testing::PrintToString(s.p.events);
        }
        ScriptedFtpServer good;
        good.useLoginScript();
        s.p.ClearRecords();
        s.p.engine.SecondMs = 1000;
        EXPECT_TRUE(s.p.LoginTo(good.port()));
    }
    std::remove(local.c_str());
}

TEST(IdleTimeout, SlowButSteadyServersAndIdleSessionsAreNotCutOff) {
    const std::string local = ::testing::TempDir() + "/idle-steady.bin";
    std::remove(local.c_str());
    EngineSession s;
    // A keep-alive answered late is not a reply owed: the session is idle meanwhile.
    s.server.on(M::Verb, "NOOP", [](FtpSession& session, const std::string&) {
        session.pause(1600);
        session.reply("200 NOOP ok");
    });
    // Data that trickles in, a block every 400 ms, for longer than the limit.
    s.server.on(M::Verb, "RETR", [](FtpSession& session, const std::string&) {
        session.reply("150 Opening data connection");
        if (!session.openData()) return;
        for (int i = 0; i < 5; ++i) {
            session.pause(400);
            session.sendData("block\n");
        }
        session.closeData();
        session.reply("226 Transfer complete");
    });
    // With the limit off, a slow reply is waited for.
    s.server.on(M::Verb, "MKD", [](FtpSession& session, const std::string&) {
        session.pause(1600);
        session.reply("257 \"/x\" created");
    });
    s.p.engine.IdleTimeout = 1;
    ASSERT_TRUE(s.LogIn());
    s.p.engine.SetNoopInterval(1);
    ASSERT_TRUE(s.WaitForSent(1));
    s.p.engine.SetNoopInterval(0);
    ASSERT_TRUE(s.p.WaitFor([&] { return !s.p.engine.Busy; }, 5000));
    // Idle, nothing owed, for longer than the limit: the session must stay.
    s.p.WaitFor([&] { return !s.p.engine.Connected; }, 1300);
    s.p.engine.GetFile("f.bin", local);
    ASSERT_TRUE(s.p.WaitForEvent("FileReceived", 8000));
    s.p.engine.IdleTimeout = 0;
    s.p.engine.MakeDirectory("x");
    ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated", 8000));
    EXPECT_TRUE(s.p.errors.empty()) << ::testing::PrintToString(s.p.errorTexts);
    EXPECT_TRUE(s.p.engine.LoggedIn);
    std::remove(local.c_str());
}
