// The transfer window's texts: sizes in decimal units, durations, shortened names.
#include <QLocale>
#include <gtest/gtest.h>

#include "app/transfers/TransferFormat.h"

using namespace corvane;

namespace {

// Each test checks FormatSize, FormatDuration, FormatSpeed or ShortenText against fixed texts; the
// fixture sets the default locale to US English so the speed's thousands comma and decimal point
// do not depend on the machine.
struct TransferTexts : ::testing::Test {
    TransferTexts() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

TEST_F(TransferTexts, SizesUseDecimalUnitsWithoutGrouping) {
    // Below 1000 bytes the count stays plain; from 1000 it divides by 1000 with two decimals, so
    // 999999 rounds to 1000.00 Kb, and no unit lies above Mb.
    const struct {
        std::int64_t bytes;
        const char* text;
    } kCases[] = {
        {0, "0 bytes"},         {999, "999 bytes"},   {-5, "-5 bytes"},     {1000, "1.00 Kb"},
        {999999, "1000.00 Kb"}, {1000000, "1.00 Mb"}, {1234567, "1.23 Mb"}, {5000000000, "5000.00 Mb"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST_F(TransferTexts, DurationsInMinutesUpToAnHourThenHours) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } kCases[] = {
        {0, "0 minutes 0 seconds"},    {42, "0 minutes 42 seconds"},   {59, "0 minutes 59 seconds"},
        {60, "1 minutes 0 seconds"},   {3600, "60 minutes 0 seconds"}, {3601, "1 hour(s) 0 minutes"},
        {3661, "1 hour(s) 1 minutes"}, {-3, "0 minutes -3 seconds"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatDuration(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(TransferTexts, SpeedsAreGroupedWithTwoDecimals) {
    EXPECT_EQ(FormatSpeed(1234.567).toStdString(), "1,234.57");
    EXPECT_EQ(FormatSpeed(0).toStdString(), "0.00");
}

TEST_F(TransferTexts, LongNamesAreShortenedAfter35Characters) {
    const QString name35(35, QLatin1Char('n'));
    EXPECT_EQ(ShortenText(name35), name35);
    const QString name36 = name35 + QStringLiteral("x");
    // Names over 35 characters keep their first 32 and gain two dots.
    EXPECT_EQ(ShortenText(name36), name35.left(32) + QStringLiteral(".."));
}

} // namespace
