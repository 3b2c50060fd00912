// The user commands on the connection thread against a scripted server: the exact request
// lines, the endings, the error boxes, the checks that send nothing, and what becomes of a
// command whose connection fails (sent again once after the next login, then announced).
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "common/crypto.h"
#include "connection/chart_window.h"
#include "connection/commands/user_commands.h"
#include "events/note_markup.h"
#include "thread_fixture.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

// Tests the user commands. Pure request builders and the site-map parser are checked first. The
// rest runs on the connection thread against a scripted server. UserCommandTest logs in, inserts a
// group, device, object and instance, answers each command word from a settable map and runs one
// queued command per step, collecting only that step's requests. The cases cover outcomes, error
// boxes, follow-up requests for open charts, a single retry after a reconnect, commands never sent
// twice, and tokens that tie each command to its outcome. kObject has blanks, which shows where
// names travel Base64-encoded.
constexpr const char* kGroup = "{11111111-2222-3333-4444-000000000001}";
constexpr const char* kDevice = "{11111111-2222-3333-4444-000000000002}";
constexpr const char* kInstance = "{11111111-2222-3333-4444-000000000004}";
constexpr const char* kObject = "Walk In Cooler";

std::string B64(const std::string& s) {
    return Base64Encode(s);
}

// --- Pure request forms --------------------------------------------------------------------------

TEST(UserCommandRequests, NodeCommandsByKind) {
    // The fields go in order: kind, the node's own key, its device's key and its object's name. An
    // object has no key of its own.
    const NodeFacts group{NodeKind::Group, kGroup, "", ""};
    const NodeFacts device{NodeKind::Device, kDevice, kDevice, ""};
    const NodeFacts object{NodeKind::Object, "", kDevice, kObject};
    const NodeFacts instance{NodeKind::Instance, kInstance, kDevice, kObject};
    const std::string d = kDevice, i = kInstance;
    struct Case {
        C command;
        NodeFacts node;
        // nullopt means the builder must return no request at all.
        std::optional<std::string> request;
    } cases[] = {
        {C::ACKALARMS, device, "ackh " + d + "\r\n"},
        {C::DELETEINACTIVE, device, "deli " + d + "\r\n"},
        // An object name with blanks travels Base64-encoded.
        {C::ACK_OBJECT_ALARMS, object, "ackobj " + d + " " + B64(kObject) + "\r\n"},
        {C::DELETE_INACTIVE_OBJECT, object, "delinactobj " + d + " " + B64(kObject) + "\r\n"},
        {C::ACK_INSTANCE_ALARMS, instance, "ackinst " + i + "\r\n"},
        {C::DELETE_INACTIVE_INSTANCE, instance, "delinactinst " + i + "\r\n"},
        {C::SET_INSTANCE_OOS, instance, "SetOOS " + i + "\r\n"},
        {C::UNSET_INSTANCE_OOS, instance, "unsetOOS " + i + "\r\n"},
        {C::SET_OBJECT_OOS, object, "SetObjOOS " + d + " Walk In Cooler\r\n"},
        {C::UNSET_OBJECT_OOS, object, "unsetObjOOS " + d + " Walk In Cooler\r\n"},
        // A blank between the key and the line end.
        {C::SET_DEVICE_OOS, device, "SetDevOOS " + d + " \r\n"},
        {C::UNSET_DEVICE_OOS, device, "unsetDevOOS " + d + " \r\n"},
        {C::EDITTHRESHOLD, instance, "GETTHRESHOLD " + i + "\r\n"},
        {C::MAKE_COMMAND_REQUEST, instance, "gcmd " + i + "\r\n"},
        {C::VIEW_SITEMAP, object, "get_sitemapinfo " + d + "\r\n"},
        {C::SHOW_STICKYNOTES, device, "GSN NULL NULL NULL " + d + " NULL\r\n"},
        {C::SHOW_STICKYNOTES, object, "GSN NULL NULL NULL " + d + " Walk In Cooler\r\n"},
        {C::SHOW_STICKYNOTES, instance, "GSN " + i + " NULL NULL NULL NULL\r\n"},
        {C::SHOW_STICKYNOTES, group, std::nullopt},
        {C::EDIT_LAST_EVENT, device, "GetMostRecentEventForDevice " + d + "\r\n"},
        {C::EDIT_LAST_EVENT, object, "GetMostRecentEventForObject " + d + " Walk In Cooler\r\n"},
        {C::EDIT_LAST_EVENT, instance, "GetMostRecentEvent " + i + "\r\n"},
        // Edit-last-event on a group sends nothing.
        {C::EDIT_LAST_EVENT, group, std::nullopt},
        {C::LOADGROUPS, device, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ConnectionCommandName(c.command)) + " " +
                     std::to_string(KindValue(c.node.kind)));
        EXPECT_EQ(NodeCommandRequest(c.command, c.node), c.request);
    }
    // scmd carries the command text Base64-encoded after the instance key.
    EXPECT_EQ(SendCommandRequest(kInstance, "On"), "scmd " + i + " " + B64("On") + "\r\n");
    // A line break in a key cannot end the command early.
    EXPECT_EQ(NodeCommandRequest(C::ACKALARMS, {NodeKind::Device, "a\r\nquit", "", ""}),
              "ackh a  quit\r\n");
}

