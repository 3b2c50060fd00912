// The web side of the simulated server: availability, tracking overlays, update files and HTTP
// faults, checked with the client's own calls.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "app/update_checker.h"
#include "chart/overlays.h"
#include "hvlib/web/hv_http_client.h"
#include "hvlib/web/hv_service.h"
#include "sim/web.h"
#include "sim_client.h"
#include "sim_program.h"

namespace torvin::sim::testing {
namespace {

// Builds a plain HTTP endpoint on loopback for the given port with a 5-second timeout, the way
// each test here reaches the simulated web side.
HvWeb::HvServiceEndpoint Endpoint(int port) {
    HvWeb::HvServiceEndpoint e;
    e.host = "127.0.0.1";
    e.port = port;
    e.secure = false;
    e.timeoutSeconds = 5;
    return e;
}

// Setting httpPort, even to 0, gives the server an HTTP side on a port it picks; tests read the
// real port back with HttpPort(), while default options leave no web side at all.
ServerOptions WithHttp() {
    ServerOptions so;
    so.httpPort = 0;
    return so;
}

// Keeps every offer in the order it was notified, so tests can count offers and compare versions
// per check.
struct RecordingNotifier : IUpdateNotifier {
    std::vector<UpdateOffer> offers;
    void NotifyUpdateAvailable(const UpdateOffer& o) override { offers.push_back(o); }
};

// SimTime counts seconds, so a minute is 60 and a day is 86400.
constexpr SimTime kMinute = 60;
constexpr SimTime kDay = 86400;

// The overlays of the demo's shipment tag over the week before `now`.
OverlayResult TagWeek(int port, SimTime now) {
    // The window runs from seven days before `now` to `now`; for now = kStart that is kStart -
    // 604800 up to kStart.
    return FetchOverlays(Endpoint(port), kTag, WebKey(now - 7 * kDay), WebKey(now));
}

// Order is kept, so tests can check the overlays come back oldest first.
std::vector<std::string> Ids(const std::vector<TrackingOverlay>& overlays) {
    std::vector<std::string> ids;
    for (const TrackingOverlay& o : overlays) ids.push_back(MakeTrackingItem(o).shipmentId);
    return ids;
}

std::vector<std::string> Labels(const TrackingItem& item) {
    std::vector<std::string> labels;
    for (const TrackingMarker& m : item.markers) labels.push_back(m.label);
    return labels;
}

// A one-metric installation with `extra` members on the metric and `top` members at the top.
std::string Small(const std::string& extra, const std::string& top = "") {
    // `extra` lands inside the single instance object after its description and `top` after the
    // groups array at the top level, so both must start with a comma; the instance key is
    // kSmallKey.
    return R"({"users": [{"login": "u", "password": "p"}],
      "groups": [{"id": "{6A000000-0000-4000-8000-0000000000AA}", "name": "G", "devices": [
        {"id": "{DE000000-0000-4000-8000-0000000000AA}", "name": "D", "objects": [
          {"name": "O", "instances": [{"id": 1, "key": "{1A000000-0000-4000-8000-0000000000AA}",
             "description": "Tag: PO# 1")" +
           extra + "}]}]}]}]" + top + "}";
}
const std::string kSmallKey = "{1A000000-0000-4000-8000-0000000000AA}";

TEST(WebSideTest, NoHttpPortNoWebSide) {
    SimServer s(Demo());
    EXPECT_EQ(s.server().HttpPort(), 0);
    EXPECT_EQ(s.server().Http(), nullptr);
    // rfind with position 0 is a starts-with check on the reply.
    EXPECT_EQ(s.Control("http-fault status=500").rfind("-ERR no HTTP side", 0), 0u);
}

TEST(WebSideTest, IsAvailableFollowsTheInstallationAndTheUnavailableFault) {
    SimServer demo(Demo(), WithHttp());
    HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(Endpoint(demo.server().HttpPort()));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.available);

    // The unavailable fault changes only the answer: the request still succeeds.
    EXPECT_EQ(demo.Control("http-fault unavailable"), "+OK unavailable\r\n");
    a = HvWeb::HvQueryIsAvailable(Endpoint(demo.server().HttpPort()));
    EXPECT_TRUE(a.ok) << a.error;  // the call works, the answer is "no"
    EXPECT_FALSE(a.available);
    EXPECT_EQ(demo.Control("clear"), "+OK faults cleared\r\n");  // clears the web side too
    EXPECT_TRUE(HvWeb::HvQueryIsAvailable(Endpoint(demo.server().HttpPort())).available);

    // The installation's own "web.available": false gives the same "no" answer without any fault.
    SimServer off(LoadInstallationJson(Small("", R"(, "web": {"available": false})"), kStart),
                  WithHttp());
    a = HvWeb::HvQueryIsAvailable(Endpoint(off.server().HttpPort()));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_FALSE(a.available);
}

TEST(WebSideTest, DemoTagOverlaysCarryWhatTheChartReads) {
    SimServer s(Demo(), WithHttp());
    int port = s.server().HttpPort();
    OverlayResult r = TagWeek(port, kStart);
    ASSERT_TRUE(r.ok) << r.error;
    // Oldest first; the shipment booked for later tonight is not known yet.
    ASSERT_EQ(Ids(r.overlays), (std::vector<std::string>{"54890", "54980", "55012"}));

    // The oldest overlay still becomes an item whose title is built from the shipment id.
    TrackingItem notag = MakeTrackingItem(r.overlays[0]);
    EXPECT_EQ(notag.tagStatus, 2);
    EXPECT_EQ(notag.Title(), "Tag: 54890");

    TrackingItem delivered = MakeTrackingItem(r.overlays[1]);
    EXPECT_EQ(delivered.tagStatus, 0);
    // This delivered shipment spans 520 minutes (from 4400 to 3880 minutes before the start), and
    // its first marker, Load, falls 10 minutes after the span begins.
    EXPECT_EQ(delivered.start, WebKey(kStart - 4400 * kMinute));
    EXPECT_EQ(delivered.end, WebKey(kStart - 3880 * kMinute));
    EXPECT_EQ(Labels(delivered), (std::vector<std::string>{"Load", "Depart", "Return"}));
    EXPECT_EQ(delivered.markers[0].time, WebTimeText(kStart - 4390 * kMinute));
    // The chart link leads to the trailer air series, the secondary of a tag chart.
    EXPECT_EQ(delivered.instanceId, kTrailerAir);
    // Chart indices travel as text, not numbers.
    EXPECT_EQ(delivered.startIndex, "0");
    EXPECT_EQ(delivered.endIndex, "104");
    EXPECT_EQ(delivered.torvin5Type, "Tag");
    EXPECT_EQ(delivered.actionType, "1");
    EXPECT_NE(delivered.torvin5Link.find("po=54980"), std::string::npos);
    EXPECT_EQ(r.overlays[1].Property("Supplier"), "Hill Dairy");
    EXPECT_EQ(r.overlays[1].Property("Trailer"), "4471");

    // Under way: the span reaches to now, no return yet.
    TrackingItem moving = MakeTrackingItem(r.overlays[2]);
    // Started 300 minutes ago and not yet returned, so its end is clipped to the current simulated
    // time.
    EXPECT_EQ(moving.start, WebKey(kStart - 300 * kMinute));
    EXPECT_EQ(moving.end, WebKey(kStart));
    EXPECT_EQ(Labels(moving), (std::vector<std::string>{"Load", "Depart"}));

    // The tree's shipment item finds the latest overlay.
    ShipmentWindow w = QueryShipmentWindow(Endpoint(port), kTag, kStart);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.start, moving.start);
    EXPECT_EQ(w.end, moving.end);

    // A metric without tracking gets an empty answer; the call went through.
    OverlayResult none =
        FetchOverlays(Endpoint(port), kDairyTemp, WebKey(kStart - kDay), WebKey(kStart));
    EXPECT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.overlays.empty());
    // The first recorded call is the TagWeek request, which is why its instanceID is kTag and not
    // kDairyTemp.
    auto calls = s.server().Http()->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().method, "GetOverlays");
    EXPECT_EQ(calls.front().parameters.at("instanceID"), kTag);
}

TEST(WebSideTest, ShipmentsArriveAndStartAsSimulatedTimeMovesOn) {
    SimServer s(Demo(), WithHttp());
    // 43200 seconds is 720 minutes, matching `now` below.
    EXPECT_EQ(s.Control("advance 43200").rfind("+OK", 0), 0u);  // 12 hours
    SimTime now = kStart + 720 * kMinute;
    OverlayResult r = TagWeek(s.server().HttpPort(), now);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(Ids(r.overlays), (std::vector<std::string>{"54890", "54980", "55012", "55040"}));
    // Shipment 55012 was under way at the start; twelve hours on it has returned, ending 180
    // minutes after kStart with all three markers.
    TrackingItem arrived = MakeTrackingItem(r.overlays[2]);
    EXPECT_EQ(arrived.end, WebKey(kStart + 180 * kMinute));
    EXPECT_EQ(Labels(arrived), (std::vector<std::string>{"Load", "Depart", "Return"}));
    // The newly listed shipment 55040 has a zero-length span at `now` and no markers until loading
    // begins.
    TrackingItem loading = MakeTrackingItem(r.overlays[3]);
    EXPECT_EQ(loading.start, WebKey(now));
    EXPECT_EQ(loading.end, WebKey(now));
    EXPECT_TRUE(loading.markers.empty());  // loading starts five minutes from now
}

TEST(WebSideTest, UpdateCheckReportsTheOfferedVersion) {
    SimServer s(Demo(), WithHttp());
    RecordingNotifier notifier;
    // The updater claims version 0.1.0, so the demo's 4.2.0 offer counts as newer.
    CUpdateFileUpdater updater(notifier, "0.1.0", {}, 5);
    CUpdateChecker checker(updater);
    checker.SetServer(Endpoint(s.server().HttpPort()));
    EXPECT_TRUE(checker.AutomaticCheck());
    EXPECT_EQ(updater.LastOutcome(), CUpdateFileUpdater::Outcome::NewerVersion)
        << updater.LastError();
    // The automatic check reads kForceUpdatePath, while the forced check below reads kUpdatePath.
    EXPECT_EQ(s.server().Http()->Requests().back().Path(), SimHttpServer::kForceUpdatePath);
    EXPECT_TRUE(checker.ForcedCheck());  // the user's file offers the same
    // One offer per check: automatic then forced, both 4.2.0.
    ASSERT_EQ(notifier.offers.size(), 2u);
    for (const UpdateOffer& o : notifier.offers) {
        EXPECT_EQ(o.version, "4.2.0");
        EXPECT_EQ(o.url, "https://downloads.example.com/torvin/4.2.0/");
        EXPECT_FALSE(o.notes.empty());
    }
    EXPECT_EQ(s.server().Http()->Requests().back().Path(), SimHttpServer::kUpdatePath);

    // An updater at "4.2" reads the offer "4.2.0" as UpToDate, so a missing trailing part does not
    // make the installed version older.
    CUpdateFileUpdater current(notifier, "4.2", {}, 5);
    current.CheckUpdateFile(checker.CheckUrl());
    EXPECT_EQ(current.LastOutcome(), CUpdateFileUpdater::Outcome::UpToDate);
}

TEST(WebSideTest, UpdateOffersOfAnInstallation) {
    struct Case {
        const char* web;
        CUpdateFileUpdater::Outcome check, daily;
        const char* checkVersion;
        const char* dailyVersion;
    };
    using O = CUpdateFileUpdater::Outcome;
    // `check` is the outcome of CheckUrl and `daily` that of ForceUrl; an empty version means that
    // file is expected to notify nothing.
    const Case cases[] = {
        // The daily file may offer something else than the user's check.
        {R"({"update": {"version": "4.2", "url": "https://u.example/a"},
             "forceUpdate": {"version": "5.0.1", "url": "http://u.example/b", "notes": "n"}})",
         O::NewerVersion, O::NewerVersion, "4.2", "5.0.1"},
        // No offer: both files are missing.
        {R"({})", O::Failed, O::Failed, "", ""},
        // A file given as is, broken on purpose; the daily one is taken away.
        {R"({"update": {"text": "Version=banana\nUrl=https://u.example/\n"},
             "forceUpdate": {"text": ""}})",
         O::Failed, O::Failed, "", ""},
        {R"({"update": {"version": "0.0.9", "url": "https://u.example/old"}})", O::UpToDate,
         O::UpToDate, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh server per case, so offers and faults from one case never reach the next.
        SimServer s(LoadInstallationJson(Small("", std::string(", \"web\": ") + c.web), kStart),
                    WithHttp());
        RecordingNotifier notifier;
        CUpdateFileUpdater updater(notifier, "0.1.0", {}, 5);
        CUpdateChecker checker(updater);
        checker.SetServer(Endpoint(s.server().HttpPort()));
        updater.CheckUpdateFile(checker.CheckUrl());
        EXPECT_EQ(updater.LastOutcome(), c.check) << c.web << updater.LastError();
        updater.CheckUpdateFile(checker.ForceUrl());
        EXPECT_EQ(updater.LastOutcome(), c.daily) << c.web << updater.LastError();
        std::vector<std::string> versions;
        for (const UpdateOffer& o : notifier.offers) versions.push_back(o.version);
        std::vector<std::string> expected;
        // Only non-empty versions are expected, in check-then-daily order. In the last case, 0.0.9
        // is below 0.1.0, so neither file notifies.
        for (const char* v : {c.checkVersion, c.dailyVersion})
            if (*v) expected.push_back(v);
        EXPECT_EQ(versions, expected) << c.web;
    }
}

TEST(WebSideTest, HttpFaultsThroughTheControlChannel) {
    SimServer s(Demo(), WithHttp());
    HvWeb::HvServiceEndpoint e = Endpoint(s.server().HttpPort());
    struct Case {
        const char* command;
        const char* reply;
        const char* error;  // of the next IsAvailable call
        int failures;       // calls that fail before they work again (-1: until cleared)
    };
    // A failures count of -1 means the fault lasts until cleared and is tried twice; a positive
    // count is the number of calls that fail before the next one works.
    const Case cases[] = {
        {"http-fault status=404", "+OK status=404",
         "[HvWeb::HvXmlRpcRequest] Server not found.  Please check the url.", -1},
        {"http-fault status=500", "+OK status=500",
         "[HvWeb::HvXmlRpcRequest] Invalid HTTP response status [500]; status must be 200.", -1},
        // The simulated server asks for Basic over plain HTTP: refused at once, never answered.
        {"http-fault auth=2", "+OK auth=2",
         "[HvWeb::HvHttpClient] SendRequest failed : unable to authenticate user.  The server asks "
         "for Basic authentication, which sends the password readable; it is only answered over "
         "HTTPS.",
         2},
        {"http-fault no-length", "+OK no-length",
         "[HvWeb::HvHttpClient] Content-Length not available.", -1},
        {"http-fault short-body", "+OK short-body",
         "[HvWeb::HvHttpClient] Content-length does not match actuall length.", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.Control(c.command), std::string(c.reply) + "\r\n");
        // auth=2 gives attempts = 2, then the third call is expected to succeed on its own.
        int attempts = c.failures < 0 ? 2 : c.failures;
        for (int i = 0; i < attempts; ++i) {
            HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(e);
            EXPECT_FALSE(a.ok) << c.command << " call " << i;
            EXPECT_EQ(a.error, c.error) << c.command;
        }
        if (c.failures >= 0) {
            EXPECT_TRUE(HvWeb::HvQueryIsAvailable(e).ok) << c.command;
        }
        // "+OK none" lists the faults left after clearing; the next call must answer available
        // again.
        EXPECT_EQ(s.Control("http-fault clear"), "+OK none\r\n");
        EXPECT_TRUE(HvWeb::HvQueryIsAvailable(e).available) << c.command;
    }
    // Nobody is asked for a password that would not be sent.
    struct CountingPrompt : HvWeb::HvIAuthPrompt {
        int asked = 0;
        bool AskRetry(const HvWeb::HvAuthChallenge&, std::string& user,
                      std::string& password) override {
            ++asked;
            user = password = "x";
            return true;
        }
    } prompt;
    HvWeb::HvServiceEndpoint withPrompt = e;
    withPrompt.authPrompt = &prompt;
    // auth=1 must fail without calling AskRetry, because a Basic challenge over plain HTTP is
    // refused before any prompt.
    s.Control("http-fault auth=1");
    EXPECT_FALSE(HvWeb::HvQueryIsAvailable(withPrompt).ok);
    EXPECT_EQ(prompt.asked, 0);
    s.Control("http-fault clear");

    // A fault hits the overlay call too, with its status.
    s.Control("http-fault status=403");
    // The overlay call reports the fault's HTTP status, not just a failure.
    OverlayResult r = TagWeek(e.port, kStart);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.httpStatus, 403);

