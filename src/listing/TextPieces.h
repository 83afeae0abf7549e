#pragma once
// Cutting pieces out of listing texts by 1-based position, clamped to the text,
// trimming and comparing them. Case rules are ASCII only, whatever the locale: server
// texts are bytes, not words of the user's language.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::pieces {

// count characters from position index (1-based); a start before the first character
// counts from the first, and the piece ends where the text ends.
inline std::string_view Copy(std::string_view text, long index, long count) {
    if (index < 1) index = 1;
    if (count <= 0 || static_cast<std::size_t>(index) > text.size()) return {};
    return text.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

// The space and the control characters below it (DEL is not among them).
inline bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Blanks and control characters cut from both ends.
inline std::string_view TrimControl(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line without the CR and LF bytes that end it.
inline std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = LowerAscii(c);
    return lower;
}

inline std::string UpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = UpperAscii(c);
    return upper;
}

// A non-empty run of decimal digits.
inline bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

inline bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Equal when ASCII letters are compared without regard to case.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The character at a 0-based position, or NUL past the end.
inline char CharAt(std::string_view text, std::size_t position) {
    return position < text.size() ? text[position] : '\0';
}

} // namespace corvane::pieces
