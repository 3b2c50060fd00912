// Tree replies: every field the client's record parsers check, and the levels they carry.
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

// A fresh demo server per test; sim must stay declared before c because c is built from
// sim.Port().
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n"); }
    SimServer sim{Demo()};
    Client c{sim.Port()};
};

// Identifier fields are checked as GUIDs.
bool IsId(const std::string& s) {
    return IsGuid(s);
}

TEST_F(TreeTest, GroupRecordsPassTheClientsChecks) {
    auto recs = c.CallRecords("grps4");
    // Every group record, each with ten fields.
    ASSERT_EQ(recs.size(), kDemoGroups);
    std::map<std::string, std::vector<std::string>> byName;
    for (auto& r : recs) {
        auto f = Fields(r);
        ASSERT_EQ(f.size(), 10u) << r;
        EXPECT_TRUE(IsId(f[0])) << r;
        EXPECT_FALSE(f[1].empty());
        // Fields 4 to 7 are numeric.
        for (int i : {4, 5, 6, 7}) EXPECT_TRUE(IsNumeric(f[i])) << "field " << i << " of " << r;
        // Indexed by name (field 1), so the checks below do not depend on record order.
        byName[f[1]] = f;
    }
    // Levels roll up as the highest below: the unavailable meter (10) over the freezer (8),
    // the level 11 gateway in the distribution centre; open events give the event severity.
    EXPECT_EQ(byName["Northside Market"][5], "10");
    EXPECT_EQ(byName["Northside Market"][6], "4");
    EXPECT_EQ(byName["Northside Market"][7], "3");
    EXPECT_EQ(byName["Distribution Center East"][5], "11");
    // Groups without open events carry 0 in field 7.
    EXPECT_EQ(byName["Spare Stores"][7], "0");
    EXPECT_EQ(byName["LOGISTICS Pool"][7], "0");
}

TEST_F(TreeTest, DeviceRecordsPassTheClientsChecks) {
    auto recs = c.CallRecords("hsts3 " + kNorthside);
    // Northside's three devices come in the order refrigeration, HVAC, meter, as unpacked below.
    ASSERT_EQ(recs.size(), 3u);
    for (auto& r : recs) {
        // A device record ends with ";", and Fields must find 19 fields in it.
        ASSERT_EQ(r.back(), ';');
        auto f = Fields(r);
        ASSERT_EQ(f.size(), 19u) << r;
        EXPECT_TRUE(IsId(f[0]));
        EXPECT_FALSE(f[1].empty());
        for (int i : {8, 9, 10, 15, 16, 17, 18})
            EXPECT_TRUE(IsNumeric(f[i])) << "field " << i << " of " << r;
    }
    auto refrig = Fields(recs[0]), hvac = Fields(recs[1]), meter = Fields(recs[2]);
    EXPECT_EQ(refrig[1], "Store 101 Refrigeration");
    EXPECT_EQ(refrig[3], "10.1.1.20");
    EXPECT_EQ(refrig[11], "refrigeration,energy");
    EXPECT_EQ(refrig[7], "8");
    EXPECT_EQ(refrig[14], "4");
    EXPECT_EQ(hvac[8], "1");    // out of service
    EXPECT_EQ(meter[7], "10");  // unavailable metrics
    // A known group with no devices gives zero records, while an unknown one gives "-ERR Unknown
    // group".
    EXPECT_EQ(c.Call("hsts3 " + std::string("{6A000000-0000-4000-8000-000000000003}")),
              "+OK 0 Records\r\n");
    EXPECT_EQ(c.Call("hsts3 {00000000-0000-4000-8000-000000000000}").rfind("-ERR Unknown group", 0),
              0u);
}

TEST_F(TreeTest, ObjectRecordsHaveEightFieldsAndADescription) {
    auto recs = c.CallRecords("objs2 " + kRefrig);
    ASSERT_EQ(recs.size(), 4u);
    for (auto& r : recs) {
        auto f = Split(r, ";");
        // Split leaves the description after the eighth ";" as the ninth piece.
        ASSERT_EQ(f.size(), 9u) << r;  // eight fields each followed by ";", then the text
        for (int i : {4, 5, 6, 7}) EXPECT_TRUE(IsNumeric(f[i])) << "field " << i << " of " << r;
    }
    // The second object of the refrigeration device is the freezer.
    auto freezer = Split(recs[1], ";");
    EXPECT_EQ(freezer[0], "Freezer Aisle 3");
    EXPECT_EQ(freezer[1], "8");
    EXPECT_EQ(freezer[2], "3");
    EXPECT_EQ(freezer[7], "2");
    EXPECT_EQ(freezer[8], "Low-temperature reach-ins");
}

