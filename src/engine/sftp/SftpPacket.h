#pragma once
// SFTP version 3 packets as OpenSSH speaks them: big-endian integers, strings with a
// 32-bit length, one packet per uint32 length. Building and reading only; nothing here
// touches the stream or the clock, so every malformed packet is a value, not a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sftp {

enum PacketType : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kRead = 5,
    kWrite = 6,
    kLstat = 7,
    kFstat = 8,
    kSetstat = 9,
    kOpendir = 11,
    kReaddir = 12,
    kRemove = 13,
    kMkdir = 14,
    kRmdir = 15,
    kRealpath = 16,
    kStat = 17,
    kRename = 18,
    kReadlink = 19,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kName = 104,
    kAttrs = 105,
    kExtended = 200,
    kExtendedReply = 201,
};

enum StatusCode : std::uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};

enum OpenFlags : std::uint32_t {
    kOpenRead = 1,
    kOpenWrite = 2,
    kOpenAppend = 4,
    kOpenCreate = 8,
    kOpenTruncate = 16
};

enum AttrFlags : std::uint32_t {
    kAttrSize = 1,
    kAttrUidGid = 2,
    kAttrPermissions = 4,
    kAttrTimes = 8,
    kAttrExtended = 0x80000000u,
};

// A packet larger than this is no SFTP a server sends (OpenSSH caps its own at 256 KiB).
inline constexpr std::uint32_t kMaxPacket = 1024u * 1024u;

struct Attributes {
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t uid = 0, gid = 0;
    std::uint32_t permissions = 0;
    std::uint32_t atime = 0, mtime = 0;

    bool HasSize() const { return (flags & kAttrSize) != 0; }
    bool HasPermissions() const { return (flags & kAttrPermissions) != 0; }
    bool IsFolder() const { return HasPermissions() && (permissions & 0170000u) == 0040000u; }
    bool IsLink() const { return HasPermissions() && (permissions & 0170000u) == 0120000u; }
};

// Appends fields and fills in the length when taken.
class PacketWriter {
public:
    PacketWriter(PacketType type, std::optional<std::uint32_t> id);
    PacketWriter& U8(std::uint8_t value);
    PacketWriter& U32(std::uint32_t value);
    PacketWriter& U64(std::uint64_t value);
    PacketWriter& Str(std::string_view value);
    PacketWriter& Attrs(const Attributes& attrs);
    // Reserves `size` bytes for the caller to fill (a WRITE's data), at the returned spot.
    char* Reserve(std::size_t size);
    std::string Take();

private:
    std::string bytes_;
};

// Reads fields in order; a read past the end marks the reader failed and gives zeros.
class PacketReader {
public:
    PacketReader() = default;
    explicit PacketReader(std::string_view bytes) : rest_(bytes) {}
    std::uint8_t U8();
    std::uint32_t U32();
    std::uint64_t U64();
    std::string_view Str();
    Attributes Attrs();
    bool Ok() const { return ok_; }
    bool AtEnd() const { return rest_.empty(); }

private:
    bool Need(std::size_t n);
    std::string_view rest_;
    bool ok_ = true;
};

// One whole packet out of a byte stream: the length prefix, checked against kMaxPacket.
// Returns the packet's body (type onward) and how many bytes it took; nullopt while
// incomplete. `tooLarge` tells a stream that cannot be SFTP.
struct FramedPacket {
    std::string_view body;
    std::size_t consumed = 0;
};
std::optional<FramedPacket> NextPacket(std::string_view buffer, bool& tooLarge);

// The status code in words ("No such file or folder").
std::string StatusText(std::uint32_t code);
// "drwxr-xr-x" from st_mode bits.
std::string ModeText(std::uint32_t mode);
// The owner and group of an "ls -l" line as READDIR's longname gives it; empty when not one.
struct LongNameOwners {
    std::string owner, group;
};
LongNameOwners OwnersFromLongName(std::string_view longName);
// "/a/b" + "c" and "/a/b" + "/c" (absolute stays), without doubled slashes.
std::string JoinPath(std::string_view folder, std::string_view name);
// "/a/b/c" -> "/a/b"; "/a" -> "/".
std::string ParentPath(std::string_view path);
// The last name of a path.
std::string BaseName(std::string_view path);

} // namespace corvane::sftp
