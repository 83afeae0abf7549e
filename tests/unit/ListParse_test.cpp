// Listing line parsers: real lines of each server kind, the entry each gives and the
// quirk it covers; the VMS carry-over; and input that is no listing at all.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "listing/ListParse.h"
#include "listing/ListText.h"

using namespace corvane;
using T = TVeskServerType;

namespace {

// Fixture for parser tests that read dates: each test gets its own temporary folder and a fixed
// year.
class ListParseTest : public ::testing::Test {
protected:
    // With the year set to 2024, a date listed with a time but no year, such as "Jan 15 10:30", is
    // expected as 1/15/2024 10:30 AM whatever the real date. A date with a year, such as "Mar 03
    // 2003", keeps that year and gets 12:00 AM.
    void SetUp() override { SetStartupValuesForTesting("2024", dir_.path().toStdString()); }
    // QTemporaryDir creates its folder when the fixture is built, before SetUp reads the path, and
    // removes it when the fixture is destroyed.
    QTemporaryDir dir_;
};

// Each field is the exact text the ParsedLine must hold. Sizes stay text, so 5000000000,
// 18446744073709551615 and the VMS block count 1/3 are compared exactly as listed, and a DOS
// folder or a device expects "0".
struct Expected {
    const char* name;
    bool folder;
    const char* size;
    // A null date skips the date check in ExpectCase. The table uses it for EPLF and MLSD lines,
    // whose time depends on the local zone and is checked by other tests, and for the VM/VPS line.
    const char* date;
    // Where a kind has no group column, the parser's choice is fixed as listed. For "-rw-r--r--
    // 1 owner    1234 ..." the size 1234 also shows up as group, and for NetWare the size 512
    // does.
    const char* owner;
    const char* group;
    // The attribute text depends on the kind: the mode for Unix lines, *DIR or *FILE for OS/400,
    // PO or VSAM for MVS, A for OS/2, and empty for DOS.
    const char* attrib;
    // A link keeps "-> target" with the target's own blanks. EPLF lines put their i fact here
    // instead, so djb.html expects 8388621.48594.
    const char* link;
};

struct LineCase {
    // quirk says what the line covers, and it labels any failure together with the line.
    const char* quirk;
    // This is the kind the parser is told. ftpstAutoDetect cases check that the line is recognised
    // from its own shape, while other kinds check that kind's rules; the NetWare line, for
    // example, is read both ways.
    T type;
    const char* line;
    // When false, the line must be refused, and entry is left value-initialised, so none of its
    // fields are compared.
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
    {"pyftpdlib: every blank of the name stays, noon is PM", T::ftpstUNIX,
     "-rw-rw-r--   1 user     user            0 Jul 31 12:30 two  blanks  inside  ",
     true, {"two  blanks  inside  ", false, "0", "7/31/2024 12:30 PM", "user", "user", "-rw-rw-r--", ""}},
    // owner or group with a blank: the date found by its shape, the size before it
    {"group with a blank", T::ftpstAutoDetect,
     "drwx------ 4 maxm Domain Users 512 Oct 2 10:59 abc(test)123.pdf",
     true, {"abc(test)123.pdf", true, "512", "10/2/2024 10:59 AM", "maxm", "Domain Users", "drwx------", ""}},
    {"blanks in the group and a number in it", T::ftpstUNIX,
     "-rwxr-xr-x 2 user my group 500 5000000000 Mar 2 15:13 zxbox",
     true, {"zxbox", false, "5000000000", "3/2/2024 3:13 PM", "user", "my group 500", "-rwxr-xr-x", ""}},
    {"group with a blank, year, name with blanks", T::ftpstUNIX,
     "-rw-r--r--   1 alice  Domain  Users    1234 Jan 15  2003  a b ",
     true, {" a b ", false, "1234", "1/15/2003 12:00 AM", "alice", "Domain  Users", "-rw-r--r--", ""}},
    {"group with a blank, ISO date", T::ftpstAutoDetect,
     "-rw-r--r-- 1 bob Domain Users 77 2019-07-04 09:05 iso.txt",
     true, {"iso.txt", false, "77", "7/4/2019 9:05 AM", "bob", "Domain Users", "-rw-r--r--", ""}},
    {"no group column: size from column 3, reported as group too", T::ftpstUNIX,
     "-rw-r--r--   1 owner    1234 Jan 15  2003 a b.txt",
     true, {"a b.txt", false, "1234", "1/15/2003 12:00 AM", "owner", "1234", "-rw-r--r--", ""}},
    {"no group column, numeric owner", T::ftpstAutoDetect,
     "drwxr-xr-x   2 1000     4096 Feb 29 00:15 data",
     true, {"data", true, "4096", "2/29/2024 12:15 AM", "1000", "4096", "drwxr-xr-x", ""}},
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
    {"leading blank of a name stays", T::ftpstUNIX,
     "-rw-r--r--    1 1000     1000            5 Jan 15 10:30  leading.txt",
     true, {" leading.txt", false, "5", "1/15/2024 10:30 AM", "1000", "1000", "-rw-r--r--", ""}},
    {"trailing blank of a name stays, after a year", T::ftpstAutoDetect,
     "-rw-r--r--    1 1000     1000            5 Jan 15  2003 trailing ",
     true, {"trailing ", false, "5", "1/15/2003 12:00 AM", "1000", "1000", "-rw-r--r--", ""}},
    {"link name and target keep their blanks", T::ftpstUNIX,
     "lrwxrwxrwx    1 0        0               8 Jan 15 10:30  sp -> target ",
     true, {" sp", true, "8", "1/15/2024 10:30 AM", "0", "0", "lrwxrwxrwx", "-> target "}},
    {"an arrow in the name of a file is part of the name", T::ftpstUNIX,
     "-rw-r--r--    1 0        0               5 Jan 15 10:30 a->b.txt",
     true, {"a->b.txt", false, "5", "1/15/2024 10:30 AM", "0", "0", "-rw-r--r--", ""}},
    {"huge size kept as text", T::ftpstUNIX,
     "-rw-r--r--    1 0        0    18446744073709551615 Jan 15 10:30 sparse",
     true, {"sparse", false, "18446744073709551615", "1/15/2024 10:30 AM", "0", "0", "-rw-r--r--", ""}},
    // modern ls: markers behind the mode, other file kinds, full times
    {"ACL marker: the size stays in its column", T::ftpstUNIX,
     "-rw-r--r--+  1 alice    staff        1234 Jul  4 12:00 acl.txt",
     true, {"acl.txt", false, "1234", "7/4/2024 12:00 PM", "alice", "staff", "-rw-r--r--+", ""}},
    {"SELinux marker on a folder", T::ftpstAutoDetect,
     "drwxr-xr-x.  2 root     root         4096 Jan 15 10:30 selinux dir",
     true, {"selinux dir", true, "4096", "1/15/2024 10:30 AM", "root", "root", "drwxr-xr-x.", ""}},
    {"extended attributes marker, big file", T::ftpstAutoDetect,
     "-rw-r--r--@  1 bob      staff  5000000000 Mar  3  2003 xattr.mov",
     true, {"xattr.mov", false, "5000000000", "3/3/2003 12:00 AM", "bob", "staff", "-rw-r--r--@", ""}},
    {"marker and no group column", T::ftpstUNIX,
     "-rw-r--r--+ 1 alice 1234 Jan 15  2003 x",
     true, {"x", false, "1234", "1/15/2003 12:00 AM", "alice", "1234", "-rw-r--r--+", ""}},
    {"named pipe is an entry, not a folder", T::ftpstUNIX,
     "prw-r--r--    1 0        0               0 Jan 15 10:30 fifo",
     true, {"fifo", false, "0", "1/15/2024 10:30 AM", "0", "0", "prw-r--r--", ""}},
    {"socket", T::ftpstAutoDetect,
     "srwxrwxrwx    1 mysql    mysql           0 Jan 15 10:30 mysql.sock",
     true, {"mysql.sock", false, "0", "1/15/2024 10:30 AM", "mysql", "mysql", "srwxrwxrwx", ""}},
    {"character device: major, minor is no size", T::ftpstUNIX,
     "crw-rw-rw-    1 0        0          1,   3 Jan 15 10:30 null",
     true, {"null", false, "0", "1/15/2024 10:30 AM", "0", "0", "crw-rw-rw-", ""}},
    {"block device without a group column", T::ftpstUNIX,
     "brw-rw----    1 root       8,   0 Jan 15 10:30 sda",
     true, {"sda", false, "0", "1/15/2024 10:30 AM", "root", "", "brw-rw----", ""}},
    {"block device, numbers without a blank", T::ftpstAutoDetect,
     "brw-rw----    1 root     disk     8,1 Jul  4  2019 sda1",
     true, {"sda1", false, "0", "7/4/2019 12:00 AM", "root", "disk", "brw-rw----", ""}},
    {"full time with seconds and year", T::ftpstUNIX,
     "-rw-r--r--    1 user     group        1234 Jul  4 12:00:00 2019 full time.txt",
     true, {"full time.txt", false, "1234", "7/4/2019 12:00 PM", "user", "group", "-rw-r--r--", ""}},
    {"full time, no group column, after midnight", T::ftpstAutoDetect,
     "-rw-r--r--  1 user  1234 Jul  4 00:05:09 2019 x",
     true, {"x", false, "1234", "7/4/2019 12:05 AM", "user", "1234", "-rw-r--r--", ""}},
    {"ISO date", T::ftpstUNIX,
     "-rw-r--r--    1 user     group        1234 2019-07-04 12:00 iso.txt",
     true, {"iso.txt", false, "1234", "7/4/2019 12:00 PM", "user", "group", "-rw-r--r--", ""}},
    {"ISO date with seconds, fraction and zone", T::ftpstAutoDetect,
     "-rw-r--r-- 1 user group 1234 2019-07-04 23:59:59.123456789 +0200  zone.txt",
     true, {" zone.txt", false, "1234", "7/4/2019 11:59 PM", "user", "group", "-rw-r--r--", ""}},
    {"ISO date without a group column", T::ftpstUNIX,
     "drwxr-xr-x 2 user 4096 2019-07-04 09:05 isodir",
     true, {"isodir", true, "4096", "7/4/2019 9:05 AM", "user", "4096", "drwxr-xr-x", ""}},
    {"link with an ISO date", T::ftpstUNIX,
     "lrwxrwxrwx 1 root root 7 2019-07-04 09:05 lib -> usr/lib",
     true, {"lib", true, "7", "7/4/2019 9:05 AM", "root", "root", "lrwxrwxrwx", "-> usr/lib"}},
    // Unix and DOS lines that carry pieces of other layouts stay Unix and DOS lines
    {"Unix name that looks like MLSD facts", T::ftpstAutoDetect,
     "-rw-r--r--    1 u        g               5 Jan 15 10:30 type=file; x",
     true, {"type=file; x", false, "5", "1/15/2024 10:30 AM", "u", "g", "-rw-r--r--", ""}},
    {"Unix name that looks like a Windows CE line", T::ftpstAutoDetect,
     "-rw-r--r--    1 u        g               5 Jan 15 10:30 Sun Nov 11 14:28:52 2012 <DIR> x",
     true, {"Sun Nov 11 14:28:52 2012 <DIR> x", false, "5", "1/15/2024 10:30 AM", "u", "g", "-rw-r--r--", ""}},
    {"Unix owner and name of OS/400 and MVS words", T::ftpstAutoDetect,
     "drwxr-xr-x    2 QSYS     Volume       4096 Jan 15 10:30 *DIR       USER.PROJ/",
     true, {"*DIR       USER.PROJ/", true, "4096", "1/15/2024 10:30 AM", "QSYS", "Volume", "drwxr-xr-x", ""}},
    {"DOS name that looks like MLSD facts", T::ftpstAutoDetect,
     "01-15-03  10:30AM                 1234 type=dir; x",
     true, {"type=dir; x", false, "1234", "01/15/03 10:30 AM", "", "", "", ""}},
    {"DOS folder named like a data set", T::ftpstAutoDetect,
     "01-15-03  10:30AM       <DIR>          USER.PROJ",
     true, {"USER.PROJ", true, "0", "01/15/03 10:30 AM", "", "", "", ""}},
    {"DOS name that looks like an OS/2 line", T::ftpstAutoDetect,
     "2019-07-04  12:00             1234      0   DIR   12-13-06  17:09  f",
     true, {"     0   DIR   12-13-06  17:09  f", false, "1234", "07/04/2019 12:00", "", "", "", ""}},
    // lines that are not entries
    {"block total", T::ftpstUNIX, "total 42", false, {}},
    {"ls cannot reach a file", T::ftpstUNIX, "ls: cannot access '/nope': No such file or directory", false, {}},
    {"ls refused a folder", T::ftpstAutoDetect, "ls: /root: Permission denied", false, {}},
    {"ls error in the middle of a listing", T::ftpstAutoDetect, "lstat failed: Jan 15 10:30 x", false, {}},
    {"column header", T::ftpstAutoDetect, "Permissions Links Owner Group Size Date Name", false, {}},
    {"transfer reply in the data", T::ftpstAutoDetect, "226 Transfer complete.", false, {}},
    {"error reply in the data", T::ftpstAutoDetect, "550 /x: No such file or directory", false, {}},
    {"block total of a folder with ACLs", T::ftpstUNIX, "total 1234567", false, {}},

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
    {"ISO date with narrower columns: the whole name", T::ftpstMSFTP,
     "2019-07-04  12:00             1234 notes.txt",
     true, {"notes.txt", false, "1234", "07/04/2019 12:00", "", "", "", ""}},
    {"ISO date folder", T::ftpstAutoDetect,
     "2019-07-04  12:00       <DIR>          pub dir",
     true, {"pub dir", true, "0", "07/04/2019 12:00", "", "", "", ""}},
    {"AM/PM as a word, four-digit year, thousands separators", T::ftpstAutoDetect,
     "07/04/2019  12:00 PM             1,234 notes.txt",
     true, {"notes.txt", false, "1234", "07/04/2019 12:00 PM", "", "", "", ""}},
    {"AM/PM as a word on a folder", T::ftpstMSFTP,
     "07/04/2019  09:15 AM    <DIR>          My Documents",
     true, {"My Documents", true, "0", "07/04/2019 09:15 AM", "", "", "", ""}},
    {"dots between thousands", T::ftpstMSFTP,
     "01-15-2003  10:30AM            1.234.567 big.bin",
     true, {"big.bin", false, "1234567", "01/15/2003 10:30 AM", "", "", "", ""}},
    {"blanks padding the <DIR> column are no part of the name", T::ftpstMSFTP,
     "12-03-96  06:38PM       <DIR>           10 years and under",
     true, {"10 years and under", true, "0", "12/03/96 06:38 PM", "", "", "", ""}},
    {"narrow <DIR> column, trailing blanks of a folder stay", T::ftpstAutoDetect,
     "2019-07-04  12:00  <DIR>  pub  ",
     true, {"pub  ", true, "0", "07/04/2019 12:00", "", "", "", ""}},
    {"name with trailing blanks", T::ftpstMSFTP,
     "01-15-03  10:30AM                   12 trail  ",
     true, {"trail  ", false, "12", "01/15/03 10:30 AM", "", "", "", ""}},
    {"dir summary: files", T::ftpstMSFTP, "              12 File(s)      1,234 bytes", false, {}},
    {"dir summary: folders", T::ftpstAutoDetect, "2 Dir(s)  1,234,567 bytes free", false, {}},
    {"dir header", T::ftpstAutoDetect, " Volume in drive C is DATA", false, {}},
    {"size that is no number", T::ftpstMSFTP, "01-15-03  10:30AM         12,34 odd", false, {}},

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
     true, {"DECW$BOOK", true, "1/3", "6/16/2003 12:29 PM", "", "", "", ""}},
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
     true, {"README.ANONYMOU", false, "71", "4/2/1997 12:33 PM", "", "", "", ""}},
    {"VM/CMS: month/day/year date", T::ftpstVM,
     "PROFILE  EXEC     F         80          3          1 03/15/03 22:10:00 A1",
     true, {"PROFILE.EXEC", false, "80", "3/15/2003 10:10 PM", "", "", "", ""}},
    {"VM/VPS: file name and type joined as for VM/CMS", T::ftpstVMVPS,
     "PROFILE  EXEC  2048  F  80  3  10:30  Jan 15",
     true, {"PROFILE.EXEC", false, "2048", nullptr, "", "", "", ""}},
    {"VM/VPS summary", T::ftpstVMVPS, "  5 files  totals:  1234 rf trks", false, {}},
    {"VM/VPS track limit", T::ftpstVMVPS, "TRACK LIMIT  track limit reached here", false, {}},
    {"VM/VPS rule line", T::ftpstVMVPS, "=========================", false, {}},
    // MVS catalogs: by the server kind, and recognised from the line itself
    {"MVS header", T::ftpstMVS, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, {}},
    {"MVS header, automatic kind", T::ftpstAutoDetect,
     "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, {}},
    {"MVS partitioned data set is a folder", T::ftpstMVS,
     "WYOSP1 3390   2011/05/18  1    2  FB      80 27920  PO  USER.SOURCE.CNTL",
     true, {"USER.SOURCE.CNTL", true, "0", "5/18/2011 12:00 AM", "", "", "PO", ""}},
    {"MVS sequential data set, automatic kind", T::ftpstAutoDetect,
     "WYOSPT 3390   2003/03/26  1   15  FB      80  3120  PS  USER.TEST.DATA",
     true, {"USER.TEST.DATA", false, "0", "3/26/2003 12:00 AM", "", "", "PS", ""}},
    {"MVS PDSE", T::ftpstMVS,
     "WYOSP2 3390   2019/07/04  3   45  U        0  6144  PO-E USER.LOADLIB",
     true, {"USER.LOADLIB", true, "0", "7/4/2019 12:00 AM", "", "", "PO-E", ""}},
    {"MVS VSAM cluster without a date", T::ftpstMVS,
     "SMS001 3390   **NONE**    1   15  ?           ?     ?  VSAM USER.KSDS",
     true, {"USER.KSDS", false, "0", "1/1/80 12:00", "", "", "VSAM", ""}},
    {"MVS migrated data set keeps its name", T::ftpstMVS,
     "Migrated                                                USER.OLD.DATA",
     true, {"USER.OLD.DATA", false, "0", "1/1/80 12:00", "", "", "", ""}},
    {"MVS pseudo directory is a folder", T::ftpstAutoDetect,
     "Pseudo Directory                                        USER.PROJ",
     true, {"USER.PROJ", true, "0", "1/1/80 12:00", "", "", "", ""}},
    {"MVS tape data set keeps its name", T::ftpstMVS,
     "ARCIVE Not Direct Access Device                         USER.TAPE.BACKUP",
     true, {"USER.TAPE.BACKUP", false, "0", "1/1/80 12:00", "", "", "", ""}},
    {"PDS member header", T::ftpstMVS,
     " Name     VV.MM   Created       Changed      Size  Init   Mod   Id", false, {}},
    {"PDS member with statistics", T::ftpstMVS,
     "ALLOC     01.03 2002/10/30 2003/03/18 16:12    40    23     0 USER01",
     true, {"ALLOC", false, "0", "3/18/2003 4:12 PM", "USER01", "", "", ""}},
    {"PDS member with statistics, automatic kind", T::ftpstAutoDetect,
     "$README   01.00 2019/07/04 2019/07/04 12:00     5     5     0 ME",
     true, {"$README", false, "0", "7/4/2019 12:00 PM", "ME", "", "", ""}},
    {"PDS member without statistics", T::ftpstMVS, "MEMBER1",
     true, {"MEMBER1", false, "0", "1/1/80 12:00", "", "", "", ""}},
    {"load library member", T::ftpstMVS,
     "IEFBR14   000008 00000F          00 FO             RN RU            31    ANY",
     true, {"IEFBR14", false, "0", "1/1/80 12:00", "", "", "", ""}},
    {"a bare word is no member outside MVS", T::ftpstAutoDetect, "MEMBER1", false, {}},
    {"MVS server listing a Unix folder", T::ftpstMVS,
     "drwxr-xr-x   2 USER01   SYS1        8192 Jul  4 12:00 u dir",
     true, {"u dir", true, "8192", "7/4/2024 12:00 PM", "USER01", "SYS1", "drwxr-xr-x", ""}},
    {"MVS server, block total of a Unix folder", T::ftpstMVS, "total 16", false, {}},
    // OS/400
    {"OS/400 folder: the slash is no part of the name", T::ftpstAutoDetect,
     "QSYS           77824 02/23/00 15:09:55 *DIR       QDLS/",
     true, {"QDLS", true, "77824", "2/23/2000 3:09 PM", "QSYS", "", "*DIR", ""}},
    {"OS/400 stream file with a blank in its name", T::ftpstUNIX,
     "QPGMR          32768 11/22/05 10:32:47 *STMF      my notes.txt",
     true, {"my notes.txt", false, "32768", "11/22/2005 10:32 AM", "QPGMR", "", "*STMF", ""}},
    {"OS/400 source file holds members: a folder", T::ftpstAutoDetect,
     "QSYS          155648 04/15/04 00:34:56 *FILE      QCLSRC.FILE/",
     true, {"QCLSRC.FILE", true, "155648", "4/15/2004 12:34 AM", "QSYS", "", "*FILE", ""}},
    {"OS/400 save file is a file", T::ftpstAutoDetect,
     "QSECOFR      1056768 07/04/19 12:00:00 *FILE      BACKUP.SAVF",
     true, {"BACKUP.SAVF", false, "1056768", "7/4/2019 12:00 PM", "QSECOFR", "", "*FILE", ""}},
    {"OS/400 member: no size or date", T::ftpstAutoDetect,
     "QPGMR                                   *MEM       DSPLIB.MBR",
     true, {"DSPLIB.MBR", false, "0", "1/1/80 12:00", "QPGMR", "", "*MEM", ""}},
    // OS/2
    {"OS/2 folder", T::ftpstAutoDetect,
     "     0           DIR   12-13-06  17:09  folder",
     true, {"folder", true, "0", "12/13/2006 5:09 PM", "", "", "", ""}},
    {"OS/2 file with attributes and a blank in its name", T::ftpstUNIX,
     "  1234      A          12-13-06  12:09  read me.txt",
     true, {"read me.txt", false, "1234", "12/13/2006 12:09 PM", "", "", "A", ""}},
    {"OS/2 size filling its column, leading blank of a name", T::ftpstAutoDetect,
     "123456789  A  04-06-97  00:05   BIG.ZIP",
     true, {" BIG.ZIP", false, "123456789", "4/6/1997 12:05 AM", "", "", "A", ""}},
    // Windows CE
    {"Windows CE folder", T::ftpstAutoDetect,
     "Sun Nov 11 14:28:52 2012       <DIR> My Documents",
     true, {"My Documents", true, "0", "11/11/2012 2:28 PM", "", "", "", ""}},
    {"Windows CE: blanks padding the <DIR> column are no part of the name", T::ftpstAutoDetect,
     "Sun Nov 11 14:28:52 2012 <DIR>         Storage Card",
     true, {"Storage Card", true, "0", "11/11/2012 2:28 PM", "", "", "", ""}},
    {"Windows CE: padded size column, trailing blanks stay", T::ftpstMSFTP,
     "Mon Jan 15 09:05:00 2024 12345       my notes.txt ",
     true, {"my notes.txt ", false, "12345", "1/15/2024 9:05 AM", "", "", "", ""}},
    {"Windows CE file", T::ftpstAutoDetect,
     "Mon Jan 15 09:05:00 2024        12345 notes.txt",
     true, {"notes.txt", false, "12345", "1/15/2024 9:05 AM", "", "", "", ""}},
    // VxWorks
    {"VxWorks header", T::ftpstAutoDetect, "  size          date       time       name", false, {}},
    {"VxWorks rule", T::ftpstAutoDetect, "--------       ------     ------    --------", false, {}},
    {"VxWorks folder", T::ftpstAutoDetect,
     "     512    JUL-30-2008  15:34:34   etc            <DIR>",
     true, {"etc", true, "512", "7/30/2008 3:34 PM", "", "", "", ""}},
    {"VxWorks file", T::ftpstAutoDetect,
     "   12345    JAN-15-2003  10:30:00   vxWorks.st",
     true, {"vxWorks.st", false, "12345", "1/15/2003 10:30 AM", "", "", "", ""}},
    // MLSD lines sent for LIST (dates depend on the local time zone: MlsdFacts checks them)
    {"MLSD file from LIST", T::ftpstAutoDetect,
     "type=file;size=1234;modify=20190704120000;perm=adfrw;UNIX.mode=0644;UNIX.owner=ftp;UNIX.group=ftp; notes.txt",
     true, {"notes.txt", false, "1234", nullptr, "ftp", "ftp", "-rw-r--r--", ""}},
    {"MLSD folder from LIST, Unix kind", T::ftpstUNIX,
     "Type=dir;Sizd=4096;Modify=20190704120000;Perm=flcdmpe;UNIX.uid=0;UNIX.gid=0;  pub; old",
     true, {" pub; old", true, "4096", nullptr, "0", "0", "flcdmpe", ""}},
    {"MLSD current folder is no entry", T::ftpstAutoDetect, "type=cdir;modify=20190704120000; .", false, {}},
};
// clang-format on