TEST(UserCommandRequests, SiteMapInfo) {
    const std::string a = "{AAAAAAAA-2222-3333-4444-000000000001}";
    const std::string b = "{BBBBBBBB-2222-3333-4444-000000000001}";
    // Each line holds a site key and a second key, separated by ";"; any field after the pair is
    // ignored. The result is the pair count, or -1 as soon as either key is malformed or missing.
    struct Case {
        const char* name;
        std::string reply;
        int result;
    } cases[] = {
        {"two pairs", "+OK 2 Records\r\n" + a + ";" + b + "\r\n" + b + ";" + a + ";x\r\n.\r\n", 2},
        {"none", "+OK 0 Records\r\n.\r\n", 0},
        {"bad site id", "+OK 1 Records\r\n{short};" + b + "\r\n.\r\n", -1},
        {"bad second id", "+OK 1 Records\r\n" + a + ";" + b + "!\r\n.\r\n", -1},
        {"second id missing", "+OK 1 Records\r\n" + a + ";\r\n.\r\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> pairs;
        EXPECT_EQ(ParseSiteMapInfo(c.reply, pairs), c.result);
        // The pairs are checked only for the case that parses, in reply order.
        if (c.result == 2) {
            EXPECT_EQ(pairs[0], std::make_pair(a, b));
            EXPECT_EQ(pairs[1], std::make_pair(b, a));
        }
    }
}

// --- On the connection thread ------------------------------------------------------------------

class UserCommandTest : public ThreadFixture {
  protected:
    void SetUp() override {
        ThreadFixture::SetUp();
        // Every server line goes through Answer, so a test scripts replies by command word.
        tms.SetOverride(
            [this](const std::string& line, int connection) { return Answer(line, connection); });
        // The login happens before the nodes exist; InsertNodes then gives them view keys.
        Remember(kUser, kPassword);
        LogIn();
        InsertNodes();
    }

    // Answers of the user commands: by command word, "+OK done" when none is set.
    std::optional<std::string> Answer(const std::string& line, int connection) {
        // mu guards answers, which tests write through SetAnswer while the server override reads
        // them.
        std::lock_guard lock(mu);
        const std::string word = line.substr(0, line.find(' '));
        static const std::set<std::string> session = {
            "",           "spid",  "auth",  "resp",          "GET_APPS",
            "checklogin", "gaoe2", "grps4", "loginsettings", "CHANGEPASSWORD2"};
        // Login and tree-load words return nullopt, which leaves their replies to the scripted
        // server.
        if (session.count(word)) return std::nullopt;
        auto it = answers.find(word);
        // Connection 0 means the answer applies on every connection. For example, kClose set for
        // connection 1 breaks only the first connection, so the retry on the second gets "+OK
        // done".
        if (it != answers.end() && (it->second.second == 0 || it->second.second == connection))
            return it->second.first;
        return std::string("+OK done\r\n");
    }
    void SetAnswer(const std::string& word, const std::string& answer, int onConnection = 0) {
        std::lock_guard lock(mu);
        answers[word] = {answer, onConnection};
    }

    void LogIn() {
        StartAtIdle();
        ASSERT_TRUE(StepToState(C::AUTHENTICATED));
        // With the queue cleared and the countdown at 60, a test can see a command reset the
        // countdown to 0.
        Access().ClearQueue();
        Access().SetRefreshCountdown(60);
    }

    void InsertNodes() {
        auto& store = Thread().Nodes();
        {
            auto lock = store.Lock();
            auto g = std::make_unique<CGroupNode>();
            g->id = kGroup;
            g->name = "North";
            group = store.InsertNode(std::move(g), nullptr);
            auto d = std::make_unique<CDeviceNode>();
            d->id = kDevice;
            d->name = "Store 1";
            device = store.InsertNode(std::move(d), group);
            auto o = std::make_unique<CObjectNode>();
            o->name = kObject;
            object = store.InsertNode(std::move(o), device);
            auto i = std::make_unique<CInstanceNode>();
            i->id = kInstance;
            i->name = "Temperature";
            instance = store.InsertNode(std::move(i), object);
        }
        // The view gets its items (and keys).
        Access().QueueCommand(C::REFRESHTREE);
        Access().Step();
        Access().ClearQueue();
        Access().SetState(C::AUTHENTICATED);
        Access().SetState(C::AUTHENTICATED);
    }

    NodeKey KeyOf(CMonitorNode* node) {
        // The view's key is read under the store lock.
        auto lock = Thread().Nodes().Lock();
        return Access().View().KeyOf(node);
    }

    // Queues `command` for `node`, runs one step and returns the requests it sent.
    std::vector<std::string> Run(C command, CMonitorNode* node,
                                 std::shared_ptr<CommandParam> param = nullptr) {
        // What earlier commands queued (their return to idle) goes: one step runs this one.
        Access().ClearQueue();
        Access().SetState(C::AUTHENTICATED);
        Access().SetRefreshCountdown(60);
        // The count of requests before queuing lets Run return only what this step sent.
        const std::size_t before = tms.Commands().size();
        // A null node queues with kNoNodeKey, for commands whose target travels in the parameter.
        const NodeKey key = node ? KeyOf(node) : kNoNodeKey;
        if (param)
            Thread().Queue(command, key, param);
        else
            Thread().Queue(command, key);
        Access().Step();
        std::vector<std::string> all = tms.Commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    CommandOutcome LastOutcome() {
        std::vector<CommandOutcome> o = host.Outcomes();
        // A default outcome is returned when none has been reported, so a test may read it before
        // any command ends.
        return o.empty() ? CommandOutcome{} : o.back();
    }

    std::mutex mu;
    // Maps a command word to its reply and the connection number it applies to, where 0 means
    // every connection.
    std::map<std::string, std::pair<std::string, int>> answers;
    // Pointers into the store, valid as long as the store keeps these nodes.
    CMonitorNode* group = nullptr;
    CMonitorNode* device = nullptr;
    CMonitorNode* object = nullptr;
    CMonitorNode* instance = nullptr;
};

TEST_F(UserCommandTest, AlarmCommandsSendTheirFormAndReloadAtOnce) {
    Access().SetRefreshCountdown(60);
    EXPECT_EQ(Run(C::ACK_OBJECT_ALARMS, object),
              std::vector<std::string>{std::string("ackobj ") + kDevice + " " + B64(kObject)});
    EXPECT_EQ(LastOutcome().result, R::Done);
    EXPECT_EQ(LastOutcome().reply, "+OK done");
    // A countdown of 0 means the tree reload comes at once after the alarm command.
    EXPECT_EQ(Thread().RefreshCountdown(), 0);
    // A queued AUTHENTICATED is the return to idle after the command.
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
}

TEST_F(UserCommandTest, OutOfServiceCascadesAndARefusalShowsTheErrorBox) {
    EXPECT_EQ(Run(C::SET_DEVICE_OOS, device),
              std::vector<std::string>{std::string("SetDevOOS ") + kDevice + " "});
    // Taking the device out of service also marks its object and instance.
    EXPECT_TRUE(device->outOfService);
    EXPECT_TRUE(object->outOfService);
    EXPECT_TRUE(instance->outOfService);
    EXPECT_TRUE(Queued(C::AUTHENTICATED));

    Access().ClearQueue();
    SetAnswer("unsetObjOOS", "-ERR Unknown object of this device\r\n");
    Run(C::UNSET_OBJECT_OOS, object);
    EXPECT_TRUE(object->outOfService);  // unchanged
    EXPECT_EQ(LastOutcome().result, R::Refused);
    EXPECT_EQ(host.Messages().back(),
              "The server encountered an error trying 'make Object in-service'");
    // No reconnect; the machine goes back to idle instead of sending the command again.
    EXPECT_FALSE(Queued(C::RECONNECT));
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
    Access().Step();
    EXPECT_EQ(Thread().GetState(), C::AUTHENTICATED);
}

TEST_F(UserCommandTest, ChecksThatSendNothing) {
    auto update = std::make_shared<EventNoteParam>();
    update->instanceKey = kInstance;
    update->eventId = 5;
    update->resolutionCode = 7;  // out of range
    EXPECT_TRUE(Run(C::SEND_UPDATE_EVENT, nullptr, update).empty());
    EXPECT_EQ(LastOutcome().result, R::NothingSent);
    auto negative = std::make_shared<EventNoteParam>(*update);
    // A resolution code of 0 passes, so the negative event id alone must stop this update.
    negative->resolutionCode = 0;
    negative->eventId = -1;
    EXPECT_TRUE(Run(C::SEND_UPDATE_EVENT, nullptr, negative).empty());
    EXPECT_TRUE(Run(C::EDIT_LAST_EVENT, group).empty());
    // An instance command with no node sends nothing and still queues the return to idle.
    EXPECT_TRUE(Run(C::SET_INSTANCE_OOS, nullptr).empty());
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
    auto sticky = std::make_shared<StickyNoteParam>();
    sticky->text = "a & b";
    // The "&" in the text stops the note before anything is sent; the outcome's reply carries
    // kStickyNoteCharsMessage.
    EXPECT_TRUE(Run(C::SEND_CREATE_STICKYNOTE, instance, sticky).empty());
    EXPECT_EQ(LastOutcome().reply, std::string(kStickyNoteCharsMessage));
    auto options = std::make_shared<ChartOptionsParam>();
    EXPECT_TRUE(Run(C::SET_CHARTING_OPTIONS, instance, options).empty());  // no chart open
    Thread().RegisterChartWindow(kInstance);
    // With a chart registered for the instance, the options go out as one request and that chart
    // is reloaded.
    EXPECT_EQ(Run(C::SET_CHARTING_OPTIONS, instance, options).size(), 1u);
    EXPECT_EQ(host.ReloadedCharts(), std::vector<std::string>{kInstance});
}

// The days a chart shows as the event requests send them.
std::string Day(std::time_t t, const char* clock) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text + std::string(clock);
}

TEST_F(UserCommandTest, AnOpenChartGetsTheEventsAndNotesOfItsDaysAfterAChange) {
    const std::string i = kInstance;
    SetAnswer("geve2", ScriptedTms::Multi({}, kPassword));
    // Without a chart: the command alone.
    EXPECT_EQ(Run(C::SET_INSTANCE_OOS, instance), std::vector<std::string>{"SetOOS " + i});

    // A chart that never asked for data shows today.
    Thread().RegisterChartWindow(kInstance);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(
        Run(C::SET_INSTANCE_OOS, instance),
        (std::vector<std::string>{"SetOOS " + i, "geve2 " + i + " " + B64(Day(now, " 0:0:0")) +
                                                     " " + B64(Day(now, " 23:59:59"))}));
    // One chart update is recorded for the instance, in the host's "key:number" form.
    EXPECT_EQ(host.ChartUpdates(), std::vector<std::string>{i + ":4"});
    EXPECT_TRUE(Queued(C::AUTHENTICATED));

    // The events call breaking the connection: the command itself was done; reconnect.
    SetAnswer("geve2", ScriptedTms::kClose, 1);
    Run(C::SET_INSTANCE_OOS, instance);
    // Done: the command succeeded before the follow-up events call broke the connection.
    EXPECT_EQ(LastOutcome().result, R::Done);
    EXPECT_TRUE(Queued(C::RECONNECT));
    EXPECT_FALSE(Queued(C::AUTHENTICATED));
    ASSERT_TRUE(
        StepUntil([&] { return tms.Connections() == 2 && Thread().IsAuthenticated(); }, 60));

    // A chart of other days: those its last data request covered, even one that failed.
    SetAnswer("GETTHRESHOLD", "-ERR Unknown instance\r\n", 2);
    auto history = std::make_shared<ChartHistoryParam>();
    history->instanceKey = kInstance;
    history->request.period = kPeriodDateRange;
    // A window from ten to eight days back: the events request then spans from 0:0:0 on the first
    // day to 23:59:59 on the last.
    history->request.windowStart = now - 10 * 86400;
    history->request.windowEnd = now - 8 * 86400;
    Run(C::GETHISTORY, nullptr, history);
    ASSERT_TRUE(
        StepUntil([&] { return tms.Connections() == 3 && Thread().IsAuthenticated(); }, 60));
    const std::string days =
        B64(Day(now - 10 * 86400, " 0:0:0")) + " " + B64(Day(now - 8 * 86400, " 23:59:59"));
    EXPECT_EQ(Run(C::SET_INSTANCE_OOS, instance).back(), "geve2 " + i + " " + days);
    // So does a new sticky note: the chart gets the notes of its days.
    SetAnswer("GSNU", ScriptedTms::Multi({}, kPassword));
    auto sticky = std::make_shared<StickyNoteParam>();
    sticky->text = "Defrost at 3";
    const std::vector<std::string> sent = Run(C::SEND_CREATE_STICKYNOTE, instance, sticky);
    ASSERT_EQ(sent.size(), 2u);
    // Only the ASN prefix is checked, since the rest depends on the time it was made.
    EXPECT_EQ(sent[0].rfind("ASN " + i + " ", 0), 0u);
    // The notes request uses the same days as the events request above.
    EXPECT_EQ(sent[1], "GSNU " + i + " " + days);
    EXPECT_EQ(host.ChartUpdates().back(), i + ":3");
}

TEST_F(UserCommandTest, NotesAndEventUpdates) {
    struct Case {
        const char* name;
        std::string text;
        bool stampNow;
        int status;
        std::vector<std::string> prefixes;  // of the requests sent
    } cases[] = {
        {"empty text is NULL, no update",
         "",
         false,
         0,
         {std::string("gnot ") + kInstance + " 42", std::string("anot ") + kInstance + " 42 NULL"}},
        {"status 3 closes without a time",
         "<NOTE severity=\"1\"><MSG>x</MSG></NOTE>",
         false,
         3,
         {std::string("gnot ") + kInstance + " 42",
          std::string("anot ") + kInstance + " 42 " + B64("<NOTE severity=1><MSG>x</MSG></NOTE>"),
          std::string("ueve ") + kInstance + " 42 NULL"}},
        {"stamp now", "a", true, 0, {"gnot ", "anot ", std::string("ueve ") + kInstance + " 42 "}},
    };
    // Only prefixes are compared, since the stamped time varies. The note body loses its attribute
    // quotes: severity="1" is sent as severity=1 inside the Base64.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<EventNoteParam>();
        p->instanceKey = kInstance;
        p->eventId = 42;
        p->noteText = c.text;
        p->stampNow = c.stampNow;
        p->status = c.status;
        std::vector<std::string> sent = Run(C::SEND_CREATE_NOTE, nullptr, p);
        ASSERT_EQ(sent.size(), c.prefixes.size());
        for (std::size_t k = 0; k < sent.size(); ++k)
            EXPECT_EQ(sent[k].rfind(c.prefixes[k], 0), 0u) << sent[k];
        // With stampNow the update carries a time instead of NULL.
        if (c.stampNow) {
            EXPECT_NE(sent[2], std::string("ueve ") + kInstance + " 42 NULL");
        }
    }
    auto u = std::make_shared<EventNoteParam>();
    u->instanceKey = kInstance;
    u->eventId = 9;
    u->resolutionCode = 2;
    u->resolutionText = "Pending";
    // ueve2 sends the event id, a Base64 "NULL", the resolution code and the Base64 resolution
    // text.
    EXPECT_EQ(Run(C::SEND_UPDATE_EVENT, nullptr, u),
              std::vector<std::string>{std::string("ueve2 ") + kInstance + " 9 " + B64("NULL") +
                                       " 2 " + B64("Pending")});
}

