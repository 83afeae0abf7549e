#pragma once
// Whether a font lines text up in columns, judged by what it draws: runs of narrow,
// wide and punctuation characters of one length take one width.
#include <QFont>
#include <QFontMetricsF>
#include <QString>

namespace corvane::test {

inline bool ColumnsLineUp(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii"));
    for (const char* run : {"WWWWWWWWWW", "..........", "0123456789", "          ", "AF:09:c3:7e"})
        if (!qFuzzyCompare(metrics.horizontalAdvance(QString::fromLatin1(run).left(10)), width)) return false;
    return width > 0;
}

} // namespace corvane::test