void ExpectCase(const LineCase& c, const ParsedLine& got) {
    // The table is checked in a loop, so each failure is labelled with its case's quirk and line.
    SCOPED_TRACE(std::string(c.quirk) + ": " + c.line);
    // A failed ASSERT returns only from this helper. The caller's loop goes on to the next case,
    // so one wrong acceptance does not hide the rest of the table.
    ASSERT_EQ(got.accepted, c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(got.Name, c.entry.name);
    EXPECT_EQ(got.folder, c.entry.folder);
    EXPECT_EQ(got.Size, c.entry.size);
    // Only a non-null expected date is compared.
    if (c.entry.date) {
        EXPECT_EQ(got.DateTime, c.entry.date);
    }
    EXPECT_EQ(got.Owner, c.entry.owner);
    EXPECT_EQ(got.Group, c.entry.group);
    EXPECT_EQ(got.Attrib, c.entry.attrib);
    EXPECT_EQ(got.SymbolLink, c.entry.link);
}

} // namespace

// A new parser for each case stops a VMS name carried over from one line from joining the next
// case's line, so every line is read on its own.
TEST_F(ListParseTest, RealLinesOfEachServerKind) {
    for (const LineCase& c : kLineCases) {
        TListParser parser;
        ExpectCase(c, parser.ParseListLine(c.type, c.line));
    }
}

