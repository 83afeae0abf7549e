/*
 * Holds the shown rows as two groups, folders and files, each a packed entry list plus an order of
 * entry indices, so a group's sort permutes indices while the entries stay where they were added.
 * Row numbers put an optional parent row first, then folders, then files; RowKind and EntryOf turn
 * a row into a group and an entry. Refill and Clear rebuild or drop the entries inside one model
 * reset, Resort only reorders, and TakeDescriptions replaces descriptions without a reset.
 * Per-column ranks and the upper-case names used by type-ahead are caches, rebuilt on demand once
 * dropped. Renames are reported through NameEdited and never applied to the rows.
 */
#include "controls/FtpListViewModel.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include <QIcon>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <utility>

#include "controls/FtpListViewTypes.h"
#include "listing/FileInfoSort.h"

namespace corvane {

namespace {

const QString kParentDirectory = QStringLiteral("Parent Directory");
const QString kFileFolder = QStringLiteral("File Folder");

// Maps a sort key to a column of the entry lists, while ColumnOfSort maps it to a display column.
// Keys with no column give -1, and both sorts then leave the order as it is.
int SortColumn(TVeskSortBase sort) {
    switch (sort) {
    case TVeskSortBase::stAttrib:
        return colAttrib;
    case TVeskSortBase::stDateTime:
        return colDateTime;
    case TVeskSortBase::stDescription:
        return colDescription;
    case TVeskSortBase::stName:
        return ::corvane::colName;
    case TVeskSortBase::stSize:
        return colSize;
    case TVeskSortBase::stOwner:
        return colOwner;
    case TVeskSortBase::stGroup:
        return colGroup;
    case TVeskSortBase::stFileType:
        return colFileType;
    case TVeskSortBase::stNone:
    case TVeskSortBase::stSymbolLink:
        break;
    }
    return -1;
}

// Dropped rows of a large folder are freed in many small blocks that malloc keeps for
// itself; handed back, the process shrinks when the folder is left.
constexpr int kTrimRows = 10000;

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QString Text(const TPackedList& list, int index, int column) {
    return ShownName(list.Text(index, column));
}

// Identity(3) is {0, 1, 2}: every entry in the order it was added.
std::vector<int> Identity(int count) {
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = i;
    return order;
}

} // namespace

// Sorts an engine list itself, not an order over it: most keys go to the list's own Sort, while
// the file-type key is computed from each name and all columns are permuted by the resulting
// order.
void SortEntries(TVeskFileInfoList& list, TVeskSortBase sort, bool ascending) {
    const int column = SortColumn(sort);
    if (column < 0 || list.Count <= 1) return;
    if (column != colFileType) {
        list.Sort(column, ascending);
        return;
    }
    std::vector<std::string> typeNames;
    typeNames.reserve(static_cast<std::size_t>(list.Count));
    for (const std::string& name : list.Columns[::corvane::colName])
        typeNames.push_back(CachedTypeNameBytes(name));
    const std::vector<int> order = sorting::TextOrder(typeNames, ascending);
    // Each column is put in order once, its texts moved, not copied, through one scratch
    // column made before any moves.
    std::vector<std::string> sorted(order.size());
    // Example: order {2, 0, 1} makes sorted {t2, t0, t1}; the swap installs it as the column and
    // leaves the moved-from strings in sorted, which the next column overwrites.
    for (auto& texts : list.Columns) {
        for (std::size_t k = 0; k < order.size(); ++k)
            sorted[k] = std::move(texts[static_cast<std::size_t>(order[k])]);
        texts.swap(sorted);
    }
}

// Sorts the shown order as SortEntries sorts a list in that order.
void TVeskListModel::RowGroup::Sort(TVeskSortBase sort, bool ascending) {
    const int column = SortColumn(sort);
    if (column < 0 || entries.Count <= 1) return;
    // Sizes are sorted over the texts in shown order, so sorted[k] is a position in order; mapping
    // back through order gives entries. Example: order {5, 2} and sorted {1, 0} give next {2, 5}.
    // This path builds no ranks.
    if (column == ::corvane::colSize) {
        const std::vector<std::string_view> byEntry = entries.ColumnTexts(column);
        std::vector<std::string_view> texts;
        texts.reserve(order.size());
        for (const int entry : order)
            texts.push_back(byEntry[static_cast<std::size_t>(entry)]);
        const std::vector<int> sorted = sorting::SizeOrder(texts, ascending);
        std::vector<int> next(order.size());
        for (std::size_t k = 0; k < sorted.size(); ++k)
            next[k] = order[static_cast<std::size_t>(sorted[k])];
        order.swap(next);
        return;
    }
    // Ranks depend on the texts alone, not on their order: made once by entry, they sort
    // the order shown as TextOrder would sort the texts in it.
    const QLocale locale;
    // Text order follows the default locale, so ranks made under another locale are all dropped.
    if (ranksLocale != locale) {
        for (std::vector<int>& made : ranks)
            made = {};
        ranksLocale = locale;
    }
    std::vector<int>& ranked = ranks[static_cast<std::size_t>(column)];
    // An empty rank vector means not built yet; it is built over all entries by entry index and
    // reused by later sorts of this column in either direction.
    if (ranked.empty()) {
        std::vector<std::string_view> byEntry =
            entries.ColumnTexts(column == ::corvane::colFileType ? ::corvane::colName : column);
        std::vector<std::string> dateKeys;
        if (column == ::corvane::colDateTime) {
            // Reserved so emplace_back never reallocates, which would leave the earlier views
            // pointing at freed strings.
            dateKeys.reserve(byEntry.size()); // the views below point into it
            for (std::string_view& text : byEntry)
                text = dateKeys.emplace_back(sorting::DateKey(text));
        } else if (column == ::corvane::colFileType) {
            // File-type ranks come from the type derived from each name, not from a column of its
            // own.
            for (std::string_view& text : byEntry)
                text = CachedTypeNameBytes(text);
        }
        ranked = sorting::TextRanks(byEntry);
    }
    sorting::OrderByRanks(order, ranked, ascending);
}

TVeskListModel::TVeskListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TVeskListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return (parentRow_ ? 1 : 0) + folders_.entries.Count + files_.entries.Count;
}

int TVeskListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

TVeskRowKind TVeskListModel::RowKind(int row) const {
    // Example with a parent row, 2 folders and 3 files: row 0 is rkParent, rows 1-2 folders, rows
    // 3-5 files, rows 6 and -1 rkNone.
    if (row < 0 || row >= rowCount()) return TVeskRowKind::rkNone;
    if (parentRow_ && row == 0) return TVeskRowKind::rkParent;
    return row - (parentRow_ ? 1 : 0) < folders_.entries.Count ? TVeskRowKind::rkFolder
                                                               : TVeskRowKind::rkFile;
}

int TVeskListModel::EntryOf(int row, TVeskRowKind kind) const {
    // No range check; continuing the example, row 4 with rkFile gives shown 3, file position 1 and
    // the entry that files_.At(1) names.
    const int shown = row - (parentRow_ ? 1 : 0);
    return kind == TVeskRowKind::rkFile ? files_.At(shown - folders_.entries.Count) : folders_.At(shown);
}

std::string TVeskListModel::RowName(int row) const {
    const TVeskRowKind kind = RowKind(row);
    if (kind != TVeskRowKind::rkFolder && kind != TVeskRowKind::rkFile) return {};
    return std::string(GroupOf(kind).entries.Name(EntryOf(row, kind)));
}

QVariant TVeskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    const TVeskRowKind kind = RowKind(row);
    if (kind == TVeskRowKind::rkNone) return {};
    // Alignment is answered before the parent row is singled out, so the parent row's size cell is
    // right-aligned too.
    if (role == Qt::TextAlignmentRole)
        return column == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    const bool folder = kind != TVeskRowKind::rkFile;
    // The parent row has text and icon in the name column only; the edit and tooltip roles return
    // the same caption as display.
    if (kind == TVeskRowKind::rkParent) {
        if (role == Qt::DecorationRole) return column == colName ? QVariant(CachedFolderIcon()) : QVariant();
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
        return column == colName ? QVariant(kParentDirectory) : QVariant();
    }
    const TPackedList& list = GroupOf(kind).entries;
    const int at = EntryOf(row, kind);

    if (role == Qt::DecorationRole) {
        if (column != colName) return {};
        return folder ? CachedFolderIcon() : CachedTypeIcon(list.Name(at));
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    switch (column) {
    case colName:
        return Text(list, at, ::corvane::colName);
    case colSize:
        // Folder rows leave the size empty and show the fixed folder caption as type; SizeText
        // uses the locale stored at the last refill or resort.
        return folder ? QString() : SizeText(list.Text(at, ::corvane::colSize), locale_);
    case colType:
        return folder ? kFileFolder : CachedTypeName(list.Name(at));
    case colModified:
        return Text(list, at, colDateTime);
    case colAttributes:
        return Text(list, at, colAttrib);
    case colOwner:
        return Text(list, at, ::corvane::colOwner);
    case colGroup:
        return Text(list, at, ::corvane::colGroup);
    case colDescription:
        return Text(list, at, ::corvane::colDescription);
    default:
        return {};
    }
}

