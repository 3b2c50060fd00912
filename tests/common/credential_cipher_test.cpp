/*
 * Checks how credentials are enciphered and deciphered: both enciphering functions must match
 * known ciphertexts and give Base64 of the plaintext zero-padded to 8-byte blocks. Only the
 * library form limits length, counted after conversion to the code page. Deciphering refuses
 * damaged or wrongly keyed input and ends at the first NUL.
 */
#include "common/credential_cipher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/crypto.h"

namespace torvin {
namespace {

// Expected values computed once with an independent Blowfish implementation (Python's
// `cryptography`, ECB, 11-byte key, zero padding), not with this code.
struct KnownVector {
    const char* plain;  // UTF-8
    const char* cipher;
};
constexpr KnownVector kVectors[] = {
    {"Passw0rd", "sPYycTJ3Ayo="},
    {"Passw0rd!", "sPNfpSG2Umak8H3+2quBDG=="},
    {"Gr\xC3\xBC\xC3\x9F"
     "e",
     "i+R0U90Ve2w="},  // "Grüße", sent as windows-1252 bytes
    {"user@example.com", "AmTOaT2tJvKSpmrJziQjgw=="},
};

TEST(CredentialCipher, MatchesKnownVectorsAndDeciphersBack) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.plain);
        // Both forms must give the same text for these inputs, so the UTF-8 plaintext is converted
        // to the wire code page before enciphering in each.
        EXPECT_EQ(EncipherStoredPassword(v.plain, kDefaultCredentialKey), v.cipher);
        EXPECT_EQ(EncipherCredentialText(v.plain, kDefaultCredentialKey), v.cipher);
        EXPECT_EQ(DecipherStoredPassword(v.cipher, kDefaultCredentialKey), v.plain);
    }
}

TEST(CredentialCipher, OutputIsInputRoundedUpToBlocks) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
        SCOPED_TRACE(n);
        const std::string plain(n, 'x');
        auto raw = Base64Decode(EncipherStoredPassword(plain, kDefaultCredentialKey));
        ASSERT_TRUE(raw);
        // Rounded up to whole 8-byte blocks: 0 stays 0, 8 stays 8, 9 becomes 16, 100 becomes 104.
        EXPECT_EQ(raw->size(), (n + 7) / 8 * 8);
        EXPECT_EQ(DecipherStoredPassword(EncipherStoredPassword(plain, kDefaultCredentialKey),
                                         kDefaultCredentialKey),
                  plain);
    }
    // Empty input gives empty output, not one block of padding.
    EXPECT_EQ(EncipherCredentialText("", kDefaultCredentialKey), "");
}

TEST(CredentialCipher, KeyMatters) {
    const std::string stored = EncipherStoredPassword("hunter22", "another key");
    EXPECT_NE(stored, EncipherStoredPassword("hunter22", kDefaultCredentialKey));
    EXPECT_EQ(DecipherStoredPassword(stored, "another key"), "hunter22");
    // A wrong key may give either garbage or nullopt; only a match with the plaintext fails the
    // test.
    EXPECT_NE(DecipherStoredPassword(stored, kDefaultCredentialKey), "hunter22");
}

TEST(CredentialCipher, LibraryFormLimitsLengthAfterConversion) {
    EXPECT_NO_THROW(EncipherCredentialText(std::string(512, 'a'), kDefaultCredentialKey));
    try {
        EncipherCredentialText(std::string(513, 'a'), kDefaultCredentialKey);
        FAIL() << "513 bytes accepted";
    } catch (const std::length_error& e) {
        // The message is compared byte for byte, so any change to its wording breaks this test.
        EXPECT_STREQ(e.what(), "Encryption buffer to small.");
    }
    // 300 "é" are 600 UTF-8 bytes but 300 code-page bytes: the limit counts the latter.
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
    EXPECT_NO_THROW(EncipherCredentialText(accented, kDefaultCredentialKey));
    // The stored form has no limit.
    EXPECT_NO_THROW(EncipherStoredPassword(std::string(2000, 'a'), kDefaultCredentialKey));
}

TEST(CredentialCipher, DecipherRejectsDamagedInput) {
    // Each entry fails a different check: the alphabet, the whole-block length, and the length
    // again with a 3-byte result.
    const char* bad[] = {
        "not base64!",
        "sPYycTJ3Ay==",  // whole Base64 but 7 bytes: not whole blocks
        "sPYy",          // 3 bytes
    };
    for (const char* s : bad) {
        SCOPED_TRACE(s);
        EXPECT_EQ(DecipherStoredPassword(s, kDefaultCredentialKey), std::nullopt);
    }
    // An empty key gives nullopt here instead of an exception.
    EXPECT_EQ(DecipherStoredPassword("sPYycTJ3Ayo=", ""), std::nullopt);
    // An empty stored value is an empty password, not an error.
    EXPECT_EQ(DecipherStoredPassword("", kDefaultCredentialKey), "");
}

TEST(CredentialCipher, DecipherStopsAtFirstNul) {
    // A block holding "ab\0cd" and padding deciphers to "ab".
    const std::string stored =
        Base64Encode(Blowfish(kDefaultCredentialKey).EncryptPadded(std::string("ab\0cd", 5)));
    EXPECT_EQ(DecipherStoredPassword(stored, kDefaultCredentialKey), "ab");
}

}  // namespace
}  // namespace torvin
