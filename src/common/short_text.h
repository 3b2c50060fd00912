// Equality of short texts without a library call: the node merges compare a handful of short
// fields (identifiers, values, names) per record, where a call per comparison costs more than
// the comparison itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace torvin {

inline bool SameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        std::uint64_t diff = 0;
        std::uint64_t x;
        std::uint64_t y;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, p + i, 8);
            std::memcpy(&y, q + i, 8);
            diff |= x ^ y;
        }
        // The last eight bytes, overlapping the words before when `n` is not a multiple of 8.
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return (diff | (x ^ y)) == 0;
    }
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&y0, q, 4);
        std::memcpy(&x1, p + n - 4, 4);
        std::memcpy(&y1, q + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    unsigned diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(p[i]) ^ static_cast<unsigned char>(q[i]);
    return diff == 0;
}

// The order of std::string_view::compare (bytes as unsigned, then the shorter first): negative,
// zero or positive. Eight bytes at a time; the store orders nodes by short names this way.
inline int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const char* p = a.data();
    const char* q = b.data();
    // Eight bytes with the first one most significant: unsigned words then compare as their
    // bytes do.
    auto word = [](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        return w;
    };
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t x = word(p + i);
            const std::uint64_t y = word(q + i);
            if (x != y) return x < y ? -1 : 1;
        }
        // The last eight bytes, overlapping equal ones before when `n` is not a multiple of 8.
        if (i < n) {
            const std::uint64_t x = word(p + n - 8);
            const std::uint64_t y = word(q + n - 8);
            if (x != y) return x < y ? -1 : 1;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<unsigned char>(p[i]);
            const auto y = static_cast<unsigned char>(q[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace torvin
