/*
 * Reads the numbers, paths and addresses that FTP replies carry and converts ASCII-mode line ends
 * in both directions. Each parser checks its input strictly and signals failure with an empty
 * string, -1 or false, so callers can tell a bad reply apart from a value. The two line-end
 * converters append to the caller's string, and the receiving one keeps a pending CR in
 * caller-owned state across blocks.
 */
#include "engine/ftp/FtpText.h"

#include <algorithm>
#include <charconv>

#include "engine/session/FtpCodes.h"

namespace corvane {

// Example: 257 "/pub" is current gives /pub. With fewer than two quotes the result is empty.
std::string QuotedPath(std::string_view reply) {
    const auto first = reply.find('"');
    if (first == std::string_view::npos) return {};
    const auto second = reply.find('"', first + 1);
    if (second == std::string_view::npos) return {};
    return std::string(reply.substr(first + 1, std::min<std::size_t>(second - first - 1, 999)));
}

// Spaces after the code are skipped, and only spaces or CR may follow the digits. "213 1024\r"
// gives 1024, while "213 12 bytes", a minus sign or a value too large for 64 bits gives -1.
std::int64_t ReplyNumber(std::string_view reply) {
    if (reply.size() <= 4) return -1;
    std::string_view digits = reply.substr(4);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || value < 0) return -1;
    for (const char* p = end; p != digits.data() + digits.size(); ++p)
        if (*p != ' ' && *p != '\r') return -1;
    return value;
}

// The six numbers stand in parentheses as a rule; without them they are read from the
// first digit after the code on (RFC 1123 asks clients to find them wherever they are).
bool ParsePassiveReply(std::string_view reply, std::string& address, std::uint16_t& port) {
    std::string_view numbers;
    const auto open = reply.find('(');
    // A ")" counts only after the "(", so a reply with no "(" or no closing ")" takes the digit
    // search below.
    const auto close = open == std::string_view::npos ? open : reply.find(')', open + 1);
    if (close != std::string_view::npos) {
        numbers = reply.substr(open + 1, close - open - 1);
    } else {
        // The search starts at index 3 to pass over the reply code's own digits.
        const auto first = reply.find_first_of("0123456789", std::min<std::size_t>(reply.size(), 3));
        if (first == std::string_view::npos) return false;
        const auto end = reply.find_first_not_of("0123456789, ", first);
        numbers = reply.substr(first, end == std::string_view::npos ? end : end - first);
    }
    const std::string inner(TrimControl(numbers));
    int values[6];
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        // The sixth field runs to the end, so an extra comma leaves a non-digit in it and the
        // reply fails.
        const auto comma = i < 5 ? inner.find(',', pos) : inner.size();
        if (comma == std::string::npos) return false;
        const std::string field(TrimControl(std::string_view(inner).substr(pos, comma - pos)));
        // At most three digits keeps stoi within range before the 255 check.
        if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != std::string::npos)
            return false;
        values[i] = std::stoi(field);
        if (values[i] > 255) return false;
        pos = comma + 1;
    }
    // Port 0 is no port a server listens on.
    if (values[4] == 0 && values[5] == 0) return false;
    address = std::to_string(values[0]) + "." + std::to_string(values[1]) + "." + std::to_string(values[2]) +
              "." + std::to_string(values[3]);
    // Example: p1=4, p2=1 gives 4*256+1 = 1025.
    port = static_cast<std::uint16_t>(values[4] * 256 + values[5]);
    return true;
}

bool ParseExtendedPassiveReply(std::string_view reply, std::uint16_t& port) {
    const auto open = reply.find('(');
    if (open == std::string_view::npos || open + 6 > reply.size()) return false;
    const char d = reply[open + 1];
    // The delimiter must be printable (33..126) and appear three times in a row right after the
    // "(".
    if (d < 33 || d > 126 || reply[open + 2] != d || reply[open + 3] != d) return false;
    const auto end = reply.find(d, open + 4);
    if (end == std::string_view::npos || end + 1 >= reply.size() || reply[end + 1] != ')') return false;
    const std::string_view digits = reply.substr(open + 4, end - open - 4);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // At most five digits keeps stoi within int; "(|||6446|)" gives 6446.
    const int value = std::stoi(std::string(digits));
    if (value < 1 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string_view TransferFailureText(std::string_view reply) {
    // rfind at position 0 is a prefix test. Any other code gets the access-denied text.
    if (reply.rfind("426", 0) == 0) return "The server ended the transfer before it was complete";
    if (reply.rfind("425", 0) == 0) return "The server could not open the data connection";
    // 522: the server wanted the data connection's TLS otherwise, most often resuming the
    // control connection's session.
    if (reply.rfind("522", 0) == 0) return "The server refused the encrypted data connection";
    return kTextAccessDenied;
}

void AsciiToLocal(std::string_view received, bool& crHeld, std::string& out) {
    out.reserve(out.size() + received.size() + 1);
    for (const char c : received) {
        // A held CR is written only when the next byte is not LF. So "a\r\nb" becomes "a\nb", but
        // "a\rb" stays as it is.
        if (crHeld && c != '\n') out += '\r';
        crHeld = c == '\r';
        if (!crHeld) out += c;
    }
}

void LocalToAscii(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

} // namespace corvane
