// Every user command that changes the server's data, under each way a connection fails around
// a command (closed before the server took it, closed in the middle of its reply, closed right
// after the whole reply, the reply held back past the client's time-out), against tms-sim:
// the server holds the change once (a repeat of the commands that may be repeated leaves it
// the same) and the outcome the user hears is true: "done" only when the change is there,
// "may have been saved" only where nothing reads it back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <set>

#include "cli/user_command_cli.h"
#include "connection/commands/user_commands.h"
#include "e2e/e2e_client.h"
#include "events/compliance_journal.h"
#include "events/event_requests.h"
#include "events/note_markup.h"
#include "sim/sim_client.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

std::string Instance(const char* last) {
    return std::string("{1A000000-0000-4000-8000-0000000000") + last + "}";
}
const std::string kDock = "{DE000000-0000-4000-8000-000000000005}";
const std::string kStore = "Northside Market/Store 101 Refrigeration";
const std::string kDairy = kStore + "/Multi-deck dairy, aisle 1";

struct Fault {
    const char* name;
    const char* items;  // for the command word `%s`
    bool replyArrives;  // the client reads the whole reply
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

const Fault kFaults[] = {
    {"closed before the server took it", "drop-before=", false},
    {"closed in the middle of the reply", "drop-in=", false},
    {"closed right after the reply", "close-after=", true},
    {"reply held back past the time-out", "delay=3@", false},
};

class AtMostOnceE2E : public ::testing::TestWithParam<Fault> {
  protected:
    void SetUp() override {
        sim = std::make_unique<SimProcess>(TMS_SIM_PATH, std::vector<std::string>{"--demo"});
        ASSERT_FALSE(sim->Failed()) << sim->Error();
        ClientConfig cfg;
        cfg.port = sim->Port();
        cfg.expand = cli::ExpandMode::All;
        cfg.recoveryPause = std::chrono::milliseconds(200);
        cfg.replyTimeout = std::chrono::milliseconds(1500);
        client = std::make_unique<E2EClient>(cfg);
        client->Start();
        auto snap = client->WaitComplete();
        ASSERT_TRUE(snap);
        last = *snap;
        ASSERT_TRUE(raw.Connect(sim->Port()));
        ASSERT_EQ(raw.Login("demo@example.com", "demo").rfind("+OK", 0), 0u);
    }

    NodeKey Key(const std::string& target) {
        const cli::NodeView* n = cli::FindNode(last, target);
        EXPECT_TRUE(n) << target;
        return n ? n->item : kNoNodeKey;
    }

    // The next complete tree.
    void Reload() {
        auto snap = client->WaitComplete(last.refresh, std::chrono::seconds(30));
        ASSERT_TRUE(snap);
        last = *snap;
    }

    // Queues the command under the fault on `word` and returns its final outcome.
    CommandOutcome RunUnderFault(const std::string& word, C command, NodeKey key,
                                 std::shared_ptr<CommandParam> param) {
        const std::string items = std::string("fault once=1 ") + GetParam().items + word;
        EXPECT_EQ(sim->Control(items).rfind("+OK", 0), 0u) << items;
        const std::size_t before = client->host.Outcomes().size();
        const CommandToken token = param ? client->thread->Queue(command, key, param)
                                         : client->thread->Queue(command, key);
        CommandOutcome out;
        EXPECT_TRUE(Eventually(
            [&] {
                const std::vector<CommandOutcome> o = client->host.Outcomes();
                for (std::size_t i = before; i < o.size(); ++i) {
                    if (o[i].token != token || o[i].result == R::WillRetry) continue;
                    out = o[i];
                    return true;
                }
                return false;
            },
            std::chrono::seconds(40)));
        // The fault met the command (and ended with it).
        EXPECT_EQ(sim->Control("faults"), "+OK none");
        sim->Control("clear");
        return out;
    }

    // The audit lines of `word` whose command the server carried out.
    std::vector<std::string> Carried(const std::string& word) {
        std::vector<std::string> out;
        const std::vector<SimProcess::Entry> audit = sim->Audit();
        for (std::size_t i = 0; i < audit.size(); ++i) {
            if (audit[i].command.rfind(word + " ", 0) != 0) continue;
            const bool dropped = i + 1 < audit.size() && audit[i + 1].session == audit[i].session &&
                                 audit[i + 1].command.rfind("(closed before", 0) == 0;
            if (!dropped) out.push_back(audit[i].command);
        }
        return out;
    }

