// The simulated installation: groups, devices, objects, metric instances, events, sticky notes,
// shipments and users, as the simulated server holds them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace torvin::sim {

// Seconds since 1970, UTC. The simulated server keeps all its clocks in UTC.
using SimTime = std::int64_t;

struct SimThresholds {
    bool enabled = false;
    int mode = 0;                          // 0 upper only, 1 lower only, 2 both
    std::array<double, 3> upper{0, 0, 0};  // green, yellow, red
    std::array<double, 3> lower{0, 0, 0};  // green, yellow, red
    bool customMessages = false;
    std::array<std::string, 6> messages;  // upper g/y/r, lower g/y/r
    int targetMode = 0;                   // 0 none, 1 value, 2 band
    double targetValue = 0, targetUpper = 0, targetLower = 0;
};

struct SimChartOptions {
    std::string name = " ";
    int chartType = 0;
    int scaling = 0;
    double yMax = 0, yMin = 0, stdevClip = 2.0;
    int normalize = 0;
    std::string extra = " ";
    // target line, red, yellow, green, green low, yellow low, red low; -1 not set.
    std::array<int, 7> lines{-1, -1, -1, -1, -1, -1, -1};
};

// How a metric's history and live value are generated.
struct SimSeries {
    std::string kind = "numeric";  // refrigerated, freezer, door, state, sparse, status, event,
                                   // numeric, constant
    double base = 0;
    double amplitude = 1;
    double noise = 0.2;
    int defrostEveryHours = 6;     // refrigerated
    int defrostMinutes = 30;       // refrigerated
    double defrostRise = 12;       // refrigerated
    int alarmEveryHours = 0;       // freezer: an excursion every N hours (0 none)
    double alarmRise = 25;         // freezer
    int sparseEveryMinutes = 180;  // sparse: one reading in this many minutes
    // Periods (minutes relative to now, negative = past) when the device was down: no readings.
    std::vector<std::pair<std::int64_t, std::int64_t>> gapsMinutes;
    bool live = false;  // value and alarm level follow the series over time
};

struct SimInstance {
    std::int64_t instanceId = 0;
    std::string key;
    std::string description;
    std::string value;
    std::string dataType = "numeric";
    std::string units;  // carried in an ignored field
    int dynamic = 0;
    int state = 0;  // 0: the ordinary state; other values name a special one
    int severity = 0;
    int outOfService = 0;
    int eventsEnabled = 1;
    int commandsEnabled = 0;
    std::optional<int> order;
    int nodeClass = 0;
    int nodeState = 0;
    int eventSeverity = 0;
    int hasTrackingData = 0;
    int timer = 0;
    int realSiteType = 0;
    std::string labelSource;
    std::vector<std::pair<int, std::string>> labels;
    SimThresholds thresholds;
    std::optional<SimChartOptions> chartOptions;
    SimSeries series;
    std::string secondaryKey;  // shipment tags: the trailer-air series
    std::vector<std::string> commandsReceived;
    int lastLiveLevel = -1;  // live metrics: the level last derived from the value
};

struct SimObject {
    std::string name;
    int severity = 0;
    int eventSeverity = 0;
    int state = 0;  // 0: the ordinary state; other values name a special one
    int outOfService = 0;
    int nodeClass = 0;
    int nodeState = 0;
    std::optional<int> order;
    std::string description;
    std::vector<SimInstance> instances;
};

struct SimDevice {
    std::string id;
    std::string name;
    std::string os;
    std::string ip;
    std::string description;
    int rights = 0;
    int state = 0;  // 0: the ordinary state; other values name a special one
    int severity = 0;
    int outOfService = 0;
    int nodeClass = 0;
    int nodeState = 0;
    std::string applications;
    int number = 0;
    std::string deviceType;
    int eventSeverity = 0;
    int canAck = 1, canEditEvent = 1, canEditThreshold = 1, canDisableMetric = 1;
    std::vector<std::pair<std::string, std::string>> siteMap;
    std::vector<SimObject> objects;
    std::vector<std::string> commandsReceived;
};

struct SimGroup {
    std::string id;
    std::string name;
    std::string description;
    int state = 0;  // 0: the ordinary state; other values name a special one
    int severity = 0;
    int eventSeverity = 0;
    std::string groupType;
    std::string text2;
    std::vector<SimDevice> devices;
};

struct SimNote {
    SimTime time = 0;
    std::string userId;
    std::string markup;  // NOTE markup
};

// The shipment of a supplier-delivery event (line protocol).
struct SimEventShipment {
    std::string poNumber;
    std::string supplier1, supplier2;
    std::string distributor1, distributor2;
    std::string customer;
};

