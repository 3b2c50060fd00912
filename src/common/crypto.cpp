#include "common/crypto.h"

#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <cstring>
#include <stdexcept>

namespace torvin {

Md5Digest Md5(std::string_view data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    Md5Digest out{};
    md5_digest(&ctx, out.size(), out.data());
    return out;
}

std::string Base64Encode(std::string_view data) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(out.data(), data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    return out;
}

std::optional<std::size_t> Base64DecodeInto(std::string_view text, char* buf) {
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::size_t n = Base64DecodedMax(text.size());
    if (!base64_decode_update(&ctx, &n, reinterpret_cast<std::uint8_t*>(buf), text.size(),
                              text.data()))
        return std::nullopt;
    if (!base64_decode_final(&ctx)) return std::nullopt;
    return n;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out(Base64DecodedMax(text.size()), '\0');
    auto n = Base64DecodeInto(text, out.data());
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

struct Blowfish::Ctx {
    blowfish_ctx bf;
};

Blowfish::Blowfish(std::string_view key) : ctx_(std::make_unique<Ctx>()) {
    if (key.empty() || key.size() > BLOWFISH_MAX_KEY_SIZE)
        throw std::invalid_argument("Blowfish key must be 1 to 56 bytes");
    // A weak key is still a usable key; the result only reports weakness.
    (void)blowfish_set_key(&ctx_->bf, key.size(),
                           reinterpret_cast<const std::uint8_t*>(key.data()));
}

Blowfish::Blowfish(const Blowfish& o) : ctx_(std::make_unique<Ctx>(*o.ctx_)) {}
Blowfish& Blowfish::operator=(const Blowfish& o) {
    *ctx_ = *o.ctx_;
    return *this;
}
Blowfish::~Blowfish() = default;

void Blowfish::EncryptEcb(std::uint8_t* data, std::size_t len) const {
    blowfish_encrypt(&ctx_->bf, len, data, data);
}

void Blowfish::DecryptEcb(std::uint8_t* data, std::size_t len) const {
    blowfish_decrypt(&ctx_->bf, len, data, data);
}

std::string Blowfish::EncryptPadded(std::string_view plain) const {
    std::string buf(plain);
    buf.resize((buf.size() + 7) / 8 * 8, '\0');
    EncryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    return buf;
}

std::string Blowfish::DecryptToNul(std::string_view cipher) const {
    std::string buf(cipher);
    buf.resize((buf.size() + 7) / 8 * 8, '\0');
    DecryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

}  // namespace torvin
