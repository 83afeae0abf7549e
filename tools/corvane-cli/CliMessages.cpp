/*
 * Turns FTP session events into text for a command-line client: it quotes names for display,
 * refuses names that cannot go on one command line, words info and error codes, and sorts error
 * codes into connection and local kinds. ReplyLines cuts raw control-connection bytes into lines
 * and marks where each reply starts and ends, multi-line replies included. Conversation takes the
 * commands sent and those marked lines, counts final replies still owed, and keeps the last eight
 * replies so Reason can turn a reply's last line back into its first. Lines must reach
 * Conversation::Received in the order ReplyLines::Feed returns them, because a reply's first line
 * is held until its last line arrives.
 */
#include "CliMessages.h"

#include <cctype>
#include <cstdio>

#include "engine/ftp/FtpFraming.h"

namespace corvane::cli {

namespace {

// Checks only the shape of a code: three digits, with the first digit from 1 to 5. Whether the
// code is a known one is not checked.
bool IsReplyCode(std::string_view line) {
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

// Any character other than CR or LF is named as NUL; UnsendableName passes in only CR, LF or NUL.
std::string_view CharacterName(char c) {
    switch (c) {
    case '\r':
        return "a carriage return (\\r)";
    case '\n':
        return "a line feed (\\n)";
    default:
        return "a NUL (\\0)";
    }
}

} // namespace

// Wraps the name in double quotes with C-style escapes so control bytes show on one terminal line.
// For example, byte 1 becomes \x01, while bytes 0x80 and above pass through unchanged.
std::string Quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += c;
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                // Eight bytes hold the four characters of "\xNN" plus the terminator.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Returns empty when the name can be sent. Otherwise it names the first CR, LF or NUL: with what
// "file name" and name "a<LF>b" it gives Invalid character in file name "a\nb": a line feed (\n).
std::string UnsendableName(std::string_view name, std::string_view what) {
    if (FitsOneLine(name)) return {};
    // The explicit length of 3 keeps the NUL in the set. The index assumes that a name failing
    // FitsOneLine holds one of these three characters.
    const char bad = name[name.find_first_of(std::string_view("\r\n\0", 3))];
    return "Invalid character in " + std::string(what) + " " + Quoted(name) + ": " +
           std::string(CharacterName(bad));
}

// An empty text gives no line for any code. The lookup, address, connect and size codes get a
// lead-in, and other codes print their text as it is.
std::string InfoLine(FtpInfo code, const std::string& text) {
    if (text.empty()) return {};
    switch (code) {
    case FtpInfo::ftpResolvingAddress:
        return "Looking up " + text;
    case FtpInfo::ftpAddressResolved:
        return "Found the address " + text;
    case FtpInfo::ftpServerConnected:
        return "Connected to " + text;
    case FtpInfo::ftpFileSize:
        return "File size: " + text + " bytes";
    case FtpInfo::ftpRetrying:
    case FtpInfo::ftpRetryFinished:
        return {}; // corvane-cli makes no retries: there is nothing to report about them
    default:
        return text;
    }
}

// The verb is the text before the first blank or line end, so "RETR a.txt\r\n" gives "RETR"; each
// command sent owes one final reply.
void Conversation::Sent(std::string_view commandLine) {
    const std::size_t end = commandLine.find_first_of(" \r\n");
    lastVerb_ = std::string(commandLine.substr(0, end));
    ++owed_;
}

void Conversation::Received(const ReceivedLine& line) {
    if (line.startsReply) first_ = line.text;
    // first_ is updated on every reply start, but only a line that ends a reply and begins with a
    // code goes further.
    if (!line.endsReply || !IsReplyCode(line.text)) return;
    if (line.text[0] == '1') return; // preliminary: the final reply is still owed
    // A final reply with nothing owed was not asked for; only the first such reply is kept.
    if (owed_ > 0)
        --owed_;
    else if (extraReply_.empty())
        extraReply_ = line.text;
    // A first line with no text of its own ("550-") leaves the last one to tell.
    std::string first = first_.size() > 4 && first_.find_first_not_of(' ', 4) != std::string::npos
                            ? first_.substr(0, 3) + " " + first_.substr(4)
                            : line.text;
    // At most eight replies are kept, oldest dropped first, so Reason can only map recent replies.
    constexpr std::size_t kKept = 8;
    if (replies_.size() == kKept) replies_.erase(replies_.begin());
    // The first line is stored with its hyphen turned into a blank, so "550-No such file" becomes
    // "550 No such file", paired with the last line that Reason matches on.
    replies_.push_back({std::move(first), line.text});
}

// Searches newest first, so when two kept replies share a last line the latest one's first line
// wins; a line that is not found comes back unchanged.
std::string Conversation::Reason(const std::string& lastLine) const {
    for (auto it = replies_.rbegin(); it != replies_.rend(); ++it)
        if (it->last == lastLine) return it->first;
    return lastLine;
}

// Each listed FtpError has its own sentence, and a value outside the switch falls through to
// "Unknown error".
std::string_view ErrorSentence(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpNone:
        return "The operation failed";
    case E::ftpfileOperational:
        return "The transfer failed";
    case E::ftpNetworkDown:
        return "The network is down";
    case E::ftpInvalidAddress:
        return "Invalid address";
    case E::ftpInternalError:
        return "Internal error";
    case E::ftpGeneralWinsockError:
        return "Network error";
    case E::ftpConnAborted:
        return "The connection was aborted";
    case E::ftpConnReset:
        return "The connection was reset";
    case E::ftpConnectTimeOut:
        return "Connection timed out";
    case E::ftpOutofSockets:
        return "Out of sockets";
    case E::ftpNetworkUnreachable:
        return "Network unreachable";
    case E::ftpAddressNotAvailable:
        return "Address not available";
    case E::ftpConnectionRefused:
        return "Connection refused";
    case E::ftpProtocolError:
        return "The server did not answer as expected";
    case E::ftpCanceled:
        return "Canceled";
    case E::ftpUnknown:
        return "Unknown error";
    case E::ftpAddressResolutionError:
        return "Host name not found";
    case E::ftpPrematureDisconnect:
        return "The server closed the connection";
    case E::ftpHostUnreachable:
        return "Host unreachable";
    case E::ftpNoServer:
        return "No server given";
    case E::ftpNoProxyServer:
        return "No proxy server given";
    case E::ftpFileOpen:
        return "Cannot open the local file";
    case E::ftpFileWrite:
        return "Cannot write the local file";
    case E::ftpFileRead:
        return "Cannot read the local file";
    case E::ftpFileNotFound:
        return "File not found";
    case E::ftpTimeOut:
        return "Timed out";
    case E::ftpServerDown:
        return "The server refused the session";
    case E::ftpAccessDenied:
        return "Access denied";
    case E::ftpDataError:
        return "The data connection failed";
    case E::ftpResumeFailed:
        return "Resuming failed";
    case E::ftpPermissionDenied:
        return "Permission denied";
    case E::ftpBadURL:
        return "Invalid ftp:// address";
    case E::ftpTransferType:
        return "The server refused the transfer type";
    case E::ftpTransferPort:
        return "The server refused the data port";
    case E::ftpTransferFatalPort:
        return "No data connection could be opened";
    case E::ftpTransferGet:
        return "The download failed";
    case E::ftpTransferPut:
        return "The upload failed";
    case E::ftpTransferFatalError:
        return "The transfer failed";
    case E::ftpTransferResumeFailed:
        return "Resuming the transfer failed";
    case E::ftpTlsFailed:
        return "TLS could not be established";
    case E::ftpCertificateRejected:
        return "The server's certificate was not accepted";
    }
    return "Unknown error";
}

// Covers errors in reaching the server or keeping the connection, timeouts included. It shares no
// code with IsLocalFault; codes in neither, such as ftpAccessDenied, give false from both.
bool IsConnectionFault(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpNetworkDown:
    case E::ftpInvalidAddress:
    case E::ftpGeneralWinsockError:
    case E::ftpConnAborted:
    case E::ftpConnReset:
    case E::ftpConnectTimeOut:
    case E::ftpNetworkUnreachable:
    case E::ftpAddressNotAvailable:
    case E::ftpConnectionRefused:
    case E::ftpAddressResolutionError:
    case E::ftpPrematureDisconnect:
    case E::ftpHostUnreachable:
    case E::ftpTimeOut:
        return true;
    default:
        return false;
    }
}

