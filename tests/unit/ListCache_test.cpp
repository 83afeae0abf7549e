// Listing cache: file names, the exact file format, round trips, expiry on date numbers
// (with a pinned today and set file times) and files that are damaged.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "listing/ListCache.h"
#include "listing/ListText.h"

using namespace corvane;

namespace {

// Binary mode keeps CR LF pairs intact, so the exact file bytes can be compared.
std::string ReadBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The temporary stream is flushed and closed at the end of this statement, before the caller reads
// or dates the file.
void WriteBytes(const std::string& fileName, const std::string& bytes) {
    std::ofstream(fileName, std::ios::binary) << bytes;
}

// True for folders as well as files, which the folder checks below rely on.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Sets the file's modification time to noon (local time) of a yyyymmdd date.
void SetFileDate(const std::string& fileName, int yyyymmdd) {
    // For 20030110 this gives tm_year 103, tm_mon 0 (months count from 0) and tm_mday 10. tm_isdst
    // -1 lets mktime work out daylight saving itself.
    std::tm local{};
    local.tm_year = yyyymmdd / 10000 - 1900;
    local.tm_mon = yyyymmdd / 100 % 100 - 1;
    local.tm_mday = yyyymmdd % 100;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    // The same time goes to both access and modification; flag 0 follows a symbolic link.
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fileName.c_str(), times, 0), 0);
}

// Columns 0 to 7 are the eight fields of an entry.
void ExpectSameEntries(const TVeskFileInfoList& got, const TVeskFileInfoList& want) {
    ASSERT_EQ(got.Count, want.Count);
    for (int i = 0; i < want.Count; ++i)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(got.Text(i, column), want.Text(i, column)) << "entry " << i << " column " << column;
}

class ListCacheTest : public ::testing::Test {
protected:
    // Each test gets its own temporary root, so the cache folder under it starts empty and is
    // created by PrepareCacheFolder before any file is written.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        SetStartupValuesForTesting("2024", root_);
        PrepareCacheFolder();
    }
    // Sets the pinned today back to 0 after every test, whichever date the test pinned.
    void TearDown() override { SetCacheTodayForTesting(0); }

    // A file written "on" writtenOn, read "on" today with an expiry.
    bool FreshOn(int writtenOn, int today, int expireDays) {
        // The file's date is set after writing and today is pinned, so freshness depends only on
        // writtenOn, today and expireDays, not on the clock.
        const std::string file = CacheFolder() + "expiry.cachef";
        TVeskFileInfoList list;
        list.AddFields("a", "", "", "1", "", "", "", "");
        WriteCacheFile(file, list);
        SetFileDate(file, writtenOn);
        SetCacheTodayForTesting(today);
        TVeskFileInfoList read;
        return ReadCacheFile(file, read, expireDays);
    }

    QTemporaryDir dir_;
    std::string root_;
};

} // namespace

TEST_F(ListCacheTest, FileNamesByServerPortUserAndPath) {
    EXPECT_EQ(CacheFolder(), root_ + "/ftpcache/");
    const std::string folder = CacheFolder();
    // Trace: server s, the port in brackets, a '-', then the path with each '/' turned into '-',
    // so "/pub" gives "s[21]--pub". True picks .cached and false .cachef, and an anonymous user
    // adds no "(user)" part.
    EXPECT_EQ(CacheFileName("s", "anonymous", "/pub", true, 21), folder + "s[21]--pub.cached");
    EXPECT_EQ(CacheFileName("s", "anonymous", "/pub", false, 21), folder + "s[21]--pub.cachef");
    EXPECT_EQ(CacheFileName("s", "upload", "/pub", true, 21), folder + "s[21]-(upload)--pub.cached");
    // ftp and anonymous in any letter case share the anonymous files; the port does not.
    EXPECT_EQ(CacheFileName("s", "FTP", "/pub", true, 21), CacheFileName("s", "Anonymous", "/pub", true, 21));
    EXPECT_NE(CacheFileName("s", "ftp", "/pub", true, 2121), CacheFileName("s", "ftp", "/pub", true, 21));
    // The path is used as given; characters a file name cannot hold are replaced.
    EXPECT_NE(CacheFileName("s", "ftp", "/pub", true, 21), CacheFileName("s", "ftp", "/pub/", true, 21));
    // Here ':', '?', '*' and '"' each become '~', while '\' and '/' become '-', giving "(a~b)" and
    // "-x~y~~z-w".
    EXPECT_EQ(CacheFileName("s", "a:b", "/x?y*\"z\\w", false, 21), folder + "s[21]-(a~b)--x~y~~z-w.cachef");
    // No name leaves the cache folder.
    EXPECT_EQ(CacheFileName("..", "../..", "/../../etc", true, 21),
              folder + "..[21]-(..-..)--..-..-etc.cached");
}

