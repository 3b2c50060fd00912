#include "common/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

namespace torvin {
namespace {

std::shared_mutex g_mu;
std::string g_codePage{kDefaultCodePage};

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the UTF-8 sequence starting at s[0] (1 for an invalid lead byte).
std::size_t Utf8SeqLen(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Runs iconv over `in`; on a character it cannot convert, appends `replacement` and skips
// the offending input (one UTF-8 sequence or one byte).
std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement, bool utf8Input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.resize(in.size() * (utf8Input ? 1 : 3) + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2 + 16);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: replace and skip.
        std::size_t skip = utf8Input ? Utf8SeqLen(std::string_view(src, srcLeft)) : 1;
        std::size_t used = static_cast<std::size_t>(dst - out.data());
        if (dstLeft < replacement.size()) {
            out.resize(out.size() * 2 + 16);
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        std::copy(replacement.begin(), replacement.end(), dst);
        dst += replacement.size();
        dstLeft -= replacement.size();
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    iconv_close(cd);
    return out;
}

}  // namespace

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
