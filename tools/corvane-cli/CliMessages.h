#pragma once
// What corvane-cli tells its user: failures in words, and the control connection's
// bytes as whole reply lines for the protocol log.
#include <string>
#include <string_view>
#include <vector>

#include "engine/FtpCodes.h"

namespace corvane::cli {

// A plain sentence for an error the engine reported without a text of its own.
std::string_view ErrorSentence(FtpError code);

// Failures no reply caused, so a reply received before them is not their reason:
// the control connection could not be made or broke; or a local one (a local file,
// the data connection, the address).
bool IsConnectionFault(FtpError code);
bool IsLocalFault(FtpError code);

struct ReceivedLine {
    std::string text;       // without its line end
    bool endsReply = false; // a one-line reply, or the last line of a multi-line one
};

// Cuts what the control connection received, in chunks of any size (one byte from a
// slow server, several replies from a fast one), into lines, and follows multi-line
// replies ("123-" ... "123 ") to tell which line ends a reply.
class ReplyLines {
public:
    std::vector<ReceivedLine> Feed(std::string_view chunk);
    // What came after the last line end (a reply cut off); empty afterwards.
    std::string TakePartial();

private:
    std::string partial_;
    std::string multiCode_; // code of the multi-line reply being read; empty: none
};

} // namespace corvane::cli
