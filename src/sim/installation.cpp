// Reading an installation from JSON, with the JSON path of every fault in the message.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/model.h"
#include "sim/utc_time.h"

namespace torvin::sim {

namespace {

using nlohmann::json;

// Every instance's dataType must be one of these texts. ReadInstance rejects any other value,
// naming the member's JSON path.
const std::set<std::string> kDataTypes = {"integer", "numeric",   "milliseconds", "seconds",
                                          "percent", "persecond", "perminute",    "perhour",
                                          "sparse",  "state",     "count",        "sparse_discrete",
                                          "status",  "event",     "static"};

// These are the allowed values of a series "kind". ReadInstance also picks some of them as
// defaults from the data type.
const std::set<std::string> kSeriesKinds = {
    "refrigerated", "freezer", "door", "state", "sparse", "status", "event", "numeric", "constant"};

// One JSON object being read: remembers which members were read, so that unknown (misspelt)
// members are reported instead of silently ignored.
class Obj {
  public:
    // Obj holds a reference to the JSON value, so that value must outlive the Obj. A value that is
    // not an object fails here, before any member is read.
    Obj(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) Fail(path_, "must be an object");
    }

    // Every fault in the file ends here as a ConfigError of the form "path: message". The root
    // object has the empty path, which is shown as "/".
    [[noreturn]] static void Fail(const std::string& path, const std::string& msg) {
        throw ConfigError((path.empty() ? std::string("/") : path) + ": " + msg);
    }

    // Paths are built by appending the key, so path "/groups/0" with key "name" gives
    // "/groups/0/name".
    std::string At(const std::string& key) const { return path_ + "/" + key; }
    const std::string& Path() const { return path_; }

    // The key is marked as read even when it is absent, so Done never reports it. A member holding
    // null counts as absent and yields nullptr, which makes every reader fall back to its default.
    const json* Get(const std::string& key) {
        used_.insert(key);
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Unlike Get, Has is true for a member holding null, and it does not mark the key as read.
    bool Has(const std::string& key) const { return j_.contains(key); }

    std::string Str(const std::string& key, const std::string& def = {}) {
        const json* v = Get(key);
        if (!v) return def;
        if (!v->is_string()) Fail(At(key), "must be a text");
        std::string s = v->get<std::string>();
        // CR and LF are refused anywhere in the text.
        if (s.find_first_of("\r\n") != std::string::npos)
            Fail(At(key), "must not contain line breaks");
        return s;
    }
    // A member set to null passes Has but reads as "", so it fails as empty.
    std::string ReqStr(const std::string& key) {
        if (!Has(key)) Fail(At(key), "is required");
        std::string s = Str(key);
        if (s.empty()) Fail(At(key), "must not be empty");
        return s;
    }
    // A default is returned without checking it against lo and hi. Booleans return 1 or 0 at once,
    // before the range check. Fractional numbers such as 2.5 fail as not whole.
    std::int64_t Int(const std::string& key, std::int64_t def, std::int64_t lo = INT32_MIN,
                     std::int64_t hi = INT32_MAX) {
        const json* v = Get(key);
        if (!v) return def;
        if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
        if (!v->is_number_integer()) Fail(At(key), "must be a whole number");
        std::int64_t n = v->get<std::int64_t>();
        if (n < lo || n > hi)
            Fail(At(key), "must lie in " + std::to_string(lo) + " to " + std::to_string(hi));
        return n;
    }
    // Any JSON number, whole or not, is read as a double.
    double Num(const std::string& key, double def) {
        const json* v = Get(key);
        if (!v) return def;
        if (!v->is_number()) Fail(At(key), "must be a number");
        return v->get<double>();
    }
    // Whole numbers also count: 0 is false and any other value is true. Fail never returns, so no
    // value is needed after it.
    bool Bool(const std::string& key, bool def) {
        const json* v = Get(key);
        if (!v) return def;
        if (v->is_boolean()) return v->get<bool>();
        if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
        Fail(At(key), "must be true or false");
    }
    // Returns nullptr for an absent or null member, so callers loop only when an array was given.
    const json* Arr(const std::string& key) {
        const json* v = Get(key);
        if (v && !v->is_array()) Fail(At(key), "must be an array");
        return v;
    }
    // Reports members that nothing read.
    void Done() const {
        // Only the first unread member in iteration order is reported, because Fail throws.
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!used_.count(it.key())) Fail(At(it.key()), "unknown field");
    }

  private:
    const json& j_;
    std::string path_;
    // Holds every key handed to Get, whether or not the object has it.
    std::set<std::string> used_;
};

// "YYYY-MM-DD HH:MM:SS" (UTC, "T" also accepted, time optional) or a number of minutes
// relative to `now` (negative: in the past).
SimTime ReadTime(const json& v, const std::string& path, SimTime now) {
    // Numbers are minutes, scaled by 60 into SimTime units. For example, -90 gives now - 5400, and
    // 0.5 gives now + 30.
    if (v.is_number()) return now + static_cast<SimTime>(v.get<double>() * 60.0);
    if (!v.is_string()) Obj::Fail(path, "must be a time text or minutes relative to now");
    std::string s = v.get<std::string>();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char sep = ' ';
    // The separator after the date may be any single character. A match count of 3 is a date
    // alone, read as midnight because h, mi and se stay 0. A count of 6 leaves the seconds at 0,
    // and 7 is the full form. Counts of 4 or 5 are rejected, as are years outside 1970 to 2050.
    int n = std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &se);
    if (!(n == 3 || n == 6 || n == 7) || y < 1970 || y > 2050 || mo < 1 || mo > 12 || d < 1 ||
        d > 31 || h > 23 || mi > 59 || se > 59 || h < 0 || mi < 0 || se < 0)
        Obj::Fail(path, "is not a time \"YYYY-MM-DD HH:MM:SS\" (" + s + ")");
    return UtcTime(y, mo, d, h, mi, se);
}