QVariant TVeskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::TextAlignmentRole)
        return section == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    // A click on another column sorts it ascending first.
    if (role == Qt::InitialSortOrderRole) return QVariant::fromValue(Qt::AscendingOrder);
    if (role != Qt::DisplayRole) return {};
    // Captions are indexed by display column, so their order must follow the display column
    // numbers.
    static const QString kCaptions[kColumnCount] = {
        QStringLiteral("Name"),     QStringLiteral("Size"),        QStringLiteral("Type"),
        QStringLiteral("Modified"), QStringLiteral("Attributes"),  QStringLiteral("Owner"),
        QStringLiteral("Group"),    QStringLiteral("Description"),
    };
    return kCaptions[section];
}

Qt::ItemFlags TVeskListModel::flags(const QModelIndex& index) const {
    // An invalid index is the empty area of the view, which accepts drops; among rows only folders
    // and the parent row accept them.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    const TVeskRowKind kind = RowKind(index.row());
    if (kind == TVeskRowKind::rkFolder || kind == TVeskRowKind::rkParent) f |= Qt::ItemIsDropEnabled;
    // The parent row is never renamed.
    if (Editable && index.column() == colName &&
        (kind == TVeskRowKind::rkFolder || kind == TVeskRowKind::rkFile))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TVeskListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Always returns false, so the model never changes a row; the new name leaves only as
    // NameEdited. Example: editing a.txt to an empty text or back to a.txt emits nothing.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString newName = value.toString();
    const std::string fromName = RowName(index.row());
    // The editor starts from the name as shown; left as it was, nothing is renamed.
    if (newName.isEmpty() || newName == ShownName(fromName)) return false;
    Q_EMIT NameEdited(RowKind(index.row()), fromName, newName);
    return false; // the rows show the server's names; the next listing brings the new one
}

// The lists are taken by value; each is released right after it is assigned, before the next one
// is.
void TVeskListModel::Reset(TVeskFileInfoList folders, TVeskFileInfoList files, bool parentRow,
                           TVeskSortBase sort, bool ascending) {
    Refill(
        [&](TPackedList& shownFolders, TPackedList& shownFiles) {
            shownFolders.Assign(folders);
            folders = {};
            shownFiles.Assign(files);
            files = {};
        },
        parentRow, sort, ascending);
}

// Resets both groups, with their orders and rank caches, and the type-ahead cache.
void TVeskListModel::DropRows() {
    folders_ = {};
    files_ = {};
    parentRow_ = false;
    upperNames_ = {};
    upperNamesBuilt_ = false;
}

void TVeskListModel::Refill(const std::function<void(TPackedList&, TPackedList&)>& fill, bool parentRow,
                            TVeskSortBase sort, bool ascending) {
    beginResetModel();
    // Size is read before the rows are dropped, so leaving a folder of 10000 or more entries
    // returns the freed memory.
    const bool large = folders_.entries.Count + files_.entries.Count >= kTrimRows;
    DropRows();
    if (large) ReturnFreedMemory();
    try {
        fill(folders_.entries, files_.entries);
        for (RowGroup* group : {&folders_, &files_}) {
            group->order = Identity(group->entries.Count);
            group->Sort(sort, ascending);
        }
    } catch (...) {
        // On failure the model ends empty, without a parent row, and the reset is still closed
        // before rethrowing, so views never stay inside an unfinished reset.
        DropRows();
        endResetModel();
        throw;
    }
    parentRow_ = parentRow;
    locale_ = QLocale();
    endResetModel();
}

// Only the orders change; a failure inside a sort leaves them as they were.
void TVeskListModel::Resort(TVeskSortBase sort, bool ascending) {
    beginResetModel();
    try {
        folders_.Sort(sort, ascending);
        files_.Sort(sort, ascending);
    } catch (...) {
        endResetModel();
        throw;
    }
    locale_ = QLocale();
    // Type-ahead names are kept in display order, so a new order makes them stale.
    upperNames_.clear();
    upperNamesBuilt_ = false;
    endResetModel();
}

// Maps a sort key to a display column for the header indicator: stFileType gives colType here,
// while SortColumn gives colFileType.
int TVeskListModel::ColumnOfSort(TVeskSortBase sort) {
    switch (sort) {
    case TVeskSortBase::stName:
        return colName;
    case TVeskSortBase::stSize:
        return colSize;
    case TVeskSortBase::stFileType:
        return colType;
    case TVeskSortBase::stDateTime:
        return colModified;
    case TVeskSortBase::stAttrib:
        return colAttributes;
    case TVeskSortBase::stOwner:
        return colOwner;
    case TVeskSortBase::stGroup:
        return colGroup;
    case TVeskSortBase::stDescription:
        return colDescription;
    case TVeskSortBase::stNone:
    case TVeskSortBase::stSymbolLink:
        break;
    }
    return -1;
}

