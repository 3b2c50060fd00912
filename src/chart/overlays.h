// Shipment tracking overlays of a chart: the "GetOverlays" call of the provider's web
// application and the plain records the chart draws from its answer.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hvlib/system/hv_object.h"
#include "hvlib/web/hv_service.h"

namespace torvin {

struct OverlayProperty {
    std::string name;
    std::string value;
};

// One overlay as the server sent it.
struct TrackingOverlay {
    std::optional<std::string> start;  // 12-digit keys
    std::optional<std::string> end;
    std::vector<OverlayProperty> minProps;
    std::vector<OverlayProperty> normalProps;
    std::vector<OverlayProperty> fullProps;
    std::vector<OverlayProperty> trackingProperties;

    // The first property of that name in trackingProperties, fullProps, normalProps, minProps.
    std::optional<std::string> Property(std::string_view name) const;
};

struct TrackingMarker {
    std::string label;  // "Load", "Depart" or "Return"
    std::string time;   // the property's value as sent
};

// What the chart keeps per overlay.
struct TrackingItem {
    std::string start;
    std::string end;
    std::string shipmentId;
    std::string dataStatus;
    int tagStatus = 0;  // "notag" 2, "noshipment" 3, else 0
    std::string torvin5Type;
    std::string torvin5Link;
    std::string instanceId;  // from "chartLinkInstanceId"
    std::string startIndex;  // from "chartLinkStartIndex"
    std::string endIndex;    // from "chartLinkEndIndex"
    std::string actionType;
    std::vector<TrackingMarker> markers;
    // What the overlay tells of the shipment (its min, normal and full properties in that
    // order, a name once), for the details grid.
    std::vector<OverlayProperty> details;
    // The tracking properties under the names the item uses ("InstanceID", "startIndex",
    // "endIndex" for the chart links, the others as sent).
    std::map<std::string, std::string> properties;

    // "Tag: <shipment>" or "Trailer: <shipment>" after the type.
    std::string Title() const;
};

// The overlays in a "GetOverlays" return value (an array of maps). False with `error` set when
// the value is not an array; elements that are not maps are skipped.
bool ParseOverlays(const HvSystem::HvObject* returnValue, std::vector<TrackingOverlay>& out,
                   std::string* error = nullptr);
TrackingItem MakeTrackingItem(const TrackingOverlay& overlay);

// The last sample key with its last four characters replaced by "2359".
std::string OverlayEndKey(const std::string& lastKey);

struct OverlayResult {
    bool ok = false;
    std::vector<TrackingOverlay> overlays;
    std::string error;
    int httpStatus = 0;  // when the failure was an HTTP status
};

// One "GetOverlays" call for an instance from the first to the last sample key.
OverlayResult FetchOverlays(const HvWeb::HvServiceEndpoint& endpoint, const std::string& instanceId,
                            const std::string& firstKey, const std::string& lastKey);
// Up to `attempts` calls; each failure is traced as "Unable to get tracking data. Attempt %d...".
OverlayResult FetchTrackingData(const HvWeb::HvServiceEndpoint& endpoint,
                                const std::string& instanceId, const std::string& firstKey,
                                const std::string& lastKey, int attempts = 3);

// For a shipment item of the tree: asks the overlays of the last 31 days to 26 hours ahead.
struct ShipmentWindow {
    bool ok = false;     // the call went through
    bool found = false;  // the latest overlay carries both start and end
    std::string start;
    std::string end;
    std::string error;
};
ShipmentWindow QueryShipmentWindow(const HvWeb::HvServiceEndpoint& endpoint,
                                   const std::string& instanceId, std::time_t now);
// "%d%02d%02d0000" of the local date of `t`.
std::string DayKey(std::time_t t);

}  // namespace torvin
