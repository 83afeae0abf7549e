// Lines that begin with a right-aligned size: OS/2 and VxWorks.
//   OS/2        0           DIR   12-13-06  17:09  folder
//            1234      A          12-13-06  17:09  read me.txt
//   VxWorks    size          date       time       name               (header, not an entry)
//           --------       ------     ------    --------
//               512    JUL-30-2008  15:34:34   etc            <DIR>
//             12345    JAN-15-2003  10:30:00   vxWorks.st
// OS/2 writes two blanks between the time and the name. VxWorks marks folders with a
// "<DIR>" behind the padded name, so trailing blanks of folder names cannot be told.
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

// Blanks or digits up to the first blank: DOS dates ("01-15-03") fail at once.
bool MayBeSizeFirst(std::string_view line) {
    if (line.front() == ' ') return true;
    for (char c : line) {
        if (c == ' ') return true;
        if (c < '0' || c > '9') return false;
    }
    return false;
}

// OS/2 attribute words: "DIR", or letters of "ARHS".
bool IsOs2Attribute(std::string_view word) {
    if (word == "DIR") return true;
    if (word.empty() || word.size() > 4) return false;
    for (char c : word)
        if (c != 'A' && c != 'R' && c != 'H' && c != 'S') return false;
    return true;
}

// The word that holds the OS/2 date, or -1.
int Os2DateWord(const LineWords& words) {
    if (!AllDigits(words[0])) return -1;
    int at = 1;
    while (at < 4 && IsOs2Attribute(words[at]))
        ++at;
    if (!Shaped(words[at], "99-99-99") || !Shaped(words[at + 1], "99:99")) return -1;
    return at;
}

} // namespace

bool IsOs2Line(std::string_view line) {
    if (!MayBeSizeFirst(line)) return false;
    const LineWords words(line);
    const int date = Os2DateWord(words);
    return date > 0 && !words.AfterOneBlank(date + 1).empty();
}

ParsedLine ParseOs2Line(std::string_view line) {
    const LineWords words(line);
    const int date = Os2DateWord(words);
    if (date < 0) return {};
    ParsedLine entry;
    entry.Size = std::string(words[0]);
    for (int i = 1; i < date; ++i) {
        if (words[i] == "DIR")
            entry.folder = true;
        else
            entry.Attrib += words[i];
    }
    const auto text = NumericListDate(words[date], words[date + 1]);
    entry.DateTime = text ? *text : std::string(kUnreadableDate);
    std::string_view name = words.AfterOneBlank(date + 1);
    if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    entry.Name = std::string(name);
    entry.accepted = true;
    return entry;
}

bool IsVxWorksLine(std::string_view line) {
    if (!MayBeSizeFirst(line)) return false;
    const LineWords words(line);
    return AllDigits(words[0]) && Shaped(words[1], "AAA-99-9999") && Shaped(words[2], "99:99:99") &&
           words.Count() > 3;
}

ParsedLine ParseVxWorksLine(std::string_view line) {
    const LineWords words(line);
    ParsedLine entry;
    entry.Size = std::string(words[0]);
    const auto text = NumericListDate(words[1], words[2]);
    entry.DateTime = text ? *text : std::string(kUnreadableDate);
    std::string_view name = words.AfterBlanks(2);
    constexpr std::string_view kDir = "<DIR>";
    if (name.size() > kDir.size() && name.ends_with(kDir) && name[name.size() - kDir.size() - 1] == ' ') {
        entry.folder = true;
        name.remove_suffix(kDir.size());
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
    }
    entry.Name = std::string(name);
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