void TVeskListModel::Clear() {
    const bool large = folders_.entries.Count + files_.entries.Count >= kTrimRows;
    beginResetModel();
    DropRows();
    endResetModel();
    if (large) ReturnFreedMemory();
}

void TVeskListModel::Repaint() {
    // Signals a change over the whole table without a reset, so selection, current row and scroll
    // position stay.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void TVeskListModel::TakeDescriptions(const TVeskFileInfoList& folders, const TVeskFileInfoList& files) {
    // The packed entries are made again with the new descriptions, in the same order.
    const auto take = [](TPackedList& shown, const TVeskFileInfoList& fresh) {
        // Descriptions are found by name; with duplicate names in the fresh list emplace keeps the
        // first, and shown entries with no match get an empty description.
        std::unordered_map<std::string_view, const std::string*> described;
        described.reserve(static_cast<std::size_t>(fresh.Count));
        for (int i = 0; i < fresh.Count; ++i)
            described.emplace(fresh.Name(i), &fresh.Text(i, ::corvane::colDescription));
        TPackedList next;
        for (int i = 0; i < shown.Count; ++i) {
            std::array<std::string_view, 8> texts;
            for (int column = 0; column < 8; ++column)
                texts[static_cast<std::size_t>(column)] = shown.Text(i, column);
            const auto found = described.find(shown.Name(i));
            texts[::corvane::colDescription] = found == described.end() ? std::string_view() : *found->second;
            next.Add(texts);
        }
        shown = std::move(next);
    };
    take(folders_.entries, folders);
    take(files_.entries, files);
    // Only the description ranks are stale; the shown order is kept, even when it was sorted by
    // description.
    for (RowGroup* group : {&folders_, &files_})
        group->ranks[::corvane::colDescription] = {};
    Repaint();
}

void TVeskListModel::BuildUpperNames() const {
    // Built lazily by the first search, in display order, folders then files, without the parent
    // row.
    if (upperNamesBuilt_) return;
    upperNames_.clear();
    upperNames_.reserve(static_cast<std::size_t>(folders_.entries.Count + files_.entries.Count));
    for (const RowGroup* group : {&folders_, &files_})
        for (const int entry : group->order) {
            const std::string_view name = group->entries.Name(entry);
            upperNames_.push_back(
                QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper());
        }
    upperNamesBuilt_ = true;
}

int TVeskListModel::FindPrefix(const QString& text, int startRow, bool wrap) const {
    BuildUpperNames();
    const int count = static_cast<int>(upperNames_.size());
    if (count == 0 || text.isEmpty()) return -1;
    const QString wanted = text.toUpper();
    // Positions here count from the first folder; the parent row, when present, shifts rows by
    // one.
    int start = startRow - (parentRow_ ? 1 : 0);
    if (start < 0) start = 0; // the parent row counts as the first entry
    if (start >= count) {
        if (!wrap) return -1;
        start = 0;
    }
    // Example: a parent row, upper names {DOCS, README, REPORT}, text re from row 0: start is 0,
    // index 1 matches and row 2 is returned. Without wrap the walk ends at the last name; with
    // wrap it stops on coming back to start.
    for (int i = start;;) {
        if (upperNames_[static_cast<std::size_t>(i)].startsWith(wanted)) return i + (parentRow_ ? 1 : 0);
        if (++i >= count) {
            if (!wrap) return -1;
            i = 0;
        }
        if (i == start) return -1;
    }
}

QModelIndexList TVeskListModel::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                      Qt::MatchFlags flags) const {
    // Only the type-ahead shape (display role, name column, one hit, prefix or fixed-string
    // matching) is answered by FindPrefix, and both kinds match by prefix; any other request goes
    // to the base search.
    const Qt::MatchFlags kind = flags & Qt::MatchTypeMask;
    if (role != Qt::DisplayRole || start.column() != colName || hits != 1 ||
        (kind != Qt::MatchStartsWith && kind != Qt::MatchFixedString))
        return QAbstractTableModel::match(start, role, value, hits, flags);
    const int row = FindPrefix(value.toString(), start.row(), flags.testFlag(Qt::MatchWrap));
    if (row < 0) return {};
    return {index(row, colName)};
}

} // namespace corvane
