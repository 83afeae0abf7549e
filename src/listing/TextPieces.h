#pragma once
// Cutting pieces out of listing texts by 1-based position, clamped to the text.
#include <cstddef>
#include <string_view>

namespace corvane::pieces {

// count characters from position index (1-based); a start before the first character
// counts from the first, and the piece ends where the text ends.
inline std::string_view Copy(std::string_view text, long index, long count) {
    if (index < 1) index = 1;
    if (count <= 0 || static_cast<std::size_t>(index) > text.size()) return {};
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// The character at a 0-based position, or NUL past the end.
inline char CharAt(std::string_view text, std::size_t position) {
    return position < text.size() ? text[position] : '\0';
}

} // namespace corvane::pieces
