#pragma once
// The orders TVeskFileInfoList::Sort puts entries in, computed over small records
// with every key made once: the list's quicksort shape (which places equal keys)
// runs on ranks and numbers, and the list reorders its columns once at the end.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sorting {

// The date sort key of a DateTime text: year, month, day, hour and the last five characters.
std::string DateKey(std::string_view dateTime);

// order[k] = index of the entry that ends up at k.
// Texts: locale-aware and case-insensitive; the empty text before all others.
std::vector<int> TextOrder(const std::vector<std::string>& texts, bool ascending);
std::vector<int> TextOrder(const std::vector<std::string_view>& texts, bool ascending);
// Sizes: 64-bit whole numbers; texts that are not numbers before all numbers, as text
// among themselves; equal numbers written differently compare as +1.
std::vector<int> SizeOrder(const std::vector<std::string>& sizes, bool ascending);
std::vector<int> SizeOrder(const std::vector<std::string_view>& sizes, bool ascending);

// The rank TextOrder sorts each text by (-1 for the empty text): made once, a list can be
// sorted by it again and again without collating.
std::vector<int> TextRanks(const std::vector<std::string_view>& texts);
// Sorts `order` (entry indices in their present order) as TextOrder would sort the texts
// in that order, by their ranks.
void OrderByRanks(std::vector<int>& order, const std::vector<int>& ranks, bool ascending);

} // namespace corvane::sorting