// The EPLF m fact is a count of seconds since the epoch. Comparing with UnixTimeToText of the same
// digits keeps the test independent of the local zone, and m0 checks a zero time as well.
TEST_F(ListParseTest, EplfTimesUseTheUnixTimeText) {
    TListParser parser;
    EXPECT_EQ(parser.ParseListLine(T::ftpstUNIX, "+i8388621.48594,m825718503,r,s280,\tdjb.html").DateTime,
              UnixTimeToText("825718503"));
    // One parser reads both lines, since neither is a VMS name on its own. The i fact 1.2 lands in
    // SymbolLink, just as djb.html's identifier did.
    const ParsedLine epoch = parser.ParseListLine(T::ftpstAutoDetect, "+i1.2,m0,r,s280,\tindex.html");
    EXPECT_EQ(epoch.DateTime, UnixTimeToText("0"));
    EXPECT_EQ(epoch.SymbolLink, "1.2");
}

// The whole table runs here, including cases whose expected date is null, so lines that skip the
// date check still get this one; refused lines are not checked.
TEST_F(ListParseTest, NoDateBeginsWithASlash) {
    // Entries whose date begins with "/" would be dropped from the lists.
    for (const LineCase& c : kLineCases) {
        TListParser parser;
        const ParsedLine got = parser.ParseListLine(c.type, c.line);
        if (got.accepted) {
            // substr(0, 1) of an empty date is empty, so an entry with no date passes.
            EXPECT_NE(got.DateTime.substr(0, 1), "/") << c.line;
        }
    }
}

