/*
 * Sends one HTTP request through a libcurl easy handle and returns the response with its whole
 * body in memory. Send opens a temporary handle if none is open, and SendConnected resets it and
 * builds the URL, headers and body. During the transfer the static callbacks fill a per-request
 * Transfer with the parsed head and body, and watch for cancellation, stalls and oversized bodies.
 * A 401 or 407 loops back through the prompt for credentials, and the final head must carry a
 * Content-Length matching the bytes received. Only the handle is kept between requests, and
 * libcurl's global setup runs once per process.
 */
#include "hvlib/web/hv_http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace HvWeb {

namespace {

// Starts every exception message this file throws.
const char* const kPrefix = "[HvWeb::HvHttpClient] ";

// curl_global_init must run before the first curl_easy_init; call_once makes it run once even when
// several threads connect at the same moment.
void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State of one request. The header, body and progress callbacks reach it through their user
// pointer, and SendConnected reads it back after each perform.
struct Transfer {
    HvHttpHeadParser head;
    std::string body;
    std::int64_t maxBody = 0;
    bool tooLarge = false;
    // Stall watch: the transport's own low-speed check averages over several seconds, so a
    // request whose first bytes went out quickly was only ended by the overall bound.
    Clock::duration stallLimit{};
    Clock::time_point lastMove;
    curl_off_t lastDown = 0, lastUp = 0;
    bool stalled = false;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;

    // Run before each attempt so that a retried connect or authentication round does not mix with
    // the previous head, body or stall clock. cancelled is not reset, so a cancel seen once ends
    // the request.
    void Start() {
        head = HvHttpHeadParser();
        body.clear();
        tooLarge = false;
        stalled = false;
        lastMove = Clock::now();
        lastDown = lastUp = 0;
    }
};

// A nonzero return makes libcurl abort the transfer. Any change in the byte counts restarts the
// stall clock. For example, with a 60-second limit, counts unchanged since lastMove for 60 seconds
// set stalled and end the request.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel != nullptr && t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    Clock::time_point now = Clock::now();
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastMove = now;
        return 0;
    }
    if (now - t->lastMove < t->stallLimit) return 0;
    t->stalled = true;
    return 1;  // ends the transfer
}

// The schemes a WWW-Authenticate / Proxy-Authenticate value offers, as transport bits. Each
// challenge starts with its scheme; parameters are name=value pairs, values may be quoted and
// hold commas.
long OfferedSchemes(std::string_view header) {
    // Splits at commas outside quotes and keeps each part whose first word is not followed by '='.
    // For example, `Digest realm="a,b", qop=auth, Basic realm=x` keeps the quoted comma, skips
    // qop=auth, and yields the Digest and Basic bits.
    long schemes = 0;
    std::string part;
    auto take = [&] {
        std::size_t b = part.find_first_not_of(" \t");
        if (b == std::string::npos) return;
        std::size_t e = part.find_first_of(" \t=", b);
        if (e != std::string::npos && part[e] == '=') return;  // a parameter
        std::string scheme = part.substr(b, e == std::string::npos ? e : e - b);
        // Scheme names match without regard to case.
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "basic") schemes |= CURLAUTH_BASIC;
        if (scheme == "digest") schemes |= CURLAUTH_DIGEST;
        if (scheme == "ntlm") schemes |= CURLAUTH_NTLM;
        if (scheme == "negotiate") schemes |= CURLAUTH_NEGOTIATE;
    };
    bool quoted = false;
    for (char c : header) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            take();
            part.clear();
        } else {
            part += c;
        }
    }
    take();
    return schemes;
}

// Called once per header line, including the heads of intermediate responses such as redirects and
// 401s. The parser restarts at each status line, so only the last head survives. Returning the
// full size tells libcurl the line was taken.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    static_cast<Transfer*>(user)->head.FeedLine(std::string_view(data, size * n));
    return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    auto declared = t->head.ContentLength();
    // Memory stays bounded by what the server declared (and by the cap).
    std::int64_t limit = declared ? std::min(*declared, t->maxBody) : t->maxBody;
    // Returning fewer bytes than given makes libcurl fail the transfer. For example, with a
    // declared length of 100, 90 bytes held and a 20-byte chunk, the total exceeds 100 and
    // tooLarge is set. Without a usable Content-Length only the cap applies.
    if (static_cast<std::int64_t>(t->body.size() + len) > limit) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

// Lets a unique_ptr free a whole curl header list.
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HvHttpClient::HvHttpClient(std::string server, std::int32_t port)
    : server_(std::move(server)), port_(port) {}

HvHttpClient::~HvHttpClient() {
    Disconnect();
}

