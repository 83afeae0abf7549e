/*
 * Turns the raw control-connection bytes into whole FTP replies and prepares text for sending.
 * Feed strips Telnet commands, keeping the Telnet state across calls, adds the cleaned text to a
 * buffer and returns that text for the trace. Next cuts complete lines from the buffer and passes
 * each one to Take, which joins multi-line replies so that each call yields one reply. A line or
 * reply over its limit, or a line without a reply code, ends in Fail, and after that Next yields
 * nothing until Reset.
 */
#include "engine/ftp/FtpFraming.h"

#include <algorithm>

#include "listing/TextPieces.h"

namespace corvane {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kWill = 251; // WILL, WONT, DO and DONT (251-254) name an option
constexpr unsigned char kDont = 254;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Nothing but blanks and control characters, like a stray CR between replies.
bool IsBlank(std::string_view line) {
    return pieces::TrimControl(line).empty();
}

} // namespace

// Three digits, the first from 1 to 5, with no fourth digit after them: "220 Ready" and "211-"
// pass, while "2200" and "600" fail.
bool HasReplyCode(std::string_view line) {
    return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && IsDigit(line[1]) && IsDigit(line[2]) &&
           (line.size() == 3 || !IsDigit(line[3]));
}

bool FitsOneLine(std::string_view text) {
    // The view has length 3 so that the NUL is searched for too, which a plain literal would cut
    // off.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Each 255 byte is doubled so that the server reads it as data, not as the start of a Telnet
// command.
std::string TelnetEscaped(std::string_view command) {
    std::string wire;
    wire.reserve(command.size());
    for (char c : command) {
        wire += c;
        if (static_cast<unsigned char>(c) == kIac) wire += c;
    }
    return wire;
}

std::string ReplyFramer::Feed(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Because the state lives in telnet_, an IAC sequence split across two reads is still
        // removed; NUL bytes are dropped.
        switch (telnet_) {
        case Telnet::Text:
            if (byte == kIac)
                telnet_ = Telnet::Command;
            else if (byte != 0)
                text += c;
            break;
        case Telnet::Command:
            if (byte == kIac) {
                text += c;
                telnet_ = Telnet::Text;
            } else {
                // WILL to DONT carry one option byte, which the Option state skips; any other
                // command is just the two bytes.
                telnet_ = byte >= kWill && byte <= kDont ? Telnet::Option : Telnet::Text;
            }
            break;
        case Telnet::Option:
            telnet_ = Telnet::Text;
            break;
        }
    }
    if (failed_ || overflow_) return text;
    // lineStart_ marks where the unfinished line begins, just past the last newline in the buffer.
    if (const auto lf = text.rfind('\n'); lf != std::string::npos) lineStart_ = buffer_.size() + lf + 1;
    buffer_ += text;
    // The line being received can only get longer: it is over the limit already.
    if (buffer_.size() - lineStart_ > kMaxLine) {
        overflow_ = true;
        // Only the unfinished line is dropped, so the complete lines before it are still delivered
        // before Next reports TooLong.
        buffer_.resize(lineStart_);
    }
    return text;
}

bool ReplyFramer::Next(FramedReply& out) {
    while (!failed_) {
        // No complete line is left, so the consumed text is erased and the offsets are rebased to
        // zero.
        if (head_ == lineStart_) {
            if (overflow_) return Fail(FramedReply::Kind::TooLong, {}, out);
            buffer_.erase(0, head_);
            lineStart_ -= head_;
            head_ = 0;
            return false;
        }
        const std::size_t lf = buffer_.find('\n', head_);
        if (lf - head_ > kMaxLine) return Fail(FramedReply::Kind::TooLong, {}, out);
        std::size_t end = lf;
        if (end > head_ && buffer_[end - 1] == '\r') --end;
        std::string line = buffer_.substr(head_, end - head_);
        head_ = lf + 1;
        if (Take(std::move(line), out)) return true;
    }
    return false;
}

bool ReplyFramer::Take(std::string line, FramedReply& out) {
    if (line.empty()) return false;
    if (multiLine_) {
        // Only the same code followed by a blank ends the reply; after "211-Features" that is a
        // line starting "211 ".
        const bool final = line.size() >= 4 && line.compare(0, 3, multiCode_) == 0 && line[3] == ' ';
        if (!final) {
            // The 2 counts the CRLF that was cut from each line.
            multiSize_ += line.size() + 2;
            multiLines_.push_back(std::move(line));
            if (multiSize_ > kMaxMultiLineReply) return Fail(FramedReply::Kind::TooLong, {}, out);
            return false;
        }
        multiLine_ = false;
        multiLines_.push_back(line);
        out.kind = FramedReply::Kind::Reply;
        out.line = std::move(line);
        out.lines = std::move(multiLines_);
        multiLines_.clear();
        return true;
    }
    if (IsBlank(line)) return false;
    if (!HasReplyCode(line)) return Fail(FramedReply::Kind::BadCode, std::move(line), out);
    if (line.size() >= 4 && line[3] == '-') {
        multiLine_ = true;
        multiCode_ = line.substr(0, 3);
        multiSize_ = line.size() + 2;
        multiLines_.assign(1, std::move(line));
        return false;
    }
    out.kind = FramedReply::Kind::Reply;
    out.line = std::move(line);
    out.lines.clear();
    return true;
}

bool ReplyFramer::Fail(FramedReply::Kind kind, std::string line, FramedReply& out) {
    const Telnet telnet = telnet_; // the stream goes on being cleaned for the trace
    Reset();
    telnet_ = telnet;
    failed_ = true;
    out.kind = kind;
    out.line = std::move(line);
    out.lines.clear();
    return true;
}

void ReplyFramer::Reset() {
    telnet_ = Telnet::Text;
    buffer_.clear();
    head_ = lineStart_ = 0;
    overflow_ = failed_ = multiLine_ = false;
    multiCode_.clear();
    multiLines_.clear();
    multiSize_ = 0;
}

} // namespace corvane
