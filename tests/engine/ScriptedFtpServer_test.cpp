// The scripted server driven by a plain blocking client: proves the scripting that the
// engine tests rely on (rule order, login script, data connections, abort, recordings).
#include "engine/ftp/FTPSock.h"
#include "support/Loopback.h"
#include "support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace corvane::test {
namespace {

// Every blocking read below gives up after this many milliseconds, so a server that stays silent
// fails an expectation instead of hanging the run.
constexpr int kWaitMs = 5000;

// A control connection that reads line by line.
struct Client {
    // The fd owns the control socket. The buffer keeps bytes read past the last complete line,
    // because one read can bring several replies.
    Fd fd;
    std::string buffer;

    explicit Client(std::uint16_t port) : fd(ConnectLoopback(port)) {}
    // Returns the next reply line without its CRLF. For example, a buffer of "220-a\r\n220 b\r\n"
    // gives "220-a" and keeps "220 b\r\n" for the next call.
    std::string line() {
        std::size_t end;
        // Reads more until a full line is buffered. A read that brings nothing ends with the
        // marker "<nothing>", which no expected reply equals, so a missing reply shows up as a
        // failed comparison.
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            const std::string more = ReadUntil(fd.get(), "\n", kWaitMs);
            if (more.empty()) return "<nothing>";
            buffer += more;
        }
        std::string first = buffer.substr(0, end);
        // Drops the line together with its two CRLF bytes, which is why the erase goes to end + 2.
        buffer.erase(0, end + 2);
        return first;
    }
    // Sends one command with its CRLF and returns only the first reply line. The rest of a
    // multi-line reply stays buffered for line().
    std::string command(const std::string& text) {
        SendAll(fd.get(), text + "\r\n");
        return line();
    }
    // Connects to the port of a 227 reply.
    Fd passive() {
        const std::string reply = command("PASV");
        // The numbers start at zero. If the reply is not a 227 reply, sscanf matches nothing, and
        // the port below comes out as 0.
        unsigned h[6] = {};
        std::sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2],
                    &h[3], &h[4], &h[5]);
        // Only the last two numbers are used, and loopback is assumed. For example,
        // (127,0,0,1,200,10) gives 200*256+10 = 51210.
        return ConnectLoopback(static_cast<std::uint16_t>(h[4] * 256 + h[5]));
    }
};

// Rules added after useLoginScript win over it. replyOnce answers only the first PASS with 530;
// the second PASS falls through to the script's 230. The CWD rule also matches "cwd pub", so verb
// matching ignores case. commands() records the text as it was sent, including the repeated PASS.
TEST(ScriptedFtpServer, LoginScriptWithTestRulesFirst) {
    ScriptedFtpServer server;
    server.useLoginScript();
    server.replyOnce("PASS", "530 Login incorrect.");
    server.reply("CWD", "550 No such directory.");
    Client c(server.port());
    EXPECT_EQ(c.line(), "220 Scripted FTP server ready.");
    EXPECT_EQ(c.command("USER anonymous"), "331 Please specify the password.");
    EXPECT_EQ(c.command("PASS secret"), "530 Login incorrect.");
    EXPECT_EQ(c.command("PASS secret"), "230 Login successful.");
    EXPECT_EQ(c.command("SYST"), "215 UNIX Type: L8");
    EXPECT_EQ(c.command("REST 100"), "350 Restart position accepted (100).");
    EXPECT_EQ(c.command("cwd pub"), "550 No such directory.");
    EXPECT_EQ(c.command("FOO bar"), "500 Unknown command.");
    EXPECT_EQ(c.command("QUIT"), "221 Goodbye.");
    // After 221 the server closes the control connection, so reading to the end yields no further
    // bytes.
    EXPECT_EQ(ReadToEof(c.fd.get(), kWaitMs), "");
    const std::vector<std::string> expected = {"USER anonymous", "PASS secret", "PASS secret", "SYST",
                                               "REST 100",       "cwd pub",     "FOO bar",     "QUIT"};
    EXPECT_EQ(server.commands(), expected);
    EXPECT_EQ(server.sessions(), 1);
}

