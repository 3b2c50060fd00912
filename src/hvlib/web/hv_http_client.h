// One HTTP request to one server, the whole response body in memory. GET with query
// parameters, URL-encoded POST and multipart POST; custom headers; retries when the server asks
// for authentication; a response must carry its Content-Length.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "hvlib/web/hv_http_wire.h"
#include "hvlib/web/hv_web_exception.h"

namespace HvWeb {

struct HvHttpResponse {
    std::int32_t statusCode = 0;
    std::int32_t contentLength = 0;
    std::string body;  // exactly contentLength bytes
    std::string mediaType;
    std::string charset = "utf-8";
};

struct HvAuthChallenge {
    int status = 0;  // 401 or 407
    std::string server;
    int port = 0;
    std::string path;
    std::string authenticate;  // the WWW-Authenticate / Proxy-Authenticate text
    int retriesSoFar = 0;
};

// Asks the user (or the configuration) for credentials after an authentication challenge.
class HvIAuthPrompt {
  public:
    virtual ~HvIAuthPrompt() = default;
    // True to retry with `user` and `password` (filled in by the prompt).
    virtual bool AskRetry(const HvAuthChallenge& challenge, std::string& user,
                          std::string& password) = 0;
};

class HvHttpClient {
  public:
    static constexpr const char* kUserAgent =
        "TorvinHttpLight/1.0 (Windows; U) Torvin Light HTTP Client";
    static constexpr std::int64_t kDefaultMaxBodyBytes = 32 * 1024 * 1024;

    HvHttpClient(std::string server, std::int32_t port);
    ~HvHttpClient();
    HvHttpClient(const HvHttpClient&) = delete;
    HvHttpClient& operator=(const HvHttpClient&) = delete;

    const std::string& Server() const { return server_; }
    std::int32_t Port() const { return port_; }
    void SetConnectRetries(std::int32_t n) { connectRetries_ = n; }
    std::int32_t ConnectRetries() const { return connectRetries_; }
    // Connect, send and receive time-out in seconds (0 or less: 60): a request during which no
    // byte moves this long ends then; the whole exchange is bounded by four times as much.
    void SetTimeout(std::int32_t seconds) { timeout_ = seconds; }
    std::int32_t Timeout() const { return timeout_; }
    void SetSecure(bool on) { secure_ = on; }
    bool Secure() const { return secure_; }
    void SetNoCache(bool on) { noCache_ = on; }
    bool NoCache() const { return noCache_; }
    // Redirects are followed for GET only (at most five); a POST gets the redirect as its
    // response.
    void SetNoAutoRedirect(bool on) { noAutoRedirect_ = on; }
    bool NoAutoRedirect() const { return noAutoRedirect_; }
    void SetKeepAlive(bool on) { keepAlive_ = on; }
    bool KeepAlive() const { return keepAlive_; }
    // A PEM file of certificate authorities trusted besides the system's store ("" for none).
    void SetExtraCaBundle(std::string path) { extraCaBundle_ = std::move(path); }
    // Asked after a 401 or 407 whose challenge offers a scheme the client can answer: Digest,
    // NTLM or Negotiate, and Basic only over TLS. Otherwise the request fails at once with the
    // reason, and a 403 comes back as the response.
    void SetAuthPrompt(HvIAuthPrompt* prompt) { prompt_ = prompt; }
    void SetMaxBodyBytes(std::int64_t n) { maxBodyBytes_ = n; }
    // A flag another thread may set to end the request under way (and any later one) at once;
    // Send then throws HvWebException. Must outlive the client's requests (nullptr: none).
    void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // Adds or replaces; a name or value holding CR or LF throws HvArgumentException.
    void AddHeader(const std::string& name, const std::string& value);
    void ClearHeaders() { headers_.clear(); }
    const std::map<std::string, std::string>& Headers() const { return headers_; }
    HvHttpMultipartForm& Form() { return form_; }

    void Connect();
    void Disconnect();
    bool IsConnected() const { return curl_ != nullptr; }

    // Connects first (and disconnects afterwards) when not connected.
    HvHttpResponse Send(const std::string& path, const HvHttpParameters& params, HvHttpMode mode);
    HvHttpResponse Send(const std::string& path, const HvHttpParameters& params) {
        return Send(path, params, HvHttpMode::Get);
    }

    // The header block sent with a request of `mode` (exposed for tests).
    std::string HeaderBlock(HvHttpMode mode);

  private:
    HvHttpResponse SendConnected(const std::string& path, const HvHttpParameters& params,
                                 HvHttpMode mode);

    std::string server_;
    std::int32_t port_;
    std::int32_t connectRetries_ = 2;
    std::int32_t timeout_ = 60;
    bool secure_ = false;
    bool noCache_ = true;
    bool noAutoRedirect_ = false;
    bool keepAlive_ = true;
    std::string extraCaBundle_;
    HvIAuthPrompt* prompt_ = nullptr;
    std::int64_t maxBodyBytes_ = kDefaultMaxBodyBytes;
    std::map<std::string, std::string> headers_;
    HvHttpMultipartForm form_;
    const std::atomic<bool>* cancel_ = nullptr;
    void* curl_ = nullptr;
};

}  // namespace HvWeb