// A caller passing "" as the fallback makes the member required in effect: an absent member yields
// "", which IsGuid refuses.
std::string ReadGuid(Obj& o, const std::string& key, const std::string& fallback) {
    std::string s = o.Str(key, fallback);
    if (!IsGuid(s))
        Obj::Fail(o.At(key), "must be a brace-enclosed GUID of 38 characters (" + s + ")");
    return s;
}

// Every threshold value defaults to 0, and thresholds are enabled unless the file says otherwise.
void ReadThresholds(const json& j, const std::string& path, SimThresholds& t) {
    Obj o(j, path);
    t.enabled = o.Bool("enabled", true);
    t.mode = static_cast<int>(o.Int("mode", 0, 0, 2));
    const char* up[] = {"upperGreen", "upperYellow", "upperRed"};
    const char* lo[] = {"lowerGreen", "lowerYellow", "lowerRed"};
    for (int i = 0; i < 3; ++i) {
        t.upper[i] = o.Num(up[i], 0);
        t.lower[i] = o.Num(lo[i], 0);
    }
    // Up to six texts fill messages from index 0. Entries beyond the given count keep their
    // previous contents.
    if (const json* m = o.Arr("messages")) {
        if (m->size() > 6) Obj::Fail(o.At("messages"), "holds at most 6 texts");
        for (std::size_t i = 0; i < m->size(); ++i) {
            if (!(*m)[i].is_string())
                Obj::Fail(o.At("messages/" + std::to_string(i)), "must be a text");
            t.messages[i] = (*m)[i].get<std::string>();
        }
    }
    t.customMessages = o.Bool("customMessages", false);
    t.targetMode = static_cast<int>(o.Int("targetMode", 0, 0, 2));
    t.targetValue = o.Num("targetValue", 0);
    t.targetUpper = o.Num("targetUpper", 0);
    t.targetLower = o.Num("targetLower", 0);
    o.Done();
}

void ReadChartOptions(const json& j, const std::string& path, SimChartOptions& c) {
    Obj o(j, path);
    // An absent or empty name becomes a single space rather than an empty text. The same holds for
    // extra below.
    c.name = o.Str("name", " ");
    if (c.name.empty()) c.name = " ";
    c.chartType = static_cast<int>(o.Int("chartType", 0, 0, 3));
    c.scaling = static_cast<int>(o.Int("scaling", 0, 0, 7));
    c.yMax = o.Num("yMax", 0);
    c.yMin = o.Num("yMin", 0);
    c.stdevClip = o.Num("stdevClip", 2.0);
    c.normalize = o.Bool("normalize", false) ? 1 : 0;
    c.extra = o.Str("extra", " ");
    if (c.extra.empty()) c.extra = " ";
    // The seven line flags take -1, 0 or 1 and default to -1. names[i] sets lines[i] in this
    // order.
    const char* names[] = {"targetLine",   "redLine",       "yellowLine", "greenLine",
                           "greenLowLine", "yellowLowLine", "redLowLine"};
    for (int i = 0; i < 7; ++i) c.lines[i] = static_cast<int>(o.Int(names[i], -1, -1, 1));
    o.Done();
}

void ReadSeries(const json& j, const std::string& path, SimSeries& s, SimTime now) {
    (void)now;
    Obj o(j, path);
    s.kind = o.Str("kind", "numeric");
    if (!kSeriesKinds.count(s.kind))
        Obj::Fail(o.At("kind"), "unknown series kind \"" + s.kind + "\"");
    // Base, amplitude and noise default to the values already in s, so presets made by the caller
    // survive an object that omits them.
    s.base = o.Num("base", s.base);
    s.amplitude = o.Num("amplitude", s.amplitude);
    s.noise = o.Num("noise", s.noise);
    s.defrostEveryHours = static_cast<int>(o.Int("defrostEveryHours", 6, 1, 48));
    s.defrostMinutes = static_cast<int>(o.Int("defrostMinutes", 30, 1, 240));
    s.defrostRise = o.Num("defrostRise", 12);
    s.alarmEveryHours = static_cast<int>(o.Int("alarmEveryHours", 0, 0, 1000));
    s.alarmRise = o.Num("alarmRise", 25);
    s.sparseEveryMinutes = static_cast<int>(o.Int("sparseEveryMinutes", 180, 5, 100000));
    if (const json* g = o.Arr("gaps")) {
        for (std::size_t i = 0; i < g->size(); ++i) {
            std::string p = o.At("gaps/" + std::to_string(i));
            const json& e = (*g)[i];
            // Each gap is a pair of whole minutes relative to now, with from below to, such as
            // [-120, -60]. Both [5, 5] and [-1.5, 0] fail.
            if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() ||
                !e[1].is_number_integer() || e[0].get<std::int64_t>() >= e[1].get<std::int64_t>())
                Obj::Fail(p, "must be [from, to] in minutes relative to now, from < to");
            s.gapsMinutes.emplace_back(e[0].get<std::int64_t>(), e[1].get<std::int64_t>());
        }
    }
    s.live = o.Bool("live", false);
    o.Done();
}

