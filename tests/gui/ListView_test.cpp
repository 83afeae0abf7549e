// The file list bound to an engine on the scripted server: what a listing puts in the
// rows (parent row, order, sorts, filter, size texts, names that are not UTF-8),
// type-ahead, the selection lists, drops, editing, the view styles, and rows that stay
// put while a scan runs.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <set>

#include "controls/FtpListView.h"
#include "controls/FtpListViewTypes.h"
#include "controls/FtpTreeView.h"
#include "gui/GuiSession.h"
#include "platform/Shell.h"

using namespace corvane;
using namespace corvane::test;

namespace {

using Strings = std::vector<std::string>;

// The "." and ".." entries are not shown as rows. The link is listed among the folders. The file
// sizes exercise the KB rounding checked below.
constexpr const char* kListing = "drwxr-xr-x 2 u g 4096 Jan 01 2003 .\r\n"
                                 "drwxr-xr-x 2 u g 4096 Jan 01 2003 ..\r\n"
                                 "drwxr-xr-x 2 u g 4096 Mar 05 2004 zeta\r\n"
                                 "-rw-r--r-- 1 u g 1600 Feb 01 2005 c.dat\r\n"
                                 "drwxr-xr-x 2 u g 512 Jan 02 2001 alpha\r\n"
                                 "-rw-r--r-- 1 u g 0 Jan 01 2003 b.txt\r\n"
                                 "-rw-r--r-- 1 u g 2000000 Jun 01 2002 a.png\r\n"
                                 "lrwxrwxrwx 1 u g 5 Jan 02 2003 link -> ../pub\r\n"
                                 "-rw-r--r-- 1 u g 100 Jul 01 1999 e.html\r\n";

struct ListFixture {
    GuiSession s;
    TVeskListView view;
    // In Fatal mode the tester checks the model's consistency on every change for the whole test
    // and aborts on the first violation.
    QAbstractItemModelTester tester{view.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal};

    ListFixture() {
        view.resize(900, 400);
        EXPECT_TRUE(s.LogIn());
        view.SetClient(&s.p.engine);
    }
    Strings Column(int column) const {
        Strings texts;
        for (int r = 0; r < view.Model()->rowCount(); ++r)
            texts.push_back(view.Model()->index(r, column).data().toString().toStdString());
        return texts;
    }
};

} // namespace

