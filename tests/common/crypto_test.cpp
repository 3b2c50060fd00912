#include "common/crypto.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>
#include <nettle/blowfish.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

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

std::string Random(std::mt19937& rng, std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Base64 text in lines of `width` characters (0: one line), each ended by `eol`.
std::string Wrap(std::string_view b64, std::size_t width, std::string_view eol) {
    if (width == 0) return std::string(b64);
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += width) {
        out.append(b64.substr(i, width));
        out.append(eol);
    }
    return out;
}

// The decoder the client used before: nettle's, with its own rules on white space and padding.
std::optional<std::string> NettleDecode(std::string_view text) {
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string out(BASE64_DECODE_LENGTH(text.size()) + 1, '\0');
    std::size_t n = out.size();
    if (!base64_decode_update(&ctx, &n, reinterpret_cast<std::uint8_t*>(out.data()), text.size(),
                              text.data()) ||
        !base64_decode_final(&ctx))
        return std::nullopt;
    out.resize(n);
    return out;
}

std::string Key16() {
    Md5Digest d = Md5("Winter-2026");
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// What the client makes of a whole enciphered body: decode, decipher the blocks (a trailing
// partial one zero-filled), keep the decoded bytes up to the first NUL.
std::optional<std::string> WholeBody(const Blowfish& bf, std::string_view body) {
    std::string buf(body);
    buf.resize(buf.size() + 8);
    auto n = Base64DecodeInto(body, buf.data());
    if (!n) return std::nullopt;
    const std::size_t blocks = (*n + 7) / 8 * 8;
    std::memset(buf.data() + *n, 0, blocks - *n);
    bf.DecryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), blocks);
    buf.resize(*n);
    return buf.substr(0, buf.find('\0'));
}

// Feeds `body` in the pieces `cuts` marks; nullopt when the decoder refuses it.
std::optional<std::string> Streamed(const Blowfish& bf, std::string_view body,
                                    std::initializer_list<std::size_t> cuts) {
    EncipheredBodyDecoder d(bf);
    std::string plain;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (!d.Update(body.substr(from, cut - from), plain)) return std::nullopt;
        from = cut;
    }
    if (!d.Update(body.substr(from), plain) || !d.Finish(plain)) return std::nullopt;
    return plain;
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

// Text that is not Base64 is refused; white space anywhere is not an error.
TEST(Base64, DecodeRules) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zg=\r\n=", "f"},  // a line break between the "=" signs
        {" Zm\t9v\vYm\fFy\r\n", "foobar"},
        {"Zg==\r\n\r\n", "f"},
        {"\r\n", ""},
        {"Zg", std::nullopt},     // group without its padding
        {"Zg=", std::nullopt},    // one "=" short
        {"Zg===", std::nullopt},  // one "=" too many
        {"Z===", std::nullopt},   // one character cannot end a group
        {"=", std::nullopt},
        {"Zm9v=", std::nullopt},     // padding after a whole group
        {"Zm9=", std::nullopt},      // unused bits not zero
        {"Zh==", std::nullopt},      // unused bits not zero
        {"Zg==Zg==", std::nullopt},  // text after the padding
        {"Zg==a", std::nullopt},
        {"Zm9v-_8=", std::nullopt},  // URL alphabet
        {std::string_view("Zm9v\0YmFy", 9), std::nullopt},
        {"Zm9v\xC3\xA9", std::nullopt},
        {"Zm9v.YmFy", std::nullopt},
    };
    for (auto [text, want] : cases) {
        auto got = Base64Decode(text);
        EXPECT_EQ(got.has_value(), want.has_value()) << text;
        if (got && want) {
            EXPECT_EQ(*got, *want) << text;
        }
        EXPECT_EQ(got, NettleDecode(text)) << "differs from nettle on " << text;
    }
}