struct SimEvent {
    int id = 0;
    std::string instanceKey;
    int type = 0;
    SimTime start = 0;
    std::optional<SimTime> end;
    int priority = 1;
    std::string text4;
    std::string label1, label2, text13;
    std::string correctiveActions;  // MSG / ACTION markup
    std::vector<SimNote> notes;
    std::optional<SimEventShipment> shipment;
    std::vector<std::pair<std::string, std::string>> shipmentProperties;  // temp1..temp3
    int resolution = 0;
    std::string resolutionText;
};

struct SimStickyNote {
    int id = 0;
    SimTime time = 0;
    std::string userId;
    std::string instanceKey;  // empty for device or object notes
    std::string deviceId;
    std::string objectName;
    std::string markup;  // SN markup
    std::string text10;
};

struct SimPolicy {
    int minLength = 0;
    int requireDigit = 0, requireLower = 0, requireUpper = 0, requireNonLetter = 0;
    int maxRepeat = 0;     // 0: no limit
    int historyCount = 0;  // how many recent passwords may not be reused
    int carried1 = 0, carried2 = 0, carried10 = 0;
};

struct SimUser {
    std::string id;
    std::string login;
    std::string password;
    std::string email;
    std::string name;
    std::string spid;               // empty: any
    std::string loginResult = "0";  // wire code of "checklogin"
    std::vector<std::string> recentPasswords;
    SimPolicy policy;
    bool hasPolicy = false;
    SimChartOptions chartOptions;
};

struct SimApp {
    std::string name;
    std::string value;
};

// One tracking overlay of a shipment-tag metric, as the web side answers "GetOverlays". Times
// lying after the simulated now are not known yet: an overlay whose start lies ahead is not
// served, an end ahead (or none) is sent as the current time (the shipment is under way), and a
// load, departure or return time ahead is left out.
struct SimTrackingOverlay {
    std::optional<SimTime> start;
    std::optional<SimTime> end;
    bool sendKeys = true;  // false: neither "start" nor "end" goes on the wire
    std::string shipmentId;
    std::string dataStatus;  // "ok", "notag", "noshipment"; empty: not sent
    std::string type;        // "Tag" or "Trailer"; empty: not sent
    std::string link;
    std::string actionType;
    std::string chartLinkInstance;  // GUID of the linked chart (the trailer air series)
    std::optional<std::int64_t> chartLinkStartIndex, chartLinkEndIndex;
    std::optional<SimTime> loadTime, departureTime, returnTime;
    // Further properties, in order, appended to the lists the fields above go to.
    std::vector<std::pair<std::string, std::string>> minProps, normalProps, fullProps,
        trackingProperties;
};

// An update offer: generated into the update file text unless `text` is given.
struct SimUpdateOffer {
    std::string version;
    std::string url;
    std::string notes;
    std::optional<std::string> text;  // the file body as is ("" : no file, 404)
};

// What the web side serves besides the tracking overlays.
struct SimWebSettings {
    bool available = true;                      // the "IsAvailable" answer
    std::optional<SimUpdateOffer> update;       // "TorvinUpdateV4.txt"
    std::optional<SimUpdateOffer> forceUpdate;  // "TorvinUpdateForceV4.txt"; absent: as `update`
};

struct Installation {
    std::string spid;  // empty: any
    // Further service provider ids the server answers to, so that one installation can be
    // reached under the ids that switch on a provider's own menu items.
    std::vector<std::string> otherSpids;
    std::string timeZone = "UTC";
    std::vector<SimApp> apps;
    std::vector<SimUser> users;
    std::vector<SimGroup> groups;
    std::vector<SimEvent> events;
    std::vector<SimStickyNote> stickyNotes;
    // Tracking overlays by instance key (shipment-tag metrics), oldest first.
    std::map<std::string, std::vector<SimTrackingOverlay>> tracking;
    SimWebSettings web;
    int nextEventId = 1;
    int nextNoteId = 1;
};

// A file or generator parameter error: `what()` names the place (a JSON path) and the fault.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Loads an installation from JSON text. `now` anchors relative times (minutes from now).
// Throws ConfigError.
Installation LoadInstallationJson(const std::string& text, SimTime now);
Installation LoadInstallationFile(const std::string& path, SimTime now);
// The built-in demo installation, as JSON text (also a worked example of the file format).
const std::string& DemoInstallationJson();
// "groups=G,devices=D,objects=O,instances=I[,variety=1]": a large regular installation for
// benchmarks; with variety=1 the rights, provider kinds and metric kinds are spread over it.
Installation GenerateInstallation(const std::string& items, std::uint64_t seed, SimTime now);

// Brace-enclosed GUID text (38 characters), deterministic for a seed and a counter.
std::string MakeGuid(std::uint64_t seed, std::uint64_t n);
bool IsGuid(const std::string& s);

}  // namespace torvin::sim
