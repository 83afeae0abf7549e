#pragma once
// An entry list packed into one block of bytes, for the copy a view keeps of a large
// folder: per entry one offset and the eight texts, each behind its length. A
// TVeskFileInfoList holds nine strings per entry (288 bytes before any text); this
// holds the texts and about 16 bytes. Entries are only appended; a text changed later
// (a description) moves its entry to the end of the block.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "listing/FileInfoList.h"

namespace corvane {

class TPackedList {
public:
    // Appends entry `index` of `list` (checked as TVeskFileInfoList::Text checks).
    void Add(const TVeskFileInfoList& list, int index);
    // Appends one entry; the texts in ListColumn order (colAttrib .. colGroup).
    void Add(const std::array<std::string_view, 8>& texts);
    // The entries TVeskFileInfoList::Assign would copy: all but dates beginning with "/".
    void Assign(const TVeskFileInfoList& list);
    void Clear();
    void SetColumnText(int index, int column, std::string_view text);

    // Column 0..7 of an entry; throws std::out_of_range as TVeskFileInfoList does.
    std::string_view Text(int index, int column) const;
    std::string_view Name(int index) const { return Text(index, colName); }
    // As TVeskFileInfoList::IndexOfName.
    int IndexOfName(std::string_view name) const;
    // A column's texts in entry order, pointing into the block.
    std::vector<std::string_view> ColumnTexts(int column) const;
    std::size_t ByteSize() const { return bytes_.capacity() + starts_.capacity() * sizeof(std::size_t); }

    int Count = 0; // read-only, named as TVeskFileInfoList names it

private:
    std::string bytes_;
    std::vector<std::size_t> starts_;
};

} // namespace corvane
