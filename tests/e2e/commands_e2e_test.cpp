// The user commands against tms-sim: the exact request lines in the sim's audit, and the effect
// seen after a reload of the tree (or a read of what was written).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <set>

#include "chart/chart_model.h"
#include "chart/chart_window_logic.h"
#include "cli/user_command_cli.h"
#include "connection/commands/user_commands.h"
#include "e2e/e2e_client.h"
#include "events/compliance_journal.h"
#include "events/event_requests.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;
using cli::ExpandMode;

const std::string kStore = "Northside Market/Store 101 Refrigeration";
const std::string kFreezer = kStore + "/Low-temperature reach-ins/Freezer Temperature";

class CommandsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimProcess>(TMS_SIM_PATH, std::vector<std::string>{"--demo"});
        ASSERT_FALSE(sim->Failed()) << sim->Error();
        ClientConfig cfg;
        cfg.port = sim->Port();
        cfg.expand = expand;
        cfg.recoveryPause = std::chrono::milliseconds(200);
        client = std::make_unique<E2EClient>(cfg, cli::SplitNodePath(kFreezer));
        client->Start();
        auto snap = client->WaitComplete();
        ASSERT_TRUE(snap);
        last = *snap;
    }

    // Looks up a node by display-name path or id in the latest snapshot. A miss is recorded as a
    // test failure, and a reference to a static empty view is returned so callers can still read
    // fields from the result.
    const cli::NodeView& Node(const std::string& path) {
        const cli::NodeView* n = cli::FindNode(last, path);
        EXPECT_TRUE(n) << path;
        static const cli::NodeView none;
        return n ? *n : none;
    }

    // Queues the command and waits for its final outcome.
    CommandOutcome Run(C command, NodeKey key, std::shared_ptr<CommandParam> param = nullptr) {
        // Outcomes already present before queuing are skipped, so only outcomes that arrive after
        // this command was queued are considered.
        const std::size_t before = client->host.Outcomes().size();
        if (param)
            client->thread->Queue(command, key, param);
        else
            client->thread->Queue(command, key);
        CommandOutcome out;
        // Takes the first new outcome that is not WillRetry, so a command that fails and is
        // retried is waited on until its final Done, Refused or NothingSent result.
        EXPECT_TRUE(Eventually([&] {
            std::vector<CommandOutcome> o = client->host.Outcomes();
            for (std::size_t i = before; i < o.size(); ++i) {
                if (o[i].result == R::WillRetry) continue;
                out = o[i];
                return true;
            }
            return false;
        }));
        return out;
    }

    // The next complete tree after a reload.
    cli::TreeSnapshot Reload() {
        // Passes the refresh value of the tree held so far. If no tree arrives, `last` is left
        // unchanged and is still returned, so callers get the old tree along with the recorded
        // failure.
        auto snap = client->WaitComplete(last.refresh);
        EXPECT_TRUE(snap);
        if (snap) last = *snap;
        return last;
    }

    // The audit lines whose command starts with `word` + " ".
    std::vector<std::string> Sent(const std::string& word) {
        std::vector<std::string> out;
        for (const SimProcess::Entry& e : sim->Audit())
            if (e.command.rfind(word + " ", 0) == 0) out.push_back(e.command);
        return out;
    }

    // SetUp reads this at client creation, so a derived fixture must change it in its constructor,
    // which runs before SetUp.
    ExpandMode expand = ExpandMode::Path;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<E2EClient> client;
    // The most recent complete tree. Node, Reload and the table's effect checks all read it, and
    // it changes only in SetUp and Reload.
    cli::TreeSnapshot last;
};

TEST_F(CommandsE2E, AcknowledgingClearsTheAlarm) {
    const cli::NodeView freezer = Node(kFreezer);
    // Precondition from the demo data: the freezer starts with an alarm, otherwise the later level
    // of 0 would prove nothing.
    ASSERT_GT(freezer.alarmLevel, 0);
    EXPECT_EQ(Run(C::ACK_INSTANCE_ALARMS, freezer.item).result, R::Done);
    EXPECT_EQ(Sent("ackinst"), std::vector<std::string>{"ackinst " + std::string(freezer.id())});
    // Find is given the node's key on the reloaded tree and is dereferenced directly, so the
    // freezer must still exist after the acknowledgement.
    EXPECT_EQ(Reload().Find(freezer.key())->alarmLevel, 0);
}

