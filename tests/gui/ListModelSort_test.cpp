// The list model sorts an order over its packed rows instead of the rows themselves:
// after any sequence of column clicks it must show the rows exactly as sorting a list in
// place did (SortEntries), ties included, since the quicksort places equal keys by the
// order it starts from.
#include <gtest/gtest.h>

#include <QLocale>

#include <random>
#include <string>
#include <vector>

#include "controls/FtpListViewModel.h"

using namespace corvane;

namespace {

using Strings = std::vector<std::string>;

// Many ties in every column; names with case variants, accents and invalid bytes.
TVeskFileInfoList MakeList(int count, unsigned seed) {
    // Case variants, precomposed and combining accents, an invalid byte and an empty name produce
    // ties and locale-dependent comparisons. "10.iso" and "9.iso" come out in different orders
    // depending on whether digits are compared as text or as numbers.
    const char* kNames[] = {"a.txt",  "A.txt",    "b.png",    "\xc3\xa4.png",  "c",
                            "C",      "\xff.bin", "z.tar.gz", "e\xcc\x81.txt", "\xc3\xa9.txt",
                            "10.iso", "9.iso",    "",         "x y.html"};
    // Sizes include equal values written differently ("10" and "010", "7" and "007"), one larger
    // than 32 bits, and non-numeric and empty texts.
    const char* kSizes[] = {"0", "10", "010", "5000000000", "ftp", "", "7", "007"};
    // The first and fourth dates are equal, which makes ties on purpose, and an empty date is
    // included as well.
    const char* kDates[] = {"1/1/2003 12:00 AM", "12/31/1999 11:59 PM", "", "1/1/2003 12:00 AM",
                            "6/5/2010 1:05 PM"};
    const char* kOwners[] = {"root", "ftp", "Alice", "", "bob"};
    std::mt19937 random(seed);
    TVeskFileInfoList list;
    for (int i = 0; i < count; ++i) {
        std::string name = kNames[random() % std::size(kNames)];
        if (random() % 3 == 0) name += std::to_string(random() % 5);
        // Tags reads the unique "row i" text back from colDescription, so every row can be traced
        // through any ordering.
        list.AddFields(name, random() % 2 ? "-rw-r--r--" : "drwxr-xr-x", kDates[random() % std::size(kDates)],
                       kSizes[random() % std::size(kSizes)], "", kOwners[random() % std::size(kOwners)],
                       kOwners[random() % std::size(kOwners)], "row " + std::to_string(i));
    }
    return list;
}

Strings Tags(const TVeskFileInfoList& list) {
    Strings tags;
    for (int i = 0; i < list.Count; ++i)
        tags.push_back(list.Text(i, colDescription));
    return tags;
}

Strings ShownTags(const TVeskListModel& model) {
    Strings tags;
    for (int row = 0; row < model.rowCount(); ++row)
        tags.push_back(model.index(row, TVeskListModel::colDescription).data().toString().toStdString());
    return tags;
}

} // namespace

TEST(ListModelSort, ColumnClicksShowTheRowsAsSortingInPlaceDid) {
    const TVeskSortBase kSorts[] = {
        TVeskSortBase::stName,     TVeskSortBase::stSize,        TVeskSortBase::stDateTime,
        TVeskSortBase::stFileType, TVeskSortBase::stOwner,       TVeskSortBase::stGroup,
        TVeskSortBase::stAttrib,   TVeskSortBase::stDescription, TVeskSortBase::stNone};
    const QLocale saved;
    // The test runs under both the C locale and US English, because name and date comparisons may
    // depend on the default locale.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        std::mt19937 random(3);
        for (int round = 0; round < 12; ++round) {
            // A file count of 1 to 300 and a folder count of 0 to 3 mean that some rounds have no
            // folders at all.
            const TVeskFileInfoList files = MakeList(1 + static_cast<int>(random() % 300), random());
            const TVeskFileInfoList folders = MakeList(static_cast<int>(random() % 4), random());
            TVeskListModel model;
            // The expected copies are sorted in place again on every click, starting from their
            // previous order. This matches the model, whose ties also depend on the order each
            // sort starts from.
            TVeskFileInfoList expectedFiles = files;
            TVeskFileInfoList expectedFolders = folders;
            TVeskSortBase sort = kSorts[random() % std::size(kSorts)];
            bool ascending = random() % 2;
            // The leading empty tag in the expected list stands for the parent row that this Reset
            // shows.
            model.Reset(folders, files, true, sort, ascending);
            for (int click = 0; click < 8; ++click) {
                SortEntries(expectedFolders, sort, ascending);
                SortEntries(expectedFiles, sort, ascending);
                Strings expected = {""}; // the parent row
                for (const TVeskFileInfoList* list : {&expectedFolders, &expectedFiles})
                    for (const std::string& tag : Tags(*list))
                        expected.push_back(tag);
                ASSERT_EQ(ShownTags(model), expected)
                    << locale.name().toStdString() << " round " << round << " click " << click;
                // The first file row lies past the parent row and the folders. With 2 folders it
                // is row 3. With no files that row is past the end, and the test expects an empty
                // name.
                ASSERT_EQ(model.RowName(1 + expectedFolders.Count),
                          expectedFiles.Count > 0 ? expectedFiles.Name(0) : std::string());
                sort = kSorts[random() % std::size(kSorts)];
                ascending = random() % 2;
                // Resort reorders the existing model rather than refilling it, so the next click's
                // expected order continues from the current one.
                model.Resort(sort, ascending);
            }
        }
    }
    QLocale::setDefault(saved);
}
