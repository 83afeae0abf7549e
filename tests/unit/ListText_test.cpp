// Text, URL and date helpers: tables of inputs and the exact texts they give.
#include "listing/ListText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Shell.h"

namespace corvane {
namespace {

class ListTextTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupValuesForTesting("2024", "/tmp/corvane-test-windows"); }
};

TEST_F(ListTextTest, DecodeUrlText) {
    const struct {
        std::string_view input;
        std::string_view expected;
    } kCases[] = {
        {"a%20b", "a b"},
        {"%41%42", "AB"},
        {"%4a%4A", "JJ"},
        {"50%", "50%"},
        {"%zz", "zz"},
        {"%%41", "%41"}, // the character after a dropped "%" is kept as it is
        {"%4z", "4z"},   // one hex digit before a non-hex character: "%" dropped
        {"%4", "%4"},    // one hex digit at the end: kept as typed
        {"%00x", std::string_view("\0x", 2)},
        {"", ""},
        {"%", "%"},
        {"ftp://u%40h:p%3a@host/", "ftp://u@h:p:@host/"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(DecodeUrlText(c.input), c.expected) << c.input;
}

TEST_F(ListTextTest, SiteUrl) {
    const struct {
        std::string_view server;
        std::uint16_t port;
        std::string_view user;
        std::string_view password;
        std::string_view expected;
    } kCases[] = {
        {"ftp.example.org", 21, "Anonymous", "me@x", "ftp://ftp.example.org"},
        {"ftp.example.org", 21, "FTP", "", "ftp://ftp.example.org"},
        {"host", 2121, "anonymous", "", "ftp://host:2121"},
        {"host", 21, "bob", "s3cret", "ftp://bob:s3cret@host"},
        {"host", 65535, "", "", "ftp://:@host:65535"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(SiteUrl(c.server, c.port, c.user, c.password), c.expected) << c.user;
}

TEST_F(ListTextTest, StripDrivePrefix) {
    const struct {
        std::string_view input;
        std::string_view expected;
    } kCases[] = {
        {"/C:/pub", "/pub"}, {"C:\\pub\\sub", "/pub/sub"}, {"/C:", ""}, {"/", ""}, {"C", ""}, {"", ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(StripDrivePrefix(c.input), c.expected) << c.input;
}

TEST_F(ListTextTest, UnixTimeToTextUsesLocaleSeparators) {
    const std::string d = platform::LocaleDateSeparator().toStdString();
    const std::string t = platform::LocaleTimeSeparator().toStdString();
    const struct {
        std::string_view input;
        std::string expected;
    } kCases[] = {
        {"0", "01" + d + "01" + d + "1970 00" + t + "00"},
        {"1073916300", "01" + d + "12" + d + "2004 14" + t + "05"},
        {"2147483647", "01" + d + "19" + d + "2038 03" + t + "14"},
        {"-2147483648", "12" + d + "13" + d + "1901 20" + t + "45"},
        {"-1", "12" + d + "31" + d + "1969 23" + t + "59"},
        {"2147483648", "1/1/80 12:00"}, // beyond 32 bits
        {"abc", "1/1/80 12:00"},
        {"12x", "1/1/80 12:00"},
        {"", "1/1/80 12:00"},
        {"-", "1/1/80 12:00"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(UnixTimeToText(c.input), c.expected) << c.input;
}

TEST_F(ListTextTest, NormaliseListDate) {
    const struct {
        std::string_view input;
        std::string_view expected;
    } kCases[] = {
        {"Jun 3 2004", "6/3/2004 12:00 AM"},
        {"Jan 15 2003", "1/15/2003 12:00 AM"},
        {"Jul 31 23:59", "7/31/2024 11:59 PM"},
        {"Jan 15 14:05", "1/15/2024 2:05 PM"},
        {"Jan 15 09:30", "1/15/2024 9:30 AM"},
        {"Jan 15 12:30", "1/15/2024 12:30 PM"}, // noon
        {"Jan 15 12:00", "1/15/2024 12:00 PM"},
        {"Jan 15 11:59", "1/15/2024 11:59 AM"},
        {"Jan 15 00:15", "1/15/2024 12:15 AM"}, // the hour after midnight
        {"Jan 15 00:00", "1/15/2024 12:00 AM"},
        {"Jan 15 9:30", "1/15/2024 9:30 AM"}, // not five characters: no hour split
        {"Feb  5  2001", "2/5/2001 12:00 AM"},
        {"Mar 1 2000", "3/1/2000 12:00 AM"},
        {"May 1 2000", "5/1/2000 12:00 AM"},
        {"Apr 1 2000", "4/1/2000 12:00 AM"},
        {"Aug 1 2000", "8/1/2000 12:00 AM"},
        {"Sep 1 2000", "9/1/2000 12:00 AM"},
        {"Oct 1 2000", "10/1/2000 12:00 AM"},
        {"Nov 1 2000", "11/1/2000 12:00 AM"},
        {"Dec 1 2000", "12/1/2000 12:00 AM"},
        {"jan 1 2000", "1/1/2000 12:00 AM"}, // month names in any case
        {"JUN 3 2004", "6/3/2004 12:00 AM"},
        {"xyz 1 2000", "1/1/80 12:00"}, // unknown month: never a text beginning with "/"
        {"15 Jan 2003", "1/1/80 12:00"},
        {"Jan 15 ab:cd", "1/1/80 12:00"}, // hour not a number
        {"Jan 15", "1/1/80 12:00"},       // no year
        {"Jan", "1/1/80 12:00"},          // no day
        {"Jan 1x 2000", "1/1/80 12:00"},
        {"Jan 15 20o3", "1/1/80 12:00"},
        {"", "1/1/80 12:00"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(NormaliseListDate(c.input), c.expected) << c.input;
}

TEST_F(ListTextTest, NormaliseListDateTakesYearFromStartup) {
    SetStartupValuesForTesting("1999", "/w");
    EXPECT_EQ(NormaliseListDate("Dec 31 23:59"), "12/31/1999 11:59 PM");
    EXPECT_EQ(CurrentYearText(), "1999");
    EXPECT_EQ(WindowsDirectory(), "/w");
}

TEST_F(ListTextTest, DosDateTime) {
    const struct {
        std::string_view date;
        std::string_view time;
        std::string_view expected;
    } kCases[] = {
        {"01-15-03", "10:30AM", "01/15/03 10:30 AM"},
        {"01-15-2003", "02:05PM", "01/15/2003 02:05 PM"},
        {"01-1", "1:3", "01/1 1:3 "},
        {"", "", "  "},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(DosDateTime(c.date, c.time), c.expected) << c.date;
}

TEST_F(ListTextTest, SafeFileName) {
    EXPECT_EQ(SafeFileName("server[21]-/pub/a?b", '~'), "server[21]--pub-a~b");
    EXPECT_EQ(SafeFileName("\"a*b:c?d\\e/f<g>|h", '_'), "_a_b_c_d-e-f<g>|h");
    EXPECT_EQ(SafeFileName("", '~'), "");
}

TEST_F(ListTextTest, DisplayNameEscapesWhatHidesOrMovesText) {
    const struct {
        std::string bytes;
        std::string name;  // DisplayName
        std::string lines; // DisplayLines
    } kCases[] = {
        {"report.pdf", "report.pdf", "report.pdf"},
        // Text direction: overrides, embeddings, isolates, marks, the Arabic letter mark.
        {"report\u202Efdp.exe", "report\\u202efdp.exe", "report\\u202efdp.exe"},
        {"a\u202Ab\u202Cc\u2066d\u2069", "a\\u202ab\\u202cc\\u2066d\\u2069",
         "a\\u202ab\\u202cc\\u2066d\\u2069"},
        {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c", "\\u200e\\u200f\\u061c"},
        // Line and paragraph separators, and other invisible format characters.
        {"fake\u2028line\u2029", "fake\\u2028line\\u2029", "fake\\u2028line\\u2029"},
        {"zero\u200Bwidth\u00ADsoft\uFEFF", "zero\\u200bwidth\\u00adsoft\\ufeff",
         "zero\\u200bwidth\\u00adsoft\\ufeff"},
        {"tag\U000E0041", "tag\\ue0041", "tag\\ue0041"},
        // Control bytes; line ends and tabs stay only in text of several lines.
        {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac", "a\tb\r\nc"},
        {std::string("n\0\x1b\x7f", 4), "n\\x00\\x1b\\x7f", "n\\x00\\x1b\\x7f"},
        {"c1\u0085", "c1\\x85", "c1\\x85"},
        // Visible text and the joiners of scripts and emoji stay as they are.
        {"caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
         "caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
         "caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
        {"\u0645\u06CC\u200C\u062E\U0001F468\u200D\U0001F469",
         "\u0645\u06CC\u200C\u062E\U0001F468\u200D\U0001F469",
         "\u0645\u06CC\u200C\u062E\U0001F468\u200D\U0001F469"},
        // Bytes that are not UTF-8 (stray, cut, overlong, surrogate) become a replacement
        // mark each, so no decoder can read a hidden override out of them.
        {"a\xff"
         "b",
         "a\uFFFDb", "a\uFFFDb"},
        {"cut\xe2\x80", "cut\uFFFD\uFFFD", "cut\uFFFD\uFFFD"},
        {"over\xe0\x80\xae", "over\uFFFD\uFFFD\uFFFD", "over\uFFFD\uFFFD\uFFFD"},
        {"sur\xed\xa0\x80", "sur\uFFFD\uFFFD\uFFFD", "sur\uFFFD\uFFFD\uFFFD"},
        {"\xf0\xe2\x80\xae", "\uFFFD\\u202e", "\uFFFD\\u202e"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(DisplayName(c.bytes), c.name) << c.bytes;
        EXPECT_EQ(DisplayLines(c.bytes), c.lines) << c.bytes;
    }
}

TEST_F(ListTextTest, WildcardMatch) {
    const struct {
        std::string_view pattern;
        std::string_view name;
        bool matches;
    } kCases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.TXT", false},
        {"a*", "a", true},
        {"a*", "ab", true},
        {"?", "", false},
        {"?", "x", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcd", false},
        {"a*b*a", "abababa", true},
        {"**?", "a", true},
        {"abc", "abcd", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST_F(ListTextTest, WildcardMatchStaysFastOnManyStars) {
    const std::string pattern = std::string(40, '*') + std::string(40, 'a') + "b";
    const std::string name(5000, 'a');
    EXPECT_FALSE(WildcardMatch(pattern, name));
}

TEST_F(ListTextTest, HelpersTakeAnyBytes) {
    const std::string kInputs[] = {
        std::string("\0\0\0", 3), std::string("J\xff\xfe ", 4),
        std::string(100000, '%'), std::string("A"),
        std::string("M"),         std::string("J"),
        std::string("Ju"),        std::string("Jan "),
        std::string("Jan 1"),     std::string("Jan 1 "),
        std::string("Jan  :"),    std::string("Jan 15 \x80:\x81"),
    };
    for (const std::string& input : kInputs) {
        EXPECT_NE(NormaliseListDate(input).front(), '/');
        (void)DecodeUrlText(input);
        (void)UnixTimeToText(input);
        (void)StripDrivePrefix(input);
        (void)DosDateTime(input, input);
        (void)WildcardMatch(input, input);
        (void)DisplayName(input);
    }
}

} // namespace
} // namespace corvane
