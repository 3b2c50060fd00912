// The chart of one instance from its replies to the drawing. The first byte sets the instance
// (data type, a tag chart with tracking, a companion) and the period; the rest holds replies
// separated by 0x1e, each opened by its kind: '0'-'8' the chart request codes, 't' the
// tracking overlays (the web side's "GetOverlays" answer, a typed XML document) and 's' the reply
// to the secondary-history calls the history parse makes. Every reply goes through the model's
// dispatcher as the window's does, then the chart is drawn on two recording surfaces (a window
// and a sliver), so whatever the parsers accept is also drawn.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "chart/chart_graph.h"
#include "chart/chart_model.h"
#include "chart/chart_surface.h"
#include "chart/overlays.h"
#include "connection/chart_window.h"
#include "hvlib/web/hv_xml_rpc.h"
#include "hvlib/xml/hv_xml_serializer.h"

namespace {

using namespace torvin;

// 2024-03-15 12:00 UTC: the window of every request is fixed.
class FixedLocalTime : public LocalTime {
  public:
    std::time_t Now() const override { return 1710504000; }
};

std::vector<std::string_view> Pieces(std::string_view rest) {
    std::vector<std::string_view> out;
    while (!rest.empty() && out.size() < 24) {
        const std::size_t cut = rest.find('\x1e');
        out.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return out;
}

OverlayResult OverlaysFrom(std::string_view doc) {
    static auto rpc = HvWeb::HvMakeXmlRpcRegistry();
    OverlayResult r;
    try {
        HvSystem::HvObjectPtr o = HvXml::HvParseObject(doc, *rpc);
        if (auto* response = dynamic_cast<const HvWeb::HvXmlRpcResponse*>(o.Get()))
            r.ok = ParseOverlays(response->ReturnValue().Get(), r.overlays, &r.error);
    } catch (const HvSystem::HvException&) {
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const FixedLocalTime clock;
    static constexpr ChartPeriod kPeriods[] = {kPeriodToday, kPeriodThreeDays, kPeriodSevenDays,
                                               kPeriodYear};
    const std::uint8_t head = data[0];
    const std::vector<std::string_view> pieces =
        Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    ChartInstance instance;
    instance.id = "{00000000-0000-0000-0000-0000000000C1}";
    instance.instanceId = 101001;
    instance.dataType = static_cast<MetricDataType>(head % 15);
    instance.metricLabels = {{0, "Off"}, {1, "On"}, {2, "Alarm"}};
    instance.hasTrackingData = (head & 0x10) != 0;
    instance.title = instance.hasTrackingData ? "Tag: 1234" : "Site 1\\Cooler\\Temperature";
    ChartModel model(instance, clock);
    if (head & 0x20) {
        ChartInstance companion = instance;
        companion.instanceId += 30;
        model.companion = companion;
    }
    UseEventReaders(model, nullptr);

    std::string tracking, secondary;
    for (std::string_view p : pieces) {
        if (!p.empty() && p[0] == 't') tracking = p.substr(1);
        if (!p.empty() && p[0] == 's') secondary = p.substr(1);
    }
    // What the connection thread fetches with a history: the overlays and the second series.
    ChartHistoryExtras extras;
    if (instance.hasTrackingData) extras.tracking = OverlaysFrom(tracking);
    if (!secondary.empty()) extras.secondaryReply = secondary;

    model.RequestHistory(kPeriods[(head >> 6) & 3], 0);
    for (std::string_view p : pieces)
        if (!p.empty() && p[0] >= '0' && p[0] <= '8') {
            const int code = p[0] - '0';
            model.UpdateChart(code, std::string(p.substr(1)),
                              code == PARSE_HISTORY ? extras : ChartHistoryExtras{});
        }

    RecordingSurface window(640, 400);
    RenderChart(window, model, (head & 0x08) != 0);
    RecordingSurface sliver(23, 9);
    RenderChart(sliver, model);
    return 0;
}