TEST_F(UserCommandTest, StickyNotesThresholdsAndCommands) {
    auto note = std::make_shared<StickyNoteParam>();
    note->text = "Door; fixed\r\nby Ann";
    // tm_mon counts from zero, so 1 prints as "02" in the month/day/year stamp.
    note->time.tm_year = 121;
    note->time.tm_mon = 1;
    note->time.tm_mday = 3;
    note->time.tm_hour = 14;
    note->time.tm_min = 5;
    note->time.tm_sec = 9;
    // In the note body ";" becomes "%3B" and CRLF becomes "<BR>", so the text cannot break the
    // request.
    EXPECT_EQ(Run(C::SEND_CREATE_STICKYNOTE, object, note),
              std::vector<std::string>{"ASN NULL " + B64("02/03/2021 14:05:09") + " " +
                                       B64("<SN><MSG>Door%3B fixed<BR>by Ann</MSG></SN>") + " " +
                                       kDevice + " " + kObject});
    note->noteId = 17;
    // Deleting needs only the note id, so no node is given.
    EXPECT_EQ(Run(C::DELETE_STICKYNOTE, nullptr, note), std::vector<std::string>{"DSN 17"});

    SetAnswer("GETTHRESHOLD", ScriptedTms::Multi({std::string(kInstance) + ";1;0;5"}, kPassword));
    EXPECT_EQ(Run(C::EDITTHRESHOLD, instance),
              std::vector<std::string>{std::string("GETTHRESHOLD ") + kInstance});
    ASSERT_EQ(host.ThresholdEditors().size(), 1u);
    // The threshold editor receives the instance key, "|" and the raw reply.
    EXPECT_EQ(host.ThresholdEditors()[0].rfind(std::string(kInstance) + "|+OK 1 Records", 0), 0u);

    auto t = std::make_shared<ThresholdParam>();
    t->thresholds.enabled = true;
    // The first three values print with two decimals, then "false NULL NULL NULL", then the last
    // three; for example, 3.5 prints as 3.50 and -1 as -1.00.
    t->thresholds.values = {1, 2, 3.5, -1, -2, -3};
    std::vector<std::string> sent = Run(C::SETTHRESHOLD, instance, t);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(std::string("SetThreshold ") + kInstance +
                                " true 0 1.00 2.00 3.50 false NULL NULL NULL -1.00 -2.00 -3.00",
                            0),
              0u)
        << sent[0];

    // The command dialog: the "gcmd" reply (or "on;off;" without one) goes to the dialog, OK
    // sends the chosen item.
    host.AddCommandAnswer(std::string("Off"));
    SetAnswer("gcmd", "-ERR no commands\r\n");
    EXPECT_EQ(Run(C::MAKE_COMMAND_REQUEST, instance),
              std::vector<std::string>{std::string("gcmd ") + kInstance});
    EXPECT_EQ(host.CommandDialogReplies(), std::vector<std::string>{"on;off;"});
    ASSERT_TRUE(Queued(C::SEND_COMMAND_REQUEST));
    std::vector<std::string> scmd;
    // The dialog queued the send; up to three steps let it go out with the chosen "Off" in Base64.
    for (int i = 0; i < 3 && scmd.empty(); ++i) {
        Access().Step();
        for (const std::string& c : tms.Commands())
            if (c.rfind("scmd ", 0) == 0) scmd.push_back(c);
    }
    EXPECT_EQ(scmd, std::vector<std::string>{std::string("scmd ") + kInstance + " " + B64("Off")});
}