// A VMS name that fills its column sits alone on its line. The parser refuses that line but keeps
// the name, and the size, date, owner and protection on the next line complete the entry.
TEST_F(ListParseTest, VmsNameAloneOnItsLineJoinsTheNextLine) {
    TListParser parser;
    const auto type = T::ftpstVmsUcx;
    EXPECT_FALSE(parser.ParseListLine(type, "A_VERY_LONG_FILE_NAME_THAT_FILLS_THE_COLUMN.TXT;1").accepted);
    // Another parser (another listing) does not see the carried name.
    TListParser other;
    EXPECT_FALSE(
        other.ParseListLine(type, "          12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)").accepted);

    // This continuation is accepted only because this parser still holds the carried name; other
    // refused a line of the same shape above.
    const ParsedLine joined = parser.ParseListLine(
        type, "                        12  15-JAN-2003 10:30:00  [OWNER]  (RWED,RWED,RE,)");
    ASSERT_TRUE(joined.accepted);
    // The ";1" version is cut off as for every VMS name, and 15-JAN-2003 10:30:00 loses its
    // seconds, giving 1/15/2003 10:30 AM.
    EXPECT_EQ(joined.Name, "A_VERY_LONG_FILE_NAME_THAT_FILLS_THE_COLUMN.TXT");
    EXPECT_EQ(joined.Size, "12");
    EXPECT_EQ(joined.DateTime, "1/15/2003 10:30 AM");

    // The carry-over is used once.
    const ParsedLine next =
        parser.ParseListLine(type, "B.TXT;2   4  16-JAN-2003 11:00 [OWNER] (RWED,RWED,RE,)");
    // B.TXT is read from its own line: after the join no carried name is left to replace it.
    EXPECT_EQ(next.Name, "B.TXT");
    // A time without seconds, 11:00, still reads, giving 1/16/2003 11:00 AM.
    EXPECT_EQ(next.DateTime, "1/16/2003 11:00 AM");
}

