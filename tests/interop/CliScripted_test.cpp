// corvane-cli against the scripted server, where a server must misbehave or be watched
// closely: failures named from the command and its reply, names refused before anything
// is sent, a resumed upload onto a larger file, the labelled -v log, and the goodbye
// (QUIT last, TLS closed with close_notify).
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/CliRun.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestCertificates.h"
#include "support/TlsTestPeer.h"

using namespace corvane::test;
using Match = ScriptedFtpServer::Match;

namespace {

std::string Url(const ScriptedFtpServer& server, const std::string& path, const std::string& user = "u") {
    return "ftp://" + user + ":p@127.0.0.1:" + std::to_string(server.port()) + path;
}

CliResult Cli(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    return RunCli(list);
}

bool Sent(const ScriptedFtpServer& server, const std::string& verb) {
    const auto commands = server.commands();
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

} // namespace

// What the engine reports with a catch-all code ("The download failed", "Access denied")
// is named from the command that was answered and the reply; a multi-line refusal is
// quoted by its first line, and no reply is quoted twice.
TEST(CliScripted, FailuresNameTheirCause) {
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        std::vector<std::string> args; // "%1": the server's address, "%L": a local file
        std::string message;
        bool quitLast; // the session was still there to say goodbye to
    } kCases[] = {
        {"226 with no data connection",
         [](ScriptedFtpServer& server) {
             server.on(Match::Verb, "RETR", [](FtpSession& s, const std::string&) {
                 s.reply("150 Here it comes.");
                 s.closePassive();
                 s.reply("226 Transfer complete.");
             });
         },
         {"get", "%1/f.bin", "%L"},
         "The data connection failed, though the server reported the transfer complete (server: 226 Transfer "
         "complete.)",
         false},
        {"bad 227 on get",
         [](ScriptedFtpServer& server) { server.reply("PASV", "227 Entering Passive Mode (1,2,3)."); },
         {"get", "%1/f.bin", "%L"},
         "The server's reply to PASV names no data port that can be used (server: 227 Entering Passive Mode "
         "(1,2,3).)",
         true},
        {"bad 227 on ls",
         [](ScriptedFtpServer& server) { server.reply("PASV", "227 Entering Passive Mode (1,2,3)."); },
         {"ls", "%1/"},
         "The server's reply to PASV names no data port that can be used (server: 227 Entering Passive Mode "
         "(1,2,3).)",
         true},
        {"a reply sent twice",
         [](ScriptedFtpServer& server) { server.replyRaw("TYPE", "200 Type set.\r\n200 Type set.\r\n"); },
         {"get", "%1/f.bin", "%L"},
         "The server sent a reply that no command asked for, so its replies no longer match the commands "
         "(server: 200 Type set.)",
         false},
        {"150 to USER",
         [](ScriptedFtpServer& server) { server.reply("USER", "150 Here comes the login."); },
         {"ls", "%1/"},
         "The server answered the login with an unexpected reply (server: 150 Here comes the login.)",
         false},
        {"multi-line refusal",
         [](ScriptedFtpServer& server) {
             server.replyRaw("DELE", "550-Cannot delete: the file is locked\r\n550 End of refusal\r\n");
         },
         {"rm", "%1/f.bin"},
         "Access denied or file not found (server: 550 Cannot delete: the file is locked)",
         true},
        {"MKD refused",
         [](ScriptedFtpServer& server) {
             server.reply("MKD", "550 Create directory operation failed: File exists");
         },
         {"mkdir", "%1/d"},
         "The server refused to create the folder (server: 550 Create directory operation failed: File "
         "exists)",
         true},
        {"RMD refused",
         [](ScriptedFtpServer& server) { server.reply("RMD", "550 Directory not empty"); },
         {"rmdir", "%1/d"},
         "The server refused to remove the folder (server: 550 Directory not empty)",
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ScriptedFtpServer server;
        server.useLoginScript();
        server.setFile("f.bin", std::string(1000, 'x'));
        c.script(server);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "%L") a = dir.filePath(QStringLiteral("got")).toStdString();
            if (a.rfind("%1", 0) == 0) a = Url(server, a.substr(2));
        }
        CliResult result = Cli(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "corvane-cli: " + c.message + "\n");
        if (c.quitLast) {
            ASSERT_TRUE(server.waitFor([&] { return !server.commands().empty(); }));
            EXPECT_EQ(server.commands().back(), "QUIT");
        }
    }
}

// The refused AUTH is in the engine's words already: it is not quoted again.
TEST(CliScripted, RefusedAuthIsQuotedOnce) {
    ScriptedFtpServer server;
    server.useLoginScript();
    CliResult result = Cli({"--tls", "ls", Url(server, "/")});
    EXPECT_EQ(result.exitCode, 1);
    const std::string reply = "500 Unknown command.";
    const auto first = result.err.find(reply);
    ASSERT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(reply, first + 1), std::string::npos) << result.err;
    EXPECT_FALSE(Sent(server, "USER"));
}

