// The column-wise entry list: appends, copies, lookup, and the sort orders by kind.
#include "listing/FileInfoList.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

// One entry per name; the other columns derived from it so that a row stays checkable.
TVeskFileInfoList ListOfNames(const std::vector<std::string>& names) {
    TVeskFileInfoList list;
    // AddFields takes name, attributes, date, size, link, owner, group and description in that
    // order, as the second GetEntry check in AddAndGetEntryKeepReserved confirms. Date and size
    // are the same on every row, so only the name-derived columns tell rows apart.
    for (const std::string& name : names)
        list.AddFields(name, "a-" + name, "1/1/80 12:00", "1", "", "o-" + name, "g-" + name, "d-" + name);
    return list;
}

// Reads one column from row 0 to Count - 1, so a whole order can be checked with one EXPECT_EQ
// against a vector.
std::vector<std::string> ColumnOf(const TVeskFileInfoList& list, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count; ++i)
        texts.push_back(list.Text(i, column));
    return texts;
}

// Every row still holds the texts it was added with.
void ExpectRowsIntact(const TVeskFileInfoList& list) {
    // A sort that moved some columns of a row but not others would break the prefix match with the
    // name here. Date and size are identical on every ListOfNames row, so they are left out.
    for (int i = 0; i < list.Count; ++i) {
        const std::string& name = list.Name(i);
        EXPECT_EQ(list.Text(i, colAttrib), "a-" + name);
        EXPECT_EQ(list.Text(i, colOwner), "o-" + name);
        EXPECT_EQ(list.Text(i, colGroup), "g-" + name);
        EXPECT_EQ(list.Text(i, colDescription), "d-" + name);
    }
}

TEST(FileInfoList, AddAndGetEntryKeepReserved) {
    TVeskFileInfoList list;
    VeskFileInfo in{"-rw-r--r--", "1/15/2003 9:30 AM", "not stored", "desc", "a.txt", "12", "-> b", "own",
                    "grp"};
    // Add and AddFields each append one row, growing SortKeys and every vector in Columns to match
    // Count.
    list.Add(in);
    list.AddFields("n", "at", "dt", "sz", "sl", "ow", "gr", "de");
    ASSERT_EQ(list.Count, 2);
    EXPECT_EQ(list.SortKeys.size(), 2u);
    for (const auto& column : list.Columns)
        EXPECT_EQ(column.size(), 2u);

    VeskFileInfo out;
    // The list keeps no column for Reserved, so GetEntry is expected to fill every other member
    // and leave this caller value as it was.
    out.Reserved = "mine";
    list.GetEntry(0, out);
    EXPECT_EQ(out.Attrib, in.Attrib);
    EXPECT_EQ(out.DateTime, in.DateTime);
    EXPECT_EQ(out.Description, in.Description);
    EXPECT_EQ(out.Name, in.Name);
    EXPECT_EQ(out.Size, in.Size);
    EXPECT_EQ(out.SymbolLink, in.SymbolLink);
    EXPECT_EQ(out.Owner, in.Owner);
    EXPECT_EQ(out.Group, in.Group);
    EXPECT_EQ(out.Reserved, "mine");

    // Reusing out shows that GetEntry overwrites each stored member instead of keeping what row 0
    // left there.
    list.GetEntry(1, out);
    EXPECT_EQ(out.Name, "n");
    EXPECT_EQ(out.Attrib, "at");
    EXPECT_EQ(out.DateTime, "dt");
    EXPECT_EQ(out.Size, "sz");
    EXPECT_EQ(out.SymbolLink, "sl");
    EXPECT_EQ(out.Owner, "ow");
    EXPECT_EQ(out.Group, "gr");
    EXPECT_EQ(out.Description, "de");
}

