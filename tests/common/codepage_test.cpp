#include "common/codepage.h"

#include <gtest/gtest.h>

using namespace torvin;

TEST(CodePage, Windows1252RoundTrip) {
    ASSERT_EQ(WireCodePage(), "WINDOWS-1252");
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii;1", "plain ascii;1"},
        {"caf\xC3\xA9", "caf\xE9"},            // e acute
        {"\xE2\x82\xAC 5", "\x80 5"},          // euro sign
        {"Torvin\xE2\x84\xA2", "Torvin\x99"},  // trade mark
    };
    for (const auto& [utf8, wire] : cases) {
        EXPECT_EQ(ToWire(utf8), wire);
        EXPECT_EQ(FromWire(wire), utf8);
    }
}

TEST(CodePage, UnrepresentableAndMalformedBecomeReplacement) {
    // A CJK character and a lone continuation byte; the text around them survives.
    EXPECT_EQ(ToWire("a\xE4\xB8\xAD"
                     "b"),
              "a?b");
    EXPECT_EQ(ToWire("a\x80"
                     "b"),
              "a?b");
    EXPECT_EQ(ToWire("end\xC3"), "end?");  // truncated sequence at the end
    // 0x81 is undefined in windows-1252.
    EXPECT_EQ(FromWire("x\x81y"), "x\xEF\xBF\xBDy");
}

TEST(CodePage, UnknownCodePageIsRefused) {
    EXPECT_FALSE(SetWireCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_EQ(WireCodePage(), "WINDOWS-1252");
}

// A large text converts exactly as its pieces do, into a buffer of its own size (a reply of
// hundreds of MB must not take three bytes per input byte on the way).
TEST(CodePage, LargeTextConvertsExactlyIntoItsOwnSize) {
    std::string wire;
    std::string utf8;
    for (int i = 0; wire.size() < 300000; ++i) {
        wire += "caf\xE9;";
        utf8 += "caf\xC3\xA9;";
        if (i % 97 == 0) {
            wire += "\x81";  // undefined: the replacement character
            utf8 += "\xEF\xBF\xBD";
        }
        if (i % 13 == 0) {
            wire += "\x80";  // euro sign, three bytes in UTF-8
            utf8 += "\xE2\x82\xAC";
        }
    }
    const std::string text = FromWire(wire);
    EXPECT_EQ(text, utf8);
    EXPECT_LE(text.capacity(), text.size() + 32);
    EXPECT_EQ(ToWire(utf8), [&] {
        std::string back = wire;
        for (std::size_t p; (p = back.find('\x81')) != std::string::npos;) back[p] = '?';
        return back;
    }());
}
