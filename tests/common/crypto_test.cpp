#include "common/crypto.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace torvin;

namespace {

std::string Hex(std::string_view s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string Unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

}  // namespace

// RFC 1321 test suite.
TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* in;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        auto d = Md5(c.in);
        EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())), c.hex)
            << c.in;
    }
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, enc] : cases) {
        EXPECT_EQ(Base64Encode(plain), enc);
        EXPECT_EQ(Base64Decode(enc), plain);
    }
}

TEST(Base64, DecodeIgnoresLineBreaksAndRejectsGarbage) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_FALSE(Base64Decode("Zm9v*YmFy").has_value());
    EXPECT_FALSE(Base64Decode("Zm9vY").has_value());  // truncated group
}

TEST(Base64, RoundTripsAllByteValues) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, n))), all.substr(0, n));
}

// Schneier's published ECB vectors (key, plaintext, ciphertext).
TEST(Blowfish, SchneierVectors) {
    const char* cases[][3] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    };
    for (auto& c : cases) {
        Blowfish bf(Unhex(c[0]));
        std::string block = Unhex(c[1]);
        bf.EncryptEcb(reinterpret_cast<std::uint8_t*>(block.data()), block.size());
        EXPECT_EQ(Hex(block), c[2]) << c[0];
        bf.DecryptEcb(reinterpret_cast<std::uint8_t*>(block.data()), block.size());
        EXPECT_EQ(Hex(block), c[1]);
    }
}

TEST(Blowfish, PaddedRoundTripEndsAtFirstNul) {
    Blowfish bf("k7qmwrt4h19");
    for (std::string s : {"", "a", "password", "exactly8", "a longer secret with | bars"}) {
        std::string c = bf.EncryptPadded(s);
        EXPECT_EQ(c.size() % 8, 0u);
        EXPECT_EQ(bf.DecryptToNul(c), s);
    }
}

TEST(Blowfish, RejectsBadKeyLength) {
    EXPECT_THROW(Blowfish(""), std::invalid_argument);
    EXPECT_THROW(Blowfish(std::string(57, 'k')), std::invalid_argument);
}
