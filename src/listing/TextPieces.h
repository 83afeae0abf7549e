#pragma once
// Cutting pieces out of listing texts by 1-based position, clamped to the text, and
// comparing them.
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

// Equal when ASCII letters are compared without regard to case.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The character at a 0-based position, or NUL past the end.
inline char CharAt(std::string_view text, std::size_t position) {
    return position < text.size() ? text[position] : '\0';
}

} // namespace corvane::pieces