// An empty line between the name and its continuation is refused without losing the carried name.
// Reset drops the name, so a continuation after Reset is refused like any line that has no name.
TEST_F(ListParseTest, VmsCarryOverSurvivesEmptyLinesAndEndsOnReset) {
    TListParser parser;
    const auto type = T::ftpstVmsMultinet;
    const char* const continuation = "   7  15-JAN-2003 10:30 [OWNER] (RWED,RWED,RE,)";
    // The refused result is not needed; the call only leaves LONG.TXT carried over.
    parser.ParseListLine(type, "LONG.TXT;1");
    EXPECT_FALSE(parser.ParseListLine(type, "").accepted);
    EXPECT_EQ(parser.ParseListLine(type, continuation).Name, "LONG.TXT");

    parser.ParseListLine(type, "LONG.TXT;1");
    parser.Reset();
    EXPECT_FALSE(parser.ParseListLine(type, continuation).accepted);
}

// Each name-only line replaces the carried name rather than adding to it. After 1000 such lines
// only N999.TXT joins the continuation, and nothing builds up in between.
TEST_F(ListParseTest, RunOfNameOnlyVmsLinesKeepsOnlyTheLast) {
    TListParser parser;
    for (int i = 0; i < 1000; ++i)
        parser.ParseListLine(T::ftpstVmsUcx, "N" + std::to_string(i) + ".TXT;1");
    const ParsedLine got = parser.ParseListLine(T::ftpstVmsUcx, "  3  15-JAN-2003 10:30 [A] (R,R,R,R)");
    ASSERT_TRUE(got.accepted);
    EXPECT_EQ(got.Name, "N999.TXT");
}

