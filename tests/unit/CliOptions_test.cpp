// corvane-cli's command line: addresses, .netrc, proxy and mode texts; its messages
// and the reply lines of its protocol log.
#include <gtest/gtest.h>

#include <regex>

#include "CliMessages.h"
#include "CliOptions.h"

using namespace corvane;
using namespace corvane::cli;

// The path is the one after the host's slash, so it is relative to the login folder;
// only an encoded slash at its start makes it absolute.
TEST(CliAddress, PartsAreSplitBeforeTheyAreDecoded) {
    // Each case is a URL and the parts it must split into; 21 and 990 are the schemes' ports when
    // the URL gives none.
    const struct {
        const char* url;
        const char* user;
        const char* password; // nullptr: none given
        const char* host;
        int port;
        const char* path;
    } kCases[] = {
        {"ftp://h", "", nullptr, "h", 21, ""},
        {"ftp://h:2121/pub/a%20b.txt", "", nullptr, "h", 2121, "pub/a b.txt"},
        {"ftp://me@h/x", "me", nullptr, "h", 21, "x"},
        {"ftp://me:p%40ss%3Aw@h:21/", "me", "p@ss:w", "h", 21, ""},
        {"ftp://a%2Fb:c@127.0.0.1:99/d%2Fe", "a/b", "c", "127.0.0.1", 99, "d/e"},
        {"ftp://h/%2Fetc/x", "", nullptr, "h", 21, "/etc/x"},
        {"ftp://h/%2f", "", nullptr, "h", 21, "/"},
        {"ftp://h/up/", "", nullptr, "h", 21, "up/"},
        {"ftp://[::1]/pub", "", nullptr, "::1", 21, "pub"},
        {"ftp://u@[2001:db8::7]:2121/", "u", nullptr, "2001:db8::7", 2121, ""},
        {"ftps://u@h/x", "u", nullptr, "h", 990, "x"},
        {"ftps://[::1]:2990/", "", nullptr, "::1", 2990, ""},
        {"FTP://h/x", "", nullptr, "h", 21, "x"}, // the scheme in any letter case
    };
    for (const auto& c : kCases) {
        std::string error;
        const auto address = ParseFtpAddress(c.url, error);
        ASSERT_TRUE(address) << c.url << ": " << error;
        EXPECT_EQ(address->user, c.user) << c.url;
        EXPECT_EQ(address->password.has_value(), c.password != nullptr) << c.url;
        if (c.password) {
            EXPECT_EQ(*address->password, c.password) << c.url;
        }
        EXPECT_EQ(address->host, c.host) << c.url;
        EXPECT_EQ(address->port, c.port) << c.url;
        EXPECT_EQ(address->path, c.path) << c.url;
    }
    // Refused: a wrong scheme, no host, port 0 or above 65535, a port that is not a number, an
    // unclosed bracket and a missing "//".
    for (const char* bad : {"http://h/", "ftp://", "ftp://h:0/", "ftp://h:70000/", "ftp://h:x/", "ftp://:21/",
                            "sftp://u:Secret@h/", "u:Secret@h/x", "ftp://u:Secret@h:x/",
                            "ftp://u:Secret@:21/", "ftp://[::1]:0/", "ftp://u:Secret@[::1/"}) {
        std::string error;
        EXPECT_FALSE(ParseFtpAddress(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        // No error may echo the password, even when the address holding it is refused.
        EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    }
}

TEST(CliNetrc, MachineThenDefault) {
    // The macdef body runs to the blank line and must not be read as entries; bob's entry spreads
    // over several lines; the default entry answers any host not listed.
    const std::string netrc = "machine a.example login alice password s3cret\n"
                              "macdef init\ncd /pub\n\n"
                              "machine b.example\n  login bob\n  password pw\n"
                              "default login anon password guest\n";
    auto a = FindNetrc(netrc, "a.example");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->login, "alice");
    EXPECT_EQ(a->password, "s3cret");
    auto b = FindNetrc(netrc, "b.example");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->login, "bob");
    auto other = FindNetrc(netrc, "c.example");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->login, "anon");
    // With no default entry an unlisted host finds nothing.
    EXPECT_FALSE(FindNetrc("machine x login y password z\n", "c.example"));
}

