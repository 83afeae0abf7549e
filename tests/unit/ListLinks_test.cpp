// Links whose target is an entry of the same listing take that entry's kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/ListLinks.h"
#include "support/ListNames.h"

using namespace corvane;
using corvane::test::Names;

namespace {

// One entry to build: its name and its link text, written as "-> target", or left empty for an
// entry that is no link.
struct Row {
    const char* name;
    const char* link;
};

// Builds a list in row order and gives every row the same fixed texts in all other columns, so
// only name and link tell the entries apart in these tests.
TVeskFileInfoList ListOf(const std::vector<Row>& rows) {
    TVeskFileInfoList list;
    for (const Row& row : rows)
        list.AddFields(row.name, "lrwxrwxrwx", "1/1/80 12:00", "1", row.link, "o", "g", "");
    return list;
}

using NameList = std::vector<std::string>;

} // namespace

TEST(ListLinks, LinksTakeTheKindOfTheEntryTheyName) {
    // As the parser leaves them: the guess from the target's name put lib.so, current and
    // chain among the folders and docs among the files.
    TVeskFileInfoList files =
        ListOf({{"lib.so.1", ""}, {"docs", "-> share"}, {"notes", ""}, {"readme", "-> notes"}});
    // lib.so points at the file lib.so.1, and chain reaches a file only through lib.so. current
    // names release-2 with "./" and a trailing slash, up leaves the listing, and gone names no
    // entry at all.
    TVeskFileInfoList folders = ListOf({{"lib.so", "-> lib.so.1"},
                                        {"share", ""},
                                        {"current", "-> ./release-2/"},
                                        {"release-2", ""},
                                        {"chain", "-> lib.so"},
                                        {"up", "-> ../pub"},
                                        {"gone", "-> missing"}});
    SettleLinkKinds(files, folders);
    // Moved entries are appended after the ones that stay, in their old order: lib.so and chain
    // land behind readme, and docs lands behind gone.
    EXPECT_EQ(Names(files), (NameList{"lib.so.1", "notes", "readme", "lib.so", "chain"}));
    EXPECT_EQ(Names(folders), (NameList{"share", "current", "release-2", "up", "gone", "docs"}));
    // Moved entries keep all their texts.
    const int moved = files.IndexOfName("lib.so");
    ASSERT_GE(moved, 0);
    EXPECT_EQ(files.Text(moved, colSymbolLink), "-> lib.so.1");
    EXPECT_EQ(files.Text(moved, colOwner), "o");
    // After entries move between lists, the count and the sort keys must still have the same
    // length.
    EXPECT_EQ(files.Count, static_cast<int>(files.SortKeys.size()));
}

// The a/b loop and self never reach an entry that is not a link. abs, ".", ".." and the bare arrow
// name nothing in this listing, so every entry stays where the parser put it.
TEST(ListLinks, LoopsAndTargetsElsewhereKeepTheParsersGuess) {
    TVeskFileInfoList files = ListOf({{"a", "-> b"}, {"self", "-> self"}, {"abs", "-> /etc/passwd"}});
    TVeskFileInfoList folders = ListOf({{"b", "-> a"}, {"dot", "-> ."}, {"parent", "-> .."}, {"bare", "->"}});
    SettleLinkKinds(files, folders);
    EXPECT_EQ(Names(files), (NameList{"a", "self", "abs"}));
    EXPECT_EQ(Names(folders), (NameList{"b", "dot", "parent", "bare"}));
}

// Settling two empty lists, or lists with no link in them, must leave both lists as they were.
TEST(ListLinks, EmptyListsAndListsWithoutLinks) {
    TVeskFileInfoList files;
    TVeskFileInfoList folders;
    SettleLinkKinds(files, folders);
    EXPECT_EQ(files.Count + folders.Count, 0);
    files = ListOf({{"x", ""}});
    folders = ListOf({{"y", ""}});
    SettleLinkKinds(files, folders);
    EXPECT_EQ(Names(files), (NameList{"x"}));
    EXPECT_EQ(Names(folders), (NameList{"y"}));
}