// Labels keep the file's order. Values are whole numbers and may repeat, since nothing compares
// them.
std::vector<std::pair<int, std::string>> ReadLabels(const json& j, const std::string& path) {
    std::vector<std::pair<int, std::string>> out;
    if (!j.is_array()) Obj::Fail(path, "must be an array of [value, label]");
    for (std::size_t i = 0; i < j.size(); ++i) {
        const json& e = j[i];
        std::string p = path + "/" + std::to_string(i);
        if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() || !e[1].is_string())
            Obj::Fail(p, "must be [value, label]");
        std::string label = e[1].get<std::string>();
        if (label.find_first_of("\r\n") != std::string::npos)
            Obj::Fail(p, "label must not contain line breaks");
        out.emplace_back(e[0].get<int>(), label);
    }
    return out;
}

// Ctx is the state shared by all readers of one file. It holds now for relative times; ids, with
// every device, group, user and instance key GUID, so none repeats across kinds; the numeric
// instance ids; the counter for generated user ids; and the tracking overlays collected per
// instance key.
struct Ctx {
    SimTime now;
    std::set<std::string> ids;
    std::set<std::int64_t> instanceNumbers;
    std::uint64_t guidCounter = 1;
    std::map<std::string, std::vector<SimTrackingOverlay>> tracking;

    void Unique(const std::string& id, const std::string& path) {
        if (!ids.insert(id).second) Obj::Fail(path, "duplicate id " + id);
    }
};

// [[name, value]...] of texts, kept in order.
std::vector<std::pair<std::string, std::string>> ReadPairs(const json& j, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!j.is_array()) Obj::Fail(path, "must be an array of [name, value]");
    for (std::size_t i = 0; i < j.size(); ++i) {
        const json& e = j[i];
        // Names must not be empty, but values may be.
        if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string() ||
            e[0].get<std::string>().empty())
            Obj::Fail(path + "/" + std::to_string(i), "must be [name, value], both texts");
        out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    }
    return out;
}

// start, end and the three tracking times are optional. Each goes through ReadTime, so it may be
// an absolute text or minutes from now.
SimTrackingOverlay ReadOverlay(const json& j, const std::string& path, Ctx& cx,
                               const std::string& secondaryKey) {
    Obj o(j, path);
    SimTrackingOverlay ov;
    auto time = [&](const char* key) -> std::optional<SimTime> {
        if (const json* v = o.Get(key)) return ReadTime(*v, o.At(key), cx.now);
        return std::nullopt;
    };
    ov.start = time("start");
    ov.end = time("end");
    if (ov.start && ov.end && *ov.end < *ov.start) Obj::Fail(o.At("end"), "lies before the start");
    ov.sendKeys = o.Bool("sendKeys", true);
    ov.shipmentId = o.Str("shipmentId", "");
    ov.dataStatus = o.Str("dataStatus", "ok");
    ov.type = o.Str("type", "Tag");
    // An empty type passes, as does the default "Tag".
    if (ov.type != "Tag" && ov.type != "Trailer" && !ov.type.empty())
        Obj::Fail(o.At("type"), "must be \"Tag\" or \"Trailer\"");
    ov.link = o.Str("link", "");
    ov.actionType = o.Str("actionType", "");
    // The chart link instance starts as the owning instance's secondaryKey. It is replaced only
    // when chartLink carries "instance".
    ov.chartLinkInstance = secondaryKey;
    if (const json* c = o.Get("chartLink")) {
        Obj co(*c, o.At("chartLink"));
        if (co.Has("instance")) ov.chartLinkInstance = ReadGuid(co, "instance", "");
        if (co.Has("startIndex")) ov.chartLinkStartIndex = co.Int("startIndex", 0, 0, INT32_MAX);
        if (co.Has("endIndex")) ov.chartLinkEndIndex = co.Int("endIndex", 0, 0, INT32_MAX);
        // The indices stay unset unless they are given, and the order check runs only when both
        // are.
        if (ov.chartLinkStartIndex && ov.chartLinkEndIndex &&
            *ov.chartLinkEndIndex < *ov.chartLinkStartIndex)
            Obj::Fail(co.At("endIndex"), "lies before the start index");
        co.Done();
    }
    ov.loadTime = time("loadTime");
    ov.departureTime = time("departureTime");
    ov.returnTime = time("returnTime");
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>*> lists[] = {
        {"minProps", &ov.minProps},
        {"normalProps", &ov.normalProps},
        {"fullProps", &ov.fullProps},
        {"trackingProperties", &ov.trackingProperties}};
    // Each list is read only when present; otherwise it stays empty.
    for (auto [key, list] : lists)
        if (const json* l = o.Get(key)) *list = ReadPairs(*l, o.At(key));
    o.Done();
    return ov;
}

