/*
 * Turns byte counts, durations, speeds and long names into the transfer window's texts. Sizes and
 * speeds take the default QLocale's decimal separator, and durations reuse the connection bar's
 * online-time text.
 */
#include "app/transfers/TransferFormat.h"

#include <QLocale>

#include "app/window/ConnectionText.h"

namespace corvane {
namespace {

QString Fixed2(double value) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

} // namespace

QString ShortenText(const QString& text) {
    if (text.size() <= 35) return text;
    return text.left(32) + QStringLiteral("..");
}

QString FormatSize(std::int64_t bytes) {
    // Only a million bytes or more counts as Mb: 1500000 gives "1.50 Mb", while 999999 gives
    // "1000.00 Kb". Negative counts fall to the bytes branch.
    if (bytes >= 1000000) return Fixed2(static_cast<double>(bytes) / 1000000.0) + QStringLiteral(" Mb");
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" bytes");
    return Fixed2(static_cast<double>(bytes) / 1000.0) + QStringLiteral(" Kb");
}

// The online time of the status bar follows the same rules.
QString FormatDuration(std::int64_t seconds) {
    return FormatOnlineTime(seconds);
}

QString FormatSpeed(double kilobytesPerSecond) {
    QLocale locale;
    // Fixed2 sets OmitGroupSeparator but this clears it, so 1234.5 shows grouped, as "1,234.50" in
    // an English locale.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(kilobytesPerSecond, 'f', 2);
}

} // namespace corvane