TEST(FileInfoList, AssignDropsDatesBeginningWithSlash) {
    TVeskFileInfoList source;
    source.AddFields("keep", "", "1/1/80 12:00", "1", "", "", "", "");
    // A date whose text begins with '/' drops the whole row from the copy. The empty date on the
    // next row does not, so only the leading slash decides.
    source.AddFields("drop", "", "/15/2003 12:00 AM", "2", "", "", "", "");
    source.AddFields("empty date", "", "", "3", "", "", "", "");
    TVeskFileInfoList target = ListOfNames({"old"});
    // Assign replaces the target's rows, so "old" is gone, and rebuilds SortKeys to the kept
    // count.
    target.Assign(source);
    EXPECT_EQ(ColumnOf(target, colName), (std::vector<std::string>{"keep", "empty date"}));
    EXPECT_EQ(target.SortKeys.size(), 2u);

    TVeskFileInfoList allDropped;
    allDropped.AddFields("x", "", "/1/2000", "", "", "", "", "");
    // With every source row dropped, the target ends with no rows at all rather than with its
    // previous ones.
    target.Assign(allDropped);
    EXPECT_EQ(target.Count, 0);

    TVeskFileInfoList self = ListOfNames({"a", "b"});
    // Assigning a list to itself keeps its rows in their order.
    self.Assign(self);
    EXPECT_EQ(ColumnOf(self, colName), (std::vector<std::string>{"a", "b"}));
}

TEST(FileInfoList, ColumnUpdatesAndClear) {
    TVeskFileInfoList list = ListOfNames({"a", "b"});
    // Arguments are row, column and text; only that one cell changes.
    list.SetColumnText(1, colDescription, "new");
    EXPECT_EQ(list.Text(1, colDescription), "new");
    // Empties one column on every row but keeps the rows; Clear below drops the rows, the keys and
    // every column.
    list.ClearColumn(colDescription);
    EXPECT_EQ(ColumnOf(list, colDescription), (std::vector<std::string>{"", ""}));
    list.Clear();
    EXPECT_EQ(list.Count, 0);
    EXPECT_TRUE(list.SortKeys.empty());
    for (const auto& column : list.Columns)
        EXPECT_TRUE(column.empty());
}

TEST(FileInfoList, BadIndicesThrow) {
    TVeskFileInfoList list = ListOfNames({"a"});
    VeskFileInfo info;
    EXPECT_THROW(list.GetEntry(1, info), std::out_of_range);
    EXPECT_THROW(list.GetEntry(-1, info), std::out_of_range);
    // Valid columns run from 0 to 7, the same range ExpectSameEntries walks in the cache tests, so
    // 8, 9 and -1 are rejected. So are rows at or past Count on this one-row list.
    EXPECT_THROW(list.SetColumnText(0, 8, "x"), std::out_of_range);
    EXPECT_THROW(list.SetColumnText(2, colName, "x"), std::out_of_range);
    EXPECT_THROW(list.Exchange(0, 1), std::out_of_range);
    EXPECT_THROW(list.Text(0, -1), std::out_of_range);
    EXPECT_THROW(list.ClearColumn(9), std::out_of_range);

    TVeskFileInfoList outOfStep = ListOfNames({"b", "a"});
    // With SortKeys shorter than the columns, both Sort and Assign are expected to throw
    // out_of_range. Assign checks its source even though the target here is intact.
    outOfStep.SortKeys.clear(); // the lists are public fields
    EXPECT_THROW(outOfStep.Sort(colName, true), std::out_of_range);
    EXPECT_THROW(list.Assign(outOfStep), std::out_of_range);
}

