// DOS-style lines (Windows servers):
//   01-15-03  10:30AM       <DIR>          My Folder
//   01-15-03  10:30AM                 1234 report 2003.txt
//   07/04/2019  12:00 PM             1,234 notes.txt
//   2019-07-04  12:00             1234 data.bin
// Date, time (its AM/PM run into it or a word of its own), "<DIR>" or a size, then the
// name. A size is followed by one blank and the name, so a file's name keeps its leading
// blanks. "<DIR>" stands at the left of the size column, and the blanks that pad that
// column are no part of the name: a folder's name starts at its first non-blank (the
// column is wider than ten on some servers, narrower on others).
#include "listing/ListParseLayouts.h"
#include "listing/TextPieces.h"

namespace corvane::listparse {
namespace {

bool IsDayHalf(std::string_view word) {
    return pieces::EqualIgnoringAsciiCase(word, "AM") || pieces::EqualIgnoringAsciiCase(word, "PM");
}

// Digits, maybe grouped by thousands with "," or "." ("1,234,567"); the digits alone.
std::string SizeDigits(std::string_view text) {
    if (AllDigits(text)) return std::string(text);
    if (text.size() < 5) return {};
    const char separator = text[text.size() - 4];
    if (separator != ',' && separator != '.') return {};
    std::string digits;
    std::size_t group = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == separator) {
            if (group == 0 || group > 3 || (digits.size() > group && group != 3)) return {};
            group = 0;
            continue;
        }
        if (c < '0' || c > '9') return {};
        digits += c;
        ++group;
    }
    return group == 3 ? digits : std::string();
}

} // namespace

ParsedLine ParseDosLine(std::string_view line) {
    const LineWords words(line);
    const std::string_view time = words[1];
    if (time.size() < 4 || time.find(':') == std::string_view::npos) return {};
    int sizeAt = 2;
    std::string clock(time);
    if (IsDayHalf(words[2])) {
        clock += words[2];
        sizeAt = 3;
    }
    const std::string_view size = words[sizeAt];
    ParsedLine entry;
    std::string_view name;
    if (size == "<DIR>") {
        entry.folder = true;
        entry.Size = "0";
        name = words.AfterBlanks(sizeAt);
    } else {
        entry.Size = SizeDigits(size);
        if (entry.Size.empty()) return {};
        name = words.AfterOneBlank(sizeAt);
    }
    entry.DateTime = DosListDate(words[0], clock);
    entry.Name = std::string(name);
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
