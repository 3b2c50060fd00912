/*
 * Turns a base address into a service endpoint and makes application-API calls with it.
 * HvParseServiceBaseUrl runs the address through HvParseHttpUrl and keeps only host, port and
 * scheme. HvCallApplicationApi builds an HvXmlRpcRequest from the endpoint's account and transport
 * settings and invokes it. HvQueryIsAvailable wraps one "IsAvailable" call and turns an
 * HvException into error text instead of letting it escape.
 */
#include "hvlib/web/hv_service.h"

#include "hvlib/web/hv_http_wire.h"

namespace HvWeb {

using namespace HvSystem;

std::optional<HvServiceEndpoint> HvParseServiceBaseUrl(std::string_view baseUrl,
                                                       std::string* error) {
    std::string url(baseUrl);
    if (url.find("://") == std::string::npos) url = "https://" + url;
    auto parsed = HvParseHttpUrl(url);
    if (!parsed) {
        if (error != nullptr)
            *error = "Invalid base address '" + std::string(baseUrl) +
                     "': expected http://host[:port] or https://host[:port].";
        return std::nullopt;
    }
    // The path HvParseHttpUrl found is dropped; only host, port and the scheme's secure flag reach
    // the endpoint.
    HvServiceEndpoint e;
    e.host = parsed->host;
    e.port = parsed->port;
    e.secure = parsed->secure;
    return e;
}

HvStrongPointer<HvXmlRpcResponse> HvCallApplicationApi(
    const HvServiceEndpoint& endpoint, const std::string& method,
    const std::vector<std::pair<std::string, HvObjectPtr>>& params) {
    HvXmlRpcRequest request(endpoint.host, kApplicationApiPath);
    request.SetMethodName(method);
    // secureCredentials, not secure, decides whether e-mail and password are enciphered; secure
    // only chooses TLS further down.
    request.SetIsSecure(endpoint.secureCredentials);
    request.SetEmail(endpoint.email);
    request.SetPassword(endpoint.password);
    // An empty key leaves the key the request's constructor set, HvDefaultCredentialKey().
    if (!endpoint.credentialKey.empty()) request.SetCredentialKey(endpoint.credentialKey);
    for (const auto& [name, value] : params) request.AddParameter(name, value);
    HvXmlRpcOptions options;
    options.useTls = endpoint.secure;
    options.port = endpoint.port;
    options.timeoutSeconds = endpoint.timeoutSeconds;
    options.extraCaBundle = endpoint.extraCaBundle;
    options.authPrompt = endpoint.authPrompt;
    options.cancel = endpoint.cancel;
    return request.Invoke(options);
}

HvAvailability HvQueryIsAvailable(const HvServiceEndpoint& endpoint) {
    HvAvailability a;
    try {
        auto response = HvCallApplicationApi(endpoint, "IsAvailable", {});
        // ok means the call returned an answer. A missing, non-boolean or false return value still
        // leaves available false.
        a.ok = true;
        auto b = DynamicPointerCast<HvBoolean>(response->ReturnValue());
        a.available = response->HasReturnValue() && b && b->Value();
    } catch (const HvException& e) {
        a.error = e.Message();
    }
    return a;
}

}  // namespace HvWeb
