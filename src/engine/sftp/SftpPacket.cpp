/*
 * Encodes and decodes SFTP packet fields and offers the text and path helpers built on them.
 * PacketWriter appends big-endian integers, length-prefixed strings and attribute blocks after a
 * four-byte placeholder, which Take fills with the packet length. PacketReader consumes fields
 * from a view; any short read turns it into a failed, empty reader, so every later read yields
 * zeros and empty strings instead of reading past the data. NextPacket cuts one length-framed
 * packet out of a stream buffer. The rest turn status codes and mode bits into words, pull owner
 * and group from an ls -l line, and join, trim and split slash paths.
 */
#include "engine/sftp/SftpPacket.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane::sftp {

PacketWriter::PacketWriter(PacketType type, std::optional<std::uint32_t> id) {
    bytes_.reserve(64);
    // Four zero bytes hold the place of the length that Take writes later. The id follows the type
    // byte only when given.
    bytes_.append(4, '\0');
    U8(type);
    if (id) U32(*id);
}

PacketWriter& PacketWriter::U8(std::uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}

PacketWriter& PacketWriter::U32(std::uint32_t value) {
    // Big-endian: 0x01020304 is appended as bytes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<char>((value >> shift) & 0xFFu));
    return *this;
}

PacketWriter& PacketWriter::U64(std::uint64_t value) {
    // The high half goes first, matching PacketReader::U64.
    U32(static_cast<std::uint32_t>(value >> 32));
    return U32(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

PacketWriter& PacketWriter::Str(std::string_view value) {
    // A string is its byte count and then its bytes: "abc" becomes 00 00 00 03 'a' 'b' 'c'.
    U32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    return *this;
}

PacketWriter& PacketWriter::Attrs(const Attributes& attrs) {
    // No extended pairs are written, so the extended flag is cleared. Fields follow the same flag
    // order that PacketReader::Attrs reads.
    U32(attrs.flags & ~kAttrExtended);
    if (attrs.flags & kAttrSize) U64(attrs.size);
    if (attrs.flags & kAttrUidGid) U32(attrs.uid).U32(attrs.gid);
    if (attrs.flags & kAttrPermissions) U32(attrs.permissions);
    if (attrs.flags & kAttrTimes) U32(attrs.atime).U32(attrs.mtime);
    return *this;
}

char* PacketWriter::Reserve(std::size_t size) {
    // The returned pointer points into bytes_ and is valid only until the next append, which may
    // reallocate the string.
    U32(static_cast<std::uint32_t>(size));
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    return bytes_.data() + at;
}

std::string PacketWriter::Take() {
    // The length leaves out its own four bytes: a writer holding 4 + 1 type + 4 id bytes gets
    // length 5.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i)
        bytes_[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFFu);
    return std::move(bytes_);
}

bool PacketReader::Need(std::size_t n) {
    // Once failed, the reader stays failed, and the emptied view makes AtEnd true.
    if (ok_ && rest_.size() >= n) return true;
    ok_ = false;
    rest_ = {};
    return false;
}

std::uint8_t PacketReader::U8() {
    if (!Need(1)) return 0;
    const auto value = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return value;
}

std::uint32_t PacketReader::U32() {
    if (!Need(4)) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(rest_[static_cast<std::size_t>(i)]);
    rest_.remove_prefix(4);
    return value;
}

std::uint64_t PacketReader::U64() {
    // The high half is read before the low one; a short read turns either half into zero.
    const std::uint64_t high = U32();
    return (high << 32) | U32();
}

std::string_view PacketReader::Str() {
    // After a failed length read, Need refuses even zero bytes, so the result is empty. The view
    // points into the reader's bytes.
    const std::uint32_t size = U32();
    if (!Need(size)) return {};
    const std::string_view value = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return value;
}

Attributes PacketReader::Attrs() {
    Attributes attrs;
    attrs.flags = U32();
    if (attrs.flags & kAttrSize) attrs.size = U64();
    if (attrs.flags & kAttrUidGid) {
        attrs.uid = U32();
        attrs.gid = U32();
    }
    if (attrs.flags & kAttrPermissions) attrs.permissions = U32();
    if (attrs.flags & kAttrTimes) {
        attrs.atime = U32();
        attrs.mtime = U32();
    }
    // Extended name and value pairs are read and discarded. The loop stops once the reader fails,
    // so a huge count ends early.
    if (attrs.flags & kAttrExtended) {
        const std::uint32_t count = U32();
        for (std::uint32_t i = 0; i < count && ok_; ++i) {
            Str();
            Str();
        }
    }
    return attrs;
}

std::optional<FramedPacket> NextPacket(std::string_view buffer, bool& tooLarge) {
    tooLarge = false;
    // Fewer than four bytes means the length prefix is still incomplete.
    if (buffer.size() < 4) return std::nullopt;
    PacketReader head(buffer.substr(0, 4));
    const std::uint32_t length = head.U32();
    // A zero length or one above kMaxPacket cannot be framed at all, so tooLarge is set.
    if (length == 0 || length > kMaxPacket) {
        tooLarge = true;
        return std::nullopt;
    }
    // An incomplete body returns nullopt with tooLarge false. A length of 5 consumes 9 bytes.
    if (buffer.size() - 4 < length) return std::nullopt;
    return FramedPacket{buffer.substr(4, length), 4 + static_cast<std::size_t>(length)};
}

std::string StatusText(std::uint32_t code) {
    switch (code) {
    case kOk:
        return "Success";
    case kEof:
        return "End of file";
    case kNoSuchFile:
        return "No such file or folder";
    case kPermissionDenied:
        return "Permission denied";
    case kFailure:
        return "The server could not do it";
    case kBadMessage:
        return "The server did not understand the request";
    case kNoConnection:
    case kConnectionLost:
        return "The connection was lost";
    case kOpUnsupported:
        return "The server does not support this";
    default:
        return "The server refused (status " + std::to_string(code) + ")";
    }
}

std::string ModeText(std::uint32_t mode) {
    char kind = '-';
    // Only the file-type bits choose the first character; an unknown type stays '-'.
    switch (mode & 0170000u) {
    case 0040000u:
        kind = 'd';
        break;
    case 0120000u:
        kind = 'l';
        break;
    case 0020000u:
        kind = 'c';
        break;
    case 0060000u:
        kind = 'b';
        break;
    case 0010000u:
        kind = 'p';
        break;
    case 0140000u:
        kind = 's';
        break;
    default:
        break;
    }
    std::string text(10, '-');
    text[0] = kind;
    static constexpr char kLetters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) text[static_cast<std::size_t>(i + 1)] = kLetters[i];
    // A special bit shows in lower case over an execute bit and in upper case without one: 04755
    // gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
    auto extraBit = [&](std::size_t at, std::uint32_t bit, char with, char without) {
        if (mode & bit) text[at] = text[at] == 'x' ? with : without;
    };
    extraBit(3, 04000u, 's', 'S');
    extraBit(6, 02000u, 's', 'S');
    extraBit(9, 01000u, 't', 'T');
    return text;
}

// "-rw-r--r--    1 alice    staff        1234 Jan  1 12:00 name": owner and group are
// the third and fourth words. A name may hold blanks, but it comes after them.
LongNameOwners OwnersFromLongName(std::string_view longName) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // The first four blank-separated words are collected; a line with fewer yields empty owners.
    while (words.size() < 4) {
        at = longName.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return {};
        const std::size_t end = std::min(longName.find(' ', at), longName.size());
        words.push_back(longName.substr(at, end - at));
        at = end;
    }
    // A first word shorter than ten characters cannot be a mode string, so the line is not taken
    // as ls output.
    if (words[0].size() < 10) return {};
    return {std::string(words[2]), std::string(words[3])};
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // An absolute name is returned unchanged. An empty name returns the folder, or "/" if that is
    // empty too. Both "/a/b" and "/a/b/" joined with "c" give "/a/b/c".
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (name.empty()) return std::string(folder.empty() ? "/" : folder);
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string ParentPath(std::string_view path) {
    // Trailing slashes are trimmed but "/" is kept: "/a/b/" gives "/a", a path without any slash
    // gives ".", and "/a" gives "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto cut = path.find_last_of('/');
    if (cut == std::string_view::npos) return ".";
    if (cut == 0) return "/";
    return std::string(path.substr(0, cut));
}

std::string BaseName(std::string_view path) {
    // "/x/a.txt/" gives "a.txt", a name without a slash is returned whole, and "/" gives an empty
    // name.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto cut = path.find_last_of('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace corvane::sftp
