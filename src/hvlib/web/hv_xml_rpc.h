// Remote calls to the provider's web application: the request object is written in the typed
// XML format and posted as one multipart field; the answer is a typed XML document holding a
// response object.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "hvlib/system/hv_object.h"
#include "hvlib/xml/hv_xml_converter.h"

namespace HvWeb {

class HvIAuthPrompt;
class HvXmlRpcResponse;

// How Invoke reaches the server.
struct HvXmlRpcOptions {
    bool useTls = false;
    // 0: 443 with TLS, else 80.
    int port = 0;
    int timeoutSeconds = 60;
    int connectRetries = 2;
    // PEM file of certificate authorities trusted besides the system's store.
    std::string extraCaBundle;
    HvIAuthPrompt* authPrompt = nullptr;
    // Set by another thread: the call ends at once (see HvHttpClient::SetCancelFlag).
    const std::atomic<bool>* cancel = nullptr;
};

class HvXmlRpcRequest : public HvSystem::HvObject {
  public:
    static constexpr const char* kFieldName = "__XmlRpcRequest__";

    HvXmlRpcRequest(std::string server = {}, std::string path = {});

    const std::string& Server() const { return server_; }
    const std::string& Path() const { return path_; }
    bool IsSecure() const { return isSecure_; }
    void SetIsSecure(bool on) { isSecure_ = on; }
    const std::string& Email() const { return email_; }
    void SetEmail(std::string v) { email_ = std::move(v); }
    const std::string& Password() const { return password_; }
    void SetPassword(std::string v) { password_ = std::move(v); }
    const std::string& MethodName() const { return methodName_; }
    void SetMethodName(std::string v) { methodName_ = std::move(v); }
    // The key of the credential cipher (setting "CredentialKey"; default the built-in one).
    const std::string& CredentialKey() const { return credentialKey_; }
    void SetCredentialKey(std::string key) { credentialKey_ = std::move(key); }

    const HvSystem::HvMap& Parameters() const { return parameters_; }
    HvSystem::HvMap& Parameters() { return parameters_; }
    void AddParameter(const std::string& name, HvSystem::HvObjectPtr value);

    // Sends the request to Server() on port 80, or 443 with TLS.
    HvSystem::HvStrongPointer<HvXmlRpcResponse> Invoke(bool useTls);
    HvSystem::HvStrongPointer<HvXmlRpcResponse> Invoke(const HvXmlRpcOptions& options);

    using HvObject::CompareTo;
    const HvSystem::HvType* GetType() const override;
    static const HvSystem::HvType* StaticType();

    class XmlTypeConverter : public HvXml::HvIXmlDataTypeConverter {
      public:
        // Email and Password are enciphered when the request is secure.
        void Write(const HvXml::HvIXmlDataConverter& registry, HvXml::HvXmlWriter& writer,
                   const HvSystem::HvObject* object) const override;
        // Email and Password stay as sent (enciphered for a secure request).
        HvSystem::HvObjectPtr Read(const HvXml::HvIXmlDataConverter& registry,
                                   const HvXml::HvIXmlDataElement& element) const override;
    };

  private:
    std::string server_;
    std::string path_;
    bool isSecure_ = false;
    std::string email_;
    std::string password_;
    std::string methodName_;
    std::string credentialKey_;
    HvSystem::HvMap parameters_;
};

class HvXmlRpcResponse : public HvSystem::HvObject {
  public:
    bool HasReturnValue() const { return hasReturnValue_; }
    void SetHasReturnValue(bool on) { hasReturnValue_ = on; }
    const std::string& Status() const { return status_; }
    void SetStatus(std::string v) { status_ = std::move(v); }
    const std::string& StatusMessage() const { return statusMessage_; }
    void SetStatusMessage(std::string v) { statusMessage_ = std::move(v); }
    const HvSystem::HvObjectPtr& ReturnValue() const { return returnValue_; }
    void SetReturnValue(HvSystem::HvObjectPtr v) { returnValue_ = std::move(v); }

    using HvObject::CompareTo;
    const HvSystem::HvType* GetType() const override;
    static const HvSystem::HvType* StaticType();

    class XmlTypeConverter : public HvXml::HvIXmlDataTypeConverter {
      public:
        void Write(const HvXml::HvIXmlDataConverter& registry, HvXml::HvXmlWriter& writer,
                   const HvSystem::HvObject* object) const override;
        // Items are found by name; a missing or null Status or StatusMessage reads as "".
        HvSystem::HvObjectPtr Read(const HvXml::HvIXmlDataConverter& registry,
                                   const HvXml::HvIXmlDataElement& element) const override;
    };

  private:
    bool hasReturnValue_ = false;
    std::string status_;
    std::string statusMessage_;
    HvSystem::HvObjectPtr returnValue_;
};

// A new registry with the request and response converters registered.
std::shared_ptr<HvXml::HvXmlDataConverter> HvMakeXmlRpcRegistry();

}  // namespace HvWeb