TEST(ScriptedFtpServer, WelcomeInChunksAndActions) {
    ScriptedFtpServer server;
    // The reply code of the second line is split across the two chunks ("22" and "0 last line"),
    // so line() has to join the separate reads.
    server.setWelcomeChunks({"220-first line\r\n22", "0 last line\r\n"}, 20);
    // The argument given to the action is everything after the verb, not after the prefix. The
    // reply "200 SITE " + argument + " done" comes out as "200 SITE CHMOD 644 a.txt done", so the
    // argument is "CHMOD 644 a.txt".
    server.on(ScriptedFtpServer::Match::Prefix, "SITE CHMOD", [](FtpSession& s, const std::string& argument) {
        s.sendChunks({"200 SITE ", argument + " done\r\n"}, 10);
    });
    server.on(ScriptedFtpServer::Match::Line, "BYE",
              [](FtpSession& s, const std::string&) { s.closeControl(); });
    Client c(server.port());
    EXPECT_EQ(c.line(), "220-first line");
    EXPECT_EQ(c.line(), "220 last line");
    EXPECT_EQ(c.command("SITE CHMOD 644 a.txt"), "200 SITE CHMOD 644 a.txt done");
    SendAll(c.fd.get(), "BYE\r\n");
    EXPECT_EQ(ReadToEof(c.fd.get(), kWaitMs), "");
}

TEST(ScriptedFtpServer, PassiveListingThenFinalReply) {
    ScriptedFtpServer server;
    server.setListing("drwxr-xr-x 2 u g 0 Jan 1 2003 pub\r\n-rw-r--r-- 1 u g 5 Jan 1 2003 a.txt\r\n");
    Client c(server.port());
    // Discards the welcome line.
    c.line();
    Fd data = c.passive();
    ASSERT_TRUE(data);
    // The 150 comes on the control connection. The listing then arrives on the data connection,
    // which closes at its end, and only after that does 226 follow.
    EXPECT_EQ(c.command("LIST"), "150 Opening BINARY mode data connection.");
    EXPECT_EQ(ReadToEof(data.get(), kWaitMs),
              "drwxr-xr-x 2 u g 0 Jan 1 2003 pub\r\n-rw-r--r-- 1 u g 5 Jan 1 2003 a.txt\r\n");
    EXPECT_EQ(c.line(), "226 Transfer complete.");
    ASSERT_EQ(server.dataPeers().size(), 1u);
    EXPECT_TRUE(server.dataPeers()[0].passive);
    EXPECT_EQ(server.dataPeers()[0].address, "127.0.0.1");

    // The passive connection was used up by the first LIST, so a second LIST without a new PASV is
    // refused.
    EXPECT_EQ(c.command("LIST"), "425 Use PORT or PASV first.");
}

TEST(ScriptedFtpServer, ShortTransferReplyFirstAndRefusedPassive) {
    ScriptedFtpServer server;
    server.setFile("a.bin", "abcdef");
    TransferScript script;
    // This script sends the final reply before the data. truncateAt 3 sends only "abc" of
    // "abcdef", and finalReply replaces the usual 226 with 426. So the client reads 426 first and
    // the data afterwards.
    script.order = TransferScript::Order::ReplyThenData;
    script.truncateAt = 3;
    script.finalReply = "426 Failure writing network stream.";
    server.setTransfer(script);
    Client c(server.port());
    c.line();
    Fd data = c.passive();
    EXPECT_EQ(c.command("RETR a.bin"), "150 Opening BINARY mode data connection.");
    EXPECT_EQ(c.line(), "426 Failure writing network stream.");
    EXPECT_EQ(ReadToEof(data.get(), kWaitMs), "abc");

    // With passive refused, the PASV reply does not parse as 227. passive() then aims at port 0
    // and returns a false Fd, and the next RETR gets 425.
    server.setRefusePassive(true);
    EXPECT_FALSE(c.passive());
    EXPECT_EQ(c.command("RETR a.bin"), "425 Can't open data connection.");
}

TEST(ScriptedFtpServer, StoreIsCapturedAndRestResumes) {
    ScriptedFtpServer server;
    Client c(server.port());
    c.line();
    {
        Fd data = c.passive();
        EXPECT_EQ(c.command("STOR up.bin"), "150 Opening BINARY mode data connection.");
        // The length 7 is given explicitly because the string holds a NUL byte, and constructing
        // from the literal alone would stop at it.
        SendAll(data.get(), std::string("abc\0def", 7));
    }
    EXPECT_EQ(c.line(), "226 Transfer complete.");
    EXPECT_EQ(server.stored("up.bin"), std::string("abc\0def", 7));

    // REST 3 makes the next STOR write from offset 3. "abc" is kept and "XYZ" replaces the rest,
    // so the old seventh byte is gone and the file is "abcXYZ".
    EXPECT_EQ(c.command("REST 3"), "350 Restart position accepted (3).");
    {
        Fd data = c.passive();
        c.command("STOR up.bin");
        SendAll(data.get(), "XYZ");
    }
    EXPECT_EQ(c.line(), "226 Transfer complete.");
    EXPECT_EQ(server.stored("up.bin"), "abcXYZ");
}

