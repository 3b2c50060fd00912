/*
 * Checks the tracking-overlay client against an in-process SimHttpServer that holds one shipment
 * with two overlays, one in December and one in January. Each fixture test starts the server on a
 * port the system picks and points a plain-HTTP endpoint with a 5 second time-out at it. The
 * server records every call, so the tests can check the method and parameters sent as well as what
 * comes back. Further tests cover the retry tracing under a forced 500 status, the window a
 * shipment query asks for, and parsing of odd response shapes.
 */
#include "chart/overlays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "sim/http/sim_http_server.h"

using namespace torvin;
using namespace torvin::sim;

namespace {

const char* const kInstance = "{11111111-2222-3333-4444-555555555555}";

// The January overlay carries minimal and full properties plus the tracking properties a
// TrackingItem is built from; the December overlay has only a start and an end. Both belong to the
// shipment kInstance.
SimWebData TrackingData() {
    SimOverlay trailer;
    trailer.start = "202401010800";
    trailer.end = "202401021700";
    trailer.minProps = {{"ShipmentId", "SHP-1"}, {"DataStatus", "noshipment"}};
    trailer.fullProps = {{"Load Time", "01/01/2024 08:10:00"},
                         {"Return Time", "01/02/2024 16:00:00"}};
    trailer.trackingProperties = {{"chartLinkInstanceId", "{A}"}, {"chartLinkStartIndex", "3"},
                                  {"chartLinkEndIndex", "9"},     {"torvin5Type", "Trailer"},
                                  {"torvin5Link", "L1"},          {"actionType", "2"}};
    SimOverlay old;
    old.start = "202312010000";
    old.end = "202312020000";
    SimShipment s;
    s.instanceId = kInstance;
    s.overlays = {old, trailer};
    SimWebData d;
    d.shipments = {s};
    return d;
}

class OverlaysAgainstSim : public ::testing::Test {
  protected:
    void SetUp() override {
        // Start(0) lets the system choose the port, which Port() reads back for the endpoint.
        server = std::make_unique<SimHttpServer>(TrackingData());
        ASSERT_TRUE(server->Start(0));
        endpoint.host = "127.0.0.1";
        endpoint.port = server->Port();
        endpoint.secure = false;
        endpoint.timeoutSeconds = 5;
    }
    std::unique_ptr<SimHttpServer> server;
    HvWeb::HvServiceEndpoint endpoint;
};

}  // namespace

TEST_F(OverlaysAgainstSim, FetchSendsParametersAndBuildsItems) {
    // The requested end 202401031015 is sent as 202401032359, the same key with its last four
    // digits set to 2359 as OverlayEndKey does below, while the start is sent unchanged.
    OverlayResult r = FetchOverlays(endpoint, kInstance, "202401010000", "202401031015");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.overlays.size(), 1u);  // the December overlay is outside the range
    auto calls = server->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "GetOverlays");
    EXPECT_EQ(calls[0].parameters.at("instanceID"), kInstance);
    EXPECT_EQ(calls[0].parameters.at("startTime"), "202401010000");
    EXPECT_EQ(calls[0].parameters.at("endTime"), "202401032359");

    // The item takes start, end and ShipmentId from the overlay and the chart-link fields from its
    // tracking properties; those tracking keys are not copied into properties, which gains an
    // InstanceID entry instead.
    TrackingItem item = MakeTrackingItem(r.overlays[0]);
    EXPECT_EQ(item.start, "202401010800");
    EXPECT_EQ(item.end, "202401021700");
    EXPECT_EQ(item.shipmentId, "SHP-1");
    EXPECT_EQ(item.tagStatus, 3);
    EXPECT_EQ(item.instanceId, "{A}");
    EXPECT_EQ(item.startIndex, "3");
    EXPECT_EQ(item.endIndex, "9");
    EXPECT_EQ(item.torvin5Type, "Trailer");
    EXPECT_EQ(item.actionType, "2");
    EXPECT_EQ(item.properties.count("InstanceID"), 1u);
    EXPECT_EQ(item.properties.count("chartLinkInstanceId"), 0u);
    // The title joins the type and the shipment id.
    EXPECT_EQ(item.Title(), "Trailer: SHP-1");
    // The two timed full properties give two markers, labelled Load and Return in that order.
    ASSERT_EQ(item.markers.size(), 2u);
    EXPECT_EQ(item.markers[0].label, "Load");
    EXPECT_EQ(item.markers[1].label, "Return");
}

TEST_F(OverlaysAgainstSim, FailedAttemptsAreTracedAndCounted) {
    SimHttpFaults f;
    f.status = 500;
    server->SetFaults(f);
    std::vector<std::string> lines;
    // The callback collects every trace line; it is cleared right after the call so later tests
    // never write into this local vector.
    SetTraceCallback([&](std::string_view l) { lines.emplace_back(l); });
    OverlayResult r = FetchTrackingData(endpoint, kInstance, "202401010000", "202401010000");
    SetTraceCallback(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.httpStatus, 500);
    // Four lines in all; the first is not checked, and the next three start with the attempt
    // number counting from 0 and the status. rfind with position 0 tests for a prefix.
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[1 + i].rfind("Unable to get tracking data. Attempt " + std::to_string(i) +
                                         ".  Response: 500.",
                                     0),
                  0u)
            << lines[1 + i];
}

TEST_F(OverlaysAgainstSim, ShipmentWindowUsesTheLatestOverlay) {
    std::time_t now = 1704110400;  // 2024-01-01 12:00 UTC
    // The query runs from the day key of now minus 2678400 seconds to that of now plus 93600
    // seconds; the found window is the January overlay's start and end.
    ShipmentWindow w = QueryShipmentWindow(endpoint, kInstance, now);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.start, "202401010800");
    EXPECT_EQ(w.end, "202401021700");
    auto call = server->Calls().back();
    EXPECT_EQ(call.parameters.at("startTime"), DayKey(now - 2678400));
    EXPECT_EQ(call.parameters.at("endTime"), DayKey(now + 93600));
    // The day key of the end has 0000 as its last four digits.
    EXPECT_EQ(call.parameters.at("endTime").substr(8), "0000");

    // An instance with no shipment still answers ok, with found false.
    ShipmentWindow none = QueryShipmentWindow(endpoint, "{other}", now);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.found);
}

TEST(OverlayParsing, ToleratesOddShapes) {
    std::vector<TrackingOverlay> out;
    std::string error;
    HvSystem::HvSystemString notArray("x");
    // A string in place of an array fails and fills error; null fails too, with no error pointer
    // given.
    EXPECT_FALSE(ParseOverlays(&notArray, out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(ParseOverlays(nullptr, out));
    HvSystem::HvArray mixed;
    mixed.Add(HvSystem::HvObjectPtr(new HvSystem::HvInt32(1)));
    mixed.Add(HvSystem::HvObjectPtr(new HvSystem::HvMap));
    // An array holding an int and an empty map still parses, yielding one overlay whose start is
    // unset.
    EXPECT_TRUE(ParseOverlays(&mixed, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].start);
    EXPECT_EQ(OverlayEndKey("202401011015"), "202401012359");
    // A key too short to hold the last four digits comes back unchanged.
    EXPECT_EQ(OverlayEndKey("12"), "12");
}