bool IsLocalFault(FtpError code) {
    using E = FtpError;
    switch (code) {
    case E::ftpInternalError:
    case E::ftpOutofSockets:
    case E::ftpNoServer:
    case E::ftpNoProxyServer:
    case E::ftpFileOpen:
    case E::ftpFileWrite:
    case E::ftpFileRead:
    case E::ftpDataError:
    case E::ftpBadURL:
        return true;
    default:
        return false;
    }
}

// Appends the chunk to any held partial line and returns each complete line without its line end.
// Bytes after the last LF are held for the next call, and an open multi-line reply carries over
// between calls.
std::vector<ReceivedLine> ReplyLines::Feed(std::string_view chunk) {
    partial_.append(chunk);
    std::vector<ReceivedLine> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = partial_.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::size_t end = lf;
        // A bare LF also ends a line, and only a CR right before the LF is removed.
        if (end > start && partial_[end - 1] == '\r') --end;
        ReceivedLine line{partial_.substr(start, end - start)};
        // At least four characters are needed to read the character after the three-character
        // code.
        const bool coded = line.text.size() >= 4;
        // A line starts a reply only when no multi-line reply is open; an empty line never starts
        // or ends one.
        line.startsReply = multiCode_.empty() && !line.text.empty();
        if (!multiCode_.empty()) {
            // Inside a multi-line reply, only a line with the same code followed by a blank ends
            // it. After "220-Hello", "220 Ready" ends the reply, while "221 x" or "220-more" do
            // not.
            line.endsReply = coded && line.text.compare(0, 3, multiCode_) == 0 && line.text[3] == ' ';
            if (line.endsReply) multiCode_.clear();
        } else if (coded && line.text[3] == '-') {
            multiCode_ = line.text.substr(0, 3);
        } else {
            // Any other non-empty line is a whole reply by itself, both start and end.
            line.endsReply = !line.text.empty();
        }
        lines.push_back(std::move(line));
    }
    // Consumed bytes are cut once after the loop, leaving only the unterminated tail.
    partial_.erase(0, start);
    return lines;
}

// Hands back the unterminated tail and empties the buffer; multiCode_ is left as it was.
std::string ReplyLines::TakePartial() {
    std::string rest = std::move(partial_);
    partial_.clear();
    return rest;
}

} // namespace corvane::cli
