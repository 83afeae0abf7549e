// Index files: each recognised layout, the plain reading, and what is cleared when.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "listing/IndexFile.h"

using namespace corvane;

namespace {

std::string Padded(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"pub", "incoming", "Some Folder"})
            folders_.AddFields(name, "", "", "0", "", "", "", "old");
        for (const char* name : {"README.TXT", "pub", "my file.txt", "tool.zip", "NOEXT", "second.zip"})
            files_.AddFields(name, "", "", "1", "", "", "", "old");
    }

    bool Apply(const std::vector<std::string>& lines, const char* lineEnd = "\r\n") {
        const std::string file = dir_.filePath(QStringLiteral("index.txt")).toStdString();
        std::ofstream out(file, std::ios::binary);
        for (const std::string& line : lines)
            out << line << lineEnd;
        out.close();
        return ApplyIndexFile(file, folders_, files_);
    }

    std::string FolderText(const char* name) const {
        return folders_.Text(folders_.IndexOfName(name), colDescription);
    }
    std::string FileText(const char* name) const {
        return files_.Text(files_.IndexOfName(name), colDescription);
    }

    QTemporaryDir dir_;
    TVeskFileInfoList folders_;
    TVeskFileInfoList files_;
};

} // namespace

TEST_F(IndexFileTest, PlainIndexNameThenDescription) {
    ASSERT_TRUE(Apply({
        "Index of /pub/tools",                   // a header line names nothing
        "readme.txt   Read this first",          // names match without regard to case
        "\"my file.txt\"  A name with blanks  ", // a quoted name ends at its closing quote
        "tool.zip\tOld text",
        "tool.zip\tThe tool, newer text", // a later line wins; tabs separate
        "pub The public folder",          // sets the folder and the file of that name
        "\"unterminated name",            // no closing quote: skipped
        "NOEXT",                          // no description end: skipped
        "",
    }));
    EXPECT_EQ(FileText("README.TXT"), "Read this first");
    EXPECT_EQ(FileText("my file.txt"), "A name with blanks");
    EXPECT_EQ(FileText("tool.zip"), "The tool, newer text");
    EXPECT_EQ(FileText("pub"), "The public folder");
    EXPECT_EQ(FolderText("pub"), "The public folder");
    EXPECT_EQ(FileText("NOEXT"), ""); // every old description is cleared first
    EXPECT_EQ(FolderText("incoming"), "");
}

TEST_F(IndexFileTest, LineEndsOfEveryKind) {
    ASSERT_TRUE(Apply({"tool.zip A", "README.TXT B"}, "\n"));
    EXPECT_EQ(FileText("README.TXT"), "B");
    ASSERT_TRUE(Apply({"tool.zip A", "README.TXT B"}, "\r"));
    EXPECT_EQ(FileText("tool.zip"), "A");
    EXPECT_EQ(FileText("README.TXT"), "B");
}

TEST_F(IndexFileTest, KeeperIndexSeparatesFoldersAndFiles) {
    ASSERT_TRUE(Apply({
        "This file is maintained by the Index Keeper -- do not edit by hand!",
        "tool.zip  Before the rule: not an entry",
        std::string(78, '-'),
        "pub/  Public files",
        "  tool.zip   A tool  ",
        "incoming",
    }));
    EXPECT_EQ(FolderText("pub"), "Public files");
    EXPECT_EQ(FileText("pub"), ""); // a folder name leaves the file alone
    EXPECT_EQ(FileText("tool.zip"), "A tool");
    EXPECT_EQ(FolderText("incoming"), ""); // no "/": looked up among files only
}

TEST_F(IndexFileTest, KeeperIndexWithoutRuleHasNoEntries) {
    ASSERT_TRUE(
        Apply({"keeper: do not edit by hand!", "tool.zip A tool", std::string(77, '-'), "tool.zip A"}));
    EXPECT_EQ(FileText("tool.zip"), "");
}

