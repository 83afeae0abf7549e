#include "controls/FtpListViewModel.h"

#include <string_view>
#include <unordered_map>

#include <QIcon>

#include <utility>

#include "controls/FtpListViewTypes.h"
#include "listing/FileInfoSort.h"

namespace corvane {

namespace {

const QString kParentDirectory = QStringLiteral("Parent Directory");
const QString kFileFolder = QStringLiteral("File Folder");
const std::string kNoName;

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

QString Text(const TVeskFileInfoList& list, int index, int column) {
    return ShownName(list.Columns[static_cast<std::size_t>(column)][static_cast<std::size_t>(index)]);
}

} // namespace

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
    for (auto& texts : list.Columns) {
        for (std::size_t k = 0; k < order.size(); ++k)
            sorted[k] = std::move(texts[static_cast<std::size_t>(order[k])]);
        texts.swap(sorted);
    }
}

TVeskListModel::TVeskListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TVeskListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return (parentRow_ ? 1 : 0) + folders_.Count + files_.Count;
}

int TVeskListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

TVeskRowKind TVeskListModel::RowKind(int row) const {
    if (row < 0 || row >= rowCount()) return TVeskRowKind::rkNone;
    if (parentRow_ && row == 0) return TVeskRowKind::rkParent;
    return row - (parentRow_ ? 1 : 0) < folders_.Count ? TVeskRowKind::rkFolder : TVeskRowKind::rkFile;
}

const std::string& TVeskListModel::RowName(int row) const {
    const int entry = row - (parentRow_ ? 1 : 0);
    switch (RowKind(row)) {
    case TVeskRowKind::rkFolder:
        return folders_.Name(entry);
    case TVeskRowKind::rkFile:
        return files_.Name(entry - folders_.Count);
    default:
        return kNoName;
    }
}

QVariant TVeskListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    const TVeskRowKind kind = RowKind(row);
    if (kind == TVeskRowKind::rkNone) return {};
    if (role == Qt::TextAlignmentRole)
        return column == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    const int entry = row - (parentRow_ ? 1 : 0);
    const bool folder = kind != TVeskRowKind::rkFile;
    const TVeskFileInfoList& list = kind == TVeskRowKind::rkFolder ? folders_ : files_;
    const int at = kind == TVeskRowKind::rkFile ? entry - folders_.Count : entry;

    if (role == Qt::DecorationRole) {
        if (column != colName) return {};
        return folder ? CachedFolderIcon() : CachedTypeIcon(list.Name(at));
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    if (kind == TVeskRowKind::rkParent) return column == colName ? QVariant(kParentDirectory) : QVariant();
    switch (column) {
    case colName:
        return Text(list, at, ::corvane::colName);
    case colSize:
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
    static const QString kCaptions[kColumnCount] = {
        QStringLiteral("Name"),     QStringLiteral("Size"),        QStringLiteral("Type"),
        QStringLiteral("Modified"), QStringLiteral("Attributes"),  QStringLiteral("Owner"),
        QStringLiteral("Group"),    QStringLiteral("Description"),
    };
    return kCaptions[section];
}

Qt::ItemFlags TVeskListModel::flags(const QModelIndex& index) const {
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
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString newName = value.toString();
    const std::string fromName = RowName(index.row());
    // The editor starts from the name as shown; left as it was, nothing is renamed.
    if (newName.isEmpty() || newName == ShownName(fromName)) return false;
    Q_EMIT NameEdited(RowKind(index.row()), fromName, newName);
    return false; // the rows show the server's names; the next listing brings the new one
}

void TVeskListModel::Reset(TVeskFileInfoList folders, TVeskFileInfoList files, bool parentRow,
                           TVeskSortBase sort, bool ascending) {
    // Sorted before the reset: a failure leaves the rows as they were.
    SortEntries(folders, sort, ascending);
    SortEntries(files, sort, ascending);
    beginResetModel();
    folders_ = std::move(folders);
    files_ = std::move(files);
    parentRow_ = parentRow;
    locale_ = QLocale();
    upperNames_.clear();
    upperNamesBuilt_ = false;
    endResetModel();
}

// In place: copying 100,000 rows cost a third of a click's sort. A failure inside a sort
// happens before any text moves, so the rows stay whole either way.
void TVeskListModel::Resort(TVeskSortBase sort, bool ascending) {
    beginResetModel();
    try {
        SortEntries(folders_, sort, ascending);
        SortEntries(files_, sort, ascending);
    } catch (...) {
        endResetModel();
        throw;
    }
    locale_ = QLocale();
    upperNames_.clear();
    upperNamesBuilt_ = false;
    endResetModel();
}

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
    Reset({}, {}, false, TVeskSortBase::stNone, true);
}

void TVeskListModel::Repaint() {
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

void TVeskListModel::TakeDescriptions(const TVeskFileInfoList& folders, const TVeskFileInfoList& files) {
    const auto take = [](TVeskFileInfoList& shown, const TVeskFileInfoList& fresh) {
        std::unordered_map<std::string_view, const std::string*> described;
        described.reserve(static_cast<std::size_t>(fresh.Count));
        for (int i = 0; i < fresh.Count; ++i)
            described.emplace(fresh.Name(i), &fresh.Text(i, ::corvane::colDescription));
        for (int i = 0; i < shown.Count; ++i) {
            const auto found = described.find(shown.Name(i));
            shown.SetColumnText(i, ::corvane::colDescription,
                                found == described.end() ? std::string() : *found->second);
        }
    };
    take(folders_, folders);
    take(files_, files);
    Repaint();
}

void TVeskListModel::BuildUpperNames() const {
    if (upperNamesBuilt_) return;
    upperNames_.clear();
    upperNames_.reserve(static_cast<std::size_t>(folders_.Count + files_.Count));
    for (const TVeskFileInfoList* list : {&folders_, &files_})
        for (const std::string& name : list->Columns[::corvane::colName])
            upperNames_.push_back(QString::fromUtf8(name).toUpper());
    upperNamesBuilt_ = true;
}

int TVeskListModel::FindPrefix(const QString& text, int startRow, bool wrap) const {
    BuildUpperNames();
    const int count = static_cast<int>(upperNames_.size());
    if (count == 0 || text.isEmpty()) return -1;
    const QString wanted = text.toUpper();
    int start = startRow - (parentRow_ ? 1 : 0);
    if (start < 0) start = 0; // the parent row counts as the first entry
    if (start >= count) {
        if (!wrap) return -1;
        start = 0;
    }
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
    const Qt::MatchFlags kind = flags & Qt::MatchTypeMask;
    if (role != Qt::DisplayRole || start.column() != colName || hits != 1 ||
        (kind != Qt::MatchStartsWith && kind != Qt::MatchFixedString))
        return QAbstractTableModel::match(start, role, value, hits, flags);
    const int row = FindPrefix(value.toString(), start.row(), flags.testFlag(Qt::MatchWrap));
    if (row < 0) return {};
    return {index(row, colName)};
}

} // namespace corvane
