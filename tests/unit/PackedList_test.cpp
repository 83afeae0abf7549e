// The packed copy of an entry list: it must give back every text as stored (lengths
// past one length byte, empty texts, bytes that are no UTF-8), copy what Assign copies
// and find names as TVeskFileInfoList finds them.
#include "listing/PackedList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Each AddFields call gives one entry's eight column texts. Entry 1 carries a 300-byte name and a
// 20000-byte text, and entry 3 has an empty name.
TVeskFileInfoList Sample() {
    TVeskFileInfoList list;
    list.AddFields("a.txt", "-rw-r--r--", "1/15/2003 9:30 AM", "12", "", "own", "grp", "");
    list.AddFields(std::string(300, 'n'), "", "", "", "-> target", "", "", std::string(20000, 'd'));
    list.AddFields("\xff\xfe"
                   "bytes",
                   "drwx", "/15/2003 12:00 AM", "0", "", "", "", "desc");
    list.AddFields("", "x", "2/2/2020 1:00 PM", "7", "", "o", "g", "");
    return list;
}

TEST(PackedList, GivesBackEveryTextItWasGiven) {
    const TVeskFileInfoList list = Sample();
    TPackedList packed;
    // Entries are added one index at a time, so Add copies only row i of the list.
    for (int i = 0; i < list.Count; ++i)
        packed.Add(list, i);
    ASSERT_EQ(packed.Count, list.Count);
    for (int i = 0; i < list.Count; ++i)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(packed.Text(i, column), list.Text(i, column)) << i << " " << column;
    const std::vector<std::string_view> names = packed.ColumnTexts(colName);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[1], std::string(300, 'n'));

    // Texts are rewritten in place with new lengths: entry 1's description shrinks from 20000
    // bytes to 9, and entry 0's name grows from 5 bytes to 200. The checks after them show that
    // the other columns and entries keep their texts.
    packed.SetColumnText(1, colDescription, "short now");
    packed.SetColumnText(0, colName, std::string(200, 'z'));
    EXPECT_EQ(packed.Text(1, colDescription), "short now");
    EXPECT_EQ(packed.Text(1, colSymbolLink), "-> target");
    EXPECT_EQ(packed.Name(0), std::string(200, 'z'));
    EXPECT_EQ(packed.Text(0, colOwner), "own");
    EXPECT_EQ(packed.Text(2, colDescription), "desc"); // the others stay

    // Row 4 is one past the last of four entries, and column 8 is one past the last of eight, so
    // each bound is tried just outside both of its edges.
    EXPECT_THROW(packed.Text(4, colName), std::out_of_range);
    EXPECT_THROW(packed.Text(-1, colName), std::out_of_range);
    EXPECT_THROW(packed.Text(0, 8), std::out_of_range);
    EXPECT_THROW(packed.SetColumnText(0, -1, "x"), std::out_of_range);
}

TEST(PackedList, AssignCopiesWhatTheListsAssignCopies) {
    const TVeskFileInfoList list = Sample();
    TVeskFileInfoList assigned;
    assigned.Assign(list);
    TPackedList packed;
    // Entry 0 is added first so that a count of 5 after Assign would show Assign appending instead
    // of replacing.
    packed.Add(list, 0); // replaced, not added to
    packed.Assign(list);
    ASSERT_EQ(packed.Count, assigned.Count);
    for (int i = 0; i < assigned.Count; ++i)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(packed.Text(i, column), assigned.Text(i, column)) << i << " " << column;
    packed.Clear();
    EXPECT_EQ(packed.Count, 0);
    EXPECT_TRUE(packed.ColumnTexts(colName).empty());
}

TEST(PackedList, FindsNamesAsTheListFindsThem) {
    TVeskFileInfoList list;
    for (const char* name : {"x", "README", "readme", "\xc3\x84rger",
                             "\xff"
                             "ab",
                             "\xc5\xbf"
                             "iles.bbs"})
        list.AddFields(name, "", "", "", "", "", "", "");
    TPackedList packed;
    packed.Assign(list);
    // Each query is checked against the list's own answer rather than a fixed index. Case changes
    // on ASCII and non-ASCII names, invalid bytes, a prefix, an empty name and an absent name must
    // all give whatever TVeskFileInfoList gives, including its not-found value.
    for (const char* name : {"readme", "ReadMe", "x", "X", "\xc3\xa4rger", "\xc3\x84RGER",
                             "\xff"
                             "AB",
                             "\xfe"
                             "ab",
                             "missing", "", "readm", "files.bbs", "FILES.BBS"})
        EXPECT_EQ(packed.IndexOfName(name), list.IndexOfName(name)) << name;
}

} // namespace
} // namespace corvane