// Sets the local time zone for one test and puts the old one back.
class LocalZone {
public:
    // TZ is saved only when it is set; tzset then makes the C library's local time conversions use
    // the new zone at once.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // The saved value is put back, or TZ is removed when it was not set before. tzset runs again
    // so later tests see the old zone.
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Copying is deleted because every copy would restore the zone again when it is destroyed.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    // Empty when TZ was unset, which lets the destructor tell that case apart from a TZ that held
    // some value.
    std::optional<std::string> old_;
};

// UTC0 makes local time equal to UTC, so modify=20190704120000 reads as 7/4/2019 12:00 PM and
// every date below can be compared exactly.
TEST_F(ListParseTest, MlsdFacts) {
    const LocalZone zone("UTC0");
    // Cases for ParseMlsdLine alone, using the same Expected fields as the main table; here a null
    // date is never used.
    const struct {
        const char* quirk;
        const char* line;
        bool accepted;
        Expected entry;
    } kCases[] = {
        {"pure-ftpd file with UNIX facts",
         "type=file;size=1234;modify=20190704120000;perm=adfrw;UNIX.mode=0644;UNIX.owner=ftp;UNIX.group=ftp; "
         "notes.txt",
         true,
         {"notes.txt", false, "1234", "7/4/2019 12:00 PM", "ftp", "ftp", "-rw-r--r--", ""}},
        {"pyftpdlib folder with ids, fraction of a second",
         "type=dir;sizd=4096;modify=20190704000501.250;perm=flcdmpe;unique=803g1;UNIX.mode=0755;UNIX.uid="
         "1000;UNIX.gid=100; pub",
         true,
         {"pub", true, "4096", "7/4/2019 12:05 AM", "1000", "100", "drwxr-xr-x", ""}},
        {"names keep blanks, leading blanks and \";\"",
         "type=file;size=1;  a; b ;c ",
         true,
         {" a; b ;c ", false, "1", "1/1/80 12:00", "", "", "", ""}},
        {"facts in any case; perm stands in for a missing mode",
         "Type=File;Size=7;Modify=19991231235959;Perm=r; old.txt",
         true,
         {"old.txt", false, "7", "12/31/1999 11:59 PM", "", "", "r", ""}},
        {"link with its target",
         "type=OS.unix=slink:libc.so.6;size=9;modify=20190704120000;UNIX.mode=0777; libc.so",
         true,
         {"libc.so", true, "9", "7/4/2019 12:00 PM", "", "", "lrwxrwxrwx", "-> libc.so.6"}},
        {"link to a text file is a file",
         "type=OS.unix=slink:/etc/README.txt; readme",
         true,
         {"readme", false, "0", "1/1/80 12:00", "", "", "", "-> /etc/README.txt"}},
        {"link without its target",
         "type=OS.unix=symlink;size=9; somewhere",
         true,
         {"somewhere", true, "9", "1/1/80 12:00", "", "", "", "->"}},
        {"set-id and sticky bits",
         "type=file;UNIX.mode=7754;UNIX.owner=root; tool",
         true,
         {"tool", false, "0", "1/1/80 12:00", "root", "", "-rwsr-sr-T", ""}},
        {"device types are files",
         "type=OS.unix=chr-1/3;size=0; null",
         true,
         {"null", false, "0", "1/1/80 12:00", "", "", "", ""}},
        {"no facts at all", " bare name", true, {"bare name", false, "0", "1/1/80 12:00", "", "", "", ""}},
        {"unreadable values fall back",
         "type=file;size=12x;modify=2019;UNIX.mode=0999; odd",
         true,
         {"odd", false, "0", "1/1/80 12:00", "", "", "", ""}},
        {"impossible date",
         "type=file;modify=20191345996161; odd",
         true,
         {"odd", false, "0", "1/1/80 12:00", "", "", "", ""}},
        {"current folder", "type=cdir;sizd=4096;modify=20190704120000; /pub", false, {}},
        {"parent folder", "Type=PDir;modify=20190704120000; ..", false, {}},
        {"no name", "type=file;size=1; ", false, {}},
        {"no fact separator", "type=file;size=1;notes.txt", false, {}},
        {"a fact without a value mark", "type=file;junk; name", false, {}},
        {"Unix line is no fact line", "-rw-r--r--    1 0        0            5 Jan 15 10:30 a; b", false, {}},
    };
    // Worked case: UNIX.mode=7754 gives -rwsr-sr-T. Set-user-id turns the owner's x into s,
    // set-group-id turns the group's x into s, and the sticky bit with no x for others shows as T.
    // size=12x, modify=2019 and mode 0999 cannot be read, so they fall back to 0, 1/1/80 12:00 and
    // no attributes.
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.quirk) + ": " + c.line);
        // ParseMlsdLine takes no server kind and no parser object, so each fact line is read on
        // its own.
        const ParsedLine got = ParseMlsdLine(c.line);
        ASSERT_EQ(got.accepted, c.accepted);
        // The refused lines are the current and parent folders, a line with no name, one without
        // "; " before the name, one with a fact that has no "=", and a Unix line.
        if (!c.accepted) continue;
        EXPECT_EQ(got.Name, c.entry.name);
        EXPECT_EQ(got.folder, c.entry.folder);
        EXPECT_EQ(got.Size, c.entry.size);
        // Unlike ExpectCase, this always compares the date, because the zone is fixed above.
        EXPECT_EQ(got.DateTime, c.entry.date);
        EXPECT_EQ(got.Owner, c.entry.owner);
        EXPECT_EQ(got.Group, c.entry.group);
        EXPECT_EQ(got.Attrib, c.entry.attrib);
        EXPECT_EQ(got.SymbolLink, c.entry.link);
    }
}