SimInstance ReadInstance(const json& j, const std::string& path, Ctx& cx) {
    Obj o(j, path);
    SimInstance in;
    // Int runs first, so a value that is not a whole number fails as such. Has then catches the
    // absent case, which Int covered with its default 0.
    in.instanceId = o.Int("id", 0, 0, INT64_MAX);
    if (!o.Has("id")) Obj::Fail(o.At("id"), "is required (the numeric instance id)");
    // The numeric id must be unique among all instances of the file, not just this object.
    if (!cx.instanceNumbers.insert(in.instanceId).second)
        Obj::Fail(o.At("id"), "duplicate numeric instance id " + std::to_string(in.instanceId));
    in.key = ReadGuid(o, "key", "");
    // The key joins the file-wide GUID set, so it cannot repeat a device, group or user id.
    cx.Unique(in.key, o.At("key"));
    in.description = o.ReqStr("description");
    in.value = o.Str("value", "");
    in.dataType = o.Str("dataType", "numeric");
    if (!kDataTypes.count(in.dataType))
        Obj::Fail(o.At("dataType"), "unknown data type \"" + in.dataType + "\"");
    in.units = o.Str("units", "");
    in.dynamic = o.Bool("dynamic", false) ? 1 : 0;
    // A single bound sets only the minimum; the maximum stays INT32_MAX.
    in.state = static_cast<int>(o.Int("state", 0, 0));
    in.severity = static_cast<int>(o.Int("alarmLevel", 0, 0, 11));
    in.outOfService = o.Bool("outOfService", false) ? 1 : 0;
    in.eventsEnabled = o.Bool("eventsEnabled", true) ? 1 : 0;
    in.commandsEnabled = o.Bool("commandsEnabled", false) ? 1 : 0;
    // order is left untouched unless the member exists.
    if (o.Has("order")) in.order = static_cast<int>(o.Int("order", 0, 0));
    in.nodeClass = static_cast<int>(o.Int("nodeClass", 0, 0));
    in.nodeState = static_cast<int>(o.Int("nodeState", 0, 0));
    in.eventSeverity = static_cast<int>(o.Int("eventSeverity", 0, 0, 4));
    in.hasTrackingData = o.Bool("hasTrackingData", false) ? 1 : 0;
    in.timer = static_cast<int>(o.Int("timer", 0, 0));
    in.realSiteType = static_cast<int>(o.Int("realSiteType", 0, 0));
    in.labelSource = o.Str("labelSource", "");
    if (const json* l = o.Get("labels")) in.labels = ReadLabels(*l, o.At("labels"));
    if (const json* t = o.Get("thresholds")) ReadThresholds(*t, o.At("thresholds"), in.thresholds);
    if (const json* c = o.Get("chartOptions")) {
        in.chartOptions.emplace();
        ReadChartOptions(*c, o.At("chartOptions"), *in.chartOptions);
    }
    // Sensible series defaults by data type, overridable member by member.
    if (in.dataType == "state" || in.dataType == "sparse_discrete") in.series.kind = "state";
    if (in.dataType == "status") in.series.kind = "status";
    if (in.dataType == "event") in.series.kind = "event";
    if (in.dataType == "count") in.series.kind = "door";
    if (in.dataType == "sparse") in.series.kind = "sparse";
    if (const json* s = o.Get("series")) ReadSeries(*s, o.At("series"), in.series, cx.now);
    // secondaryKey is optional, but when given it must be a GUID. It becomes the default chart
    // link of this instance's overlays, so it is read before tracking.
    in.secondaryKey = o.Str("secondaryKey", "");
    if (!in.secondaryKey.empty() && !IsGuid(in.secondaryKey))
        Obj::Fail(o.At("secondaryKey"), "must be a GUID");
    if (const json* t = o.Arr("tracking")) {
        // The tracking entry for this key is created even when the array is empty. Overlays are
        // kept per key in cx, not in the instance.
        auto& overlays = cx.tracking[in.key];
        for (std::size_t i = 0; i < t->size(); ++i)
            overlays.push_back(
                ReadOverlay((*t)[i], o.At("tracking/" + std::to_string(i)), cx, in.secondaryKey));
        // A metric with overlays has tracking data unless the file says otherwise.
        if (!o.Has("hasTrackingData") && !overlays.empty()) in.hasTrackingData = 1;
    }
    o.Done();
    return in;
}

SimObject ReadObject(const json& j, const std::string& path, Ctx& cx) {
    Obj o(j, path);
    SimObject ob;
    ob.name = o.ReqStr("name");
    if (ob.name.find(';') != std::string::npos) Obj::Fail(o.At("name"), "must not contain \";\"");
    ob.severity = static_cast<int>(o.Int("alarmLevel", 0, 0, 11));
    ob.eventSeverity = static_cast<int>(o.Int("eventSeverity", 0, 0, 4));
    ob.state = static_cast<int>(o.Int("state", 0, 0));
    ob.outOfService = o.Bool("outOfService", false) ? 1 : 0;
    ob.nodeClass = static_cast<int>(o.Int("nodeClass", 0, 0));
    ob.nodeState = static_cast<int>(o.Int("nodeState", 0, 0));
    if (o.Has("order")) ob.order = static_cast<int>(o.Int("order", 0, 0));
    ob.description = o.Str("description", "");
    // Instances are read with the shared cx, so their ids and keys must be unique across the whole
    // installation.
    if (const json* a = o.Arr("instances"))
        for (std::size_t i = 0; i < a->size(); ++i)
            ob.instances.push_back(
                ReadInstance((*a)[i], o.At("instances/" + std::to_string(i)), cx));
    o.Done();
    return ob;
}

