// Descriptions from the index files that software archives keep in their folders.
// Four layouts are known by fixed header lines; anything else is read as "name
// description" per line. Names are matched to entries without regard to case.
#include "listing/IndexFile.h"

#include <vector>

#include "listing/TextPieces.h"
#include "listing/WholeFile.h"

namespace corvane {
namespace {

using Lines = std::vector<std::string>;

// Lines end at CR LF, LF or CR; a last line without a line end counts when not empty.
bool LoadLines(const std::string& fileName, Lines& lines) {
    std::string text;
    if (!ReadWholeFile(fileName, text)) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text, start);
    return true;
}

// Blanks and control characters cut from both ends, as an owned copy.
std::string Trim(std::string_view text) {
    return std::string(pieces::TrimControl(text));
}

// Columns first..last of a line, counted from 1, as far as the line reaches.
std::string_view Columns(std::string_view line, std::size_t first,
                         std::size_t last = std::string_view::npos) {
    if (line.size() < first) return {};
    const std::size_t count = last == std::string_view::npos ? std::string_view::npos : last - first + 1;
    return line.substr(first - 1, count);
}

void Describe(TVeskFileInfoList& list, const std::string& name, const std::string& description) {
    if (name.empty()) return;
    const int index = list.IndexOfName(name);
    if (index >= 0) list.SetColumnText(index, colDescription, description);
}

struct Lists {
    TVeskFileInfoList& folders;
    TVeskFileInfoList& files;
    void Both(const std::string& name, const std::string& description) {
        Describe(folders, name, description);
        Describe(files, name, description);
    }
};

bool IsKeeperIndex(const Lines& lines) {
    if (lines.size() < 2 || lines[0].find("do not edit by hand!") == std::string::npos) return false;
    std::string lower = lines[0];
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("keeper") != std::string::npos;
}

// Entries follow a rule of 78 hyphens; a name ending in "/" is a folder.
void ApplyKeeperIndex(const Lines& lines, Lists lists) {
    const std::string rule(78, '-');
    std::size_t i = 1;
    while (i < lines.size() && lines[i] != rule)
        ++i;
    for (++i; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        const std::size_t blank = line.find(' ');
        std::string name = line.substr(0, blank);
        const std::string description =
            blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
            Describe(lists.folders, name, description);
        } else {
            Describe(lists.files, name, description);
        }
    }
}

// Name in columns 1-13, description from column 34; entries from line 10.
void ApplyDatedArchiveIndex(const Lines& lines, Lists lists) {
    for (std::size_t i = 9; i < lines.size(); ++i)
        lists.Both(Trim(Columns(lines[i], 1, 13)), Trim(Columns(lines[i], 34)));
}

// Pairs of lines from line 23: name in columns 1-13, then the description line; a rule
// of 78 asterisks ends the list.
void ApplyTwoLineArchiveIndex(const Lines& lines, Lists lists) {
    const std::string rule(78, '*');
    for (std::size_t i = 22; i + 1 < lines.size(); i += 2) {
        if (lines[i] == rule) break;
        lists.Both(Trim(Columns(lines[i], 1, 13)), Trim(lines[i + 1]));
    }
}

// NAME in columns 1-8, EXT in 10-12, description from column 41; entries from line 5.
void ApplyFileExtIndex(const Lines& lines, Lists lists) {
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const std::string name = Trim(Columns(lines[i], 1, 8)) + "." + Trim(Columns(lines[i], 10, 12));
        lists.Both(name, Trim(Columns(lines[i], 41)));
    }
}

// "name description" or "\"name with blanks\" description" per line.
void ApplyPlainIndex(const Lines& lines, Lists lists) {
    for (const std::string& raw : lines) {
        std::string line = Trim(raw);
        if (line.empty()) continue;
        for (char& c : line)
            if (c == '\t') c = ' ';
        std::size_t end;
        if (line.front() == '"') {
            line.front() = ' ';
            end = line.find('"');
        } else {
            end = line.find(' ');
        }
        if (end == std::string::npos) continue;
        lists.Both(Trim(std::string_view(line).substr(0, end)), Trim(std::string_view(line).substr(end + 1)));
    }
}

} // namespace

bool ApplyIndexFile(const std::string& localFileName, TVeskFileInfoList& folders, TVeskFileInfoList& files) {
    folders.ClearColumn(colDescription);
    files.ClearColumn(colDescription);
    Lines lines;
    if (!LoadLines(localFileName, lines)) return false;
    const Lists lists{folders, files};
    if (IsKeeperIndex(lines))
        ApplyKeeperIndex(lines, lists);
    else if (lines.size() >= 2 &&
             lines[1] == "Some files may have been added or deleted since that date.  See")
        ApplyDatedArchiveIndex(lines, lists);
    else if (lines.size() >= 2 &&
             lines[1] == "** WinSite (tm):  The Planet's Largest Software Archive for Windows")
        ApplyTwoLineArchiveIndex(lines, lists);
    else if (lines.size() >= 3 && lines[2] == "File     Ext     Size   Date     Time   Description")
        ApplyFileExtIndex(lines, lists);
    else
        ApplyPlainIndex(lines, lists);
    return true;
}

std::string FindIndexFile(const TVeskFileInfoList& files) {
    // Most specific first: a folder may hold several of these.
    static constexpr std::string_view kNames[] = {"00index.txt", "00_index.txt", "00-index.txt", "0index.txt",
                                                  "index.txt",   "files.bbs",    "descript.ion", "index"};
    constexpr int kCount = static_cast<int>(std::size(kNames));
    // One pass over the names, not one per candidate (a folder of a million files is read
    // once), with the first match of the most specific candidate winning as before. An
    // ASCII name can only match a candidate as long; another may fold onto one.
    std::vector<TNameMatcher> matchers;
    for (const std::string_view name : kNames)
        matchers.emplace_back(name);
    int best = kCount;
    int bestIndex = -1;
    for (int i = 0; i < files.Count && best > 0; ++i) {
        const std::string& name = files.Name(i);
        const bool ascii = pieces::IsAscii(name);
        for (int k = 0; k < best; ++k) {
            if (ascii && name.size() != kNames[k].size()) continue;
            if (matchers[static_cast<std::size_t>(k)].Matches(name)) {
                best = k;
                bestIndex = i;
                break;
            }
        }
    }
    return bestIndex >= 0 ? files.Name(bestIndex) : std::string();
}

} // namespace corvane
