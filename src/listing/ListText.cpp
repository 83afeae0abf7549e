// Text, URL and date helpers. Inputs are raw bytes from servers and users: every
// piece is clamped to what the text holds, and dates that cannot be read become
// kUnreadableDate rather than an error.
#include "listing/ListText.h"

#include <QChar>
#include <QDate>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "listing/TextPieces.h"
#include "platform/Folders.h"
#include "platform/Shell.h"

namespace corvane {
namespace {

using pieces::AllDigits;
using pieces::CharAt;
using pieces::Copy;
using pieces::LowerAscii;
using pieces::TrimControl;
using pieces::UpperAscii;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point the UTF-8 bytes at `at` encode and how many bytes it takes; 0 bytes
// for anything else (a stray byte, a cut, overlong or surrogate sequence).
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    // Every caller passes an `at` below text.size(); the lambda reads bytes as unsigned so lead
    // and continuation tests see values 0x80 to 0xFF.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // Sequence length, the lead byte's payload bits and the least value the length may carry.
    std::size_t count = 0;
    char32_t c = 0;
    char32_t least = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms,
    // and 0xF5 and above because they would exceed 0x10FFFF. Stray continuation bytes (0x80 to
    // 0xBF) land in the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        c = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        c = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        c = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, before any continuation byte is
    // read.
    if (at + count > text.size()) return 0;
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80) return 0;
        // Each continuation byte adds six bits. For example, E2 82 AC gives 0x2, then 0x82, then
        // 0x20AC, which is at least 0x800, so it decodes with length 3.
        c = (c << 6) | (byte(at + i) & 0x3Fu);
    }
    // This rejects overlong forms such as E0 80 80 (value 0 is below 0x800) and surrogates such as
    // ED A0 80 (0xD800). Either way `length` stays 0.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    length = count;
    return c;
}

// This encoder is the inverse of DecodeUtf8. The callers here pass it only decoded code points or
// U+FFFD, so no value above 0x10FFFF reaches the four-byte branch.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Invisible characters that change how the text around them reads. The zero-width
// joiners stay: scripts and emoji need them and they move nothing.
bool InvisibleFormat(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

std::string Shown(std::string_view bytes, bool keepLineEnds) {
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    char escape[16];
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 0;
        const char32_t c = DecodeUtf8(bytes, at, length);
        if (length == 0) {
            AppendUtf8(out, 0xFFFD);
            ++at;
            continue;
        }
        at += length;
        if (keepLineEnds && (c == U'\t' || c == U'\r' || c == U'\n')) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            out += escape;
        } else if (InvisibleFormat(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            // This copies the source bytes rather than re-encoding `c`. That is the same thing,
            // since DecodeUtf8 accepts only shortest forms.
            out.append(bytes.substr(at - length, length));
        }
    }
    return out;
}

// This holds values read once per process. `ready` tells Startup whether they still have to be
// read.
struct StartupValues {
    bool ready = false;
    std::string year;
    std::string windowsDirectory;
};

// A function-local static gives one shared instance, created on first call.
StartupValues& StoredStartup() {
    static StartupValues values;
    return values;
}

// The year is taken from the current date when this runs. Listings formatted later keep that year
// even after the calendar year changes.
void ReadStartupValues(StartupValues& values) {
    values.ready = true;
    values.year = std::to_string(QDate::currentDate().year());
    values.windowsDirectory = platform::CacheFolder().toStdString();
}

// The values are filled lazily on first use unless InitListingStartup or
// SetStartupValuesForTesting already marked them ready.
const StartupValues& Startup() {
    StartupValues& values = StoredStartup();
    if (!values.ready) ReadStartupValues(values);
    return values;
}

// The locale separators are read once: listings are formatted line by line.
const std::string& DateSeparator() {
    static const std::string separator = platform::LocaleDateSeparator().toStdString();
    return separator;
}

const std::string& TimeSeparator() {
    static const std::string separator = platform::LocaleTimeSeparator().toStdString();
    return separator;
}

