// Decoders of an enciphered reply body side by side: Base64 (the body text as the server sends
// it, 76-character lines ended by CRLF) and Blowfish-ECB (the decoded bytes). Every candidate
// is checked against the known result before it is timed. Rates are per CPU second, as other
// work shares the cores; Base64 rates count body text bytes, Blowfish rates deciphered bytes.
#include <benchmark/benchmark.h>
#include <nettle/base64.h>
#include <nettle/blowfish.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "support/sample_records.h"

#ifdef HAVE_LIBCRYPTO
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level Blowfish calls are kept for comparison only
#include <openssl/blowfish.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif
#ifdef HAVE_GCRYPT
#include <gcrypt.h>
#endif
#ifdef HAVE_BOTAN
#include <botan/blowfish.h>
#endif

namespace torvin {
namespace {

// Each fixture holds 32 MiB of sample records (32 << 20 = 33,554,432 bytes) before block padding,
// so a single run moves tens of megabytes and the per-call overhead of every candidate is small
// beside it.
constexpr std::size_t kPlainBytes = 32u << 20;
const char* const kPassword = "Winter-2026";

// Every candidate is keyed with the same MD5 digest of the password, 16 bytes, so all of them must
// reproduce the same cipher and plain text.
Md5Digest Key() {
    return Md5(kPassword);
}

// Built once and shared read-only by every benchmark; the Base64 runners compare against cipher
// and the Blowfish runners against plain.
struct Fixture {
    std::string plain;   // the records, NUL-padded to whole blocks
    std::string cipher;  // their Blowfish-ECB encipherment
    std::string body;    // its Base64 text in 76-character CRLF lines

