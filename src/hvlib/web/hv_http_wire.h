// The pure parts of the HTTP client: URL encoding, request paths, header blocks and bodies, and
// the reading of response header lines. No network code here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace HvWeb {

// Request parameters; the map order (by name) is the order on the wire.
using HvHttpParameters = std::map<std::string, std::string>;

enum class HvHttpMode { Get = 0, UrlEncodedPost = 1, MultipartPost = 2 };

class HvUrlEncoder {
  public:
    // Each of "<>%\^[]'+$,@:;/!#? =& and the double quote becomes "%" and two lower-case hex
    // digits, a blank becomes "+", control characters are escaped too; every other byte
    // (UTF-8 sequences included) is copied.
    static std::string Encode(std::string_view value);
    static std::wstring Encode(std::wstring_view value);
};

// The multipart boundary: made once, on first use.
class HvHttpMultipartForm {
  public:
    const std::string& Boundary();
    // "--------------------------" and the three 16-bit values as 12 upper-case hex digits.
    static std::string MakeBoundary(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    // One part per parameter; "--boundary--" after the last, with no final line break.
    std::string Body(const HvHttpParameters& params);

  private:
    std::string boundary_;
};

// GET: the parameters appended to the path ("?" or "&" first, names as they are, values
// URL-encoded). Other modes: the path unchanged.
std::string HvBuildRequestPath(const std::string& path, const HvHttpParameters& params,
                               HvHttpMode mode);
// "name=value&..." with URL-encoded values.
std::string HvBuildUrlEncodedBody(const HvHttpParameters& params);

struct HvContentType {
    std::string mediaType = "text/plain";
    std::string charset = "utf-8";
};
// An empty header gives "text/plain"; otherwise the first ";" part is the media type and a
// later "charset=" part (name in any case, value with or without quotes) the charset.
HvContentType HvParseContentType(std::string_view header);

// Collects what the client needs from the response header lines of one exchange; a new status
// line (after an interim or authentication response) starts over.
class HvHttpHeadParser {
  public:
    // One header line, with or without its CR LF.
    void FeedLine(std::string_view line);

    std::optional<int> Status() const { return status_; }
    // Set only when the response carries exactly one valid Content-Length and no
    // Transfer-Encoding.
    std::optional<std::int64_t> ContentLength() const;
    const std::string& ContentType() const { return contentType_; }
    const std::string& Authenticate() const { return authenticate_; }
    const std::string& Location() const { return location_; }

  private:
    std::optional<int> status_;
    std::optional<std::int64_t> contentLength_;
    bool lengthInvalid_ = false;
    bool chunked_ = false;
    std::string contentType_;
    std::string authenticate_;
    std::string location_;
};

// An http or https address split into its parts.
struct HvHttpUrl {
    bool secure = false;
    std::string host;
    int port = 0;
    std::string path = "/";
};
// nullopt for anything but http:// or https:// with a host, an optional port 1-65535 and a path.
std::optional<HvHttpUrl> HvParseHttpUrl(std::string_view url);

}  // namespace HvWeb