// The modify fact is read as UTC and shown in local time. 02:00 UTC on 7/4 is 21:00 the day before
// in EST5 (five hours west), 11:00 in JST-9 (nine hours east), and 04:00 under the CET rule, whose
// July summer time adds a second hour.
TEST_F(ListParseTest, MlsdTimesAreUtcShownInLocalTime) {
    const char* const line = "type=file;size=1;modify=20190704020000; a";
    {
        // Each zone lives in its own block, so it is restored before the next one is set.
        const LocalZone zone("EST5");
        EXPECT_EQ(ParseMlsdLine(line).DateTime, "7/3/2019 9:00 PM"); // the day before
    }
    {
        const LocalZone zone("JST-9");
        EXPECT_EQ(ParseMlsdLine(line).DateTime, "7/4/2019 11:00 AM");
    }
    {
        const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3"); // summer time applies in July
        EXPECT_EQ(ParseMlsdLine(line).DateTime, "7/4/2019 4:00 AM");
    }
}

// A fact line given to ParseListLine must match ParseMlsdLine in name, folder flag, date and
// attributes under every kind tried. This includes a line with no type fact and a name with inner
// and trailing blanks.
TEST_F(ListParseTest, MlsdLinesFromListReadAsFromMlsd) {
    const LocalZone zone("UTC0");
    const char* const lines[] = {
        "type=file;size=1234;modify=20190704120000;UNIX.mode=0644;UNIX.owner=u;UNIX.group=g; two  blanks ",
        "type=dir;modify=20190704120000;perm=el; dir",
        "modify=20190704120000; no type",
    };
    for (const char* line : lines) {
        for (T type : {T::ftpstAutoDetect, T::ftpstUNIX, T::ftpstMSFTP, T::ftpstMVS}) {
            // A fresh parser for each kind and line, so no carried state links two readings.
            TListParser parser;
            const ParsedLine fromList = parser.ParseListLine(type, line);
            const ParsedLine fromMlsd = ParseMlsdLine(line);
            ASSERT_TRUE(fromList.accepted) << line;
            EXPECT_EQ(fromList.Name, fromMlsd.Name);
            EXPECT_EQ(fromList.folder, fromMlsd.folder);
            EXPECT_EQ(fromList.DateTime, fromMlsd.DateTime);
            EXPECT_EQ(fromList.Attrib, fromMlsd.Attrib);
        }
    }
}

