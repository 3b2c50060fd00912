// Response header lines and content types from outside, and the simulated server's request
// parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hvlib/web/hv_http_wire.h"
#include "sim/http/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    HvWeb::HvHttpHeadParser head;
    std::string_view rest = in;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        // Each line keeps its '\n' when there is one, and a last piece without one is fed whole,
        // so every pass removes at least one byte and the loop ends.
        std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        head.FeedLine(line);
        rest.remove_prefix(line.size());
    }
    (void)head.ContentLength();
    // The header parser's content type is read first, and then the raw input itself is tried as a
    // content type and as a URL.
    HvWeb::HvParseContentType(head.ContentType());
    HvWeb::HvParseContentType(in);
    HvWeb::HvParseHttpUrl(in);
    torvin::sim::ParseResult r = torvin::sim::ParseHttpRequest(in);
    // Multipart parsing runs only on a complete request, using that request's own Content-Type
    // header and body.
    if (r.status == torvin::sim::ParseStatus::Complete)
        torvin::sim::ParseMultipartForm(r.request.Header("Content-Type"), r.request.body);
    return 0;
}
