#include "listing/PackedList.h"

#include <stdexcept>

namespace corvane {
namespace {

constexpr int kColumns = 8;
// The order texts are stored in: a text is found by skipping the ones before it, and the
// name is read most (sorts, icons, lookups).
constexpr int kStored[kColumns] = {colName,  colSize,  colDateTime,   colAttrib,
                                   colOwner, colGroup, colSymbolLink, colDescription};
constexpr int kSlotOf[kColumns] = {3, 2, 1, 6, 7, 0, 4, 5}; // by ListColumn

[[noreturn]] void ThrowIndexError(int index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

// Lengths as 7-bit groups, low first: one byte for the usual text under 128 bytes.
void AppendLength(std::string& bytes, std::size_t length) {
    while (length >= 0x80) {
        bytes.push_back(static_cast<char>(0x80 | (length & 0x7f)));
        length >>= 7;
    }
    bytes.push_back(static_cast<char>(length));
}

std::size_t ReadLength(const char*& at) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if (byte < 0x80) return length;
    }
}

} // namespace

void TPackedList::Add(const std::array<std::string_view, 8>& texts) {
    starts_.push_back(bytes_.size());
    for (const int column : kStored) {
        const std::string_view text = texts[static_cast<std::size_t>(column)];
        AppendLength(bytes_, text.size());
        bytes_.append(text);
    }
    ++Count;
}

void TPackedList::Add(const TVeskFileInfoList& list, int index) {
    std::array<std::string_view, 8> texts;
    for (int column = 0; column < kColumns; ++column)
        texts[static_cast<std::size_t>(column)] = list.Text(index, column);
    Add(texts);
}

void TPackedList::Assign(const TVeskFileInfoList& list) {
    Clear();
    // One pass to size the block: growing it by doubling would peak at twice its size.
    std::size_t bytes = 0;
    int kept = 0;
    for (int i = 0; i < list.Count; ++i) {
        const std::string& date = list.Text(i, colDateTime);
        if (!date.empty() && date.front() == '/') continue;
        ++kept;
        for (int column = 0; column < kColumns; ++column)
            bytes += list.Text(i, column).size() + 1;
    }
    bytes_.reserve(bytes + bytes / 64);
    starts_.reserve(static_cast<std::size_t>(kept));
    for (int i = 0; i < list.Count; ++i) {
        const std::string& date = list.Text(i, colDateTime);
        if (date.empty() || date.front() != '/') Add(list, i);
    }
}

void TPackedList::Clear() {
    bytes_ = {};
    starts_ = {};
    Count = 0;
}

std::string_view TPackedList::Text(int index, int column) const {
    if (column < 0 || column >= kColumns) ThrowIndexError(column);
    if (index < 0 || index >= Count) ThrowIndexError(index);
    const char* at = bytes_.data() + starts_[static_cast<std::size_t>(index)];
    for (int k = 0; k < kSlotOf[column]; ++k)
        at += ReadLength(at);
    const std::size_t length = ReadLength(at);
    return {at, length};
}

void TPackedList::SetColumnText(int index, int column, std::string_view text) {
    Text(index, column); // checks both numbers
    std::array<std::string, 8> texts;
    for (int k = 0; k < kColumns; ++k)
        texts[static_cast<std::size_t>(k)] = k == column ? std::string(text) : std::string(Text(index, k));
    starts_[static_cast<std::size_t>(index)] = bytes_.size();
    for (const int stored : kStored) {
        const std::string& piece = texts[static_cast<std::size_t>(stored)];
        AppendLength(bytes_, piece.size());
        bytes_.append(piece);
    }
}

std::vector<std::string_view> TPackedList::ColumnTexts(int column) const {
    std::vector<std::string_view> texts;
    texts.reserve(static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i)
        texts.push_back(Text(i, column));
    return texts;
}

int TPackedList::IndexOfName(std::string_view name) const {
    TNameMatcher matcher(name);
    for (int i = 0; i < Count; ++i)
        if (matcher.Matches(Name(i))) return i;
    return -1;
}

} // namespace corvane