// A group has no device: its site map says so and sends nothing, even with another group's
// device just before it in the store.
TEST_F(UserCommandTest, AGroupsSiteMapNamesNoOtherGroupsDevice) {
    CMonitorNode* south = nullptr;
    {
        auto& store = Thread().Nodes();
        auto lock = store.Lock();
        auto g = std::make_unique<CGroupNode>();
        g->id = "{11111111-2222-3333-4444-000000000009}";
        g->name = "South";
        south = store.InsertNode(std::move(g), nullptr);
        // The new group follows the first group's instance in store order, so a device lookup that
        // walked backwards would find the first group's device.
        ASSERT_EQ(south->Prev(), instance) << "the store puts the second group after the first";
        EXPECT_EQ(south->GetIdAt(2), "");
        // A group with no device of its own gets an empty device key, whatever node precedes it.
        EXPECT_EQ(FactsOf(*south).deviceId, "");
    }
    Access().QueueCommand(C::REFRESHTREE);
    Access().Step();
    EXPECT_TRUE(Run(C::VIEW_SITEMAP, south).empty());
    EXPECT_EQ(LastOutcome().result, R::NothingSent);
    EXPECT_EQ(host.Messages().back(), "There is no device for this item, so it has no site map");
    EXPECT_TRUE(host.SiteMaps().empty());
}

