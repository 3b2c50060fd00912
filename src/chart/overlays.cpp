/*
 * Turns the answer of the web application's "GetOverlays" call into TrackingOverlay records, and
 * then into the TrackingItem the chart keeps. CallGetOverlays sends one request and hands its
 * return value to ParseOverlays, which calls PropertyList for each of the four property arrays.
 * CallCatching and FetchTrackingData turn the HvException family into an OverlayResult, and
 * FetchTrackingData also retries. FetchOverlays and FetchTrackingData widen the last key to the
 * end of its day with OverlayEndKey, while QueryShipmentWindow asks for whole days around a given
 * time through DayKey. MakeTrackingItem works only on a parsed overlay and makes no call.
 */
#include "chart/overlays.h"

#include <algorithm>
#include <cstdio>

#include "common/trace.h"
#include "hvlib/web/hv_web_exception.h"

namespace torvin {

using namespace HvSystem;

namespace {

// A missing value yields an empty string, so an absent name or value never stops parsing.
std::string Text(const HvObjectPtr& o) {
    return o ? o->ToString() : std::string();
}

// Reads the array stored under `name` as name/value pairs in array order. A missing key, or a
// value that is not an array, gives an empty list. Elements that are not maps are skipped, and a
// map without "name" or "value" gets an empty string there.
std::vector<OverlayProperty> PropertyList(const HvMap& overlay, const char* name) {
    std::vector<OverlayProperty> out;
    auto list = DynamicPointerCast<HvArray>(overlay.Find(std::string(name)));
    if (!list) return out;
    for (const HvObjectPtr& e : *list) {
        auto* prop = dynamic_cast<const HvMap*>(e.Get());
        if (prop == nullptr) continue;
        out.push_back(
            {Text(prop->Find(std::string("name"))), Text(prop->Find(std::string("value")))});
    }
    return out;
}

}  // namespace

// Stops at the first match, so a name present in several lists takes its value from the earliest
// list searched.
std::optional<std::string> TrackingOverlay::Property(std::string_view name) const {
    for (const auto* list : {&trackingProperties, &fullProps, &normalProps, &minProps})
        for (const OverlayProperty& p : *list)
            if (p.name == name) return p.value;
    return std::nullopt;
}

// Only the exact spellings "Tag" and "tag" give the tag prefix; any other type, the empty one
// included, is shown as a trailer.
std::string TrackingItem::Title() const {
    return (torvin5Type == "Tag" || torvin5Type == "tag" ? "Tag: " : "Trailer: ") + shipmentId;
}

bool ParseOverlays(const HvObject* returnValue, std::vector<TrackingOverlay>& out,
                   std::string* error) {
    // Cleared first, so after a failed parse `out` is empty rather than holding an earlier result.
    out.clear();
    auto* array = dynamic_cast<const HvArray*>(returnValue);
    if (array == nullptr) {
        if (error != nullptr) *error = "The overlay answer is not an array.";
        return false;
    }
    for (const HvObjectPtr& e : *array) {
        auto* map = dynamic_cast<const HvMap*>(e.Get());
        if (map == nullptr) continue;
        TrackingOverlay o;
        // Left as nullopt when the key is absent, which QueryShipmentWindow checks before using
        // them.
        if (HvObjectPtr s = map->Find(std::string("start"))) o.start = s->ToString();
        if (HvObjectPtr s = map->Find(std::string("end"))) o.end = s->ToString();
        o.minProps = PropertyList(*map, "minProps");
        o.normalProps = PropertyList(*map, "normalProps");
        o.fullProps = PropertyList(*map, "fullProps");
        o.trackingProperties = PropertyList(*map, "trackingProperties");
        out.push_back(std::move(o));
    }
    return true;
}

TrackingItem MakeTrackingItem(const TrackingOverlay& o) {
    TrackingItem item;
    item.start = o.start.value_or("");
    item.end = o.end.value_or("");
    item.shipmentId = o.Property("ShipmentId").value_or("");
    item.dataStatus = o.Property("DataStatus").value_or("");
    item.tagStatus = item.dataStatus == "notag" ? 2 : item.dataStatus == "noshipment" ? 3 : 0;
    static const std::map<std::string, std::string> renames = {
        {"chartLinkInstanceId", "InstanceID"},
        {"chartLinkStartIndex", "startIndex"},
        {"chartLinkEndIndex", "endIndex"}};
    // Written with operator[], so a repeated name keeps the value that comes last. The same holds
    // when a renamed name also arrives under its target, such as "chartLinkInstanceId" beside
    // "InstanceID".
    for (const OverlayProperty& p : o.trackingProperties) {
        auto it = renames.find(p.name);
        item.properties[it != renames.end() ? it->second : p.name] = p.value;
    }
    // Returns an empty string for an absent name without inserting it into the map.
    auto prop = [&](const char* name) {
        auto it = item.properties.find(name);
        return it != item.properties.end() ? it->second : std::string();
    };
    item.instanceId = prop("InstanceID");
    item.startIndex = prop("startIndex");
    item.endIndex = prop("endIndex");
    item.actionType = prop("actionType");
    item.torvin5Type = prop("torvin5Type");
    item.torvin5Link = prop("torvin5Link");
    // The first occurrence wins: a name in minProps hides the same name in normalProps and
    // fullProps. Each check scans the details built so far, so the cost grows with the square of
    // the property count.
    for (const auto* list : {&o.minProps, &o.normalProps, &o.fullProps})
        for (const OverlayProperty& p : *list)
            if (std::none_of(item.details.begin(), item.details.end(),
                             [&](const OverlayProperty& d) { return d.name == p.name; }))
                item.details.push_back(p);
    // Markers are looked up through Property, so a tracking property overrides a display property
    // of the same name. A missing time adds no marker, and the markers present keep the order
    // Load, Depart, Return.
    for (auto [name, label] :
         {std::pair{"Load Time", "Load"}, std::pair{"Departure Time", "Depart"},
          std::pair{"Return Time", "Return"}})
        if (auto v = o.Property(name)) item.markers.push_back({label, *v});
    return item;
}

// Keeps all but the last four characters, so a key of the form YYYYMMDDhhmm becomes YYYYMMDD2359,
// the last minute of that day; a key shorter than four characters comes back unchanged.
std::string OverlayEndKey(const std::string& lastKey) {
    if (lastKey.size() < 4) return lastKey;
    return lastKey.substr(0, lastKey.size() - 4) + "2359";
}

namespace {

// Throws the HvException family; `endKey` is sent as given.
OverlayResult CallGetOverlays(const HvWeb::HvServiceEndpoint& endpoint,
                              const std::string& instanceId, const std::string& startKey,
                              const std::string& endKey) {
    OverlayResult r;
    auto response =
        HvWeb::HvCallApplicationApi(endpoint, "GetOverlays",
                                    {{"instanceID", HvObjectPtr(new HvSystemString(instanceId))},
                                     {"startTime", HvObjectPtr(new HvSystemString(startKey))},
                                     {"endTime", HvObjectPtr(new HvSystemString(endKey))}});
    // A response without a return value leaves ok false; the error shows the status, followed by
    // its message after a colon when there is one.
    if (!response->HasReturnValue()) {
        r.error = "The server returned no overlays (" + response->Status() +
                  (response->StatusMessage().empty() ? "" : ": " + response->StatusMessage()) +
                  ").";
        return r;
    }
    // ok follows ParseOverlays, so an answer that is not an array also fails, with the parser's
    // message in error.
    r.ok = ParseOverlays(response->ReturnValue().Get(), r.overlays, &r.error);
    return r;
}

OverlayResult CallCatching(const HvWeb::HvServiceEndpoint& endpoint, const std::string& instanceId,
                           const std::string& startKey, const std::string& endKey) {
    try {
        return CallGetOverlays(endpoint, instanceId, startKey, endKey);
    } catch (const HvWeb::HvHttpException& e) {
        OverlayResult r;
        r.error = e.Message();
        r.httpStatus = e.Status();
        return r;
    } catch (const HvException& e) {
        OverlayResult r;
        r.error = e.Message();
        return r;
    }
}

}  // namespace

OverlayResult FetchOverlays(const HvWeb::HvServiceEndpoint& endpoint, const std::string& instanceId,
                            const std::string& firstKey, const std::string& lastKey) {
    return CallCatching(endpoint, instanceId, firstKey, OverlayEndKey(lastKey));
}

OverlayResult FetchTrackingData(const HvWeb::HvServiceEndpoint& endpoint,
                                const std::string& instanceId, const std::string& firstKey,
                                const std::string& lastKey, int attempts) {
    TraceF("Requesting tracking info i=%s, s=%s, e=%s", instanceId.c_str(), firstKey.c_str(),
           lastKey.c_str());
    OverlayResult r;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Reset on each attempt so a status or error from an earlier try does not leak into a
        // later one; after the last failure the caller gets that attempt's error. With attempts of
        // zero or less no call is made, and the default result (ok false, empty error) is
        // returned.
        r = OverlayResult();
        try {
            // Attempts follow each other at once, with no wait between them.
            r = CallGetOverlays(endpoint, instanceId, firstKey, OverlayEndKey(lastKey));
            if (r.ok) {
                TraceF("Got %d tracking info instances", static_cast<int>(r.overlays.size()));
                return r;
            }
            TraceF("Unable to get tracking data. Attempt %d. Generic Exception: %s", attempt,
                   r.error.c_str());
        } catch (const HvWeb::HvHttpException& e) {
            r.error = e.Message();
            r.httpStatus = e.Status();
            TraceF("Unable to get tracking data. Attempt %d.  Response: %ld. Error %s", attempt,
                   static_cast<long>(e.Status()), r.error.c_str());
        } catch (const HvWeb::HvWebException& e) {
            r.error = e.Message();
            TraceF("Unable to get tracking data. Attempt %d. CInternetException: %s", attempt,
                   r.error.c_str());
        } catch (const HvException& e) {
            r.error = e.Message();
            TraceF("Unable to get tracking data. Attempt %d. Generic Exception: %s", attempt,
                   r.error.c_str());
        } catch (...) {
            r.error = "Unknown exception.";
            // Unknown exceptions are traced only on the final attempt; earlier ones pass silently.
            if (attempt + 1 == attempts) Trace("Unable to get tracking data. Unknown exception.");
        }
    }
    return r;
}

std::string DayKey(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments; the key is the local day
    // with "0000" as its time.
    std::snprintf(buf, sizeof buf, "%d%02d%02d0000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

ShipmentWindow QueryShipmentWindow(const HvWeb::HvServiceEndpoint& endpoint,
                                   const std::string& instanceId, std::time_t now) {
    ShipmentWindow w;
    // 2678400 seconds are 31 days and 93600 seconds are 26 hours, so the range runs from the day
    // 31 days back to the day 26 hours ahead, both at "0000". The end key is sent as is, not
    // widened by OverlayEndKey.
    OverlayResult r =
        CallCatching(endpoint, instanceId, DayKey(now - 2678400), DayKey(now + 93600));
    if (!r.ok) {
        w.error = r.error;
        return w;
    }
    // ok only says the call succeeded; an empty answer, or a last overlay missing start or end,
    // leaves found false.
    w.ok = true;
    if (!r.overlays.empty()) {
        // Only the last overlay in the server's order is looked at; earlier overlays are ignored
        // even when they carry both times.
        const TrackingOverlay& latest = r.overlays.back();
        if (latest.start && latest.end) {
            w.found = true;
            w.start = *latest.start;
            w.end = *latest.end;
        }
    }
    return w;
}

}  // namespace torvin
