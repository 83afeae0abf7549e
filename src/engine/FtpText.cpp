/*
 * Parses small pieces of FTP replies: trimmed text, the quoted path of a reply and the number that
 * follows a reply code.
 */
#include "engine/FtpText.h"

#include <algorithm>
#include <charconv>

namespace corvane {

std::string Trim(std::string_view text) {
    // Every byte at or below space, including tab, CR and LF, is cut, so all-blank input gives an
    // empty string.
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string QuotedPath(std::string_view reply) {
    const auto first = reply.find('"');
    if (first == std::string_view::npos) return {};
    const auto second = reply.find('"', first + 1);
    if (second == std::string_view::npos) return {};
    // For example, 257 "/pub" created gives /pub. A reply with no closing quote gives an empty
    // string.
    return std::string(reply.substr(first + 1, std::min<std::size_t>(second - first - 1, 999)));
}

std::int64_t ReplyNumber(std::string_view reply) {
    // For "213 1024\r", the code is skipped, 1024 is parsed, and trailing spaces or CR are
    // allowed. "213 12x", a negative number or an overflowing one gives -1.
    if (reply.size() <= 4) return -1;
    std::string_view digits = reply.substr(4);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || value < 0) return -1;
    for (const char* p = end; p != digits.data() + digits.size(); ++p)
        if (*p != ' ' && *p != '\r') return -1;
    return value;
}

} // namespace corvane