TEST_F(IndexFileTest, DatedArchiveIndexFromLineTen) {
    std::vector<std::string> lines = {"Files in this folder as of 15 Jan 2003.",
                                      "Some files may have been added or deleted since that date.  See"};
    while (lines.size() < 8)
        lines.push_back("header");
    lines.push_back(Padded("pub", 33) + "line 9 is still header");
    lines.push_back(Padded(Padded("tool.zip", 13) + "  12345  01/15/03", 33) + "A tool from line ten");
    lines.push_back(Padded("README.TXT", 33) + "   Read me   ");
    ASSERT_EQ(lines[9].size(), 33u + std::string("A tool from line ten").size());
    ASSERT_TRUE(Apply(lines));
    EXPECT_EQ(FileText("tool.zip"), "A tool from line ten");
    EXPECT_EQ(FileText("README.TXT"), "Read me");
    EXPECT_EQ(FileText("pub"), "");
}

TEST_F(IndexFileTest, TwoLineArchiveIndexStopsAtTheAsteriskRule) {
    std::vector<std::string> lines = {"",
                                      "** WinSite (tm):  The Planet's Largest Software Archive for Windows"};
    while (lines.size() < 22)
        lines.push_back("** header");
    lines.insert(lines.end(), {Padded("tool.zip", 13) + " 12345 01-15-03", "   The tool   ",
                               std::string(78, '*'), "", Padded("second.zip", 13), "Not reached"});
    ASSERT_TRUE(Apply(lines));
    EXPECT_EQ(FileText("tool.zip"), "The tool");
    EXPECT_EQ(FileText("second.zip"), "");
}

TEST_F(IndexFileTest, FileExtIndexBuildsNameDotExt) {
    const auto row = [](const char* name, const char* ext, const char* description) {
        return Padded(Padded(name, 9) + ext, 40) + description;
    };
    ASSERT_TRUE(Apply({
        "Index",
        "",
        "File     Ext     Size   Date     Time   Description",
        "-------- ---",
        row("README", "TXT", "Read me first"),
        row("SECOND", "ZIP", "The second archive"),
        row("NOEXT", "", "Comes out as NOEXT. and matches nothing"),
    }));
    EXPECT_EQ(FileText("README.TXT"), "Read me first");
    EXPECT_EQ(FileText("second.zip"), "The second archive");
    EXPECT_EQ(FileText("NOEXT"), "");
}

TEST_F(IndexFileTest, EmptyOrUnreadableFileClearsDescriptions) {
    ASSERT_TRUE(Apply({}));
    EXPECT_EQ(FileText("tool.zip"), "");

    files_.SetColumnText(files_.IndexOfName("tool.zip"), colDescription, "set again");
    EXPECT_FALSE(
        ApplyIndexFile(dir_.filePath(QStringLiteral("missing.txt")).toStdString(), folders_, files_));
    EXPECT_EQ(FileText("tool.zip"), "");
    EXPECT_FALSE(ApplyIndexFile(dir_.path().toStdString(), folders_, files_)); // a folder
}

TEST(IndexFileName, TheMostSpecificKnownNameInAnyCase) {
    const auto find = [](std::vector<const char*> names) {
        TVeskFileInfoList files;
        for (const char* name : names)
            files.AddFields(name, "", "", "1", "", "", "", "");
        return FindIndexFile(files);
    };
    EXPECT_EQ(find({"a.zip", "INDEX", "00Index.TXT"}), "00Index.TXT");
    EXPECT_EQ(find({"index.html", "Index"}), "Index");
    EXPECT_EQ(find({"index.html", "readme.txt"}), "");
    EXPECT_EQ(find({}), "");
}

// One pass over the names: the most specific name still wins wherever it stands, and
// among names of one kind the first.
TEST(IndexFileName, OnePassKeepsTheOrderOfPreference) {
    const auto find = [](std::vector<const char*> names) {
        TVeskFileInfoList files;
        for (const char* name : names)
            files.AddFields(name, "", "", "1", "", "", "", "");
        return FindIndexFile(files);
    };
    EXPECT_EQ(find({"index", "files.bbs", "Index.txt", "00index.txt", "00INDEX.TXT"}), "00index.txt");
    EXPECT_EQ(find({"descript.ion", "x", "INDEX.TXT", "index.txt"}), "INDEX.TXT");
    EXPECT_EQ(find({"\xc3\x8fndex", "files.BBS"}), "files.BBS"); // not ASCII, no match
}
