// HTTP/1.1 request parsing for the simulated web server: pure functions over bytes, so a test
// can split the input anywhere.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvin::sim {

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case), or "".
    std::string Header(std::string_view name) const;
    std::string Path() const { return target.substr(0, target.find('?')); }
};

enum class ParseStatus { Incomplete, Complete, Error };

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    HttpRequest request;
    std::size_t consumed = 0;  // bytes of `buf` the request used (Complete only)
    std::string error;         // Error only
};

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

// One request from the front of `buf`. Bodies need a Content-Length (chunked requests are an
// error); heads and bodies above the limits are errors.
ParseResult ParseHttpRequest(std::string_view buf, std::size_t maxHead = kMaxRequestHead,
                             std::size_t maxBody = kMaxRequestBody);

// The fields of a multipart/form-data body, by name; nullopt when the content type carries no
// boundary or the body does not follow it.
std::optional<std::map<std::string, std::string>> ParseMultipartForm(std::string_view contentType,
                                                                     std::string_view body);

}  // namespace torvin::sim
