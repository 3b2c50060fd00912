// Typed XML documents from outside: parse, build objects, write them again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto registry = HvWeb::HvMakeXmlRpcRegistry();
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    try {
        HvSystem::HvObjectPtr o = HvXml::HvParseObject(doc, *registry);
        HvXml::HvXmlDataSerializer writer(registry);
        std::string again = writer.Serialize(o.Get());
        HvXml::HvParseObject(again, *registry);
    } catch (const HvSystem::HvException&) {
    }
    return 0;
}