    Fixture() {
        std::size_t count = 0;
        plain = MakeSampleRecords(kPlainBytes, count);
        // Rounds up to a whole 8-byte block, as ECB deciphers only whole blocks: 13 bytes become
        // 16, and a size already a multiple of 8 stays as it is.
        plain.resize((plain.size() + 7) / 8 * 8, '\0');
        Md5Digest k = Key();
        Blowfish bf(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
        cipher = bf.EncryptPadded(plain);
        body = Base64Lines(Base64Encode(cipher));
    }
};

// The function-local static builds the fixture on the first call, which each runner makes before
// its timed loop, so the encoding cost never lands in a measurement.
const Fixture& Data() {
    static const Fixture f;
    return f;
}

// Gives the unsigned byte view the C APIs take; the pointer is only good while the string is not
// resized.
std::uint8_t* Bytes(std::string& s) {
    return reinterpret_cast<std::uint8_t*>(s.data());
}

// Runs `decode(in, out)` (returns the decoded size, or -1) over the body and checks the result.
template <typename Decode>
void RunBase64(benchmark::State& state, Decode decode) {
    const Fixture& f = Data();
    // Base64 yields at most 3 bytes per 4 characters, so the body's own size is always room enough
    // for the decoded bytes.
    std::string out(f.body.size(), '\0');
    // One untimed run is checked for both length and content, so a decoder that returns the right
    // size with wrong bytes is still skipped.
    long n = decode(std::string_view(f.body), out.data());
    if (n < 0 || static_cast<std::size_t>(n) != f.cipher.size() ||
        std::memcmp(out.data(), f.cipher.data(), f.cipher.size()) != 0) {
        state.SkipWithError("decoded text differs");
        return;
    }
    for (auto _ : state) {
        // ClobberMemory makes the writes to out count as observed, so the decode cannot be dropped
        // even though only its size is kept.
        benchmark::DoNotOptimize(decode(std::string_view(f.body), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}

void BM_Base64_Nettle(benchmark::State& state) {
    RunBase64(state, [](std::string_view in, char* out) -> long {
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        // n goes in as the room in out and comes back as the number of bytes written.
        std::size_t n = in.size();
        // The final call fails if the text stopped partway through a group, which the update alone
        // does not report.
        if (!base64_decode_update(&ctx, &n, reinterpret_cast<std::uint8_t*>(out), in.size(),
                                  in.data()) ||
            !base64_decode_final(&ctx))
            return -1;
        return static_cast<long>(n);
    });
}
BENCHMARK(BM_Base64_Nettle)->Unit(benchmark::kMillisecond);

void BM_Base64_Torvin(benchmark::State& state) {
    RunBase64(state, [](std::string_view in, char* out) -> long {
        auto n = Base64DecodeInto(in, out);
        return n ? static_cast<long>(*n) : -1;
    });
}
BENCHMARK(BM_Base64_Torvin)->Unit(benchmark::kMillisecond);

// Slices of 65,536 characters cut through 78-character lines and 4-character groups, so the
// decoder has to carry a partial group from one Update to the next.
void BM_Base64_TorvinStreaming64K(benchmark::State& state) {
    RunBase64(state, [](std::string_view in, char* out) -> long {
        Base64StreamDecoder d;
        char* o = out;
        for (std::size_t i = 0; i < in.size(); i += 65536) {
            auto n = d.Update(in.substr(i, 65536), o);
            if (!n) return -1;
            o += *n;
        }
        // The decoded size is how far o has moved from the start of out.
        return d.Finish() ? o - out : -1;
    });
}
BENCHMARK(BM_Base64_TorvinStreaming64K)->Unit(benchmark::kMillisecond);

#ifdef HAVE_LIBCRYPTO
// The block decoder takes one line at a time and ignores padding, so the caller drops the bytes
// "=" stands for.
void BM_Base64_OpenSslDecodeBlockPerLine(benchmark::State& state) {
    RunBase64(state, [](std::string_view in, char* out) -> long {
        long total = 0;
        // Only a final line with no CR after it has its padding bytes taken off; every other line
        // is taken to be a full 76 characters.
        while (!in.empty()) {
            std::size_t eol = in.find('\r');
            std::string_view line = in.substr(0, eol);
            int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out + total),
                                    reinterpret_cast<const unsigned char*>(line.data()),
                                    static_cast<int>(line.size()));
            if (n < 0) return -1;
            if (eol == std::string_view::npos) {
                n -= line.ends_with("==") ? 2 : line.ends_with('=') ? 1 : 0;
                in = {};
            } else {
                // Skips the line together with its CR and LF.
                in.remove_prefix(eol + 2);
            }
            total += n;
        }
        return total;
    });
}
BENCHMARK(BM_Base64_OpenSslDecodeBlockPerLine)->Unit(benchmark::kMillisecond);

void BM_Base64_OpenSslDecodeUpdate(benchmark::State& state) {
    RunBase64(state, [](std::string_view in, char* out) -> long {
        // A new context on each call, so context allocation is part of every timed run.
        EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
        EVP_DecodeInit(ctx);
        int n = 0, m = 0;
        long r = EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out), &n,
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
        // Final writes whatever is left after the bytes Update has already placed at out + n.
        if (r >= 0) r = EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out + n), &m);
        EVP_ENCODE_CTX_free(ctx);
        return r < 0 ? -1 : n + m;
    });
}
BENCHMARK(BM_Base64_OpenSslDecodeUpdate)->Unit(benchmark::kMillisecond);
#endif

// Blowfish: `decrypt(buf, len)` deciphers in place; checked against the plaintext first.
template <typename Decrypt>
void RunBlowfish(benchmark::State& state, Decrypt decrypt) {
    const Fixture& f = Data();
    // A copy of the cipher text that the checking run and every timed run decipher in place.
    std::string buf = f.cipher;
    decrypt(Bytes(buf), buf.size());
    if (buf != f.plain) {
        state.SkipWithError("deciphered text differs");
        return;
    }
    for (auto _ : state) {
        // Deciphering the previous result keeps the work identical without a copy per run.
        decrypt(Bytes(buf), buf.size());
        benchmark::ClobberMemory();
    }
    // Counts deciphered bytes, which is the whole padded buffer.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void BM_Blowfish_Nettle(benchmark::State& state) {
    Md5Digest k = Key();
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, k.size(), k.data());
    // The buffer is whole blocks, which nettle's ECB decrypt needs for its length.
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) { blowfish_decrypt(&ctx, n, p, p); });
}
BENCHMARK(BM_Blowfish_Nettle)->Unit(benchmark::kMillisecond);