// What the menus and the page addresses read from the thread: the enciphered credentials of
// the login (never the password) and the user's facts.
TEST_F(UserCommandTest, SignInAndMenuFactsAreCopiesOfTheLogin) {
    const SignInInfo info = Thread().SignIn();
    const EncipheredCredentials e = Thread().Enciphered();
    EXPECT_FALSE(info.encipheredPassword.empty());
    EXPECT_EQ(info.encipheredLogin, e.login);
    EXPECT_EQ(info.encipheredPassword, e.password);
    EXPECT_NE(info.encipheredPassword, kPassword);
    EXPECT_EQ(info.spid, Thread().GetSettings().spid);
    EXPECT_EQ(info.host, Thread().GetSettings().server);
    const MenuContext facts = Thread().MenuFacts();
    EXPECT_EQ(facts.login, kUser);
    EXPECT_FALSE(facts.internalInstall);
    // The user's rules compare equal to a default ProviderRules on this field.
    EXPECT_EQ(facts.rules.adminSpid, ProviderRules{}.adminSpid);
}

TEST_F(UserCommandTest, SiteMapAndLastEvent) {
    const std::string a = "{AAAAAAAA-2222-3333-4444-000000000001}";
    SetAnswer("get_sitemapinfo", ScriptedTms::Multi({a + ";" + a}, kPassword));
    Run(C::VIEW_SITEMAP, instance);
    ASSERT_EQ(host.SiteMaps().size(), 1u);
    // The first site pair's first key reaches the host unchanged.
    EXPECT_EQ(host.SiteMaps()[0].front().first, a);
    SetAnswer("get_sitemapinfo", "+OK 0 Records\r\n");
    Run(C::VIEW_SITEMAP, device);
    // A reply of zero records is reported in a message box instead of a site map.
    EXPECT_EQ(host.Messages().back(), "There is no site map associated with this device");

    SetAnswer("GetMostRecentEvent", "+OK 0 Records\r\n");
    Run(C::EDIT_LAST_EVENT, instance);
    EXPECT_EQ(host.Messages().back(), "This instance does not have any events to edit");
    SetAnswer("GetMostRecentEvent",
              ScriptedTms::Multi({"77;x;" + std::string(kGroup) + ";" + kDevice + ";t;" +
                                  kInstance + ";101;1/2/2021 1:05:09 PM;;3;;l1;l2;"},
                                 kPassword));
    Run(C::EDIT_LAST_EVENT, instance);
    ASSERT_EQ(host.ComplianceEvents().size(), 1u);
    // 77 is the record's first field, which becomes the event id.
    EXPECT_EQ(host.ComplianceEvents()[0].eventId, 77);
}

