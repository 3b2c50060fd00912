// Typed XML documents from outside: parse, build objects, write them again. For the built-in
// types the round trip must be exact: whatever was read can be written, and what was written
// reads back to the same text. The one freedom: map keys that order by identity (arrays, maps)
// come out in address order, so such a document must read back to a text of the same length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

namespace {

bool OrdersByValue(const HvSystem::HvObject* key) {
    using namespace HvSystem;
    return !key || dynamic_cast<const HvInt32*>(key) || dynamic_cast<const HvSingle*>(key) ||
           dynamic_cast<const HvDouble*>(key) || dynamic_cast<const HvBoolean*>(key) ||
           dynamic_cast<const HvSystemString*>(key);
}

// Whether some map below `o` has a key ordered by identity.
bool HasIdentityKeys(const HvSystem::HvObject* o) {
    if (auto* a = dynamic_cast<const HvSystem::HvArray*>(o)) {
        for (const HvSystem::HvObjectPtr& item : *a)
            if (HasIdentityKeys(item.Get())) return true;
    } else if (auto* m = dynamic_cast<const HvSystem::HvMap*>(o)) {
        for (const auto& [key, value] : *m)
            if (!OrdersByValue(key.Get()) || HasIdentityKeys(key.Get()) ||
                HasIdentityKeys(value.Get()))
                return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto rpc = HvWeb::HvMakeXmlRpcRegistry();
    static auto builtin = std::make_shared<HvXml::HvXmlDataConverter>();
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    try {
        HvSystem::HvObjectPtr o = HvXml::HvParseObject(doc, *rpc);
        HvXml::HvXmlDataSerializer writer(rpc);
        std::string again = writer.Serialize(o.Get());
        HvXml::HvParseObject(again, *rpc);
    } catch (const HvSystem::HvException&) {
    }

    HvSystem::HvObjectPtr o;
    try {
        o = HvXml::HvParseObject(doc, *builtin);
    } catch (const HvSystem::HvException&) {
        return 0;
    }
    HvXml::HvXmlDataSerializer writer(builtin);
    std::string first = writer.Serialize(o.Get());  // throws (and so fails) if it cannot
    std::string second = writer.Serialize(HvXml::HvParseObject(first, *builtin).Get());
    if (HasIdentityKeys(o.Get()) ? first.size() != second.size() : first != second) std::abort();
    return 0;
}
