#pragma once
// The file list's rows: an on-demand table over the view's own copies of a folder's
// sub-folders and files. Texts and icons are made only when a view asks for a row;
// the copies change only through Reset() and Refill(), so nothing the engine does to its
// own lists (a folder scan, say) disturbs the rows on show. The copies are packed
// (TPackedList) and never reordered: a sort makes a new order of their entries, and
// the name ranks it needs are made once per copy.
#include <QAbstractTableModel>
#include <QLocale>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "listing/FileInfoList.h"
#include "listing/PackedList.h"

namespace corvane {

enum class TVeskSortBase {
    stNone,
    stAttrib,
    stDateTime,
    stDescription,
    stName,
    stSize,
    stSymbolLink,
    stOwner,
    stGroup,
    stFileType,
};

enum class TVeskRowKind { rkNone, rkParent, rkFolder, rkFile };

class TVeskListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        colName,
        colSize,
        colType,
        colModified,
        colAttributes,
        colOwner,
        colGroup,
        colDescription,
        kColumnCount
    };
    static constexpr int kColumnWidths[kColumnCount] = {200, 84, 108, 130, 80, 80, 80, 128};

    explicit TVeskListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Type-ahead: a prefix test on the upper-cased names, from `start`, wrapping on request.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
                          Qt::MatchFlags flags) const override;

    // Sorts the two lists with the given key and shows them.
    void Reset(TVeskFileInfoList folders, TVeskFileInfoList files, bool parentRow, TVeskSortBase sort,
               bool ascending);
    // Drops the rows it holds, has `fill` make the new lists in their place and sorts them:
    // on a large folder the old rows, the engine's lists and the new ones never coexist.
    // A failure leaves no rows.
    void Refill(const std::function<void(TPackedList& folders, TPackedList& files)>& fill, bool parentRow,
                TVeskSortBase sort, bool ascending);
    // Sorts the rows it holds again, by another key or the other way round.
    void Resort(TVeskSortBase sort, bool ascending);
    // The column a sort key sorts by; -1 for keys no column shows.
    static int ColumnOfSort(TVeskSortBase sort);
    void Clear();
    // Redraws every row (descriptions filled in later).
    void Repaint();
    // Descriptions as the engine's lists hold them now (an index file arrived), by name;
    // then a repaint.
    void TakeDescriptions(const TVeskFileInfoList& folders, const TVeskFileInfoList& files);

    bool HasParentRow() const { return parentRow_; }
    TVeskRowKind RowKind(int row) const;
    // The name of a folder or file row as bytes; empty for the parent row and outside.
    std::string RowName(int row) const;
    // The entries in the order the server sent them (not in the order shown).
    const TPackedList& Folders() const { return folders_.entries; }
    const TPackedList& Files() const { return files_.entries; }
    // The row whose entry starts with `text` (case-insensitive), from `startRow`; -1 when none.
    int FindPrefix(const QString& text, int startRow, bool wrap) const;

    bool Editable = false;

Q_SIGNALS:
    // An in-place edit of a name ended with a new text; the rows themselves do not change.
    void NameEdited(corvane::TVeskRowKind kind, const std::string& fromName, const QString& newName);

private:
    // One group of rows: its entries and the order they are shown in.
    struct RowGroup {
        TPackedList entries;
        std::vector<int> order; // order[k]: the entry shown k-th in the group
        // Ranks by entry of a column's keys (type names and date keys for those sorts),
        // made on its first sort; sizes are numbers and are not ranked.
        std::array<std::vector<int>, colFileType + 1> ranks;
        QLocale ranksLocale;
        void Sort(TVeskSortBase sort, bool ascending);
        int At(int k) const { return order[static_cast<std::size_t>(k)]; }
    };
    void BuildUpperNames() const;
    void DropRows();
    // The group and entry of a folder or file row.
    const RowGroup& GroupOf(TVeskRowKind kind) const {
        return kind == TVeskRowKind::rkFile ? files_ : folders_;
    }
    int EntryOf(int row, TVeskRowKind kind) const;

    RowGroup folders_, files_;
    bool parentRow_ = false;
    QLocale locale_;
    mutable std::vector<QString> upperNames_; // made on the first search after a reset
    mutable bool upperNamesBuilt_ = false;
};

// Sorts a list as the file list sorts it (type names through the per-extension cache).
void SortEntries(TVeskFileInfoList& list, TVeskSortBase sort, bool ascending);

} // namespace corvane
