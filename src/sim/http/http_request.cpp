/*
 * Parses one HTTP/1.x request from the front of a buffer that may hold part of a request or more
 * than one, and splits multipart/form-data bodies into named fields. ParseHttpRequest returns a
 * default ParseResult while bytes are still missing, an error with a reason, or a complete request
 * with the count of bytes it used, so a caller can keep appending and retry. Header lookup and the
 * special headers are matched ignoring case.
 */
#include "sim/http/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace torvin::sim {

namespace {

// Trailing carriage returns are dropped as well, but only at the end.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Compares byte by byte after tolower; different lengths never match.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

ParseResult Fail(std::string why) {
    ParseResult r;
    r.status = ParseStatus::Error;
    r.error = std::move(why);
    return r;
}

}  // namespace

// The first match wins; an absent header and an empty one both give "".
std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (IEquals(n, name)) return v;
    return {};
}

// Without the blank line yet, a buffer already over maxHead fails at once instead of waiting for
// more.
ParseResult ParseHttpRequest(std::string_view buf, std::size_t maxHead, std::size_t maxBody) {
    std::size_t headEnd = buf.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        if (buf.size() > maxHead) return Fail("request head too large");
        return {};
    }
    if (headEnd > maxHead) return Fail("request head too large");
    std::string_view head = buf.substr(0, headEnd);
    ParseResult r;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    // Exactly two spaces: "GET /x HTTP/1.1" splits into GET, /x and HTTP/1.1, while a doubled
    // space leaves an empty part, and a third space fails.
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Fail("bad request line");
    r.request.method = std::string(line.substr(0, sp1));
    r.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.request.version = std::string(line.substr(sp2 + 1));
    if (r.request.method.empty() || r.request.target.empty() ||
        r.request.version.rfind("HTTP/1.", 0) != 0)
        return Fail("bad request line");

    std::optional<std::size_t> length;
    // The head stops before the final CRLF pair, so the last header line runs to npos and ends the
    // loop; a head of only the request line has no header lines.
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Fail("bad header line");
        std::string_view name = line.substr(0, colon);
        std::string_view value = Trim(line.substr(colon + 1));
        // Any Transfer-Encoding is refused, since bodies are only read by Content-Length.
        if (IEquals(name, "Transfer-Encoding")) return Fail("chunked requests are not accepted");
        if (IEquals(name, "Content-Length")) {
            std::size_t n = 0;
            auto res = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole trimmed value must be decimal digits that fit; a repeated Content-Length
            // must agree, so 5 and 5 pass but 5 and 6 fail.
            if (value.empty() || res.ec != std::errc() || res.ptr != value.data() + value.size() ||
                (length && *length != n))
                return Fail("bad Content-Length");
            length = n;
        }
        r.request.headers.emplace_back(std::string(name), std::string(value));
    }
    std::size_t bodyLen = length.value_or(0);
    if (bodyLen > maxBody) return Fail("request body too large");
    // Head, four bytes of blank line, then the body: a head ending at 40 with a 10-byte body needs
    // 54 bytes before the request is complete.
    std::size_t total = headEnd + 4 + bodyLen;
    if (buf.size() < total) return {};
    r.request.body = std::string(buf.substr(headEnd + 4, bodyLen));
    r.consumed = total;
    r.status = ParseStatus::Complete;
    return r;
}

// The boundary follows "boundary=" up to a semicolon, trimmed and unquoted; any shape it does not
// follow yields nullopt, not a partial map.
std::optional<std::map<std::string, std::string>> ParseMultipartForm(std::string_view contentType,
                                                                     std::string_view body) {
    std::size_t pos = contentType.find("boundary=");
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view boundary = contentType.substr(pos + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = Trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty()) return std::nullopt;
    const std::string delim = "--" + std::string(boundary);
    std::map<std::string, std::string> fields;
    // The body must open with the delimiter itself; no preamble is accepted.
    if (body.substr(0, delim.size()) != delim) return std::nullopt;
    std::size_t at = delim.size();
    while (true) {
        // After each delimiter "--" closes the form and CRLF starts a part; anything else fails.
        if (body.substr(at, 2) == "--") return fields;  // closing delimiter
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
        std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return std::nullopt;
        std::string_view partHead = body.substr(at, headEnd - at);
        // A value runs up to the CRLF before the next delimiter, so it may itself contain line
        // breaks.
        std::size_t next = body.find("\r\n" + delim, headEnd + 4);
        if (next == std::string_view::npos) return std::nullopt;
        std::string_view value = body.substr(headEnd + 4, next - headEnd - 4);
        std::size_t n = partHead.find("name=\"");
        if (n == std::string_view::npos) return std::nullopt;
        std::size_t close = partHead.find('"', n + 6);
        if (close == std::string_view::npos) return std::nullopt;
        // A repeated name keeps the value of its last part.
        fields[std::string(partHead.substr(n + 6, close - n - 6))] = std::string(value);
        // Skips the CRLF and the delimiter, leaving at on the two bytes that say close or next
        // part.
        at = next + 2 + delim.size();
    }
}

}  // namespace torvin::sim
