#include "common/short_text.h"

#include <gtest/gtest.h>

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