SimDevice ReadDevice(const json& j, const std::string& path, Ctx& cx) {
    Obj o(j, path);
    SimDevice d;
    d.id = ReadGuid(o, "id", "");
    cx.Unique(d.id, o.At("id"));
    d.name = o.ReqStr("name");
    d.os = o.Str("os", "");
    d.ip = o.Str("ip", "");
    d.description = o.Str("description", "");
    d.rights = static_cast<int>(o.Int("rights", 0));
    d.state = static_cast<int>(o.Int("state", 0));
    d.severity = static_cast<int>(o.Int("alarmLevel", 0, 0, 11));
    d.outOfService = o.Bool("outOfService", false) ? 1 : 0;
    d.nodeClass = static_cast<int>(o.Int("nodeClass", 0, 0));
    d.nodeState = static_cast<int>(o.Int("nodeState", 0, 0));
    d.applications = o.Str("applications", "");
    d.number = static_cast<int>(o.Int("number", 0));
    d.deviceType = o.Str("type", "");
    d.eventSeverity = static_cast<int>(o.Int("eventSeverity", 0, 0, 4));
    d.canAck = o.Bool("canAck", true) ? 1 : 0;
    d.canEditEvent = o.Bool("canEditEvent", true) ? 1 : 0;
    d.canEditThreshold = o.Bool("canEditThreshold", true) ? 1 : 0;
    d.canDisableMetric = o.Bool("canDisableMetric", true) ? 1 : 0;
    // Each siteMap entry must be two GUID texts, and entries are kept in file order.
    if (const json* s = o.Arr("siteMap")) {
        for (std::size_t i = 0; i < s->size(); ++i) {
            const json& e = (*s)[i];
            std::string p = o.At("siteMap/" + std::to_string(i));
            if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string() ||
                !IsGuid(e[0].get<std::string>()) || !IsGuid(e[1].get<std::string>()))
                Obj::Fail(p, "must be [site GUID, second GUID]");
            d.siteMap.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
        }
    }
    // Object names need to be unique only within one device. The check runs after ReadObject, so
    // an invalid object fails on its own path first.
    std::set<std::string> names;
    if (const json* a = o.Arr("objects"))
        for (std::size_t i = 0; i < a->size(); ++i) {
            std::string p = o.At("objects/" + std::to_string(i));
            d.objects.push_back(ReadObject((*a)[i], p, cx));
            if (!names.insert(d.objects.back().name).second)
                Obj::Fail(p + "/name", "duplicate object name in this device");
        }
    o.Done();
    return d;
}

SimGroup ReadGroup(const json& j, const std::string& path, Ctx& cx) {
    Obj o(j, path);
    SimGroup g;
    g.id = ReadGuid(o, "id", "");
    cx.Unique(g.id, o.At("id"));
    g.name = o.ReqStr("name");
    g.description = o.Str("description", "");
    g.state = static_cast<int>(o.Int("state", 0, 0));
    g.severity = static_cast<int>(o.Int("alarmLevel", 0, 0, 11));
    g.eventSeverity = static_cast<int>(o.Int("eventSeverity", 0, 0, 4));
    g.groupType = o.Str("type", "");
    g.text2 = o.Str("text2", "");
    // Devices register their ids in the shared cx set, so a device id cannot repeat a group, user
    // or instance key id.
    if (const json* a = o.Arr("devices"))
        for (std::size_t i = 0; i < a->size(); ++i)
            g.devices.push_back(ReadDevice((*a)[i], o.At("devices/" + std::to_string(i)), cx));
    o.Done();
    return g;
}

SimPolicy ReadPolicy(const json& j, const std::string& path) {
    Obj o(j, path);
    SimPolicy p;
    // Length and count limits range from 0 to 1000. field1, field2 and field10 take any 32-bit
    // whole number and are stored as carried1, carried2 and carried10.
    p.minLength = static_cast<int>(o.Int("minLength", 0, 0, 1000));
    p.requireDigit = o.Bool("requireDigit", false);
    p.requireLower = o.Bool("requireLower", false);
    p.requireUpper = o.Bool("requireUpper", false);
    p.requireNonLetter = o.Bool("requireNonLetter", false);
    p.maxRepeat = static_cast<int>(o.Int("maxRepeat", 0, 0, 1000));
    p.historyCount = static_cast<int>(o.Int("historyCount", 0, 0, 1000));
    p.carried1 = static_cast<int>(o.Int("field1", 0));
    p.carried2 = static_cast<int>(o.Int("field2", 0));
    p.carried10 = static_cast<int>(o.Int("field10", 0));
    o.Done();
    return p;
}

