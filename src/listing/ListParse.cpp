// Listing line parsers: the server kind picks a few special layouts, the shape of the
// line picks the layouts that no first character tells, and otherwise the first
// character of the line does. One line of each layout as servers send it:
//
//   EPLF     +i8388621.48594,m825718503,r,s280,<TAB>djb.html
//   MLSD     type=file;size=1234;modify=20190704120000;UNIX.mode=0644; notes.txt
//   VMS      AAAREADME.TXT;1          2  29-JAN-1997 15:45:01  [SYSTEM]  (RWED,RWED,RE,RE)
//            (a name too long for its column stands alone; the rest follows on the next line)
//   VM/CMS   README   ANONYMOU V         71         26          1 1997-04-02 12:33:20 TCP291
//   VM/VPS   columns read: file name, file type, size in 2, time in 6, date in 7;
//            lines holding "=", "totals:", " rf trks" or "track limit" are summaries
//   MVS      WYOSP1 3390   2011/05/18  1    2  FB      80 27920  PO  USER.SOURCE.CNTL
//            ALLOC     01.03 2002/10/30 2003/03/18 16:12    40    23     0 USER01
//   OS/400   QSYS           77824 02/23/00 15:09:55 *DIR       QDLS/
//   OS/2          0           DIR   12-13-06  17:09  folder
//   WinCE    Sun Nov 11 14:28:52 2012       <DIR> My Documents
//   VxWorks       512    JUL-30-2008  15:34:34   etc            <DIR>
//   DOS      01-15-03  10:30AM       <DIR>          My Folder
//   Unix     drwxr-xr-x    2 1000     1000         4096 Jan 15 10:30 pub
//   NetWare  d [RWCEAFMS] admin                          512 Jan 15 10:30 pub
//   NetPres. -------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit
//
// Names keep every byte the server sent (leading, inner and trailing blanks included)
// so that they can be sent back; only the line end is cut. Every step reads a bounded
// number of fields and scans the line a bounded number of times, so any input costs
// time linear in its length.
#include "listing/ListParse.h"

#include <algorithm>

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"
#include "listing/TextPieces.h"

