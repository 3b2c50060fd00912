// Checks of single fields of the server's record lines, shared by the tree and event parsers.
// Inline: the tree parsers run them on every field of every record.
#pragma once

#include <string_view>

namespace torvin {

// Empty, or decimal digits only.
inline bool IsNumericField(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 38 letters, digits, "{", "}" or "-" (positions are not checked).
inline bool IsIdentifierField(std::string_view s) {
    if (s.size() != 38) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '{' || c == '}' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace torvin
