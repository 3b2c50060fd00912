/*
 * Turns request data into HTTP wire text and reads response text back. The encoder, the multipart
 * form and the path and body builders produce what HvHttpClient sends. HvHttpHeadParser takes
 * response head lines one at a time and keeps the values the client checks. HvParseContentType and
 * HvParseHttpUrl split a Content-Type value and an absolute http or https URL into their parts. A
 * form keeps its boundary once made, so the Content-Type header and the body built from one form
 * agree.
 */
#include "hvlib/web/hv_http_wire.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <random>

namespace HvWeb {

namespace {

// ASCII characters that EncodeImpl writes as %xx.
constexpr std::string_view kEscaped = "\"<>%\\^[]'+$,@:;/!#?=&";

// A space becomes '+', and control characters and kEscaped characters become '%' plus two
// lowercase hex digits. Everything else, including bytes 0x80 and above, passes through unchanged;
// for example, "a b&c" gives "a+b%26c".
template <class Char>
std::basic_string<Char> EncodeImpl(std::basic_string_view<Char> value) {
    static const char* hex = "0123456789abcdef";
    std::basic_string<Char> out;
    out.reserve(value.size());
    for (Char c : value) {
        // Unsigned, so that bytes above 0x7f in a signed char are not taken as control characters.
        auto u = static_cast<std::make_unsigned_t<Char>>(c);
        bool control = u < 0x20 || u == 0x7f;
        if (c == Char(' ')) {
            out.push_back(Char('+'));
        } else if (control || (u < 0x80 && kEscaped.find(static_cast<char>(u)) != kEscaped.npos)) {
            out.push_back(Char('%'));
            out.push_back(Char(hex[(u >> 4) & 0xF]));
            out.push_back(Char(hex[u & 0xF]));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Case-insensitive ASCII comparison, used for header names and the charset parameter name.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string HvUrlEncoder::Encode(std::string_view value) {
    return EncodeImpl<char>(value);
}
std::wstring HvUrlEncoder::Encode(std::wstring_view value) {
    return EncodeImpl<wchar_t>(value);
}

std::string HvHttpMultipartForm::MakeBoundary(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    char buf[64];
    // A run of dashes followed by twelve uppercase hex digits, four per argument; for example,
    // 0x1, 0xAB, 0xFFFF end in 000100ABFFFF.
    std::snprintf(buf, sizeof buf, "--------------------------%04X%04X%04X", a, b, c);
    return buf;
}

const std::string& HvHttpMultipartForm::Boundary() {
    // Made on first use and then kept, so every body and header built from this form share one
    // boundary.
    if (boundary_.empty()) {
        std::random_device rd;
        boundary_ = MakeBoundary(rd() & 0xFFFF, rd() & 0xFFFF, rd() & 0xFFFF);
    }
    return boundary_;
}

// One part per parameter, each value followed by CRLF, closed by "--boundary--" with no trailing
// CRLF. Names and values go in as given, without encoding.
std::string HvHttpMultipartForm::Body(const HvHttpParameters& params) {
    const std::string& b = Boundary();
    std::string body;
    for (const auto& [name, value] : params) {
        body += "--" + b + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value + "\r\n";
    }
    body += "--" + b + "--";
    return body;
}

std::string HvBuildRequestPath(const std::string& path, const HvHttpParameters& params,
                               HvHttpMode mode) {
    // Non-GET requests carry their parameters in the body, so the path is returned unchanged.
    if (mode != HvHttpMode::Get) return path;
    std::string out = path;
    bool first = true;
    for (const auto& [name, value] : params) {
        // The first parameter starts with '?' unless the path already has a query. For example,
        // "/x?a=1" with b="c d" gives "/x?a=1&b=c+d"; only values are encoded.
        out += first ? (path.find('?') == std::string::npos ? "?" : "&") : "&";
        first = false;
        out += name + "=" + HvUrlEncoder::Encode(value);
    }
    return out;
}

// The same pairs as a GET query but without a leading '?'; no parameters give an empty body.
std::string HvBuildUrlEncodedBody(const HvHttpParameters& params) {
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += "&";
        body += name + "=" + HvUrlEncoder::Encode(value);
    }
    return body;
}

// For example, `text/html; Charset="ISO-8859-1"` gives "text/html" and "ISO-8859-1". Parameters
// other than charset are skipped, a later charset wins, and an empty header keeps HvContentType's
// defaults.
HvContentType HvParseContentType(std::string_view header) {
    HvContentType ct;
    header = Trim(header);
    if (header.empty()) return ct;
    std::size_t semi = header.find(';');
    ct.mediaType = std::string(Trim(header.substr(0, semi)));
    while (semi != std::string_view::npos) {
        header.remove_prefix(semi + 1);
        semi = header.find(';');
        std::string_view part = Trim(header.substr(0, semi));
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos || !IEquals(Trim(part.substr(0, eq)), "charset")) continue;
        std::string_view value = Trim(part.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        ct.charset = std::string(value);
    }
    return ct;
}

// Takes one raw line per call, CR and LF included. Lines that are neither a status line nor name:
// value, such as the blank line ending the head, are ignored.
void HvHttpHeadParser::FeedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        *this = HvHttpHeadParser();
        std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return;
        // Requires exactly three digits after the first space; "HTTP/1.1 404 Not Found" gives 404,
        // and anything else leaves the status unset.
        std::string_view code = line.substr(sp + 1, 3);
        int v = 0;
        auto res = std::from_chars(code.data(), code.data() + code.size(), v);
        if (res.ec == std::errc() && res.ptr == code.data() + code.size() && code.size() == 3)
            status_ = v;
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (IEquals(name, "Content-Length")) {
        std::int64_t n = -1;
        auto res = std::from_chars(value.data(), value.data() + value.size(), n);
        bool ok = !value.empty() && res.ec == std::errc() &&
                  res.ptr == value.data() + value.size() && n >= 0;
        // A malformed or negative value, or a second Content-Length that differs from the first,
        // marks the length invalid; an identical repeat is accepted.
        if (!ok || (contentLength_ && *contentLength_ != n))
            lengthInvalid_ = true;
        else
            contentLength_ = n;
    } else if (IEquals(name, "Transfer-Encoding")) {
        // Any Transfer-Encoding value counts, and it makes ContentLength report nothing.
        chunked_ = true;
    } else if (IEquals(name, "Content-Type")) {
        contentType_ = std::string(value);
    } else if (IEquals(name, "WWW-Authenticate") || IEquals(name, "Proxy-Authenticate")) {
        // Several challenge headers are joined with ", " so they read as one comma-separated list.
        if (!authenticate_.empty()) authenticate_ += ", ";
        authenticate_ += value;
    } else if (IEquals(name, "Location")) {
        location_ = std::string(value);
    }
}

std::optional<std::int64_t> HvHttpHeadParser::ContentLength() const {
    if (lengthInvalid_ || chunked_) return std::nullopt;
    return contentLength_;
}

std::optional<HvHttpUrl> HvParseHttpUrl(std::string_view url) {
    HvHttpUrl out;
    auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
    };
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string s = lower(url.substr(0, scheme));
    if (s == "https")
        out.secure = true;
    else if (s != "http")
        return std::nullopt;
    url.remove_prefix(scheme + 3);
    std::size_t slash = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        std::string_view rest = url.substr(slash);
        rest = rest.substr(0, rest.find('#'));
        std::string path(rest);
        if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
        out.path = std::move(path);
    }
    if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user info
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // Without brackets, the last colon separates the port; "host:" leaves the default port.
        std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7f)
            return std::nullopt;
    for (char c : out.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    out.host = std::string(host);
    // 443 for https and 80 for http, unless a port between 1 and 65535 is given.
    out.port = out.secure ? 443 : 80;
    if (!port.empty()) {
        int p = 0;
        auto res = std::from_chars(port.data(), port.data() + port.size(), p);
        if (res.ec != std::errc() || res.ptr != port.data() + port.size() || p < 1 || p > 65535)
            return std::nullopt;
        out.port = p;
    }
    return out;
}

}  // namespace HvWeb
