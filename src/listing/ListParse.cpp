// Listing line parsers: the server kind picks one of a few special layouts, otherwise
// the first character of the line does. One line of each layout as servers send it:
//
//   EPLF     +i8388621.48594,m825718503,r,s280,<TAB>djb.html
//   VMS      AAAREADME.TXT;1          2  29-JAN-1997 15:45:01  [SYSTEM]  (RWED,RWED,RE,RE)
//            (a name too long for its column stands alone; the rest follows on the next line)
//   VM/CMS   README   ANONYMOU V         71         26          1 1997-04-02 12:33:20 TCP291
//   VM/VPS   columns read: file name, file type, size in 2, time in 6, date in 7;
//            lines holding "=", "totals:", " rf trks" or "track limit" are summaries
//   DOS      01-15-03  10:30AM       <DIR>          My Folder
//   Unix     drwxr-xr-x    2 1000     1000         4096 Jan 15 10:30 pub
//   NetWare  d [RWCEAFMS] admin                          512 Jan 15 10:30 pub
//   NetPres. -------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit
//
// Names keep every byte the server sent (inner runs of blanks included) so that they
// can be sent back. Every step reads a bounded number of fields and scans the line a
// bounded number of times, so any input costs time linear in its length.
#include "listing/ListParse.h"

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane {
namespace {

using T = TVeskServerType;

bool IsVms(T type) { return type == T::ftpstVmsMultinet || type == T::ftpstVmsUcx; }

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// What one layout needs; only VMS keeps text between lines.
struct LineInput {
    T type;
    std::string_view line;
    std::string& vmsCarryOver;
};

struct Layout {
    bool (*matches)(T type, char first);
    ParsedLine (*parse)(const LineInput& in);
    bool checksLink; // a "->" in the line makes the entry a link
};

// Tried in this order; the first layout that matches the server kind and the line's
// first character reads the line. Kinds without a layout of their own fall through to
// the first-character layouts.
constexpr Layout kLayouts[] = {
    {[](T, char first) { return first == '+'; },
     [](const LineInput& in) { return listparse::ParseEplfLine(in.line); }, false},
    {[](T type, char) { return IsVms(type); },
     [](const LineInput& in) { return listparse::ParseVmsLine(in.line, in.vmsCarryOver); }, true},
    {[](T type, char) { return type == T::ftpstVM; },
     [](const LineInput& in) { return listparse::ParseVmLine(in.line); }, true},
    {[](T type, char) { return type == T::ftpstVMVPS; },
     [](const LineInput& in) { return listparse::ParseVmVpsLine(in.line); }, true},
    {[](T, char first) { return first == 'd' || first == 'l'; },
     [](const LineInput& in) { return listparse::ParseUnixLine(in.type, in.line, true); }, true},
    {[](T, char first) { return first == '-' || first == 'f'; },
     [](const LineInput& in) { return listparse::ParseUnixLine(in.type, in.line, false); }, true},
    {[](T, char first) { return first >= '0' && first <= '9'; },
     [](const LineInput& in) { return listparse::ParseDosLine(in.line); }, false},
};

// Links on the layouts that can carry them: the arrow text, and a guess from the
// target's name whether it is a folder.
void ApplyLink(std::string_view line, ParsedLine& entry) {
    entry.SymbolLink = LinkPart(line);
    if (!entry.SymbolLink.empty()) entry.folder = LinkTargetIsFolder(AsciiLower(entry.SymbolLink));
}

} // namespace

ParsedLine TListParser::ParseListLine(TVeskServerType type, std::string_view line) {
    if (line.empty()) return {};
    for (const Layout& layout : kLayouts) {
        if (!layout.matches(type, line.front())) continue;
        ParsedLine entry = layout.parse(LineInput{type, line, vmsCarryOver_});
        if (!entry.accepted) return {};
        if (layout.checksLink) ApplyLink(line, entry);
        // A name that comes out empty cannot be sent back to the server.
        if (entry.Name.empty()) return {};
        return entry;
    }
    return {}; // "total 42", banners, device files
}

namespace listparse {

std::size_t SkipFields(std::string_view line, int n) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t blank = line.find(' ', pos);
        if (blank == std::string_view::npos) return blank;
        pos = line.find_first_not_of(' ', blank);
        if (pos == std::string_view::npos) return pos;
    }
    return pos;
}

std::string_view FieldView(std::string_view line, int n) {
    const std::size_t pos = SkipFields(line, n);
    if (pos == std::string_view::npos) return {};
    const std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) return {};
    return line.substr(pos, end - pos);
}

LineFields::LineFields(std::string_view line) : line_(line) {
    std::size_t pos = 0;
    while (complete_ < kSplit) {
        const std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) break;
        fields_[complete_++] = line.substr(pos, end - pos);
        pos = line.find_first_not_of(' ', end);
        if (pos == std::string_view::npos) break;
    }
}

std::string_view LineFields::operator[](int n) const {
    if (n < 0) return {};
    if (n < complete_) return fields_[n];
    if (n < kSplit) return {};
    return FieldView(line_, n);
}

std::string ListDateFromFields(const LineFields& fields, int n, bool twoFields) {
    std::string text(fields[n]);
    text += ' ';
    text += fields[n + 1];
    if (!twoFields) {
        text += ' ';
        text += fields[n + 2];
    }
    return NormaliseListDate(text);
}

std::string TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

} // namespace listparse

std::string ListField(std::string_view line, int n) { return std::string(listparse::FieldView(line, n)); }

std::string NameAfterField(std::string_view line, int n) {
    const std::size_t arrow = line.find("->");
    if (arrow != std::string_view::npos) line = line.substr(0, arrow);
    const std::size_t pos = listparse::SkipFields(line, n);
    if (pos == std::string_view::npos) return {};
    line = line.substr(pos);
    // What is left starts with the time-or-year field; the name follows its blank.
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) line = line.substr(blank + 1);
    return listparse::TrimBlanks(line);
}

std::string LinkPart(std::string_view line) {
    const std::size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) return {};
    return std::string(line.substr(arrow));
}

bool LinkTargetIsFolder(std::string_view lowerLinkText) {
    // A target that looks like a document or an archive is taken for a file.
    static constexpr std::string_view kFileMarkers[] = {".gz",    ".exe",   ".txt", ".tar",
                                                        "copying", "readme", ".tar", ".diff"};
    for (std::string_view marker : kFileMarkers)
        if (lowerLinkText.find(marker) != std::string_view::npos) return false;
    return true;
}

} // namespace corvane
