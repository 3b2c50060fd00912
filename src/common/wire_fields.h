// Checks of single fields of the server's record lines, shared by the tree and event parsers.
// Inline: the tree parsers run them on every field of every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace torvin {

// Empty, or decimal digits only.
inline bool IsNumericField(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 38 letters, digits, "{", "}" or "-" (positions are not checked). Eight characters at a time:
// the tree parsers check one or two identifiers in every record line.
[[gnu::always_inline]] inline bool IsIdentifierField(std::string_view s) {
    constexpr std::size_t kLength = 38;
    if (s.size() != kLength) return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // Per byte of 7-bit bytes: the top bit set where the byte is greater than `n` (no carry
    // can leave a byte: both addends are at most 0x7f).
    auto greater = [](std::uint64_t x, unsigned n) { return (x + kOnes * (0x7fu - n)) & kHigh; };
    auto within = [&](std::uint64_t x, unsigned lo, unsigned hi) {
        return greater(x, lo - 1) & ~greater(x, hi);
    };
    // 1 for a good word: the words are combined without branches.
    auto wordOk = [&](std::size_t at) -> unsigned {
        std::uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        if (w & kHigh) return 0;
        const std::uint64_t ok = within(w, '0', '9') | within(w | kOnes * 0x20, 'a', 'z') |
                                 within(w, '{', '{') | within(w, '}', '}') | within(w, '-', '-');
        return ok == kHigh ? 1 : 0;
    };
    // Words at 0, 8, 16, 24 and 30 (the last overlaps the one before).
    return (wordOk(0) & wordOk(8) & wordOk(16) & wordOk(24) & wordOk(kLength - 8)) != 0;
}

}  // namespace torvin
