/*
 * Decides when to fetch the provider's update file and whether it offers a newer version.
 * CUpdateChecker builds the check URLs from the server endpoint, throttles automatic checks with
 * an injectable clock, probes availability, and passes a URL to its IUpdater.
 * CUpdateFileUpdater::CheckUpdateFile downloads the file and parses it with ParseUpdateFile. It
 * then compares the offered Version with the running one through CompareVersions, and notifies
 * only when the offer is strictly newer.
 */
#include "app/update_checker.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/trace.h"
#include "hvlib/web/hv_http_client.h"

namespace torvin {

namespace {

// Caps both the HTTP body size and the text ParseUpdateFile will accept.
constexpr std::size_t kMaxUpdateFile = 64 * 1024;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string l(s);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

// Accepts one to four dot-separated unsigned decimal parts, each of which must fit a uint32.
// "1.2.30" gives {1, 2, 30}, while "1..2", "1.2.", "v1", "-1" and "1.2.3.4.5" each give nullopt.
std::optional<std::vector<std::uint32_t>> VersionParts(std::string_view v) {
    std::vector<std::uint32_t> parts;
    v = Trim(v);
    while (true) {
        std::size_t dot = v.find('.');
        std::string_view p = v.substr(0, dot);
        std::uint32_t n = 0;
        auto res = std::from_chars(p.data(), p.data() + p.size(), n);
        if (p.empty() || res.ec != std::errc() || res.ptr != p.data() + p.size())
            return std::nullopt;
        parts.push_back(n);
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    if (parts.size() > 4) return std::nullopt;
    return parts;
}

}  // namespace

CUpdateChecker::CUpdateChecker(IUpdater& updater, AvailabilityProbe probe, Clock clock)
    : updater_(updater), probe_(std::move(probe)), clock_(std::move(clock)) {
    // Empty callables are replaced with the real availability query and the system clock, so tests
    // can inject either one.
    if (!probe_)
        probe_ = [](const HvWeb::HvServiceEndpoint& e) {
            return HvWeb::HvQueryIsAvailable(e).available;
        };
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void CUpdateChecker::SetServer(const HvWeb::HvServiceEndpoint& server) {
    server_ = server;
    checkUrl_.clear();
    forceUrl_.clear();
    if (server_.host.empty()) return;
    // An IPv6 literal gets brackets so that its colons are not read as a port separator.
    std::string host =
        server_.host.find(':') != std::string::npos ? "[" + server_.host + "]" : server_.host;
    std::string base = (server_.secure ? "https://" : "http://") + host;
    if (server_.port != (server_.secure ? 443 : 80)) base += ":" + std::to_string(server_.port);
    checkUrl_ = base + kCheckPath;
    forceUrl_ = base + kForcePath;
}

void CUpdateChecker::SetServer(const std::string& host) {
    HvWeb::HvServiceEndpoint e;
    e.host = host;
    SetServer(e);
}

bool CUpdateChecker::IsAvailable() {
    return HasServer() && probe_(server_);
}

bool CUpdateChecker::ForcedCheck() {
    if (!IsAvailable()) return false;
    // A forced check ignores the interval but restarts it.
    lastCheck_ = clock_();
    updater_.CheckUpdateFile(checkUrl_);
    return true;
}

bool CUpdateChecker::AutomaticCheck() {
    if (!HasServer()) return false;
    auto now = clock_();
    // lastCheck_ is set before the probe, so an unavailable server is not probed again until
    // kAutomaticInterval has passed.
    if (lastCheck_ && now - *lastCheck_ < kAutomaticInterval) return false;
    lastCheck_ = now;
    if (!IsAvailable()) return false;
    updater_.CheckUpdateFile(forceUrl_);
    return true;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
    auto pa = VersionParts(a);
    auto pb = VersionParts(b);
    if (!pa || !pb) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t x = i < pa->size() ? (*pa)[i] : 0;
        std::uint32_t y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateOffer> ParseUpdateFile(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<UpdateOffer> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > kMaxUpdateFile) return fail("The update file is too large.");
    UpdateOffer offer;
    // Each line is split at its first '=', and keys are compared without regard to case. Blank
    // lines and '#' comments are skipped, unknown keys are ignored, and a repeated key keeps its
    // last value.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail("The update file has a line without '=': " + std::string(line));
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value(Trim(line.substr(eq + 1)));
        if (key == "version")
            offer.version = value;
        else if (key == "url")
            offer.url = value;
        else if (key == "notes")
            offer.notes = value;
    }
    // Version and Url are checked only after every line has been read, so their order in the file
    // does not matter.
    if (!VersionParts(offer.version)) return fail("The update file has no valid Version.");
    if (!HvWeb::HvParseHttpUrl(offer.url))
        return fail("The update file has no valid http or https Url.");
    return offer;
}

CUpdateFileUpdater::CUpdateFileUpdater(IUpdateNotifier& notifier, std::string runningVersion,
                                       std::string extraCaBundle, int timeoutSeconds)
    : notifier_(notifier),
      runningVersion_(std::move(runningVersion)),
      extraCaBundle_(std::move(extraCaBundle)),
      timeoutSeconds_(timeoutSeconds) {}

void CUpdateFileUpdater::CheckUpdateFile(const std::string& url) {
    // Set to Failed first, so every early return below leaves that outcome, with error_ describing
    // the cause.
    outcome_ = Outcome::Failed;
    error_.clear();
    auto parsed = HvWeb::HvParseHttpUrl(url);
    if (!parsed) {
        error_ = "Invalid update file address: " + url;
        Trace("Update check: " + error_);
        return;
    }
    std::string body;
    try {
        HvWeb::HvHttpClient client(parsed->host, parsed->port);
        client.SetSecure(parsed->secure);
        client.SetTimeout(timeoutSeconds_);
        client.SetExtraCaBundle(extraCaBundle_);
        client.SetMaxBodyBytes(kMaxUpdateFile);
        client.SetCancelFlag(cancel_);
        HvWeb::HvHttpResponse r = client.Send(parsed->path, {});
        if (r.statusCode != 200) {
            error_ = "The update file is not available (HTTP status " +
                     std::to_string(r.statusCode) + ").";
            Trace("Update check: " + error_);
            return;
        }
        body = std::move(r.body);
    } catch (const HvSystem::HvException& e) {
        error_ = e.Message();
        Trace("Update check: " + error_);
        return;
    }
    // ParseUpdateFile writes into error_ only when it fails.
    auto offer = ParseUpdateFile(body, &error_);
    if (!offer) {
        Trace("Update check: " + error_);
        return;
    }
    auto cmp = CompareVersions(offer->version, runningVersion_);
    if (!cmp) {
        error_ = "The running version '" + runningVersion_ + "' cannot be compared.";
        return;
    }
    // An equal or older version counts as up to date; only a newer one reaches the notifier.
    if (*cmp > 0) {
        outcome_ = Outcome::NewerVersion;
        notifier_.NotifyUpdateAvailable(*offer);
    } else {
        outcome_ = Outcome::UpToDate;
    }
}

}  // namespace torvin