TEST(CliOptions, CommandsOptionsAndTheirErrors) {
    std::string error;
    // Flags come before the command; whatever follows the command is kept, in order, as its
    // arguments.
    auto options = ParseOptions({"--active", "-v", "--resume", "get", "ftp://h/f", "local"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->active);
    EXPECT_TRUE(options->verbose);
    EXPECT_TRUE(options->resume);
    EXPECT_EQ(options->command, "get");
    EXPECT_EQ(options->args, (std::vector<std::string>{"ftp://h/f", "local"}));

    // A proxy is given as type:host:port; "usersite" selects proxyUserSite.
    options = ParseOptions({"--proxy", "usersite:proxy.example:2121", "ls", "ftp://h/"}, error);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->proxy);
    EXPECT_EQ(options->proxy->type, TVeskProxyType::proxyUserSite);
    EXPECT_EQ(options->proxy->host, "proxy.example");
    EXPECT_EQ(options->proxy->port, 2121);

    options = ParseOptions({"-6", "ls", "ftp://[::1]/"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->family, TAddressFamily::IPv6Only);
    options = ParseOptions({"-4", "ls", "ftp://h/"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->family, TAddressFamily::IPv4Only);

    // Refused: no command, an unknown one, too few or too many arguments, an unknown flag, an
    // unknown proxy type, a proxy with no port, an option missing its value and a mode that is not
    // octal.
    const std::vector<std::vector<std::string>> kBad = {
        {},
        {"frobnicate", "x"},
        {"get"},
        {"put", "a"},
        {"ls", "a", "b"},
        {"--bogus", "ls", "x"},
        {"--proxy", "socks:h:1", "ls", "x"},
        {"--proxy", "host:h", "ls", "x"},
        {"--proxy"},
        {"chmod", "99x", "ftp://h/f"},
    };
    for (const auto& argv : kBad) {
        EXPECT_FALSE(ParseOptions(argv, error)) << ::testing::PrintToString(argv);
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(argv);
    }
    // --help yields no options yet no error, which is how a caller tells it apart from a usage
    // mistake.
    EXPECT_FALSE(ParseOptions({"--help"}, error));
    EXPECT_TRUE(error.empty());
}

// ftps:// and --tls-implicit mean TLS from the first byte, on port 990 unless the
// address names one; the explicit options keep the address's port.
TEST(CliOptions, TlsOptionsAndAddresses) {
    using E = TVeskEncryption;
    const struct {
        std::vector<std::string> argv;
        E encryption; // ignored when an error is expected
        int port;     // 0: a usage error
    } kCases[] = {
        {{"ls", "ftp://h/"}, E::encNone, 21},
        {{"--tls", "ls", "ftp://h/"}, E::encExplicit, 21},
        {{"--tls-if-available", "ls", "ftp://h:2121/"}, E::encExplicitIfAvailable, 2121},
        {{"--tls-implicit", "ls", "ftp://h/"}, E::encImplicit, 990},
        {{"--tls-implicit", "ls", "ftp://h:2121/"}, E::encImplicit, 2121},
        {{"ls", "ftps://h/"}, E::encImplicit, 990},
        {{"--tls-implicit", "ls", "ftps://h:2990/"}, E::encImplicit, 2990},
        {{"--tls", "--tls", "ls", "ftp://h/"}, E::encExplicit, 21},
        {{"--tls", "ls", "ftps://h/"}, E::encNone, 0},
        {{"--tls-if-available", "ls", "ftps://h/"}, E::encNone, 0},
        {{"--tls", "--tls-implicit", "ls", "ftp://h/"}, E::encNone, 0},
    };
    for (const auto& c : kCases) {
        const std::string what = ::testing::PrintToString(c.argv);
        std::string error;
        auto options = ParseOptions(c.argv, error);
        auto address = options ? ParseFtpAddress(options->args[0], error) : std::nullopt;
        if (address) error = SettleEncryption(*options, *address);
        if (c.port == 0) {
            EXPECT_FALSE(error.empty()) << what;
            continue;
        }
        ASSERT_TRUE(address && error.empty()) << what << ": " << error;
        EXPECT_EQ(options->encryption, c.encryption) << what;
        EXPECT_EQ(address->port, c.port) << what;
    }

    // A SHA-256 certificate fingerprint is 32 bytes in hex: 95 characters with colons or 64
    // without, any letter case; both are kept as typed, in order.
    const std::string colons = "AB:01:cd:EF:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
                               "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    std::string plain = colons;
    std::erase(plain, ':');
    std::string error;
    auto options = ParseOptions(
        {"--trust", colons, "--trust", plain, "--ca-file", "/x/ca.pem", "ls", "ftp://h/"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->trustedFingerprints, (std::vector<std::string>{colons, plain}));
    EXPECT_EQ(options->authorityFile, "/x/ca.pem");
    // Refused: 62 or 66 hex digits, a leading colon, a G as the last character, a colon missing
    // after the first byte ("AB01:cd:..."), and 64 characters that are not hex.
    for (const std::string& bad : {plain.substr(2), plain + "00", ":" + colons.substr(1),
                                   colons.substr(0, 94) + "G", "AB" + colons.substr(3), std::string(64, 'g')})
        EXPECT_FALSE(ParseOptions({"--trust", bad, "ls", "ftp://h/"}, error)) << bad;
    // An option at the very end with no value after it is an error, not ignored.
    EXPECT_FALSE(ParseOptions({"ls", "ftp://h/", "--trust"}, error));
    EXPECT_FALSE(ParseOptions({"ls", "ftp://h/", "--ca-file"}, error));
}

// sftp:// shares the address rules; --trust tells a host key's fingerprint from a
// certificate's by its form, and each protocol refuses the other's options.
TEST(CliOptions, SftpAddressesTakeTheirOwnOptions) {
    std::string error;
    // An encoded slash at the path's start makes it absolute here too; the sftp port defaults to
    // 22.
    auto address = ParseAddress("sftp://me:pw@h/%2Ftmp/x", error);
    ASSERT_TRUE(address) << error;
    EXPECT_TRUE(address->sftp);
    EXPECT_EQ(address->port, 22);
    EXPECT_FALSE(address->portGiven); // so ~/.ssh/config may name the port
    EXPECT_EQ(address->path, "/tmp/x");
    EXPECT_EQ(ParseAddress("SFTP://h:2222/a", error)->port, 2222);

    // A host key fingerprint is "SHA256:" with 43 base64 characters, the unpadded form of 32
    // bytes; a certificate's is 64 hex digits, so --trust can tell them apart.
    const std::string hostKey = "SHA256:" + std::string(42, 'A') + "+";
    const std::string certificate(64, 'a');
    const struct {
        std::vector<std::string> argv;
        bool accepted;
    } kCases[] = {
        {{"-i", "/k", "--trust", hostKey, "ls", "sftp://h/"}, true},
        {{"--trust", hostKey, "--resume", "-v", "get", "sftp://h/x"}, true},
        {{"--trust", certificate, "ls", "ftps://h/"}, true},
        {{"--trust", certificate, "ls", "sftp://h/"}, false},
        {{"--trust", hostKey, "ls", "ftp://h/"}, false},
        {{"-i", "/k", "ls", "ftp://h/"}, false},
        {{"--tls", "ls", "sftp://h/"}, false},
        {{"--active", "ls", "sftp://h/"}, false},
        {{"--ascii", "ls", "sftp://h/"}, false},
        {{"-4", "ls", "sftp://h/"}, false},
        {{"--ca-file", "/ca", "ls", "sftp://h/"}, false},
        {{"--proxy", "site:p:21", "ls", "sftp://h/"}, false},
    };
    // Every case parses; only SettleProtocol decides, returning the reason as text, empty when the
    // protocol accepts the options.
    for (const auto& c : kCases) {
        const std::string what = ::testing::PrintToString(c.argv);
        auto options = ParseOptions(c.argv, error);
        ASSERT_TRUE(options) << what << ": " << error;
        auto parsed = ParseAddress(options->args[0], error);
        ASSERT_TRUE(parsed) << what << ": " << error;
        error = SettleProtocol(*options, *parsed);
        EXPECT_EQ(error.empty(), c.accepted) << what << ": " << error;
    }
    // The identity path is kept as typed, "~" unexpanded, and a SHA256: value lands in
    // trustedHostKeys, leaving trustedFingerprints empty.
    auto options = ParseOptions({"-i", "~/.ssh/k", "--trust", hostKey, "ls", "sftp://h/"}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->identityFile, "~/.ssh/k");
    EXPECT_EQ(options->trustedHostKeys, std::vector<std::string>{hostKey});
    EXPECT_TRUE(options->trustedFingerprints.empty());
    // Refused host keys: 42 characters, "=" padding, a lower-case prefix and an MD5 prefix.
    for (const std::string& bad : {"SHA256:" + std::string(42, 'A'), "SHA256:" + std::string(42, 'A') + "=",
                                   "sha256:" + std::string(43, 'A'), "MD5:" + std::string(43, 'A')})
        EXPECT_FALSE(ParseOptions({"--trust", bad, "ls", "sftp://h/"}, error)) << bad;
    EXPECT_FALSE(ParseOptions({"ls", "sftp://h/", "-i"}, error));
}

TEST(CliOptions, ModesAreOctalPermissionBits) {
    // Up to four octal digits with an optional leading zero, special bits such as setuid (4755)
    // and sticky (1777) kept; "00000" has five digits and "7778" an 8.
    EXPECT_EQ(ParseMode("644"), 0644);
    EXPECT_EQ(ParseMode("0755"), 0755);
    EXPECT_EQ(ParseMode("0"), 0);
    EXPECT_EQ(ParseMode("4755"), 04755);
    EXPECT_EQ(ParseMode("1777"), 01777);
    for (const char* bad : {"", "8", "abc", "-1", "00000", "7778"})
        EXPECT_FALSE(ParseMode(bad)) << bad;
}

TEST(CliMessages, EveryErrorHasASentenceInWords) {
    // Matches an identifier such as "ftpConnectionRefused" (ftp, lower-case letters, a capital),
    // so a sentence that leaks a code's name fails.
    const std::regex identifier("ftp[a-z]*[A-Z]");
    // Casts each index to FtpError, so kFtpErrorNames is taken to list every code in enum order.
    for (std::size_t i = 0; i < kFtpErrorNames.size(); ++i) {
        const auto code = static_cast<FtpError>(i);
        const std::string sentence(ErrorSentence(code));
        EXPECT_FALSE(sentence.empty()) << kFtpErrorNames[i];
        EXPECT_FALSE(std::regex_search(sentence, identifier)) << sentence;
        // No code may count as both a connection fault and a local one.
        EXPECT_FALSE(IsConnectionFault(code) && IsLocalFault(code)) << kFtpErrorNames[i];
    }
    EXPECT_EQ(ErrorSentence(FtpError::ftpConnectionRefused), "Connection refused");
}

TEST(CliMessages, ChunksBecomeWholeReplyLines) {
    // Case one arrives a byte at a time, CR and LF in separate chunks. A multi-line reply ends
    // only at a line starting with its own code and a space, so " 220 not the end" and "230
    // inside" do not end one. A bare LF also ends a line, and "331 pw" with no line end stays
    // partial.
    const struct {
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, bool>> lines; // text, ends a reply
        std::string partial;
    } kCases[] = {
        {{"2", "2", "0", " ", "h", "i", "\r", "\n"}, {{"220 hi", true}}, ""},
        {{"220-a\r\n220-b\r", "\n 220 not the end\r\n220 end\r\n331 pw"},
         {{"220-a", false}, {"220-b", false}, {" 220 not the end", false}, {"220 end", true}},
         "331 pw"},
        {{"250-x\n230 inside\n250 done\n"},
         {{"250-x", false}, {"230 inside", false}, {"250 done", true}},
         ""},
        {{"226 ok\r\n550 no\r\n"}, {{"226 ok", true}, {"550 no", true}}, ""},
    };
    for (const auto& c : kCases) {
        ReplyLines reader;
        std::vector<std::pair<std::string, bool>> got;
        for (const std::string& chunk : c.chunks)
            for (const ReceivedLine& line : reader.Feed(chunk))
                got.emplace_back(line.text, line.endsReply);
        EXPECT_EQ(got, c.lines) << ::testing::PrintToString(c.chunks);
        // TakePartial hands the unfinished tail over once and clears it, so the second call gives
        // "".
        EXPECT_EQ(reader.TakePartial(), c.partial);
        EXPECT_EQ(reader.TakePartial(), "");
    }
}

// Names with a line end are refused with the name and the character shown, escaped, so
// that the message itself stays one readable line.
TEST(CliMessages, UnsendableNamesAreShownEscaped) {
    // UnsendableName returns "" for a name it accepts; otherwise the message shows the name with
    // its control characters escaped.
    const struct {
        std::string name;
        const char* what;
        std::string message;
    } kCases[] = {
        {"a\rb", "name", R"(Invalid character in name "a\rb": a carriage return (\r))"},
        {"dir/x\nDELE y", "name", R"(Invalid character in name "dir/x\nDELE y": a line feed (\n))"},
        {std::string("n\0", 2), "user name", R"(Invalid character in user name "n\0": a NUL (\0))"},
        {"plain name", "name", ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(UnsendableName(c.name, c.what), c.message) << c.message;
    // Tab, double quote and backslash get a backslash escape, DEL becomes \x7f.
    EXPECT_EQ(Quoted("tab\t\"q\"\\\x7f"), R"("tab\t\"q\"\\\x7f")");
}

// Which reply answers which command: a final reply with no command owed is the one the
// server sent twice; a preliminary 1xx owes a final reply still. A multi-line reply is
// told by its first line, where the reason stands, unless that line is bare.
TEST(CliMessages, ConversationNoticesExtraRepliesAndFindsReasons) {
    ReplyLines reader;
    Conversation talk;
    auto receive = [&](const std::string& chunk) {
        for (const ReceivedLine& line : reader.Feed(chunk))
            talk.Received(line);
    };
    // The 220 greeting answers no command and is not extra. Commands count with or without their
    // CR LF ("RETR f" has none), and the 150 is preliminary, so RETR still owes the 226.
    receive("220-Welcome\r\n220 ready\r\n");
    talk.Sent("USER u\r\n");
    receive("331 pw\r\n");
    talk.Sent("RETR f");
    receive("150 opening\r\n226 done\r\n");
    EXPECT_EQ(talk.ExtraReply(), "");
    EXPECT_EQ(talk.LastVerb(), "RETR");
    talk.Sent("DELE x\r\n");
    receive("550-Locked by another user\r\n550 End of refusal\r\n");
    // The reason stands in the first line "550-Locked by another user", given back with its dash
    // turned into a space.
    EXPECT_EQ(talk.Reason("550 End of refusal"), "550 Locked by another user");
    talk.Sent("RMD y\r\n");
    receive("550-\r\n 550 detail\r\n550 Not removed\r\n");
    // The first line "550-" is bare, so the final line is given back as it is.
    EXPECT_EQ(talk.Reason("550 Not removed"), "550 Not removed");
    EXPECT_EQ(talk.Reason("226 done"), "226 done");
    EXPECT_EQ(talk.ExtraReply(), "");
    talk.Sent("TYPE I\r\n");
    // TYPE gets two 200 replies; the second has no command left to answer, so it is the extra one.
    receive("200 Type set.\r\n200 Type set again.\r\n");
    EXPECT_EQ(talk.ExtraReply(), "200 Type set again.");
    EXPECT_EQ(talk.LastVerb(), "TYPE");
}
