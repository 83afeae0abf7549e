// The packet layer: framing limits, mode texts and the owners of an "ls -l" line.
#include <gtest/gtest.h>

#include "engine/sftp/SftpPacket.h"

using namespace corvane::sftp;

TEST(SftpPacket, FramingWaitsForWholePacketsAndRefusesGiants) {
    // The writer puts the type and the request id first, and the reader below reads them back in
    // that same order.
    const std::string packet = PacketWriter(kStatus, 7).U32(kEof).Str("end").Str("").Take();
    bool tooLarge = false;
    // One byte short: no packet comes back, and tooLarge stays false, so the caller keeps waiting
    // for more bytes.
    EXPECT_FALSE(NextPacket(std::string_view(packet).substr(0, packet.size() - 1), tooLarge));
    EXPECT_FALSE(tooLarge);
    const std::string stream = packet + "rest";
    const auto whole = NextPacket(stream, tooLarge);
    ASSERT_TRUE(whole);
    // consumed covers the whole packet, length head included, and leaves the trailing "rest" for
    // the next call.
    EXPECT_EQ(whole->consumed, packet.size());
    PacketReader reader(whole->body);
    EXPECT_EQ(reader.U8(), kStatus);
    EXPECT_EQ(reader.U32(), 7u);
    EXPECT_EQ(reader.U32(), kEof);
    EXPECT_EQ(reader.Str(), "end");
    // Only four body bytes follow each head, yet tooLarge is set, so the refusal comes from the
    // head alone.
    for (const std::string& head : {std::string("\x7f\xff\xff\xff", 4), std::string("\0\0\0\0", 4)}) {
        EXPECT_FALSE(NextPacket(head + "xxxx", tooLarge));
        EXPECT_TRUE(tooLarge);
    }
    // A string longer than its packet fails the reader instead of reading past it.
    PacketReader cut(std::string_view("\0\0\0\x09"
                                      "abc",
                                      7));
    // A failed string read gives an empty string and makes Ok false, so a caller can read every
    // field first and check Ok once.
    EXPECT_EQ(cut.Str(), "");
    EXPECT_FALSE(cut.Ok());
}

TEST(SftpPacket, ModeTextsAndOwners) {
    const struct {
        std::uint32_t mode;
        const char* text;
    } modes[] = {
        {0100644, "-rw-r--r--"}, {040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"}, {0104755, "-rwsr-xr-x"},
        {042750, "drwxr-s---"},  {041777, "drwxrwxrwt"}, {0101644, "-rw-r--r-T"}, {0104644, "-rwSr--r--"},
    };
    // The cases cover the setuid, setgid and sticky bits. Each shows lower case when execute is
    // set and upper case when it is not, as in 0104755 giving "s" and 0104644 giving "S".
    for (const auto& m : modes)
        EXPECT_EQ(ModeText(m.mode), m.text) << std::oct << m.mode;

    const struct {
        const char* line;
        const char* owner;
        const char* group;
    } lines[] = {
        {"-rw-r--r--    1 alice    staff        1234 Jan  1 12:00 a b c", "alice", "staff"},
        {"drwxr-xr-x    2 1001     1001         4096 Mar 10  2023 dir", "1001", "1001"},
        {"", "", ""},
        {"name-only", "", ""},
    };
    // The owner and group are the third and fourth fields. Numeric ids stay as written, and lines
    // with too few fields give both empty.
    for (const auto& l : lines) {
        const LongNameOwners owners = OwnersFromLongName(l.line);
        EXPECT_EQ(owners.owner, l.owner) << l.line;
        EXPECT_EQ(owners.group, l.group) << l.line;
    }
}

TEST(SftpPacket, Paths) {
    EXPECT_EQ(JoinPath("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(JoinPath("/a/b/", "c"), "/a/b/c");
    EXPECT_EQ(JoinPath("/a", "/abs"), "/abs");
    EXPECT_EQ(JoinPath("/", "c"), "/c");
    EXPECT_EQ(ParentPath("/a/b/"), "/a");
    EXPECT_EQ(ParentPath("/a"), "/");
    EXPECT_EQ(ParentPath("/"), "/");
    EXPECT_EQ(BaseName("/a/b c"), "b c");
}
