#pragma once
// One remote entry, and a directory's entries stored column by column.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct VeskFileInfo {
    std::string Attrib;
    std::string DateTime;
    std::string Reserved;
    std::string Description;
    std::string Name;
    std::string Size;
    std::string SymbolLink;
    std::string Owner;
    std::string Group;
};

// Column numbers used by ClearColumn, SetColumnText and Sort.
enum ListColumn : int {
    colAttrib = 0,
    colDateTime = 1,
    colSize = 2,
    colSymbolLink = 3,
    colDescription = 4,
    colName = 5,
    colOwner = 6,
    colGroup = 7,
    colFileType = 8 /* sort only */,
};

// Whether names are the same entry, as IndexOfName decides it.
class TNameMatcher {
public:
    explicit TNameMatcher(std::string_view name);
    bool Matches(std::string_view candidate);

private:
    std::string_view name_;
    bool nameIsAscii_;
    bool decodedNameTried_ = false;
    std::optional<std::u16string> decodedName_;
};

class TVeskFileInfoList {
public:
    // Appends one entry; arguments in this order.
    void AddFields(std::string name, std::string attrib, std::string dateTime, std::string size,
                   std::string symbolLink, std::string owner, std::string group, std::string description);
    void Add(const VeskFileInfo& info);
    void Assign(const TVeskFileInfoList& source);
    void Clear();
    void ClearColumn(int column);
    void SetColumnText(int index, int column, std::string text);
    void GetEntry(int index, VeskFileInfo& info) const;
    int IndexOfName(std::string_view name) const;
    void Exchange(int a, int b);
    void Sort(int column, bool ascending);

    // Read-only access to one stored text (column 0..7); throws std::out_of_range.
    const std::string& Text(int index, int column) const;
    const std::string& Name(int index) const { return Text(index, colName); }

    std::vector<std::string> SortKeys;
    std::array<std::vector<std::string>, 8> Columns;
    int Count = 0;
};

} // namespace corvane
