// Date columns that do not start with a month name. They are read into the same text
// that month-name dates get (month/day/year and a 12-hour time, "1/15/2003 10:30 AM"),
// so that no entry is lost for its date; what cannot be read becomes "1/1/80 12:00".
//   VMS  15-JAN-2003 10:30:45.12     VM  03/15/03 10:30:00  or  2003-03-15 10:30:00
//   DOS  01-15-03 10:30AM (kept as the server wrote it), 01-15-2003 14:05, 2003-01-15 14:05
#include <array>
#include <optional>

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

// A calendar date with the year in full (Year and IsoDate give four-digit years) and, once Checked
// has passed it, month 1..12 and day 1..31; the day is not checked against the month.
struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A run of 1..maxDigits digits that is the whole text.
std::optional<int> Number(std::string_view text, std::size_t maxDigits) {
    // Capping the length keeps the value within int: callers pass at most 6 digits, so "999999" is
    // the largest. Empty text, a sign or a blank is refused.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Two-digit years: 70-99 are 19xx, the rest 20xx.
int FullYear(std::string_view digits, int year) {
    // A four-digit year is kept as written. Two digits pivot at 70, so "85" gives 1985 and "03"
    // gives 2003.
    if (digits.size() == 4) return year;
    return year >= 70 ? 1900 + year : 2000 + year;
}

std::optional<int> Year(std::string_view text) {
    // Only two- or four-digit years are read; "3" or "003" is refused rather than guessed.
    if (text.size() != 2 && text.size() != 4) return std::nullopt;
    const auto year = Number(text, 4);
    if (!year) return std::nullopt;
    return FullYear(text, *year);
}

std::optional<CivilDate> Checked(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
    // Any missing part makes the whole date unreadable. The day is held only to 1..31, so 2/31
    // passes.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return CivilDate{*year, *month, *day};
}

// Splits "a<sep>b<sep>c" into three parts.
std::optional<std::array<std::string_view, 3>> ThreeParts(std::string_view text, char sep) {
    // Needs exactly two separators: "1-2" and "1-2-3-4" both fail. Empty parts pass here and are
    // refused later by Number.
    const std::size_t first = text.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find(sep, first + 1);
    if (second == std::string_view::npos || text.find(sep, second + 1) != std::string_view::npos)
        return std::nullopt;
    return std::array<std::string_view, 3>{text.substr(0, first), text.substr(first + 1, second - first - 1),
                                           text.substr(second + 1)};
}

std::optional<int> MonthFromName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3) return std::nullopt;
    std::array<char, 3> lower{};
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = name[i];
        // ASCII letters are lowered so that "JAN", "Jan" and "jan" all give 1.
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (std::string_view(lower.data(), 3) == kMonths[i]) return static_cast<int>(i) + 1;
    return std::nullopt;
}

struct ClockTime {
    int hour = 0;
    int minute = 0;
};

// hh:mm, optionally followed by :ss and .cc, which are dropped.
std::optional<ClockTime> Clock(std::string_view text) {
    // For "10:30:45.12" the hour is "10" and rest is "30:45.12". The minute is 30, and ":45.12"
    // leaves seconds "45" and hundredths "12"; those two are only checked to be digits and are not
    // kept.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = Number(text.substr(0, colon), 2);
    const std::string_view rest = text.substr(colon + 1);
    const auto minute = Number(rest.substr(0, 2), 2);
    // rest.size() < 2 refuses a one-digit minute such as "10:3", which Number alone would accept
    // as 3.
    if (!hour || !minute || rest.size() < 2 || *hour > 23 || *minute > 59) return std::nullopt;
    std::string_view seconds = rest.substr(2);
    if (!seconds.empty()) {
        // Anything after the minutes other than ":ss" makes the time unreadable, so "10:30AM" is
        // refused here.
        if (seconds.front() != ':') return std::nullopt;
        seconds.remove_prefix(1);
        const std::size_t dot = seconds.find('.');
        if (!Number(seconds.substr(0, dot), 2)) return std::nullopt;
        if (dot != std::string_view::npos && !Number(seconds.substr(dot + 1), 6)) return std::nullopt;
    }
    return ClockTime{*hour, *minute};
}

// "m/d/yyyy time"; a missing or unreadable time reads as midnight, as for a year-only date.
std::string DateText(const std::optional<CivilDate>& date, std::string_view time) {
    if (!date) return std::string(kUnreadableDate);
    // No zero padding is added: {2003, 1, 5} with "10:30" gives "1/5/2003 10:30 AM".
    std::string text = std::to_string(date->month) + '/' + std::to_string(date->day) + '/' +
                       std::to_string(date->year) + ' ';
    const auto clock = Clock(time);
    text += clock ? TwelveHourText(clock->hour, clock->minute) : std::string("12:00 AM");
    return text;
}

// yyyy-mm-dd
std::optional<CivilDate> IsoDate(std::string_view text) {
    // Each part must have its exact width, so "2019-7-4" is not read as ISO and falls through to
    // the other readers.
    const auto parts = ThreeParts(text, '-');
    if (!parts || (*parts)[0].size() != 4 || (*parts)[1].size() != 2 || (*parts)[2].size() != 2)
        return std::nullopt;
    return Checked(Number((*parts)[0], 4), Number((*parts)[1], 2), Number((*parts)[2], 2));
}

