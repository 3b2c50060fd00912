/*
 * Builds the data the web side serves from an installation at a simulated time `now`. Overlays
 * that have not started by `now` are left out, and times still ahead of it are either cut to `now`
 * or omitted. The formatting helpers render UTC times in the key and text forms. An update file is
 * an offer's own text or is generated from its fields.
 */
#include "sim/web.h"

#include <cstdio>
#include <ctime>

namespace torvin::sim {

namespace {

// Both formats used here produce at most 19 characters, so the 64-byte buffer always holds the
// result.
std::string Format(SimTime t, const char* format) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

void Append(std::vector<SimTrackingProperty>& out, const Pairs& extra) {
    for (const auto& [name, value] : extra) out.push_back({name, value});
}

// Properties are appended in a fixed order: the named fields first, then the overlay's own extra
// pairs, in each of the min, normal, full and tracking lists.
SimOverlay ToWire(const SimTrackingOverlay& t, SimTime now) {
    SimOverlay o;
    if (t.sendKeys) {
        if (t.start) o.start = WebKey(*t.start);
        // Not arrived yet: the span reaches to the present.
        o.end = WebKey(t.end && *t.end <= now ? *t.end : now);
    }
    if (!t.shipmentId.empty()) o.minProps.push_back({"ShipmentId", t.shipmentId});
    if (!t.dataStatus.empty()) o.minProps.push_back({"DataStatus", t.dataStatus});
    Append(o.minProps, t.minProps);
    Append(o.normalProps, t.normalProps);
    // Listing the three optional times by pointer lets one loop add each one only when it is set
    // and not after `now`. For example, a departure at 10:00 with `now` at 09:30 is left out.
    const std::pair<const char*, const std::optional<SimTime>*> times[] = {
        {"Load Time", &t.loadTime},
        {"Departure Time", &t.departureTime},
        {"Return Time", &t.returnTime}};
    for (auto [name, time] : times)
        if (*time && **time <= now) o.fullProps.push_back({name, WebTimeText(**time)});
    Append(o.fullProps, t.fullProps);
    auto& tp = o.trackingProperties;
    if (!t.chartLinkInstance.empty()) tp.push_back({"chartLinkInstanceId", t.chartLinkInstance});
    if (t.chartLinkStartIndex)
        tp.push_back({"chartLinkStartIndex", std::to_string(*t.chartLinkStartIndex)});
    if (t.chartLinkEndIndex)
        tp.push_back({"chartLinkEndIndex", std::to_string(*t.chartLinkEndIndex)});
    if (!t.actionType.empty()) tp.push_back({"actionType", t.actionType});
    if (!t.type.empty()) tp.push_back({"torvin5Type", t.type});
    if (!t.link.empty()) tp.push_back({"torvin5Link", t.link});
    Append(tp, t.trackingProperties);
    return o;
}

}  // namespace

std::string WebKey(SimTime t) {
    return Format(t, "%Y%m%d%H%M");
}

std::string WebTimeText(SimTime t) {
    return Format(t, "%m/%d/%Y %H:%M:%S");
}

std::string UpdateFileText(const SimUpdateOffer& offer) {
    if (offer.text) return *offer.text;
    std::string s = "# Update offer of the simulated server\r\n";
    s += "Version=" + offer.version + "\r\n";
    s += "Url=" + offer.url + "\r\n";
    if (!offer.notes.empty()) s += "Notes=" + offer.notes + "\r\n";
    return s;
}

SimWebData BuildWebData(const Installation& ins, SimTime now) {
    SimWebData d;
    d.available = ins.web.available;
    for (const auto& [key, overlays] : ins.tracking) {
        SimShipment s;
        s.instanceId = key;
        for (const SimTrackingOverlay& t : overlays)
            if (!t.start || *t.start <= now) s.overlays.push_back(ToWire(t, now));
        // A shipment whose overlays all start after `now` does not appear at all.
        if (!s.overlays.empty()) d.shipments.push_back(std::move(s));
    }
    if (ins.web.update) d.updateFile = UpdateFileText(*ins.web.update);
    // A missing forceUpdate falls back to the plain update offer. With neither, forceUpdateFile
    // stays unset.
    const auto& force = ins.web.forceUpdate ? ins.web.forceUpdate : ins.web.update;
    if (force) d.forceUpdateFile = UpdateFileText(*force);
    return d;
}

}  // namespace torvin::sim