// Only as many letters as needed are looked at. Any word starting with A other than "Ap" gives
// August, and "Ju" with third letter n gives June, otherwise July. "Ma" with third letter r gives
// March, otherwise May. An unknown first letter gives an empty view, which callers treat as
// unreadable.
std::string_view MonthNumber(std::string_view text) {
    const char second = LowerAscii(CharAt(text, 1));
    const char third = LowerAscii(CharAt(text, 2));
    switch (UpperAscii(CharAt(text, 0))) {
    case 'A':
        return second == 'p' ? "4" : "8";
    case 'D':
        return "12";
    case 'F':
        return "2";
    case 'J':
        return second == 'a' ? "1" : (third == 'n' ? "6" : "7");
    case 'M':
        return third == 'r' ? "3" : "5";
    case 'N':
        return "11";
    case 'O':
        return "10";
    case 'S':
        return "9";
    default:
        return {};
    }
}

// For example, 7 gives "07". Values of 100 or more keep all their digits.
std::string TwoDigits(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

} // namespace

// For example, "a%20b" gives "a b" and "%4" at the end stays "%4". In "%zz" the "%" is dropped and
// the text reads "zz". Decoded bytes may form any value, including 0.
std::string DecodeUrlText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) { // a trailing "%" stays
            result += '%';
            break;
        }
        const int high = HexValue(text[i + 1]);
        if (high < 0) { // "%" before a non-hex character is dropped
            result += text[i + 1];
            i += 2;
            continue;
        }
        if (i + 2 >= text.size()) { // "%" and one hex digit at the end stay as they are
            result.append(text.substr(i, 2));
            break;
        }
        const int low = HexValue(text[i + 2]);
        if (low < 0) { // "%4z": the "%" is dropped, "4z" stays
            result += text[i + 1];
            i += 2;
            continue;
        }
        result += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return result;
}

// The user name is compared without ASCII case, so "Anonymous" and "FTP" also leave out the
// credentials. The password is inserted as it stands, and the default port 21 is left out.
std::string SiteUrl(std::string_view server, std::uint16_t port, std::string_view user,
                    std::string_view password) {
    const std::string lowerUser = LowerAscii(user);
    std::string result = "ftp://";
    if (lowerUser != "anonymous" && lowerUser != "ftp") {
        result.append(user).append(":").append(password).append("@");
    }
    result.append(server);
    if (port != 21) result.append(":").append(std::to_string(port));
    return result;
}

// For example, "C:\dir\f" gives "/dir/f" and "/C:/dir" gives "/dir". This relies on Copy taking a
// 1-based start, as the calls in DosDateTime do.
std::string StripDrivePrefix(std::string_view path) {
    if (!path.empty() && path.front() == '/')
        return std::string(Copy(path, 4, static_cast<long>(path.size())));
    std::string result(Copy(path, 3, static_cast<long>(path.size())));
    for (char& c : result)
        if (c == '\\') c = '/';
    return result;
}

// Leading blanks and one "+" are skipped. The rest must be all digits that fit a 32-bit signed
// value; a sign-only, empty, overflowing or trailing-text input gives kUnreadableDate.
std::string UnixTimeToText(std::string_view seconds) {
    std::string_view digits = seconds;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::string(kUnreadableDate);

    // Civil date from days since 1970-01-01 (Gregorian, proleptic).
    const std::int64_t total = value;
    std::int64_t days = total / 86400;
    std::int64_t rest = total % 86400;
    // C++ division truncates toward zero, so a negative value is moved back one day. For example,
    // -1 gives days -1 and rest 86399, which is 1969-12-31 23:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // This shifts the epoch to 0000-03-01 so leap days fall at the end of a year. Zero seconds
    // give z 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10. That yields
    // day 1, month 1 and year 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

    char yearText[16];
    std::snprintf(yearText, sizeof yearText, "%04d", year);
    const std::string& dateSeparator = DateSeparator();
    const std::string& timeSeparator = TimeSeparator();
    return TwoDigits(month) + dateSeparator + TwoDigits(day) + dateSeparator + yearText + " " +
           TwoDigits(static_cast<int>(rest / 3600)) + timeSeparator +
           TwoDigits(static_cast<int>(rest % 3600 / 60));
}

