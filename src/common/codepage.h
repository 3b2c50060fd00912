// The 8-bit code page of the line protocol and saved text files. Program text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace torvin {

inline constexpr std::string_view kDefaultCodePage = "WINDOWS-1252";

// Whether every byte is below 0x80 (the same text in every code page and in UTF-8).
bool IsAscii(std::string_view s);

// Chooses the code page (an iconv name); returns false and keeps the old one when iconv
// does not know it. Process-wide.
bool SetWireCodePage(std::string_view name);
std::string WireCodePage();

// UTF-8 -> code page. A character the code page cannot hold, or a malformed UTF-8
// sequence, becomes '?'.
std::string ToWire(std::string_view utf8);
// Code page -> UTF-8. A byte the code page does not define becomes U+FFFD.
std::string FromWire(std::string_view bytes);

}  // namespace torvin
