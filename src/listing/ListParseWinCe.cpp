// Windows CE lines: weekday, month, day, time, year, "<DIR>" or a size, name.
//   Sun Nov 11 14:28:52 2012       <DIR> My Documents
//   Mon Jan 15 09:05:00 2024        12345 notes.txt
//   Sun Nov 11 14:28:52 2012 <DIR>         Storage Card
// The blanks after the "<DIR>" or size column pad it: the name starts at its first
// non-blank; blanks inside it and at its end stay.
#include <array>

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"
#include "listing/TextPieces.h"

namespace corvane::listparse {
namespace {

bool IsWeekday(std::string_view word) {
    static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                              "Thu", "Fri", "Sat"};
    for (std::string_view day : kDays)
        if (pieces::EqualIgnoringAsciiCase(word, day)) return true;
    return false;
}

bool HasShape(const LineWords& words) {
    return IsWeekday(words[0]) && Shaped(words[1], "AAA") && AllDigits(words[2]) &&
           Shaped(words[3], "99:99:99") && Shaped(words[4], "9999") &&
           (words[5] == "<DIR>" || AllDigits(words[5]));
}

} // namespace

bool IsWinCeLine(std::string_view line) {
    const char first = line.front();
    if (first != 'S' && first != 'M' && first != 'T' && first != 'W' && first != 'F') return false;
    return HasShape(LineWords(line));
}

ParsedLine ParseWinCeLine(std::string_view line) {
    const LineWords words(line);
    if (!HasShape(words)) return {};
    ParsedLine entry;
    entry.folder = words[5] == "<DIR>";
    entry.Size = entry.folder ? std::string("0") : std::string(words[5]);
    entry.DateTime = FullListDate(words[1], words[2], words[3], words[4]);
    entry.Name = std::string(words.AfterBlanks(5));
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
