#pragma once
// What corvane-cli tells its user: failures in words, and the control connection's
// bytes as whole reply lines for the protocol log.
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/FtpCodes.h"

namespace corvane::cli {

// A plain sentence for an error the engine reported without a text of its own.
std::string_view ErrorSentence(FtpError code);

// Failures no reply caused, so a reply received before them is not their reason:
// the control connection could not be made or broke; or a local one (a local file,
// the data connection, the address).
bool IsConnectionFault(FtpError code);
bool IsLocalFault(FtpError code);

// A name as the user can read it: in double quotes, with control characters, quotes
// and backslashes escaped ("a\rb", "\x7f").
std::string Quoted(std::string_view name);

// Why a name cannot go into a command (CR, LF or NUL would end or cut the command line),
// showing `what` ("name", ...), the name and the character, escaped; empty when it can.
std::string UnsendableName(std::string_view name, std::string_view what = "name");

// The -v line for an engine report, without its "* " mark; empty: not shown.
std::string InfoLine(FtpInfo code, const std::string& text);

struct ReceivedLine {
    std::string text;         // without its line end
    bool startsReply = false; // a one-line reply, or the first line of a multi-line one
    bool endsReply = false;   // a one-line reply, or the last line of a multi-line one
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

// Follows the conversation on the control connection: which reply answers which
// command, so that a reply no command asked for is noticed (the replies are out of step
// from then on), and the first line of each reply, which carries the reason of a
// multi-line refusal.
class Conversation {
public:
    void Sent(std::string_view commandLine); // as traced, line end included or not
    void Received(const ReceivedLine& line);

    const std::string& LastVerb() const { return lastVerb_; } // "PASV"; empty before any command
    // The first final reply that came when every command sent had its answer; empty: none.
    const std::string& ExtraReply() const { return extraReply_; }
    // The reply whose last line is `lastLine`, told by its first line (as "550 reason") when
    // that one holds text; `lastLine` itself otherwise.
    std::string Reason(const std::string& lastLine) const;

private:
    struct Reply {
        std::string first, last;
    };
    int owed_ = 1; // the welcome
    std::string lastVerb_;
    std::string extraReply_;
    std::string first_;          // of the reply being read
    std::vector<Reply> replies_; // the latest few
};

} // namespace corvane::cli
