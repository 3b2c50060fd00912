/*
 * Registers the XML-RPC request and response types and gives each a custom converter for the typed
 * XML format. Write opens a "cobject" element tagged with the type's full name, writes fixed,
 * named "item" children through the registry and closes the element. Read finds the same items by
 * name on a parsed complex element, so item order does not matter when reading.
 * HvMakeXmlRpcRegistry binds both converters to their types in a fresh registry.
 */
#include "hvlib/web/hv_xml_rpc.h"

#include "hvlib/xml/hv_base64.h"

namespace HvWeb {

using namespace HvSystem;
using namespace HvXml;

namespace {

// Each registration goes into a vector that is never freed and gets "System.Object" as its base;
// the two globals below are the only calls.
HvType* Register(const char* name) {
    static auto* keep = new std::vector<HvTypedClass_Registration>;
    keep->emplace_back(HvTypedClass_TypeDef{name, {"System.Object"}});
    return keep->back().Type();
}

HvType* const gRequestType = Register("Halvane.Web.Services.XmlRpcRequest");
HvType* const gResponseType = Register("Halvane.Web.Services.XmlRpcResponse");

// Wraps one value in an "item" element named so that Read can find it with FindItemChild. A null
// value is passed on to the registry, which writes the null form.
void WriteItem(const HvIXmlDataConverter& reg, HvXmlWriter& w, const char* name,
               const HvObject* value) {
    w.StartElement("item");
    w.Attribute("name", name);
    reg.Serialize(w, value);
    w.EndElement();
}

// Opens the "cobject" element of `object`, which must be a T.
template <typename T>
const T& StartComplex(HvXmlWriter& w, const HvObject* object) {
    // The caller must close the element with EndElement after its items. The type attribute is T's
    // registered full name, which is how TypeFromXmlName finds the custom converter again when
    // reading.
    auto* r = dynamic_cast<const T*>(object);
    if (r == nullptr) throw HvXmlException("Cannot match type to data converter.");
    w.StartElement("cobject");
    w.Attribute("type", T::StaticType()->FullName());
    return *r;
}

const HvXmlDataComplexObject& AsComplex(const HvIXmlDataElement& e) {
    auto* c = dynamic_cast<const HvXmlDataComplexObject*>(&e);
    if (c == nullptr)
        throw HvXmlException("Expected a complex object for type '" + e.GetTypeName() + "'.");
    return *c;
}

HvObjectPtr ItemObject(const HvIXmlDataConverter& reg, const HvXmlDataComplexObject& c,
                       const char* name) {
    const HvIXmlDataElement* child = c.FindItemChild(name);
    // A missing item gives a null pointer, and so does an item whose element is marked null.
    return child != nullptr ? child->CreateObject(reg) : HvObjectPtr();
}

std::string ItemText(const HvIXmlDataConverter& reg, const HvXmlDataComplexObject& c,
                     const char* name) {
    HvObjectPtr o = ItemObject(reg, c, name);
    // Uses ToString of whatever object the item holds, so an item that is not a string still gives
    // its text form; a missing or null item gives "".
    return o ? o->ToString() : std::string();
}

bool ItemBool(const HvIXmlDataConverter& reg, const HvXmlDataComplexObject& c, const char* name) {
    auto b = DynamicPointerCast<HvBoolean>(ItemObject(reg, c, name));
    // A missing, null or non-boolean item reads as false.
    return b && b->Value();
}

}  // namespace

HvXmlRpcRequest::HvXmlRpcRequest(std::string server, std::string path)
    : server_(std::move(server)),
      path_(std::move(path)),
      credentialKey_(HvDefaultCredentialKey()) {}

void HvXmlRpcRequest::AddParameter(const std::string& name, HvObjectPtr value) {
    // Each name is wrapped in an HvSystemString key, so Parameters is written as a "map" whose
    // keys are strings.
    parameters_.Set(HvObjectPtr(new HvSystemString(name)), std::move(value));
}

const HvType* HvXmlRpcRequest::StaticType() {
    return gRequestType;
}
const HvType* HvXmlRpcRequest::GetType() const {
    return StaticType();
}
const HvType* HvXmlRpcResponse::StaticType() {
    return gResponseType;
}
const HvType* HvXmlRpcResponse::GetType() const {
    return StaticType();
}

void HvXmlRpcRequest::XmlTypeConverter::Write(const HvIXmlDataConverter& reg, HvXmlWriter& w,
                                              const HvObject* object) const {
    const HvXmlRpcRequest* r = &StartComplex<HvXmlRpcRequest>(w, object);
    // The flag written here is the same one that chooses encipherment for Email and Password
    // below.
    HvBoolean secure(r->isSecure_);
    HvSystemString email(r->isSecure_ ? HvEncipherCredential(r->email_, r->credentialKey_)
                                      : r->email_);
    HvSystemString password(r->isSecure_ ? HvEncipherCredential(r->password_, r->credentialKey_)
                                         : r->password_);
    HvSystemString method(r->methodName_);
    WriteItem(reg, w, "IsSecure", &secure);
    WriteItem(reg, w, "Email", &email);
    WriteItem(reg, w, "Password", &password);
    WriteItem(reg, w, "MethodName", &method);
    // Parameters goes through the registry's map converter as a nested "map" cobject of "kvp"
    // pairs.
    WriteItem(reg, w, "Parameters", &r->parameters_);
    // Closes the cobject that StartComplex opened.
    w.EndElement();
}

HvObjectPtr HvXmlRpcRequest::XmlTypeConverter::Read(const HvIXmlDataConverter& reg,
                                                    const HvIXmlDataElement& e) const {
    const HvXmlDataComplexObject& c = AsComplex(e);
    auto* r = new HvXmlRpcRequest;
    HvObjectPtr result(r);
    r->isSecure_ = ItemBool(reg, c, "IsSecure");
    r->email_ = ItemText(reg, c, "Email");
    r->password_ = ItemText(reg, c, "Password");
    r->methodName_ = ItemText(reg, c, "MethodName");
    // If Parameters is missing, null or not a map, the request keeps its empty parameter map; if
    // it is a map, the map is copied in.
    if (auto params = DynamicPointerCast<HvMap>(ItemObject(reg, c, "Parameters")))
        r->parameters_ = *params;
    return result;
}

void HvXmlRpcResponse::XmlTypeConverter::Write(const HvIXmlDataConverter& reg, HvXmlWriter& w,
                                               const HvObject* object) const {
    const HvXmlRpcResponse* r = &StartComplex<HvXmlRpcResponse>(w, object);
    HvBoolean has(r->hasReturnValue_);
    HvSystemString status(r->status_);
    HvSystemString message(r->statusMessage_);
    WriteItem(reg, w, "HasReturnValue", &has);
    WriteItem(reg, w, "Status", &status);
    WriteItem(reg, w, "StatusMessage", &message);
    // A null return value is passed as nullptr and written in the null form, which Read turns back
    // into a null ReturnValue.
    WriteItem(reg, w, "ReturnValue", r->returnValue_.Get());
    w.EndElement();
}

HvObjectPtr HvXmlRpcResponse::XmlTypeConverter::Read(const HvIXmlDataConverter& reg,
                                                     const HvIXmlDataElement& e) const {
    const HvXmlDataComplexObject& c = AsComplex(e);
    auto* r = new HvXmlRpcResponse;
    HvObjectPtr result(r);
    // HasReturnValue is read from its own item, not from whether ReturnValue is null.
    r->hasReturnValue_ = ItemBool(reg, c, "HasReturnValue");
    r->status_ = ItemText(reg, c, "Status");
    r->statusMessage_ = ItemText(reg, c, "StatusMessage");
    r->returnValue_ = ItemObject(reg, c, "ReturnValue");
    return result;
}

std::shared_ptr<HvXmlDataConverter> HvMakeXmlRpcRegistry() {
    auto reg = std::make_shared<HvXmlDataConverter>();
    // Registration records both the type pointer and its FullName, so Serialize finds the
    // converter by type and Deserialize finds it by name.
    reg->RegisterCustomConverter(HvXmlRpcRequest::StaticType(),
                                 std::make_unique<HvXmlRpcRequest::XmlTypeConverter>());
    reg->RegisterCustomConverter(HvXmlRpcResponse::StaticType(),
                                 std::make_unique<HvXmlRpcResponse::XmlTypeConverter>());
    return reg;
}

}  // namespace HvWeb
