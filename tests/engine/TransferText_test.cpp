// The pure text rules of data connections: passive replies, failure texts of transfer
// replies, and ASCII line-end conversion across block boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ftp/FtpText.h"

using namespace corvane;

// Checks how a 227 reply is turned into an address and a port. The address is the first four
// numbers joined by dots, and the port is the fifth times 256 plus the sixth; for example 19,137
// gives 19*256+137 = 5001 and 255,255 gives 65535. Replies are refused when they have too few or
// too many numbers, a value above 255, a non-digit, an empty field, a missing closing parenthesis
// or port 0.
TEST(TransferText, PassiveReplies) {
    // Each case gives a reply text, whether it parses, and the address and port it must yield.
    const struct {
        const char* reply;
        bool ok;
        const char* address;
        std::uint16_t port;
    } kCases[] = {
        {"227 Entering Passive Mode (192,0,2,7,19,137)", true, "192.0.2.7", 5001},
        {"227 Entering Passive Mode ( 127, 0, 0, 1, 0, 21 ).", true, "127.0.0.1", 21},
        {"227 =(10,0,0,5,255,255)", true, "10.0.0.5", 65535},
        {"227 (001,002,003,004,000,001)", true, "1.2.3.4", 1},
        {"227 Entering Passive Mode", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,200", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,200)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,2,3,4)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,256,1,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,x,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,-1,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,1000,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", false, "", 0}, // port 0
        // Without parentheses the numbers start at the first digit after the code.
        {"227 =127,0,0,1,19,137", true, "127.0.0.1", 5001},
        {"227 Entering Passive Mode 10,0,0,5,0,21.", true, "10.0.0.5", 21},
        {"227 Entering Passive Mode )127,0,0,1,1,1(", true, "127.0.0.1", 257},
        {"227 Entering Passive Mode 127,0,0,1,0,0", false, "", 0},
        {"227 Entering Passive Mode 127,0,0,1,200", false, "", 0},
        {"", false, "", 0},
    };
    // ")127,0,0,1,1,1(" passes as the no-parentheses form: the numbers start at its first digit
    // and give 1*256+1 = 257.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reply);
        // These values are sentinels: a failed parse must leave both outputs exactly as they were.
        std::string address = "untouched";
        std::uint16_t port = 7;
        EXPECT_EQ(ParsePassiveReply(c.reply, address, port), c.ok);
        EXPECT_EQ(address, c.ok ? c.address : "untouched");
        EXPECT_EQ(port, c.ok ? c.port : 7);
    }
}

// Checks 229 replies. The port sits between the last two of four equal delimiters, which may be
// '|' or '!'. A value of 0, a value above 65535, non-digits, a named address in the middle field,
// spaces instead of delimiters and a missing final delimiter are all refused.
TEST(TransferText, ExtendedPassiveRepliesNameAPort) {
    const struct {
        const char* reply;
        bool ok;
        std::uint16_t port;
    } kCases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446},
        {"229 EPSV ok (!!!21!)", true, 21},
        {"229 (|||65535|).", true, 65535},
        {"229 Entering Extended Passive Mode (|||65536|)", false, 0},
        {"229 Entering Extended Passive Mode (|||0|)", false, 0},
        {"229 Entering Extended Passive Mode (|1|127.0.0.1|6446|)", false, 0}, // no address may be named
        {"229 Entering Extended Passive Mode (|||64a6|)", false, 0},
        {"229 Entering Extended Passive Mode (|||6446)", false, 0},
        {"229 Entering Extended Passive Mode (   6446 )", false, 0},
        {"229 Entering Extended Passive Mode", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reply);
        // The sentinel 7 must survive every refused reply.
        std::uint16_t port = 7;
        EXPECT_EQ(ParseExtendedPassiveReply(c.reply, port), c.ok);
        EXPECT_EQ(port, c.ok ? c.port : 7);
    }
}

// 426 and 425 each map to their own text. Both 550 and 451 map to the same access text.
TEST(TransferText, FailureTextsOfTransferReplies) {
    EXPECT_EQ(TransferFailureText("426 Connection closed; transfer aborted."),
              "The server ended the transfer before it was complete");
    EXPECT_EQ(TransferFailureText("425 Can't open data connection."),
              "The server could not open the data connection");
    EXPECT_EQ(TransferFailureText("550 Failed to open file."), "Access denied or file not found");
    EXPECT_EQ(TransferFailureText("451 Local error"), "Access denied or file not found");
}

// Every way of cutting the received text into blocks gives the same local text.
TEST(TransferText, AsciiDownloadTurnsCrLfIntoLfAcrossBlocks) {
    // Each wire text must convert to its local text however it is split in two. A CR at the end of
    // the first block is held in crHeld until the next byte decides its fate. For example, with
    // "a\r\nb\r\n" cut at 2, the first call writes "a" and holds the CR; the second call sees the
    // LF and writes "\n", then "b\n".
    const struct {
        std::string wire;
        std::string local;
    } kCases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"lone\rcr", "lone\rcr"},
        {"cr cr lf\r\r\n", "cr cr lf\r\n"},
        {"bare lf\n", "bare lf\n"},
        {"ends in cr\r", "ends in cr\r"},
        {"\r", "\r"},
        {"", ""},
    };
    // cut runs from 0 to the full size, so an empty first block and an empty second block are both
    // tried.
    for (const auto& c : kCases) {
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(c.wire) + " cut at " + std::to_string(cut));
            // crHeld is shared by both calls, the way one transfer carries it from one block to
            // the next.
            bool crHeld = false;
            std::string out;
            AsciiToLocal(std::string_view(c.wire).substr(0, cut), crHeld, out);
            AsciiToLocal(std::string_view(c.wire).substr(cut), crHeld, out);
            // A CR still held when the transfer ends was not followed by an LF, so it is kept as
            // text. This is why "ends in cr\r" and "\r" come out unchanged.
            if (crHeld) out += '\r'; // what the end of the transfer writes
            EXPECT_EQ(out, c.local);
        }
    }
}

// Every LF becomes CR LF, even one already preceded by a CR, so "crlf\r\n" goes out as
// "crlf\r\r\n".
TEST(TransferText, AsciiUploadSendsEveryLfAsCrLf) {
    const struct {
        const char* local;
        const char* wire;
    } kCases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"crlf\r\n", "crlf\r\r\n"},
        {"no end", "no end"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        // The output starts as "kept " to show that LocalToAscii appends to what out already holds
        // rather than replacing it.
        std::string out = "kept ";
        LocalToAscii(c.local, out);
        EXPECT_EQ(out, std::string("kept ") + c.wire) << c.local;
    }
}
