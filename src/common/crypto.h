// Blowfish (ECB, big-endian 32-bit halves), MD5 and Base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvin {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::string_view data);

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(std::string_view data);
// Ignores CR, LF and other white space; nullopt when the text is not Base64.
std::optional<std::string> Base64Decode(std::string_view text);
// Decodes in place into `buf` (which may alias `text`'s storage); returns the byte count or
// nullopt. `buf` must hold at least Base64DecodedMax(text.size()) bytes.
std::optional<std::size_t> Base64DecodeInto(std::string_view text, char* buf);
constexpr std::size_t Base64DecodedMax(std::size_t n) {
    return (n + 1) * 6 / 8;
}

// Base64 text fed in pieces of any size, with the rules of Base64Decode; a partial group of four
// characters is carried to the next piece.
class Base64StreamDecoder {
  public:
    // Bytes one Update of `n` characters may write: up to three characters carried from the
    // last piece may complete a group in this one.
    static constexpr std::size_t MaxOutput(std::size_t n) { return (n + 6) / 4 * 3; }

    // Writes the bytes of every group `text` completes to `out` (MaxOutput(text.size()) bytes
    // of room) and returns their count; nullopt, now and after, once the text is not Base64.
    std::optional<std::size_t> Update(std::string_view text, char* out);
    // True when the text seen so far ends a whole, correctly padded Base64 text.
    bool Finish() const;

  private:
    std::uint32_t bits_ = 0;  // sextets of the group being read
    int count_ = 0;           // characters in it
    int pad_ = 0;             // "=" seen
    int padNeeded_ = 0;       // "=" the last group needs
    bool failed_ = false;
};

// Blowfish in ECB mode; each 8-byte block is two big-endian 32-bit words.
class Blowfish {
  public:
    // Key of 1 to 56 bytes.
    explicit Blowfish(std::string_view key);
    Blowfish(const Blowfish&);
    Blowfish& operator=(const Blowfish&);
    ~Blowfish();

    // Whole blocks of `len` bytes (a multiple of 8); works in place.
    void EncryptEcb(std::uint8_t* data, std::size_t len) const;
    void DecryptEcb(std::uint8_t* data, std::size_t len) const;

    // Zero-pads to a multiple of 8 and enciphers.
    std::string EncryptPadded(std::string_view plain) const;
    // Deciphers whole blocks (a trailing partial block is zero-filled first) and cuts the
    // text at its first NUL.
    std::string DecryptToNul(std::string_view cipher) const;

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// An enciphered reply body (Base64 text in CRLF lines, of Blowfish-ECB blocks) deciphered as
// its pieces arrive. The plaintext ends at its first NUL, as for the whole body.
//     EncipheredBodyDecoder d(cipher);
//     for each piece: if (!d.Update(piece, plain)) -> the body is not Base64
//     at the end:     if (!d.Finish(plain))       -> the body is not Base64
class EncipheredBodyDecoder {
  public:
    // Keeps a reference to `cipher`, which must outlive the decoder.
    explicit EncipheredBodyDecoder(const Blowfish& cipher) : cipher_(cipher) {}

    // Appends to `plain` the plaintext of every block `text` completes; a partial block waits
    // for the next piece. False, now and after, once the text is not Base64.
    bool Update(std::string_view text, std::string& plain);
    // Deciphers a trailing partial block zero-filled, keeping only its decoded bytes; false when
    // the text is not a whole Base64 text.
    bool Finish(std::string& plain);

  private:
    const Blowfish& cipher_;
    Base64StreamDecoder base64_;
    std::array<std::uint8_t, 8> partial_{};
    std::size_t held_ = 0;  // bytes of partial_ in use
    bool ended_ = false;    // a NUL has ended the plaintext
    bool failed_ = false;
};

}  // namespace torvin
