// User commands: each one's effect on the installation, read back through the protocol.
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

class CommandsTest : public ::testing::Test {
  protected:
    // Login must succeed before any test body runs: without it the client holds no key, Decipher
    // passes record replies through still enciphered, and every CallRecords below would yield
    // unreadable lines.
    void SetUp() override { ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n"); }

    // Reads the metric rows of one object through ists2_1 and cuts row i with Fields, so a closing
    // ";" adds no empty field; an i past the last row gives an empty vector, and the callers'
    // .at() then fails the test instead of reading past the end.
    std::vector<std::string> Instance(const std::string& device, const std::string& object,
                                      std::size_t i) {
        auto recs = c.CallRecords("ists2_1 " + device + " " + object);
        return i < recs.size() ? Fields(recs[i]) : std::vector<std::string>{};
    }
    // Uses plain Split rather than Fields, so a closing ";" would leave an empty last field; the
    // tests read only field 4, which that does not move.
    std::vector<std::string> Object(const std::string& device, std::size_t i) {
        auto recs = c.CallRecords("objs2 " + device);
        return i < recs.size() ? Split(recs[i], ";") : std::vector<std::string>{};
    }
    // Lists the devices of a group through hsts3 and returns row i cut the same way as Instance,
    // or an empty vector when the group has fewer rows.
    std::vector<std::string> Device(const std::string& group, std::size_t i) {
        auto recs = c.CallRecords("hsts3 " + group);
        return i < recs.size() ? Fields(recs[i]) : std::vector<std::string>{};
    }
    // The protocol takes object names, notes and times Base64 encoded, so the cases wrap those
    // arguments with this.
    static std::string B64(const std::string& s) { return Base64Encode(s); }

    // Members are built in declaration order, so the server is already listening when the client
    // connects in its initializer, and the client is closed before the server stops.
    SimServer sim{Demo()};
    Client c{sim.Port()};
};

TEST_F(CommandsTest, AcknowledgeClearsTheLevelsItCovers) {
    struct Case {
        std::string command;
        std::string device, object;
        std::size_t instance;
        std::string before, after;
    };
    // Each row reads the level (field 11) of one metric before and after one acknowledge command:
    // ackinst covers a single metric, ackobj a whole object and ackh a whole device; for example
    // the freezer metric goes from 8 to 0.
    const Case cases[] = {
        {"ackinst " + kFreezerTemp, kRefrig, "Freezer Aisle 3", 0, "8", "0"},
        {"ackobj " + kRefrig + " " + B64("Produce Case"), kRefrig, "Produce Case", 0, "5", "0"},
        {"ackh " + kRefrig, kRefrig, "Walk-in Cooler", 0, "2", "0"},
        // Unavailable metrics are not alarms: acknowledging leaves them at 10.
        {"ackh " + kMeter, kMeter, "Main Incomer", 0, "10", "10"},
    };
    // Rows run in order against the same server, so each row's before value is read after the
    // earlier rows' acknowledgements.
    for (const Case& k : cases) {
        EXPECT_EQ(Instance(k.device, k.object, k.instance).at(11), k.before) << k.command;
        EXPECT_EQ(c.Call(k.command), "+OK Alarms acknowledged\r\n") << k.command;
        EXPECT_EQ(Instance(k.device, k.object, k.instance).at(11), k.after) << k.command;
    }
    EXPECT_EQ(c.Call("ackh {00000000-0000-4000-8000-000000000000}").rfind("-ERR Unknown node", 0),
              0u);
    // Only the reply's prefix is compared (rfind at 0), so text after the error name may change
    // without breaking the test.
    EXPECT_EQ(c.Call("ackobj " + kRefrig + " !!notbase64").rfind("-ERR Malformed Base64", 0), 0u);
}

TEST_F(CommandsTest, DeletingInactiveMetricsRemovesOnlyLevelTen) {
    EXPECT_EQ(c.Call("delinactinst " + kDairyTemp).rfind("-ERR The metric is active", 0), 0u);
    // Main Incomer starts with two metrics, both inactive, so deleting by object must report 2 and
    // leave the object with no rows.
    EXPECT_EQ(c.CallRecords("ists2_1 " + kMeter + " Main Incomer").size(), 2u);
    EXPECT_EQ(c.Call("delinactobj " + kMeter + " " + B64("Main Incomer")),
              "+OK 2 inactive metrics deleted\r\n");
    EXPECT_EQ(c.Call("ists2_1 " + kMeter + " Main Incomer"), "+OK 0 Records\r\n");
    // The dock controller keeps its active door counter.
    const std::string dock = "{DE000000-0000-4000-8000-000000000005}";
    // deli works on a whole device and counts only the metrics it removed: here one, while the
    // active door counter stays as the only row.
    EXPECT_EQ(c.Call("deli " + dock), "+OK 1 inactive metrics deleted\r\n");
    auto left = c.CallRecords("ists2_1 " + dock + " Dock 12");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(Fields(left[0])[2], "Door Cycles");
}

// Metrics deleted before another in its object move it up: it is still found by its key, and
// the deleted ones are not.
TEST(CommandsLookupTest, AMetricIsFoundByItsKeyAfterDeletionsBeforeIt) {
    // Builds its own installation from a spec string instead of the demo, so the severities below
    // are all the test depends on.
    Installation ins = GenerateInstallation("groups=1,devices=2,objects=2,instances=4", 1, kStart);
    SimDevice& device = ins.groups[0].devices[1];
    auto& metrics = device.objects[1].instances;
    // Clearing every severity first makes the chosen ones the only inactive (10) and alarmed (5)
    // metrics: rows 0 and 1 go, row 3 has a level to acknowledge.
    for (auto& m : metrics) m.severity = 0;
    metrics[0].severity = metrics[1].severity = 10;
    metrics[3].severity = 5;
    // Copied out before ins is moved into the server: device and metrics refer into ins and must
    // not be read afterwards.
    const std::string deviceId = device.id, object = device.objects[1].name;
    const std::string deleted = metrics[1].key, moved = metrics[3].key;
    SimServer sim(std::move(ins));
    Client c(sim.Port());
    ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    // A count of 2 shows exactly rows 0 and 1 were removed, leaving the former rows 2 and 3.
    EXPECT_EQ(c.Call("delinactobj " + deviceId + " " + Base64Encode(object)),
              "+OK 2 inactive metrics deleted\r\n");
    EXPECT_EQ(c.Call("ackinst " + moved), "+OK Alarms acknowledged\r\n");
    const auto left = c.CallRecords("ists2_1 " + deviceId + " " + object);
    ASSERT_EQ(left.size(), 2u);
    // With two rows gone, the former row 3 is now row 1; its key matches and its level reads 0, so
    // the acknowledgement found it by key, not by old position.
    EXPECT_EQ(Fields(left[1])[1], moved);
    EXPECT_EQ(Fields(left[1])[11], "0");
    EXPECT_EQ(c.Call("ackinst " + deleted).rfind("-ERR Unknown instance", 0), 0u);
}

TEST_F(CommandsTest, OutOfServiceCascadesDownAndBack) {
    // In the device row field 8 is the out-of-service flag, in an object row field 4, in a metric
    // row field 12; setting it on the device sets it on all four of its objects and their metrics.
    EXPECT_EQ(c.Call("SetDevOOS " + kRefrig + " "), "+OK\r\n");  // the client's blank before CRLF
    EXPECT_EQ(Device(kNorthside, 0).at(8), "1");
    for (std::size_t o = 0; o < 4; ++o) EXPECT_EQ(Object(kRefrig, o).at(4), "1") << o;
    EXPECT_EQ(Instance(kRefrig, "Dairy Case", 1).at(12), "1");
    EXPECT_EQ(c.Call("unsetDevOOS " + kRefrig + " "), "+OK\r\n");
    EXPECT_EQ(Device(kNorthside, 0).at(8), "0");
    EXPECT_EQ(Instance(kRefrig, "Walk-in Cooler", 3).at(12), "0");

    EXPECT_EQ(c.Call("SetObjOOS " + kRefrig + " Walk-in Cooler"), "+OK\r\n");
    EXPECT_EQ(Object(kRefrig, 3).at(4), "1");
    EXPECT_EQ(Instance(kRefrig, "Walk-in Cooler", 2).at(12), "1");
    // Setting it on one object leaves its sibling at row 2 untouched.
    EXPECT_EQ(Object(kRefrig, 2).at(4), "0");  // its neighbour stays in service
    EXPECT_EQ(c.Call("unsetObjOOS " + kRefrig + " Walk-in Cooler"), "+OK\r\n");
    EXPECT_EQ(Instance(kRefrig, "Walk-in Cooler", 2).at(12), "0");

    // SetOOS marks one metric only: the compressor is row 1 of its object, and row 0 stays in
    // service.
    EXPECT_EQ(c.Call("SetOOS " + kCompressor), "+OK\r\n");
    EXPECT_EQ(Instance(kRefrig, "Freezer Aisle 3", 1).at(12), "1");
    EXPECT_EQ(Instance(kRefrig, "Freezer Aisle 3", 0).at(12), "0");
    EXPECT_EQ(c.Call("unsetOOS " + kCompressor), "+OK\r\n");
    EXPECT_EQ(Instance(kRefrig, "Freezer Aisle 3", 1).at(12), "0");
}

TEST_F(CommandsTest, ThresholdsRoundTripFieldForField) {
    auto before = Fields(c.CallRecords("GETTHRESHOLD " + kDairyTemp).at(0));
    // GETTHRESHOLD answers 20 fields: the key, then the settable values, then fields the
    // SetThreshold command below does not carry.
    ASSERT_EQ(before.size(), 20u);
    EXPECT_EQ(before[1], "1");
    EXPECT_EQ(before[5], "45.00");
    EXPECT_EQ(before[9], B64("Dairy case too warm"));
    EXPECT_EQ(before[16], "2");  // target band
    EXPECT_EQ(before[18], "38.00");

    // SetThreshold takes the key and 15 values; they come back at fields 1 to 15 with "true" as
    // "1" and numbers in two decimals, and the encoded ";" in the last message survives because it
    // travels as Base64.
    std::string set = "SetThreshold " + kDairyTemp + " true 2 39.50 41.00 44.25 true NULL " +
                      B64("Getting warm") + " NULL 31.00 29.00 26.50 NULL NULL " +
                      B64("Too cold; check");
    EXPECT_EQ(c.Call(set), "+OK Thresholds saved\r\n");
    auto after = Fields(c.CallRecords("GETTHRESHOLD " + kDairyTemp).at(0));
    const std::vector<std::string> expect = {kDairyTemp,
                                             "1",
                                             "2",
                                             "39.50",
                                             "41.00",
                                             "44.25",
                                             "1",
                                             "NULL",
                                             B64("Getting warm"),
                                             "NULL",
                                             "31.00",
                                             "29.00",
                                             "26.50",
                                             "NULL",
                                             "NULL",
                                             B64("Too cold; check"),
                                             "2",
                                             "0.00",
                                             "38.00",
                                             "33.00"};
    EXPECT_EQ(after, expect);

    // Each malformed set is refused with its own prefix; the second one gives upper thresholds
    // that are not in rising order.
    const std::pair<std::string, std::string> bad[] = {
        {"SetThreshold " + kDairyTemp +
             " maybe 2 1.00 2.00 3.00 false NULL NULL NULL 3.00 2.00 1.00 NULL NULL NULL",
         "-ERR Malformed SetThreshold: its flags"},
        {"SetThreshold " + kDairyTemp +
             " true 0 50.00 40.00 45.00 false NULL NULL NULL 3.00 2.00 1.00 NULL NULL NULL",
         "-ERR Upper thresholds"},
        {"SetThreshold " + kDairyTemp +
             " true 0 1.00 2.00 x false NULL NULL NULL 3.00 2.00 1.00 NULL NULL NULL",
         "-ERR Malformed SetThreshold: its thresholds"},
        {"SetThreshold " + kDairyTemp + " true 0 1 2", "-ERR Usage"},
    };
    for (auto& [cmd, prefix] : bad) EXPECT_EQ(c.Call(cmd).rfind(prefix, 0), 0u) << cmd;
    // Reading back after the refusals still gives the saved record, so a refused set changes
    // nothing.
    EXPECT_EQ(Fields(c.CallRecords("GETTHRESHOLD " + kDairyTemp).at(0)), expect);
}

TEST_F(CommandsTest, ChartOptionsRoundTripFieldForField) {
    // Nothing stored: defaults, or no record for a tracked metric.
    auto def = Fields(c.CallRecords("GET_CHARTING_OPTIONS " + kFreezerTemp).at(0));
    ASSERT_EQ(def.size(), 16u);
    // With nothing stored the metric gets a default record: field 0 is a blank, not the key.
    EXPECT_EQ(def[0], " ");
    EXPECT_EQ(def[8], "-1");
    EXPECT_EQ(c.Call("GET_CHARTING_OPTIONS " + kTag), "+OK 0 Records\r\n");

    // The reply to the get below shows the stored form: the NULL argument comes back as a blank
    // and a closing "0" is appended as the sixteenth field.
    EXPECT_EQ(c.Call("SET_CHARTING_OPTIONS " + kFreezerTemp + " " + kFreezerTemp +
                     " 1 2 20.00 -15.50 2.50 1 NULL 1 0 -1 1 0 -1 1"),
              "+OK Charting options saved\r\n");
    EXPECT_EQ(Fields(c.CallRecords("GET_CHARTING_OPTIONS " + kFreezerTemp).at(0)),
              (std::vector<std::string>{kFreezerTemp, "1", "2", "20.00", "-15.50", "2.50", "1", " ",
                                        "1", "0", "-1", "1", "0", "-1", "1", "0"}));
    // Chart type 9 is refused before the options are saved.
    EXPECT_EQ(c.Call("SET_CHARTING_OPTIONS " + kFreezerTemp + " x 9 2 1 0 2 0 NULL 1 0 -1 1 0 -1 1")
                  .rfind("-ERR Chart type", 0),
              0u);
    auto user = Fields(c.CallRecords("GET_USER_CHARTING_OPTIONS").at(0));
    EXPECT_EQ(user[1], "2");
    EXPECT_EQ(user[8], "1");   // target line
    EXPECT_EQ(user[11], "0");  // green
}

TEST_F(CommandsTest, NotesJoinTheEventJournal) {
    auto before = c.CallRecords("gnot " + kFreezerTemp + " 501");
    // Each gnot record has five fields: an id, the time, the author's user id, the event id and
    // the note markup.
    ASSERT_EQ(before.size(), 2u);
    auto f = Split(before[0], ";");
    ASSERT_EQ(f.size(), 5u);
    EXPECT_TRUE(ParseWireTime(f[1]));
    EXPECT_EQ(f[2], "{D0000000-0000-4000-8000-000000000001}");
    EXPECT_EQ(f[3], "501");
    EXPECT_EQ(f[4], "<NOTE severity=\"3\"><MSG>Technician called, ETA 30 minutes.</MSG></NOTE>");

    std::string note =
        "<NOTE severity=\"3\"><MSG>Moved stock<BR>to freezer 2</MSG><ACTION id=\"0\">Completed "
        "Action - Product moved to backup freezer</ACTION></NOTE>";
    EXPECT_EQ(c.Call("anot " + kFreezerTemp + " 501 " + B64(note)), "+OK Note added\r\n");
    auto after = c.CallRecords("gnot " + kFreezerTemp + " 501");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(Split(after[2], ";")[4], note);
    // A plain text is no note markup: refused, and when lenient kept as a note of its own
    // (";" cannot travel inside the record).
    EXPECT_EQ(c.Call("anot " + kFreezerTemp + " 501 " + B64("Called; waiting"))
                  .rfind("-ERR Malformed anot", 0),
              0u);
    // A second server with strict off, so the same plain text is accepted; the fixture's strict
    // server is left as it was.
    EngineOptions lenientOptions;
    lenientOptions.strict = false;
    SimServer lenientSim(Demo(), {}, lenientOptions);
    Client l(lenientSim.Port());
    l.Login("demo@example.com", "demo");
    EXPECT_EQ(l.Call("anot " + kFreezerTemp + " 501 " + B64("Called; waiting")),
              "+OK Note added\r\n");
    EXPECT_EQ(Split(l.CallRecords("gnot " + kFreezerTemp + " 501").at(2), ";")[4],
              "<NOTE severity=\"3\"><MSG>Called, waiting</MSG></NOTE>");
    // Event 501 belongs to the freezer metric, so the dairy metric cannot take a note on it.
    EXPECT_EQ(c.Call("anot " + kDairyTemp + " 501 " + B64(note)).rfind("-ERR Unknown event", 0),
              0u);
    EXPECT_EQ(c.Call("anot " + kFreezerTemp + " 501 NULL").rfind("-ERR Empty note", 0), 0u);
}

TEST_F(CommandsTest, EventUpdatesCloseAndResolve) {
    // The demo starts with four open events; an update closes one only when it carries a time.
    EXPECT_EQ(c.CallRecords("gaoe2").size(), 4u);
    EXPECT_EQ(c.Call("ueve " + kFreezerTemp + " 501 NULL"), "+OK Event updated\r\n");
    EXPECT_EQ(c.CallRecords("gaoe2").size(), 4u);  // no time: still open
    EXPECT_EQ(c.Call("ueve " + kFreezerTemp + " 501 " + B64("2024/03/15 11:58:00")),
              "+OK Event updated\r\n");
    auto open = c.CallRecords("gaoe2");
    EXPECT_EQ(open.size(), 3u);
    auto recent = Split(c.CallRecords("GetEvent 1003").at(0), ";");  // the freezer's
    // Event times are read back in month/day/year form with a 12-hour clock.
    EXPECT_EQ(recent[8], "3/15/2024 11:58:00 AM");

    // ueve2 also carries a resolution code and a message; code 7 below is refused.
    EXPECT_EQ(c.Call("ueve2 " + kTag + " 505 " + B64("2024-03-15 12:00:00") + " 3 " +
                     B64("Shipment was rejected.")),
              "+OK Event updated\r\n");
    EXPECT_EQ(c.CallRecords("gaoe2").size(), 2u);
    EXPECT_EQ(c.Call("ueve2 " + kTag + " 505 " + B64("NULL") + " 7 NULL")
                  .rfind("-ERR Resolution code", 0),
              0u);
    EXPECT_EQ(c.Call("ueve " + kTag + " 501 NULL").rfind("-ERR Unknown event", 0), 0u);
    EXPECT_EQ(
        c.Call("ueve " + kFreezerTemp + " 501 " + B64("yesterday")).rfind("-ERR Malformed time", 0),
        0u);
}

TEST_F(CommandsTest, EventQueriesFindTheRightEvents) {
    // Gives the first field (the event id) of the first record, or "none" when the reply has no
    // records.
    auto id = [&](const std::string& cmd) {
        auto r = c.CallRecords(cmd);
        return r.empty() ? std::string("none") : Split(r[0], ";")[0];
    };
    EXPECT_EQ(id("GetEvent 1003"), "501");  // a numeric instance id: its latest event
    EXPECT_EQ(id("GetEvent 99999"), "none");
    EXPECT_EQ(id("GetMostRecentEvent " + kTag), "505");
    EXPECT_EQ(id("GetMostRecentEventForDevice " + kRefrig), "503");
    EXPECT_EQ(id("GetMostRecentEventForObject " + kRefrig + " Dairy Case"), "502");
    EXPECT_EQ(id("GetMostRecentEventForObject " + kMeter + " Main Incomer"), "none");
    // Events of a chart's range: the dairy event of yesterday only in a range that holds it.
    auto range = [&](const std::string& from, const std::string& to) {
        return c.CallRecords("geve2 " + kDairyTemp + " " + B64(from) + " " + B64(to)).size();
    };
    // Times may be sent unpadded; the dairy event of the 14th is found only by the range that
    // contains it.
    EXPECT_EQ(range("2024-03-14 0:0:0", "2024-03-14 23:59:59"), 1u);
    EXPECT_EQ(range("2024-03-15 0:0:0", "2024-03-15 23:59:59"), 0u);
    EXPECT_EQ(c.Call("geve2 " + kDairyTemp + " " + B64("junk") + " NULL").rfind("-ERR", 0), 0u);
}

TEST_F(CommandsTest, ShipmentsAndTheirProperties) {
    auto sh = Fields(c.CallRecords("GETSHIPMENTFOREVENT 505").at(0));
    EXPECT_EQ(sh, (std::vector<std::string>{"505", "55012", "Green Valley Farms", "Plant 3",
                                            "Eastern Cold Chain", "DC 4", "Northside Market"}));
    EXPECT_EQ(c.Call("GETSHIPMENTFOREVENT 501"), "+OK 0 Records\r\n");
    EXPECT_EQ(c.Call("ADDSHIPPROP 505 temp2 41.5"), "+OK\r\n");
    EXPECT_EQ(c.Call("DELSHIPPROP 505 temp1"), "+OK\r\n");
    EXPECT_EQ(c.Call("ADDSHIPPROP 999 temp2 1").rfind("-ERR Unknown event", 0), 0u);
    // The loop thread owns the engine while it runs, so the server is stopped before its state is
    // read directly.
    sim.Stop();
    auto& props = sim.engine().Inst().events[4].shipmentProperties;
    // After the add and the delete exactly one property remains, the added pair as sent.
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props[0], std::make_pair(std::string("temp2"), std::string("41.5")));
}

