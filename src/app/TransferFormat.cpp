/*
 * Turns names, byte counts, seconds and rates into short display texts, with numbers in the user's
 * locale.
 */
#include "app/TransferFormat.h"

#include <QLocale>

namespace corvane {
namespace {

// Two decimals without group separators, so 1500000 bytes become "1.50 Mb" in an English locale.
QString Fixed2(double value) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

} // namespace

// A text over 35 characters keeps its first 32 plus "..", 34 in all.
QString ShortenText(const QString& text) {
    if (text.size() <= 35) return text;
    return text.left(32) + QStringLiteral("..");
}

// Decimal steps: 999 gives "999 bytes", 1000 gives "1.00 Kb".
QString FormatSize(std::int64_t bytes) {
    if (bytes >= 1000000) return Fixed2(static_cast<double>(bytes) / 1000000.0) + QStringLiteral(" Mb");
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" bytes");
    return Fixed2(static_cast<double>(bytes) / 1000.0) + QStringLiteral(" Kb");
}

// Exactly 3600 still reads "60 minutes 0 seconds"; 3661 gives "1 hour(s) 1 minutes".
QString FormatDuration(std::int64_t seconds) {
    if (seconds < 60) return QStringLiteral("0 minutes %1 seconds").arg(seconds);
    if (seconds <= 3600) return QStringLiteral("%1 minutes %2 seconds").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 hour(s) %2 minutes").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// Unlike Fixed2 this keeps group separators: 1234.5 gives "1,234.50" in an English locale.
QString FormatSpeed(double kilobytesPerSecond) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(kilobytesPerSecond, 'f', 2);
}

} // namespace corvane
