/*
 * Stored-password and credential-text ciphering: text goes through ToWire, is zero-padded and
 * Blowfish-enciphered, then Base64-encoded; deciphering reverses the steps and converts back with
 * FromWire.
 */
#include "common/credential_cipher.h"

#include <stdexcept>

#include "common/codepage.h"
#include "common/crypto.h"

namespace torvin {
namespace {

std::string EncipherBytes(std::string_view bytes, std::string_view key) {
    // An empty text returns here, before any Blowfish is built, so its key is never checked.
    if (bytes.empty()) return {};
    return Base64Encode(Blowfish(key).EncryptPadded(bytes));
}

}  // namespace

std::string EncipherStoredPassword(std::string_view plain, std::string_view key) {
    return EncipherBytes(ToWire(plain), key);
}

std::optional<std::string> DecipherStoredPassword(std::string_view stored, std::string_view key) {
    auto cipher = Base64Decode(stored);
    if (!cipher || cipher->size() % 8 != 0) return std::nullopt;
    // Checked here so that a bad key gives nullopt instead of the std::invalid_argument the
    // Blowfish constructor throws.
    if (key.empty() || key.size() > 56) return std::nullopt;
    return FromWire(Blowfish(key).DecryptToNul(*cipher));
}

std::string EncipherCredentialText(std::string_view text, std::string_view key) {
    const std::string bytes = ToWire(text);
    if (bytes.size() > kCredentialTextMax) throw std::length_error("Encryption buffer to small.");
    return EncipherBytes(bytes, key);
}

}  // namespace torvin
