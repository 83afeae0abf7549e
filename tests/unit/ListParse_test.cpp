// Listing line parsers: real lines of each server kind, the entry each gives and the
// quirk it covers; the VMS carry-over; and input that is no listing at all.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listing/ListParse.h"
#include "listing/ListText.h"

using namespace corvane;
using T = TVeskServerType;

namespace {

class ListParseTest : public ::testing::Test {
protected:
    void SetUp() override { SetStartupValuesForTesting("2024", dir_.path().toStdString()); }
    QTemporaryDir dir_;
};

struct Expected {
    const char* name;
    bool folder;
    const char* size;
    const char* date;
    const char* owner;
    const char* group;
    const char* attrib;
    const char* link;
};

struct LineCase {
    const char* quirk;
    T type;
    const char* line;
    bool accepted;
    Expected entry;
};

// clang-format off
const LineCase kLineCases[] = {
    // vsftpd: numeric owner and group, zero-padded days, year for old files
    {"vsftpd folder, time of this year", T::ftpstUNIX,
     "drwxr-xr-x    2 1000     1000         4096 Jan 15 10:30 pub",
     true, {"pub", true, "4096", "1/15/2024 10:30 AM", "1000", "1000", "drwxr-xr-x", ""}},
    {"vsftpd small file: size column 4 although the size is short", T::ftpstUNIX,
     "-rw-r--r--    1 1000     1000           95 Jan 05 14:05 small.txt",
     true, {"small.txt", false, "95", "1/05/2024 2:05 PM", "1000", "1000", "-rw-r--r--", ""}},
    {"vsftpd big file with a year instead of a time", T::ftpstUNIX,
     "-rw-r--r--    1 0        0         9437184 Mar 03  2003 big.iso",
     true, {"big.iso", false, "9437184", "3/03/2003 12:00 AM", "0", "0", "-rw-r--r--", ""}},
    {"over 4 GiB: size kept as listed", T::ftpstAutoDetect,
     "-rw-r--r--    1 1000     1000     5000000000 Dec 31 23:59 dvd.iso",
     true, {"dvd.iso", false, "5000000000", "12/31/2024 11:59 PM", "1000", "1000", "-rw-r--r--", ""}},
    // pure-ftpd: wide owner and group columns, lists . and ..
    {"pure-ftpd ..: accepted, the engine drops it", T::ftpstUNIX,
     "drwxr-xr-x    3 1000       1000             4096 Jan 15 10:30 ..",
     true, {"..", true, "4096", "1/15/2024 10:30 AM", "1000", "1000", "drwxr-xr-x", ""}},
    {"pure-ftpd named owner", T::ftpstUNIX,
     "-rw-r--r--    1 ftpuser    ftpgroup         1234 Jun  3 09:30 a.txt",
     true, {"a.txt", false, "1234", "6/3/2024 9:30 AM", "ftpuser", "ftpgroup", "-rw-r--r--", ""}},
    // proftpd and pyftpdlib
    {"proftpd name with a blank", T::ftpstUNIX,
     "-rw-r--r--   1 ftp      ftp          1234 Jan 15  2003 a b.txt",
     true, {"a b.txt", false, "1234", "1/15/2003 12:00 AM", "ftp", "ftp", "-rw-r--r--", ""}},
    {"pyftpdlib: inner runs of blanks stay, outer ones go", T::ftpstUNIX,
     "-rw-rw-r--   1 user     user            0 Jul 31 12:30 two  blanks  inside  ",
     true, {"two  blanks  inside", false, "0", "7/31/2024 12:30 AM", "user", "user", "-rw-rw-r--", ""}},
    {"no group column: size from column 3, reported as group too", T::ftpstUNIX,
     "-rw-r--r--   1 owner    1234 Jan 15  2003 a b.txt",
     true, {"a b.txt", false, "1234", "1/15/2003 12:00 AM", "owner", "1234", "-rw-r--r--", ""}},
    {"no group column, numeric owner", T::ftpstAutoDetect,
     "drwxr-xr-x   2 1000     4096 Feb 29 00:15 data",
     true, {"data", true, "4096", "2/29/2024 0:15 AM", "1000", "4096", "drwxr-xr-x", ""}},
    {"name with bytes that are not UTF-8 and a tab", T::ftpstUNIX,
     "-rw-r--r--    1 0        0               1 Jan 15 10:30 caf\xe9\tmenu",
     true, {"caf\xe9\tmenu", false, "1", "1/15/2024 10:30 AM", "0", "0", "-rw-r--r--", ""}},
    // symbolic links
    {"link to a text file is a file", T::ftpstUNIX,
     "lrwxrwxrwx    1 0        0              10 Jan 15 10:30 readme -> README.txt",
     true, {"readme", false, "10", "1/15/2024 10:30 AM", "0", "0", "lrwxrwxrwx", "-> README.txt"}},
    {"link to a folder", T::ftpstUNIX,
     "lrwxrwxrwx    1 0        0               6 Jan 15 10:30 pub -> ../pub",
     true, {"pub", true, "6", "1/15/2024 10:30 AM", "0", "0", "lrwxrwxrwx", "-> ../pub"}},
    {"link target without a file marker is taken for a folder", T::ftpstUNIX,
     "lrwxrwxrwx    1 0        0               9 Jan 15 10:30 libc.so -> libc.so.6",
     true, {"libc.so", true, "9", "1/15/2024 10:30 AM", "0", "0", "lrwxrwxrwx", "-> libc.so.6"}},
    {"link name with blanks; archive target in upper case", T::ftpstUNIX,
     "lrwxrwxrwx    1 0        0              14 Jan 15 10:30 my link -> OLD/A.TAR.GZ",
     true, {"my link", false, "14", "1/15/2024 10:30 AM", "0", "0", "lrwxrwxrwx", "-> OLD/A.TAR.GZ"}},
    // lines that are not entries
    {"device file", T::ftpstUNIX, "crw-rw-rw-    1 0        0          1,   3 Jan 15 10:30 null", false, {}},
    {"block total", T::ftpstUNIX, "total 42", false, {}},
    {"empty line", T::ftpstAutoDetect, "", false, {}},
    {"link count missing", T::ftpstUNIX, "drwxr-xr-x", false, {}},
    {"no name after the date", T::ftpstUNIX, "-rw-r--r-- 1 0 0 5 Jan 15 10:30 ", false, {}},
    // NetWare, NetPresenz, NetTerm: the size column by server kind
    {"NetWare folder", T::ftpstNetware,
     "d [R----F--] supervisor            512       Jan 16 18:53    login",
     true, {"login", true, "512", "1/16/2024 6:53 PM", "supervisor", "512", "d", ""}},
    {"NetWare file", T::ftpstNetware,
     "- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe",
     true, {"cx.exe", false, "214059", "10/20/2024 3:27 PM", "rhesus", "214059", "-", ""}},
    {"NetWare line read by the Unix rule: \"[\" in column 1 means no group column", T::ftpstAutoDetect,
     "d [R----F--] supervisor            512       Jan 16 18:53    login",
     true, {"login", true, "512", "1/16/2024 6:53 PM", "supervisor", "512", "d", ""}},
    {"NetPresenz file: data and resource fork columns, total in 3", T::ftpstNetPresenz,
     "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit",
     true, {"MegaPhone.sit", false, "1392298", "11/22/1995 12:00 AM", "1391972", "1392298", "-------r--", ""}},
    {"NetPresenz folder: item count in 2", T::ftpstNetPresenz,
     "drwxrwxr-x               folder        2 May 10  1996 network",
     true, {"network", true, "2", "5/10/1996 12:00 AM", "2", "May", "drwxrwxr-x", ""}},
    {"NetTerm: size in column 2", T::ftpstNetTerm,
     "-rwxrwxrwx   1     1234 Jan 15 10:30 file.txt",
     true, {"file.txt", false, "1234", "1/15/2024 10:30 AM", "1234", "Jan", "-rwxrwxrwx", ""}},
    // DOS lines (Windows servers): the name column follows the time column
    {"IIS folder", T::ftpstAutoDetect,
     "01-15-03  10:30AM       <DIR>          My Folder",
     true, {"My Folder", true, "0", "01/15/03 10:30 AM", "", "", "", ""}},
    {"IIS file, afternoon", T::ftpstMSFTP,
     "01-15-03  02:05PM                 1234 report 2003.txt",
     true, {"report 2003.txt", false, "1234", "01/15/03 02:05 PM", "", "", "", ""}},
    {"IIS keeps a leading blank of a name", T::ftpstMSFTP,
     "01-15-03  10:30AM                    0  lead.txt",
     true, {" lead.txt", false, "0", "01/15/03 10:30 AM", "", "", "", ""}},
    {"IIS over 4 GiB", T::ftpstMSFTP,
     "01-15-03  10:30AM           5000000000 big.iso",
     true, {"big.iso", false, "5000000000", "01/15/03 10:30 AM", "", "", "", ""}},
    {"IIS four-digit years shift the name column", T::ftpstMSFTP,
     "01-15-2003  10:30AM       <DIR>          My Folder",
     true, {"My Folder", true, "0", "01/15/2003 10:30 AM", "", "", "", ""}},
    {"24-hour time without AM/PM", T::ftpstMSFTP,
     "01-15-2003  14:05       <DIR>          pub",
     true, {"pub", true, "0", "01/15/2003 14:05", "", "", "", ""}},
    {"ISO date and 24-hour time", T::ftpstMSFTP,
     "2003-01-15  14:05                 1234 data.bin",
     true, {"data.bin", false, "1234", "01/15/2003 14:05", "", "", "", ""}},
    {"DOS date that is no date", T::ftpstAutoDetect,
     "99-99-99  10:30AM                 1234 x.txt",
     true, {"x.txt", false, "1234", "1/1/80 12:00", "", "", "", ""}},
    {"short digit line: no name column", T::ftpstAutoDetect, "0 files", false, {}},
    // EPLF, whatever the server kind
    {"EPLF file with identifier, time and size", T::ftpstVmsUcx,
     "+i8388621.48594,m825718503,r,s280,\tdjb.html",
     true, {"djb.html", false, "280", nullptr, "", "", "", "8388621.48594"}},
    {"EPLF folder without size or time", T::ftpstUNIX,
     "+/,\tpub",
     true, {"pub", true, "0", "1/1/80 12:00", "", "", "", ""}},
    {"EPLF unknown and malformed facts are skipped", T::ftpstAutoDetect,
     "+,,up644,sX,mY,/,\tdocs  ",
     true, {"docs", true, "0", "1/1/80 12:00", "", "", "", ""}},
    {"EPLF without a name", T::ftpstAutoDetect, "+r,s10,\t ", false, {}},
    // VMS (MultiNet, UCX)
    {"VMS file, time with seconds", T::ftpstVmsUcx,
     "AAAREADME.TXT;1          2  29-JAN-1997 15:45:01  [SYSTEM]           (RWED,RWED,RE,RE)",
     true, {"AAAREADME.TXT", false, "2", "1/29/1997 3:45 PM", "", "", "", ""}},
    {"VMS folder, block counts as listed, hundredths", T::ftpstVmsUcx,
     "DECW$BOOK.DIR;1          1/3  16-JUN-2003 12:29:17.76  [ANONYMOUS]  (RWE,RWE,RE,RE)",
     true, {"DECW$BOOK", true, "1/3", "6/16/2003 12:29 AM", "", "", "", ""}},
    {"MultiNet: time without seconds", T::ftpstVmsMultinet,
     "CORE.DIR;1          1  16-MAR-1995 14:42 [ANONYMOUS] (RWE,RWE,RE,RE)",
     true, {"CORE", true, "1", "3/16/1995 2:42 PM", "", "", "", ""}},
    {"VMS one-digit day, two-digit year", T::ftpstVmsMultinet,
     "LOGIN.COM;12     3   5-jan-99 09:05 [USER] (RWED,RWED,RE,)",
     true, {"LOGIN.COM", false, "3", "1/5/1999 9:05 AM", "", "", "", ""}},
    {"VMS unreadable date", T::ftpstVmsMultinet,
     "ODD.TXT;1   3   32-XYZ-2003 10:30 [USER] (RWED,RWED,RE,)",
     true, {"ODD.TXT", false, "3", "1/1/80 12:00", "", "", "", ""}},
    {"VMS summary line", T::ftpstVmsMultinet, "Total of 3 files, 15 blocks.", false, {}},
    {"VMS header line", T::ftpstVmsUcx, "Directory SYS$SYSDEVICE:[ANONYMOUS]", false, {}},
    // VM/CMS and VM/VPS
    {"VM/CMS: name.type, ISO date", T::ftpstVM,
     "README   ANONYMOU V         71         26          1 1997-04-02 12:33:20 TCP291",
     true, {"README.ANONYMOU", false, "71", "4/2/1997 12:33 AM", "", "", "", ""}},
    {"VM/CMS: month/day/year date", T::ftpstVM,
     "PROFILE  EXEC     F         80          3          1 03/15/03 22:10:00 A1",
     true, {"PROFILE.EXEC", false, "80", "3/15/2003 10:10 PM", "", "", "", ""}},
    {"VM/VPS: file name and type joined as for VM/CMS", T::ftpstVMVPS,
     "PROFILE  EXEC  2048  F  80  3  10:30  Jan 15",
     true, {"PROFILE.EXEC", false, "2048", nullptr, "", "", "", ""}},
    {"VM/VPS summary", T::ftpstVMVPS, "  5 files  totals:  1234 rf trks", false, {}},
    {"VM/VPS track limit", T::ftpstVMVPS, "TRACK LIMIT  track limit reached here", false, {}},
    {"VM/VPS rule line", T::ftpstVMVPS, "=========================", false, {}},
};
// clang-format on

void ExpectCase(const LineCase& c, const ParsedLine& got) {
    SCOPED_TRACE(std::string(c.quirk) + ": " + c.line);
    ASSERT_EQ(got.accepted, c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(got.Name, c.entry.name);
    EXPECT_EQ(got.folder, c.entry.folder);
    EXPECT_EQ(got.Size, c.entry.size);
    if (c.entry.date) {
        EXPECT_EQ(got.DateTime, c.entry.date);
    }
    EXPECT_EQ(got.Owner, c.entry.owner);
    EXPECT_EQ(got.Group, c.entry.group);
    EXPECT_EQ(got.Attrib, c.entry.attrib);
    EXPECT_EQ(got.SymbolLink, c.entry.link);
}

} // namespace

TEST_F(ListParseTest, RealLinesOfEachServerKind) {
    for (const LineCase& c : kLineCases) {
        TListParser parser;
        ExpectCase(c, parser.ParseListLine(c.type, c.line));
    }
}

TEST_F(ListParseTest, EplfTimesUseTheUnixTimeText) {
    TListParser parser;
    EXPECT_EQ(parser.ParseListLine(T::ftpstUNIX, "+i8388621.48594,m825718503,r,s280,\tdjb.html").DateTime,
              UnixTimeToText("825718503"));
    const ParsedLine epoch = parser.ParseListLine(T::ftpstAutoDetect, "+i1.2,m0,r,s280,\tindex.html");
    EXPECT_EQ(epoch.DateTime, UnixTimeToText("0"));
    EXPECT_EQ(epoch.SymbolLink, "1.2");
}

TEST_F(ListParseTest, NoDateBeginsWithASlash) {
    // Entries whose date begins with "/" would be dropped from the lists.
    for (const LineCase& c : kLineCases) {
        TListParser parser;
        const ParsedLine got = parser.ParseListLine(c.type, c.line);
        if (got.accepted) {
            EXPECT_NE(got.DateTime.substr(0, 1), "/") << c.line;
        }
    }
}

TEST_F(ListParseTest, VmsNameAloneOnItsLineJoinsTheNextLine) {
    TListParser parser;
    const auto type = T::ftpstVmsUcx;
    EXPECT_FALSE(parser.ParseListLine(type, "A_VERY_LONG_FILE_NAME_THAT_FILLS_THE_COLUMN.TXT;1").accepted);
    // Another parser (another listing) does not see the carried name.
    TListParser other;
    EXPECT_FALSE(other.ParseListLine(type, "          12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)").accepted);

    const ParsedLine joined =
        parser.ParseListLine(type, "                        12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)");
    ASSERT_TRUE(joined.accepted);
    EXPECT_EQ(joined.Name, "A_VERY_LONG_FILE_NAME_THAT_FILLS_THE_COLUMN.TXT");
    EXPECT_EQ(joined.Size, "12");
    EXPECT_EQ(joined.DateTime, "1/15/2003 10:30 AM");

    // The carry-over is used once.
    const ParsedLine next = parser.ParseListLine(type, "B.TXT;2   4  16-JAN-2003 11:00 [OWNER] (RWED,RWED,RE,)");
    EXPECT_EQ(next.Name, "B.TXT");
    EXPECT_EQ(next.DateTime, "1/16/2003 11:00 AM");
}

TEST_F(ListParseTest, VmsCarryOverSurvivesEmptyLinesAndEndsOnReset) {
    TListParser parser;
    const auto type = T::ftpstVmsMultinet;
    const char* const continuation = "   7  15-JAN-2003 10:30 [OWNER] (RWED,RWED,RE,)";
    parser.ParseListLine(type, "LONG.TXT;1");
    EXPECT_FALSE(parser.ParseListLine(type, "").accepted);
    EXPECT_EQ(parser.ParseListLine(type, continuation).Name, "LONG.TXT");

    parser.ParseListLine(type, "LONG.TXT;1");
    parser.Reset();
    EXPECT_FALSE(parser.ParseListLine(type, continuation).accepted);
}

TEST_F(ListParseTest, RunOfNameOnlyVmsLinesKeepsOnlyTheLast) {
    TListParser parser;
    for (int i = 0; i < 1000; ++i) parser.ParseListLine(T::ftpstVmsUcx, "N" + std::to_string(i) + ".TXT;1");
    const ParsedLine got = parser.ParseListLine(T::ftpstVmsUcx, "  3  15-JAN-2003 10:30 [A] (R,R,R,R)");
    ASSERT_TRUE(got.accepted);
    EXPECT_EQ(got.Name, "N999.TXT");
}

TEST(ListFieldHelpers, FieldsNamesAndLinks) {
    const struct {
        const char* line;
        int n;
        const char* field;
    } kFields[] = {
        {"a  b   c d", 0, "a"}, {"a  b   c d", 2, "c"}, {"a  b   c d", 3, ""}, // the last field reads as empty
        {" a b", 0, ""},        {" a b", 1, "a"},       {"a b", 5, ""},
        {"", 0, ""},            {"   ", 0, ""},         {"a\tb c", 0, "a\tb"}, // only the blank separates
    };
    for (const auto& c : kFields) EXPECT_EQ(ListField(c.line, c.n), c.field) << c.line << " field " << c.n;

    const struct {
        const char* line;
        int n;
        const char* name;
    } kNames[] = {
        {"a b c 10:30   x  y  ", 3, "x  y"},
        {"a b c 10:30 readme -> README", 3, "readme"},
        {"a b c 10:30", 3, "10:30"},   // no blank after the time: the rest is the name
        {"a b", 3, ""},                // fewer fields than asked
        {" a b 10:30 n", 3, "n"},      // a leading blank counts as an empty field
    };
    for (const auto& c : kNames) EXPECT_EQ(NameAfterField(c.line, c.n), c.name) << c.line;

    EXPECT_EQ(LinkPart("l a -> b -> c"), "-> b -> c");
    EXPECT_EQ(LinkPart("no link"), "");
    EXPECT_FALSE(LinkTargetIsFolder("-> copying"));
    EXPECT_FALSE(LinkTargetIsFolder("-> patch.diff"));
    EXPECT_FALSE(LinkTargetIsFolder("-> setup.exe"));
    EXPECT_TRUE(LinkTargetIsFolder("-> ../pub"));
    EXPECT_TRUE(LinkTargetIsFolder("-> README")); // markers are matched on lower-cased text only
}

TEST_F(ListParseTest, BlanksInsertedAnywhereNeverCrash) {
    std::mt19937 random(20240115);
    std::vector<T> types;
    for (std::size_t i = 0; i < kServerTypeNames.size(); ++i) types.push_back(static_cast<T>(i));
    for (const LineCase& c : kLineCases) {
        for (int round = 0; round < 20; ++round) {
            std::string line = c.line;
            const int inserts = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < inserts; ++i)
                line.insert(line.empty() ? 0 : random() % (line.size() + 1), 1 + random() % 3, ' ');
            TListParser parser;
            for (T type : types) {
                const ParsedLine got = parser.ParseListLine(type, line);
                if (got.accepted) {
                    EXPECT_FALSE(got.Name.empty()) << line;
                }
            }
        }
    }
}

TEST_F(ListParseTest, InputThatIsNoListingIsRefusedOrReadWithoutHarm) {
    const std::string hostile[] = {
        std::string(1 << 20, 'd'),
        "d" + std::string(1 << 20, ' '),
        "-" + std::string(1 << 20, ' ') + "x",
        std::string(1 << 20, ';'),
        "+" + std::string(1 << 20, ','),
        "0" + std::string(1 << 20, '-'),
        std::string("d\0\0 1 \0 \0 1 Jan 1 1:1 \0", 24),
        "\xff\xfe\xfd \xc3\x28 \xa0\xa1 1 Jan 15 10:30 \xe2\x82",
        "->->->->",
        "l 1 o g 1 J 1 1 ->",
        "        ",
        ";;;;;;;;",
    };
    for (const std::string& line : hostile) {
        TListParser parser;
        for (std::size_t i = 0; i < kServerTypeNames.size(); ++i) {
            const ParsedLine got = parser.ParseListLine(static_cast<T>(i), line);
            if (got.accepted) {
                EXPECT_FALSE(got.Name.empty());
            }
        }
    }
}