// A name that would end or cut a command line is refused before the connection, with
// the name and the character shown; the server hears nothing.
TEST(CliScripted, UnsendableNamesAreRefusedBeforeAnythingIsSent) {
    ScriptedFtpServer server;
    server.useLoginScript();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } kCases[] = {
        {{"mv", Url(server, "/a"), "b\rc"}, R"(Invalid character in name "b\rc": a carriage return (\r))"},
        {{"get", Url(server, "/x%0Ay"), folder + "/x"},
         R"(Invalid character in name "x\ny": a line feed (\n))"},
        {{"rm", Url(server, "/n%00")}, R"(Invalid character in name "n\0": a NUL (\0))"},
        {{"put", folder + "/up\rx", Url(server, "/")},
         R"(Invalid character in name "up\rx": a carriage return (\r))"},
        {{"ls", Url(server, "/", "u%0D%0ADELE%20f")},
         R"(Invalid character in user name "u\r\nDELE f": a carriage return (\r))"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        CliResult result = Cli(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "corvane-cli: " + c.message + "\n");
    }
    CliResult password = Cli({"ls", "ftp://u:se%0Dcret@127.0.0.1:" + std::to_string(server.port()) + "/"});
    EXPECT_EQ(password.exitCode, 2);
    EXPECT_EQ(password.err, "corvane-cli: Invalid character in the password\n");
    EXPECT_EQ(server.sessions(), 0);
    EXPECT_EQ(Cli({"chmod", "99x", Url(server, "/f")}).exitCode, 2);
}

// --resume put continues a shorter file only: one of the same size needs nothing, and a
// larger one is refused and left as it is.
TEST(CliScripted, ResumedUploadOntoALargerFileIsRefused) {
    const struct {
        std::size_t remoteSize;
        int exitCode;
        std::string err;
    } kCases[] = {
        {2000, 1, "corvane-cli: The file on the server is larger than the local file\n"},
        {1000, 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.remoteSize);
        QTemporaryDir dir;
        const std::string local = dir.filePath(QStringLiteral("up.bin")).toStdString();
        std::ofstream(local, std::ios::binary) << std::string(1000, 'l');
        ScriptedFtpServer server;
        server.useLoginScript();
        server.setFile("up.bin", std::string(c.remoteSize, 'r')); // what SIZE reports
        CliResult result = Cli({"--resume", "put", local, Url(server, "/")});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        const auto commands = server.commands();
        const auto size = std::find(commands.begin(), commands.end(), "SIZE up.bin");
        ASSERT_NE(size, commands.end());
        EXPECT_EQ(std::vector<std::string>(size + 1, commands.end()), std::vector<std::string>{"QUIT"});
    }
}

// Every "* " line of the log says what it is: no bare numbers, no retry that was not made.
TEST(CliScripted, VerboseNotesSayWhatTheyAre) {
    QTemporaryDir dir;
    const std::string local = dir.filePath(QStringLiteral("up.bin")).toStdString();
    std::ofstream(local, std::ios::binary) << std::string(5000, 'l');
    ScriptedFtpServer server;
    server.useLoginScript();
    server.replyOnce("PASS", "530 Login incorrect.");
    CliResult refused = Cli({"-v", "ls", Url(server, "/")});
    EXPECT_EQ(refused.exitCode, 1);
    CliResult put = Cli({"-v", "put", local, Url(server, "/")});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_NE(put.err.find("\n* File size: 5000 bytes\n"), std::string::npos) << put.err;
    for (const std::string& log : {refused.err, put.err}) {
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("* ", 0) != 0) continue;
            EXPECT_TRUE(std::regex_search(line, std::regex("[A-Za-z]{2}"))) << line;
            EXPECT_EQ(line.find("Retry"), std::string::npos) << line;
        }
    }
}

// The run ends with QUIT and its answer; over TLS the server then reads close_notify.
TEST(CliScripted, SessionEndsWithQuitAndTheTlsClose) {
    QTemporaryDir dir;
    TestCertificates pki(dir.path().toStdString());
    ScriptedFtpServer server;
    server.useLoginScript();
    server.enableTls(pki.Leaf("localhost", "DNS:localhost,IP:127.0.0.1", &pki.Authority()), {}, true);
    server.reply("QUIT", "221 Goodbye."); // and reads on until the client closes
    server.setListing("-rw-r--r-- 1 u g 5 Jan  1  2003 a.txt\r\n");
    CliResult result = Cli({"--tls", "--ca-file", pki.Authority().certificateFile, "ls", Url(server, "/")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\ta.txt\n"), std::string::npos) << result.out;
    ASSERT_TRUE(server.waitFor([&] { return server.controlCloseNotifies() == 1; }));
    EXPECT_EQ(server.commands().back(), "QUIT");
}
