/*
 * MD5, Base64 encoding, the Blowfish key schedule and enciphering go through nettle, while Base64
 * decoding and Blowfish deciphering are done here. Base64StreamDecoder decodes text fed in pieces,
 * carrying a partial group of four characters and its padding state between calls.
 * EncipheredBodyDecoder feeds each piece through a Base64StreamDecoder into the same output
 * buffer, deciphers every whole 8-byte block in place and carries up to seven leftover bytes to
 * the next piece. Once a NUL has ended the plaintext, the decoder keeps decoding only to check the
 * rest is Base64. Any number of Update calls must be followed by one Finish.
 */
#include "common/crypto.h"

#include <nettle/base64.h>
#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <cstring>
#include <stdexcept>

namespace torvin {

// One-shot digest of the whole input.
Md5Digest Md5(std::string_view data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    Md5Digest out{};
    md5_digest(&ctx, out.size(), out.data());
    return out;
}

std::string Base64Encode(std::string_view data) {
    // The output is sized by nettle's length macro for the encoded form of `data`.
    std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(out.data(), data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    return out;
}

namespace {

// Decoding tables: kQuad[k][c] is character c's sextet placed as the k-th of a group of four in
// a 24-bit value, or kNotSextet; OR-ing four entries decodes a group and flags any odd character.
constexpr std::uint32_t kNotSextet = 0x01000000;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct QuadTables {
    std::uint32_t v[4][256];
};

constexpr QuadTables MakeQuadTables() {
    QuadTables t{};
    for (auto& row : t.v)
        for (auto& e : row) e = kNotSextet;
    for (std::uint32_t s = 0; s < 64; ++s) {
        const auto c = static_cast<unsigned char>(kAlphabet[s]);
        // Row k holds the sextet already shifted into its place in the 24-bit group, e.g. 'B'
        // (sextet 1) is 1 << 18 in row 0 and 1 in row 3; sextets use only bits 0 to 23, so
        // kNotSextet (bit 24) never collides with them.
        for (int k = 0; k < 4; ++k) t.v[k][c] = s << (18 - 6 * k);
    }
    return t;
}
constexpr QuadTables kQuad = MakeQuadTables();

// Characters outside the alphabet: white space is skipped, "=" pads, anything else is an error.
constexpr bool IsSpace(unsigned char c) {
    // Space, tab, LF, vertical tab, form feed and CR.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline char* Put3(char* o, std::uint32_t v) {
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    return o + 3;
}

}  // namespace

std::optional<std::size_t> Base64StreamDecoder::Update(std::string_view text, char* out) {
    // Failure is sticky: every later call returns nullopt too.
    if (failed_) return std::nullopt;
    auto fail = [this] {
        failed_ = true;
        return std::nullopt;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    char* o = out;
    while (p != end) {
        // The fast path runs only with no partial group carried and no padding begun.
        if (count_ == 0 && pad_ == 0) {
            // Whole groups between line breaks; writing never overtakes reading, so the output
            // may alias the text.
            while (end - p >= 4) {
                const std::uint32_t v =
                    kQuad.v[0][p[0]] | kQuad.v[1][p[1]] | kQuad.v[2][p[2]] | kQuad.v[3][p[3]];
                // A character outside the alphabet (white space, "=", anything else) falls through
                // to the one-character path below.
                if (v & kNotSextet) break;
                o = Put3(o, v);
                p += 4;
            }
            if (p == end) break;
        }
        const unsigned char c = *p++;
        // Row 3 is the unshifted sextet, so shifting bits_ left by 6 and OR-ing it appends it to
        // the group.
        const std::uint32_t v = kQuad.v[3][c];
        if (!(v & kNotSextet)) {
            // A sextet after any "=" means data follows the padding.
            if (pad_ > 0) return fail();
            bits_ = bits_ << 6 | v;
            if (++count_ == 4) {
                o = Put3(o, bits_);
                bits_ = 0;
                count_ = 0;
            }
        } else if (IsSpace(c)) {
            continue;
        } else if (c == '=') {
            if (pad_ == 0) {
                // The first "=" ends the last group; its unused low bits must be zero.
                if (count_ == 2) {
                    // Two characters carry 12 bits: the byte is the top 8 and the low 4 must be
                    // zero.
                    if (bits_ & 0xF) return fail();
                    *o++ = static_cast<char>(bits_ >> 4);
                } else if (count_ == 3) {
                    // Three characters carry 18 bits: two bytes from the top 16, and the low 2
                    // must be zero.
                    if (bits_ & 0x3) return fail();
                    *o++ = static_cast<char>(bits_ >> 10);
                    *o++ = static_cast<char>(bits_ >> 2);
                } else {
                    return fail();
                }
                // Two or one "=" must follow in all, counting this one; Finish checks the count
                // was reached.
                padNeeded_ = 4 - count_;
                bits_ = 0;
                count_ = 0;
            } else if (pad_ == padNeeded_) {
                // One "=" too many.
                return fail();
            }
            ++pad_;
        } else {
            return fail();
        }
    }
    return static_cast<std::size_t>(o - out);
}

bool Base64StreamDecoder::Finish() const {
    // Unpadded text passes only when it ends on a whole group (count_ 0, no "=" seen); an empty
    // text passes with no bytes.
    return !failed_ && count_ == 0 && pad_ == padNeeded_;
}

std::optional<std::size_t> Base64DecodeInto(std::string_view text, char* buf) {
    Base64StreamDecoder d;
    auto n = d.Update(text, buf);
    if (!n || !d.Finish()) return std::nullopt;
    return n;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // Sized to the upper bound first, then cut to the count actually written.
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

// Each copy owns its own key schedule.
Blowfish::Blowfish(const Blowfish& o) : ctx_(std::make_unique<Ctx>(*o.ctx_)) {}
Blowfish& Blowfish::operator=(const Blowfish& o) {
    *ctx_ = *o.ctx_;
    return *this;
}
Blowfish::~Blowfish() = default;

void Blowfish::EncryptEcb(std::uint8_t* data, std::size_t len) const {
    blowfish_encrypt(&ctx_->bf, len, data, data);
}

namespace {

inline std::uint32_t LoadBe(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline void StoreBe(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t Round(const blowfish_ctx& k, std::uint32_t x) {
    return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xFF]) ^ k.s[2][(x >> 8) & 0xFF]) +
           k.s[3][x & 0xFF];
}

// N blocks deciphered side by side: one block's rounds are a chain of dependent table loads,
// several independent chains keep the load units busy.
template <int N>
void DecryptBlocks(const blowfish_ctx& k, std::uint8_t* p) {
    std::uint32_t l[N], r[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        l[j] = LoadBe(p + 8 * j);
        r[j] = LoadBe(p + 8 * j + 4);
    }
#pragma GCC unroll 8
    // Deciphering applies the P entries in reverse, from 17 down to 2, two rounds per pass,
    // sixteen rounds in all.
    for (int i = 17; i >= 2; i -= 2) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            l[j] ^= k.p[i];
            r[j] ^= Round(k, l[j]);
            r[j] ^= k.p[i - 1];
            l[j] ^= Round(k, r[j]);
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
        // The halves are swapped back and the first two P entries undone.
        StoreBe(p + 8 * j, r[j] ^ k.p[0]);
        StoreBe(p + 8 * j + 4, l[j] ^ k.p[1]);
    }
}

}  // namespace

// The key schedule stays nettle's; deciphering (the bulk of every enciphered reply) runs here,
// where six blocks side by side measured fastest on two-core x86-64 machines. A trailing partial
// block is left as it is.
void Blowfish::DecryptEcb(std::uint8_t* data, std::size_t len) const {
    constexpr int kLanes = 6;
    const blowfish_ctx& k = ctx_->bf;
    std::size_t i = 0;
    // E.g. len 100: two strides of 48 bytes cover 96, the second loop finds no whole block left,
    // and the last 4 bytes stay as they are.
    for (; i + 8 * kLanes <= len; i += 8 * kLanes) DecryptBlocks<kLanes>(k, data + i);
    for (; i + 8 <= len; i += 8) DecryptBlocks<1>(k, data + i);
}

std::string Blowfish::EncryptPadded(std::string_view plain) const {
    std::string buf(plain);
    // Rounds up to whole blocks, e.g. 13 bytes become 16; an empty text stays empty.
    buf.resize((buf.size() + 7) / 8 * 8, '\0');
    EncryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    return buf;
}

std::string Blowfish::DecryptToNul(std::string_view cipher) const {
    std::string buf(cipher);
    buf.resize((buf.size() + 7) / 8 * 8, '\0');
    DecryptEcb(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    // Without a NUL, strlen stops at the terminator and the whole deciphered text is kept.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

bool EncipheredBodyDecoder::Update(std::string_view text, std::string& plain) {
    if (failed_) return false;
    const std::size_t start = plain.size();
    // Room for the carried bytes plus the most this piece can decode; the buffer sits at the end
    // of `plain` so deciphering works in place.
    plain.resize(start + held_ + Base64StreamDecoder::MaxOutput(text.size()));
    char* const buf = plain.data() + start;
    // Carried bytes go first, so decoded bytes continue the partial block.
    std::memcpy(buf, partial_.data(), held_);
    auto n = base64_.Update(text, buf + held_);
    if (!n) {
        // The unfinished output is dropped on failure.
        plain.resize(start);
        failed_ = true;
        return false;
    }
    const std::size_t total = held_ + *n;
    // E.g. 5 carried plus 16 decoded makes 21: 16 bytes in two blocks are deciphered now, 5 wait.
    const std::size_t whole = total / 8 * 8;
    held_ = total - whole;
    // Saved before deciphering, so partial_ always holds enciphered bytes.
    std::memcpy(partial_.data(), buf + whole, held_);
    if (ended_) {
        plain.resize(start);  // still read, to check the rest is Base64
        return true;
    }
    cipher_.DecryptEcb(reinterpret_cast<std::uint8_t*>(buf), whole);
    // Everything from the first NUL on is cut, and ended_ stops all later output.
    const void* nul = std::memchr(buf, 0, whole);
    ended_ = nul != nullptr;
    plain.resize(start +
                 (nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : whole));
    return true;
}

bool EncipheredBodyDecoder::Finish(std::string& plain) {
    if (failed_ || !base64_.Finish()) {
        failed_ = true;
        return false;
    }
    if (held_ > 0 && !ended_) {
        // Zero-filled to a whole block, as DecryptToNul does for the whole body; only the held_
        // bytes that came from the text may be appended.
        std::memset(partial_.data() + held_, 0, partial_.size() - held_);
        cipher_.DecryptEcb(partial_.data(), partial_.size());
        const auto* p = reinterpret_cast<const char*>(partial_.data());
        const void* nul = std::memchr(p, 0, held_);
        plain.append(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : held_);
        ended_ = true;
    }
    held_ = 0;
    return true;
}

}  // namespace torvin
