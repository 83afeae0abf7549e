#pragma once
// ReplyFramer: the control connection's bytes in, whole replies out, with no socket in
// sight. Bytes may arrive split anywhere; the replies that come out do not depend on
// where. Telnet commands and NUL bytes are taken out of the stream first; lines end at
// LF (one CR before it is dropped); a multi-line reply is folded into one reply. Only
// the first and the final line of a reply must carry a reply code; the lines between
// may hold anything. Limits keep a hostile server from growing memory without end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct FramedReply {
    enum class Kind {
        Reply,   // `line` is the final line; `lines` the whole reply when it had several
        TooLong, // a line or a multi-line reply over its limit
        BadCode, // a reply that does not begin with a three-digit code; `line` is it
    };
    Kind kind = Kind::Reply;
    std::string line;
    std::vector<std::string> lines; // first to final; empty for a one-line reply
};

class ReplyFramer {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxMultiLineReply = 1024 * 1024;

    // Takes received bytes and answers the text they add to the stream: the bytes
    // without Telnet commands and NULs (IAC IAC stands for one 255).
    std::string Feed(std::string_view bytes);
    // The next complete reply, or false when more bytes are needed. A TooLong or
    // BadCode result is the last one until Reset.
    bool Next(FramedReply& out);
    // Forgets everything: a new connection starts.
    void Reset();

private:
    bool Take(std::string line, FramedReply& out); // true: `out` holds a result
    bool Fail(FramedReply::Kind kind, std::string line, FramedReply& out);

    enum class Telnet { Text, Command, Option };
    Telnet telnet_ = Telnet::Text;
    std::string buffer_;        // cleaned text not yet cut into lines
    std::size_t head_ = 0;      // where the next line starts in buffer_
    std::size_t lineStart_ = 0; // after the last LF in buffer_: the line being received
    bool overflow_ = false;     // the line being received is over the limit already
    bool failed_ = false;
    bool multiLine_ = false;
    std::string multiCode_;
    std::vector<std::string> multiLines_;
    std::size_t multiSize_ = 0; // the lines so far, each counted with a CR LF
};

// A three-digit code of the classes 1 to 5, not followed by a further digit.
bool HasReplyCode(std::string_view line);
// Text that fits in one command line: no CR, LF or NUL that would end it early.
bool FitsOneLine(std::string_view text);
// The command as it goes on the wire: every 255 doubled, as Telnet wants it.
std::string TelnetEscaped(std::string_view command);

} // namespace corvane