TEST(ListView, ListingFillsFoldersThenFilesWithSizeTextsAndTheParentRowBelowTheRoot) {
    ListFixture f;
    ASSERT_TRUE(f.s.List(kListing));
    EXPECT_FALSE(f.view.Model()->HasParentRow()); // at "/"
    // With the default name sort, folders come first and files follow, each group in ascending
    // order.
    EXPECT_EQ(f.Column(TVeskListModel::colName),
              (Strings{"alpha", "link", "zeta", "a.png", "b.txt", "c.dat",
                       "e.html"})); // a link outside the folder may be a folder
    // Folders show no size. Sizes round to the nearest KB, so 2000000/1024 = 1953.1 gives
    // "1,953KB" and 1600/1024 = 1.56 gives "2KB". A nonzero size never shows below 1KB, so 100
    // gives "1KB".
    EXPECT_EQ(f.Column(TVeskListModel::colSize), (Strings{"", "", "", "1,953KB", "0KB", "2KB", "1KB"}));
    EXPECT_EQ(f.Column(TVeskListModel::colType)[0], "File Folder");
    EXPECT_EQ(f.view.Model()->index(0, TVeskListModel::colSize).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(f.view.ReportView()->header()->sectionSize(TVeskListModel::colType), 108);

    ASSERT_TRUE(f.s.Enter("/pub"));
    EXPECT_EQ(f.view.Model()->rowCount(), 7); // a folder change alone does not refill
    ASSERT_TRUE(f.s.List(kListing));
    // Below the root, row 0 becomes the parent row, named "Parent Directory", with no size but
    // with an icon. The folders start at row 1.
    EXPECT_EQ(f.view.RowKind(0), TVeskRowKind::rkParent);
    EXPECT_EQ(f.Column(TVeskListModel::colName)[0], "Parent Directory");
    EXPECT_EQ(f.Column(TVeskListModel::colSize)[0], "");
    EXPECT_FALSE(f.view.Model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(f.view.RowName(1), "alpha");
}

TEST(ListView, EverySortKeyOrdersFoldersAndFilesSeparately) {
    // stSymbolLink and stNone both keep the server's order. By size, link (5) comes before alpha
    // (512) and zeta (4096), and b.txt (0) before e.html (100), c.dat (1600) and a.png (2000000).
    const struct {
        TVeskSortBase sort;
        bool ascending;
        Strings names;
    } kCases[] = {
        {TVeskSortBase::stName, false, {"zeta", "link", "alpha", "e.html", "c.dat", "b.txt", "a.png"}},
        {TVeskSortBase::stSize, true, {"link", "alpha", "zeta", "b.txt", "e.html", "c.dat", "a.png"}},
        {TVeskSortBase::stDateTime, true, {"alpha", "link", "zeta", "e.html", "a.png", "b.txt", "c.dat"}},
        {TVeskSortBase::stSymbolLink, true, {"zeta", "alpha", "link", "c.dat", "b.txt", "a.png", "e.html"}},
        {TVeskSortBase::stNone, true, {"zeta", "alpha", "link", "c.dat", "b.txt", "a.png", "e.html"}},
    };
    ListFixture f;
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.sort));
        f.view.SortType = c.sort;
        f.view.Ascending = c.ascending;
        // The sort settings take effect when the view is filled, so each case lists again.
        ASSERT_TRUE(f.s.List(kListing));
        EXPECT_EQ(f.Column(TVeskListModel::colName), c.names);
    }
    // By type: the type names themselves come out in order.
    f.view.SortType = TVeskSortBase::stFileType;
    f.view.Ascending = true;
    ASSERT_TRUE(f.s.List(kListing));
    Strings types = f.Column(TVeskListModel::colType);
    // The first three rows are the folders, which are left out of the type ordering check.
    types.erase(types.begin(), types.begin() + 3);
    for (std::size_t i = 1; i < types.size(); ++i)
        EXPECT_LE(QString::fromStdString(types[i - 1]).localeAwareCompare(QString::fromStdString(types[i])),
                  0)
            << ::testing::PrintToString(types);
}

TEST(ListView, FilterListsEachMatchingFileOnceInPatternOrder) {
    ListFixture f;
    f.view.SortType = TVeskSortBase::stNone;
    // Files matching any pattern appear in pattern order and then in listing order. a.txt matches
    // both patterns but shows once, A.TXT matches neither, and the folder is not filtered.
    f.view.SetFilter({QStringLiteral("*.txt"), QStringLiteral("a*")});
    ASSERT_TRUE(f.s.List("-rw-r--r-- 1 u g 1 Jan 01 2003 abc.bin\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 A.TXT\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 a.txt\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 b.txt\r\n"
                         "drwxr-xr-x 2 u g 1 Jan 01 2003 dir\r\n"));
    // Files matching "*.txt" (a.txt, b.txt) come before those matching "a*" (abc.bin).
    EXPECT_EQ(f.Column(TVeskListModel::colName), (Strings{"dir", "a.txt", "b.txt", "abc.bin"}));
}

TEST(ListView, SizeTexts) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        const char* size;
        const char* text;
    } kCases[] = {
        {"0", "0KB"},           {"100", "1KB"}, {"511", "1KB"}, {"1600", "2KB"},
        {"2000000", "1,953KB"}, {"ftp", "1KB"}, {"", "1KB"},    {"5000000000", "4,882,813KB"},
        {"-5", "1KB"},
    };
    // Rounding goes to the nearest KB with halves up: 5000000000/1024 = 4882812.5 gives
    // "4,882,813KB". Non-numeric, empty and negative sizes show "1KB".
    for (const auto& c : kCases)
        EXPECT_EQ(SizeText(c.size, english).toStdString(), c.text) << c.size;
}