// mm<sep>dd<sep>yy or mm<sep>dd<sep>yyyy
std::optional<CivilDate> MonthFirstDate(std::string_view text, char sep) {
    const auto parts = ThreeParts(text, sep);
    if (!parts) return std::nullopt;
    // The last part is the year, so "03-15-03" gives March 15, 2003. A four-digit first part fails
    // Number's two-digit limit.
    return Checked(Year((*parts)[2]), Number((*parts)[0], 2), Number((*parts)[1], 2));
}

// MON-DD-YYYY
std::optional<CivilDate> MonthNameFirstDate(std::string_view text) {
    const auto parts = ThreeParts(text, '-');
    // Only a four-digit year is accepted, as in "JAN-15-2003".
    if (!parts || (*parts)[2].size() != 4) return std::nullopt;
    return Checked(Year((*parts)[2]), MonthFromName((*parts)[0]), Number((*parts)[1], 2));
}

} // namespace

std::string TwelveHourText(int hour, int minute) {
    // Hours 0 and 12 both show as 12, and 13 shows as 1. The minute is written as two digits, so
    // it must be 0..59: (13, 5) gives "1:05 PM".
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    std::string text = std::to_string(shown);
    text += ':';
    text += static_cast<char>('0' + minute / 10);
    text += static_cast<char>('0' + minute % 10);
    text += hour >= 12 ? " PM" : " AM";
    return text;
}

std::string CivilDateText(int year, int month, int day, int hour, int minute) {
    return std::to_string(month) + '/' + std::to_string(day) + '/' + std::to_string(year) + ' ' +
           TwelveHourText(hour, minute);
}

std::optional<std::string> NumericListDate(std::string_view date, std::string_view time) {
    // The forms are tried in turn. ISO comes first, then year-first with "/": the four-character
    // first part tells "2019/07/04" from "07/04/2019". Month-first with "-" and with "/" follow,
    // and a month name comes last.
    auto civil = IsoDate(date);
    if (!civil) {
        const auto parts = ThreeParts(date, '/');
        if (parts && (*parts)[0].size() == 4)
            civil = Checked(Number((*parts)[0], 4), Number((*parts)[1], 2), Number((*parts)[2], 2));
    }
    if (!civil) civil = MonthFirstDate(date, '-');
    if (!civil) civil = MonthFirstDate(date, '/');
    if (!civil) civil = MonthNameFirstDate(date);
    // Unlike DateText, a time that is given but cannot be read refuses the whole date rather than
    // reading as midnight; only an empty time means midnight.
    if (!civil || (!time.empty() && !Clock(time))) return std::nullopt;
    return DateText(civil, time);
}

bool StartsUnixDate(std::string_view first, std::string_view second, std::string_view third) {
    // An ISO date alone is enough; the other two fields are not looked at.
    if (IsoDate(first)) return true;
    if (!MonthFromName(first) || !Number(second, 2)) return false;
    // "Oct 2 10:59" passes on its clock time and "Mar 03 2003" on its four-digit year.
    return Clock(third) || (third.size() == 4 && Number(third, 4));
}

std::string FullListDate(std::string_view month, std::string_view day, std::string_view time,
                         std::string_view year) {
    // A two-digit year is refused here even though Year would accept it.
    if (year.size() != 4) return std::string(kUnreadableDate);
    return DateText(Checked(Year(year), MonthFromName(month), Number(day, 2)), time);
}

std::string VmsListDate(std::string_view date, std::string_view time) {
    const auto parts = ThreeParts(date, '-');
    if (!parts) return std::string(kUnreadableDate);
    // VMS writes the day first and the month as a name: "15-JAN-2003" gives day 15, month 1, year
    // 2003.
    return DateText(Checked(Year((*parts)[2]), MonthFromName((*parts)[1]), Number((*parts)[0], 2)), time);
}

std::string VmListDate(std::string_view date, std::string_view time) {
    auto civil = IsoDate(date);
    // ISO is tried first, then the "03/15/03" form; month-first dates separated by "-" are not
    // read here.
    if (!civil) civil = MonthFirstDate(date, '/');
    return DateText(civil, time);
}

std::string DosListDate(std::string_view date, std::string_view time) {
    std::string monthFirst;
    // An ISO date is rewritten month first, so both branches hand DosDateTime the same shape:
    // "2003-01-15" becomes "01-15-2003".
    if (const auto iso = IsoDate(date)) {
        monthFirst = std::string(date.substr(5, 2)) + '-' + std::string(date.substr(8, 2)) + '-' +
                     std::string(date.substr(0, 4));
    } else {
        // The separator is taken from index 2, and date[5] must match it, which needs a two-digit
        // month and day: "01-15-03" passes, "1-15-03" does not.
        const char sep = date.size() > 2 ? date[2] : '-';
        if ((sep != '-' && sep != '/') || date.size() < 8 || !MonthFirstDate(date, sep) || date[5] != sep)
            return std::string(kUnreadableDate);
        monthFirst = std::string(date);
    }
    // Only the first five characters go to Clock. time[2] == ':' needs a two-digit hour, so
    // "9:30AM" is unreadable.
    const auto clock = Clock(time.substr(0, 5));
    if (!clock || time.size() < 5 || time[2] != ':') return std::string(kUnreadableDate);
    if (time.size() == 5) {
        // 24-hour servers: no AM/PM mark to split off; the date and time as written.
        std::string text = DosDateTime(monthFirst, time);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    const std::string_view mark = time.substr(5);
    // Whatever follows the minutes must be exactly one of these four marks, so "10:30:45" or
    // "10:30Am" gives the unreadable date.
    if (mark != "AM" && mark != "PM" && mark != "am" && mark != "pm") return std::string(kUnreadableDate);
    return DosDateTime(monthFirst, time);
}

} // namespace corvane::listparse