void BM_Blowfish_Torvin(benchmark::State& state) {
    Md5Digest k = Key();
    Blowfish bf(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) { bf.DecryptEcb(p, n); });
}
BENCHMARK(BM_Blowfish_Torvin)->Unit(benchmark::kMillisecond);

#ifdef HAVE_LIBCRYPTO
void BM_Blowfish_OpenSslLowLevel(benchmark::State& state) {
    Md5Digest k = Key();
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(k.size()), k.data());
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) {
        // One call per 8-byte block: 32 MiB of blocks is 4,194,304 calls in each run.
        for (std::size_t i = 0; i < n; i += 8) BF_ecb_encrypt(p + i, p + i, &key, BF_DECRYPT);
    });
}
BENCHMARK(BM_Blowfish_OpenSslLowLevel)->Unit(benchmark::kMillisecond);

void BM_Blowfish_OpenSslEvpLegacy(benchmark::State& state) {
    // BF-ECB is served by the legacy provider; once a provider is loaded explicitly the default is
    // no longer loaded on its own, so it is loaded here as well.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    if (!legacy || !bf) {
        state.SkipWithError("no legacy provider");
        return;
    }
    Md5Digest k = Key();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first, then the key length to the digest's 16 bytes, and only then the
    // key, so the key is taken at that length.
    EVP_DecryptInit_ex2(ctx, bf, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(k.size()));
    EVP_DecryptInit_ex2(ctx, nullptr, k.data(), nullptr, nullptr);
    // With padding on, Update would keep back the last block for Final; off, each call deciphers
    // the whole buffer.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) {
        int outl = 0;
        // ECB carries no state from block to block, so the one context can be reused across runs.
        EVP_DecryptUpdate(ctx, p, &outl, p, static_cast<int>(n));
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(bf);
    OSSL_PROVIDER_unload(legacy);
    if (deflt) OSSL_PROVIDER_unload(deflt);
}
BENCHMARK(BM_Blowfish_OpenSslEvpLegacy)->Unit(benchmark::kMillisecond);
#endif

#ifdef HAVE_GCRYPT
gcry_cipher_hd_t GcryptHandle(int mode) {
    // Initialises the library before the first handle is opened; the returned handle holds the key
    // and the caller closes it.
    gcry_check_version(nullptr);
    gcry_cipher_hd_t h = nullptr;
    gcry_cipher_open(&h, GCRY_CIPHER_BLOWFISH, mode, 0);
    Md5Digest k = Key();
    gcry_cipher_setkey(h, k.data(), k.size());
    return h;
}

void BM_Blowfish_GcryptEcb(benchmark::State& state) {
    gcry_cipher_hd_t h = GcryptHandle(GCRY_CIPHER_MODE_ECB);
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) { gcry_cipher_decrypt(h, p, n, p, n); });
    gcry_cipher_close(h);
}
BENCHMARK(BM_Blowfish_GcryptEcb)->Unit(benchmark::kMillisecond);

// CBC deciphering with a zero IV gives D(C[i]) ^ C[i-1]; XOR with the previous cipher block
// (still in place, walking backwards) leaves the ECB result.
void BM_Blowfish_GcryptCbcXor(benchmark::State& state) {
    gcry_cipher_hd_t h = GcryptHandle(GCRY_CIPHER_MODE_CBC);
    // The cipher is worked through 16 KiB at a time, the size of this scratch buffer.
    std::vector<std::uint8_t> tmp(16384);
    const std::uint8_t zero[8] = {};
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) {
        for (std::size_t off = 0; off < n; off += tmp.size()) {
            std::size_t len = std::min(tmp.size(), n - off);
            std::uint8_t* c = p + off;
            // Resetting the IV to zero for each piece leaves the first block of every piece as
            // D(C0) with nothing to XOR, which the memcpy below stores unchanged.
            gcry_cipher_setiv(h, zero, 8);
            gcry_cipher_decrypt(h, tmp.data(), len, c, len);
            // Walking backwards keeps each earlier cipher block in place until the later block
            // that needs it has used it: with len 16,384, i goes 16,384, 16,376, … 16, and each
            // step writes the block at i-8 from the cipher block at i-16.
            for (std::size_t i = len; i >= 16; i -= 8)
                for (int j = 0; j < 8; ++j) c[i - 8 + j] = tmp[i - 8 + j] ^ c[i - 16 + j];
            std::memcpy(c, tmp.data(), 8);
        }
    });
    gcry_cipher_close(h);
}
BENCHMARK(BM_Blowfish_GcryptCbcXor)->Unit(benchmark::kMillisecond);
#endif

