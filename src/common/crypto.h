// Blowfish (ECB, big-endian 32-bit halves), MD5 and Base64 on nettle.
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

// Blowfish in ECB mode; each 8-byte block is two big-endian 32-bit words.
class Blowfish {
  public:
    // Key of 1 to 56 bytes.
    explicit Blowfish(std::string_view key);
    Blowfish(const Blowfish&);
    Blowfish& operator=(const Blowfish&);
    ~Blowfish();

    // `len` must be a multiple of 8; works in place.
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

}  // namespace torvin