TEST(ScriptedFtpServer, ActiveRetrievalAbortedWithUrgentData) {
    ScriptedFtpServer server;
    server.setFile("big.bin", std::string(100000, 'b'));
    server.setActiveSource("127.0.0.2");
    TransferScript script;
    // The server sends 10 bytes and then holds the connection open, so the transfer is still
    // running when the abort arrives.
    script.stallAfter = 10;
    server.setTransfer(script);
    Client c(server.port());
    c.line();
    Fd listener = ListenLoopback();
    const std::uint16_t port = LocalPort(listener.get());
    // The listener port is split into a high and a low byte. For example, 51210 becomes "200,10".
    EXPECT_EQ(c.command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)),
              "200 PORT command successful. Consider using PASV.");
    // Sent without waiting for a reply, because the server's data connection is accepted before
    // the 150 is read.
    SendAll(c.fd.get(), "RETR big.bin\r\n");
    Fd data = AcceptWithin(listener.get(), kWaitMs);
    ASSERT_TRUE(data);
    EXPECT_EQ(c.line(), "150 Opening BINARY mode data connection.");
    EXPECT_EQ(ReadExactly(data.get(), 10, kWaitMs), std::string(10, 'b'));

    // The bytes go out in three sends, and only the middle pair is urgent data. rawControl keeps
    // all of them, while commands() records only ABOR.
    SendAll(c.fd.get(), "\xff\xf4");
    ASSERT_EQ(::send(c.fd.get(), "\xff\xf2", 2, MSG_OOB), 2);
    SendAll(c.fd.get(), "ABOR\r\n");
    EXPECT_EQ(c.line(), "426 Transfer aborted");
    EXPECT_EQ(c.line(), "226 ABOR successful");
    EXPECT_EQ(ReadToEof(data.get(), kWaitMs), "");
    EXPECT_EQ(server.commands().back(), "ABOR");
    // The literal is split because "\xf2ABOR" would absorb the hex digits A and B into the escape.
    EXPECT_NE(server.rawControl().find("\xff\xf4\xff\xf2"
                                       "ABOR\r\n"),
              std::string::npos);

    ASSERT_EQ(server.dataPeers().size(), 1u);
    const DataPeer peer = server.dataPeers()[0];
    EXPECT_FALSE(peer.passive);
    EXPECT_EQ(peer.address, "127.0.0.1");
    EXPECT_EQ(peer.port, port);
    EXPECT_EQ(peer.source, "127.0.0.2");
    // getpeername on the accepted socket shows where the connection really came from. ntohl puts
    // the address in host order, where 0x7f000002 is 127.0.0.2.
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ::getpeername(data.get(), reinterpret_cast<sockaddr*>(&from), &length);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7f000002u);
}

// The engine tests' shape: the client runs on the main loop while the test waits.
TEST(ScriptedFtpServer, EventDrivenClientOnTheMainLoop) {
    ScriptedFtpServer server;
    server.useLoginScript();
    // OnRead drains the socket until Receive returns 0, appending every byte to received.
    TMSocket client;
    std::string received;
    client.OnRead = [&](TMSocket* t) {
        char buffer[256];
        while (int n = t->Receive(buffer, sizeof buffer))
            received.append(buffer, static_cast<std::size_t>(n));
    };
    client.Allocate();
    client.SetAddress("127.0.0.1");
    client.SetPort(server.port());
    client.Connect();
    // Exact equality proves the whole welcome arrived and nothing else did. Later checks use
    // ends_with, because received keeps growing.
    ASSERT_TRUE(server.waitFor([&] { return received == "220 Scripted FTP server ready.\r\n"; }));
    client.Send("USER anonymous\r\n", 16);
    ASSERT_TRUE(server.waitForCommands(1));
    ASSERT_TRUE(server.waitFor([&] { return received.ends_with("331 Please specify the password.\r\n"); }));
    EXPECT_EQ(server.commands(), std::vector<std::string>{"USER anonymous"});
}

TEST(ScriptedFtpServer, StopEndsASessionThatNeverSpeaks) {
    ScriptedFtpServer server;
    // With an empty welcome the session sends nothing. Waiting until sessions() reaches 1 makes
    // sure stop() meets a live session, which it must close.
    server.setWelcome("");
    Client c(server.port());
    ASSERT_TRUE(server.waitFor([&] { return server.sessions() == 1; }));
    server.stop();
    EXPECT_EQ(ReadToEof(c.fd.get(), kWaitMs), "");
}

} // namespace
} // namespace corvane::test