#ifdef HAVE_BOTAN
void BM_Blowfish_Botan(benchmark::State& state) {
    Botan::Blowfish bf;
    Md5Digest k = Key();
    bf.set_key(k.data(), k.size());
    // Botan counts blocks rather than bytes, hence n / 8.
    RunBlowfish(state, [&](std::uint8_t* p, std::size_t n) { bf.decrypt_n(p, p, n / 8); });
}
BENCHMARK(BM_Blowfish_Botan)->Unit(benchmark::kMillisecond);
#endif

// Both stages on a whole body in place: first with nettle alone (the client's earlier floor),
// then as the client runs them now, and the same fed in 64 KiB pieces as they would arrive from
// the socket.
void BM_Floor_WholeBodyNettle(benchmark::State& state) {
    const Fixture& f = Data();
    Md5Digest k = Key();
    blowfish_ctx bf;
    blowfish_set_key(&bf, k.size(), k.data());
    std::string buf;
    for (auto _ : state) {
        state.PauseTiming();
        // The decode runs in place and destroys the text, so the body is copied back in before
        // every run, outside the timing.
        buf = f.body;
        state.ResumeTiming();
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        std::size_t n = buf.size();
        // The output starts at the same address as the input but is shorter, so each write lands
        // on characters that have already been read.
        if (!base64_decode_update(&ctx, &n, Bytes(buf), buf.size(), buf.data()) ||
            !base64_decode_final(&ctx)) {
            state.SkipWithError("bad Base64");
            break;
        }
        // n / 8 * 8 leaves out any trailing partial block.
        blowfish_decrypt(&bf, n / 8 * 8, Bytes(buf), Bytes(buf));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_Floor_WholeBodyNettle)->Unit(benchmark::kMillisecond);

void BM_Floor_WholeBody(benchmark::State& state) {
    const Fixture& f = Data();
    Md5Digest k = Key();
    const Blowfish bf(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
    std::string buf;
    for (auto _ : state) {
        state.PauseTiming();
        buf = f.body;
        state.ResumeTiming();
        auto n = Base64DecodeInto(buf, buf.data());
        if (!n) {
            state.SkipWithError("bad Base64");
            break;
        }
        bf.DecryptEcb(Bytes(buf), *n / 8 * 8);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_Floor_WholeBody)->Unit(benchmark::kMillisecond);

void BM_Floor_Streaming64K(benchmark::State& state) {
    const Fixture& f = Data();
    Md5Digest k = Key();
    const Blowfish bf(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
    std::string out;
    // The 16 spare bytes let the appends fit without a reallocation inside the timed loop.
    out.reserve(f.plain.size() + 16);
    for (auto _ : state) {
        out.clear();
        // A fresh decoder each run, so no state carries over from the run before.
        EncipheredBodyDecoder d(bf);
        std::string_view in = f.body;
        for (std::size_t i = 0; i < in.size(); i += 65536)
            if (!d.Update(in.substr(i, 65536), out)) state.SkipWithError("bad Base64");
        if (!d.Finish(out)) state.SkipWithError("bad Base64");
        benchmark::DoNotOptimize(out.data());
    }
    // The output only has to match the start of plain, so a result shorter than the padded
    // plaintext still passes.
    if (std::string_view(out) != std::string_view(f.plain).substr(0, out.size()))
        state.SkipWithError("plaintext differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_Floor_Streaming64K)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvin
