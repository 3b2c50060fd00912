#include "common/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace torvin {
namespace {

std::shared_mutex g_mu;
std::string g_codePage{kDefaultCodePage};

// Length of the UTF-8 sequence starting at s[0] (1 for an invalid lead byte).
std::size_t Utf8SeqLen(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Runs iconv over `in`, handing the converted text to `emit` piece by piece; a character it
// cannot convert becomes `replacement` and its input (one UTF-8 sequence or one byte) is
// skipped.
template <typename Emit>
void ConvertPieces(iconv_t cd, std::string_view in, std::string_view replacement, bool utf8Input,
                   Emit&& emit) {
    char buf[16384];
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        const int err = errno;
        emit(std::string_view(buf, static_cast<std::size_t>(dst - buf)));
        if (r != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL: replace and skip.
        const std::size_t skip =
            std::min(srcLeft, utf8Input ? Utf8SeqLen(std::string_view(src, srcLeft)) : 1);
        emit(replacement);
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

// The converted text, allocated once: a large text (a reply of hundreds of MB) is measured
// first, so it never takes the three bytes per input byte a guess would reserve.
std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement, bool utf8Input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    constexpr std::size_t kGuessBelow = 65536;
    if (in.size() < kGuessBelow) {
        out.reserve(in.size() * (utf8Input ? 1 : 3) + 16);
    } else {
        std::size_t size = 0;
        ConvertPieces(cd, in, replacement, utf8Input,
                      [&](std::string_view piece) { size += piece.size(); });
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.reserve(size);
    }
    ConvertPieces(cd, in, replacement, utf8Input,
                  [&](std::string_view piece) { out.append(piece); });
    iconv_close(cd);
    return out;
}

}  // namespace

bool IsAscii(std::string_view s) {
    // Eight bytes at a time: replies are tens of MB.
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t acc = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        acc |= w;
    }
    for (; n > 0; ++p, --n) acc |= static_cast<unsigned char>(*p);
    return (acc & 0x8080808080808080ULL) == 0;
}

bool SetWireCodePage(std::string_view name) {
    std::string n(name);
    iconv_t cd = iconv_open("UTF-8", n.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    std::unique_lock lock(g_mu);
    g_codePage = std::move(n);
    return true;
}

std::string WireCodePage() {
    std::shared_lock lock(g_mu);
    return g_codePage;
}

std::string ToWire(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    return Convert(WireCodePage().c_str(), "UTF-8", utf8, "?", true);
}

std::string FromWire(std::string_view bytes) {
    if (IsAscii(bytes)) return std::string(bytes);
    return Convert("UTF-8", WireCodePage().c_str(), bytes, "\xEF\xBF\xBD", false);
}

}  // namespace torvin
