// Downloads and uploads against the scripted server: the command chain (TYPE, SIZE,
// the overwrite question, REST, RETR/STOR), what ends up in the local file or on the
// server, the exact event order of every failure, size checks of downloads, data
// connections that break or never open, ASCII line ends, names that could inject
// commands, and abort.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/EngineSession.h"
#include "support/Loopback.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;
using M = ScriptedFtpServer::Match;

// Builds deterministic test bytes. Each byte depends only on its index and the seed, so Pattern(m)
// is always a prefix of Pattern(n) for m < n. Tests rely on this to check partial files with
// substr. The i/251 term shifts the sequence over time, so it does not simply repeat every 256
// bytes and a block landing at the wrong offset shows up as a mismatch.
std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) % 256);
    return bytes;
}

// The file is truncated first, so a shorter content fully replaces a longer one.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string. Tests therefore use Exists to tell a
// missing file from an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts of one kind of information report, in order.
Strings InfoTexts(const EngineProbe& p, FtpInfo code) {
    // Information reports are recorded as "<name>: <text>". Only those with this code's name as
    // their prefix are kept, with the prefix removed.
    const std::string prefix = InfoName(code) + ": ";
    Strings texts;
    for (const auto& info : p.infos)
        if (info.rfind(prefix, 0) == 0) texts.push_back(info.substr(prefix.size()));
    return texts;
}

// stat succeeds for any existing path, including a folder.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A logged-in session with a private folder for local files.
class Transfer : public ::testing::Test {
protected:
    // Local("") yields the temporary folder itself with a trailing slash. Some cases use this as a
    // folder where a file name is expected.
    std::string Local(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
    // Every question the engine asks gets this same answer, whatever kind of question it is.
    void Answer(std::string answer) {
        s_.p.answer = [answer](TVeskInfoNeeded, const std::string&) { return answer; };
    }

    // dir_ is declared before s_, and e_ after s_, because e_ is a reference into s_ and must be
    // bound once s_ exists.
    QTemporaryDir dir_;
    EngineSession s_;
    TVesk& e_ = s_.p.engine;
};

} // namespace