// The table-driven decoder against nettle's on many lengths and line layouts, and on text with
// stray characters of every kind at random places.
TEST(Base64, MatchesNettleOnRandomText) {
    std::mt19937 rng(9);
    const std::pair<std::size_t, const char*> layouts[] = {
        {0, ""}, {76, "\r\n"}, {76, "\n"}, {64, "\r\n"}, {5, "\r\n"}, {1, " "}, {3, "\r"},
    };
    for (std::size_t len = 0; len < 300; len += 1 + len / 16) {
        const std::string plain = Random(rng, len);
        for (auto [width, eol] : layouts) {
            const std::string text = Wrap(Base64Encode(plain), width, eol);
            EXPECT_EQ(Base64Decode(text), plain) << len << " " << width;
            EXPECT_EQ(NettleDecode(text), plain);
            // In place, as replies are decoded: the bytes never overtake the text still unread.
            std::string buf = text;
            auto n = Base64DecodeInto(buf, buf.data());
            ASSERT_TRUE(n.has_value());
            EXPECT_EQ(buf.substr(0, *n), plain);
        }
    }
    static const char kStrays[] =
        "=\r\n \t\v\f*-_.\0\x80\xFF"
        "A/";
    const std::string_view strays(kStrays, sizeof kStrays - 1);
    for (int i = 0; i < 3000; ++i) {
        std::string text = Wrap(Base64Encode(Random(rng, rng() % 40)), 76, "\r\n");
        for (unsigned k = rng() % 3; k > 0; --k)
            text.insert(rng() % (text.size() + 1), 1, strays[rng() % strays.size()]);
        EXPECT_EQ(Base64Decode(text), NettleDecode(text)) << i;
    }
}

// Fed in three pieces cut at every pair of offsets, the stream decoder gives the whole text's
// bytes and refuses exactly what the whole decoder refuses; each piece writes within its own
// MaxOutput, whatever a piece before it left unfinished.
TEST(Base64, StreamSplitAtEveryPairOfOffsets) {
    std::mt19937 rng(4);
    const std::string good = Wrap(Base64Encode(Random(rng, 100)), 76, "\r\n");
    std::string bad = good;
    bad[60] = '*';
    for (const std::string& text :
         {good, bad, Base64Encode(Random(rng, 16)), Base64Encode(Random(rng, 17)),
          std::string("Zg=\r\n="), std::string("Zg=")}) {
        const auto whole = Base64Decode(text);
        for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
                Base64StreamDecoder d;
                std::string out;
                bool ok = true;
                for (auto [from, to] : {std::pair{std::size_t{0}, cut1}, std::pair{cut1, cut2},
                                        std::pair{cut2, text.size()}}) {
                    // A buffer of exactly the promised size: a write past it is a heap overflow.
                    const std::size_t room = Base64StreamDecoder::MaxOutput(to - from);
                    std::unique_ptr<char[]> buf(new char[room]);
                    auto n = d.Update(std::string_view(text).substr(from, to - from), buf.get());
                    if (!n) {
                        ok = false;
                        break;
                    }
                    ASSERT_LE(*n, room) << text << " cuts " << cut1 << "," << cut2;
                    out.append(buf.get(), *n);
                }
                ok = ok && d.Finish();
                ASSERT_EQ(ok, whole.has_value()) << text << " cuts " << cut1 << "," << cut2;
                if (ok) {
                    EXPECT_EQ(out, *whole) << "cuts " << cut1 << "," << cut2;
                }
            }
        }
    }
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