TEST_F(CommandsE2E, OutOfServiceCascadesAndComesBack) {
    const cli::NodeView store = Node(kStore);
    EXPECT_EQ(Run(C::SET_DEVICE_OOS, store.item).result, R::Done);
    // The blank before the line end is part of the form.
    EXPECT_EQ(Sent("SetDevOOS"),
              std::vector<std::string>{"SetDevOOS " + std::string(store.id()) + " "});
    Reload();
    // Counts the nodes under the store so the cascade is shown to reach more than a handful of
    // nodes, not only the store itself.
    int under = 0;
    for (const cli::NodeView& n : last.nodes) {
        const std::vector<std::string> path = last.PathOf(n);
        // PathOf yields display names from the root. Paths shorter than two names are the roots
        // and cannot lie under the store.
        if (path.size() < 2 || path[0] != "Northside Market" ||
            path[1] != "Store 101 Refrigeration")
            continue;
        EXPECT_TRUE(n.outOfService) << n.key();
        ++under;
    }
    EXPECT_GT(under, 5);

    EXPECT_EQ(Run(C::UNSET_DEVICE_OOS, store.item).result, R::Done);
    EXPECT_EQ(Sent("unsetDevOOS"),
              std::vector<std::string>{"unsetDevOOS " + std::string(store.id()) + " "});
    Reload();
    for (const cli::NodeView& n : last.nodes) {
        const std::vector<std::string> path = last.PathOf(n);
        // Only the second path name is matched here, so any node under a store of that name must
        // be back in service.
        if (path.size() >= 2 && path[1] == "Store 101 Refrigeration") {
            EXPECT_FALSE(n.outOfService) << n.key();
        }
    }
}

TEST_F(CommandsE2E, ANoteWithACheckedActionAppearsInTheJournal) {
    // Event 501 is an open event in the demo data. Its instance id and number form the anot line
    // below.
    const EventRecord* event = cli::FindEvent(last, 501);
    ASSERT_TRUE(event);
    std::string error;
    // Action 1 ("Door seal replaced") does not close the event.
    std::shared_ptr<EventNoteParam> note =
        cli::BuildNoteParam(*event, "Gasket checked; ok", {1}, false, error);
    ASSERT_TRUE(note) << error;
    // The expected text shows the semicolon in "Gasket checked; ok" written as a comma, and the
    // checked action 1 written as a Completed Action element with its text.
    EXPECT_EQ(note->noteText,
              "<NOTE severity=\"3\"><MSG>Gasket checked, ok</MSG><ACTION id=\"1\">Completed "
              "Action - Door seal replaced</ACTION></NOTE>");
    EXPECT_EQ(Run(C::SEND_CREATE_NOTE, kNoNodeKey, note).result, R::Done);
    EXPECT_EQ(Sent("anot"), std::vector<std::string>{"anot " + event->instanceId + " 501 " +
                                                     B64Arg(note->noteText)});
    // The note was built with `false`, so no update-event line may follow it. The trailing blank
    // in Sent means only exact "ueve" lines are counted here.
    EXPECT_TRUE(Sent("ueve").empty());

    client->thread->RequestEventJournal(*event);
    ASSERT_TRUE(Eventually([&] { return !client->host.Journals().empty(); }));
    // The newest journal reply is a pair: whether the request succeeded, and the journal text or
    // an error.
    const auto [ok, text] = client->host.Journals().back();
    ASSERT_TRUE(ok) << text;
    // In the journal, the note's message is followed by CRLF and the completed action on a line
    // starting with "* ".
    EXPECT_NE(text.find("Gasket checked, ok\r\n* Completed Action - Door seal replaced"),
              std::string::npos)
        << text;
}

