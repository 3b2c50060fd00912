// Equality of short texts without a library call: the node merges compare a handful of short
// fields (identifiers, values, names) per record, where a call per comparison costs more than
// the comparison itself.
#pragma once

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

}  // namespace torvin
