// Site addresses split into their parts: one table of real-looking addresses and of the
// ones that are refused, and why.
#include "listing/SiteAddress.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using S = TAddressScheme;
using E = TAddressError;

TEST(SiteAddress, SplitsThenDecodesEachPart) {
    const struct {
        const char* text;
        E error;
        const char* refused; // with an error: the scheme or port text named
        S scheme;
        const char* user;     // nullptr: no "@"
        const char* password; // nullptr: none given
        const char* host;
        int port;
        bool portGiven;
        const char* path; // nullptr: no "/" after the host
    } kCases[] = {
        {"ftp://ftp.example.org", E::none, "", S::ftp, nullptr, nullptr, "ftp.example.org", 21, false,
         nullptr},
        // The scheme in any case; the host as written.
        {"FTP://Ftp.Example.org/", E::none, "", S::ftp, nullptr, nullptr, "Ftp.Example.org", 21, false, ""},
        {"Ftps://h/pub", E::none, "", S::ftps, nullptr, nullptr, "h", 990, false, "pub"},
        {"sftp://alice@h", E::none, "", S::sftp, "alice", nullptr, "h", 22, false, nullptr},
        {"ftp://bob:secret@h:2121/pub/linux", E::none, "", S::ftp, "bob", "secret", "h", 2121, true,
         "pub/linux"},
        {"ftp://h:021", E::none, "", S::ftp, nullptr, nullptr, "h", 21, true, nullptr},
        {"ftp://bob@h/", E::none, "", S::ftp, "bob", nullptr, "h", 21, false, ""},
        {"ftp://:pw@h", E::none, "", S::ftp, "", "pw", "h", 21, false, nullptr},
        // Escaped delimiters stay in their part; an unescaped "@" in the password does too.
        {"ftp://a%40b%3Ac:p%40ss%3Aw%2F@h/", E::none, "", S::ftp, "a@b:c", "p@ss:w/", "h", 21, false, ""},
        {"ftp://user:p@ss@h/x", E::none, "", S::ftp, "user", "p@ss", "h", 21, false, "x"},
        // "@" and ":" after the host's slash are the path's.
        {"ftp://h/mail@home:2", E::none, "", S::ftp, nullptr, nullptr, "h", 21, false, "mail@home:2"},
        {"ftp://[::1]/pub", E::none, "", S::ftp, nullptr, nullptr, "::1", 21, false, "pub"},
        {"ftps://u:p@[2001:db8::7]:2990/", E::none, "", S::ftps, "u", "p", "2001:db8::7", 2990, true, ""},
        {"ftp://[fe80::1%25eth0]:21", E::none, "", S::ftp, nullptr, nullptr, "fe80::1%eth0", 21, true,
         nullptr},
        // An escaped slash at the path's start is kept for the caller to read as the root.
        {"ftp://h/%2Fetc/x", E::none, "", S::ftp, nullptr, nullptr, "h", 21, false, "/etc/x"},
        {"ftp://h/my%20folder/a%2fb;type=i", E::none, "", S::ftp, nullptr, nullptr, "h", 21, false,
         "my folder/a/b;type=i"},

        {"h.example.org/pub", E::noScheme, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp:h", E::noScheme, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"u:Secret@h/a://b", E::noScheme, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"HTTP://u:Secret@h/", E::unknownScheme, "HTTP", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://", E::noHost, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://u:Secret@:21/", E::noHost, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://[]/", E::noHost, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://[::1/", E::badHost, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://[::1]21/", E::badHost, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://u:Secret@h:0/", E::badPort, "0", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://h:65536", E::badPort, "65536", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://h:99999999999999999999/", E::badPort, "99999999999999999999", S::ftp, nullptr, nullptr, "", 0,
         false, nullptr},
        {"ftp://[::1]:-1/", E::badPort, "-1", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://h:/", E::badPort, "", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
        {"ftp://h:1:2/", E::badPort, "1:2", S::ftp, nullptr, nullptr, "", 0, false, nullptr},
    };
    // Maps the table's nullptr to std::nullopt so that absent and empty stay apart: a trailing "/"
    // after the host gives an empty path, and no slash gives none.
    const auto optional = [](const char* text) {
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const TAddressSplit split = SplitSiteAddress(c.text);
        EXPECT_EQ(split.error, c.error);
        EXPECT_EQ(split.refused, c.refused);
        if (c.error != E::none) {
            EXPECT_FALSE(split.address);
            continue;
        }
        // ASSERT leaves the whole test rather than just this row, because the next line
        // dereferences the address.
        ASSERT_TRUE(split.address);
        const TSiteAddress& a = *split.address;
        EXPECT_EQ(a.scheme, c.scheme);
        EXPECT_EQ(a.user, optional(c.user));
        EXPECT_EQ(a.password, optional(c.password));
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.portGiven, c.portGiven);
        EXPECT_EQ(a.path, optional(c.path));
    }
}

// IPv6 hosts are kept without brackets after splitting and get them back here, so that a ":port"
// can follow; names and IPv4 addresses come back unchanged.
TEST(SiteAddress, HostIsWrittenBackWithItsBrackets) {
    EXPECT_EQ(AddressHost("::1"), "[::1]");
    EXPECT_EQ(AddressHost("ftp.example.org"), "ftp.example.org");
    EXPECT_EQ(AddressHost("127.0.0.1"), "127.0.0.1");
}

} // namespace
} // namespace corvane