TEST_F(UserCommandTest, AFailedConnectionSendsTheCommandAgainOnceThenTellsTheUser) {
    // The connection breaks under the note.
    SetAnswer("anot", ScriptedTms::kClose, 1);
    auto p = std::make_shared<EventNoteParam>();
    p->instanceKey = kInstance;
    p->eventId = 42;
    p->noteText = "Checked the door";
    Run(C::SEND_CREATE_NOTE, nullptr, p);
    EXPECT_EQ(LastOutcome().result, R::WillRetry);
    EXPECT_TRUE(Queued(C::RECONNECT));
    // After the next login the note goes again, on the new connection.
    ASSERT_TRUE(StepUntil(
        [&] {
            // Waits for a Done outcome on the second connection, after the note has been sent
            // again.
            return tms.Connections() == 2 && !host.Outcomes().empty() &&
                   LastOutcome().result == R::Done;
        },
        60));
    int anot = 0;
    for (const std::string& c : tms.Commands()) anot += c.rfind("anot ", 0) == 0;
    // Two anot lines: the one lost with the connection and the one sent after the login.
    EXPECT_EQ(anot, 2);

    // A refusal is reported and not repeated.
    SetAnswer("anot", "-ERR Unknown event\r\n");
    const int connections = tms.Connections();
    Run(C::SEND_CREATE_NOTE, nullptr, p);
    EXPECT_EQ(LastOutcome().result, R::Refused);
    // The wait's result is not asserted; a refusal should not bring a reconnect, and the count
    // below must rise by one only.
    StepUntil([&] { return tms.Connections() > connections && Thread().IsAuthenticated(); }, 60);
    Access().Step();
    anot = 0;
    for (const std::string& c : tms.Commands()) anot += c.rfind("anot ", 0) == 0;
    // Three: the refused note added one and was not sent again.
    EXPECT_EQ(anot, 3);
}

TEST_F(UserCommandTest, ASecondFailureKeepsTheTextForTheUser) {
    // The connection closes after the request went out, on every connection: the server may
    // have taken it each time, so "not saved" could be false.
    SetAnswer("SetThreshold", ScriptedTms::kClose);
    auto t = std::make_shared<ThresholdParam>();
    t->thresholds.values = {10, 20, 30, 0, 0, 0};
    Run(C::SETTHRESHOLD, instance, t);
    EXPECT_EQ(LastOutcome().result, R::WillRetry);
    ASSERT_TRUE(StepUntil([&] { return LastOutcome().result == R::MaybeSaved; }, 80));
    const CommandOutcome o = LastOutcome();
    EXPECT_EQ(o.command, C::SETTHRESHOLD);
    // The returned outcome holds the same parameter object, not a copy.
    EXPECT_EQ(o.retryParam, t);  // what the user entered, to queue again
    EXPECT_NE(o.unsaved.find("the new thresholds of"), std::string::npos);
    EXPECT_EQ(o.reply, "may have been saved: check the thresholds");
    ASSERT_FALSE(host.Messages().empty());
    EXPECT_NE(host.Messages().back().find("may have been saved"), std::string::npos);
    EXPECT_EQ(host.Messages().back().find("not saved"), std::string::npos);
    // Not a third time.
    StepUntil([&] { return Thread().IsAuthenticated() && tms.Connections() >= 3; }, 60);
    for (int i = 0; i < 5; ++i) Access().Step();
    int sent = 0;
    for (const std::string& c : tms.Commands()) sent += c.rfind("SetThreshold ", 0) == 0;
    // Two sends: the first and the single retry after the reconnect.
    EXPECT_EQ(sent, 2);
}