// The first download after a listing sends TYPE I. The second download on the same connection
// sends no TYPE at all, because the type is already binary.
TEST_F(Transfer, DownloadSendsItsTypeOncePerConnection) {
    const std::string a = Pattern(300000, 1), b = Pattern(10, 2);
    s_.server.setFile("a.bin", a);
    s_.server.setFile("b.bin", b);
    ASSERT_TRUE(s_.LogIn());
    // The listing leaves the connection in TYPE A, which forces the switch back for the first
    // download.
    e_.Refresh(); // a listing switches to TYPE A
    ASSERT_TRUE(s_.p.WaitForEvent("ListingDone"));
    // ClearRecords empties the probe's events, but the sent commands still include the listing's.
    // The expected command list below therefore starts with TYPE A, PASV, LIST.
    s_.p.ClearRecords();
    e_.GetFile("a.bin", Local("a.bin"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    // ready is reported before FileReceived.
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileReceived"}));
    EXPECT_EQ(e_.TransferBytes, a.size());
    e_.GetFile("b.bin", Local("b.bin"));
    ASSERT_TRUE(s_.p.WaitFor([&] { return s_.p.Count("FileReceived") == 2; }));
    EXPECT_EQ(s_.Sent(),
              (Strings{"TYPE A", "PASV", "LIST", "TYPE I", "PASV", "RETR a.bin", "PASV", "RETR b.bin"}));
    EXPECT_EQ(ReadFile(Local("a.bin")), a);
    EXPECT_EQ(ReadFile(Local("b.bin")), b);
    // No local file existed, so no overwrite question may be asked.
    EXPECT_TRUE(s_.p.asked.empty());
}

// Covers all four combinations of passive or active mode with the server sending its data before
// or after its final reply. Each combination uses a fresh session and folder, and both directions
// must arrive whole.
TEST_F(Transfer, EveryModeAndReplyOrderMovesTheWholeFile) {
    const std::string down = Pattern(150000, 6), up = Pattern(150000, 7);
    for (bool passive : {true, false}) {
        for (auto order : {TransferScript::Order::DataThenReply, TransferScript::Order::ReplyThenData}) {
            SCOPED_TRACE(std::string(passive ? "passive" : "active") +
                         (order == TransferScript::Order::ReplyThenData ? ", reply first" : ", data first"));
            QTemporaryDir dir;
            const std::string local = dir.path().toStdString() + "/";
            WriteFile(local + "up.bin", up);
            EngineSession s;
            s.server.setFile("down.bin", down);
            TransferScript script;
            script.order = order;
            s.server.setTransfer(script);
            ASSERT_TRUE(s.LogIn());
            s.p.engine.Passive = passive;
            s.p.engine.GetFile("down.bin", local + "down.bin");
            ASSERT_TRUE(s.p.WaitForEvent("FileReceived"));
            s.p.engine.PutFile(local + "up.bin", "up.bin");
            ASSERT_TRUE(s.p.WaitForEvent("FileStored"));
            EXPECT_EQ(s.p.events, (Strings{"busy", "ready", "FileReceived", "busy", "ready", "FileStored"}));
            EXPECT_EQ(ReadFile(local + "down.bin"), down);
            // The server may still be writing the upload when the client reports FileStored, so
            // the test waits until every byte has arrived.
            ASSERT_TRUE(s.server.waitFor([&] { return s.server.stored("up.bin").size() == up.size(); }));
            EXPECT_EQ(s.server.stored("up.bin"), up);
            // There is one data connection per transfer, and the first one must have been made in
            // the chosen mode.
            const auto peers = s.server.dataPeers();
            ASSERT_EQ(peers.size(), 2u);
            EXPECT_EQ(peers[0].passive, passive);
        }
    }
}

// A zero-byte download still creates the local file. Exists checks this, because ReadFile alone
// would also return "" for a missing file.
TEST_F(Transfer, EmptyFilesMoveToo) {
    s_.server.setFile("empty", "");
    WriteFile(Local("empty-up"), "");
    ASSERT_TRUE(s_.LogIn());
    e_.GetFile("empty", Local("empty-down"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    e_.PutFile(Local("empty-up"), "empty-up");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileReceived", "busy", "ready", "FileStored"}));
    EXPECT_TRUE(Exists(Local("empty-down")));
    EXPECT_EQ(ReadFile(Local("empty-down")), "");
    EXPECT_EQ(s_.Sent().back(), "STOR empty-up");
}

// The 150 reply announces 5 bytes while 6 come over the wire ("line\r\n"). In binary mode that
// mismatch would be an error; in ASCII mode it must not be, and TYPE A goes out only before the
// first download.
TEST_F(Transfer, AsciiModeSendsTypeAOnceAndIsNotSizeChecked) {
    s_.server.setFile("a.txt", "line\r\n");
    TransferScript script;
    script.preliminary = "150 Opening ASCII mode data connection for a.txt (5 bytes).";
    s_.server.setTransfer(script);
    ASSERT_TRUE(s_.LogIn());
    e_.TransferMode = TVeskTransferType::AsciiTransfer;
    e_.GetFile("a.txt", Local("a.txt"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    e_.GetFile("a.txt", Local("b.txt"));
    ASSERT_TRUE(s_.p.WaitFor([&] { return s_.p.Count("FileReceived") == 2; }));
    EXPECT_EQ(s_.Sent(), (Strings{"TYPE A", "PASV", "RETR a.txt", "PASV", "RETR a.txt"}));
    EXPECT_TRUE(s_.p.errors.empty()); // line ends may change the length in ASCII mode
}

// ASCII mode: CR LF on the wire, LF in local files, also for a CR LF cut between two
// reads; a lone CR is text and stays.
TEST_F(Transfer, AsciiModeConvertsLineEnds) {
    // Every seventh line, starting with the first, is followed by an extra empty line, so the text
    // contains runs of consecutive LFs.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line " + std::to_string(i) + (i % 7 ? "\n" : "\n\n");
    // The wire form of the text turns each LF into CR LF.
    std::string wire;
    for (char c : lines)
        wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The reply splits a CR LF across two sends, pausing in between so that the CR is likely to
    // arrive in a separate read. It also sends a lone CR in the middle and ends the stream with a
    // bare CR.
    s_.server.on(M::Verb, "RETR", [wire](FtpSession& s, const std::string&) {
        if (!s.openData()) return;
        s.reply("150 Opening ASCII mode data connection.");
        s.sendData("first\r");
        s.pause(200);
        s.sendData("\nlone\rcr\r\n" + wire + "\r");
        s.closeData();
        s.reply("226 Transfer complete.");
    });
    // The upload source already holds one CR LF; it must go out as CR CR LF, as line "b" shows in
    // the expected wire text.
    WriteFile(Local("up.txt"), "a\nb\r\n\n" + lines);
    ASSERT_TRUE(s_.LogIn());
    e_.TransferMode = TVeskTransferType::AsciiTransfer;
    e_.GetFile("f.txt", Local("f.txt"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    // "first\r" followed by "\n" becomes "first\n", "lone\rcr" stays unchanged, and the trailing
    // CR with no LF after it is written as is.
    EXPECT_EQ(ReadFile(Local("f.txt")), "first\nlone\rcr\n" + lines + "\r");
    // TransferBytes counts wire bytes, not local ones: 6 for "first\r", 10 for "\nlone\rcr\r\n",
    // the whole wire text, and 1 for the final CR.
    EXPECT_EQ(e_.TransferBytes, 16 + wire.size() + 1); // counted as they came
    e_.PutFile(Local("up.txt"), "up.txt");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileReceived", "busy", "ready", "FileStored"}));
    const std::string expected = "a\r\nb\r\r\n\r\n" + wire;
    // The test waits for at least the expected length, so a longer upload still fails the
    // comparison below instead of timing out.
    ASSERT_TRUE(s_.server.waitFor([&] { return s_.server.stored("up.txt").size() >= expected.size(); }));
    EXPECT_EQ(s_.server.stored("up.txt"), expected);
}

// Each case puts a local file in the way of a download and answers the overwrite question. With
// Resume, SIZE decides what happens. A local file shorter than the remote one sends REST with its
// length. An equal one ends with ftpNothing and no FileReceived. A longer one, or one onto an
// empty remote file, is an error that leaves the local file alone. A SIZE that is not understood,
// or an empty local file, falls back to overwriting with an ftpNotSupportResume notice. Overwrite,
// an empty answer and Skip send no SIZE at all.
TEST_F(Transfer, ExistingLocalFileFollowsTheAnswerAndTheRemoteSize) {
    const std::string remote5000 = Pattern(5000);
    const struct {
        const char* name;
        std::string remote; // the server's file
        std::string local;  // the local file before
        const char* answer;
        const char* sizeReply; // replaces the built-in SIZE answer when set
        Strings sent;
        Strings events;
        const char* info;  // an expected ftpNotSupportResume text, or ""
        std::string after; // the local file after
        Strings errorTexts = {};
    } kCases[] = {
        {"resume",
         remote5000,
         remote5000.substr(0, 1000),
         "Resume",
         nullptr,
         {"SIZE f", "PASV", "REST 1000", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "",
         remote5000},
        {"resume of a complete file",
         remote5000.substr(0, 1000),
         remote5000.substr(0, 1000),
         "Resume",
         nullptr,
         {"SIZE f"},
         {"busy", "info ftpNothing", "ready"},
         "",
         remote5000.substr(0, 1000)},
        {"resume of a longer local file",
         Pattern(400, 3),
         remote5000.substr(0, 1000),
         "Resume",
         nullptr,
         {"SIZE f"},
         {"busy", "error ftpfileOperational", "ready", "FileReceived"},
         "",
         remote5000.substr(0, 1000),
         {"The local file is larger than the file on the server"}},
        {"resume onto an empty remote file",
         "",
         remote5000.substr(0, 1000),
         "Resume",
         nullptr,
         {"SIZE f"},
         {"busy", "error ftpfileOperational", "ready", "FileReceived"},
         "",
         remote5000.substr(0, 1000),
         {"The local file is larger than the file on the server"}},
        {"resume of an empty local file",
         remote5000,
         "",
         "Resume",
         nullptr,
         {"SIZE f", "PASV", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "I don't know how to resume this file, I will overwrite it",
         remote5000},
        {"resume without SIZE",
         remote5000,
         Pattern(1000, 4),
         "Resume",
         "500 SIZE not understood",
         {"SIZE f", "PASV", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "I don't know how to resume this file, I will overwrite it",
         remote5000},
        {"resume with SIZE refused",
         remote5000,
         Pattern(1000, 4),
         "Resume",
         "550 Could not get size",
         {"SIZE f", "PASV", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "",
         remote5000},
        {"overwrite",
         Pattern(400, 3),
         Pattern(1000, 4),
         "Overwrite",
         nullptr,
         {"PASV", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "",
         Pattern(400, 3)},
        {"empty answer",
         Pattern(400, 3),
         Pattern(1000, 4),
         "",
         nullptr,
         {"PASV", "RETR f"},
         {"busy", "ready", "FileReceived"},
         "",
         Pattern(400, 3)},
        {"skip", remote5000, Pattern(1000, 4), "Skip", nullptr, {}, {"busy", "ready"}, "", Pattern(1000, 4)},
    };
    // Every case gets its own folder and session, so state from one case cannot leak into the
    // next.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string local = dir.path().toStdString() + "/f";
        WriteFile(local, c.local);
        EngineSession s;
        s.server.setFile("f", c.remote);
        // The reply set here takes the place of the size the scripted server would report for "f".
        if (c.sizeReply) s.server.reply("SIZE", c.sizeReply);
        ASSERT_TRUE(s.LogIn());
        // The question asked must always be the overwrite one.
        s.p.answer = [&c](TVeskInfoNeeded need, const std::string&) {
            EXPECT_EQ(need, TVeskInfoNeeded::niOverwrite);
            return std::string(c.answer);
        };
        // When a data trace is reported, the listener records the start offset the engine is
        // using. It stays -1 if no data trace came at all.
        std::int64_t offsetSeen = -1;
        s.p.engine.AddInfoListener([&](TVesk* e, FtpInfo code, const std::string&) {
            if (code == FtpInfo::ftpDataTrace) offsetSeen = e->TransferStartOffset();
        });
        s.p.engine.GetFile("f", local);
        ASSERT_TRUE(s.p.WaitForEvent(c.events.back()));
        EXPECT_EQ(s.Sent(), c.sent);
        EXPECT_EQ(s.p.events, c.events);
        // The question is asked exactly once, including in the Skip case.
        EXPECT_EQ(s.p.asked.size(), 1u);
        EXPECT_EQ(ReadFile(local), c.after);
        // An empty info text stands for "no ftpNotSupportResume report".
        EXPECT_EQ(InfoTexts(s.p, FtpInfo::ftpNotSupportResume), *c.info ? Strings{c.info} : Strings{});
        EXPECT_EQ(s.p.errorTexts, c.errorTexts);
        // Only cases whose third command is REST actually resumed. For those, the engine's start
        // offset must be the local length, 1000.
        if (c.sent.size() > 2 && c.sent[2].rfind("REST ", 0) == 0) {
            EXPECT_EQ(offsetSeen, 1000);
        }
    }
}

// Not a skip: the caller must learn that the partial file is still partial.
TEST_F(Transfer, ResumeOnAServerWithoutRestFails) {
    // The REST refusal is set before login, so the login probe already learns that the server
    // cannot restart. The resume then fails without sending any command, and the 5-byte partial
    // file stays as it was.
    s_.server.reply("REST", "502 REST not implemented");
    ASSERT_TRUE(s_.LogIn());
    WriteFile(Local("f"), "12345");
    Answer("Resume");
    e_.GetFile("f", Local("f"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
    EXPECT_EQ(s_.p.errorTexts, Strings{"The server cannot resume this file"});
    EXPECT_TRUE(s_.Sent().empty());
    EXPECT_EQ(ReadFile(Local("f")), "12345");
}

// Offsets past 2 GiB: sparse local files, and a server that moves only the last bytes.
TEST_F(Transfer, ResumeBeyondTwoGibibytes) {
    // This offset is 2^31 + 4096 = 2147487744 bytes, just past what a signed 32-bit value can
    // hold.
    constexpr std::int64_t kOffset = (std::int64_t{1} << 31) + 4096;
    const std::string tail = Pattern(1000, 5);
    auto received = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    // SIZE reports kOffset + 1000 for down.bin, so the local file of kOffset bytes is a prefix of
    // it. For any other name, such as up.bin, it reports kOffset.
    s_.server.on(M::Verb, "SIZE", [](FtpSession& s, const std::string&) {
        s.reply("213 " + std::to_string(kOffset + (s.line() == "SIZE down.bin" ? 1000 : 0)));
    });
    s_.server.on(M::Verb, "RETR", [tail](FtpSession& s, const std::string&) {
        if (!s.openData()) return;
        s.reply("150 Opening BINARY mode data connection.");
        s.sendData(tail);
        s.closeData();
        s.reply("226 Transfer complete.");
    });
    // This handler runs on the server's side. The received bytes go into a shared string under a
    // mutex, which the test thread reads only after taking the same lock.
    s_.server.on(M::Verb, "STOR", [received, mutex](FtpSession& s, const std::string&) {
        if (!s.openData()) return;
        s.reply("150 Ok to send data.");
        const std::string bytes = s.receiveData();
        {
            std::lock_guard lock(*mutex);
            *received = bytes;
        }
        s.closeData();
        s.reply("226 Transfer complete.");
    });
    ASSERT_TRUE(s_.LogIn());
    Answer("Resume");
    std::int64_t offsetSeen = -1;
    e_.AddInfoListener([&](TVesk* e, FtpInfo code, const std::string&) {
        if (code == FtpInfo::ftpDataTrace) offsetSeen = e->TransferStartOffset();
    });

    WriteFile(Local("down.bin"), "");
    // truncate extends the empty file to kOffset bytes without writing them, so the large file
    // costs almost no disk space.
    ASSERT_EQ(::truncate(Local("down.bin").c_str(), kOffset), 0);
    e_.GetFile("down.bin", Local("down.bin"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileReceived"}));
    // REST must have carried the full 64-bit offset.
    EXPECT_EQ(offsetSeen, kOffset);
    struct stat info {};
    ASSERT_EQ(::stat(Local("down.bin").c_str(), &info), 0);
    // The local file must end exactly at kOffset + 1000, with the tail appended at the offset.
    EXPECT_EQ(info.st_size, kOffset + 1000);
    std::ifstream in(Local("down.bin"), std::ios::binary);
    in.seekg(kOffset);
    std::string got(1000, '\0');
    in.read(got.data(), 1000);
    EXPECT_EQ(got, tail);

    s_.p.ClearRecords();
    offsetSeen = -1;
    {
        // The upload source is kOffset zero bytes (sparse) followed by the 1000-byte tail. Its
        // total of kOffset + 1000 exceeds the kOffset that SIZE reports, so Resume sends only the
        // tail.
        std::ofstream(Local("up.bin"), std::ios::binary) << "";
        ASSERT_EQ(::truncate(Local("up.bin").c_str(), kOffset), 0);
        std::fstream out(Local("up.bin"), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(kOffset);
        out << tail;
    }
    e_.PutFile(Local("up.bin"), "up.bin");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileStored"}));
    const Strings sent = s_.Sent();
    // Only the last four commands are compared, because the download's commands come first.
    EXPECT_EQ(Strings(sent.end() - 4, sent.end()),
              (Strings{"SIZE up.bin", "PASV", "REST " + std::to_string(kOffset), "STOR up.bin"}));
    // The reported size is that of the local file, kOffset + 1000 = 2147488744.
    EXPECT_EQ(InfoTexts(s_.p, FtpInfo::ftpFileSize), Strings{std::to_string(kOffset + 1000)});
    EXPECT_EQ(offsetSeen, kOffset);
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*received, tail);
    // Only the 1000 bytes past the offset went over the data connection.
    EXPECT_EQ(e_.TransferBytes, 1000u);
}

// The byte count in the 150 reply is reported as ftpFileSize and checked against what arrives. In
// "short with a lying 226", only 5000 of 123456 bytes come before a 226 reply. In "longer than
// announced", 2000 bytes arrive after 1000 were named. Without an announced size nothing is
// reported, and a short file passes.
TEST_F(Transfer, AnnouncedSizeIsReportedAndChecked) {
    const struct {
        const char* name;
        std::size_t size; // of the server's file
        const char* preliminary;
        std::size_t truncateAt;
        Strings reported; // ftpFileSize texts
        Strings errorTexts;
    } kCases[] = {
        {"empty",
         0,
         "150 Opening BINARY mode data connection for f (0 bytes).",
         TransferScript::kAll,
         {"0"},
         {}},
        {"complete",
         123456,
         "150 Opening BINARY mode data connection for f (123456 bytes).",
         TransferScript::kAll,
         {"123456"},
         {}},
        {"short with a lying 226",
         123456,
         "150 Opening BINARY mode data connection for f (123456 bytes).",
         5000,
         {"123456"},
         {"The file arrived incomplete"}},
        {"longer than announced",
         2000,
         "150 Opening BINARY mode data connection for f (1000 bytes).",
         TransferScript::kAll,
         {"1000"},
         {"The file is longer than the server announced"}},
        {"no size announced", 2000, "150 Here it comes.", 500, {}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.setFile("f", Pattern(c.size));
        TransferScript script;
        script.preliminary = c.preliminary;
        script.truncateAt = c.truncateAt;
        s.server.setTransfer(script);
        ASSERT_TRUE(s.LogIn());
        s.p.engine.GetFile("f", Local(std::string("announced-") + c.name));
        ASSERT_TRUE(s.p.WaitForEvent("FileReceived"));
        // Any expected error text implies one ftpfileOperational error before ready; otherwise
        // there is none.
        const Strings events = c.errorTexts.empty()
                                   ? Strings{"busy", "ready", "FileReceived"}
                                   : Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"};
        EXPECT_EQ(s.p.events, events);
        EXPECT_EQ(s.p.errorTexts, c.errorTexts);
        EXPECT_EQ(InfoTexts(s.p, FtpInfo::ftpFileSize), c.reported);
    }
}

// A resume the server answers from byte 0 is reported, and the partial file is left as
// it was, not spliced with the whole file behind it. The size in the 150 reply does not
// tell: some servers name the whole file after a REST they honour.
TEST_F(Transfer, ServerIgnoringTheRestartOffsetIsReportedAndTheFileCutBack) {
    // The partial local file holds the first 1000 bytes, and the answer is always Resume. A server
    // that does not honour REST sends the file from byte 0, which must be reported and must leave
    // the 1000 bytes alone. When a 426 ends such a transfer, its text is the one reported instead
    // of the restart one. A server that honours REST completes the file, even though it names the
    // whole size.
    const std::string remote = Pattern(200000);
    const std::string kWholeSize = "150 Opening BINARY mode data connection for f (200000 bytes).";
    const struct {
        const char* name;
        bool honourRest;
        std::string preliminary;
        const char* finalReply;
        Strings errorTexts;
        std::string after;
    } kCases[] = {
        {"no size announced",
         false,
         "150 Opening BINARY mode data connection.",
         "226 Transfer complete.",
         {"The server ignored the restart offset"},
         remote.substr(0, 1000)},
        {"the whole size announced",
         false,
         kWholeSize,
         "226 Transfer complete.",
         {"The server ignored the restart offset"},
         remote.substr(0, 1000)},
        {"then a failure reply",
         false,
         "150 Opening BINARY mode data connection.",
         "426 Transfer aborted.",
         {"The server ended the transfer before it was complete"},
         remote.substr(0, 1000)},
        {"honoured, the whole size announced", true, kWholeSize, "226 Transfer complete.", {}, remote},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.setFile("f", remote);
        TransferScript script;
        script.honourRest = c.honourRest;
        script.preliminary = c.preliminary;
        script.finalReply = c.finalReply;
        s.server.setTransfer(script);
        ASSERT_TRUE(s.LogIn());
        const std::string local = Local(std::string("restart-") + c.name);
        WriteFile(local, remote.substr(0, 1000));
        s.p.answer = [](TVeskInfoNeeded, const std::string&) { return std::string("Resume"); };
        s.p.engine.GetFile("f", local);
        ASSERT_TRUE(s.p.WaitForEvent("FileReceived"));
        const Strings events = c.errorTexts.empty()
                                   ? Strings{"busy", "ready", "FileReceived"}
                                   : Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"};
        EXPECT_EQ(s.p.events, events);
        EXPECT_EQ(s.p.errorTexts, c.errorTexts);
        EXPECT_EQ(ReadFile(local), c.after);
    }
}

// An existing local file is cut only when the first data byte arrives: a download that
// brings none (refused after its 150, or a data connection that stays silent) leaves it
// as it was. A success reply after no byte means an empty file, which does cut it.
TEST_F(Transfer, ExistingLocalFileIsCutOnlyByTheFirstDataByte) {
    // "426 before any byte" sends nothing, and "silent until the idle limit" stalls before the
    // first byte. In both cases the 3400-byte file must survive. Ten bytes followed by a close
    // replace it with Pattern(10). An empty remote file with 226 leaves it empty.
    const std::string before(3400, 'k');
    const struct {
        const char* name;
        std::string remote;
        std::size_t truncateAt, stallAfter;
        const char* finalReply;
        std::string after;
    } kCases[] = {
        {"426 before any byte", Pattern(5000), 0, TransferScript::kAll, "426 Disk quota exceeded.", before},
        {"silent until the idle limit", Pattern(5000), TransferScript::kAll, 0, "226 Transfer complete.",
         before},
        {"first bytes, then the close", Pattern(5000), 10, TransferScript::kAll, "226 Transfer complete.",
         Pattern(10)},
        {"empty remote file", "", TransferScript::kAll, TransferScript::kAll, "226 Transfer complete.", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        s.server.setFile("f", c.remote);
        TransferScript script;
        script.truncateAt = c.truncateAt;
        script.stallAfter = c.stallAfter;
        script.finalReply = c.finalReply;
        s.server.setTransfer(script);
        ASSERT_TRUE(s.LogIn());
        // The idle limit is set to 1 so that the silent case ends quickly.
        s.p.engine.IdleTimeout = 1;
        const std::string local = Local(std::string("cut-") + c.name);
        WriteFile(local, before);
        s.p.answer = [](TVeskInfoNeeded, const std::string&) { return std::string("Overwrite"); };
        s.p.engine.GetFile("f", local);
        // The wait ends at whichever comes first, FileReceived or a lost connection, so the silent
        // case cannot hang the test.
        ASSERT_TRUE(s.p.WaitFor([&] { return s.p.Count("FileReceived") > 0 || !s.p.engine.IsConnected(); }));
        EXPECT_EQ(ReadFile(local), c.after);
    }
}

// A refused download leaves an existing local file exactly as it was and creates none;
// one the server accepted and then cut keeps at most what arrived.
TEST_F(Transfer, DownloadFailuresEndWithFileReceived) {
    // kNone marks a missing local file, both before and after; Exists keeps it apart from an empty
    // file. An unusable 227 with only two numbers reports an error with an empty text. upToAfter
    // is set only for the 426 case, where how much data arrives before the refusal varies.
    const std::string kNone = "(none)";
    const struct {
        const char* name;
        std::function<void(ScriptedFtpServer&)> setup;
        std::string before; // the local file, or kNone
        const char* answer;
        const char* errorText;
        std::string after;
        bool upToAfter = false; // the local file is as it was, or a prefix of `after`
    } kCases[] = {
        {"RETR refused", [](ScriptedFtpServer&) {}, kNone, "", "Access denied or file not found", kNone},
        {"RETR refused, overwrite", [](ScriptedFtpServer&) {}, "12345", "Overwrite",
         "Access denied or file not found", "12345"},
        {"RETR refused, resume", [](ScriptedFtpServer& server) { server.reply("SIZE", "213 5000"); }, "12345",
         "Resume", "Access denied or file not found", "12345"},
        {"REST refused",
         [](ScriptedFtpServer& server) {
             server.reply("SIZE", "213 5000");
             server.reply("REST", "554 Restart not possible");
         },
         "12345", "Resume", "Failed to resume downloading file", "12345"},
        {"REST not implemented",
         [](ScriptedFtpServer& server) {
             server.reply("SIZE", "213 5000");
             server.reply("REST", "502 Not implemented");
         },
         "12345", "Resume", "Failed to resume downloading file", "12345"},
        {"unusable 227",
         [](ScriptedFtpServer& server) { server.reply("PASV", "227 Entering Passive Mode (1,2)"); }, "12345",
         "Overwrite", "", "12345"},
        {"unusable 227, new file",
         [](ScriptedFtpServer& server) { server.reply("PASV", "227 Entering Passive Mode (1,2)"); }, kNone,
         "", "", kNone},
        {"425", [](ScriptedFtpServer& server) { server.reply("RETR", "425 Can't open data connection."); },
         "12345", "Overwrite", "The server could not open the data connection", "12345"},
        {"426 after a short transfer",
         [](ScriptedFtpServer& server) {
             server.setFile("f", Pattern(100000));
             TransferScript script;
             script.truncateAt = 1000;
             script.finalReply = "426 Connection closed; transfer aborted.";
             server.setTransfer(script);
         },
         "12345", "Overwrite", "The server ended the transfer before it was complete", Pattern(1000), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string local = dir.path().toStdString() + "/f";
        if (c.before != kNone) WriteFile(local, c.before);
        EngineSession s;
        ASSERT_TRUE(s.LogIn());
        c.setup(s.server); // after the login: its probe sends REST too
        s.p.answer = [&c](TVeskInfoNeeded, const std::string&) { return std::string(c.answer); };
        s.p.engine.GetFile("f", local);
        ASSERT_TRUE(s.p.WaitForEvent("FileReceived"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
        EXPECT_EQ(s.p.errorTexts, Strings{c.errorText});
        // A local file that does not exist is mapped to kNone so it can be compared with the
        // cases' expectations.
        const std::string after = Exists(local) ? ReadFile(local) : kNone;
        // The refusal may be read before the data that came ahead of it.
        if (!c.upToAfter) {
            EXPECT_EQ(after, c.after);
        } else if (after != c.before) {
            EXPECT_EQ(after, c.after.substr(0, after.size()));
        }
        // Every one of these failures leaves the session connected.
        EXPECT_TRUE(s.p.engine.Connected);
    }
}

// Writes to /dev/full fail, so the local write error must be reported once, with FileReceived
// still ending the download and the session staying connected.
TEST_F(Transfer, LocalWriteFailureIsReportedAndTheRestDropped) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    s_.server.setFile("f", Pattern(200000));
    ASSERT_TRUE(s_.LogIn());
    e_.GetFile("f", "/dev/full");
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
    EXPECT_TRUE(e_.Connected);
}

// A data connection that fails while the transfer command is out: the server's reply
// to it says what happened (here its own 425); without a reply the session ends.
TEST_F(Transfer, RefusedDataConnectionEndsWithTheServersReply) {
    // The server refuses passive connections. When it answers the transfer command with its own
    // 425, that text is reported: ftpPermissionDenied for a listing, ftpfileOperational for a
    // download. When it stays silent, the data error is followed by a retry notice, the
    // disconnection and FtpQuit. In every case no local file may be created.
    for (bool listing : {false, true}) {
        for (bool answers : {true, false}) {
            SCOPED_TRACE(std::string(listing ? "LIST" : "RETR") +
                         (answers ? ", server answers" : ", server silent"));
            EngineSession s;
            s.server.setFile("f", "data");
            s.server.setRefusePassive(true);
            // An empty handler leaves the command with no reply at all.
            if (!answers)
                s.server.on(M::Verb, listing ? "LIST" : "RETR", [](FtpSession&, const std::string&) {});
            ASSERT_TRUE(s.LogIn());
            // DataWaitMs bounds how long the client waits for the data connection.
            s.p.engine.DataWaitMs = 200;
            if (listing)
                s.p.engine.Refresh();
            else
                s.p.engine.GetFile("f", Local("f"));
            const std::string error = listing && answers ? "error ftpPermissionDenied"
                                      : listing          ? "error ftpDataError"
                                                         : "error ftpfileOperational";
            if (answers) {
                const std::string completion = listing ? "ListingDone" : "FileReceived";
                ASSERT_TRUE(s.p.WaitForEvent(completion));
                EXPECT_EQ(s.p.events, (Strings{"busy", error, "ready", completion}));
                EXPECT_EQ(s.p.errorTexts, Strings{"The server could not open the data connection"});
                EXPECT_TRUE(s.p.engine.Connected);
            } else {
                ASSERT_TRUE(s.p.WaitForEvent("FtpQuit"));
                ASSERT_TRUE(s.p.WaitForEvent("ready"));
                EXPECT_EQ(s.p.events, (Strings{"busy", error, "info ftpRetryFinished",
                                               "info ftpServerDisconnected", "FtpQuit", "ready"}));
                EXPECT_FALSE(s.p.engine.Connected);
            }
            EXPECT_FALSE(s.p.engine.Busy);
            EXPECT_FALSE(Exists(Local("f")));
        }
    }
}

// A server that gives up its passive port as it refuses the command: the refusal is
// read, logged and reported, not the broken data connection.
TEST_F(Transfer, RefusalWinsOverTheDataConnectionItBreaks) {
    // The server closes its passive port before refusing, and pauses so the reset arrives first.
    // The 550 reply must still be read, recorded as the last reply, logged with "< " in front of
    // it in the conversation, and reported. The existing local file stays as it was.
    for (bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "LIST" : "RETR");
        EngineSession s;
        s.server.on(M::Verb, listing ? "LIST" : "RETR", [](FtpSession& session, const std::string&) {
            session.closePassive();
            session.pause(300); // the reset reaches the client first
            session.reply("550 Failed to open file.");
        });
        ASSERT_TRUE(s.LogIn());
        WriteFile(Local("f"), "12345");
        if (listing)
            s.p.engine.Refresh();
        else
            s.p.engine.GetFile("f", Local("f"));
        ASSERT_TRUE(s.p.WaitForEvent(listing ? "ListingDone" : "FileReceived"));
        EXPECT_EQ(s.p.events,
                  (Strings{"busy", listing ? "error ftpPermissionDenied" : "error ftpfileOperational",
                           "ready", listing ? "ListingDone" : "FileReceived"}));
        EXPECT_EQ(s.p.errorTexts, Strings{"Access denied or file not found"});
        EXPECT_EQ(s.p.engine.LastReply(), "550 Failed to open file.");
        EXPECT_NE(s.p.conversation.find("< 550 Failed to open file."), std::string::npos) << s.p.conversation;
        EXPECT_TRUE(s.p.engine.Connected);
        EXPECT_EQ(ReadFile(Local("f")), "12345");
    }
}

// Active mode: a final reply with no data connection ever opened ends the transfer
// after a bounded wait instead of leaving it waiting for ever.
TEST_F(Transfer, FinalReplyWithoutADataConnectionEndsTheTransfer) {
    // In active mode the server answers the first transfer command with 226 without ever
    // connecting. After a DataWaitMs wait the transfer ends with an error. The second run, with
    // replyOnce used up, goes through normally.
    const struct {
        const char* verb;
        std::function<void(TVesk&, const std::string&)> run;
        Strings events;
    } kCases[] = {
        {"RETR",
         [](TVesk& e, const std::string& local) { e.GetFile("f", local + "f"); },
         {"busy", "error ftpfileOperational", "ready", "FileReceived"}},
        {"STOR",
         [](TVesk& e, const std::string& local) { e.PutFile(local + "up.bin", "up.bin"); },
         {"busy", "error ftpfileOperational", "ready", "FileStored"}},
        {"LIST",
         [](TVesk& e, const std::string&) { e.Refresh(); },
         {"busy", "error ftpDataError", "ready", "ListingDone"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.verb);
        QTemporaryDir dir;
        const std::string local = dir.path().toStdString() + "/";
        WriteFile(local + "up.bin", "content");
        EngineSession s;
        s.server.setFile("f", "data");
        s.server.replyOnce(c.verb, "226 Transfer complete.");
        ASSERT_TRUE(s.LogIn());
        s.p.engine.Passive = false;
        s.p.engine.DataWaitMs = 200;
        c.run(s.p.engine, local);
        ASSERT_TRUE(s.p.WaitForEvent(c.events.back()));
        EXPECT_EQ(s.p.events, c.events);
        EXPECT_EQ(s.p.errorTexts, Strings{"The server did not open the data connection"});
        EXPECT_FALSE(Exists(local + "f"));
        // The session goes on.
        s.p.ClearRecords();
        c.run(s.p.engine, local);
        ASSERT_TRUE(s.p.WaitForEvent(c.events.back()));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready", c.events.back()}));
    }
}

// A passive data connection that never opens (the port's accept queue is full, so
// the server's side drops our SYN) after a final reply: the transfer ends once.
TEST_F(Transfer, PassiveConnectionThatNeverOpensEndsTheTransferOnce) {
    // The listening socket has a backlog of 0, and the filler connection takes its only slot. The
    // sin_port of 0 lets the kernel choose a port, which getsockname then reads back.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const unsigned port = ntohs(address.sin_port);
    for (bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "LIST" : "RETR");
        EngineSession s;
        // The port is split into high and low bytes; port 40000, for example, becomes 156,64
        // (156*256+64).
        s.server.on(M::Verb, "PASV", [port](FtpSession& session, const std::string&) {
            session.reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                          std::to_string(port % 256) + ")");
        });
        // The server claims a complete transfer without ever having accepted the data connection.
        s.server.on(M::Verb, listing ? "LIST" : "RETR", [](FtpSession& session, const std::string&) {
            session.reply("150 Here it comes");
            session.reply("226 Transfer complete.");
        });
        s.server.setFile("f", "data");
        s.server.reply("MKD", "257 \"/x\" created");
        ASSERT_TRUE(s.LogIn());
        s.p.engine.Passive = true;
        s.p.engine.DataWaitMs = 200;
        if (listing)
            s.p.engine.Refresh();
        else
            s.p.engine.GetFile("f", Local("f"));
        const std::string completion = listing ? "ListingDone" : "FileReceived";
        ASSERT_TRUE(s.p.WaitForEvent(completion));
        // The next operation shows what followed the completion event.
        s.p.engine.MakeDirectory("x");
        ASSERT_TRUE(s.p.WaitForEvent("DirectoryCreated"));
        // The error is reported once and nothing follows the completion event, because the MKD
        // that comes next starts cleanly with busy.
        EXPECT_EQ(s.p.events, (Strings{"busy", listing ? "error ftpDataError" : "error ftpfileOperational",
                                       "ready", completion, "busy", "ready", "DirectoryCreated"}));
        EXPECT_EQ(s.p.errorTexts, Strings{"The server did not open the data connection"});
    }
    ::close(filler);
    ::close(full);
}

// Names that are missing, local files that cannot be opened, and remote names with CR,
// LF or NUL that would put a second command on the wire.
TEST_F(Transfer, UnusableNamesEndTheTransferBeforeAnythingIsSent) {
    // Local file problems (a missing folder, a folder given as the target, empty names) end with
    // an empty error text. Remote names holding CR, LF or NUL end with "Invalid character in
    // name". Either way the completion event comes at once.
    WriteFile(Local("up.bin"), "content");
    ASSERT_TRUE(s_.LogIn());
    const struct {
        const char* name;
        std::function<void(TVesk&)> run;
        const char* completion;
        const char* errorText;
    } kCases[] = {
        {"download into a missing folder", [&](TVesk& e) { e.GetFile("f", Local("missing/f")); },
         "FileReceived", ""},
        {"download onto a folder", [&](TVesk& e) { e.GetFile("f", Local("")); }, "FileReceived", ""},
        {"download without a local name", [](TVesk& e) { e.GetFile("f", ""); }, "FileReceived", ""},
        {"download without a remote name", [&](TVesk& e) { e.GetFile("", Local("f")); }, "FileReceived", ""},
        {"upload of a missing file", [&](TVesk& e) { e.PutFile(Local("missing"), "f"); }, "FileStored", ""},
        {"upload of a folder", [&](TVesk& e) { e.PutFile(Local(""), "f"); }, "FileStored", ""},
        {"download CR LF", [&](TVesk& e) { e.GetFile("a\r\nDELE x", Local("never")); }, "FileReceived",
         "Invalid character in name"},
        {"download NUL", [&](TVesk& e) { e.GetFile(std::string("a\0b", 3), Local("never")); }, "FileReceived",
         "Invalid character in name"},
        {"upload LF", [&](TVesk& e) { e.PutFile(Local("up.bin"), "a\nDELE x"); }, "FileStored",
         "Invalid character in name"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        s_.p.ClearRecords();
        c.run(e_);
        ASSERT_TRUE(s_.p.WaitForEvent(c.completion));
        EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", c.completion}));
        EXPECT_EQ(s_.p.errorTexts, Strings{c.errorText});
    }
    // None of these cases put any command on the wire after login.
    EXPECT_TRUE(s_.Sent().empty());
    // The refused downloads must not have created their local file.
    EXPECT_FALSE(Exists(Local("never")));
}

// With no remote file, SIZE finds nothing to resume and no question is asked. ftpFileSize reports
// the local size.
TEST_F(Transfer, UploadSendsTheWholeFile) {
    const std::string content = Pattern(200000);
    WriteFile(Local("up.bin"), content);
    ASSERT_TRUE(s_.LogIn());
    e_.PutFile(Local("up.bin"), "up.bin");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "FileStored"}));
    EXPECT_EQ(s_.Sent(), (Strings{"SIZE up.bin", "PASV", "STOR up.bin"}));
    ASSERT_TRUE(s_.server.waitFor([&] { return s_.server.stored("up.bin").size() == content.size(); }));
    EXPECT_EQ(s_.server.stored("up.bin"), content);
    EXPECT_EQ(InfoTexts(s_.p, FtpInfo::ftpFileSize), Strings{"200000"});
    EXPECT_EQ(e_.TransferBytes, content.size());
    EXPECT_TRUE(s_.p.asked.empty()); // no remote file: no question
}

// With the same 50000 local bytes in every case: a remote file of 1000 bytes with Resume sends
// REST 1000 and the remaining 49000 bytes. Overwrite sends everything from 0. An equal size ends
// with ftpNothing. A larger remote file is an error. startOffset -1 marks the cases where no STOR
// goes out.
TEST_F(Transfer, UploadOntoAnExistingRemoteFileFollowsTheAnswer) {
    const std::string content = Pattern(50000);
    const struct {
        const char* answer;
        std::size_t remoteSize;
        Strings sent;
        Strings events;
        std::int64_t startOffset;
    } kCases[] = {
        {"Resume",
         1000,
         {"SIZE up.bin", "PASV", "REST 1000", "STOR up.bin"},
         {"busy", "ready", "FileStored"},
         1000},
        {"Overwrite", 1000, {"SIZE up.bin", "PASV", "STOR up.bin"}, {"busy", "ready", "FileStored"}, 0},
        {"Resume", 50000, {"SIZE up.bin"}, {"busy", "info ftpNothing", "ready"}, -1},
        {"Resume", 60000, {"SIZE up.bin"}, {"busy", "error ftpfileOperational", "ready", "FileStored"}, -1},
        {"Skip", 1000, {"SIZE up.bin"}, {"busy", "ready"}, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.answer) + " at " + std::to_string(c.remoteSize));
        QTemporaryDir dir;
        const std::string local = dir.path().toStdString() + "/up.bin";
        WriteFile(local, content);
        EngineSession s;
        s.server.setFile("up.bin", Pattern(c.remoteSize)); // what SIZE reports
        ASSERT_TRUE(s.LogIn());
        s.p.answer = [&c](TVeskInfoNeeded, const std::string&) { return std::string(c.answer); };
        s.p.engine.PutFile(local, "up.bin");
        // ready comes in every case; FileStored is waited for only when a STOR was sent.
        ASSERT_TRUE(s.p.WaitForEvent("ready"));
        if (c.startOffset >= 0) {
            ASSERT_TRUE(s.p.WaitForEvent("FileStored"));
        }
        EXPECT_EQ(s.Sent(), c.sent);
        EXPECT_EQ(s.p.events, c.events);
        EXPECT_EQ(s.p.asked, std::vector<TVeskInfoNeeded>{TVeskInfoNeeded::niOverwrite});
        // A larger file on the server cannot be resumed from the local one.
        EXPECT_EQ(s.p.errorTexts, c.remoteSize > content.size()
                                      ? Strings{"The file on the server is larger than the local file"}
                                      : Strings{});
        if (c.startOffset < 0) {
            EXPECT_EQ(s.server.stored("up.bin"), "");
            continue;
        }
        // Only the rest went over the wire; the server put it at the offset.
        const auto offset = static_cast<std::size_t>(c.startOffset);
        // For Resume at 1000 this is 50000 - 1000 = 49000 bytes.
        EXPECT_EQ(s.p.engine.TransferBytes, content.size() - offset);
        ASSERT_TRUE(s.server.waitFor([&] { return s.server.stored("up.bin").size() == content.size(); }));
        EXPECT_EQ(s.server.stored("up.bin").substr(offset), content.substr(offset));
    }
    // The fixed text behind the ftpNothing report must read exactly like this.
    EXPECT_EQ(std::string(kTextNothingToDo), "I am afraid I have nothing to do");
}

// The file-exists question names its transfer (direction, both names and, for an
// upload, the remote size from SIZE, 64-bit) while it is asked, and only then.
TEST_F(Transfer, OverwriteQuestionNamesItsTransfer) {
    // A download asks before any SIZE is sent, so its remote size is kSizeUnknown. An upload names
    // the size SIZE returned, and 4294967301 (2^32 + 5) checks that it is not cut to 32 bits.
    const struct {
        const char* name;
        TVeskTransferDirection direction;
        const char* sizeReply; // nullptr: the size of the server's file
        std::int64_t remoteSize;
    } kCases[] = {
        {"download", TVeskTransferDirection::tdDownload, nullptr, kSizeUnknown},
        {"upload", TVeskTransferDirection::tdUpload, nullptr, 1000},
        {"upload past 4 GiB", TVeskTransferDirection::tdUpload, "213 4294967301",
         (std::int64_t{1} << 32) + 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string local = dir.path().toStdString() + "/f";
        WriteFile(local, "12345");
        EngineSession s;
        s.server.setFile("f", Pattern(1000));
        if (c.sizeReply) s.server.reply("SIZE", c.sizeReply);
        ASSERT_TRUE(s.LogIn());
        OverwriteInfo seen;
        // The details of the question are copied while the question is open. Skip then ends the
        // transfer without any completion event.
        s.p.answer = [&](TVeskInfoNeeded, const std::string&) {
            seen = s.p.engine.AskedOverwrite();
            return std::string("Skip");
        };
        const bool upload = c.direction == TVeskTransferDirection::tdUpload;
        // A transfer that is later skipped still counts as started.
        EXPECT_TRUE(upload ? s.p.engine.PutFile(local, "f") : s.p.engine.GetFile("f", local));
        ASSERT_TRUE(s.p.WaitForEvent("ready"));
        EXPECT_EQ(s.p.events, (Strings{"busy", "ready"}));
        EXPECT_EQ(seen.Direction, c.direction);
        EXPECT_EQ(seen.RemoteName, "f");
        EXPECT_EQ(seen.LocalName, local);
        EXPECT_EQ(seen.RemoteSize, c.remoteSize);
        // Once the question has been answered, every field is back at its empty value.
        const OverwriteInfo& after = s.p.engine.AskedOverwrite();
        EXPECT_EQ(after.Direction, TVeskTransferDirection::tdNone);
        EXPECT_TRUE(after.RemoteName.empty() && after.LocalName.empty());
        EXPECT_EQ(after.RemoteSize, kSizeUnknown);
    }
}

// GetFile and PutFile say whether they started; what they report is as it always was.
TEST_F(Transfer, GetAndPutSayWhetherTheyStarted) {
    // Calls that pass their checks return true and end with busy, ready and their completion
    // event. Calls refused at once return false, yet still report an error and their completion
    // event. Calls made while busy or offline return false, report only a notice and produce no
    // completion event.
    WriteFile(Local("up.bin"), "content");
    s_.server.setFile("f", "data");
    s_.server.reply("MKD", "257 \"/x\" created");
    ASSERT_TRUE(s_.LogIn());
    const Strings kEndedAtOnce = {"busy", "error ftpfileOperational", "ready"};
    const struct {
        const char* name;
        std::function<bool(TVesk&)> run;
        bool started;
        const char* completion;
        Strings events;
    } kCases[] = {
        {"download",
         [&](TVesk& e) { return e.GetFile("f", Local("f")); },
         true,
         "FileReceived",
         {"busy", "ready"}},
        {"upload",
         [&](TVesk& e) { return e.PutFile(Local("up.bin"), "up.bin"); },
         true,
         "FileStored",
         {"busy", "ready"}},
        {"download CR LF", [&](TVesk& e) { return e.GetFile("a\r\nDELE x", Local("g")); }, false,
         "FileReceived", kEndedAtOnce},
        {"upload NUL", [&](TVesk& e) { return e.PutFile(Local("up.bin"), std::string("a\0b", 3)); }, false,
         "FileStored", kEndedAtOnce},
        {"download without a remote name", [&](TVesk& e) { return e.GetFile("", Local("g")); }, false,
         "FileReceived", kEndedAtOnce},
        {"download into a missing folder", [&](TVesk& e) { return e.GetFile("f", Local("missing/g")); },
         false, "FileReceived", kEndedAtOnce},
        {"upload of a missing file", [&](TVesk& e) { return e.PutFile(Local("missing"), "f"); }, false,
         "FileStored", kEndedAtOnce},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        s_.p.ClearRecords();
        EXPECT_EQ(c.run(e_), c.started);
        ASSERT_TRUE(s_.p.WaitForEvent(c.completion));
        Strings events = c.events;
        events.emplace_back(c.completion);
        EXPECT_EQ(s_.p.events, events);
    }
    // Refused without anything to follow: busy, and not connected.
    s_.p.ClearRecords();
    e_.MakeDirectory("x");
    // The MKD keeps the engine busy, so both calls are turned down with ftpAlreadyBusy.
    EXPECT_FALSE(e_.GetFile("f", Local("f")));
    EXPECT_FALSE(e_.PutFile(Local("up.bin"), "up.bin"));
    ASSERT_TRUE(s_.p.WaitForEvent("DirectoryCreated"));
    EXPECT_EQ(s_.p.events,
              (Strings{"busy", "info ftpAlreadyBusy", "info ftpAlreadyBusy", "ready", "DirectoryCreated"}));
    // A probe that never connected refuses both calls with ftpServerDisconnected.
    EngineProbe offline;
    EXPECT_FALSE(offline.engine.GetFile("f", Local("f")));
    EXPECT_FALSE(offline.engine.PutFile(Local("up.bin"), "up.bin"));
    EXPECT_EQ(offline.events, (Strings{"info ftpServerDisconnected", "info ftpServerDisconnected"}));
}

// The REST refusal is set before login, so the upload skips both SIZE and the question and
// overwrites the remote file directly.
TEST_F(Transfer, UploadToAServerWithoutRestAsksNothing) {
    s_.server.reply("REST", "502 REST not implemented");
    s_.server.setFile("up.bin", "already there");
    WriteFile(Local("up.bin"), "new content");
    ASSERT_TRUE(s_.LogIn());
    e_.PutFile(Local("up.bin"), "up.bin");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.Sent(), (Strings{"PASV", "STOR up.bin"}));
    EXPECT_TRUE(s_.p.asked.empty());
    ASSERT_TRUE(s_.server.waitFor([&] { return s_.server.stored("up.bin") == "new content"; }));
}

// A refused STOR reports its failure text, ends with FileStored, and leaves the session connected.
TEST_F(Transfer, RefusedStorEndsWithFileStored) {
    WriteFile(Local("up.bin"), "content");
    ASSERT_TRUE(s_.LogIn());
    s_.server.reply("STOR", "553 Could not create file.");
    e_.PutFile(Local("up.bin"), "up.bin");
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileStored"}));
    EXPECT_EQ(s_.p.errorTexts, Strings{"Access denied or file not found"});
    EXPECT_TRUE(e_.Connected);
}

// The server drops the data connection after 10000 of the 8 MiB bytes and then replies 426. Only
// the first events are checked, and the engine must no longer be busy afterwards.
TEST_F(Transfer, DataConnectionDroppedMidUploadIsAnError) {
    WriteFile(Local("up.bin"), Pattern(8 * 1024 * 1024));
    TransferScript script;
    script.dropStoreAfter = 10000;
    script.finalReply = "426 Connection closed; transfer aborted.";
    s_.server.setTransfer(script);
    ASSERT_TRUE(s_.LogIn());
    e_.PutFile(Local("up.bin"), "up.bin");
    // The wait is longer than the default, to leave time for the large upload to be cut off.
    ASSERT_TRUE(s_.p.WaitForEvent("ready", 10000));
    ASSERT_FALSE(s_.p.errors.empty());
    EXPECT_EQ(s_.p.errors.front(), FtpError::ftpfileOperational);
    EXPECT_EQ(s_.p.events.front(), "busy");
    EXPECT_EQ(s_.p.events[1], "error ftpfileOperational");
    EXPECT_FALSE(e_.Busy);
}

// The server stops sending after 5000 bytes, and the download is aborted once its first bytes
// arrive. The ABOR must appear on the control connection preceded by the expected bytes, with
// nothing directly after its CR LF.
TEST_F(Transfer, AbortDuringADownloadInterruptsAndTheSessionGoesOn) {
    s_.server.setFile("f", Pattern(100000));
    s_.server.setListing("-rw-r--r-- 1 u g 10 Jan 01 2003 a.txt\r\n");
    TransferScript script;
    script.stallAfter = 5000;
    s_.server.setTransfer(script);
    ASSERT_TRUE(s_.LogIn());
    e_.GetFile("f", Local("f"));
    ASSERT_TRUE(s_.p.WaitFor([&] { return e_.TransferBytes > 0; }));
    e_.Abort();
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
    EXPECT_EQ(s_.p.errorTexts, Strings{"Access denied or file not found"});
    EXPECT_NE(s_.server.rawControl().find("\xff\xf4\xff\xf2"
                                          "ABOR\r\n"),
              std::string::npos);
    EXPECT_EQ(s_.server.rawControl().find("ABOR\r\n\xff"),
              std::string::npos);                  // nothing glued to the next command
    // Because Pattern keeps its prefixes, the partial file must match the start of the remote
    // file.
    const std::string kept = ReadFile(Local("f")); // what arrived before the abort stays
    EXPECT_LE(kept.size(), 5000u);
    EXPECT_EQ(kept, Pattern(100000).substr(0, kept.size()));

    // An empty script lets the listing that follows run normally.
    s_.server.setTransfer({});
    s_.p.ClearRecords();
    e_.Refresh();
    ASSERT_TRUE(s_.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "ListingDone"}));
    // The single line of the listing gives exactly one entry.
    EXPECT_EQ(e_.Files.Count, 1);
}

// Abort while the passive reply is still on its way: that reply ends the transfer; no
// data connection is opened and no transfer command follows the ABOR.
TEST_F(Transfer, AbortBeforeThePassiveReplySendsNoTransferCommand) {
    // The port listens, so the kernel would accept a connection to it. The check that RETR was
    // never sent therefore proves that no transfer command went out.
    const Fd passive = ListenLoopback(); // would take the connection (the kernel accepts it)
    const std::uint16_t port = LocalPort(passive.get());
    s_.server.setFile("f", Pattern(1000));
    ASSERT_TRUE(s_.LogIn());
    s_.server.on(
        M::Verb, "PASV",
        [port](FtpSession& s, const std::string&) {
            // The pause keeps the 227 reply back long enough for Abort to be called while PASV is
            // still waiting for its answer.
            s.pause(300);
            s.reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                    std::to_string(port % 256) + ").");
        },
        true);
    // Only commands after this count are searched, so earlier PASV and RETR commands from login do
    // not count.
    const std::size_t before = s_.server.commands().size();
    e_.GetFile("f", Local("f"));
    const auto sent = [&](const std::string& command) {
        const Strings all = s_.server.commands();
        return std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), command) != all.end();
    };
    ASSERT_TRUE(s_.p.WaitFor([&] { return sent("PASV"); }));
    e_.Abort();
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
    EXPECT_TRUE(sent("ABOR"));
    EXPECT_FALSE(sent("RETR f"));

    s_.p.ClearRecords();
    e_.Refresh();
    ASSERT_TRUE(s_.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "ListingDone"}));
}

// The ABOR handler answers 226 at once and 225 only after 300 ms, by which time the CWD has been
// sent. The CWD must take its own 250 reply, not the late 225, and end with DirectoryChanged and
// the new directory.
TEST_F(Transfer, LateAborReplyIsNotTakenForTheNextCommandsReply) {
    // A server that reads ABOR only once its transfer is over: the transfer's 226, and
    // the ABOR's 225 only after the next command was sent.
    ASSERT_TRUE(s_.LogIn());
    // The server sends only part of the announced 100000 bytes and then waits, so the transfer is
    // still open when Abort comes.
    s_.server.on(M::Verb, "RETR", [](FtpSession& s, const std::string&) {
        if (!s.openData()) return;
        s.reply("150 Opening BINARY mode data connection for f (100000 bytes).");
        s.sendData(Pattern(5000));
    });
    s_.server.on(M::Verb, "ABOR", [](FtpSession& s, const std::string&) {
        s.closeData();
        s.reply("226 Transfer complete.");
        s.pause(300);
        s.reply("225 No transfer to ABOR.");
    });
    s_.server.reply("CWD", "250 \"/pub\" is the current directory");
    e_.GetFile("f", Local("f"));
    ASSERT_TRUE(s_.p.WaitFor([&] { return e_.TransferBytes > 0; }));
    e_.Abort();
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileReceived"}));
    s_.p.ClearRecords();
    e_.ChangeDirectory("/pub");
    ASSERT_TRUE(s_.p.WaitForEvent("DirectoryChanged"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "DirectoryChanged"}));
    EXPECT_EQ(e_.CurrentDirectory, "/pub");
}

TEST_F(Transfer, AbortDuringAnUploadInterruptsAndTheSessionGoesOn) {
    // 32 MiB cannot all be sent before the abort, because the server reads nothing. That makes the
    // final byte count below full size.
    WriteFile(Local("up.bin"), Pattern(32 * 1024 * 1024));
    ASSERT_TRUE(s_.LogIn());
    // A server that takes the data connection and reads nothing until ABOR.
    s_.server.on(M::Verb, "STOR", [](FtpSession& s, const std::string&) {
        if (s.openData()) s.reply("150 Ok to send data.");
    });
    s_.server.on(M::Verb, "ABOR", [](FtpSession& s, const std::string&) {
        s.closeData();
        // The aborted STOR's 426 comes first, then the ABOR's own 226.
        s.reply("426 Transfer aborted.");
        s.reply("226 ABOR successful.");
    });
    e_.PutFile(Local("up.bin"), "up.bin");
    ASSERT_TRUE(s_.p.WaitFor([&] { return e_.TransferBytes > 0; }));
    e_.Abort();
    ASSERT_TRUE(s_.p.WaitForEvent("FileStored"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileStored"}));
    EXPECT_NE(s_.server.rawControl().find("\xff\xf4\xff\xf2"
                                          "ABOR\r\n"),
              std::string::npos);
    EXPECT_EQ(s_.server.rawControl().find("ABOR\r\n\xff"),
              std::string::npos); // nothing glued to the next command
    EXPECT_LT(e_.TransferBytes, 32u * 1024 * 1024);

    s_.p.ClearRecords();
    e_.Refresh();
    ASSERT_TRUE(s_.p.WaitForEvent("ListingDone"));
    EXPECT_EQ(s_.p.events, (Strings{"busy", "ready", "ListingDone"}));
}

// The local file shrinks once the upload took its size: the read failure ends it, on the
// path that sends from the file and on the one that converts line ends alike.
TEST_F(Transfer, UploadOfAFileCutWhileItIsSentReportsTheReadFailure) {
    // The login runs only on the first, binary pass; the || skips it for the ASCII pass. In both
    // passes the listener cuts the file to 100000 bytes as soon as its size is reported, and the
    // upload must end with a read error.
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII" : "binary");
        const std::string path = Local(ascii ? "cut.txt" : "cut.bin");
        WriteFile(path, Pattern(8 * 1024 * 1024));
        ASSERT_TRUE(ascii || s_.LogIn());
        e_.TransferMode = ascii ? TVeskTransferType::AsciiTransfer : TVeskTransferType::BinaryTransfer;
        // The listener is removed after each pass so that it does not cut the next pass's file.
        const int listener = e_.AddInfoListener([&](TVesk*, FtpInfo code, const std::string&) {
            if (code == FtpInfo::ftpFileSize) {
                ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
            }
        });
        s_.p.ClearRecords();
        e_.PutFile(path, "cut");
        ASSERT_TRUE(s_.p.WaitForEvent("FileStored", 10000));
        e_.RemoveListener(listener);
        EXPECT_EQ(s_.p.events, (Strings{"busy", "error ftpfileOperational", "ready", "FileStored"}));
        // In binary mode the server got at most the 100000 bytes that were still there, as a
        // prefix of the original content.
        if (!ascii) {
            const std::string stored = s_.server.stored("cut");
            EXPECT_LE(stored.size(), 100000u);
            EXPECT_EQ(stored, Pattern(8 * 1024 * 1024).substr(0, stored.size()));
        }
        EXPECT_FALSE(e_.Busy);
    }
}

// A large local file is cut away from the event loop, still only once data arrived; what
// the download brings replaces it exactly, and the next transfer finds the pipe empty.
TEST_F(Transfer, LargeExistingLocalFileIsReplacedOnlyOnceDataArrive) {
    // The same local path is recreated for each case as a 100 MiB sparse file. A complete download
    // or one cut after 10 bytes leaves exactly those bytes. A 426 before any byte leaves the size
    // untouched, with npos standing for "as before". A final clean download then checks that
    // nothing from these cases is left over.
    constexpr off_t kBefore = 100 * 1024 * 1024; // sparse: large, but quick to make
    const struct {
        const char* name;
        std::size_t truncateAt;
        const char* finalReply;
        std::size_t after; // bytes of the remote file the local one holds; npos: as before
    } kCases[] = {
        {"whole file", TransferScript::kAll, "226 Transfer complete.", 300000},
        {"first bytes, then the close", 10, "226 Transfer complete.", 10},
        {"426 before any byte", 0, "426 Disk quota exceeded.", std::string::npos},
    };
    const std::string remote = Pattern(300000);
    s_.server.setFile("f", remote);
    ASSERT_TRUE(s_.LogIn());
    Answer("Overwrite");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TransferScript script;
        script.truncateAt = c.truncateAt;
        script.finalReply = c.finalReply;
        s_.server.setTransfer(script);
        const std::string local = Local("large");
        WriteFile(local, "");
        ASSERT_EQ(::truncate(local.c_str(), kBefore), 0);
        s_.p.ClearRecords();
        e_.GetFile("f", local);
        ASSERT_TRUE(s_.p.WaitForEvent("FileReceived", 10000));
        // Here the file is checked by size, so the 100 MiB do not have to be read back.
        if (c.after == std::string::npos) {
            struct stat info {};
            ASSERT_EQ(::stat(local.c_str(), &info), 0);
            EXPECT_EQ(info.st_size, kBefore);
        } else {
            EXPECT_EQ(ReadFile(local), remote.substr(0, c.after));
        }
    }
    s_.server.setTransfer({});
    s_.p.ClearRecords();
    e_.GetFile("f", Local("next"));
    ASSERT_TRUE(s_.p.WaitForEvent("FileReceived"));
    EXPECT_EQ(ReadFile(Local("next")), remote);
}
