/*
 * Picks a font whose printable ASCII glyphs all share one advance, trying the preferred font first
 * and then each installed family.
 */
#include "controls/MonoFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>

namespace corvane {

bool HasOneGlyphWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
    // A zero or negative width for 'M' means no usable metrics, so the font counts as not
    // monospaced.
    if (width <= 0) return false;
    for (char c = 0x20; c < 0x7F; ++c)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(c)), width)) return false;
    return true;
}

QFont MonospacedFont(const QFont& preferred) {
    if (HasOneGlyphWidth(preferred)) return preferred;
    const QStringList families = QFontDatabase::families();
    // There are two passes: families flagged fixed-pitch first, then the rest. Each candidate
    // copies `preferred`, so only the family changes.
    for (const bool flagged : {true, false}) {
        for (const QString& family : families) {
            if (QFontDatabase::isFixedPitch(family) != flagged) continue;
            QFont candidate = preferred;
            candidate.setFamilies({family});
            if (HasOneGlyphWidth(candidate)) return candidate;
        }
    }
    return preferred;
}

QFont MonospacedFont() {
    return MonospacedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

} // namespace corvane
