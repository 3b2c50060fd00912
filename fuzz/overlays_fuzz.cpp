// A "GetOverlays" answer as the web side sends it: the response document is read, its return
// value taken as overlays, and each overlay made into the chart's tracking item. An item must
// keep the overlay's own start and end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chart/overlays.h"
#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvin;
    static auto rpc = HvWeb::HvMakeXmlRpcRegistry();
    const std::string_view doc(reinterpret_cast<const char*>(data), size);
    HvSystem::HvObjectPtr o;
    try {
        o = HvXml::HvParseObject(doc, *rpc);
    } catch (const HvSystem::HvException&) {
        return 0;
    }
    // The return value of a response, or the document itself when it is no response.
    const HvSystem::HvObject* value = o.Get();
    if (auto* response = dynamic_cast<const HvWeb::HvXmlRpcResponse*>(o.Get()))
        value = response->ReturnValue().Get();
    std::vector<TrackingOverlay> overlays;
    std::string error;
    if (!ParseOverlays(value, overlays, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const TrackingOverlay& overlay : overlays) {
        const TrackingItem item = MakeTrackingItem(overlay);
        if (item.start != overlay.start.value_or("") || item.end != overlay.end.value_or(""))
            std::abort();
        item.Title();
        if (overlay.end) OverlayEndKey(*overlay.end);
    }
    return 0;
}