// For example, "Jan 15 10:30" gives month "1", day "15" and rest "10:30". The hour 10 then
// produces "1/15/<current year> 10:30 AM". A year in place of the time gets "12:00 AM".
std::string NormaliseListDate(std::string_view text) {
    const std::string_view month = MonthNumber(text);
    if (month.empty()) return std::string(kUnreadableDate);

    std::string_view rest = text;
    if (const auto blank = rest.find(' '); blank != std::string_view::npos) rest.remove_prefix(blank + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);

    const std::string_view day = TrimControl(Copy(rest, 1, 2));
    // Two characters are removed, or three when a blank follows the day, and never more than rest
    // holds.
    rest.remove_prefix(std::min<std::size_t>(CharAt(rest, 2) == ' ' ? 3 : 2, rest.size()));

    std::string year;
    std::string time;
    if (rest.find(':') != std::string_view::npos) {
        year = CurrentYearText();
        time = TrimControl(rest);
        if (time.size() == 5) {
            int hour = 0;
            const auto [end, error] = std::from_chars(time.data(), time.data() + 2, hour);
            if (error != std::errc() || end != time.data() + 2) return std::string(kUnreadableDate);
            // Noon is "12:30 PM" and the hour after midnight "12:15 AM".
            const int shown = hour % 12 == 0 ? 12 : hour % 12;
            time = std::to_string(shown) + time.substr(2) + (hour >= 12 ? " PM" : " AM");
        } else {
            // A time that is not five characters long keeps its text and only gets " AM" added.
            time += " AM";
        }
    } else {
        year = TrimControl(rest);
        time = "12:00 AM";
    }
    if (!AllDigits(day) || !AllDigits(year)) return std::string(kUnreadableDate);

    std::string result;
    result.reserve(month.size() + day.size() + year.size() + time.size() + 3);
    result.append(month).append("/").append(day).append("/").append(year).append(" ").append(time);
    return result;
}

// For example, "01-15-03" with "10:30PM" gives "01/15/03 10:30 PM". Shorter dates keep as many
// characters as they have.
std::string DosDateTime(std::string_view date, std::string_view time) {
    std::string result(date);
    if (result.size() >= 3) result[2] = '/';
    if (result.size() >= 6) result[5] = '/';
    result.append(" ").append(Copy(time, 1, 5)).append(" ").append(Copy(time, 6, 2));
    return result;
}

// The characters " * : ? become `replacement`, while both slash kinds become '-', so a path
// separator never survives.
std::string SafeFileName(std::string_view text, char replacement) {
    std::string result(text);
    for (char& c : result) {
        if (c == '"' || c == '*' || c == ':' || c == '?')
            c = replacement;
        else if (c == '/' || c == '\\')
            c = '-';
    }
    return result;
}

std::string DisplayName(std::string_view bytes) {
    return Shown(bytes, false);
}

std::string DisplayLines(std::string_view bytes) {
    return Shown(bytes, true);
}

// For example, with "*.txt" and "a.txt", the star first matches nothing. After the mismatch at 'a'
// the scan backs up and the star takes "a", then ".txt" matches literally. Trailing stars are
// skipped so "abc*" matches "abc".
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Greedy scan that backs up to the last "*": linear in practice, never exponential.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::string_view::npos) {
            // On a mismatch after a star, that star absorbs one more name character and matching
            // resumes just past it.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// This reads the values now even if they were already read or set for testing, replacing them.
void InitListingStartup() {
    ReadStartupValues(StoredStartup());
}

const std::string& CurrentYearText() {
    return Startup().year;
}

const std::string& WindowsDirectory() {
    return Startup().windowsDirectory;
}

// This marks the values ready so Startup never overwrites them with the real date and folder.
void SetStartupValuesForTesting(std::string yearText, std::string windowsDirectory) {
    StartupValues& values = StoredStartup();
    values.ready = true;
    values.year = std::move(yearText);
    values.windowsDirectory = std::move(windowsDirectory);
}

} // namespace corvane