// Deciphering runs several blocks side by side; every lane and the blocks left over must match
// nettle's one-block-at-a-time result, for keys of every length class.
TEST(Blowfish, DecryptMatchesNettleForEveryBlockCount) {
    std::mt19937 rng(56);
    for (std::size_t keyLen : {1u, 11u, 16u, 56u}) {
        const std::string key = Random(rng, keyLen);
        Blowfish bf(key);
        blowfish_ctx ref;
        blowfish_set_key(&ref, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
        for (std::size_t blocks = 0; blocks <= 41; ++blocks) {
            std::string data = Random(rng, blocks * 8);
            std::string want = data;
            blowfish_decrypt(&ref, want.size(), reinterpret_cast<std::uint8_t*>(want.data()),
                             reinterpret_cast<const std::uint8_t*>(want.data()));
            bf.DecryptEcb(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
            ASSERT_EQ(Hex(data), Hex(want)) << "key " << keyLen << " blocks " << blocks;
        }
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

// A body fed as it arrives gives what the whole body gives, wherever the pieces are cut: inside
// a group of four, inside a line break, inside a block.
TEST(EncipheredBody, SplitAtEveryOffsetMatchesWholeBody) {
    std::mt19937 rng(76);
    const Blowfish bf(Key16());
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 57u, 64u, 130u}) {
        std::string plain = Random(rng, len);
        for (char& c : plain)
            if (c == '\0') c = 'x';
        const std::string body = Wrap(Base64Encode(bf.EncryptPadded(plain)), 76, "\r\n");
        ASSERT_EQ(WholeBody(bf, body), plain);
        for (std::size_t cut = 0; cut <= body.size(); ++cut)
            ASSERT_EQ(Streamed(bf, body, {cut}), plain) << len << " cut " << cut;
        for (std::size_t cut = 0; cut + 13 <= body.size(); cut += 3)
            ASSERT_EQ(Streamed(bf, body, {cut, cut + 5, cut + 13}), plain) << len << " " << cut;
    }
}

TEST(EncipheredBody, OneCharacterAtATime) {
    const Blowfish bf(Key16());
    const std::string plain = "{guid};Store 0001;Walk-in cooler 3;2;-18.5\r\n{guid2};x;y";
    const std::string body = Wrap(Base64Encode(bf.EncryptPadded(plain)), 76, "\r\n");
    EncipheredBodyDecoder d(bf);
    std::string out;
    for (char c : body) ASSERT_TRUE(d.Update(std::string_view(&c, 1), out));
    ASSERT_TRUE(d.Finish(out));
    EXPECT_EQ(out, plain);
}

// The plaintext ends at its first NUL, but the text after it must still be Base64; a body whose
// decoded length is not whole blocks keeps only its decoded bytes.
TEST(EncipheredBody, EndsAtNulAndStillChecksTheRest) {
    const Blowfish bf(Key16());
    std::string plain(40, 'a');
    plain[21] = '\0';
    const std::string body = Wrap(Base64Encode(bf.EncryptPadded(plain)), 76, "\r\n");
    for (std::size_t cut : {0u, 10u, 30u, 57u}) {
        EXPECT_EQ(Streamed(bf, body, {cut}), std::string(21, 'a')) << cut;
        EXPECT_EQ(Streamed(bf, body + "*", {cut}), std::nullopt) << cut;
    }
    // 13 decoded bytes: one block and five bytes of the next, deciphered zero-filled.
    const std::string cipher = bf.EncryptPadded("0123456789abcdef").substr(0, 13);
    const std::string odd = Base64Encode(cipher);
    EXPECT_EQ(WholeBody(bf, odd)->size(), 13u);
    for (std::size_t cut = 0; cut <= odd.size(); ++cut)
        EXPECT_EQ(Streamed(bf, odd, {cut}), WholeBody(bf, odd)) << cut;
}

TEST(EncipheredBody, RefusesBadTextAndStaysRefused) {
    const Blowfish bf(Key16());
    const std::string body = Wrap(Base64Encode(bf.EncryptPadded("some records")), 76, "\r\n");
    EncipheredBodyDecoder d(bf);
    std::string out;
    EXPECT_FALSE(d.Update("Zm9v!", out));
    EXPECT_FALSE(d.Update(body, out));
    EXPECT_FALSE(d.Finish(out));
    EXPECT_EQ(out, "");
    // Cut short inside a group: each piece is fine, the end is not.
    EncipheredBodyDecoder e(bf);
    EXPECT_TRUE(e.Update(std::string_view(body).substr(0, 6), out));
    EXPECT_FALSE(e.Finish(out));
}