void HvHttpClient::AddHeader(const std::string& name, const std::string& value) {
    // An empty name or a colon in the name is refused too, since CR, LF or ':' would split or
    // shift header lines. Because headers_ is a std::map, a repeated name replaces the earlier
    // value and headers go out in name order.
    if (name.find_first_of("\r\n:") != std::string::npos || name.empty() ||
        value.find_first_of("\r\n") != std::string::npos)
        throw HvSystem::HvArgumentException("Invalid HTTP header.");
    headers_[name] = value;
}

// The Content-Type for the two POST kinds comes first, then the custom headers; every line ends in
// CRLF, which SendConnected relies on when splitting the block.
std::string HvHttpClient::HeaderBlock(HvHttpMode mode) {
    std::string block;
    if (mode == HvHttpMode::MultipartPost)
        block += "Content-Type: multipart/form-data; charset=utf-8; boundary=" + form_.Boundary() +
                 "\r\n";
    else if (mode == HvHttpMode::UrlEncodedPost)
        block += "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n";
    for (const auto& [name, value] : headers_) block += name + ": " + value + "\r\n";
    return block;
}

void HvHttpClient::Connect() {
    // A second Connect keeps the handle already open.
    if (curl_ != nullptr) return;
    InitCurl();
    CURL* c = curl_easy_init();
    if (c == nullptr)
        throw HvWebException(std::string(kPrefix) + "Cannot open the HTTP transport.");
    curl_ = c;
}

void HvHttpClient::Disconnect() {
    // A second call finds nullptr and does nothing.
    if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
}

HvHttpResponse HvHttpClient::Send(const std::string& path, const HvHttpParameters& params,
                                  HvHttpMode mode) {
    // An open handle is reused and left open, so libcurl can keep connections between requests.
    if (IsConnected()) return SendConnected(path, params, mode);
    Connect();
    // Frees the temporary handle on return and also when SendConnected throws.
    struct Guard {
        HvHttpClient* c;
        ~Guard() { c->Disconnect(); }
    } guard{this};
    return SendConnected(path, params, mode);
}

