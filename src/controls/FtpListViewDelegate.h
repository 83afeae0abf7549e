#pragma once
// The file list's item delegate: a paint hook for the window (return true when the
// hook drew the item itself) and the editor the in-place rename uses.
#include <QStyledItemDelegate>

#include <functional>

namespace corvane {

class TVeskListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using DrawItemEvent = std::function<bool(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)>;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    DrawItemEvent OnDrawItem;
};

} // namespace corvane
