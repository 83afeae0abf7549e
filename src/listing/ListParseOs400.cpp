// OS/400 lines: owner, size, date, time, object type, name.
//   QSYS           77824 02/23/00 15:09:55 *DIR       QDLS/
//   QPGMR          32768 11/22/05 10:32:47 *STMF      my notes.txt
//   QSYS          155648 04/15/04 12:34:56 *FILE      QSYS.LIB/QGPL.LIB/QCLSRC.FILE/
//   QPGMR                                  *MEM       QSYS.LIB/QGPL.LIB/QCLSRC.FILE/DSPLIB.MBR
// Members carry no size or date. A trailing "/" marks a folder and is not part of the
// name; the object type column is padded, so the name starts at its next word.
#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

// "*DIR", "*STMF", "*FILE", "*MEM", "*LIB", "*FLR", "*DOC", ...
bool IsObjectType(std::string_view word) {
    if (word.size() < 3 || word.front() != '*') return false;
    for (char c : word.substr(1))
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The word that holds the object type, or -1: after owner, size, date and time, or
// after the owner alone (members).
int TypeWord(const LineWords& words) {
    if (IsObjectType(words[4]) && AllDigits(words[1]) && Shaped(words[2], "99/99/99") &&
        Shaped(words[3], "99:99:99"))
        return 4;
    if (IsObjectType(words[1]) && !IsObjectType(words[0])) return 1;
    return -1;
}

bool MayBeOs400(char first) {
    return (first >= 'A' && first <= 'Z') || first == '#' || first == '@' || first == '$';
}

} // namespace

bool IsOs400Line(std::string_view line) {
    if (!MayBeOs400(line.front())) return false;
    const LineWords words(line);
    return TypeWord(words) >= 0 && !words.AfterBlanks(TypeWord(words)).empty();
}

ParsedLine ParseOs400Line(std::string_view line) {
    const LineWords words(line);
    const int type = TypeWord(words);
    if (type < 0) return {};
    ParsedLine entry;
    entry.Owner = std::string(words[0]);
    entry.Attrib = std::string(words[type]);
    entry.Size = type == 4 ? std::string(words[1]) : std::string("0");
    entry.DateTime = std::string(kUnreadableDate);
    if (type == 4) {
        if (const auto date = NumericListDate(words[2], words[3])) entry.DateTime = *date;
    }
    std::string name(words.AfterBlanks(type));
    if (!name.empty() && name.back() == '/') {
        entry.folder = true;
        name.pop_back();
    }
    entry.folder = entry.folder || words[type] == "*DIR" || words[type] == "*LIB" || words[type] == "*FLR";
    entry.Name = std::move(name);
    entry.accepted = !entry.Name.empty();
    return entry;
}

} // namespace corvane::listparse