    // Record lines of a raw call that hold `text`.
    int CountHolding(const std::string& request, const std::string& text) {
        int n = 0;
        for (const std::string& line : raw.CallRecords(request))
            n += line.find(text) != std::string::npos;
        return n;
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<E2EClient> client;
    cli::TreeSnapshot last;
    sim::testing::Client raw;
};

TEST_P(AtMostOnceE2E, EveryChangingCommandIsHeldOnceAndReportedTruly) {
    const Fault& fault = GetParam();
    // A text of its own for this run, so what the server holds is told apart.
    const std::string tag = std::string("t") + std::to_string(std::time(nullptr) % 100000);

    struct Row {
        const char* name;
        std::string word;
        C command;
        std::string node;  // an id or a path; empty: none
        std::function<std::shared_ptr<CommandParam>()> param;
        // Checks the server after the outcome (the tree reloaded first).
        std::function<void(const CommandOutcome&)> check;
    };
    auto held = [&](const CommandOutcome& o) { EXPECT_EQ(o.result, R::Done) << o.reply; };
    auto level = [&](const std::string& target) {
        const cli::NodeView* n = cli::FindNode(last, target);
        return n ? n->alarmLevel : -1;
    };
    auto outOfService = [&](const std::string& target) {
        const cli::NodeView* n = cli::FindNode(last, target);
        return n && n->outOfService;
    };
    // All the copies the server carried out are the same request.
    auto sameCopies = [&](const std::string& word) {
        const std::vector<std::string> lines = Carried(word);
        EXPECT_GE(lines.size(), 1u);
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1u);
    };

    const std::string stickyText = "sticky " + tag + " " + fault.items;
    const std::string noteText = "note " + tag + " " + fault.items;
    // A sticky note to delete, made by hand first.
    const std::string doomed = "doomed " + tag;
    const std::string made =
        raw.Call("ASN " + Instance("03") + " " + B64Arg("02/03/2021 14:05:09") + " " +
                 B64Arg("<SN><MSG>" + doomed + "</MSG></SN>") + " NULL NULL");
    ASSERT_EQ(made.rfind("+OK ", 0), 0u) << made;
    const int doomedId = std::atoi(made.c_str() + 4);