SimUser ReadUser(const json& j, const std::string& path, Ctx& cx) {
    Obj o(j, path);
    SimUser u;
    // The fallback is evaluated for every user, so the counter advances even when the file gives
    // an id. The third user therefore always falls back to MakeGuid(0x5eed, 3). Generated ids also
    // go through Unique, so a file id equal to one of them clashes.
    u.id = ReadGuid(o, "id", MakeGuid(0x5eed, cx.guidCounter++));
    cx.Unique(u.id, o.At("id"));
    u.login = o.ReqStr("login");
    u.password = o.Str("password", "");
    // The password must be present but may be empty. Str runs first, so a value that is not a text
    // fails with its own message.
    if (!o.Has("password")) Obj::Fail(o.At("password"), "is required");
    // Email and name default to the login.
    u.email = o.Str("email", u.login);
    u.name = o.Str("name", u.login);
    u.spid = o.Str("spid", "");
    // Named results map to codes: valid is 0, firstLogin 4, recentlyUsed 5 and expired 2. Any
    // other text without spaces passes as given, for example "3".
    std::string r = o.Str("loginResult", "0");
    if (r == "valid") r = "0";
    if (r == "firstLogin") r = "4";
    if (r == "recentlyUsed") r = "5";
    if (r == "expired") r = "2";
    if (r.empty() || r.find(' ') != std::string::npos)
        Obj::Fail(o.At("loginResult"), "must be \"0\", \"4\", \"5\", \"expired\" or another code");
    u.loginResult = r;
    if (const json* a = o.Arr("recentPasswords"))
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (!(*a)[i].is_string())
                Obj::Fail(o.At("recentPasswords/" + std::to_string(i)), "must be a text");
            u.recentPasswords.push_back((*a)[i].get<std::string>());
        }
    // hasPolicy is set only when the policy member is present and not null.
    if (const json* p = o.Get("policy")) {
        u.policy = ReadPolicy(*p, o.At("policy"));
        u.hasPolicy = true;
    }
    // User chart options are read into the member directly. Instances differ: their optional is
    // engaged only when the member is given.
    if (const json* c = o.Get("chartOptions"))
        ReadChartOptions(*c, o.At("chartOptions"), u.chartOptions);
    o.Done();
    return u;
}

// FindInst searches every group, device and object in turn. Events and sticky notes call it, so
// groups must already be in ins when those are read.
const SimInstance* FindInst(const Installation& ins, const std::string& key) {
    for (auto& g : ins.groups)
        for (auto& d : g.devices)
            for (auto& o : d.objects)
                for (auto& i : o.instances)
                    if (i.key == key) return &i;
    return nullptr;
}

bool HasDevice(const Installation& ins, const std::string& id) {
    for (auto& g : ins.groups)
        for (auto& d : g.devices)
            if (d.id == id) return true;
    return false;
}

// CR LF and a lone LF both become "<BR>", a lone CR is kept, and ";" becomes ",". For example,
// "a;b\r\nc" becomes "a,b<BR>c".
std::string CleanMarkup(std::string s) {
    // Markup travels inside a ";"-separated record on one line.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ';')
            out += ',';
        else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            out += "<BR>";
            ++i;
        } else if (s[i] == '\n')
            out += "<BR>";
        else
            out += s[i];
    }
    return out;
}

SimEvent ReadEvent(const json& j, const std::string& path, Ctx& cx, const Installation& ins,
                   std::set<int>& eventIds) {
    Obj o(j, path);
    SimEvent e;
    // Event ids start at 1 and must be unique among events, tracked through eventIds.
    e.id = static_cast<int>(o.Int("id", 0, 1));
    if (!o.Has("id")) Obj::Fail(o.At("id"), "is required");
    if (!eventIds.insert(e.id).second) Obj::Fail(o.At("id"), "duplicate event id");
    e.instanceKey = ReadGuid(o, "instance", "");
    // The instance must already exist among the groups read into ins.
    if (!FindInst(ins, e.instanceKey))
        Obj::Fail(o.At("instance"), "no such instance " + e.instanceKey);
    // type defaults to 1. priority defaults to 1 within 0 to 4, and resolution ranges from 0 to 5.
    e.type = static_cast<int>(o.Int("type", 1, 0));
    const json* st = o.Get("start");
    if (!st) Obj::Fail(o.At("start"), "is required");
    e.start = ReadTime(*st, o.At("start"), cx.now);
    // end is optional but must not lie before start.
    if (const json* en = o.Get("end")) {
        e.end = ReadTime(*en, o.At("end"), cx.now);
        if (*e.end < e.start) Obj::Fail(o.At("end"), "lies before the start");
    }
    e.priority = static_cast<int>(o.Int("priority", 1, 0, 4));
    e.text4 = o.Str("text4", "");
    e.label1 = o.Str("label1", "");
    e.label2 = o.Str("label2", "");
    e.text13 = o.Str("text13", "");
    // Corrective actions and note markup pass through CleanMarkup, so neither semicolons nor LF
    // characters remain in them.
    e.correctiveActions = CleanMarkup(o.Str("correctiveActions", ""));
    e.resolution = static_cast<int>(o.Int("resolution", 0, 0, 5));
    e.resolutionText = o.Str("resolutionText", "");
    if (const json* a = o.Arr("notes"))
        for (std::size_t i = 0; i < a->size(); ++i) {
            Obj n((*a)[i], o.At("notes/" + std::to_string(i)));
            SimNote note;
            const json* t = n.Get("time");
            // A note without a time takes the event's start.
            note.time = t ? ReadTime(*t, n.At("time"), cx.now) : e.start;
            note.userId = ReadGuid(n, "user", "");
            note.markup = CleanMarkup(n.ReqStr("markup"));
            n.Done();
            e.notes.push_back(std::move(note));
        }
    if (const json* s = o.Get("shipment")) {
        Obj so(*s, o.At("shipment"));
        SimEventShipment sh;
        // Only po is required in a shipment.
        sh.poNumber = so.ReqStr("po");
        sh.supplier1 = so.Str("supplier1", "");
        sh.supplier2 = so.Str("supplier2", "");
        sh.distributor1 = so.Str("distributor1", "");
        sh.distributor2 = so.Str("distributor2", "");
        sh.customer = so.Str("customer", "");
        so.Done();
        e.shipment = sh;
    }
    if (const json* p = o.Get("shipmentProperties")) {
        if (!p->is_object()) Obj::Fail(o.At("shipmentProperties"), "must be an object");
        // Properties are kept in the order the JSON object is iterated, and each value must be a
        // text.
        for (auto it = p->begin(); it != p->end(); ++it) {
            if (!it.value().is_string())
                Obj::Fail(o.At("shipmentProperties/" + it.key()), "must be a text");
            e.shipmentProperties.emplace_back(it.key(), it.value().get<std::string>());
        }
    }
    o.Done();
    return e;
}

