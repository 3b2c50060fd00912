// The ids' text type: every change between texts that fit inside the object and texts that
// need the heap keeps the text, its terminating NUL and the heap balanced (ASan checks the
// latter), including assignments from a view into the object itself.
#include "tree/inline_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace torvin {
namespace {

std::string Text(std::size_t n, char c) {
    std::string s(n, c);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(c + static_cast<char>(i % 7));
    return s;
}

// Lengths around the inline bound, each read back through every accessor.
const std::vector<std::size_t> kLengths = {0, 1, 15, 16, 37, 38, 39, 40, 200};

void ExpectHolds(const InlineText& t, const std::string& want) {
    EXPECT_EQ(t.view(), want);
    EXPECT_EQ(t.size(), want.size());
    EXPECT_EQ(t.empty(), want.empty());
    EXPECT_EQ(std::string(t.c_str()), want) << "c_str must end at the text's end";
    EXPECT_EQ(t.str(), want);
    EXPECT_TRUE(t == want);
    EXPECT_TRUE(want == t);
    EXPECT_TRUE(t == want.c_str());
}

TEST(InlineText, EveryAssignmentBetweenInlineAndHeapKeepsTheText) {
    for (std::size_t from : kLengths) {
        for (std::size_t to : kLengths) {
            SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
            const std::string a = Text(from, 'a');
            const std::string b = Text(to, 'k');

            InlineText t = a;
            ExpectHolds(t, a);
            t = b;
            ExpectHolds(t, b);

            InlineText copy = t;  // copies stay independent
            t = a;
            ExpectHolds(copy, b);
            ExpectHolds(t, a);

            InlineText moved = std::move(copy);
            ExpectHolds(moved, b);
            EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty and usable
            copy = a;
            ExpectHolds(copy, a);

            moved = std::move(t);
            ExpectHolds(moved, a);
            t = moved;
            ExpectHolds(t, a);
            t.clear();
            ExpectHolds(t, "");
        }
    }
}

TEST(InlineText, AssignsFromAViewIntoItself) {
    for (std::size_t n : kLengths) {
        if (n < 2) continue;
        SCOPED_TRACE(n);
        const std::string s = Text(n, 'A');
        InlineText t = s;
        t = t.view().substr(1);  // shorter: may move from the heap into the object
        ExpectHolds(t, s.substr(1));
        InlineText u = s;
        u = u;  // NOLINT: self-assignment
        ExpectHolds(u, s);
        u = std::move(u);  // NOLINT: self-move keeps the text
        ExpectHolds(u, s);
    }
}

TEST(InlineText, OrdersAndJoinsLikeItsText) {
    const std::vector<std::string> texts = {"", "{0}", "{00000000-0000-0000-0000-000000000001}",
                                            "{00000000-0000-0000-0000-000000000002}",
                                            Text(60, 'b')};
    for (const std::string& x : texts) {
        for (const std::string& y : texts) {
            const InlineText a = x;
            const InlineText b = y;
            EXPECT_EQ(a == b, x == y);
            EXPECT_EQ(a < b, x < y);
            EXPECT_EQ(a < std::string_view(y), x < y);
        }
        const InlineText a = x;
        EXPECT_EQ("GML " + a + "\r\n", "GML " + x + "\r\n");
        EXPECT_EQ(std::string("k") + a, "k" + x);
    }
    std::map<std::string, int, std::less<>> byText{{"{0}", 1}};
    EXPECT_EQ(byText.find(InlineText("{0}").view())->second, 1);
}

}  // namespace
}  // namespace torvin