    // A slow body holds the answer back; faults add up like the line faults.
    EXPECT_EQ(s.Control("http-fault clear slow=300 unavailable"), "+OK slow=300 unavailable\r\n");
    EXPECT_EQ(s.Control("http-faults"), "+OK slow=300 unavailable\r\n");
    auto start = std::chrono::steady_clock::now();
    HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(e);
    // slow=300 holds the answer back at least 300 ms, yet the unavailable fault still shapes the
    // answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_FALSE(a.available);

    // Each malformed command is refused with the same prefix and, as the next check shows, leaves
    // the active faults untouched.
    for (const char* bad : {"http-fault status=abc", "http-fault status=42", "http-fault slow",
                            "http-fault teapot", "http-fault auth=-1"})
        EXPECT_EQ(s.Control(bad).rfind("-ERR unknown HTTP fault", 0), 0u) << bad;
    EXPECT_EQ(s.Control("http-faults"), "+OK slow=300 unavailable\r\n");  // unchanged
}

TEST(WebDataTest, TimesAheadOfNowAreNotKnownYet) {
    // Times in "tracking" are minutes from the start: A runs -60..60 with load at -50 and return
    // at 50, B starts at 30, and C has no times and sends no keys.
    Installation ins =
        LoadInstallationJson(Small(R"(, "secondaryKey": "{1A000000-0000-4000-8000-0000000000BB}",
        "tracking": [
          {"shipmentId": "A", "start": -60, "end": 60, "loadTime": -50, "returnTime": 50,
           "type": "Trailer", "dataStatus": "noshipment",
           "minProps": [["Extra", "1"]], "trackingProperties": [["Custom", "x"]]},
          {"shipmentId": "B", "start": 30},
          {"shipmentId": "C", "sendKeys": false, "dataStatus": "",
           "chartLink": {"instance": "{1A000000-0000-4000-8000-0000000000CC}"}}])"),
                             kStart);
    // Any tracking entries mark the instance as having tracking data.
    EXPECT_EQ(ins.groups[0].devices[0].objects[0].instances[0].hasTrackingData, 1);
    struct Case {
        SimTime at;  // minutes from the start
        std::vector<std::string> ids;
        std::string endOfA;
        bool returned;
    };
    // At -61 only the timeless C is listed. At 0, A's end is clipped to now. At 45, B has started
    // and A ends at +45. At 90, A ends at its own +60 and has passed its return at +50.
    const Case cases[] = {
        {-61, {"C"}, "", false},
        {0, {"A", "C"}, WebKey(kStart), false},
        {45, {"A", "B", "C"}, WebKey(kStart + 45 * kMinute), false},
        {90, {"A", "B", "C"}, WebKey(kStart + 60 * kMinute), true},
    };
    for (const Case& c : cases) {
        SimWebData d = BuildWebData(ins, kStart + c.at * kMinute);
        ASSERT_EQ(d.shipments.size(), 1u);
        EXPECT_EQ(d.shipments[0].instanceId, kSmallKey);
        std::vector<std::string> ids;
        const SimOverlay* a = nullptr;
        for (const SimOverlay& o : d.shipments[0].overlays) {
            // The first min property carries the shipment id, which is how entries are told apart
            // here.
            ids.push_back(o.minProps.empty() ? "" : o.minProps[0].value);
            if (ids.back() == "A") a = &o;
        }
        EXPECT_EQ(ids, c.ids) << c.at;
        // A is absent before it starts, so its span checks are skipped.
        if (!a) continue;
        EXPECT_EQ(a->start, WebKey(kStart - 60 * kMinute));
        EXPECT_EQ(a->end, c.endOfA) << c.at;
        bool returned = false;
        // "Return Time" appears only once simulated time passes returnTime: at 45 it is still 5
        // minutes off, at 90 it is past.
        for (const SimTrackingProperty& p : a->fullProps) returned |= p.name == "Return Time";
        EXPECT_EQ(returned, c.returned) << c.at;
    }
    SimWebData d = BuildWebData(ins, kStart + 90 * kMinute);
    const SimOverlay& a = d.shipments[0].overlays[0];
    // The min properties are the shipment id, the data status and then the entry's own "Extra".
    ASSERT_EQ(a.minProps.size(), 3u);
    EXPECT_EQ(a.minProps[1].value, "noshipment");
    EXPECT_EQ(a.minProps[2].name, "Extra");
    std::set<std::string> names;
    for (const SimTrackingProperty& p : a.trackingProperties) names.insert(p.name + "=" + p.value);
    // Without a chartLink the chart instance defaults to the instance's secondaryKey, and `type`
    // becomes torvin5Type; a set is compared, so order does not matter.
    EXPECT_EQ(names,
              (std::set<std::string>{"chartLinkInstanceId={1A000000-0000-4000-8000-0000000000BB}",
                                     "torvin5Type=Trailer", "Custom=x"}));
    // C has sendKeys false, so its start and end go out empty, and its chartLink instance replaces
    // the secondaryKey default.
    const SimOverlay& c = d.shipments[0].overlays[2];
    EXPECT_EQ(c.start, "");
    EXPECT_EQ(c.end, "");
    EXPECT_EQ(c.trackingProperties[0].value, "{1A000000-0000-4000-8000-0000000000CC}");
}

TEST(WebDataTest, OlderFilesLoadWithDefaults) {
    // An installation with neither tracking nor web members loads as available, with no shipments
    // and no update files.
    SimWebData d = BuildWebData(LoadInstallationJson(Small(""), kStart), kStart);
    EXPECT_TRUE(d.available);
    EXPECT_TRUE(d.shipments.empty());
    EXPECT_EQ(d.updateFile, "");
    EXPECT_EQ(d.forceUpdateFile, "");
}

TEST(WebDataTest, SchemaFaultsNameTheirJsonPath) {
    struct Case {
        std::string json, expect;
    };
    // The JSON path of the instance's tracking member, shared by the first cases.
    const std::string t = "/groups/0/devices/0/objects/0/instances/0/tracking";
    const Case cases[] = {
        {Small(R"(, "tracking": {})"), t + ": must be an array"},
        {Small(R"(, "tracking": [{"start": 10, "end": 5}])"), t + "/0/end: lies before the start"},
        {Small(R"(, "tracking": [{"type": "Truck"}])"), t + "/0/type: must be \"Tag\" or"},
        {Small(R"(, "tracking": [{"fullProps": [["a"]]}])"), t + "/0/fullProps/0: must be [name"},
        {Small(R"(, "tracking": [{"chartLink": {"instance": "x"}}])"),
         t + "/0/chartLink/instance: must be a brace-enclosed GUID"},
        {Small(R"(, "tracking": [{"chartLink": {"startIndex": 5, "endIndex": 1}}])"),
         t + "/0/chartLink/endIndex: lies before"},
        {Small(R"(, "tracking": [{"shipmentID": "1"}])"), t + "/0/shipmentID: unknown field"},
        {Small("", R"(, "web": {"update": {"url": "https://x/"}})"),
         "/web/update/version: is required"},
        {Small("", R"(, "web": {"update": {"version": "4.2.0.1.5", "url": "https://x/"}})"),
         "/web/update/version: is required"},
        {Small("", R"(, "web": {"forceUpdate": {"version": "4", "url": "file:///etc"}})"),
         "/web/forceUpdate/url: is required: an http:// or https:// address"},
        {Small("",
               R"(, "web": {"update": {"version": "4", "url": "https://x/", "notes": "a\nb"}})"),
         "/web/update/notes: must not contain line breaks"},
        {Small("", R"(, "web": {"availability": true})"), "/web/availability: unknown field"},
    };
    // A substring match, so `expect` can be just the start of a longer message.
    for (const Case& c : cases) {
        try {
            LoadInstallationJson(c.json, kStart);
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
                << e.what() << "\nexpected: " << c.expect;
        }
    }
}

// ---- the program ----

TEST(WebProgramTest, PrintsTheHttpLineAndTakesHttpFaults) {
    // Every port is 0 and a 403 fault is set from the command line before any client connects.
    SimProgram program(TMS_SIM_PATH, {"--port", "0", "--control-port", "0", "--http-port", "0",
                                      "--http-fault", "status=403"});
    ASSERT_TRUE(program.Started());
    // The program prints its listening, control and HTTP lines in that order, each read in turn.
    std::string line[3];
    for (auto& l : line) {
        l = program.ReadLine();
        ASSERT_FALSE(l.empty());
    }
    int port = 0, control = 0, http = 0;
    EXPECT_EQ(std::sscanf(line[0].c_str(), "listening on 127.0.0.1:%d", &port), 1) << line[0];
    EXPECT_EQ(std::sscanf(line[1].c_str(), "control on 127.0.0.1:%d", &control), 1) << line[1];
    EXPECT_EQ(std::sscanf(line[2].c_str(), "http on 127.0.0.1:%d", &http), 1) << line[2];
    EXPECT_GT(http, 0);
    HvWeb::HvAvailability a = HvWeb::HvQueryIsAvailable(Endpoint(http));
    EXPECT_FALSE(a.ok);
    // The command-line fault is active from the first request: the 403 error mentions "forbidden".
    EXPECT_NE(a.error.find("forbidden"), std::string::npos) << a.error;
    {
        // The control client is scoped so its connection closes before the next web query.
        Client c(control);
        c.SendRaw("http-fault clear\r\n");
        EXPECT_EQ(c.ReadReply().value_or(""), "+OK none\r\n");
    }
    a = HvWeb::HvQueryIsAvailable(Endpoint(http));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.available);
    // A clean stop must be a normal exit with code 0.
    const int status = program.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WebProgramTest, BadHttpOptionsExitWithAMessage) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--http-port 70000", "--http-port needs 0 to 65535"},
        {"--http-port", "--http-port needs 0 to 65535"},
        {"--http-fault bogus", "unknown HTTP fault or bad value: \"bogus\""},
    };
    for (const Case& c : cases) {
        // stderr is merged into the pipe because the usage messages are checked in the output.
        FILE* p = popen((std::string(TMS_SIM_PATH) + " " + c.args + " 2>&1").c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        // Each bad option must exit with code 2; a missing port value gets the same message as an
        // out-of-range one.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
}  // namespace torvin::sim::testing
