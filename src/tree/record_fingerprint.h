// A 128-bit fingerprint of a record line: a reload compares it with the one kept in the stored
// node to skip parsing and copying a record that has not changed. Not cryptographic: it only
// has to tell different lines of one installation apart, and with 128 bits an accidental
// equality (which would keep a stale record) is out of reach where 64 bits are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace torvin {

struct RecordFingerprint {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    // Zero is "none": no line hashes to it.
    bool Empty() const { return (lo | hi) == 0; }
    friend bool operator==(const RecordFingerprint&, const RecordFingerprint&) = default;
};

namespace fingerprint_detail {

// The 128-bit product of a and b folded to 64 bits.
inline std::uint64_t Fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

inline std::uint64_t Read64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Odd constants with well-spread bits, one pair per lane and a pair for the finish.
inline constexpr std::uint64_t kA1 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kB1 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t kA2 = 0x8ebc6af09c88c6e3ULL;
inline constexpr std::uint64_t kB2 = 0x589965cc75374cc3ULL;
inline constexpr std::uint64_t kF1 = 0x1d8e4e27c47d124fULL;
inline constexpr std::uint64_t kF2 = 0x9e3779b97f4a7c15ULL;

}  // namespace fingerprint_detail

// Two lanes with different keys run over the same 16-byte blocks (the last block is read
// overlapping, or zero-padded for short lines; the length and `seed` go into both lanes), so
// each half is a full 64-bit hash of its own.
inline RecordFingerprint FingerprintOf(std::string_view text, std::uint64_t seed = 0) {
    using namespace fingerprint_detail;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t h1 = Fold(seed ^ kA1, n ^ kB1);
    std::uint64_t h2 = Fold(seed ^ kA2, n ^ kB2);
    auto block = [&](std::uint64_t a, std::uint64_t b) {
        h1 = Fold(a ^ kA1 ^ h1, b ^ kB1);
        h2 = Fold(a ^ kA2, b ^ kB2 ^ h2);
    };
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) block(Read64(p + i), Read64(p + i + 8));
        block(Read64(p + n - 16), Read64(p + n - 8));
    } else {
        unsigned char buf[16] = {};
        if (n) std::memcpy(buf, p, n);
        block(Read64(buf), Read64(buf + 8));
    }
    RecordFingerprint f;
    f.lo = Fold(h1 ^ kF1, h2 ^ kF2 ^ n);
    f.hi = Fold(h2 ^ kF2, h1 ^ kF1 ^ seed);
    if (f.Empty()) f.lo = 1;
    return f;
}

}  // namespace torvin