TEST(FileInfoList, IndexOfNameIgnoresCaseAndFindsFirst) {
    const TVeskFileInfoList list = ListOfNames({"x", "README", "readme", "Ärger",
                                                "\xff"
                                                "ab"});
    // An index of -1 means no match. Whole names are compared, so a prefix or an empty name finds
    // nothing. README and readme both report 1, the first of the two rows.
    const struct {
        std::string_view name;
        int index;
    } kCases[] = {
        {"readme", 1},
        {"README", 1},
        {"ReadMe", 1},
        {"x", 0},
        {"X", 0},
        {"ärger", 3},
        {"ÄRGER", 3},
        {"\xff"
         "AB",
         4}, // bytes that are not UTF-8 match by ASCII case
        {"\xfe"
         "ab",
         -1},
        {"missing", -1},
        {"", -1},
        {"readm", -1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(list.IndexOfName(c.name), c.index) << c.name;
}

TEST(FileInfoList, ExchangeSwapsEveryColumnAndKey) {
    TVeskFileInfoList list = ListOfNames({"a", "b"});
    // Keys are set by hand so that the swap of SortKeys can be seen apart from the columns.
    list.SortKeys = {"ka", "kb"};
    list.Exchange(0, 1);
    EXPECT_EQ(ColumnOf(list, colName), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(list.SortKeys, (std::vector<std::string>{"kb", "ka"}));
    ExpectRowsIntact(list);
}

TEST(FileInfoList, SortByNameIgnoresCase) {
    TVeskFileInfoList list = ListOfNames({"b", "A", "c"});
    // Descending, below, gives the exact reverse of ascending for these three distinct names.
    list.Sort(colName, true);
    EXPECT_EQ(ColumnOf(list, colName), (std::vector<std::string>{"A", "b", "c"}));
    ExpectRowsIntact(list);
    list.Sort(colName, false);
    EXPECT_EQ(ColumnOf(list, colName), (std::vector<std::string>{"c", "b", "A"}));
    ExpectRowsIntact(list);
}

TEST(FileInfoList, SortPutsEmptyTextsFirst) {
    TVeskFileInfoList list;
    // Each owner is also the row's name, so reading colOwner shows where whole rows went.
    for (const char* owner : {"bob", "", "Alice", ""})
        list.AddFields(owner, "", "", "", "", owner, "", "");
    // Empty texts rank below every other text, matching the rule in ReferenceSort's textCompare.
    list.Sort(colOwner, true);
    EXPECT_EQ(ColumnOf(list, colOwner), (std::vector<std::string>{"", "", "Alice", "bob"}));
}

TEST(FileInfoList, SortThatDoesNothing) {
    // The link column and the out-of-range columns -1 and 9 neither throw nor reorder; rows stay
    // as added.
    for (const int column : {int{colSymbolLink}, -1, 9}) {
        TVeskFileInfoList list = ListOfNames({"b", "a"});
        list.Sort(column, true);
        EXPECT_EQ(ColumnOf(list, colName), (std::vector<std::string>{"b", "a"})) << column;
    }
    TVeskFileInfoList one;
    one.AddFields("a", "", "1/1/80 12:00", "", "", "", "", "");
    // With one row no key is built, so the date key that two rows would produce never appears.
    one.Sort(colDateTime, true);
    EXPECT_EQ(one.SortKeys[0], ""); // no key computed for a single entry
}

TEST(FileInfoList, SortBySizeAsNumbers) {
    // Sizes that parse wholly as 64-bit numbers compare by value. Anything else, including the
    // empty text, "-" and <DIR>, ranks below every number and compares as text among the rest.
    // Descending negates each comparison, so in the fifth case "-" moves to the end.
    const struct {
        std::vector<std::string> sizes;
        bool ascending;
        std::vector<std::string> expected;
    } kCases[] = {
        {{"10", "9", "100"}, true, {"9", "10", "100"}},
        {{"10", "9", "100"}, false, {"100", "10", "9"}},
        {{"5000000000", "4294967296", "2147483648"}, true, {"2147483648", "4294967296", "5000000000"}},
        {{"12", "-", "<DIR>", "3", ""}, true, {"", "-", "<DIR>", "3", "12"}}, // non-numbers first
        {{"12", "-", "3"}, false, {"12", "3", "-"}},
        {{"99999999999999999999", "1"}, true, {"99999999999999999999", "1"}}, // beyond 64 bits: not a number
    };
    for (const auto& c : kCases) {
        TVeskFileInfoList list;
        for (const std::string& size : c.sizes)
            list.AddFields("n" + size, "", "", size, "", "", "", "");
        list.Sort(colSize, c.ascending);
        EXPECT_EQ(ColumnOf(list, colSize), c.expected) << c.sizes.front();
        // Each name is "n" plus its size, so this confirms that whole rows moved with the size
        // column.
        for (int i = 0; i < list.Count; ++i)
            EXPECT_EQ(list.Name(i), "n" + list.Text(i, colSize));
    }
}

TEST(FileInfoList, EqualSizesWrittenDifferentlyFollowThePartitionSteps) {
    // 10 and 010 compare as +1 whichever comes first: the partition steps decide.
    TVeskFileInfoList list;
    // ReferenceSort shows the cause: for equal numbers written differently, x < y ? -1 : 1 gives
    // +1 in both directions, so no such pair ever compares 0.
    for (const char* size : {"10", "010"})
        list.AddFields(size, "", "", size, "", "", "", "");
    list.Sort(colSize, true);
    // Pivot is entry 0 ("10"): 10 vs 10 stops I at 0, 010 vs 10 gives +1 so J moves to 0;
    // I <= J swaps 0 with itself and nothing moves.
    EXPECT_EQ(ColumnOf(list, colSize), (std::vector<std::string>{"10", "010"}));

    TVeskFileInfoList three;
    for (const char* size : {"7", "007", "07"})
        three.AddFields(size, "", "", size, "", "", "", "");
    three.Sort(colSize, true);
    // Pivot 007: I stops at 0 (7 vs 007 = +1), J stops at 1 (pivot itself): swap -> 007 7 07,
    // I=1 J=0, done; L..J = 0..0, I..R = 1..2 sorts 7 07 with pivot 7: I=1 stop, J: 07 vs 7 = +1,
    // J=1 stop, swap itself -> 7 07.
    EXPECT_EQ(ColumnOf(three, colSize), (std::vector<std::string>{"007", "7", "07"}));
}

TEST(FileInfoList, SortByDateUsesDateKeys) {
    TVeskFileInfoList list;
    const char* kDates[] = {"1/15/2003 9:30 AM", "12/1/2002 12:00 AM", "1/15/2003 2:05 PM", "1/1/80 12:00",
                            "01/15/03 10:30 AM"};
    for (const char* date : kDates)
        list.AddFields(date, "", date, "", "", "", "", "");
    // The order follows the keys below. Year, month, day and hour come first, with AM or PM only
    // as trailing text, so 2:05 PM sorts before 9:30 AM of the same day.
    list.Sort(colDateTime, true);
    // Keys: 200301150930 AM, 200212011200 AM, 200301150205 PM, "80 10101:012:00", "03 10115:330 AM"
    EXPECT_EQ(ColumnOf(list, colDateTime),
              (std::vector<std::string>{"01/15/03 10:30 AM", "12/1/2002 12:00 AM", "1/15/2003 2:05 PM",
                                        "1/15/2003 9:30 AM", "1/1/80 12:00"}));
    for (int i = 0; i < list.Count; ++i)
        EXPECT_EQ(list.Name(i), list.Text(i, colDateTime));
}

TEST(FileInfoList, DateKeys) {
    const struct {
        std::string_view date;
        std::string_view key;
    } kCases[] = {
        {"1/15/2003 9:30 AM", "200301150930 AM"},
        {"12/1/2002 12:00 AM", "200212011200 AM"},
        {"1/1/80 12:00", "80 10101:012:00"},
        {"01/15/2003 14:05", "200301151414:05"},
        {"01/15/03 10:30 AM", "03 10115:330 AM"},
        {"", ""},
        {"1", "11"}, // too short: only what the text holds, tail included
    };
    // Each date is sorted against a second row with an empty date, because a single row gets no
    // key. The row of "a" is then found by name, since the sort may place it first or second.
    for (const auto& c : kCases) {
        TVeskFileInfoList list;
        list.AddFields("a", "", std::string(c.date), "", "", "", "", "");
        list.AddFields("b", "", "", "", "", "", "", "");
        list.Sort(colDateTime, true);
        const int row = list.Name(0) == "a" ? 0 : 1;
        // For "1/15/2003 9:30 AM" the key is 2003, then month 01 and day 15 padded to two digits,
        // hour 09, minute 30, then the " AM" tail.
        EXPECT_EQ(list.SortKeys[static_cast<std::size_t>(row)], c.key) << c.date;
    }
}

TEST(FileInfoList, SortByTypeName) {
    TVeskFileInfoList list = ListOfNames({"b.txt", "a.png", "c.txt", "d.png"});
    // Only grouping is checked: the two .png names fill either the first two places or the last
    // two.
    list.Sort(colFileType, true);
    const std::vector<std::string> names = ColumnOf(list, colName);
    // Entries of one type stay together; which type comes first depends on the type names.
    const bool pngFirst = names[0].ends_with(".png");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(names[static_cast<std::size_t>(i)].ends_with(".png"), pngFirst == (i < 2)) << i;
    ExpectRowsIntact(list);
}

TEST(FileInfoList, SortKeepsRowsTogetherOnLargeLists) {
    std::vector<std::string> names;
    // 7919 and 2000 share no factor, so i * 7919 % 2000 takes every value from 0 to 1999 once.
    // That gives 2000 distinct names in a scrambled order.
    for (int i = 0; i < 2000; ++i)
        names.push_back("f" + std::to_string((i * 7919) % 2000));
    TVeskFileInfoList list = ListOfNames(names);
    for (const int column :
         {int{colName}, int{colAttrib}, int{colOwner}, int{colGroup}, int{colDescription}}) {
        // Even column numbers sort ascending and odd ones descending, so each sort runs over rows
        // already reordered by the previous one.
        list.Sort(column, column % 2 == 0);
        ExpectRowsIntact(list);
    }
    list.Sort(colName, true);
    // Every name is 'f' followed by digits, so plain std::string byte order is expected to agree
    // with the list's name order here.
    for (int i = 1; i < list.Count; ++i)
        EXPECT_LE(list.Name(i - 1), list.Name(i)) << i;
}

// The list's sort written plainly: the quicksort shape over the list itself with
// Exchange, comparing through a collator at every step.
void ReferenceSort(TVeskFileInfoList& list, int column, bool ascending) {
    // The collator is built from the default QLocale, so QLocale::setDefault in the locale tests
    // changes how this function ranks texts.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A text counts as a number only when all of it parses as a long long. "010" gives 10, while
    // "", "-", "<DIR>" and the out-of-range "99999999999999999999" do not.
    const auto number = [](const std::string& text, long long& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    // Identical texts give 0 before the collator is asked, and an empty text ranks below any
    // other. The collator's result is folded to -1, 0 or 1, and it may return 0 for texts that
    // differ only in case.
    const auto textCompare = [&](const std::string& a, const std::string& b) {
        if (a == b) return 0;
        if (a.empty()) return -1;
        if (b.empty()) return 1;
        const int r = collator.compare(QString::fromStdString(a), QString::fromStdString(b));
        return (r > 0) - (r < 0);
    };
    // For the size column, two numbers compare by value and a number against a non-number puts the
    // non-number first. Two non-numbers fall back to text, as every other column does.
    const auto compare = [&](const std::string& a, const std::string& b) {
        int result;
        long long x = 0;
        long long y = 0;
        if (a == b)
            result = 0;
        else if (column != colSize)
            result = textCompare(a, b);
        else if (number(a, x) && number(b, y))
            result = x < y ? -1 : 1;
        else if (number(a, x) || number(b, y))
            result = number(a, x) ? 1 : -1;
        else
            result = textCompare(a, b);
        // Descending negates each single result, including the +1 from equal numbers, so ties
        // written differently do not simply reverse.
        return ascending ? result : -result;
    };
    // Partitions around the middle row's text with scans from both ends, recurses into the left
    // part and loops on the right part. Rows move only through Exchange, so every column and key
    // moves together.
    std::function<void(int, int)> quickSort = [&](int left, int right) {
        int i;
        do {
            i = left;
            int j = right;
            // The pivot text is copied because Exchange can move the pivot's row during the pass;
            // a reference into the column would then read another row's text.
            const std::string pivot = list.Text((left + right) / 2, column);
            do {
                // Both scans stop at a text identical to the pivot, since identical strings
                // compare 0 before any other rule applies.
                while (compare(list.Text(i, column), pivot) < 0)
                    ++i;
                while (compare(list.Text(j, column), pivot) > 0)
                    --j;
                // When i equals j the row is swapped with itself, as traced in
                // EqualSizesWrittenDifferentlyFollowThePartitionSteps, and both indices still
                // advance.
                if (i <= j) {
                    list.Exchange(i, j);
                    ++i;
                    --j;
                }
            } while (i <= j);
            // Only the left part recurses; the right part, from i to right, is taken by the next
            // turn of the outer loop.
            if (left < j) quickSort(left, j);
            left = i;
        } while (i < right);
    };
    quickSort(0, list.Count - 1);
}

// Keys with many collisions: case variants, equal sizes written differently, empties.
TEST(FileInfoList, SortMatchesThePlainAlgorithmInEveryLocale) {
    const char* kTexts[] = {"a", "A", "b", "B", "", "ab", "Ab", "ä", "Ä", "z", "10", "010", "9", "-", "x y",
                            "_", "é", "E", "e", "7", "007", "07", "<DIR>",
                            // digit runs, blanks, decomposed and wide UTF-8, bytes that are no UTF-8
                            "file9", "file10", "File10", " a", "a ", "x  y", "x\ty", "e\xcc\x81", "\xc3\xa9",
                            "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "\xee\x80\x80", "\xff", "\xfe",
                            "a\xc3", "a\xff", "\xc3\x28", "ß", "SS", "ss", "Ω", "ω"};
    // The default locale is saved and set back after the loop, because setDefault changes every
    // later QLocale() in the process.
    const QLocale saved;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        // A fixed seed per locale makes each round's list the same on every run, so the round
        // number in a failure message can be reproduced.
        std::mt19937 random(7);
        for (int round = 0; round < 30; ++round) {
            TVeskFileInfoList list;
            // Between 2 and 61 rows, so every sort has at least two rows and builds keys.
            const int count = 2 + static_cast<int>(random() % 60);
            for (int i = 0; i < count; ++i) {
                const std::string text = kTexts[random() % std::size(kTexts)];
                // The text fills name, size and owner, the three columns sorted below, and the
                // description holds the row's index as a tag.
                list.AddFields(text, "", "", text, "", text, "", std::to_string(i)); // tag each row
            }
            for (const int column : {int{colName}, int{colSize}, int{colOwner}}) {
                for (const bool ascending : {true, false}) {
                    // Both sorts start from copies of the same list. Comparing the tags rather
                    // than the sorted texts demands the same permutation, so rows that compare
                    // equal must land where the plain algorithm puts them.
                    TVeskFileInfoList expected = list;
                    ReferenceSort(expected, column, ascending);
                    TVeskFileInfoList actual = list;
                    actual.Sort(column, ascending);
                    ASSERT_EQ(ColumnOf(actual, colDescription), ColumnOf(expected, colDescription))
                        << locale.name().toStdString() << " column " << column << " round " << round;
                }
            }
        }
    }
    QLocale::setDefault(saved);
}

// Name keys come from ICU directly when Qt collates through it: they must rank texts as
// QCollator does in locales with their own rules (Swedish å after z, Turkish dotless i,
// Japanese, Chinese by pinyin, Lithuanian y among the i).
TEST(FileInfoList, NameSortMatchesTheCollatorInLocalesWithTheirOwnRules) {
    const char* kTexts[] = {"a",
                            "A",
                            "z",
                            "Z",
                            "\xc3\xa5",
                            "\xc3\x85",
                            "\xc3\xa4",
                            "\xc3\xb6",
                            "o",
                            "i",
                            "I",
                            "\xc4\xb1",
                            "\xc4\xb0",
                            "ss",
                            "\xc3\x9f",
                            "\xe6\x97\xa5",
                            "\xe4\xb8\xad",
                            "\xe3\x81\x82",
                            "\xe3\x82\xa2",
                            "ch",
                            "cz",
                            "h",
                            "y",
                            "j",
                            "-a",
                            "a-",
                            "\xff",
                            "a\xff",
                            "",
                            "e\xcc\x81",
                            "\xc3\xa9",
                            "10",
                            "9"};
    const QLocale saved;
    for (const QLocale& locale :
         {QLocale(QLocale::Swedish, QLocale::Sweden), QLocale(QLocale::Turkish, QLocale::Turkey),
          QLocale(QLocale::Japanese, QLocale::Japan), QLocale(QLocale::Chinese, QLocale::China),
          QLocale(QLocale::Czech, QLocale::CzechRepublic),
          QLocale(QLocale::Lithuanian, QLocale::Lithuania)}) {
        QLocale::setDefault(locale);
        // A separate fixed seed gives this test its own reproducible lists, between 2 and 51 rows
        // long.
        std::mt19937 random(11);
        for (int round = 0; round < 20; ++round) {
            TVeskFileInfoList list;
            const int count = 2 + static_cast<int>(random() % 50);
            // Only the name and the index tag are set, since this test sorts the name column
            // alone.
            for (int i = 0; i < count; ++i)
                list.AddFields(kTexts[random() % std::size(kTexts)], "", "", "", "", "", "",
                               std::to_string(i));
            for (const bool ascending : {true, false}) {
                TVeskFileInfoList expected = list;
                ReferenceSort(expected, colName, ascending);
                TVeskFileInfoList actual = list;
                actual.Sort(colName, ascending);
                ASSERT_EQ(ColumnOf(actual, colDescription), ColumnOf(expected, colDescription))
                    << locale.name().toStdString() << " round " << round;
            }
        }
    }
    QLocale::setDefault(saved);
}

} // namespace
} // namespace corvane