TEST_F(UserCommandTest, CommandsQueuedWhenTheConnectionFailsWaitForTheNextSession) {
    // A load fails while an acknowledgement waits behind it.
    Thread().Queue(C::ACKALARMS, KeyOf(device));
    // Recovery removes the queued acknowledgement; it comes back and succeeds only on the second
    // connection.
    Access().RecoverFromTMSError();
    EXPECT_FALSE(Queued(C::ACKALARMS));
    ASSERT_TRUE(StepUntil([&] { return !host.Outcomes().empty(); }, 60));
    EXPECT_EQ(LastOutcome().command, C::ACKALARMS);
    EXPECT_EQ(LastOutcome().result, R::Done);
    EXPECT_EQ(tms.Connections(), 2);
}

// A device command that may have reached the device is never sent twice: nothing reads it
// back, so the user hears it may have been sent, with the command kept.
TEST_F(UserCommandTest, ADeviceCommandWhoseReplyIsLostIsNotSentAgain) {
    // Only the first connection closes, so a second scmd would succeed; the count below shows none
    // is sent.
    SetAnswer("scmd", ScriptedTms::kClose, 1);
    auto p = std::make_shared<DeviceCommandParam>();
    p->command = "Defrost";
    Run(C::SEND_COMMAND_REQUEST, instance, p);
    const CommandOutcome o = LastOutcome();
    EXPECT_EQ(o.result, R::MaybeSaved);
    EXPECT_EQ(o.reply,
              "may have been sent to the device: check the device before sending it again");
    EXPECT_EQ(o.retryParam, p);
    EXPECT_NE(o.unsaved.find("Defrost"), std::string::npos);
    ASSERT_TRUE(
        StepUntil([&] { return tms.Connections() == 2 && Thread().IsAuthenticated(); }, 60));
    for (int i = 0; i < 5; ++i) Access().Step();
    int sent = 0;
    for (const std::string& c : tms.Commands()) sent += c.rfind("scmd ", 0) == 0;
    // The device command went out exactly once.
    EXPECT_EQ(sent, 1);
}

// Out of service and back: a lost connection reconnects and sends the command again (it used
// to show the error box and wait for a reconnect that never came); a refusal shows the box.
struct OutOfServiceCase {
    C command;
    NodeKind kind;
    const char* word;
    const char* action;
};

class OutOfServiceFailureTest : public UserCommandTest,
                                public ::testing::WithParamInterface<OutOfServiceCase> {
  protected:
    // Maps the case's node kind to the inserted node; every kind other than instance and object
    // falls to the device.
    CMonitorNode* Target() {
        switch (GetParam().kind) {
            case NodeKind::Instance:
                return instance;
            case NodeKind::Object:
                return object;
            default:
                return device;
        }
    }
};

TEST_P(OutOfServiceFailureTest, AFailedConnectionReconnectsAndSendsAgainARefusalShowsTheBox) {
    const OutOfServiceCase& c = GetParam();
    const std::size_t boxes = host.Messages().size();
    SetAnswer(c.word, "-ERR Unknown instance\r\n");
    Run(c.command, Target());
    EXPECT_EQ(LastOutcome().result, R::Refused);
    EXPECT_FALSE(Queued(C::RECONNECT));
    ASSERT_EQ(host.Messages().size(), boxes + 1);
    EXPECT_EQ(host.Messages().back(), CommandErrorText(c.action));

    // Now only the first connection closes under the command, so the retry on the second gets "+OK
    // done".
    SetAnswer(c.word, ScriptedTms::kClose, 1);
    Run(c.command, Target());
    EXPECT_EQ(LastOutcome().result, R::WillRetry);
    EXPECT_TRUE(Queued(C::RECONNECT));
    EXPECT_EQ(host.Messages().size(), boxes + 1) << "no error box for a lost connection";
    ASSERT_TRUE(
        StepUntil([&] { return tms.Connections() == 2 && LastOutcome().result == R::Done; }, 60));
    int sent = 0;
    for (const std::string& line : tms.Commands()) sent += line.rfind(c.word, 0) == 0;
    // Three sends: the refused one, the one lost with the first connection and the one repeated on
    // the second.
    EXPECT_EQ(sent, 3);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOutOfServiceCommand, OutOfServiceFailureTest,
    ::testing::Values(OutOfServiceCase{C::SET_INSTANCE_OOS, NodeKind::Instance, "SetOOS",
                                       "take instance out-of-service"},
                      OutOfServiceCase{C::UNSET_INSTANCE_OOS, NodeKind::Instance, "unsetOOS",
                                       "make instance in-service"},
                      OutOfServiceCase{C::SET_OBJECT_OOS, NodeKind::Object, "SetObjOOS",
                                       "take object out-of-service"},
                      OutOfServiceCase{C::UNSET_OBJECT_OOS, NodeKind::Object, "unsetObjOOS",
                                       "make Object in-service"},
                      OutOfServiceCase{C::SET_DEVICE_OOS, NodeKind::Device, "SetDevOOS",
                                       "take Device out-of-service"},
                      OutOfServiceCase{C::UNSET_DEVICE_OOS, NodeKind::Device, "unsetDevOOS",
                                       "make Device in-service"}),
    [](const ::testing::TestParamInfo<OutOfServiceCase>& info) {
        // Each test is named by its command word, for example
        // EveryOutOfServiceCommand/OutOfServiceFailureTest.…/SetOOS.
        return std::string(info.param.word);
    });

