#include "common/short_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace torvin;

// Every length up to a few words, a difference at every position (the word-wise comparison
// reads overlapping tails, so each position must still count once), and unequal lengths.
TEST(ShortText, SameTextSeesEveryDifference) {
    for (std::size_t n = 0; n <= 41; ++n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i % 26);
        EXPECT_TRUE(SameText(a, std::string(a))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            for (char flip : {'\x01', '\x80'}) {
                std::string b = a;
                b[at] = static_cast<char>(b[at] ^ flip);
                EXPECT_FALSE(SameText(a, b)) << n << " at " << at;
                EXPECT_FALSE(SameText(b, a)) << n << " at " << at;
            }
        }
        EXPECT_FALSE(SameText(a, a + "x")) << n;
        if (n) {
            EXPECT_FALSE(SameText(a, a.substr(0, n - 1))) << n;
        }
    }
    // Texts read from the middle of a larger buffer compare only their own bytes.
    const std::string buffer = "xxxx0123456789yyyy";
    EXPECT_TRUE(SameText(std::string_view(buffer).substr(4, 10), "0123456789"));
    EXPECT_TRUE(SameText(std::string_view(buffer).substr(4, 3), "012"));
}

// The order of std::string_view::compare for every length up to a few words: random texts of
// few byte values (long equal prefixes), bytes above 0x7f and zero bytes, prefixes of each
// other.
TEST(ShortText, CompareTextOrdersAsStringCompare) {
    const char bytes[] = {'a', 'b', '\0', '\x7f', '\x80', '\xff'};
    std::mt19937 rng(5);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (int round = 0; round < 20000; ++round) {
        std::string a, b;
        for (int i = pick(20); i > 0; --i) a += bytes[pick(6)];
        b = a.substr(0, static_cast<std::size_t>(pick(static_cast<int>(a.size()) + 1)));
        for (int i = pick(4); i > 0; --i) b += bytes[pick(6)];
        if (pick(3) == 0 && !b.empty())
            b[static_cast<std::size_t>(pick(static_cast<int>(b.size())))] = bytes[pick(6)];
        const std::string_view x(a), y(b);
        EXPECT_EQ(CompareText(x, y), sign(x.compare(y))) << round;
        EXPECT_EQ(CompareText(y, x), sign(y.compare(x))) << round;
    }
    EXPECT_EQ(CompareText("", ""), 0);
    EXPECT_LT(CompareText("", "a"), 0);
    // Only the texts' own bytes count when they are cut from a larger buffer.
    const std::string buffer = "0123456789abcdef0123";
    EXPECT_EQ(CompareText(std::string_view(buffer).substr(0, 9), "012345678"), 0);
    EXPECT_LT(CompareText(std::string_view(buffer).substr(0, 9), "0123456789"), 0);
}
