// Feeds arbitrary bytes to the reply framer twice, once whole and once cut at points
// the input itself chooses, and checks that the cut changes nothing: the same text
// comes back, the same replies come out, and every reply keeps the framer's rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp/FtpFraming.h"

namespace {

using corvane::FramedReply;
using corvane::ReplyFramer;

void Require(bool condition) {
    if (!condition) std::abort();
}

struct Run {
    std::string text;
    std::vector<FramedReply> replies;
};

void Drain(ReplyFramer& framer, Run& run) {
    FramedReply reply;
    while (framer.Next(reply)) {
        Require(run.replies.empty() || run.replies.back().kind == FramedReply::Kind::Reply);
        run.replies.push_back(reply);
    }
}

bool Same(const FramedReply& a, const FramedReply& b) {
    return a.kind == b.kind && a.line == b.line && a.lines == b.lines;
}

void CheckReply(const FramedReply& reply) {
    if (reply.kind == FramedReply::Kind::TooLong) return;
    Require(!reply.line.empty() && reply.line.size() <= ReplyFramer::kMaxLine);
    Require(reply.line.find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
    if (reply.kind == FramedReply::Kind::BadCode) {
        Require(!corvane::HasReplyCode(reply.line));
        return;
    }
    Require(corvane::HasReplyCode(reply.line));
    if (reply.lines.empty()) return;
    Require(reply.lines.size() >= 2 && reply.lines.back() == reply.line);
    Require(corvane::HasReplyCode(reply.lines.front()) && reply.lines.front()[3] == '-');
    Require(reply.lines.front().compare(0, 3, reply.line, 0, 3) == 0 && reply.line[3] == ' ');
    std::size_t size = 0;
    for (const auto& line : reply.lines)
        size += line.size() + 2;
    Require(size - reply.line.size() - 2 <= ReplyFramer::kMaxMultiLineReply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the next bytes are piece lengths; the rest is
    // what the server sent.
    const std::size_t count = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* pieces = data + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1 + count), size - 1 - count);

    Run whole;
    ReplyFramer one;
    whole.text = one.Feed(input);
    Drain(one, whole);

    Run cut;
    ReplyFramer many;
    for (std::size_t at = 0, i = 0; at < input.size(); ++i) {
        const std::size_t piece = count == 0 ? 1 : std::size_t{pieces[i % count]} + 1;
        cut.text += many.Feed(input.substr(at, piece));
        Drain(many, cut);
        at += piece;
    }

    Require(whole.text == cut.text);
    Require(whole.text.find('\0') == std::string::npos);
    Require(whole.replies.size() == cut.replies.size());
    for (std::size_t i = 0; i < whole.replies.size(); ++i) {
        Require(Same(whole.replies[i], cut.replies[i]));
        CheckReply(whole.replies[i]);
    }

    // What goes out escaped comes back as it was, less its NULs.
    std::string plain(input);
    std::erase(plain, '\0');
    ReplyFramer back;
    Require(back.Feed(corvane::TelnetEscaped(input)) == plain);
    return 0;
}