SimStickyNote ReadSticky(const json& j, const std::string& path, Ctx& cx, const Installation& ins,
                         std::set<int>& ids) {
    Obj o(j, path);
    SimStickyNote n;
    // Sticky-note ids start at 1 and are unique through ids, separately from event ids.
    n.id = static_cast<int>(o.Int("id", 0, 1));
    if (!o.Has("id")) Obj::Fail(o.At("id"), "is required");
    if (!ids.insert(n.id).second) Obj::Fail(o.At("id"), "duplicate sticky-note id");
    const json* t = o.Get("time");
    if (!t) Obj::Fail(o.At("time"), "is required");
    n.time = ReadTime(*t, o.At("time"), cx.now);
    n.userId = ReadGuid(o, "user", "");
    n.instanceKey = o.Str("instance", "");
    n.deviceId = o.Str("device", "");
    n.objectName = o.Str("object", "");
    // A non-empty instance must exist. Otherwise a device must be given and exist. The object name
    // is only stored.
    if (!n.instanceKey.empty()) {
        if (!FindInst(ins, n.instanceKey)) Obj::Fail(o.At("instance"), "no such instance");
    } else if (n.deviceId.empty() || !HasDevice(ins, n.deviceId)) {
        Obj::Fail(o.Path(), "needs an existing \"instance\" or \"device\"");
    }
    std::string text = o.ReqStr("text");
    n.text10 = o.Str("text10", "");
    // Done runs before the text is escaped, but Fail below still reports through o's path.
    o.Done();
    // Stored in the wire markup, escaped as the client does.
    std::string esc;
    // Semicolons are encoded as %3B, and <, > and & are refused. For example, "a;b" becomes
    // "<SN><MSG>a%3Bb</MSG></SN>".
    for (char c : text) {
        if (c == ';')
            esc += "%3B";
        else if (c == '<' || c == '>' || c == '&')
            Obj::Fail(o.At("text"), "must not contain < > &");
        else
            esc += c;
    }
    n.markup = "<SN><MSG>" + esc + "</MSG></SN>";
    return n;
}

// One to four decimal numbers separated by dots.
bool IsVersion(const std::string& v) {
    int parts = 0;
    std::size_t i = 0;
    // Looping while i <= size makes an empty text or a trailing dot produce an empty part, which
    // fails. So "1." fails, and "1.2.3" gives three parts.
    while (i <= v.size()) {
        std::size_t dot = v.find('.', i);
        if (dot == std::string::npos) dot = v.size();
        // Each part has 1 to 9 digits, so it fits a 32-bit int.
        if (dot == i || dot - i > 9) return false;
        for (std::size_t k = i; k < dot; ++k)
            if (!std::isdigit(static_cast<unsigned char>(v[k]))) return false;
        ++parts;
        i = dot + 1;
    }
    return parts >= 1 && parts <= 4;
}

SimUpdateOffer ReadOffer(const json& j, const std::string& path) {
    Obj o(j, path);
    SimUpdateOffer offer;
    if (const json* t = o.Get("text")) {
        // The file as is, line breaks and all: for trying the client on broken files.
        if (!t->is_string()) Obj::Fail(o.At("text"), "must be a text");
        offer.text = t->get<std::string>();
    }
    offer.version = o.Str("version", "");
    offer.url = o.Str("url", "");
    offer.notes = o.Str("notes", "");
    // version and url are validated only without text. With text, both are stored as given,
    // possibly empty.
    if (!offer.text) {
        if (!IsVersion(offer.version))
            Obj::Fail(o.At("version"),
                      "is required: one to four numbers separated by dots (" + offer.version + ")");
        // rfind at position 0 tests the prefix only.
        if (offer.url.rfind("http://", 0) != 0 && offer.url.rfind("https://", 0) != 0)
            Obj::Fail(o.At("url"), "is required: an http:// or https:// address");
    }
    o.Done();
    return offer;
}

