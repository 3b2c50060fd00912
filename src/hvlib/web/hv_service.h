// Calls of the provider's web application ("/Applications/Generic/ApplicationAPI.aspx") for
// callers that only have a base address: the update check, the tracking overlays and the
// command-line client.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hvlib/web/hv_xml_rpc.h"

namespace HvWeb {

inline constexpr const char* kApplicationApiPath = "/Applications/Generic/ApplicationAPI.aspx";

struct HvServiceEndpoint {
    std::string host;
    int port = 443;
    bool secure = true;
    // Setting "ExtraCaBundle": PEM file trusted besides the system store.
    std::string extraCaBundle;
    int timeoutSeconds = 60;
    // Account sent with each request; enciphered when secureCredentials is on.
    std::string email;
    std::string password;
    bool secureCredentials = true;
    std::string credentialKey;  // empty: the built-in default
    HvIAuthPrompt* authPrompt = nullptr;
    // Set by another thread: a call under way ends at once (nullptr: none).
    const std::atomic<bool>* cancel = nullptr;
};

// "https://host[:port]", "http://host[:port]" or a bare "host[:port]" (taken as https). A path
// after the host is ignored. nullopt with `error` set for anything else.
std::optional<HvServiceEndpoint> HvParseServiceBaseUrl(std::string_view baseUrl,
                                                       std::string* error = nullptr);

// One call of `method` with the parameters in order. Throws the HvException family.
HvSystem::HvStrongPointer<HvXmlRpcResponse> HvCallApplicationApi(
    const HvServiceEndpoint& endpoint, const std::string& method,
    const std::vector<std::pair<std::string, HvSystem::HvObjectPtr>>& params);

struct HvAvailability {
    bool ok = false;         // the call went through
    bool available = false;  // and the server answered true
    std::string error;       // why not, when !ok
};
// "IsAvailable": available only when the call succeeds and returns the boolean true.
HvAvailability HvQueryIsAvailable(const HvServiceEndpoint& endpoint);

}  // namespace HvWeb
