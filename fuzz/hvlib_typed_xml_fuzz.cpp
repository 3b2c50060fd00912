// Typed XML documents from outside: parse, build objects, write them again. For the built-in
// types the round trip must be exact: whatever was read can be written, and what was written
// reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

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
    if (first != second) std::abort();
    return 0;
}
