// Enciphered credentials: the stored password form and the form carried by web page
// addresses and typed-data requests. The text is converted to the wire code page,
// zero-padded to a multiple of 8 bytes, enciphered with Blowfish in ECB mode under the key
// and Base64-encoded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torvin {

// The key used when the "CredentialKey" setting does not say otherwise.
inline constexpr std::string_view kDefaultCredentialKey = "k7qmwrt4h19";
// The largest converted text EncipherCredentialText accepts, in bytes.
inline constexpr std::size_t kCredentialTextMax = 512;

// `key` must be 1 to 56 bytes (std::invalid_argument otherwise). An empty text gives "".
std::string EncipherStoredPassword(std::string_view plain, std::string_view key);

// nullopt when `stored` is not Base64, is not whole 8-byte blocks, or the key is not 1 to 56
// bytes. The deciphered text ends at its first NUL.
std::optional<std::string> DecipherStoredPassword(std::string_view stored, std::string_view key);

// As EncipherStoredPassword, but a text longer than kCredentialTextMax bytes after conversion
// throws std::length_error("Encryption buffer to small.").
std::string EncipherCredentialText(std::string_view text, std::string_view key);

}  // namespace torvin