TEST_F(ListCacheTest, FolderIsPrivate) {
    struct stat info {};
    ASSERT_EQ(::stat(CacheFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The folder is created with mode 0700, and PrepareCacheFolder restores 0700 after the chmod
    // to 0755.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ::chmod(CacheFolder().c_str(), 0755);
    PrepareCacheFolder();
    ASSERT_EQ(::stat(CacheFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ListCacheTest, FormatIsCountThenEightCrLfLinesPerEntry) {
    TVeskFileInfoList list;
    list.AddFields("my file.txt", "-rw-r--r--", "1/15/2024 10:30 AM", "1234", "", "ftp", "ftp", "");
    list.AddFields("pub", "lrwxrwxrwx", "1/1/80 12:00", "6", "-> ../pub", "", "", "Public files");
    const std::string file = CacheFolder() + "format.cached";
    WriteCacheFile(file, list);
    // First the count line, then the eight fields of each entry in AddFields order, each ended by
    // CR LF; an empty field is a bare CR LF.
    EXPECT_EQ(ReadBytes(file),
              "2\r\n"
              "my file.txt\r\n-rw-r--r--\r\n1/15/2024 10:30 AM\r\n1234\r\n\r\nftp\r\nftp\r\n\r\n"
              "pub\r\nlrwxrwxrwx\r\n1/1/80 12:00\r\n6\r\n-> ../pub\r\n\r\n\r\nPublic files\r\n");
}

TEST_F(ListCacheTest, RoundTripKeepsEveryField) {
    TVeskFileInfoList list;
    list.AddFields("  two  blanks  ", "drwxr-xr-x", "01/15/03 10:30 AM", "0", "", "", "", "");
    list.AddFields("caf\xe9\tx", "", "", "", "", "", "", "");    // bytes that are not UTF-8
    list.AddFields("a\rb", "a", "b", "c", "d", "e", "f", "g h"); // a CR inside a field
    list.AddFields("", "", "", "", "", "", "", "only the description is set");
    const std::string file = CacheFolder() + "roundtrip.cachef";
    WriteCacheFile(file, list);
    TVeskFileInfoList read;
    // The "old" row shows that a successful read replaces the list's content instead of appending
    // to it.
    read.AddFields("old", "", "", "", "", "", "", "");
    // An expireDays of 0 never expires, so the file's date plays no part here.
    ASSERT_TRUE(ReadCacheFile(file, read, 0));
    ExpectSameEntries(read, list);

    const TVeskFileInfoList empty;
    WriteCacheFile(file, empty);
    // A zero count reads back as success with no rows.
    ASSERT_TRUE(ReadCacheFile(file, read, 0));
    EXPECT_EQ(read.Count, 0);
}

TEST_F(ListCacheTest, ExpiryWorksOnDateNumbers) {
    const struct {
        int writtenOn;
        int today;
        int expireDays;
        bool fresh;
    } kCases[] = {
        {20030110, 20030116, 7, true},  // within one month: fresh through day d+e-1
        {20030110, 20030117, 7, false}, // stale from day d+e
        {20030110, 20030110, 1, true},  {20030110, 20030111, 1, false},
        {20030103, 20030109, 7, true},  {20030103, 20030110, 7, false},
        {20030128, 20030131, 7, true},  // the sum runs past the month's last day ...
        {20030128, 20030201, 7, false}, // ... so the next month is stale from its first day
        {20031230, 20031231, 7, true},  {20031230, 20040101, 7, false},
        {19990101, 20240101, 0, true}, // 0 or less never expires
        {19990101, 20240101, -5, true}, {20240101, 20240101, 2147483647, true},
    };
    // A file is fresh while today is below writtenOn plus expireDays, taken as plain yyyymmdd
    // numbers. 20030110 + 7 = 20030117, so 20030116 is fresh and 20030117 stale. 20031230 + 7 =
    // 20031237, which 20040101 exceeds.
    for (const auto& c : kCases)
        EXPECT_EQ(FreshOn(c.writtenOn, c.today, c.expireDays), c.fresh)
            << "written " << c.writtenOn << ", today " << c.today << ", expiry " << c.expireDays;
}

TEST_F(ListCacheTest, StaleOrMissingFileLeavesTheListAlone) {
    TVeskFileInfoList list;
    list.AddFields("kept", "", "", "", "", "", "", "");
    // A missing file, an empty name and a folder all return false and leave the list's one row in
    // place.
    EXPECT_FALSE(ReadCacheFile(CacheFolder() + "missing.cachef", list, 0));
    EXPECT_FALSE(ReadCacheFile("", list, 0));
    EXPECT_FALSE(ReadCacheFile(CacheFolder(), list, 0)); // a folder is no cache file

    const std::string file = CacheFolder() + "stale.cachef";
    WriteBytes(file, "0\r\n");
    SetFileDate(file, 20030101);
    SetCacheTodayForTesting(20030201);
    // 20030101 + 3 = 20030104 lies before 20030201, so the file is stale and the list again stays
    // untouched.
    EXPECT_FALSE(ReadCacheFile(file, list, 3));
    ASSERT_EQ(list.Count, 1);
    EXPECT_EQ(list.Name(0), "kept");
}

TEST_F(ListCacheTest, DamagedFilesReadAsAbsent) {
    const std::string entry = "n\r\na\r\nd\r\ns\r\nl\r\no\r\ng\r\nx\r\n";
    const struct {
        const char* what;
        std::string bytes;
        bool read;
        int entriesKept;
    } kCases[] = {
        {"first line not a number", "two\r\n" + entry + entry, false, 0},
        {"negative count", "-1\r\n", false, 0},
        {"count with a blank", " 1\r\n" + entry, false, 0},
        {"empty file", "", false, 0},
        {"count too large to be real", "99999999999\r\n", false, 0},
        {"truncated in the third entry", "3\r\n" + entry + entry + "n\r\na\r\n", false, 2},
        {"count larger than the entries", "1000000000\r\n" + entry, false, 1},
        {"last line without a line end", "1\r\n" + entry.substr(0, entry.size() - 2), true, 1},
        {"LF line ends", "1\nn\na\nd\ns\nl\no\ng\nx\n", true, 1},
        {"lines after the last entry are ignored", "1\r\n" + entry + "junk\r\n", true, 1},
    };
    const std::string file = CacheFolder() + "damaged.cached";
    // Each case starts from an empty list, so entriesKept counts what a failed read leaves behind.
    // Complete entries read before the damage stay, as two of three do when truncated. A count
    // that is not all digits or does not fit is refused before any entry.
    for (const auto& c : kCases) {
        WriteBytes(file, c.bytes);
        TVeskFileInfoList list;
        EXPECT_EQ(ReadCacheFile(file, list, 0), c.read) << c.what;
        EXPECT_EQ(list.Count, c.entriesKept) << c.what;
        if (c.entriesKept > 0) {
            EXPECT_EQ(list.Name(0), "n") << c.what;
            EXPECT_EQ(list.Text(0, colDescription), "x") << c.what;
        }
    }
}

TEST_F(ListCacheTest, FailedWriteLeavesNoFileAndPreparesTheFolderAgain) {
    TVeskFileInfoList list;
    list.AddFields("a", "", "", "", "", "", "", "");
    // A line break inside a field would shift every later field when read back.
    TVeskFileInfoList broken;
    broken.AddFields("line\nbreak", "", "", "", "", "", "", "");
    const std::string file = CacheFolder() + "broken.cachef";
    WriteCacheFile(file, list);
    ASSERT_TRUE(Exists(file));
    // The failed write also removes the good file written just before, so neither version is left
    // to read.
    WriteCacheFile(file, broken);
    EXPECT_FALSE(Exists(file));

    // The cache folder vanished: the write fails and the folder comes back for the next one.
    ASSERT_EQ(std::remove(CacheFolder().c_str()), 0);
    // std::remove above can delete the folder only while it is empty, which holds because the
    // failed write left no file. This write then fails for lack of the folder but prepares it
    // again, so the next write succeeds.
    WriteCacheFile(file, list);
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(CacheFolder()));
    WriteCacheFile(file, list);
    EXPECT_TRUE(Exists(file));
}
