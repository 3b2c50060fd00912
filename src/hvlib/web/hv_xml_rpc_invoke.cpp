/*
 * Sends an XML-RPC request and reads its answer. The request is serialised with a fresh registry
 * into a single multipart field and posted with an HvHttpClient set up from the options. Any
 * status other than 200 becomes an HvHttpException that carries the status. A 200 body is parsed
 * with the same registry and must hold an HvXmlRpcResponse.
 */
#include "hvlib/web/hv_http_client.h"
#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

namespace HvWeb {

using namespace HvSystem;

HvStrongPointer<HvXmlRpcResponse> HvXmlRpcRequest::Invoke(bool useTls) {
    // All other options keep their defaults: port 0 (which becomes 443 or 80), a 60-second timeout
    // and 2 connect retries.
    HvXmlRpcOptions options;
    options.useTls = useTls;
    return Invoke(options);
}

HvStrongPointer<HvXmlRpcResponse> HvXmlRpcRequest::Invoke(const HvXmlRpcOptions& options) {
    auto registry = HvMakeXmlRpcRegistry();
    HvXml::HvXmlDataSerializer serializer(registry);
    HvHttpParameters params;
    // The whole serialised request, including the enciphered credentials when it is secure,
    // travels as the value of the single field kFieldName.
    params[kFieldName] = serializer.Serialize(this);

    // The ordinary HTTPS port with TLS, unless a port is named.
    int port = options.port > 0 ? options.port : (options.useTls ? 443 : 80);
    HvHttpClient client(server_, port);
    client.SetSecure(options.useTls);
    client.SetTimeout(options.timeoutSeconds);
    client.SetConnectRetries(options.connectRetries);
    client.SetExtraCaBundle(options.extraCaBundle);
    client.SetAuthPrompt(options.authPrompt);
    client.SetCancelFlag(options.cancel);
    // A redirect is reported, never followed.
    client.SetNoAutoRedirect(true);
    HvHttpResponse response = client.Send(path_, params, HvHttpMode::MultipartPost);

    const char* prefix = "[HvWeb::HvXmlRpcRequest] ";
    // Only 200 continues. For example, a 500 falls to default and throws "Invalid HTTP response
    // status [500]; status must be 200." with Status() equal to 500. A 302 arrives here because
    // redirects are not followed.
    switch (response.statusCode) {
        case 200:
            break;
        case 404:
            throw HvHttpException(std::string(prefix) + "Server not found.  Please check the url.",
                                  404);
        case 403:
            throw HvHttpException(std::string(prefix) +
                                      "Access to server is forbidden.  Please check with network "
                                      "administrator.",
                                  403);
        case 302:
            throw HvHttpException(std::string(prefix) +
                                      "Unexpected redirect from target server.  Please check with "
                                      "network administrator.",
                                  302);
        default:
            throw HvHttpException(std::string(prefix) + "Invalid HTTP response status [" +
                                      std::to_string(response.statusCode) +
                                      "]; status must be 200.",
                                  response.statusCode);
    }

    // Uses the same registry as serialisation, so the response's type name maps back to its custom
    // converter.
    HvObjectPtr object = HvXml::HvParseObject(response.body, *registry);
    auto result = DynamicPointerCast<HvXmlRpcResponse>(object);
    // An answer that parses to another type or to null throws HvXmlException rather than returning
    // a null pointer.
    if (!result) throw HvXml::HvXmlException(std::string(prefix) + "The answer holds no response.");
    return result;
}

}  // namespace HvWeb