TEST_F(CommandsTest, StickyNotesByScopeCreatedAndDeleted) {
    auto ids = [&](const std::string& cmd) {
        std::vector<std::string> out;
        for (auto& r : c.CallRecords(cmd)) out.push_back(Split(r, ";")[0]);
        return out;
    };
    // GSN takes a metric key, three further filters and a device with an optional object; a device
    // lists every note under it, an object narrows that to its own.
    EXPECT_EQ(ids("GSN " + kFreezerTemp + " NULL NULL NULL NULL"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ids("GSN NULL NULL NULL " + kRefrig + " NULL"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(ids("GSN NULL NULL NULL " + kRefrig + " Dairy Case"),
              (std::vector<std::string>{"4"}));

    auto note = Split(c.CallRecords("GSN " + kFreezerTemp + " NULL NULL NULL NULL").at(1), ";");
    ASSERT_EQ(note.size(), 11u);
    EXPECT_EQ(note[3], kFreezerTemp);
    // A ";" inside a note travels as %3B, since a plain ";" would split the record.
    EXPECT_EQ(note[4], "<SN><MSG>Seal replaced%3B watch the recovery</MSG></SN>");
    EXPECT_EQ(note[6], "Freezer Aisle 3");
    EXPECT_EQ(note[8], "Freezer Temperature");
    EXPECT_EQ(note[9], "Store 101 Refrigeration");

    std::string text = "<SN><MSG>Line one%3B more<BR>Line two</MSG></SN>";
    std::string r = c.Call("ASN " + kFreezerTemp + " " + B64("03/15/2024 11:30:00") + " " +
                           B64(text) + " NULL NULL");
    // ASN answers the new note's id; ids keep counting, so the next note gets 7.
    ASSERT_EQ(r, "+OK 6\r\n");
    auto inRange = c.CallRecords("GSNU " + kFreezerTemp + " " + B64("2024-03-15 0:0:0") + " " +
                                 B64("2024-03-15 23:59:59"));
    ASSERT_EQ(inRange.size(), 3u);
    EXPECT_EQ(Split(inRange[2], ";")[4], text);
    EXPECT_EQ(Split(inRange[2], ";")[1], "3/15/2024 11:30:00 AM");
    EXPECT_EQ(c.Call("ASN NULL " + B64("03/15/2024 11:31:00") + " " +
                     B64("<SN><MSG>Object note</MSG></SN>") + " " + kRefrig + " Produce Case"),
              "+OK 7\r\n");
    EXPECT_EQ(ids("GSN NULL NULL NULL " + kRefrig + " Produce Case"),
              (std::vector<std::string>{"7"}));

    // Deleting the same id twice: the second call finds nothing and is refused.
    EXPECT_EQ(c.Call("DSN 6"), "+OK Sticky note deleted\r\n");
    EXPECT_EQ(c.Call("DSN 6").rfind("-ERR Unknown sticky note", 0), 0u);
    EXPECT_EQ(ids("GSN " + kFreezerTemp + " NULL NULL NULL NULL"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(c.Call("ASN " + kFreezerTemp + " " + B64("13/45/2024 99:00:00") + " " +
                     B64("<SN><MSG>x</MSG></SN>") + " NULL NULL")
                  .rfind("-ERR Malformed note time", 0),
              0u);
}

TEST_F(CommandsTest, UsersCommandsAndSiteMaps) {
    // gusr finds a user by its id; field 2 of the row is the login.
    auto user = c.CallRecords("gusr {D0000000-0000-4000-8000-000000000005}");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(Fields(user[0])[2], "qa@example.com");
    EXPECT_EQ(c.Call("gusr {00000000-0000-4000-8000-000000000000}").rfind("-ERR Unknown user", 0),
              0u);

    // gcmd answers on its status line, not as records: the device's command names separated by
    // ";".
    EXPECT_EQ(c.Call("gcmd " + kRefrig), "+OK on;off;\r\n");
    EXPECT_EQ(c.Call("scmd " + kRefrig + " " + B64("On")), "+OK Command sent\r\n");
    EXPECT_EQ(c.Call("scmd " + kFreezerTemp + " " + B64("Off")), "+OK Command sent\r\n");
    // Commands go to devices and metrics; a group id is refused.
    EXPECT_EQ(c.Call("scmd " + kNorthside + " " + B64("On")).rfind("-ERR", 0), 0u);

    auto site = c.CallRecords("get_sitemapinfo " + kRefrig);
    ASSERT_EQ(site.size(), 1u);
    auto f = Fields(site[0]);
    EXPECT_TRUE(IsGuid(f[0]) && IsGuid(f[1]));
    // A device without a site map answers an empty record list, not an error.
    EXPECT_EQ(c.Call("get_sitemapinfo " + kHvac), "+OK 0 Records\r\n");

    sim.Stop();
    auto& ins = sim.engine().Inst();
    // Each command is stored in its decoded text on the node it was sent to, the device and the
    // metric separately.
    EXPECT_EQ(ins.groups[0].devices[0].commandsReceived, (std::vector<std::string>{"On"}));
    EXPECT_EQ(ins.groups[0].devices[0].objects[1].instances[0].commandsReceived,
              (std::vector<std::string>{"Off"}));
}

TEST_F(CommandsTest, UnknownCommandsAndBadArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {"frobnicate", "-ERR Unknown command frobnicate"},
        {"hsts3", "-ERR Usage: hsts3"},
        {"hist " + kDairyTemp + " 5 0", "-ERR Unknown period"},
        {"hist " + kDairyTemp + " 0 3", "-ERR Period and day offset"},
        {"GetEvent abc", "-ERR Usage: GetEvent"},
        {"DSN", "-ERR Usage: DSN"},
        {"gnot " + kFreezerTemp + " x", "-ERR Usage: gnot"},
        {"HIST_DR2 " + kDairyTemp + " " + B64("2024-03-10") + " " + B64("2024-03-01"),
         "-ERR Malformed date range"},
    };
    // Only the prefix of each error is compared, so the wording after it may change freely.
    for (auto& [cmd, prefix] : cases) EXPECT_EQ(c.Call(cmd).rfind(prefix, 0), 0u) << cmd;
}

}  // namespace
}  // namespace torvin::sim::testing
