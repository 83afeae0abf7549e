#pragma once
// The texts of the transfer window: sizes, durations and shortened names.
#include <QString>

#include <cstdint>

namespace corvane {

// Longer than 35 characters: the first 32 and "..".
QString ShortenText(const QString& text);
// Decimal units: "999 bytes", "1.00 Kb", "1000.00 Kb", "1.00 Mb" (the locale's decimal
// separator, no grouping).
QString FormatSize(std::int64_t bytes);
// "0 minutes 42 seconds", "60 minutes 0 seconds" (up to an hour), "1 hour(s) 1 minutes".
QString FormatDuration(std::int64_t seconds);
// Kilobytes per second with the locale's grouping and two decimals.
QString FormatSpeed(double kilobytesPerSecond);

} // namespace corvane
