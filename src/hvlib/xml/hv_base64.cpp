/*
 * Adapts the torvin Base64 and credential-cipher routines to HvException. Null pointers, text that
 * is not Base64 and cipher errors all come out as HvException with the messages the header lists.
 */
#include "hvlib/xml/hv_base64.h"

#include <cstring>
#include <stdexcept>

#include "common/codepage.h"
#include "common/credential_cipher.h"
#include "common/crypto.h"
#include "hvlib/system/hv_exception.h"

namespace HvXml {

using HvSystem::HvException;

std::string HvBase64Encoder::Encode(const char* data, std::size_t length) {
    if (data == nullptr && length != 0)
        throw HvException("[HvBase64Encoder::Encode] encoding parameter is NULL");
    // A null pointer with length 0 is encoded as an empty view, giving an empty result.
    return torvin::Base64Encode(std::string_view(data != nullptr ? data : "", length));
}

std::size_t HvBase64Encoder::Decode(const char* text, char* output) {
    if (text == nullptr)
        throw HvException("[HvBase64Encoder::Decode] szDecoding parameter is NULL");
    if (output == nullptr)
        throw HvException("[HvBase64Encoder::Decode] szOutput parameter is NULL");
    // Reads the text up to its first NUL; output must have room for DecodedMax(strlen(text))
    // bytes.
    auto n = torvin::Base64DecodeInto(std::string_view(text, std::strlen(text)), output);
    if (!n) throw HvException("[HvBase64Encoder::Decode] invalid Base64 text");
    return *n;
}

std::string HvBase64Encoder::Decode(std::string_view text) {
    auto s = torvin::Base64Decode(text);
    if (!s) throw HvException("[HvBase64Encoder::Decode] invalid Base64 text");
    return *s;
}

std::string_view HvDefaultCredentialKey() {
    return torvin::kDefaultCredentialKey;
}

std::string HvEncipherCredential(std::string_view text, std::string_view key) {
    try {
        return torvin::EncipherCredentialText(text, key);
    } catch (const std::length_error& e) {
        throw HvException(e.what());
    } catch (const std::invalid_argument& e) {
        throw HvException(e.what());
    }
}

std::string HvDecipherCredential(std::string_view text, std::string_view key) {
    // Empty input returns before the decipher call, so it never throws.
    if (text.empty()) return {};
    auto plain = torvin::DecipherStoredPassword(text, key);
    if (!plain) throw HvException("Credential text cannot be deciphered.");
    // The deciphered bytes are converted back from the wire code page with FromWire.
    return torvin::FromWire(*plain);
}

}  // namespace HvXml