// ModeText builds the ten-letter text with the kind letter first. 4755 puts s on the owner, 2750
// puts s on the group, and 1777 gives t, while 1770 gives T (sticky without others' x). Extra
// leading digits, as in 100644, are left out, and a 0o or 0O prefix is skipped. Empty text, a bare
// prefix, a digit 8, or letters all give empty text.
TEST(ListParseModes, ModeTextFromOctal) {
    const struct {
        const char* octal;
        char kind;
        const char* text;
    } kCases[] = {
        {"0644", '-', "-rw-r--r--"},
        {"755", 'd', "drwxr-xr-x"},
        {"0777", 'l', "lrwxrwxrwx"},
        {"4755", '-', "-rwsr-xr-x"},
        {"2750", 'd', "drwxr-s---"},
        {"1777", 'd', "drwxrwxrwt"},
        {"1770", 'd', "drwxrwx--T"},
        {"100644", '-', "-rw-r--r--"},
        {"0o644", '-', "-rw-r--r--"}, // pyftpdlib
        {"0O2750", 'd', "drwxr-s---"},
        {"0o", '-', ""},
        {"0", '-', "----------"},
        {"0648", '-', ""},
        {"", '-', ""},
        {"rw", '-', ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(ModeText(c.octal, c.kind), c.text) << c.octal;
}

// ListField splits on blanks only: a run of blanks separates two fields as one blank would, a
// leading blank makes field 0 empty, and a tab stays inside its field. Asking past the end gives
// empty text.
TEST(ListFieldHelpers, FieldsNamesAndLinks) {
    const struct {
        const char* line;
        int n;
        const char* field;
    } kFields[] = {
        {"a  b   c d", 0, "a"},
        {"a  b   c d", 2, "c"},
        {"a  b   c d", 3, ""}, // the last field reads as
                               // empty
        {" a b", 0, ""},
        {" a b", 1, "a"},
        {"a b", 5, ""},
        {"", 0, ""},
        {"   ", 0, ""},
        {"a\tb c", 0, "a\tb"}, // only the blank separates
    };
    for (const auto& c : kFields)
        EXPECT_EQ(ListField(c.line, c.n), c.field) << c.line << " field " << c.n;

    // NameAfterField counts fields as ListField does and returns every byte after the one blank
    // following field n. With n = 3, the name in "a b c 10:30   x  y  " therefore starts with two
    // blanks.
    const struct {
        const char* line;
        int n;
        const char* name;
    } kNames[] = {
        {"a b c 10:30   x  y  ", 3, "  x  y  "}, // every byte after the time's one blank
        {"a b c 10:30 readme -> README", 3, "readme -> README"},
        {"a b c 10:30", 3, ""},   // no blank after the time: no name
        {"a b", 3, ""},           // fewer fields than asked
        {" a b 10:30 n", 3, "n"}, // a leading blank counts as an empty field
    };
    for (const auto& c : kNames)
        EXPECT_EQ(NameAfterField(c.line, c.n), c.name) << c.line;

    // LinkPart starts at the first arrow, so a later arrow stays in the target; a line with no
    // arrow gives empty text.
    EXPECT_EQ(LinkPart("l a -> b -> c"), "-> b -> c");
    EXPECT_EQ(LinkPart("no link"), "");
    // Targets that look like files count as files, whether by a name such as copying or by an
    // extension such as .diff or .exe. A target like ../pub counts as a folder.
    EXPECT_FALSE(LinkTargetIsFolder("-> copying"));
    EXPECT_FALSE(LinkTargetIsFolder("-> patch.diff"));
    EXPECT_FALSE(LinkTargetIsFolder("-> setup.exe"));
    EXPECT_TRUE(LinkTargetIsFolder("-> ../pub"));
    EXPECT_TRUE(LinkTargetIsFolder("-> README")); // markers are matched on lower-cased text only
}

// The fixed seed makes the same blank insertions run every time, so a failure can be repeated.
// Each table line gets twenty variants, each with one to five runs of one to three blanks placed
// anywhere, and every variant goes through every server kind and through ParseMlsdLine.
TEST_F(ListParseTest, BlanksInsertedAnywhereNeverCrash) {
    std::mt19937 random(20240115);
    std::vector<T> types;
    // The kinds are the values from 0 up to the number of entries in kServerTypeNames, cast to the
    // enum.
    for (std::size_t i = 0; i < kServerTypeNames.size(); ++i)
        types.push_back(static_cast<T>(i));
    for (const LineCase& c : kLineCases) {
        for (int round = 0; round < 20; ++round) {
            std::string line = c.line;
            const int inserts = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < inserts; ++i)
                line.insert(line.empty() ? 0 : random() % (line.size() + 1), 1 + random() % 3, ' ');
            // One parser reads the variant under every kind in turn, so a VMS name carried over
            // from one reading may meet the next; the checks must hold even then.
            TListParser parser;
            for (T type : types) {
                const ParsedLine got = parser.ParseListLine(type, line);
                // Whatever is accepted must have a name, and its date must not start with "/", the
                // same rule NoDateBeginsWithASlash checks on the table itself.
                if (got.accepted) {
                    EXPECT_FALSE(got.Name.empty()) << line;
                    EXPECT_NE(got.DateTime.substr(0, 1), "/") << line;
                }
            }
            const ParsedLine mlsd = ParseMlsdLine(line);
            if (mlsd.accepted) {
                EXPECT_FALSE(mlsd.Name.empty()) << line;
            }
        }
    }
}

// Lines of a mebibyte, runs of separators, NUL bytes, invalid UTF-8 and stray arrows go through
// every server kind. The test passes when the parser finishes and any accepted entry has a name.
TEST_F(ListParseTest, InputThatIsNoListingIsRefusedOrReadWithoutHarm) {
    // The line with NUL bytes is built with an explicit length of 24, because a plain C string
    // would end at its first NUL.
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
        // One parser per line, shared by all kinds, as in the blank-insertion test above.
        TListParser parser;
        for (std::size_t i = 0; i < kServerTypeNames.size(); ++i) {
            const ParsedLine got = parser.ParseListLine(static_cast<T>(i), line);
            if (got.accepted) {
                EXPECT_FALSE(got.Name.empty());
            }
        }
    }
}
