/*
 * Paints items through OnDrawItem when set; a false return or a thrown exception falls back to
 * standard styled painting.
 */
#include "controls/FtpListViewDelegate.h"

namespace corvane {

void TVeskListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (OnDrawItem) {
        try {
            if (OnDrawItem(painter, option, index)) return;
        } catch (...) {
        }
    }
    QStyledItemDelegate::paint(painter, option, index);
}

} // namespace corvane
