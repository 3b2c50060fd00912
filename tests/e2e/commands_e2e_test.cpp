// The user commands against tms-sim: the exact request lines in the sim's audit, and the effect
// seen after a reload of the tree (or a read of what was written).
#include <gtest/gtest.h>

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
        cfg.expand = ExpandMode::Path;
        cfg.recoveryPause = std::chrono::milliseconds(200);
        client = std::make_unique<E2EClient>(cfg, cli::SplitNodePath(kFreezer));
        client->Start();
        auto snap = client->WaitComplete();
        ASSERT_TRUE(snap);
        last = *snap;
    }

    const cli::NodeView& Node(const std::string& path) {
        const cli::NodeView* n = cli::FindNode(last, path);
        EXPECT_TRUE(n) << path;
        static const cli::NodeView none;
        return n ? *n : none;
    }

    // Queues the command and waits for its final outcome.
    CommandOutcome Run(C command, NodeKey key, std::shared_ptr<CommandParam> param = nullptr) {
        const std::size_t before = client->host.Outcomes().size();
        if (param)
            client->thread->Queue(command, key, param);
        else
            client->thread->Queue(command, key);
        CommandOutcome out;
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

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<E2EClient> client;
    cli::TreeSnapshot last;
};

TEST_F(CommandsE2E, AcknowledgingClearsTheAlarm) {
    const cli::NodeView freezer = Node(kFreezer);
    ASSERT_GT(freezer.alarmLevel, 0);
    EXPECT_EQ(Run(C::ACK_INSTANCE_ALARMS, freezer.item).result, R::Done);
    EXPECT_EQ(Sent("ackinst"), std::vector<std::string>{"ackinst " + freezer.id});
    EXPECT_EQ(Reload().Find(freezer.key)->alarmLevel, 0);
}

TEST_F(CommandsE2E, OutOfServiceCascadesAndComesBack) {
    const cli::NodeView store = Node(kStore);
    EXPECT_EQ(Run(C::SET_DEVICE_OOS, store.item).result, R::Done);
    // The blank before the line end is part of the form.
    EXPECT_EQ(Sent("SetDevOOS"), std::vector<std::string>{"SetDevOOS " + store.id + " "});
    Reload();
    int under = 0;
    for (const cli::NodeView& n : last.nodes) {
        const std::vector<std::string> path = last.PathOf(n);
        if (path.size() < 2 || path[0] != "Northside Market" ||
            path[1] != "Store 101 Refrigeration")
            continue;
        EXPECT_TRUE(n.outOfService) << n.key;
        ++under;
    }
    EXPECT_GT(under, 5);

    EXPECT_EQ(Run(C::UNSET_DEVICE_OOS, store.item).result, R::Done);
    EXPECT_EQ(Sent("unsetDevOOS"), std::vector<std::string>{"unsetDevOOS " + store.id + " "});
    Reload();
    for (const cli::NodeView& n : last.nodes) {
        const std::vector<std::string> path = last.PathOf(n);
        if (path.size() >= 2 && path[1] == "Store 101 Refrigeration") {
            EXPECT_FALSE(n.outOfService) << n.key;
        }
    }
}

TEST_F(CommandsE2E, ANoteWithACheckedActionAppearsInTheJournal) {
    const EventRecord* event = cli::FindEvent(last, 501);
    ASSERT_TRUE(event);
    std::string error;
    // Action 1 ("Door seal replaced") does not close the event.
    std::shared_ptr<EventNoteParam> note =
        cli::BuildNoteParam(*event, "Gasket checked; ok", {1}, false, error);
    ASSERT_TRUE(note) << error;
    EXPECT_EQ(note->noteText,
              "<NOTE severity=\"3\"><MSG>Gasket checked, ok</MSG><ACTION id=\"1\">Completed "
              "Action - Door seal replaced</ACTION></NOTE>");
    EXPECT_EQ(Run(C::SEND_CREATE_NOTE, kNoNodeKey, note).result, R::Done);
    EXPECT_EQ(Sent("anot"), std::vector<std::string>{"anot " + event->instanceId + " 501 " +
                                                     B64Arg(note->noteText)});
    EXPECT_TRUE(Sent("ueve").empty());

    client->thread->RequestEventJournal(*event);
    ASSERT_TRUE(Eventually([&] { return !client->host.Journals().empty(); }));
    const auto [ok, text] = client->host.Journals().back();
    ASSERT_TRUE(ok) << text;
    EXPECT_NE(text.find("Gasket checked, ok\r\n* Completed Action - Door seal replaced"),
              std::string::npos)
        << text;
}