// --- Tokens: a sender knows what became of its own command ---------------------------------------

TEST_F(UserCommandTest, TokensNameEachCommandFromQueueToItsOutcome) {
    Access().ClearQueue();
    const CommandToken ack = Thread().Queue(C::ACKALARMS, KeyOf(device));
    EXPECT_NE(ack, kNoCommandToken);
    // The same command for the same item is merged: no token of its own, and one outcome
    // (the first one's) answers both.
    EXPECT_EQ(Thread().Queue(C::ACKALARMS, KeyOf(device)), kNoCommandToken);
    const CommandToken other = Thread().Queue(C::ACKALARMS, KeyOf(object));
    EXPECT_NE(other, kNoCommandToken);
    EXPECT_NE(other, ack);
    // Commands with parameters are never merged.
    auto p = std::make_shared<StickyNoteParam>();
    p->noteId = 5;
    const CommandToken del1 = Thread().Queue(C::DELETE_STICKYNOTE, kNoNodeKey, p);
    const CommandToken del2 = Thread().Queue(C::DELETE_STICKYNOTE, kNoNodeKey, p);
    EXPECT_NE(del1, kNoCommandToken);
    EXPECT_NE(del2, del1);
    // Four outcomes in queue order; the merged duplicate has none of its own.
    ASSERT_TRUE(StepUntil([&] { return host.Outcomes().size() >= 4; }, 20));
    std::vector<CommandToken> tokens;
    for (const CommandOutcome& o : host.Outcomes()) tokens.push_back(o.token);
    EXPECT_EQ(tokens, (std::vector<CommandToken>{ack, other, del1, del2}));
    EXPECT_EQ(host.Outcomes()[0].command, C::ACKALARMS);
    // The outcome names its target by view key, matching the key it was queued with.
    EXPECT_EQ(host.Outcomes()[0].node, KeyOf(device));

    // The command dialog's outcome names the device command it queued, which ends with its
    // own token.
    host.AddCommandAnswer(std::string("On"));
    const std::size_t before = host.Outcomes().size();
    Access().ClearQueue();
    const CommandToken ask = Thread().Queue(C::MAKE_COMMAND_REQUEST, KeyOf(instance));
    ASSERT_TRUE(StepUntil([&] { return host.Outcomes().size() >= before + 2; }, 20));
    const CommandOutcome dialog = host.Outcomes()[before];
    const CommandOutcome send = host.Outcomes()[before + 1];
    EXPECT_EQ(dialog.token, ask);
    EXPECT_EQ(dialog.result, R::Done);
    // next links the dialog's outcome to the token of the send it queued.
    EXPECT_NE(dialog.next, kNoCommandToken);
    EXPECT_EQ(send.token, dialog.next);
    EXPECT_EQ(send.command, C::SEND_COMMAND_REQUEST);
    EXPECT_EQ(send.result, R::Done);
}

TEST_F(UserCommandTest, ACommandSentAgainAfterAReconnectKeepsItsToken) {
    SetAnswer("ackh", ScriptedTms::kClose, 1);
    Access().ClearQueue();
    const CommandToken ack = Thread().Queue(C::ACKALARMS, KeyOf(device));
    // A site map request waits behind it: it only reads, so the reconnect drops it, and its
    // sender hears so.
    const CommandToken map = Thread().Queue(C::VIEW_SITEMAP, KeyOf(device));
    ASSERT_TRUE(StepUntil(
        [&] {
            for (const CommandOutcome& o : host.Outcomes())
                if (o.token == ack && o.result == R::Done) return true;
            return false;
        },
        60));
    std::vector<std::pair<CommandToken, R>> seen;
    for (const CommandOutcome& o : host.Outcomes()) seen.emplace_back(o.token, o.result);
    // The acknowledgement reports WillRetry, then the dropped site-map request reports
    // NothingSent, then the acknowledgement ends Done under its first token.
    EXPECT_EQ(seen, (std::vector<std::pair<CommandToken, R>>{
                        {ack, R::WillRetry}, {map, R::NothingSent}, {ack, R::Done}}));
    // Exactly one reconnect happened.
    EXPECT_EQ(tms.Connections(), 2);
}

}  // namespace
}  // namespace torvin::test