TEST_F(CommandsE2E, AStickyNoteOfTwoLinesWithASemicolonRoundTrips) {
    const cli::NodeView freezer = Node(kFreezer);
    auto note = std::make_shared<StickyNoteParam>();
    // The text holds both a semicolon and a CRLF, the two things the wire form escapes.
    note->text = "Defrost at 3; check again\r\nCalled the technician";
    std::optional<std::tm> t = ParseStickyNoteTime("02/03/2021 14:05:09");
    ASSERT_TRUE(t);
    note->time = *t;
    EXPECT_EQ(Run(C::SEND_CREATE_STICKYNOTE, freezer.item, note).result, R::Done);
    // On the wire the semicolon becomes %3B and the CRLF becomes <BR> inside the SN element. The
    // time and body are each sent base64-encoded, followed by two NULL fields.
    EXPECT_EQ(Sent("ASN"),
              std::vector<std::string>{
                  "ASN " + std::string(freezer.id()) + " " + B64Arg("02/03/2021 14:05:09") + " " +
                  B64Arg("<SN><MSG>Defrost at 3%3B check again<BR>Called the technician</MSG>"
                         "</SN>") +
                  " NULL NULL"});

    EXPECT_EQ(Run(C::SHOW_STICKYNOTES, freezer.item).result, R::Done);
    ASSERT_FALSE(client->host.StickyNoteLists().empty());
    bool found = false;
    const std::vector<StickyNoteRecord> notes = client->host.StickyNoteLists().back();
    // The note read back must equal the original text exactly, so the %3B and <BR> escapes must be
    // undone on the way back.
    for (const StickyNoteRecord& n : notes) found = found || n.text == note->text;
    EXPECT_TRUE(found);
}

TEST_F(CommandsE2E, AThresholdSetReadsBackFieldForField) {
    const cli::NodeView freezer = Node(kFreezer);
    auto set = std::make_shared<ThresholdParam>();
    set->thresholds.enabled = true;
    set->thresholds.mode = 2;
    set->thresholds.values = {12.5, 20, 30.25, 0, -5, -10};
    EXPECT_EQ(Run(C::SETTHRESHOLD, freezer.item, set).result, R::Done);
    // SetThresholdText builds the full request text. The audit records it without its last two
    // characters, hence the substr.
    const std::string wire = SetThresholdText(std::string(freezer.id()), set->thresholds);
    EXPECT_EQ(Sent("SetThreshold"), std::vector<std::string>{wire.substr(0, wire.size() - 2)});

    EXPECT_EQ(Run(C::EDITTHRESHOLD, freezer.item).result, R::Done);
    ASSERT_FALSE(client->host.ThresholdEditors().empty());
    const std::string editor = client->host.ThresholdEditors().back();
    ChartModel model(ChartInstance{});
    // The editor reply is parsed from just after its first '|'. If there is no '|', npos + 1 wraps
    // to 0 and the whole reply is parsed.
    ASSERT_TRUE(model.ParseThreshold(editor.substr(editor.find('|') + 1)));
    const InstanceThresholds& got = model.instance.thresholds;
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.mode, 2);
    // All six values are compared by index, including the fractional and negative ones, so none is
    // dropped, reordered or rounded on the way back.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got.values[i], set->thresholds.values[i]) << i;
}

