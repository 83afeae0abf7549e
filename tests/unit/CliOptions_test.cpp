// corvane-cli's command line: addresses, .netrc, proxy and mode texts.
#include <gtest/gtest.h>

#include "CliOptions.h"

using namespace corvane;
using namespace corvane::cli;

TEST(CliAddress, PartsAreSplitBeforeTheyAreDecoded) {
    const struct {
        const char* url;
        const char* user;
        const char* password; // nullptr: none given
        const char* host;
        int port;
        const char* path;
    } kCases[] = {
        {"ftp://h", "", nullptr, "h", 21, "/"},
        {"ftp://h:2121/pub/a%20b.txt", "", nullptr, "h", 2121, "/pub/a b.txt"},
        {"ftp://me@h/x", "me", nullptr, "h", 21, "/x"},
        {"ftp://me:p%40ss%3Aw@h:21/", "me", "p@ss:w", "h", 21, "/"},
        {"ftp://a%2Fb:c@127.0.0.1:99/d%2Fe", "a/b", "c", "127.0.0.1", 99, "/d/e"},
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
    for (const char* bad : {"http://h/", "ftp://", "ftp://h:0/", "ftp://h:70000/", "ftp://h:x/", "ftp://:21/"}) {
        std::string error;
        EXPECT_FALSE(ParseFtpAddress(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(CliNetrc, MachineThenDefault) {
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
    EXPECT_FALSE(FindNetrc("machine x login y password z\n", "c.example"));
}

TEST(CliOptions, CommandsOptionsAndTheirErrors) {
    std::string error;
    auto options = ParseOptions({"--active", "-v", "--resume", "get", "ftp://h/f", "local"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->active);
    EXPECT_TRUE(options->verbose);
    EXPECT_TRUE(options->resume);
    EXPECT_EQ(options->command, "get");
    EXPECT_EQ(options->args, (std::vector<std::string>{"ftp://h/f", "local"}));

    options = ParseOptions({"--proxy", "usersite:proxy.example:2121", "ls", "ftp://h/"}, error);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->proxy);
    EXPECT_EQ(options->proxy->type, TVeskProxyType::proxyUserSite);
    EXPECT_EQ(options->proxy->host, "proxy.example");
    EXPECT_EQ(options->proxy->port, 2121);

    const std::vector<std::vector<std::string>> kBad = {
        {}, {"frobnicate", "x"}, {"get"}, {"put", "a"}, {"ls", "a", "b"}, {"--bogus", "ls", "x"},
        {"--proxy", "socks:h:1", "ls", "x"}, {"--proxy", "host:h", "ls", "x"}, {"--proxy"},
    };
    for (const auto& argv : kBad) {
        EXPECT_FALSE(ParseOptions(argv, error)) << ::testing::PrintToString(argv);
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(argv);
    }
    EXPECT_FALSE(ParseOptions({"--help"}, error));
    EXPECT_TRUE(error.empty());
}

TEST(CliOptions, ModesAreOctalPermissionBits) {
    EXPECT_EQ(ParseMode("644"), 0644);
    EXPECT_EQ(ParseMode("0755"), 0755);
    EXPECT_EQ(ParseMode("0"), 0);
    for (const char* bad : {"", "8", "1777", "abc", "-1", "00000"}) EXPECT_FALSE(ParseMode(bad)) << bad;
}
