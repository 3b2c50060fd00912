// Base64 (standard alphabet, "=" padding, no line breaks) and the cipher applied to the user's
// e-mail address and password inside XML-RPC requests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace HvXml {

class HvBase64Encoder {
  public:
    // Null `data` with a non-zero length throws HvException
    // "[HvBase64Encoder::Encode] encoding parameter is NULL".
    static std::string Encode(const char* data, std::size_t length);
    static std::string Encode(std::string_view data) { return Encode(data.data(), data.size()); }
    // Decodes into `output` (at least DecodedMax(strlen(text)) bytes) and returns the byte count.
    // Null arguments throw "[HvBase64Encoder::Decode] szDecoding parameter is NULL" or
    // "[HvBase64Encoder::Decode] szOutput parameter is NULL"; text that is not Base64 throws
    // "[HvBase64Encoder::Decode] invalid Base64 text".
    static std::size_t Decode(const char* text, char* output);
    static std::string Decode(std::string_view text);
    static constexpr std::size_t DecodedMax(std::size_t n) { return (n + 1) * 6 / 8; }
};

// The key the credential cipher uses unless configured otherwise.
std::string_view HvDefaultCredentialKey();

// Empty text gives an empty result; otherwise the text in the wire code page (at most 512
// bytes) enciphered with Blowfish in ECB mode (zero-padded to whole blocks) and Base64-encoded.
// Longer text throws HvException "Encryption buffer to small.".
std::string HvEncipherCredential(std::string_view text,
                                 std::string_view key = HvDefaultCredentialKey());
// The inverse (used by the simulated server); empty text gives an empty result, text that does
// not decode throws HvException.
std::string HvDecipherCredential(std::string_view text,
                                 std::string_view key = HvDefaultCredentialKey());

}  // namespace HvXml