TEST_F(CommandsE2E, ACommandTheConnectionFailedUnderIsSentAgainAfterTheReconnect) {
    const cli::NodeView freezer = Node(kFreezer);
    // Half of the acknowledgement's reply, then the connection closes; new connections are
    // refused until the fault is cleared, so the command goes again only after that.
    ASSERT_EQ(sim->Control("fault refuse=60 drop-in=ackinst").rfind("+OK", 0), 0u);
    // Outcomes are watched directly instead of through Run, because Run skips the WillRetry
    // outcome this test needs to see.
    const std::size_t before = client->host.Outcomes().size();
    client->thread->Queue(C::ACK_INSTANCE_ALARMS, freezer.item);
    ASSERT_TRUE(Eventually([&] {
        std::vector<CommandOutcome> o = client->host.Outcomes();
        return o.size() > before && o[before].result == R::WillRetry;
    }));
    ASSERT_EQ(sim->Control("clear").rfind("+OK", 0), 0u);
    ASSERT_TRUE(Eventually([&] {
        std::vector<CommandOutcome> o = client->host.Outcomes();
        // More than one new outcome must exist, the WillRetry and the final one, and the last must
        // be this command's Done.
        return o.size() > before + 1 && o.back().command == C::ACK_INSTANCE_ALARMS &&
               o.back().result == R::Done;
    }));
    // Sent on two sessions: the first broke, the second (after the login) answered.
    std::vector<int> sessions;
    // Audit entries carry the session they arrived on. The identical ackinst line must appear once
    // on each of two different sessions.
    for (const SimProcess::Entry& e : sim->Audit())
        if (e.command == "ackinst " + std::string(freezer.id())) sessions.push_back(e.session);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_EQ(Reload().Find(freezer.key())->alarmLevel, 0);
}

TEST_F(CommandsE2E, ARefusedCommandIsReportedNotRepeated) {
    const cli::NodeView freezer = Node(kFreezer);
    // With this fault the sim answers scmd with an error reply, which the client reports as
    // Refused instead of retrying.
    ASSERT_EQ(sim->Control("fault err=scmd").rfind("+OK", 0), 0u);
    auto p = std::make_shared<DeviceCommandParam>();
    p->command = "On";
    const CommandOutcome o = Run(C::SEND_COMMAND_REQUEST, freezer.item, p);
    EXPECT_EQ(o.result, R::Refused);
    EXPECT_NE(o.reply.find("-ERR"), std::string::npos);
    // Waiting for the next complete tree before reading the audit means a repeat sent in that time
    // would show up as a second scmd line.
    Reload();
    EXPECT_EQ(Sent("scmd"),
              std::vector<std::string>{"scmd " + std::string(freezer.id()) + " " + B64Arg("On")});
}

// The whole demo installation loaded, for commands on nodes off the freezer's path.
class CommandTableE2E : public CommandsE2E {
  protected:
    // Loading the whole tree lets the table address nodes anywhere in the demo installation, not
    // only along the freezer's path.
    CommandTableE2E() { expand = ExpandMode::All; }

    bool Has(const std::string& target) { return cli::FindNode(last, target) != nullptr; }
};

const std::string kDevice = "{DE000000-0000-4000-8000-000000000001}";
const std::string kMeter = "{DE000000-0000-4000-8000-000000000003}";
const std::string kDock = "{DE000000-0000-4000-8000-000000000005}";
const std::string kTrailer = "{DE000000-0000-4000-8000-000000000004}";
// Builds an instance id by putting the two given characters before the closing brace, e.g.
// Instance("07") ends in "07}".
std::string Instance(const char* last) {
    return std::string("{1A000000-0000-4000-8000-0000000000") + last + "}";
}