HvHttpResponse HvHttpClient::SendConnected(const std::string& path, const HvHttpParameters& params,
                                           HvHttpMode mode) {
    CURL* c = static_cast<CURL*>(curl_);
    // Clears the options of the previous request, including credentials, while libcurl keeps its
    // open connections.
    curl_easy_reset(c);

    std::string requestPath = HvBuildRequestPath(path, params, mode);
    // For example, "api" becomes "/api".
    if (requestPath.empty() || requestPath.front() != '/') requestPath.insert(0, "/");
    std::string host = server_.find(':') != std::string::npos ? "[" + server_ + "]" : server_;
    std::string url =
        (secure_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + requestPath;

    std::string body;
    if (mode == HvHttpMode::UrlEncodedPost) body = HvBuildUrlEncodedBody(params);
    // The multipart body uses the form's cached boundary, the same one HeaderBlock writes into
    // Content-Type below.
    if (mode == HvHttpMode::MultipartPost) body = form_.Body(params);

    std::unique_ptr<curl_slist, SlistFree> headerList;
    auto addHeader = [&](const std::string& line) {
        curl_slist* l = curl_slist_append(headerList.get(), line.c_str());
        if (l == nullptr) throw HvWebException(std::string(kPrefix) + "Out of memory.");
        // After the first append, curl_slist_append returns the head pointer already held.
        // Releasing before reset keeps unique_ptr from freeing the list it is about to own. On
        // failure the old list stays owned and is freed during unwinding.
        headerList.release();
        headerList.reset(l);
    };
    std::string block = HeaderBlock(mode);
    // Every block line ends in CRLF, so find never misses and start lands exactly on the block's
    // end; an empty block adds nothing.
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find("\r\n", start);
        addHeader(block.substr(start, end - start));
        start = end + 2;
    }
    addHeader("Expect:");  // send the body at once, no 100-continue round trip
    if (noCache_) addHeader("Cache-Control: no-cache");
    if (!keepAlive_) addHeader("Connection: close");

    const long timeout = timeout_ > 0 ? timeout_ : 60;
    // libcurl writes its error text here during perform, so the buffer must live past the last
    // perform.
    char errorText[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.maxBody = maxBodyBytes_;
    // The stall limit equals the time-out, and CURLOPT_TIMEOUT below allows four times it: 60
    // seconds gives 240 for the whole exchange.
    t.stallLimit = std::chrono::seconds(timeout);
    t.cancel = cancel_;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, both for the first request and for redirect targets.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // Keeps libcurl from using signals for its time-outs, since the client may run on any thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    // A send or receive that moves no byte for `timeout` seconds ends then; a server that
    // trickles is bounded by the whole exchange's limit.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout * 4);
    // Without keep-alive, libcurl closes the connection after the transfer instead of keeping it
    // for the next request.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, keepAlive_ ? 0L : 1L);
    // A POST is never re-sent to where a redirect points (its body may hold credentials); the
    // redirect comes back as the response.
    bool follow = !noAutoRedirect_ && mode == HvHttpMode::Get;
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    if (!extraCaBundle_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, extraCaBundle_.c_str());
    if (mode == HvHttpMode::Get) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // CURLOPT_POSTFIELDS does not copy the data; body lives in this frame through every
        // perform in the loops below.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    }

    std::string user, password;
    int retries = 0;
    // Each pass of the outer loop is one authentication round. The inner loop retries only a
    // failed connect, up to connectRetries_ extra times (default 2, so three attempts in all).
    while (true) {
        CURLcode rc = CURLE_OK;
        for (int attempt = 0;; ++attempt) {
            errorText[0] = '\0';
            t.Start();
            // A cancel set before the attempt skips perform and takes the cancelled path.
            if (cancel_ != nullptr && cancel_->load()) t.cancelled = true;
            rc = t.cancelled ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
            if (rc != CURLE_COULDNT_CONNECT || attempt >= connectRetries_) break;
        }
        // The callback flags explain why perform failed, so they are checked before the generic rc
        // error.
        if (t.cancelled) throw HvWebException(std::string(kPrefix) + "SendRequest cancelled.");
        if (t.tooLarge) throw HvHttpException(std::string(kPrefix) + "Response body too large.");
        if (t.stalled)
            throw HvWebException(std::string(kPrefix) + "SendRequest failed : nothing sent or " +
                                 "received for " + std::to_string(timeout) + " seconds.");
        if (rc == CURLE_PARTIAL_FILE)
            throw HvHttpException(std::string(kPrefix) +
                                  "Content-length does not match actuall length.");
        if (rc != CURLE_OK)
            throw HvWebException(std::string(kPrefix) + "SendRequest failed : " +
                                 (errorText[0] != '\0' ? errorText : curl_easy_strerror(rc)));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // A 403 is no challenge: credentials would not change it, and the caller reports it.
        if (status != 401 && status != 407) break;
        // Three prompts are allowed; a fourth 401 or 407 ends the request.
        if (retries >= 3)
            throw HvWebException(std::string(kPrefix) +
                                 "SendRequest failed : unable to authenticate user.  Max retries "
                                 "reached.");
        // Basic sends the password readable: only over TLS. The user is asked only when the
        // answer can be sent.
        long offered = OfferedSchemes(t.head.Authenticate());
        // CURLAUTH_ANYSAFE leaves out Basic. For example, a plain-HTTP server offering only Basic
        // gives methods 0 with the Basic bit set, which triggers the first error below.
        long methods = offered & (secure_ ? CURLAUTH_ANY : CURLAUTH_ANYSAFE);
        if (methods == 0 && (offered & CURLAUTH_BASIC) != 0)
            throw HvWebException(std::string(kPrefix) +
                                 "SendRequest failed : unable to authenticate user.  The server "
                                 "asks for Basic authentication, which sends the password "
                                 "readable; it is only answered over HTTPS.");
        if (methods == 0)
            throw HvWebException(std::string(kPrefix) +
                                 "SendRequest failed : unable to authenticate user.  The server "
                                 "offers no authentication scheme this client supports.");
        HvAuthChallenge challenge{static_cast<int>(status), server_, port_, requestPath,
                                  t.head.Authenticate(),    retries};
        // The prompt fills in user and password; having no prompt counts as a refusal.
        if (prompt_ == nullptr || !prompt_->AskRetry(challenge, user, password))
            throw HvWebException(std::string(kPrefix) +
                                 "SendRequest failed : unable to authenticate user.");
        ++retries;
        // A 407 comes from a proxy, so the credentials go to the proxy options. The next loop pass
        // runs perform again, and libcurl answers the challenge with the chosen methods.
        if (status == 407) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, methods);
        } else {
            curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, methods);
        }
    }

    // These checks apply to the last response's head. A chunked or length-less response is
    // refused, because ContentLength returns nothing for it.
    if (!t.head.Status())
        throw HvHttpException(std::string(kPrefix) + "HTTP response status unavailable.");
    auto length = t.head.ContentLength();
    // Lengths above INT32_MAX do not fit the response's contentLength.
    if (!length || *length > INT32_MAX)
        throw HvHttpException(std::string(kPrefix) + "Content-Length not available.");
    // Also catches a body shorter than declared that libcurl did not report as partial.
    if (static_cast<std::int64_t>(t.body.size()) != *length)
        throw HvHttpException(std::string(kPrefix) +
                              "Content-length does not match actuall length.");
    HvHttpResponse r;
    r.statusCode = *t.head.Status();
    r.contentLength = static_cast<std::int32_t>(*length);
    r.body = std::move(t.body);
    HvContentType ct = HvParseContentType(t.head.ContentType());
    r.mediaType = ct.mediaType;
    r.charset = ct.charset;
    return r;
}

}  // namespace HvWeb