namespace corvane {
namespace {

using T = TVeskServerType;

bool IsVms(T type) {
    return type == T::ftpstVmsMultinet || type == T::ftpstVmsUcx;
}

// What one layout needs; only VMS keeps text between lines.
struct LineInput {
    T type;
    std::string_view line;
    std::string& vmsCarryOver;
};

struct Layout {
    bool (*matches)(T type, std::string_view line);
    ParsedLine (*parse)(const LineInput& in);
    bool checksLink; // a "->" in the line makes the entry a link
};

// Kinds whose lines go by their shape and first character.
bool ByLine(T type) {
    return !IsVms(type) && type != T::ftpstVM && type != T::ftpstVMVPS;
}

// Tried in this order; the first layout that matches the server kind and the line reads
// it. The shape tests look at the first character before anything else, so that Unix
// and DOS lines pass them at the cost of a comparison or two.
constexpr Layout kLayouts[] = {
    {[](T, std::string_view line) { return line.front() == '+'; },
     [](const LineInput& in) { return listparse::ParseEplfLine(in.line); }, false},
    {[](T, std::string_view line) { return listparse::IsMlsdLine(line); },
     [](const LineInput& in) { return ParseMlsdLine(in.line); }, false},
    {[](T type, std::string_view) { return IsVms(type); },
     [](const LineInput& in) { return listparse::ParseVmsLine(in.line, in.vmsCarryOver); }, true},
    {[](T type, std::string_view) { return type == T::ftpstVM; },
     [](const LineInput& in) { return listparse::ParseVmLine(in.line); }, true},
    {[](T type, std::string_view) { return type == T::ftpstVMVPS; },
     [](const LineInput& in) { return listparse::ParseVmVpsLine(in.line); }, true},
    {[](T type, std::string_view line) {
         return ByLine(type) && listparse::IsMvsLine(line, type == T::ftpstMVS);
     },
     [](const LineInput& in) { return listparse::ParseMvsLine(in.line, in.type == T::ftpstMVS); }, false},
    {[](T type, std::string_view line) { return ByLine(type) && listparse::IsOs400Line(line); },
     [](const LineInput& in) { return listparse::ParseOs400Line(in.line); }, false},
    {[](T type, std::string_view line) { return ByLine(type) && listparse::IsOs2Line(line); },
     [](const LineInput& in) { return listparse::ParseOs2Line(in.line); }, false},
    {[](T type, std::string_view line) { return ByLine(type) && listparse::IsWinCeLine(line); },
     [](const LineInput& in) { return listparse::ParseWinCeLine(in.line); }, false},
    {[](T type, std::string_view line) { return ByLine(type) && listparse::IsVxWorksLine(line); },
     [](const LineInput& in) { return listparse::ParseVxWorksLine(in.line); }, false},
    {[](T type, std::string_view line) { return listparse::IsUnixModeLine(type, line); },
     [](const LineInput& in) { return listparse::ParseUnixLine(in.type, in.line); }, false},
    {[](T, std::string_view line) { return line.front() >= '0' && line.front() <= '9'; },
     [](const LineInput& in) { return listparse::ParseDosLine(in.line); }, false},
};

// Links on the layouts that can carry them: the arrow text, and a guess from the
// target's name whether it is a folder.
void ApplyLink(std::string_view line, ParsedLine& entry) {
    entry.SymbolLink = LinkPart(line);
    if (!entry.SymbolLink.empty()) entry.folder = listparse::LinkTextIsFolder(entry.SymbolLink);
}

} // namespace

ParsedLine TListParser::ParseListLine(TVeskServerType type, std::string_view line) {
    line = listparse::WithoutLineEnd(line);
    if (line.empty()) return {};
    for (const Layout& layout : kLayouts) {
        if (!layout.matches(type, line)) continue;
        ParsedLine entry = layout.parse(LineInput{type, line, vmsCarryOver_});
        if (!entry.accepted) return {};
        if (layout.checksLink) ApplyLink(line, entry);
        // A name that comes out empty cannot be sent back to the server.
        if (entry.Name.empty()) return {};
        return entry;
    }
    return {}; // "total 42", banners, messages of ls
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

LineWords::LineWords(std::string_view line) : line_(line) {
    std::size_t pos = line.find_first_not_of(' ');
    while (pos != std::string_view::npos) {
        if (count_ == kMax) {
            truncated_ = true;
            break;
        }
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        words_[count_++] = line.substr(pos, end - pos);
        pos = line.find_first_not_of(' ', end);
    }
}

std::string_view LineWords::AfterOneBlank(int n) const {
    if (n < 0 || n >= count_) return {};
    const std::size_t end = static_cast<std::size_t>(words_[n].data() - line_.data()) + words_[n].size();
    return end + 1 >= line_.size() ? std::string_view() : line_.substr(end + 1);
}

std::string_view LineWords::AfterBlanks(int n) const {
    const std::string_view rest = AfterOneBlank(n);
    const std::size_t start = rest.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : rest.substr(start);
}

bool LinkTextIsFolder(std::string_view linkText) {
    return LinkTargetIsFolder(pieces::LowerAscii(linkText));
}

bool Shaped(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (pattern[i]) {
        case '9':
            if (c < '0' || c > '9') return false;
            break;
        case 'A':
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
            break;
        default:
            if (c != pattern[i]) return false;
        }
    }
    return true;
}

} // namespace listparse

std::string ListField(std::string_view line, int n) {
    return std::string(listparse::FieldView(line, n));
}

std::string NameAfterField(std::string_view line, int n) {
    const std::size_t pos = listparse::SkipFields(line, n);
    if (pos == std::string_view::npos) return {};
    // What is left starts with the time-or-year field; the name follows its one blank.
    const std::size_t blank = line.find(' ', pos);
    if (blank == std::string_view::npos) return {};
    return std::string(line.substr(blank + 1));
}

std::string LinkPart(std::string_view line) {
    const std::size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) return {};
    return std::string(line.substr(arrow));
}

bool LinkTargetIsFolder(std::string_view lowerLinkText) {
    // A target that looks like a document or an archive is taken for a file.
    static constexpr std::string_view kFileMarkers[] = {".gz",     ".exe",   ".txt", ".tar",
                                                        "copying", "readme", ".tar", ".diff"};
    for (std::string_view marker : kFileMarkers)
        if (lowerLinkText.find(marker) != std::string_view::npos) return false;
    return true;
}

} // namespace corvane