SimWebSettings ReadWeb(const json& j, const std::string& path) {
    Obj o(j, path);
    SimWebSettings w;
    // available defaults to true, and each offer is optional.
    w.available = o.Bool("available", true);
    if (const json* u = o.Get("update")) w.update = ReadOffer(*u, o.At("update"));
    if (const json* u = o.Get("forceUpdate")) w.forceUpdate = ReadOffer(*u, o.At("forceUpdate"));
    o.Done();
    return w;
}

}  // namespace

std::string MakeGuid(std::uint64_t seed, std::uint64_t n) {
    // splitmix64 of (seed, n): stable across runs and platforms.
    auto mix = [](std::uint64_t x) {
        x += 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    };
    // Two mixes give 128 bits. a fills the first three groups, the top 16 bits of b fill the
    // fourth, and its low 48 bits fill the last. The result is 38 characters of uppercase hex in
    // the shape IsGuid accepts, which buf holds with its terminator.
    std::uint64_t a = mix(seed * 0x100000001b3ULL + n), b = mix(a ^ n);
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return buf;
}

bool IsGuid(const std::string& s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        // Positions 9, 14, 19 and 24 hold the dashes of the 8-4-4-4-12 layout. Every other inner
        // position needs a hex digit of either case.
        bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

Installation LoadInstallationJson(const std::string& text, SimTime now) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // A parse error gets the root path "/", like every other fault at the root.
        throw ConfigError(std::string("/: not valid JSON: ") + e.what());
    }
    Installation ins;
    // Ctx starts its counter at 1 for generated user ids.
    Ctx cx{now, {}, {}, 1, {}};
    Obj o(root, "");
    ins.spid = o.Str("spid", "");
    if (const json* a = o.Arr("otherSpids"))
        for (std::size_t i = 0; i < a->size(); ++i) {
            const json& v = (*a)[i];
            const std::string p = "/otherSpids/" + std::to_string(i);
            if (!v.is_string() || v.get<std::string>().empty())
                Obj::Fail(p, "must be a text that is not empty");
            if (v.get<std::string>().find_first_of("\r\n") != std::string::npos)
                Obj::Fail(p, "must not contain line breaks");
            ins.otherSpids.push_back(v.get<std::string>());
        }
    ins.timeZone = o.Str("timeZone", "UTC");
    if (const json* a = o.Arr("apps"))
        for (std::size_t i = 0; i < a->size(); ++i) {
            Obj ap((*a)[i], "/apps/" + std::to_string(i));
            SimApp app{ap.ReqStr("name"), ap.ReqStr("value")};
            if (app.name.find(';') != std::string::npos || app.value.find(';') != std::string::npos)
                Obj::Fail(ap.Path(), "name and value must not contain \";\"");
            ap.Done();
            ins.apps.push_back(app);
        }
    // Users come first, then groups, then events and sticky notes, because events and notes look
    // up instances and devices already in ins.
    if (const json* a = o.Arr("users"))
        for (std::size_t i = 0; i < a->size(); ++i)
            ins.users.push_back(ReadUser((*a)[i], "/users/" + std::to_string(i), cx));
    if (const json* a = o.Arr("groups"))
        for (std::size_t i = 0; i < a->size(); ++i)
            ins.groups.push_back(ReadGroup((*a)[i], "/groups/" + std::to_string(i), cx));
    std::set<int> eventIds, noteIds;
    if (const json* a = o.Arr("events"))
        for (std::size_t i = 0; i < a->size(); ++i)
            ins.events.push_back(
                ReadEvent((*a)[i], "/events/" + std::to_string(i), cx, ins, eventIds));
    if (const json* a = o.Arr("stickyNotes"))
        for (std::size_t i = 0; i < a->size(); ++i)
            ins.stickyNotes.push_back(
                ReadSticky((*a)[i], "/stickyNotes/" + std::to_string(i), cx, ins, noteIds));
    if (const json* w = o.Get("web")) ins.web = ReadWeb(*w, "/web");
    // The overlays that ReadInstance collected are handed over once all groups are read.
    ins.tracking = std::move(cx.tracking);
    // Done runs last, so every top-level member read above counts as known.
    o.Done();
    // The next ids follow the largest id used, not the count: ids 3 and 7 give 8, and no ids give
    // 1.
    ins.nextEventId = eventIds.empty() ? 1 : *eventIds.rbegin() + 1;
    ins.nextNoteId = noteIds.empty() ? 1 : *noteIds.rbegin() + 1;
    return ins;
}

Installation LoadInstallationFile(const std::string& path, SimTime now) {
    // The file is opened in binary mode, so line endings reach the parser unchanged.
    std::ifstream f(path, std::ios::binary);
    if (!f) throw ConfigError(path + ": cannot be read");
    std::stringstream ss;
    ss << f.rdbuf();
    try {
        return LoadInstallationJson(ss.str(), now);
    } catch (const ConfigError& e) {
        // The file path is prefixed to the JSON path, as in "site.json: /users/0/login: is
        // required".
        throw ConfigError(path + ": " + e.what());
    }
}

}  // namespace torvin::sim