    const std::vector<Row> rows = {
        {"ack instance", "ackinst", C::ACK_INSTANCE_ALARMS, Instance("07"), nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(level(Instance("07")), 0);
         }},
        {"ack object", "ackobj", C::ACK_OBJECT_ALARMS, kStore + "/Wet rack with misting", nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(level(kStore + "/Wet rack with misting"), 0);
         }},
        {"ack device", "ackh", C::ACKALARMS, kStore, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(level(kStore), 0);
         }},
        {"instance out of service", "SetOOS", C::SET_INSTANCE_OOS, Instance("01"), nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_TRUE(outOfService(Instance("01")));
         }},
        {"instance back in service", "unsetOOS", C::UNSET_INSTANCE_OOS, Instance("01"), nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(outOfService(Instance("01")));
         }},
        {"object out of service", "SetObjOOS", C::SET_OBJECT_OOS, kDairy, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_TRUE(outOfService(kDairy));
         }},
        {"object back in service", "unsetObjOOS", C::UNSET_OBJECT_OOS, kDairy, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(outOfService(kDairy));
         }},
        {"device out of service", "SetDevOOS", C::SET_DEVICE_OOS, kDock, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_TRUE(outOfService(kDock));
         }},
        {"device back in service", "unsetDevOOS", C::UNSET_DEVICE_OOS, kDock, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(outOfService(kDock));
         }},
        {"thresholds", "SetThreshold", C::SETTHRESHOLD, Instance("05"),
         [] {
             auto p = std::make_shared<ThresholdParam>();
             p->thresholds.enabled = true;
             p->thresholds.mode = 0;
             p->thresholds.values = {12.5, 20, 31.75, 0, 0, 0};
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             sameCopies("SetThreshold");
             const std::string t = raw.Call("GETTHRESHOLD " + Instance("05"));
             EXPECT_NE(t.find("31.75"), std::string::npos) << t;
         }},
        {"sticky note", "ASN", C::SEND_CREATE_STICKYNOTE, Instance("03"),
         [&] {
             auto p = std::make_shared<StickyNoteParam>();
             p->text = stickyText;
             p->time = *ParseStickyNoteTime("02/03/2021 14:05:09");
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(CountHolding("GSN " + Instance("03") + " NULL NULL NULL NULL", stickyText),
                       1);
         }},
        {"sticky note deleted", "DSN", C::DELETE_STICKYNOTE, Instance("03"),
         [&] {
             auto p = std::make_shared<StickyNoteParam>();
             p->noteId = doomedId;
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(CountHolding("GSN " + Instance("03") + " NULL NULL NULL NULL", doomed), 0);
         }},
        {"journal note", "anot", C::SEND_CREATE_NOTE, "",
         [&] {
             auto p = std::make_shared<EventNoteParam>();
             p->instanceKey = Instance("03");
             p->eventId = 501;
             p->noteText = ComplianceNoteBuilder(0, noteText).Finish();
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_EQ(CountHolding("gnot " + Instance("03") + " 501", noteText), 1);
         }},
        {"event resolved now", "ueve2", C::SEND_UPDATE_EVENT, "",
         [] {
             auto p = std::make_shared<EventNoteParam>();
             p->instanceKey = Instance("07");
             p->eventId = 504;
             p->resolutionCode = 2;
             p->resolutionText = "Sensor replaced";
             p->stampNow = true;
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             // A copy closes the event at the time of the first, not later.
             sameCopies("ueve2");
         }},
        {"manual temperatures", "ADDSHIPPROP", C::SHIPMENT_PROPERTIES, "",
         [] {
             auto p = std::make_shared<ShipmentPropertiesParam>();
             p->eventId = 505;
             p->properties = {{"temp2", "41.2"}};
             return p;
         },
         [&](const CommandOutcome& o) {
             held(o);
             sameCopies("ADDSHIPPROP");
         }},
        {"inactive metric deleted", "delinactinst", C::DELETE_INACTIVE_INSTANCE, Instance("0D"),
         nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(cli::FindNode(last, Instance("0D")));
         }},
        {"inactive metrics of an object deleted", "delinactobj", C::DELETE_INACTIVE_OBJECT,
         "Northside Market/Store 101 Energy Meter/Whole store", nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(cli::FindNode(last, Instance("0C")));
         }},
        {"inactive metrics of a device deleted", "deli", C::DELETEINACTIVE, kDock, nullptr,
         [&](const CommandOutcome& o) {
             held(o);
             EXPECT_FALSE(cli::FindNode(last, Instance("11")));
             EXPECT_TRUE(cli::FindNode(last, Instance("10")));
         }},
        {"device command", "scmd", C::SEND_COMMAND_REQUEST, Instance("0A"),
         [] {
             auto p = std::make_shared<DeviceCommandParam>();
             p->command = "Off";
             return p;
         },
         [&](const CommandOutcome& o) {
             // Nothing reads a device command back: never sent twice, and unless its reply
             // came, the user hears it may have been sent.
             const std::size_t carried = Carried("scmd").size();
             EXPECT_LE(carried, 1u);
             if (fault.replyArrives) {
                 EXPECT_EQ(o.result, R::Done);
                 EXPECT_EQ(carried, 1u);
             } else {
                 EXPECT_EQ(o.result, R::MaybeSaved);
                 EXPECT_EQ(o.reply, MaybeSavedText(C::SEND_COMMAND_REQUEST));
                 EXPECT_NE(o.unsaved.find("Off"), std::string::npos);
             }
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Logged in before the fault (the row before may have left a reconnect under way).
        ASSERT_TRUE(Eventually([&] { return client->thread->IsAuthenticated(); }));
        const NodeKey key = row.node.empty() ? kNoNodeKey : Key(row.node);
        const CommandOutcome o =
            RunUnderFault(row.word, row.command, key, row.param ? row.param() : nullptr);
        EXPECT_NE(o.result, R::NotSaved);
        // The tree as the server holds it now: loaded by a refresh asked once no other load
        // is under way, so no load begun before the command (a reconnect's) passes for it.
        ASSERT_TRUE(Eventually([&] {
            return client->thread->GetState() == C::AUTHENTICATED &&
                   client->thread->QueuedCommands().empty();
        }));
        last.refresh = client->mirror.Latest().refresh;
        client->thread->RefreshNow();
        Reload();
        row.check(o);
    }
}

INSTANTIATE_TEST_SUITE_P(EachFailure, AtMostOnceE2E, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             std::string name;
                             for (const char* c = info.param.items; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace torvin::test