TEST_F(CommandsE2E, AStickyNoteOfTwoLinesWithASemicolonRoundTrips) {
    const cli::NodeView freezer = Node(kFreezer);
    auto note = std::make_shared<StickyNoteParam>();
    note->text = "Defrost at 3; check again\r\nCalled the technician";
    std::optional<std::tm> t = ParseStickyNoteTime("02/03/2021 14:05:09");
    ASSERT_TRUE(t);
    note->time = *t;
    EXPECT_EQ(Run(C::SEND_CREATE_STICKYNOTE, freezer.item, note).result, R::Done);
    EXPECT_EQ(Sent("ASN"),
              std::vector<std::string>{
                  "ASN " + freezer.id + " " + B64Arg("02/03/2021 14:05:09") + " " +
                  B64Arg("<SN><MSG>Defrost at 3%3B check again<BR>Called the technician</MSG>"
                         "</SN>") +
                  " NULL NULL"});

    EXPECT_EQ(Run(C::SHOW_STICKYNOTES, freezer.item).result, R::Done);
    ASSERT_FALSE(client->host.StickyNoteLists().empty());
    bool found = false;
    const std::vector<StickyNoteRecord> notes = client->host.StickyNoteLists().back();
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
    const std::string wire = SetThresholdText(freezer.id, set->thresholds);
    EXPECT_EQ(Sent("SetThreshold"), std::vector<std::string>{wire.substr(0, wire.size() - 2)});

    EXPECT_EQ(Run(C::EDITTHRESHOLD, freezer.item).result, R::Done);
    ASSERT_FALSE(client->host.ThresholdEditors().empty());
    const std::string editor = client->host.ThresholdEditors().back();
    ChartModel model(ChartInstance{});
    ASSERT_TRUE(model.ParseThreshold(editor.substr(editor.find('|') + 1)));
    const InstanceThresholds& got = model.instance.thresholds;
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.mode, 2);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got.values[i], set->thresholds.values[i]) << i;
}

TEST_F(CommandsE2E, ACommandTheConnectionFailedUnderIsSentAgainAfterTheReconnect) {
    const cli::NodeView freezer = Node(kFreezer);
    // Half of the acknowledgement's reply, then the connection closes; new connections are
    // refused until the fault is cleared, so the command goes again only after that.
    ASSERT_EQ(sim->Control("fault refuse=60 drop-in=ackinst").rfind("+OK", 0), 0u);
    const std::size_t before = client->host.Outcomes().size();
    client->thread->Queue(C::ACK_INSTANCE_ALARMS, freezer.item);
    ASSERT_TRUE(Eventually([&] {
        std::vector<CommandOutcome> o = client->host.Outcomes();
        return o.size() > before && o[before].result == R::WillRetry;
    }));
    ASSERT_EQ(sim->Control("clear").rfind("+OK", 0), 0u);
    ASSERT_TRUE(Eventually([&] {
        std::vector<CommandOutcome> o = client->host.Outcomes();
        return o.size() > before + 1 && o.back().command == C::ACK_INSTANCE_ALARMS &&
               o.back().result == R::Done;
    }));
    // Sent on two sessions: the first broke, the second (after the login) answered.
    std::vector<int> sessions;
    for (const SimProcess::Entry& e : sim->Audit())
        if (e.command == "ackinst " + freezer.id) sessions.push_back(e.session);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0], sessions[1]);
    EXPECT_EQ(Reload().Find(freezer.key)->alarmLevel, 0);
}

TEST_F(CommandsE2E, ARefusedCommandIsReportedNotRepeated) {
    const cli::NodeView freezer = Node(kFreezer);
    ASSERT_EQ(sim->Control("fault err=scmd").rfind("+OK", 0), 0u);
    auto p = std::make_shared<DeviceCommandParam>();
    p->command = "On";
    const CommandOutcome o = Run(C::SEND_COMMAND_REQUEST, freezer.item, p);
    EXPECT_EQ(o.result, R::Refused);
    EXPECT_NE(o.reply.find("-ERR"), std::string::npos);
    Reload();
    EXPECT_EQ(Sent("scmd"), std::vector<std::string>{"scmd " + freezer.id + " " + B64Arg("On")});
}

}  // namespace
}  // namespace torvin::test