TEST_F(TreeTest, InstanceRecordsPassTheClientsChecks) {
    auto recs = c.CallRecords("ists2_1 " + kRefrig + " Walk-in Cooler");
    ASSERT_EQ(recs.size(), 4u);
    for (auto& r : recs) {
        ASSERT_EQ(r.back(), ';');
        auto f = Fields(r);
        // Each record ends with ";" and holds 24 fields.
        ASSERT_EQ(f.size(), 24u) << r;
        EXPECT_TRUE(IsNumeric(f[0]));
        EXPECT_TRUE(IsId(f[1]));
        for (int i : {6, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22})
            EXPECT_TRUE(IsNumeric(f[i])) << "field " << i << " of " << r;
    }
    // The first Walk-in Cooler instance is the box temperature, number 1007.
    auto box = Fields(recs[0]);
    EXPECT_EQ(box[0], "1007");
    EXPECT_EQ(box[2], "Box Temperature");
    EXPECT_EQ(box[3], "40.6");
    EXPECT_EQ(box[4], "numeric");
    EXPECT_EQ(box[11], "2");
    EXPECT_EQ(box[18], "4");  // the open black event
    std::vector<std::string> types;
    for (auto& r : recs) types.push_back(Fields(r)[4]);
    // The instances come in the order numeric, status, event, sparse_discrete.
    EXPECT_EQ(types, (std::vector<std::string>{"numeric", "status", "event", "sparse_discrete"}));
}

TEST_F(TreeTest, InstanceFlagsFollowTheInstallation) {
    auto hvac = Fields(c.CallRecords("ists2_1 " + kHvac + " Rooftop Unit 1").at(0));
    // The Rooftop Unit's first instance carries 1 in field 12.
    EXPECT_EQ(hvac[12], "1");
    auto meter = c.CallRecords("ists2_1 " + kMeter + " Main Incomer");
    // The meter's instance carries level 10 in field 11, matching the device-level 10 checked
    // above.
    EXPECT_EQ(Fields(meter.at(0))[11], "10");
    auto tag =
        Fields(c.CallRecords("ists2_1 {DE000000-0000-4000-8000-000000000004} Shipment Tags").at(0));
    EXPECT_EQ(tag[0], "201051");
    EXPECT_EQ(tag[19], "1");  // tracking data
    // An unknown object name is refused with "-ERR Unknown object".
    EXPECT_EQ(c.Call("ists2_1 " + kRefrig + " No Such Object").rfind("-ERR Unknown object", 0), 0u);
}

TEST_F(TreeTest, MetricLabelsAreValueLabelPairs) {
    EXPECT_EQ(c.CallRecords("GML " + kCompressor),
              (std::vector<std::string>{"0;Off", "1;Running", "2;Defrost", "3;Fault"}));
    // A metric without labels gives zero records rather than a refusal.
    EXPECT_EQ(c.Call("GML " + kDairyTemp), "+OK 0 Records\r\n");
}

TEST_F(TreeTest, OpenEventsCarryEveryEventField) {
    auto recs = c.CallRecords("gaoe2");
    // Four open events, each split into 14 fields.
    ASSERT_EQ(recs.size(), 4u);  // 501, 503, 504, 505 are open
    std::set<std::string> priorities;
    for (auto& r : recs) {
        auto f = Split(r, ";");
        ASSERT_EQ(f.size(), 14u) << r;
        EXPECT_TRUE(IsNumeric(f[0]));
        EXPECT_TRUE(IsId(f[2]) && IsId(f[3]) && IsId(f[5])) << r;
        EXPECT_TRUE(IsNumeric(f[6]));
        // The start (field 7) must parse as a wire time, and the end (field 8) is empty while the
        // event is open.
        EXPECT_TRUE(ParseWireTime(f[7])) << f[7];
        EXPECT_TRUE(f[8].empty());
        priorities.insert(f[9]);
    }
    // Priorities (field 9) across the four events are exactly 1, 3 and 4.
    EXPECT_EQ(priorities, (std::set<std::string>{"1", "3", "4"}));
    auto first = Split(recs[0], ";");
    EXPECT_EQ(first[0], "501");
    EXPECT_EQ(first[2], kNorthside);
    EXPECT_EQ(first[3], kRefrig);
    // 95 minutes before 12:00 UTC, in the month/day/year form with AM or PM.
    EXPECT_EQ(first[7], "3/15/2024 10:25:00 AM");
    // Field 10 is markup beginning with "<CA><MSG>" and naming the closeevent function.
    EXPECT_EQ(first[10].rfind("<CA><MSG>", 0), 0u);
    EXPECT_NE(first[10].find("function=\"closeevent\""), std::string::npos);
}

}  // namespace
}  // namespace torvin::sim::testing
