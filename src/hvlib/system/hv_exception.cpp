/*
 * Converts UTF-8 text to wide characters, so the exception's UTF-8 message can be read by callers
 * that work in wide text. Bytes are decoded one sequence at a time. A sequence that is malformed,
 * truncated, a surrogate or above U+10FFFF becomes U+FFFD, and decoding moves on by one byte.
 * Where wchar_t is 16 bits wide, code points above U+FFFF are split into surrogate pairs.
 */
#include "hvlib/system/hv_exception.h"

namespace HvSystem {

std::wstring HvException::WideMessage() const {
    return Utf8ToWide(message_);
}

std::wstring Utf8ToWide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes: 0xxxxxxx 0, 110xxxxx 1, 1110xxxx
        // 2, 11110xxx 3, anything else (a stray continuation byte or 0xF8 and up) -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // Only one byte is skipped, so the trailing "\xE2\x82" yields two U+FFFD: E2 lacks its
        // second continuation byte, and 82 is a stray continuation byte.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            // For example, U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<wchar_t>(cp));
            }
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

}  // namespace HvSystem