// Rows run in order on one server, each on nodes the rows before it left alone (or left as
// it expects), so every effect is that of its own row.
TEST_F(CommandTableE2E, EachCommandSendsItsLinesAndTakesEffect) {
    struct Row {
        const char* name;
        C command;
        std::string node;  // an id or a path of display names; empty for no node
        std::shared_ptr<CommandParam> param;
        // Compared exactly and in order against the audit lines since the row began, counting only
        // lines whose first word is one of these lines' first words.
        std::vector<std::string> lines;  // the audit lines of the words they start with
        R result;
        // Runs after the row's refresh, if the row triggers one, so it reads `last` as the command
        // left it. Null when only the sent lines are checked.
        std::function<void()> effect;  // after the next complete tree
    };
    const std::string dairy = kStore + "/Multi-deck dairy, aisle 1";
    const std::string produce = kStore + "/Wet rack with misting";
    const std::string dairyTemp = Instance("01");
    const std::string fan = Instance("0A");
    // Today's local date as YYYY-MM-DD. The instance out-of-service row expects its chart's event
    // request for the whole of this day.
    const std::string today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    }();

    // The row below expects these fields on the wire as name, type, scaling, then yMax, yMin and
    // stdevClip with two decimals (50 gives 50.00, -2.5 gives -2.50), normalize as 1, NULL, then
    // the line settings.
    auto chartOptions = std::make_shared<ChartOptionsParam>();
    chartOptions->options.name = dairyTemp;
    chartOptions->options.chartType = 1;
    chartOptions->options.scaling = 3;
    chartOptions->options.yMax = 50;
    chartOptions->options.yMin = -2.5;
    chartOptions->options.stdevClip = 2;
    chartOptions->options.normalize = true;
    // By line index; the wire puts the target line first.
    chartOptions->options.lineSettings = {1, 1, 0, -1, -1, 0, 1};
    // Note id 1 is deleted by number alone; the row sends "DSN 1" and then checks that
    // Instance("03") no longer lists it.
    auto deleteNote = std::make_shared<StickyNoteParam>();
    deleteNote->noteId = 1;
    // Without a resolution the update goes out as ueve with a base64 NULL. The resolve parameter
    // below, with code 2 and a text, goes out as ueve2.
    auto update = std::make_shared<EventNoteParam>();
    update->instanceKey = Instance("05");
    update->eventId = 503;
    auto resolve = std::make_shared<EventNoteParam>();
    resolve->instanceKey = Instance("07");
    resolve->eventId = 504;
    resolve->resolutionCode = 2;
    resolve->resolutionText = "Sensor replaced; reading ok";
    auto shipment = std::make_shared<ShipmentPropertiesParam>();
    shipment->eventId = 505;
    // The expected lines show the empty temp1 sent as a DELSHIPPROP and the lines ordered temp1,
    // temp2, temp3 instead of in the order given here.
    shipment->properties = {{"temp3", "38.1"}, {"temp1", ""}, {"temp2", "41.2"}};
    auto off = std::make_shared<DeviceCommandParam>();
    off->command = "Off";

    // A node missing from the tree gives -1, so a check for level 0 fails instead of passing by
    // default.
    auto level = [&](const std::string& target) {
        const cli::NodeView* n = cli::FindNode(last, target);
        return n ? n->alarmLevel : -1;
    };
    auto outOfService = [&](const std::string& target) {
        const cli::NodeView* n = cli::FindNode(last, target);
        return n && n->outOfService;
    };
    // Chart reloads of `key` since the row began.
    std::ptrdiff_t reloadsBefore = 0;
    // ReloadedCharts accumulates over the whole test, so the count is taken against the baseline
    // stored at the start of each row.
    auto reloads = [&](const std::string& key) {
        const std::vector<std::string> r = client->host.ReloadedCharts();
        return std::count(r.begin(), r.end(), key);
    };
    auto reloaded = [&](const std::string& key) { return reloads(key) - reloadsBefore; };
    // The event id of the newest compliance event the host received, or -1 if none has arrived
    // yet.
    auto lastEvent = [&] {
        const std::vector<EventRecord> e = client->host.ComplianceEvents();
        return e.empty() ? -1 : e.back().eventId;
    };

    // With a chart window open for dairyTemp, the chart-options row has a chart to reload and the
    // instance out-of-service row sends geve2. Instance("05") has no window, so its chart-options
    // row sends nothing.
    client->thread->RegisterChartWindow(dairyTemp);
    // The dialog row sends this answer, which is why its second expected line is an scmd of base64
    // "On".
    client->host.AddCommandAnswer("On");
    // Order matters: the object and device delete rows rely on Instance("0D") already being gone
    // and Instance("10") surviving its refused delete.
    const std::vector<Row> rows = {
        {"ack object",
         C::ACK_OBJECT_ALARMS,
         produce,
         nullptr,
         {"ackobj " + kDevice + " " + B64Arg("Produce Case")},
         R::Done,
         [&] { EXPECT_EQ(level(produce), 0); }},
        {"ack instance",
         C::ACK_INSTANCE_ALARMS,
         Instance("07"),
         nullptr,
         {"ackinst " + Instance("07")},
         R::Done,
         [&] { EXPECT_EQ(level(Instance("07")), 0); }},
        {"ack device",
         C::ACKALARMS,
         kDevice,
         nullptr,
         {"ackh " + kDevice},
         R::Done,
         [&] {
             // Acknowledging at device level also clears Instance("03") beneath it.
             EXPECT_EQ(level(kDevice), 0);
             EXPECT_EQ(level(Instance("03")), 0);
         }},
        {"object out of service",
         C::SET_OBJECT_OOS,
         dairy,
         nullptr,
         {"SetObjOOS " + kDevice + " Dairy Case"},
         R::Done,
         [&] {
             // The object out-of-service reaches its instance 02 but not the produce object under
             // the same device.
             EXPECT_TRUE(outOfService(dairy));
             EXPECT_TRUE(outOfService(Instance("02")));
             EXPECT_FALSE(outOfService(produce));
         }},
        {"object back in service",
         C::UNSET_OBJECT_OOS,
         dairy,
         nullptr,
         {"unsetObjOOS " + kDevice + " Dairy Case"},
         R::Done,
         [&] {
             EXPECT_FALSE(outOfService(dairy));
             EXPECT_FALSE(outOfService(Instance("02")));
         }},
        {"instance out of service",
         C::SET_INSTANCE_OOS,
         dairyTemp,
         nullptr,
         // Its open chart (never asked for data: today's) gets the event that marks it.
         {"SetOOS " + dairyTemp, "geve2 " + dairyTemp + " " + B64Arg(today + " 0:0:0") + " " +
                                     B64Arg(today + " 23:59:59")},
         R::Done,
         [&] {
             // Unlike the object row, this leaves Instance("02") in service, and the open chart
             // gets an update entry of the form key:4.
             EXPECT_TRUE(outOfService(dairyTemp));
             EXPECT_FALSE(outOfService(Instance("02")));
             const std::vector<std::string> updates = client->host.ChartUpdates();
             EXPECT_NE(std::find(updates.begin(), updates.end(), dairyTemp + ":4"), updates.end());
         }},
        {"instance back in service",
         C::UNSET_INSTANCE_OOS,
         dairyTemp,
         nullptr,
         {"unsetOOS " + dairyTemp},
         R::Done,
         [&] { EXPECT_FALSE(outOfService(dairyTemp)); }},
        {"delete an inactive instance",
         C::DELETE_INACTIVE_INSTANCE,
         Instance("0D"),
         nullptr,
         {"delinactinst " + Instance("0D")},
         R::Done,
         [&] {
             // Instance("0C") must survive here because the next delete row, on the meter object,
             // is what removes it.
             EXPECT_FALSE(Has(Instance("0D")));
             EXPECT_TRUE(Has(Instance("0C")));
         }},
        {"an active instance is not inactive",
         C::DELETE_INACTIVE_INSTANCE,
         Instance("10"),
         nullptr,
         {"delinactinst " + Instance("10")},
         R::Refused,
         [&] { EXPECT_TRUE(Has(Instance("10"))); }},
        {"delete the inactive of an object",
         C::DELETE_INACTIVE_OBJECT,
         "Northside Market/Store 101 Energy Meter/Whole store",
         nullptr,
         {"delinactobj " + kMeter + " " + B64Arg("Main Incomer")},
         R::Done,
         [&] { EXPECT_FALSE(Has(Instance("0C"))); }},
        {"delete the inactive of a device",
         C::DELETEINACTIVE,
         kDock,
         nullptr,
         {"deli " + kDock},
         R::Done,
         [&] {
             // Instance("10") survives because the earlier row showed it is active, even though
             // its device's inactive instances were deleted.
             EXPECT_FALSE(Has(Instance("11")));
             EXPECT_TRUE(Has(Instance("10")));
         }},
        {"chart options",
         C::SET_CHARTING_OPTIONS,
         dairyTemp,
         chartOptions,
         {"SET_CHARTING_OPTIONS " + dairyTemp + " " + dairyTemp +
          " 1 3 50.00 -2.50 2.00 1 NULL 1 1 1 0 -1 -1 0"},
         R::Done,
         [&] { EXPECT_GE(reloaded(dairyTemp), 1); }},
        {"chart options without a chart",
         C::SET_CHARTING_OPTIONS,
         Instance("05"),
         chartOptions,
         {},
         R::NothingSent,
         nullptr},
        {"delete a sticky note",
         C::DELETE_STICKYNOTE,
         "",
         deleteNote,
         {"DSN 1"},
         R::Done,
         [&] {
             // A nested Run. Its audit lines come after this row's lines were gathered, and the
             // next row takes a fresh audit baseline.
             EXPECT_EQ(Run(C::SHOW_STICKYNOTES, Node(Instance("03")).item).result, R::Done);
             const auto lists = client->host.StickyNoteLists();
             ASSERT_FALSE(lists.empty());
             for (const StickyNoteRecord& n : lists.back()) EXPECT_NE(n.noteId, 1);
         }},
        {"update an event",
         C::SEND_UPDATE_EVENT,
         "",
         update,
         {"ueve " + Instance("05") + " 503 " + B64Arg("NULL")},
         R::Done,
         // Without a time the event stays open.
         [&] { EXPECT_TRUE(cli::FindEvent(last, 503)); }},
        {"resolve an event",
         C::SEND_UPDATE_EVENT,
         "",
         resolve,
         {"ueve2 " + Instance("07") + " 504 " + B64Arg("NULL") + " 2 " +
          B64Arg("Sensor replaced; reading ok")},
         R::Done,
         [&] { EXPECT_TRUE(cli::FindEvent(last, 504)); }},
        {"resolution code out of range",
         C::SEND_UPDATE_EVENT,
         "",
         [&] {
             // A copy of the resolve parameter with code 6. The client rejects the code before
             // sending, giving NothingSent and no lines.
             auto p = std::make_shared<EventNoteParam>(*resolve);
             p->resolutionCode = 6;
             return p;
         }(),
         {},
         R::NothingSent,
         nullptr},
        {"last event of an instance",
         C::EDIT_LAST_EVENT,
         Instance("03"),
         nullptr,
         {"GetMostRecentEvent " + Instance("03")},
         R::Done,
         [&] { EXPECT_EQ(lastEvent(), 501); }},
        {"last event of an object",
         C::EDIT_LAST_EVENT,
         kStore + "/Back room",
         nullptr,
         {"GetMostRecentEventForObject " + kDevice + " Walk-in Cooler"},
         R::Done,
         [&] { EXPECT_EQ(lastEvent(), 504); }},
        {"last event of a device",
         C::EDIT_LAST_EVENT,
         kTrailer,
         nullptr,
         {"GetMostRecentEventForDevice " + kTrailer},
         R::Done,
         [&] { EXPECT_EQ(lastEvent(), 505); }},
        {"the chart of an event",
         C::SHOW_CHART_FOR_EVENT,
         Instance("03"),
         nullptr,
         {"GetEvent 1003"},
         R::Done,
         [&] {
             // The instance's open event, its chart at the event's day.
             EXPECT_EQ(lastEvent(), 501);
             // One chart is opened, named key@date. The date part adds 11 characters, e.g.
             // "@2021-02-03".
             const std::vector<std::string> opened = client->host.OpenedCharts();
             ASSERT_EQ(opened.size(), 1u);
             EXPECT_EQ(opened[0].substr(0, opened[0].find('@')), Instance("03"));
             EXPECT_EQ(opened[0].size(), Instance("03").size() + 11);  // "@YYYY-MM-DD"
         }},
        {"manual temperatures",
         C::SHIPMENT_PROPERTIES,
         "",
         shipment,
         {"DELSHIPPROP 505 temp1", "ADDSHIPPROP 505 temp2 41.2", "ADDSHIPPROP 505 temp3 38.1"},
         R::Done,
         nullptr},
        {"a command",
         C::SEND_COMMAND_REQUEST,
         fan,
         off,
         {"scmd " + fan + " " + B64Arg("Off")},
         R::Done,
         nullptr},
        {"the command dialog",
         C::MAKE_COMMAND_REQUEST,
         fan,
         nullptr,
         {"gcmd " + fan, "scmd " + fan + " " + B64Arg("On")},
         R::Done,
         [&] { EXPECT_EQ(client->host.CommandDialogReplies().size(), 1u); }},
        {"site map",
         C::VIEW_SITEMAP,
         kDevice,
         nullptr,
         {"get_sitemapinfo " + kDevice},
         R::Done,
         [&] {
             // The site map reply is one list of id pairs; here exactly one pair is expected.
             const std::vector<SiteMapPairs> maps = client->host.SiteMaps();
             ASSERT_EQ(maps.size(), 1u);
             EXPECT_EQ(maps[0], (SiteMapPairs{{"{5A000000-0000-4000-8000-000000000001}",
                                               "{5B000000-0000-4000-8000-000000000001}"}}));
         }},
    };

    for (const Row& row : rows) {
        // Adds the row's name to every failure reported within this iteration.
        SCOPED_TRACE(row.name);
        reloadsBefore = reloads(dairyTemp);
        // Audit baseline for this row; only lines logged after it are compared.
        const std::size_t auditBefore = sim->Audit().size();
        NodeKey key = kNoNodeKey;
        // An empty node runs the command with no node key, as the note, event and shipment rows
        // do.
        if (!row.node.empty()) {
            key = Node(row.node).item;
            // ASSERT ends the whole table, since a missing node leaves later rows without the
            // state they expect.
            ASSERT_NE(key, kNoNodeKey);
        }
        EXPECT_EQ(Run(row.command, key, row.param).result, row.result);
        // The dialog's command is a command of its own, finished after the dialog's.
        if (row.command == C::MAKE_COMMAND_REQUEST) {
            EXPECT_TRUE(Eventually([&] {
                const std::vector<CommandOutcome> o = client->host.Outcomes();
                // Run has already appended the dialog's outcome, so back() is valid. It must
                // become the follow-up scmd's Done.
                return o.back().command == C::SEND_COMMAND_REQUEST && o.back().result == R::Done;
            }));
        }
        // A row that sends nothing watches for every request of the table.
        std::set<std::string> words;
        // A row with lines watches only its own first words, e.g. SetOOS and geve2 for the
        // instance row. An empty row collects every row's words, so any line it sent would fail
        // the comparison.
        for (const Row& r : rows) {
            if (!row.lines.empty() && &r != &row) continue;
            for (const std::string& l : r.lines) words.insert(l.substr(0, l.find(' ')));
        }
        // Only the commands that change the tree call for a refresh.
        static const std::set<C> kRefreshing = {
            C::ACKALARMS,         C::ACK_OBJECT_ALARMS,      C::ACK_INSTANCE_ALARMS,
            C::DELETEINACTIVE,    C::DELETE_INACTIVE_OBJECT, C::DELETE_INACTIVE_INSTANCE,
            C::SET_OBJECT_OOS,    C::UNSET_OBJECT_OOS,       C::SET_INSTANCE_OOS,
            C::UNSET_INSTANCE_OOS};
        // A successful event update also needs a new tree, because the effect looks up the event
        // through `last`.
        if (kRefreshing.count(row.command) != 0 ||
            (row.command == C::SEND_UPDATE_EVENT && row.result == R::Done))
            Reload();
        std::vector<std::string> sent;
        // The audit is read after the refresh, so lines sent while reloading are counted, and
        // lines with words outside the row's set are dropped.
        const std::vector<SimProcess::Entry> audit = sim->Audit();
        for (std::size_t i = auditBefore; i < audit.size(); ++i) {
            const std::string& c = audit[i].command;
            if (words.count(c.substr(0, c.find(' '))) != 0) sent.push_back(c);
        }
        EXPECT_EQ(sent, row.lines);
        if (row.effect) row.effect();
    }
}

}  // namespace
}  // namespace torvin::test