TEST(ListView, NamesShowDecodedAndStayBytes) {
    ListFixture f;
    f.view.SortType = TVeskSortBase::stNone;
    ASSERT_TRUE(f.s.List("-rw-r--r-- 1 u g 1 Jan 01 2003 caf\xe9.txt\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 \xc3\xa9t\xc3\xa9.txt\r\n"));
    // A byte that is invalid as UTF-8 shows as U+FFFD, but RowName and SelectedFiles return the
    // name's original bytes.
    EXPECT_EQ(f.view.RowName(0), "caf\xe9.txt");
    EXPECT_EQ(f.view.Model()->index(0, 0).data().toString(), QStringLiteral("caf\uFFFD.txt"));
    EXPECT_EQ(f.view.Model()->index(1, 0).data().toString(), QStringLiteral("\u00e9t\u00e9.txt"));
    f.view.SelectionModel()->select(f.view.Model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(f.view.SelectedFiles(), Strings{"caf\xe9.txt"});
}

// Names the platform's type database knows by their whole name or by a suffix in
// any case are named as the database names them; only what it cannot know is named
// from the suffix without asking it.
TEST(ListView, TypeNamesAreTheDatabasesForEveryNameItKnows) {
    // The names cover whole names and suffixes in upper or lower case, and each must match what
    // ShellTypeName returns.
    for (const char* name : {"Makefile", "makefile", "COPYING", "notes.TXT", "photo.JPG", "old.Z"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CachedTypeName(name), platform::ShellTypeName(QString::fromUtf8(name)));
    }
    // An extension the database cannot know is named from its upper-cased suffix followed by "
    // File".
    EXPECT_EQ(CachedTypeName("data.zzqq"), QStringLiteral("ZZQQ File"));
}

// A right-to-left override would show "report\u202efdp.exe" as "reportexe.pdf": the row
// shows the override escaped, and type and icon are those of the real last extension.
// A line separator in a name or an owner breaks no row.
TEST(ListView, InvisibleFormatCharactersShowEscapedAndTheTypeIsTheRealOne) {
    ListFixture f;
    f.view.SortType = TVeskSortBase::stNone;
    const std::string spoof = "report\u202Efdp.exe";
    ASSERT_TRUE(f.s.List("-rw-r--r-- 1 u g 1 Jan 01 2003 " + spoof + "\r\n" +
                         "-rw-r--r-- 1 own\u2028er g 1 Jan 01 2003 two\u2029lines.txt\r\n"));
    const QAbstractItemModel& m = *f.view.Model();
    EXPECT_EQ(m.index(0, 0).data().toString(), QStringLiteral("report\\u202efdp.exe"));
    EXPECT_EQ(m.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("report\\u202efdp.exe"));
    // Column 2 holds the type, taken from the real last extension ".exe" and not from the ".pdf"
    // the spoof would display.
    EXPECT_EQ(m.index(0, 2).data().toString(), CachedTypeName("any.exe"));
    EXPECT_NE(m.index(0, 2).data().toString(), CachedTypeName("any.pdf"));
    EXPECT_EQ(m.index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              CachedTypeIcon("any.exe").cacheKey());
    EXPECT_EQ(m.index(1, 0).data().toString(), QStringLiteral("two\\u2029lines.txt"));
    // The separator in the owner column (5) is escaped the same way as in names.
    EXPECT_EQ(m.index(1, 5).data().toString(), QStringLiteral("own\\u2028er"));
    // What goes back to the server is the name's own bytes.
    f.view.SelectionModel()->select(m.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(f.view.SelectedFiles(), Strings{spoof});
}

TEST(ListView, TypeAheadFindsByPrefixAndWrapsAround) {
    ListFixture f;
    ASSERT_TRUE(f.s.Enter("/pub"));
    ASSERT_TRUE(f.s.List("-rw-r--r-- 1 u g 1 Jan 01 2003 apple\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 banana\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 avocado\r\n"));
    const TVeskListModel& m = *f.view.Model();
    // Matching ignores case. Row 0 is the parent row, so apple is 1, avocado 2 and banana 3.
    // Searching for "ap" from row 3 finds nothing unless wrapping is on, which returns to row 1.
    EXPECT_EQ(m.FindPrefix(QStringLiteral("AV"), 0, false), 2); // rows count the parent row
    EXPECT_EQ(m.FindPrefix(QStringLiteral("ap"), 3, false), -1);
    EXPECT_EQ(m.FindPrefix(QStringLiteral("ap"), 3, true), 1);
    EXPECT_EQ(m.FindPrefix(QStringLiteral("x"), 2, true), -1);

    // A long keyboard interval makes the three keystrokes combine into a single search for "ban",
    // even on a slow machine.
    QApplication::setKeyboardInputInterval(60000);
    f.view.show();
    QTreeView* report = f.view.ReportView();
    report->setFocus();
    QTest::keyClicks(report, QStringLiteral("ban"));
    EXPECT_EQ(report->currentIndex().row(), 3);
}

TEST(ListView, SelectionListsComeInDisplayOrderAndKnowTheParentRowByItsFlag) {
    ListFixture f;
    ASSERT_TRUE(f.s.Enter("/pub"));
    // A folder literally named "Parent Directory" shows that the parent row is recognised by its
    // kind, not by its text.
    ASSERT_TRUE(f.s.List("drwxr-xr-x 2 u g 1 Jan 01 2003 Parent Directory\r\n"
                         "drwxr-xr-x 2 u g 1 Jan 01 2003 b\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 y\r\n"
                         "-rw-r--r-- 1 u g 1 Jan 01 2003 x\r\n"));
    // Rows: parent, "b", "Parent Directory", x, y.
    auto* sel = f.view.SelectionModel();
    // Rows are selected out of order. The lists must still come back in display order, with the
    // real parent row left out of SelectedFolders.
    for (int row : {4, 2, 0, 3, 1})
        sel->select(f.view.Model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(f.view.SelectedFolders(), (Strings{"b", "Parent Directory"}));
    EXPECT_EQ(f.view.SelectedFiles(), (Strings{"x", "y"}));
    EXPECT_TRUE(f.view.ParentRowSelected());
    EXPECT_FALSE(f.view.Model()->flags(f.view.Model()->index(0, 0)) & Qt::ItemIsEditable);

    // Renaming reports the name it started from; the parent row cannot be edited.
    f.view.SetReadOnly(false);
    // The parent row refuses editing even when the view is writable.
    EXPECT_FALSE(f.view.EditRow(0));
    QSignalSpy edited(&f.view, &TVeskListView::NameEdited);
    // The edit goes straight through setData on the folder named "Parent Directory". NameEdited
    // carries the old name as its second argument, and the row keeps that name afterwards.
    f.view.Model()->setData(f.view.Model()->index(2, 0), QStringLiteral("renamed"), Qt::EditRole);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(1).value<std::string>(), "Parent Directory");
    EXPECT_EQ(f.view.RowName(2), "Parent Directory");
}

TEST(ListView, ScanLeavesTheShownRowsAloneAndBindingFillsOrEmpties) {
    ListFixture f;
    ASSERT_TRUE(f.s.List(kListing));
    QSignalSpy resets(f.view.Model(), &QAbstractItemModel::modelReset);
    f.s.server.setListing("-rw-r--r-- 1 u g 1 Jan 01 2003 other\r\n");
    ScanResult result;
    // The scan replaces the engine's Files with the one scanned entry, but the model gets no reset
    // and keeps its 7 rows.
    f.s.p.engine.ScanDirectory("/elsewhere", "/tmp", "/", result);
    ASSERT_TRUE(result.Done);
    EXPECT_EQ(f.s.p.engine.Files.Count, 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(f.view.Model()->rowCount(), 7);
    EXPECT_EQ(f.view.RowName(3), "a.png");

    // Unbinding empties the model. Rebinding fills it from the engine's current Files, which now
    // hold the scan's single entry.
    f.view.SetClient(nullptr);
    EXPECT_EQ(f.view.Model()->rowCount(), 0);
    f.view.SetClient(&f.s.p.engine); // holds the scan's listing now
    EXPECT_EQ(f.view.Model()->rowCount(), 1);
}

// A scan aside of a sub-folder while a listing is shown: the list and the tree stay as
// they were, also when the list refills from the engine afterwards.
TEST(ListView, ScanAsideLeavesTheListAndTheTreeAsTheyWere) {
    GuiSession s;
    TVeskListView view;
    TVeskTreeView tree;
    view.SetClient(&s.p.engine);
    tree.SetClient(&s.p.engine);
    ASSERT_TRUE(s.LogIn());
    ASSERT_TRUE(s.Enter("/pub"));
    ASSERT_TRUE(s.List(kListing));
    auto rows = [&] {
        Strings names;
        for (int r = 0; r < view.Model()->rowCount(); ++r)
            names.push_back(view.RowName(r));
        return names;
    };
    auto children = [](const QTreeWidgetItem* node) {
        Strings names;
        for (int i = 0; i < node->childCount(); ++i)
            names.push_back(TVeskTreeView::NodeText(node->child(i)));
        return names;
    };
    const Strings shownRows = rows();
    QTreeWidgetItem* shown = tree.CurrentFolderNode();
    ASSERT_NE(shown, nullptr);
    const Strings shownChildren = children(shown);
    ASSERT_EQ(shownChildren, (Strings{"zeta", "alpha", "link"}));
    QSignalSpy resets(view.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(tree.model(), &QAbstractItemModel::rowsInserted);

    // The scripted CWD replies let the engine enter the scanned folder and then return to /pub.
    for (const char* folder : {"/pub/alpha", "/pub"}) {
        s.server.on(ScriptedFtpServer::Match::Line, std::string("CWD ") + folder,
                    [folder](FtpSession& session, const std::string&) {
                        session.reply(std::string("250 \"") + folder + "\" entered");
                    });
    }
    s.server.setListing("drwxr-xr-x 2 u g 1 Jan 01 2003 deeper\r\n"
                        "-rw-r--r-- 1 u g 1 Jan 01 2003 other\r\n");
    ScanResult result;
    // The scan returns the sub-folder's names in result, while the current folder, the list rows
    // and the tree nodes stay unchanged.
    ASSERT_TRUE(s.p.engine.ScanDirectoryAside("/pub/alpha", "/tmp", "/pub", result));
    EXPECT_EQ(result.Names, (Strings{"deeper", "other"}));
    EXPECT_EQ(s.p.engine.CurrentDirectory, "/pub");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(rows(), shownRows);
    EXPECT_EQ(tree.CurrentFolderNode(), shown);
    EXPECT_EQ(children(shown), shownChildren);
    EXPECT_EQ(shown->child(1)->childCount(), 0); // "alpha" did not take the scan's folders

    // Refilling from the engine gives the same rows, so the listing the view refills from is still
    // the one that was shown.
    view.UpdateView();
    EXPECT_EQ(rows(), shownRows);
}

TEST(ListView, ScrollingAsksTheTypeDatabaseOncePerExtensionNotPerRow) {
    ListFixture f;
    std::string listing;
    // A known extension, one the database cannot know, and a different unknown one per row.
    for (int i = 0; i < 600; ++i) {
        const std::string n = std::to_string(i);
        listing += "-rw-r--r-- 1 u g 1 Jan 01 2003 " +
                   (i % 3 == 0   ? "f" + n + ".txt"
                    : i % 3 == 1 ? "f" + n + ".zq1"
                                 : "f." + n) +
                   "\r\n";
    }
    // Only the change in the type query counter is measured, so queries made earlier in the
    // process do not count.
    const int before = TypeQueryCount();
    ASSERT_TRUE(f.s.List(listing));
    f.view.show();
    for (int page = 0; page < 25; ++page) {
        // Twenty-five pages of 30 rows cover the 600 rows. Grabbing the viewport forces each page
        // to paint, which asks for the type names and icons.
        f.view.ReportView()->verticalScrollBar()->setValue(page * 30);
        f.view.ReportView()->viewport()->grab();
    }
    EXPECT_LE(TypeQueryCount() - before, 2); // a name and an icon for .txt, whatever the rows
    int row = 0;
    // "f.2" has the extension "2", which the database cannot know, so its type is named from the
    // suffix as "2 File".
    while (row < f.view.Model()->rowCount() && f.view.RowName(row) != "f.2")
        ++row;
    EXPECT_EQ(f.view.Model()->index(row, TVeskListModel::colType).data().toString(),
              QStringLiteral("2 File"));
}

TEST(ListView, ARefillWaitsUntilTheNameEditorCloses) {
    ListFixture f;
    f.view.show();
    ASSERT_TRUE(f.s.List(kListing));
    f.view.SetReadOnly(false);
    // Row 3 is a.png. While its editor is open, the listing below must not replace the rows.
    ASSERT_TRUE(f.view.EditRow(3));
    ASSERT_TRUE(f.s.List("-rw-r--r-- 1 u g 1 Jan 01 2003 other\r\n"));
    EXPECT_EQ(f.view.Model()->rowCount(), 7);
    EXPECT_EQ(f.view.RowName(3), "a.png");
    auto* editor = f.view.ReportView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    // Once Escape closes the editor, the postponed refill applies and leaves the single new row.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.view.Model()->rowCount() == 1; }, 5000));
    EXPECT_EQ(f.view.RowName(0), "other");
}

TEST(ListView, DesktopDropsAreTakenOnlyWhenAcceptedAndNameTheirRow) {
    ListFixture f;
    f.view.show();
    ASSERT_TRUE(f.s.List(kListing));
    int dropped = 0;
    f.view.OnFileDropped = [&](TVeskListView*) { ++dropped; };
    QMimeData mime;
    // Of the three URLs, only the two local files are expected in DroppedFiles, in their original
    // order.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl(QStringLiteral("https://x/y")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/c"))});
    QWidget* viewport = f.view.ReportView()->viewport();
    const QPoint onRow1 = f.view.ReportView()->visualRect(f.view.Model()->index(1, 0)).center();
    // Each drop sends a drag-enter and then a drop event to the viewport at the centre of row 1.
    // It returns true only if both events were accepted.
    auto drop = [&] {
        QDragEnterEvent enter(onRow1, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent event(QPointF(onRow1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return enter.isAccepted() && event.isAccepted();
    };
    drop();
    EXPECT_EQ(dropped, 0); // Accept is off at first
    f.view.SetAccept(true);
    EXPECT_TRUE(drop());
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(f.view.DroppedFiles(), (QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/c")}));
    EXPECT_EQ(f.view.DropTargetRow(), 1);
}

TEST(ListView, PaintHookDrawsTheRowsItTakesAndViewStylesShareTheSelection) {
    ListFixture f;
    f.view.show();
    ASSERT_TRUE(f.s.List(kListing));
    std::set<int> hooked;
    // The hook records every row it is asked to draw and claims only row 0 by returning true for
    // it.
    f.view.SetDrawItemHook([&](QPainter*, const QStyleOptionViewItem&, const QModelIndex& index) {
        hooked.insert(index.row());
        return index.row() == 0;
    });
    f.view.ReportView()->viewport()->grab();
    // All 7 rows fit in the 900x400 view, so every row passed through the hook.
    EXPECT_EQ(hooked.size(), 7u);
    f.view.SelectionModel()->select(f.view.Model()->index(4, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The icon, small-icon and list styles all use the icon view. It shares the selection, so
    // b.txt (row 4) stays selected in each style.
    for (auto style : {TVeskListView::TViewStyle::vsIcon, TVeskListView::TViewStyle::vsSmallIcon,
                       TVeskListView::TViewStyle::vsList}) {
        f.view.SetViewStyle(style);
        EXPECT_EQ(f.view.CurrentView(), static_cast<QAbstractItemView*>(f.view.IconView()));
        EXPECT_EQ(f.view.SelectedFiles(), Strings{"b.txt"});
    }
    f.view.SetViewStyle(TVeskListView::TViewStyle::vsReport);
    EXPECT_EQ(f.view.CurrentView(), static_cast<QAbstractItemView*>(f.view.ReportView()));
}
