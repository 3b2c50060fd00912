// Checks of single fields of the server's record lines, shared by the tree and event parsers.
// Inline: the tree parsers run them on every field of every record.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvin {

// Empty, or decimal digits only.
inline bool IsNumericField(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 38 letters, digits, "{", "}" or "-" (positions are not checked). Every character is looked
// at without an early exit, so that the fixed-length loop runs as a few vector compares.
inline bool IsIdentifierField(std::string_view s) {
    constexpr std::size_t kLength = 38;
    if (s.size() != kLength) return false;
    bool bad = false;
    for (std::size_t i = 0; i < kLength; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const auto letter = static_cast<unsigned char>((c | 0x20) - 'a');  // either case
        const auto digit = static_cast<unsigned char>(c - '0');
        const bool ok = (digit < 10) | (letter < 26) | (c == '{') | (c == '}') | (c == '-');
        bad |= !ok;
    }
    return !bad;
}

}  // namespace torvin
