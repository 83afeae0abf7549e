// MVS catalogs and partitioned data sets.
//   Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname        (header, not an entry)
//   WYOSP1 3390   2011/05/18  1    2  FB      80 27920  PO  USER.SOURCE.CNTL
//   Migrated                                                USER.OLD.DATA
//   Pseudo Directory                                        USER.PROJ
//   ARCIVE Not Direct Access Device                         USER.TAPE.BACKUP
// and the members of a partitioned data set, with or without statistics:
//    Name     VV.MM   Created       Changed      Size  Init   Mod   Id     (header)
//   ALLOC     01.03 2002/10/30 2003/03/18 16:12    40    23     0 USER01
//   MEMBER1
// Data set names hold no blanks, so the name is the last word. Partitioned data sets
// (PO, PO-E) and pseudo directories hold further names: they are folders. Sizes are
// in tracks or lines, not bytes, so the size reads "0".
#include <algorithm>
#include <array>

#include "listing/ListParseLayouts.h"
#include "listing/ListText.h"

namespace corvane::listparse {
namespace {

bool IsCatalogDate(std::string_view text) {
    return Shaped(text, "9999/99/99");
}

bool IsDsorg(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kOrgs = {"PS",   "PO",  "PO-E", "DA",  "IS",  "VS",
                                                               "VSAM", "POU", "PSU",  "DAU", "GDG", "?"};
    for (std::string_view org : kOrgs)
        if (text == org) return true;
    return false;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '@' || c == '$';
}

// A member name: one to eight characters, not beginning with a digit.
bool IsMemberName(std::string_view text) {
    if (text.empty() || text.size() > 8 || (text.front() >= '0' && text.front() <= '9')) return false;
    for (char c : text)
        if (!IsNameChar(c)) return false;
    return true;
}

// A data set name: qualifiers of member-name characters joined by dots, maybe quoted.
bool IsDataSetName(std::string_view text) {
    if (text.size() > 2 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > 44) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 8) return false;
        for (char c : part)
            if (!IsNameChar(c) && c != '-') return false;
        if (dot == text.size()) return true;
        start = dot + 1;
    }
}

enum class MvsShape { none, header, dataSet, special, member, bareMember };

bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

MvsShape ShapeOf(std::string_view line, const LineWords& words, bool mvsServer) {
    if (StartsWith(line, "Volume ") && line.find("Dsname") != std::string_view::npos) return MvsShape::header;
    if (StartsWith(line, " Name ") && mvsServer) return MvsShape::header;
    if (words.Truncated()) return MvsShape::none; // data set names are the last word of short lines
    const int n = words.Count();
    if (n >= 2 && IsDataSetName(words.Last()) &&
        (StartsWith(line, "Migrated ") || StartsWith(line, "Pseudo Directory ") ||
         line.find(" Not Direct Access Device ") != std::string_view::npos ||
         StartsWith(line, "Error determining attributes ")))
        return MvsShape::special;
    if (n >= 4 && (IsCatalogDate(words[2]) || words[2] == "**NONE**") && IsDsorg(words[n - 2]) &&
        IsDataSetName(words.Last()))
        return MvsShape::dataSet;
    if (n >= 5 && IsMemberName(words[0]) && words[1].size() == 5 && words[1][2] == '.' &&
        IsCatalogDate(words[2]) && IsCatalogDate(words[3]))
        return MvsShape::member;
    if (!mvsServer) return MvsShape::none;
    if (n >= 2 && IsDataSetName(words.Last()) && (IsDsorg(words[n - 2]) || IsCatalogDate(words[2])))
        return MvsShape::dataSet;
    // Without statistics only the names are listed (load libraries add columns of their own).
    if (n >= 1 && IsMemberName(words[0]) && line.front() != ' ') return MvsShape::bareMember;
    return MvsShape::none;
}

bool MayBeMvs(std::string_view line, bool mvsServer) {
    const char first = line.front();
    return (first >= 'A' && first <= 'Z') || first == '#' || first == '@' || first == '$' ||
           (mvsServer && first == ' ');
}

} // namespace

bool IsMvsLine(std::string_view line, bool mvsServer) {
    if (!MayBeMvs(line, mvsServer)) return false;
    return ShapeOf(line, LineWords(line), mvsServer) != MvsShape::none;
}

ParsedLine ParseMvsLine(std::string_view line, bool mvsServer) {
    const LineWords words(line);
    ParsedLine entry;
    entry.Size = "0";
    entry.DateTime = std::string(kUnreadableDate);
    switch (ShapeOf(line, words, mvsServer)) {
    case MvsShape::none:
    case MvsShape::header:
        return {};
    case MvsShape::special:
        entry.folder = StartsWith(line, "Pseudo Directory ");
        entry.Name = std::string(words.Last());
        break;
    case MvsShape::dataSet: {
        std::string_view org = words[words.Count() - 2];
        if (!IsDsorg(org)) org = {};
        entry.folder = org == "PO" || org == "PO-E";
        entry.Attrib = std::string(org);
        if (const auto date = NumericListDate(words[2], {})) entry.DateTime = *date;
        entry.Name = std::string(words.Last());
        break;
    }
    case MvsShape::member: {
        if (const auto date = NumericListDate(words[3], words[4])) entry.DateTime = *date;
        if (words.Count() >= 9) entry.Owner = std::string(words[8]);
        entry.Name = std::string(words[0]);
        break;
    }
    case MvsShape::bareMember:
        entry.Name = std::string(words[0]);
        break;
    }
    entry.accepted = true;
    return entry;
}

} // namespace corvane::listparse
