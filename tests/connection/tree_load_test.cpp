// The tree load handlers against a scripted host: the conversation, merging, automatic
// expansion, the empty-group filter, severities, alert sounds, label fetches, recovery and the
// compliance auto-open.
#include "connection/tree_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/trace.h"
#include "events/compliance_journal.h"
#include "tree/tree_fixtures.h"

namespace torvin {
namespace {

using Queued = std::pair<ConnectionCommand, CMonitorNode*>;

std::string Guid(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", n);
    return buf;
}

std::string Reply(const std::vector<std::string>& lines) {
    std::string r = "+OK " + std::to_string(lines.size()) + " Records\r\n";
    for (const auto& l : lines) r += l + "\r\n";
    return r + ".\r\n";
}

std::string GroupLine(int id, const std::string& name, int count, int severity = 0,
                      int eventSeverity = 0) {
    return Guid(id) + ";" + name + ";desc;;0;" + std::to_string(severity) + ";" +
           std::to_string(eventSeverity) + ";" + std::to_string(count) + ";SU-IN;";
}
std::string DeviceLine(int id, const std::string& name) {
    return Guid(id) + ";" + name + ";os;ip;desc;1;0;0;0;0;0;apps;0;type;0;1;1;1;1";
}
std::string ObjectLine(const std::string& name, const std::string& order) {
    return name + ";0;0;0;0;0;0;" + order + ";" + name + " description";
}
std::string InstanceLine(int id, const std::string& desc, const std::string& type,
                         const std::string& value = "1") {
    return std::to_string(id) + ";" + Guid(id) + ";" + desc + ";" + value + ";" + type +
           ";;0;;;;0;0;0;1;1;;0;0;0;0;0;;0;src";
}
std::string EventLine(int id, int type, int instance) {
    return std::to_string(id) + ";x;;;t4;" + Guid(instance) + ";" + std::to_string(type) +
           ";1/2/2021 1:05:09 PM;;2;actions;l1;l2;t13";
}

class FakeHost : public ITreeLoadHost {
  public:
    bool Call(const std::string& command, std::string& reply) override {
        calls.push_back(command);
        auto it = replies.find(command);
        if (it == replies.end()) {
            reply = "-ERR unknown command";
            return false;
        }
        reply = it->second.second;
        return it->second.first;
    }
    void QueueCommand(ConnectionCommand command, CMonitorNode* node) override {
        queued.emplace_back(command, node);
    }
    void RecoverFromTMSError() override { ++recoveries; }
    TreeLoadSettings Settings() override { return settings; }
    void SetTrayLoggedIn() override { ++trayLoggedIn; }
    void PlayAlertSound(const std::string& file) override { sounds.push_back(file); }
    void StartUpdateCheck() override { ++updateChecks; }
    bool IsComplianceWindowShowing() override { return complianceShowing; }
    void ShowComplianceEvent(const EventRecord& e, ComplianceDialogKind kind,
                             CInstanceNode* instance) override {
        shown.emplace_back(e.eventId, kind, instance);
    }
    bool RefreshTreeView() override {
        ++viewRefreshes;
        return viewChanges && viewRefreshes == 1;
    }
    void SetChartRefreshCounter(std::int32_t cycles) override { chartCounter = cycles; }
    void SetRefreshCountdown(std::int32_t seconds) override { countdown = seconds; }

    // Batches as the link sends them: every request answered in order (a negative reply ends
    // no batch), except from `answeredUpTo` on in batch `cutBatch` when it is set (a broken
    // batch).
    bool Calls(const std::vector<std::string>& commands,
               std::vector<TmsCallResult>& results) override {
        if (beforeBatch) beforeBatch(batches.size());
        batches.push_back(commands);
        results.assign(commands.size(), {});
        const bool cut = answeredUpTo && batches.size() == cutBatch + 1;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (cut && i >= *answeredUpTo) return false;
            results[i].positive = Call(commands[i], results[i].reply);
            results[i].answered = true;
        }
        return true;
    }

    void Reply(const std::string& command, const std::string& text, bool ok = true) {
        replies[command] = {ok, text};
    }

    TreeLoadSettings settings;
    std::map<std::string, std::pair<bool, std::string>> replies;
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> batches;
    std::optional<std::size_t> answeredUpTo;
    std::size_t cutBatch = 0;  // which batch (in the order sent) `answeredUpTo` breaks
    // Runs as batch n (counted from 0) goes out: what else the connection does meanwhile.
    std::function<void(std::size_t)> beforeBatch;
    std::vector<Queued> queued;
    int recoveries = 0;
    int trayLoggedIn = 0;
    std::vector<std::string> sounds;
    int updateChecks = 0;
    bool complianceShowing = false;
    std::vector<std::tuple<int, ComplianceDialogKind, CInstanceNode*>> shown;
    int viewRefreshes = 0;
    bool viewChanges = false;
    int chartCounter = -99;
    int countdown = -99;
};

class TreeLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host.settings.autoUpdate = false;
        host.Reply("gaoe2\r\n", Reply({}));
    }
    std::vector<std::string> StoreNames() {
        std::vector<std::string> names;
        store.ForEach([&](const CMonitorNode& n) {
            names.push_back(n.GetKind() == NodeKind::Instance ? n.description : n.name);
        });
        return names;
    }
    // One group, one device, one object: the whole cascade loads by itself.
    void ScriptSingleChain() {
        host.Reply("grps4\r\n", Reply({GroupLine(1, "Only", 1)}));
        host.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
        host.Reply("objs2 " + Guid(10) + "\r\n", Reply({ObjectLine("Case 1", "")}));
        host.Reply(
            "ists2_1 " + Guid(10) + " Case 1\r\n",
            Reply({InstanceLine(100, "Temp", "numeric"), InstanceLine(101, "Door", "state")}));
        host.Reply("GML " + Guid(101) + "\r\n", "+OK\r\n0;Closed\r\n1;Open\r\n.\r\n");
    }
    // Runs the queued loads the way the connection thread would, until none is left.
    void RunQueue() {
        for (std::size_t i = 0; i < host.queued.size(); ++i) {
            auto [command, node] = host.queued[i];
            if (command == ConnectionCommand::LOADDEVICES) loader.LoadDevices(node);
            if (command == ConnectionCommand::LOADOBJECTS) loader.LoadObjects(node);
            if (command == ConnectionCommand::LOADINSTANCES) loader.LoadInstances(node);
        }
    }

    FakeHost host;
    CNodeStore store;
    CTreeLoader loader{host, store};
};

TEST_F(TreeLoadTest, GroupLoadConversationAndMerge) {
    host.settings.autoUpdate = true;
    host.Reply("grps4\r\n", Reply({GroupLine(2, "South", 4), GroupLine(1, "North", 3)}));
    loader.LoadGroups();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"gaoe2\r\n", "grps4\r\n"}));
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::REFRESHTREE, nullptr}}));
    EXPECT_EQ(StoreNames(), (std::vector<std::string>{"South", "North"}));
    EXPECT_EQ(host.recoveries, 0);
    EXPECT_EQ(host.updateChecks, 1);
    EXPECT_EQ(host.trayLoggedIn, 1);
}

TEST_F(TreeLoadTest, AutomaticExpansionLoadsALoneChainDownToInstances) {
    ScriptSingleChain();
    loader.LoadGroups();
    RunQueue();
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "gaoe2\r\n", "grps4\r\n", "hsts3 " + Guid(1) + "\r\n",
                              "objs2 " + Guid(10) + "\r\n", "ists2_1 " + Guid(10) + " Case 1\r\n",
                              "GML " + Guid(101) + "\r\n"}));
    EXPECT_EQ(StoreNames(), (std::vector<std::string>{"Only", "dev", "Case 1", "Door", "Temp"}));
    auto* door = static_cast<CInstanceNode*>(store.FindById(NodeKind::Instance, Guid(101)));
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->GetValueText(), "Open");
    EXPECT_EQ(door->GetIdAt(2), Guid(10));
}

TEST_F(TreeLoadTest, NoAutomaticExpansionWhenOffOrNotAlone) {
    ScriptSingleChain();
    host.settings.autoExpand = 0;
    loader.LoadGroups();
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::REFRESHTREE, nullptr}}));

    FakeHost two;
    two.settings.autoUpdate = false;
    two.Reply("gaoe2\r\n", Reply({}));
    two.Reply("grps4\r\n", Reply({GroupLine(1, "G", 2)}));
    two.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "a"), DeviceLine(11, "b")}));
    CNodeStore s;
    CTreeLoader l(two, s);
    l.LoadGroups();
    ASSERT_EQ(two.queued.at(1).first, ConnectionCommand::LOADDEVICES);
    l.LoadDevices(two.queued[1].second);
    for (const auto& [command, node] : two.queued)
        EXPECT_NE(command, ConnectionCommand::LOADOBJECTS);
}

TEST_F(TreeLoadTest, HideEmptyGroups) {
    struct Case {
        bool hide;
        std::string exception;
        std::vector<std::string> kept;
        int merged;
    };
    const std::vector<Case> cases = {
        {true, "LOGISTICS", {"Full", "LOGISTICS hub"}, 2},
        {true, "", {"Full"}, 1},
        {true, "logistics", {"Full"}, 1},  // case-sensitive
        {false, "LOGISTICS", {"Full", "Empty", "LOGISTICS hub"}, 3},
    };
    for (const Case& c : cases) {
        FakeHost h;
        h.settings.hideEmptyGroups = c.hide;
        h.settings.emptyGroupException = c.exception;
        CNodeStore s;
        CTreeLoader l(h, s);
        const int merged = l.UpdateGroups(Reply(
            {GroupLine(1, "Full", 2), GroupLine(2, "Empty", 0), GroupLine(3, "LOGISTICS hub", 0)}));
        EXPECT_EQ(merged, c.merged);
        std::vector<std::string> names;
        s.ForEach([&](const CMonitorNode& n) { names.push_back(n.name); });
        EXPECT_EQ(names, c.kept) << c.hide << " " << c.exception;
    }
    // A group without a device count (field left out) is always shown.
    FakeHost h;
    CNodeStore s;
    CTreeLoader l(h, s);
    EXPECT_EQ(l.UpdateGroups(Reply({Guid(4) + ";NoCount"})), 1);
}

TEST(HideEmptyGroupsSetting, ReadOnlyForTheProviderWhoseSpidHoldsTheKeyword) {
    const struct {
        const char* spid;
        const char* keyword;
        bool applies;
    } cases[] = {
        {"acme-logistics", "logistics", true},
        {"acme-logistics", "LOGISTICS", true},
        {"ACME-Logistics", "logistics", true},
        {"acme", "logistics", false},
        {"acme", "", false},  // no provider: off for everyone
        {"", "", false},
        {"", "acme", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HideEmptyGroupsApplies(c.spid, c.keyword), c.applies)
            << c.spid << " / " << c.keyword;
    EXPECT_FALSE(TreeLoadSettings{}.hideEmptyGroups);
}

TEST_F(TreeLoadTest, OverallSeverities) {
    struct Case {
        std::vector<std::pair<int, int>> levels;  // (severity, event severity) per group
        int severity;
        int eventSeverity;
    };
    const std::vector<Case> cases = {
        {{{11, 0}, {5, 0}}, 11, 0}, {{{5, 0}, {11, 0}}, 5, 0}, {{{3, 1}, {9, 4}, {2, 2}}, 9, 4},
        {{{0, 0}}, 0, 0},           {{{12, 0}, {4, 0}}, 4, 0}, {{{10, 0}, {11, 3}}, 10, 3},
    };
    for (const Case& c : cases) {
        FakeHost h;
        h.settings.hideEmptyGroups = false;
        CNodeStore s;
        CTreeLoader l(h, s);
        std::vector<std::string> lines;
        int id = 1;
        for (auto [sev, ev] : c.levels) lines.push_back(GroupLine(id++, "g", 0, sev, ev));
        ASSERT_GE(l.UpdateGroups(Reply(lines)), 0);
        EXPECT_EQ(l.OverallSeverity(), c.severity);
        EXPECT_EQ(l.OverallEventSeverity(), c.eventSeverity);
    }
}

TEST_F(TreeLoadTest, AlertSound) {
    const std::pair<int, const char*> sounds[] = {
        {0, ""},
        {2, ""},
        {3, "greenalert.wav"},
        {4, "greenalert.wav"},
        {5, "yellowalert.wav"},
        {6, "yellowalert.wav"},
        {7, "redalert.wav"},
        {9, "redalert.wav"},
        {10, "deadalert.wav"},
        {11, ""},
    };
    for (auto [level, file] : sounds) EXPECT_EQ(AlertSoundFor(level), file) << level;

    host.Reply("grps4\r\n", Reply({GroupLine(1, "a", 1, 7), GroupLine(2, "b", 1, 3)}));
    loader.LoadGroups();
    EXPECT_TRUE(host.sounds.empty());  // "AudioAlerts" off
    host.settings.audioAlerts = true;
    loader.LoadGroups();
    EXPECT_EQ(host.sounds, (std::vector<std::string>{"redalert.wav"}));
}

TEST_F(TreeLoadTest, FailuresRecoverAndLeaveTheStoreAsItWas) {
    ScriptSingleChain();
    loader.LoadGroups();
    RunQueue();
    const std::vector<std::string> before = StoreNames();
    CMonitorNode* group = store.Head();
    CMonitorNode* device = group->Next();
    CMonitorNode* object = device->Next();

    struct Case {
        const char* what;
        std::string command;
        std::string reply;
        bool ok;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"events call fails", "gaoe2\r\n", "-ERR", false, [&] { loader.LoadGroups(); }},
        {"group call fails", "grps4\r\n", "-ERR", false, [&] { loader.LoadGroups(); }},
        {"bad group record", "grps4\r\n", Reply({GroupLine(1, "Only", 1), Guid(2) + ";"}), true,
         [&] { loader.LoadGroups(); }},
        {"device call fails", "hsts3 " + Guid(1) + "\r\n", "", false,
         [&] { loader.LoadDevices(group); }},
        {"bad device record", "hsts3 " + Guid(1) + "\r\n", Reply({"short;dev"}), true,
         [&] { loader.LoadDevices(group); }},
        {"object call fails", "objs2 " + Guid(10) + "\r\n", "", false,
         [&] { loader.LoadObjects(device); }},
        {"instance call fails", "ists2_1 " + Guid(10) + " Case 1\r\n", "", false,
         [&] { loader.LoadInstances(object); }},
        {"label call fails", "GML " + Guid(101) + "\r\n", "-ERR", false,
         [&] { loader.LoadInstances(object); }},
        {"label reply is no list", "GML " + Guid(101) + "\r\n", "+OK\r\nnonsense\r\n.\r\n", true,
         [&] { loader.LoadInstances(object); }},
    };
    for (const Case& c : cases) {
        FakeHost saved = host;
        host.Reply(c.command, c.reply, c.ok);
        host.recoveries = 0;
        host.queued.clear();
        c.run();
        EXPECT_EQ(host.recoveries, 1) << c.what;
        EXPECT_EQ(StoreNames(), before) << c.what;
        bool anyExpired = false;
        store.ForEach([&](const CMonitorNode& n) { anyExpired = anyExpired || n.expired; });
        EXPECT_FALSE(anyExpired) << c.what;
        EXPECT_TRUE(host.queued.empty()) << c.what;
        host.replies = saved.replies;
    }
}

// A level loaded as one batch ends as the loads one at a time end: the same store, the same
// loads queued, and a failed call inside the batch handled as that call alone (the replies
// before it merged, one recovery, nothing of the replies after it used).
TEST(TreeLoadBatch, MergesAsTheLoadsOneAtATime) {
    struct Case {
        const char* what;
        std::optional<int> failing;          // the group whose device request gets "-ERR"
        std::optional<std::size_t> cutFrom;  // the batch breaks from this request on
    };
    const std::vector<Case> cases = {
        {"all answered", std::nullopt, std::nullopt},
        {"-ERR in the middle", 2, std::nullopt},
        {"-ERR first", 1, std::nullopt},
        {"broken after the first reply", std::nullopt, 1},
        {"-ERR before the break", 1, 2},
    };
    auto script = [](FakeHost& h, const Case& c) {
        h.settings.autoUpdate = false;
        h.Reply("gaoe2\r\n", Reply({}));
        h.Reply("grps4\r\n",
                Reply({GroupLine(1, "a", 1), GroupLine(2, "b", 2), GroupLine(3, "c", 1)}));
        for (int g = 1; g <= 3; ++g) {
            std::vector<std::string> devices;
            for (int d = 0; d < g; ++d) devices.push_back(DeviceLine(g * 10 + d, "dev"));
            h.Reply("hsts3 " + Guid(g) + "\r\n", Reply(devices));
        }
        // The first group's lone device is expanded automatically.
        if (c.failing) h.Reply("hsts3 " + Guid(*c.failing) + "\r\n", "-ERR Busy", false);
    };
    auto names = [](CNodeStore& st) {
        std::vector<std::string> out;
        st.ForEach([&](const CMonitorNode& n) { out.push_back(n.id + (n.expired ? "x" : "")); });
        return out;
    };
    for (const Case& c : cases) {
        // One at a time: a failed call recovers, and the recovery drops the loads queued.
        FakeHost oneHost;
        CNodeStore oneStore;
        CTreeLoader one{oneHost, oneStore};
        script(oneHost, c);
        one.LoadGroups();
        std::vector<CMonitorNode*> groups;
        for (CMonitorNode* n = oneStore.Head(); n; n = n->Next()) groups.push_back(n);
        oneHost.queued.clear();
        for (std::size_t i = 0; i < groups.size() && oneHost.recoveries == 0; ++i) {
            if (c.cutFrom && i >= *c.cutFrom) {
                oneHost.RecoverFromTMSError();  // the call that got no reply
                break;
            }
            one.LoadDevices(groups[i]);
        }

        FakeHost batchHost;
        CNodeStore batchStore;
        CTreeLoader batch{batchHost, batchStore};
        script(batchHost, c);
        batchHost.answeredUpTo = c.cutFrom;
        batch.LoadGroups();
        groups.clear();
        for (CMonitorNode* n = batchStore.Head(); n; n = n->Next()) groups.push_back(n);
        batchHost.queued.clear();
        batchHost.calls.clear();
        batch.LoadLevel(ConnectionCommand::LOADDEVICES, groups);

        ASSERT_EQ(batchHost.batches.size(), 1u) << c.what;
        EXPECT_EQ(batchHost.batches[0].size(), 3u) << c.what;
        EXPECT_EQ(names(batchStore), names(oneStore)) << c.what;
        EXPECT_EQ(batchHost.recoveries, oneHost.recoveries) << c.what;
        ASSERT_EQ(batchHost.queued.size(), oneHost.queued.size()) << c.what;
        for (std::size_t i = 0; i < oneHost.queued.size(); ++i) {
            EXPECT_EQ(batchHost.queued[i].first, oneHost.queued[i].first) << c.what;
            const CMonitorNode* b = batchHost.queued[i].second;
            const CMonitorNode* o = oneHost.queued[i].second;
            EXPECT_EQ(b ? b->id : "", o ? o->id : "") << c.what;
        }
    }
}

// The labels of a whole instance level go as one batch after its replies (one request per
// state metric and round trip made a large load take minutes on a slow line), and the level
// still ends as the loads one at a time end: the same store and labels, one recovery, nothing
// of a reply after a failure used.
TEST(TreeLoadBatch, InstanceLevelFetchesItsLabelsInOneBatch) {
    const std::string dev = Guid(10);
    auto gml = [](int object) { return "GML " + Guid(object * 10 + 101) + "\r\n"; };
    auto ists = [&](int object) {
        return "ists2_1 " + dev + " o" + std::to_string(object) + "\r\n";
    };
    struct Case {
        const char* what;
        std::string command;  // scripted to fail as `reply`, `ok`
        std::string reply;
        bool ok;
        bool brokenLabelBatch;  // batched: the label batch breaks after its first reply; one
                                // at a time: `command` fails
    };
    const std::vector<Case> cases = {
        {"all answered", "", "", true, false},
        {"label call of the second object fails", gml(1), "-ERR", false, false},
        {"label reply of the first object is no list", gml(0), "+OK\r\nnonsense\r\n.\r\n", true,
         false},
        {"instance call of the second object fails", ists(1), "-ERR", false, false},
        {"bad instance record in the third reply", ists(2), Reply({"short;x"}), true, false},
        {"label batch broken after its first reply", gml(1), "", false, true},
    };
    auto script = [&](FakeHost& h) {
        h.settings.autoUpdate = false;
        h.Reply("gaoe2\r\n", Reply({}));
        h.Reply("grps4\r\n", Reply({GroupLine(1, "g", 1)}));
        h.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
        h.Reply("objs2 " + dev + "\r\n",
                Reply({ObjectLine("o0", ""), ObjectLine("o1", ""), ObjectLine("o2", "")}));
        for (int o = 0; o < 3; ++o) {
            const int base = o * 10 + 100;
            h.Reply(ists(o), Reply({InstanceLine(base, "num", "numeric"),
                                    InstanceLine(base + 1, "door", "state", "1")}));
            h.Reply(gml(o),
                    "+OK 2 Records\r\n0;Closed\r\n1;Open" + std::to_string(o) + "\r\n.\r\n");
        }
    };
    // Groups, devices and objects loaded; the objects, in store order.
    auto loadObjects = [](FakeHost& h, CTreeLoader& loader, CNodeStore& st) {
        loader.LoadGroups();
        for (std::size_t i = 0; i < h.queued.size(); ++i) {
            auto [command, node] = h.queued[i];
            if (command == ConnectionCommand::LOADDEVICES) loader.LoadDevices(node);
            if (command == ConnectionCommand::LOADOBJECTS) loader.LoadObjects(node);
        }
        h.queued.clear();
        std::vector<CMonitorNode*> objects;
        st.ForEach([&](CMonitorNode& n) {
            if (n.GetKind() == NodeKind::Object) objects.push_back(&n);
        });
        return objects;
    };
    auto contents = [](CNodeStore& st) {
        std::vector<std::string> out;
        st.ForEach([&](const CMonitorNode& n) {
            std::string s = n.id + n.name + (n.expired ? " x" : "");
            if (n.GetKind() == NodeKind::Instance)
                s += " " + static_cast<const CInstanceNode&>(n).GetValueText();
            out.push_back(s);
        });
        return out;
    };
    for (const Case& c : cases) {
        FakeHost oneHost;
        CNodeStore oneStore;
        CTreeLoader one{oneHost, oneStore};
        script(oneHost);
        std::vector<CMonitorNode*> objects = loadObjects(oneHost, one, oneStore);
        ASSERT_EQ(objects.size(), 3u);
        if (!c.command.empty()) oneHost.Reply(c.command, c.reply, c.ok);
        for (std::size_t i = 0; i < objects.size() && oneHost.recoveries == 0; ++i)
            one.LoadInstances(objects[i]);

        FakeHost batchHost;
        CNodeStore batchStore;
        CTreeLoader batch{batchHost, batchStore};
        script(batchHost);
        objects = loadObjects(batchHost, batch, batchStore);
        if (c.brokenLabelBatch) {
            batchHost.answeredUpTo = 1;
            batchHost.cutBatch = batchHost.batches.size() + 1;
        } else if (!c.command.empty()) {
            batchHost.Reply(c.command, c.reply, c.ok);
        }
        batchHost.calls.clear();
        const std::size_t batchesBefore = batchHost.batches.size();
        batch.LoadLevel(ConnectionCommand::LOADINSTANCES, objects);

        EXPECT_EQ(contents(batchStore), contents(oneStore)) << c.what;
        EXPECT_EQ(batchHost.recoveries, oneHost.recoveries) << c.what;
        EXPECT_EQ(batchHost.queued,
                  decltype(batchHost.queued)(oneHost.queued.begin(), oneHost.queued.end()))
            << c.what;
        // Every label request of the parsed replies went in the batch after the instances'.
        std::vector<std::string> labelRequests;
        for (const std::string& call : batchHost.calls)
            if (call.rfind("GML ", 0) == 0) labelRequests.push_back(call);
        if (labelRequests.size() > 1) {
            ASSERT_EQ(batchHost.batches.size(), batchesBefore + 2) << c.what;
            EXPECT_EQ(batchHost.batches.back(), labelRequests) << c.what;
        }
    }
    // Without a failure all three objects' labels went together.
    FakeHost h;
    CNodeStore st;
    CTreeLoader loader{h, st};
    script(h);
    const std::vector<CMonitorNode*> objects = loadObjects(h, loader, st);
    loader.LoadLevel(ConnectionCommand::LOADINSTANCES, objects);
    ASSERT_FALSE(h.batches.empty());
    EXPECT_EQ(h.batches.back(), (std::vector<std::string>{gml(0), gml(1), gml(2)}));
}

// A fresh load hands each new node the fields of its record (taken, not copied, from records
// that the next reply is parsed into again): every field of every new node equals that of a
// record parsed on its own, across replies that fail part-way and label fetches that fail in
// between, which leave the store exactly as it was.
TEST_F(TreeLoadTest, FreshNodesHoldTheirRecordsAcrossReusedRecords) {
    host.settings.autoExpand = 0;
    ASSERT_EQ(loader.UpdateGroups(Reply({GroupLine(1, "g", 1)})), 1);
    ASSERT_EQ(loader.UpdateDevices(Reply({DeviceLine(10, "dev")}), store.Head()), 1);
    std::vector<std::string> objectLines;
    for (int o = 0; o < 9; ++o) objectLines.push_back(ObjectLine("o" + std::to_string(o), ""));
    ASSERT_EQ(loader.UpdateObjects(Reply(objectLines), store.Head()->Next()), 9);
    std::vector<CMonitorNode*> objects;
    store.ForEach([&](CMonitorNode& n) {
        if (n.GetKind() == NodeKind::Object) objects.push_back(&n);
    });
    // Texts longer than a string's inline buffer, every numeric field set.
    auto line = [](int id, const std::string& type) {
        const std::string n = std::to_string(id);
        return n + ";" + Guid(id) + ";description of metric " + n + ";" + n + "7.25;" + type +
               ";x;1;a;b;c;2;6;1;1;0;" + n + ";3001;2;3;1;60;z;9;label source of " + n;
    };
    const std::string bad = "5;" + Guid(999) + ";d;1;numeric;;q";  // isDynamic "q"
    const std::string labels = "+OK\r\n0;Closed door label\r\n1;Open door label\r\n.\r\n";
    struct Step {
        const char* what;
        std::vector<std::string> lines;
        bool ok;
        int failingLabels = 0;  // the id whose label fetch fails
    };
    const std::vector<Step> steps = {
        {"good", {line(10, "numeric"), line(11, "state"), line(12, "sparse_discrete")}, true},
        {"bad first line", {bad, line(20, "numeric"), line(21, "state")}, false},
        {"good after a failure", {line(30, "state"), line(31, "numeric")}, true},
        {"bad middle line", {line(40, "state"), bad, line(41, "numeric")}, false},
        {"bad last line", {line(50, "numeric"), line(51, "state"), bad}, false},
        {"labels fail", {line(60, "state"), line(61, "numeric")}, false, 60},
        {"good after labels failed", {line(70, "numeric"), line(71, "state")}, true},
        {"one record", {line(80, "percent")}, true},
        {"good, more records",
         {line(90, "numeric"), line(91, "state"), line(92, "numeric"), line(93, "state")},
         true},
    };
    ASSERT_EQ(steps.size(), objects.size());
    auto dump = [&] {
        std::string out;
        store.ForEach([&](const CMonitorNode& n) { out += testing::RecordFields(n) + "\n"; });
        return out;
    };
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Step& step = steps[s];
        for (const std::string& l : step.lines) {
            const std::string id = l.substr(l.find(';') + 1, 38);
            const bool fails = step.failingLabels && id == Guid(step.failingLabels);
            host.Reply("GML " + id + "\r\n", fails ? "-ERR" : labels, !fails);
        }
        const std::string reply = Reply(step.lines);
        const std::string before = dump();
        const int merged = loader.UpdateInstances(reply, objects[s]);
        if (!step.ok) {
            EXPECT_EQ(merged, -1) << step.what;
            EXPECT_EQ(dump(), before) << step.what;
            continue;
        }
        ASSERT_EQ(merged, static_cast<int>(step.lines.size())) << step.what;
        // The records on their own, with the labels the load fetches for state metrics.
        std::vector<std::unique_ptr<CInstanceNode>> records;
        ASSERT_EQ(ParseInstanceRecords(reply, records), merged);
        std::vector<std::string> want, got;
        for (const auto& r : records) {
            if (r->dataType == MetricDataType::State ||
                r->dataType == MetricDataType::SparseDiscrete) {
                ASSERT_TRUE(r->ParseMetricLabels(labels));
            }
            want.push_back(testing::RecordFields(*r));
        }
        for (CMonitorNode* n = objects[s]->Next(); n && n->GetKind() == NodeKind::Instance;
             n = n->Next())
            got.push_back(testing::RecordFields(*n));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << step.what;
    }
}

// A load into a parent without children parses straight into the nodes it stores: the store
// ends as merging the reply's records ends it (duplicate keys, status lines that miscount,
// orders), and a reply that fails leaves the store as it was and the next load unharmed.
TEST(TreeLoadFresh, StoresWhatMergingTheRecordsStores) {
    auto instance = [](int id) {
        return InstanceLine(id, "m" + std::to_string(id % 7), "numeric");
    };
    const std::string badInstance = "5;" + Guid(999) + ";d;1;numeric;;q";  // isDynamic "q"
    const std::string badDevice = "short;dev";                             // not an identifier
    const std::string badObject = "o;0;0;0;x;0;0;;d";                      // oos "x"
    struct Case {
        const char* what;
        char level;                        // 'd', 'o' or 'i': the children loaded
        std::vector<std::string> replies;  // loaded one after the other into the same parent
    };
    auto reply = [](std::vector<std::string> lines, const std::string& status = "") {
        std::string r = Reply(lines);
        if (!status.empty()) r = status + "\r\n" + r.substr(r.find("\r\n") + 2);
        return r;
    };
    const std::vector<Case> cases = {
        {"instances", 'i', {reply({instance(10), instance(11), instance(12)})}},
        {"instances, duplicate key",
         'i',
         {reply({instance(10), instance(11), InstanceLine(10, "again", "numeric")})}},
        {"instances, status says fewer",
         'i',
         {reply({instance(10), instance(11), instance(12)}, "+OK 1 Records")}},
        {"instances, status says more",
         'i',
         {reply({instance(10), instance(11)}, "+OK 5000 Records")}},
        {"instances, status without count", 'i', {reply({instance(10), instance(11)}, "+OK")}},
        {"instances, many", 'i', {[&] {
             std::vector<std::string> lines;
             for (int i = 0; i < 2100; ++i) lines.push_back(instance(1000 + i));
             return reply(lines, "+OK 3 Records");
         }()}},
        {"instances, none", 'i', {reply({}), reply({instance(10)})}},
        {"instances, bad first line then good",
         'i',
         {reply({badInstance, instance(10)}), reply({instance(11), instance(12)})}},
        {"instances, bad middle line then good",
         'i',
         {reply({instance(10), badInstance, instance(11)}), reply({instance(12)})}},
        {"instances, bad last line then good",
         'i',
         {reply({instance(10), instance(11), badInstance}), reply({instance(10)})}},
        {"devices", 'd', {reply({DeviceLine(20, "b"), DeviceLine(21, "a")})}},
        {"devices, duplicate key",
         'd',
         {reply({DeviceLine(20, "b"), DeviceLine(21, "a"), DeviceLine(20, "c")})}},
        {"devices, bad middle line then good",
         'd',
         {reply({DeviceLine(20, "b"), badDevice, DeviceLine(21, "a")}),
          reply({DeviceLine(22, "z")})}},
        {"objects",
         'o',
         {reply({ObjectLine("x", ""), ObjectLine("y", "3"), ObjectLine("z", "1")})}},
        {"objects, duplicate name",
         'o',
         {reply({ObjectLine("x", "2"), ObjectLine("y", ""), ObjectLine("x", "1")})}},
        {"objects, bad first line then good",
         'o',
         {reply({badObject, ObjectLine("x", "")}), reply({ObjectLine("y", "")})}},
    };
    auto dump = [](const CNodeStore& st) {
        std::string out;
        st.ForEach([&](const CMonitorNode& n) {
            out += testing::RecordFields(n);
            out += n.Parent() ? " under " + n.Parent()->name + n.Parent()->id : "";
            out += "\n";
        });
        return out;
    };
    // The group, and the device and object above the case's level.
    auto loadAbove = [](const Case& c, CTreeLoader& l, CNodeStore& s) {
        ASSERT_EQ(l.UpdateGroups(Reply({GroupLine(1, "g", 1)})), 1);
        if (c.level != 'd') {
            ASSERT_EQ(l.UpdateDevices(Reply({DeviceLine(2, "dev")}), s.Head()), 1);
        }
        if (c.level == 'i') {
            ASSERT_EQ(l.UpdateObjects(Reply({ObjectLine("obj", "")}), s.Tail()), 1);
        }
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.settings.autoExpand = 0;
        CNodeStore store;
        CTreeLoader loader{host, store};
        loadAbove(c, loader, store);
        CMonitorNode* parent = store.Tail();
        // The twin merges the parsed records through the store alone.
        FakeHost twinHost;
        twinHost.settings.autoExpand = 0;
        CNodeStore twin;
        CTreeLoader twinLoader{twinHost, twin};
        loadAbove(c, twinLoader, twin);
        if (HasFatalFailure()) return;
        CMonitorNode* twinParent = twin.Tail();
        for (std::size_t step = 0; step < c.replies.size(); ++step) {
            const std::string& r = c.replies[step];
            std::vector<std::unique_ptr<CMonitorNode>> records;
            int parsed = -1;
            auto parse = [&](auto&& parser, auto& out) {
                parsed = parser(r, out);
                for (auto& n : out) records.push_back(std::move(n));
            };
            if (c.level == 'd') {
                std::vector<std::unique_ptr<CDeviceNode>> out;
                parse([](std::string_view t, auto& o) { return ParseDeviceRecords(t, o); }, out);
            } else if (c.level == 'o') {
                std::vector<std::unique_ptr<CObjectNode>> out;
                parse([](std::string_view t, auto& o) { return ParseObjectRecords(t, o); }, out);
            } else {
                std::vector<std::unique_ptr<CInstanceNode>> out;
                parse([](std::string_view t, auto& o) { return ParseInstanceRecords(t, o); }, out);
            }
            std::vector<const CMonitorNode*> pointers;
            for (const auto& n : records) pointers.push_back(n.get());
            std::vector<MergeOutcome> outcomes;
            if (parsed >= 0)
                twin.ReloadChildren(twinParent, pointers.data(), pointers.size(), outcomes);
            const int merged = c.level == 'd'   ? loader.UpdateDevices(r, parent)
                               : c.level == 'o' ? loader.UpdateObjects(r, parent)
                                                : loader.UpdateInstances(r, parent);
            const std::string where = std::string(c.what) + ", reply " + std::to_string(step);
            EXPECT_EQ(merged, parsed < 0 ? -1 : static_cast<int>(outcomes.size())) << where;
            EXPECT_EQ(dump(store), dump(twin)) << where;
            EXPECT_EQ(store.Size(), twin.Size()) << where;
            EXPECT_TRUE(store.CheckConsistency()) << where;
        }
        // Every node of the arena is a stored one: freeing the store leaves none behind.
        store.TorvinNodesFreeAll();
        EXPECT_TRUE(store.Empty()) << c.what;
    }
}

TEST_F(TreeLoadTest, ZeroRecordsExpiresEveryGroup) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "a", 1), GroupLine(2, "b", 1)}));
    loader.LoadGroups();
    host.queued.clear();
    EXPECT_EQ(loader.UpdateGroups("+OK 0 Records\r\n.\r\n"), 0);
    int expired = 0;
    store.ForEach([&](const CMonitorNode& n) { expired += n.expired; });
    EXPECT_EQ(expired, 2);
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::REFRESHTREE, nullptr}}));
}

TEST_F(TreeLoadTest, ExpandedNodesReloadTheirChildren) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "a", 1), GroupLine(2, "b", 1)}));
    loader.LoadGroups();
    CMonitorNode* b = store.Head()->Next();
    b->expanded = true;
    host.queued.clear();
    loader.LoadGroups();
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::LOADDEVICES, b},
                                                {ConnectionCommand::REFRESHTREE, nullptr}}));
}

// A load traces what it changed, never the whole store: a reload that changes nothing says so
// in one line however large the tree, and a new node gets a line of its own.
TEST_F(TreeLoadTest, LoadsTraceWhatChangedNotTheStore) {
    std::vector<std::string> lines;
    SetTraceCallback([&](std::string_view l) { lines.emplace_back(l); });
    std::vector<std::string> groups;
    for (int i = 1; i <= 50; ++i) groups.push_back(GroupLine(i, "Store " + std::to_string(i), 1));
    host.Reply("grps4\r\n", Reply(groups));
    auto count = [&](const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos;
        });
    };
    loader.LoadGroups();
    EXPECT_EQ(count("  new "), 50);
    EXPECT_EQ(count("Merged 50 records under the top: 50 new, 0 moved"), 1);
    lines.clear();
    loader.LoadGroups();
    groups.push_back(GroupLine(51, "Store 51", 1));
    host.Reply("grps4\r\n", Reply(groups));
    loader.LoadGroups();
    SetTraceCallback(nullptr);
    // The unchanged reload: one line of its own, no line per node.
    EXPECT_EQ(count("Merged 50 records under the top: 0 new, 0 moved"), 1);
    EXPECT_EQ(count("  new "), 1);
    EXPECT_EQ(count(Guid(51)), 1);
    EXPECT_EQ(count("Store 7"), 0);
}

TEST_F(TreeLoadTest, ObjectWithANewOrderIsLoadedAgain) {
    ScriptSingleChain();
    loader.LoadGroups();
    RunQueue();
    CMonitorNode* device = store.Head()->Next();
    host.queued.clear();
    EXPECT_EQ(loader.UpdateObjects(Reply({ObjectLine("Case 1", "5")}), device), 1);
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::REFRESHTREE, nullptr},
                                                {ConnectionCommand::LOADOBJECTS, device}}));
    EXPECT_TRUE(device->Next()->expired);
}

TEST_F(TreeLoadTest, RefreshFetchesLabelsOfStateLikeMetricsAndHandsOver) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "Only", 1)}));
    host.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
    host.Reply("objs2 " + Guid(10) + "\r\n", Reply({ObjectLine("o", "")}));
    host.Reply(
        "ists2_1 " + Guid(10) + " o\r\n",
        Reply({InstanceLine(100, "num", "numeric"), InstanceLine(101, "st", "status"),
               InstanceLine(102, "ev", "event"), InstanceLine(103, "sd", "sparse_discrete")}));
    for (int id : {101, 102, 103}) host.Reply("GML " + Guid(id) + "\r\n", "+OK\r\n1;One\r\n.\r\n");
    loader.LoadGroups();
    RunQueue();
    // The round's first refresh asks only for the labels its loads did not fetch (the load
    // fetched the sparse discrete metric's), a second refresh in the same round for none.
    host.calls.clear();
    loader.RefreshTree();
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"GML " + Guid(102) + "\r\n", "GML " + Guid(101) + "\r\n"}));
    host.calls.clear();
    loader.RefreshTree();
    EXPECT_TRUE(host.calls.empty()) << ::testing::PrintToString(host.calls);
    // A group load begins the next round: every label is due again at its refresh.
    loader.LoadGroups();
    host.calls.clear();
    host.queued.clear();
    host.viewRefreshes = 0;
    host.viewChanges = true;
    host.batches.clear();
    loader.RefreshTree();
    // In store order (the instances sort by description: "ev", "num", "sd", "st"), as one
    // batch.
    const std::vector<std::string> labelCalls = {
        "GML " + Guid(102) + "\r\n", "GML " + Guid(103) + "\r\n", "GML " + Guid(101) + "\r\n"};
    EXPECT_EQ(host.calls, labelCalls);
    EXPECT_EQ(host.batches, std::vector<std::vector<std::string>>{labelCalls});
    auto* st = static_cast<CInstanceNode*>(store.FindById(NodeKind::Instance, Guid(101)));
    EXPECT_EQ(st->GetValueText(), "One");
    EXPECT_EQ(host.viewRefreshes, 2);  // a refresh that changed the tree runs once more
    EXPECT_EQ(host.countdown, 60);
    EXPECT_EQ(host.queued, (std::vector<Queued>{{ConnectionCommand::AUTHENTICATED, nullptr}}));

    // A failed label fetch stops the step and reconnects; the labels before it are kept.
    host.Reply("GML " + Guid(102) + "\r\n", "+OK\r\n1;Two\r\n.\r\n");
    host.Reply("GML " + Guid(103) + "\r\n", "-ERR", false);
    loader.LoadGroups();
    host.viewRefreshes = 0;
    host.queued.clear();
    loader.RefreshTree();
    EXPECT_EQ(host.recoveries, 1);
    EXPECT_EQ(host.chartCounter, 0);
    EXPECT_EQ(host.viewRefreshes, 0);
    EXPECT_TRUE(host.queued.empty());
    auto* ev = static_cast<CInstanceNode*>(store.FindById(NodeKind::Instance, Guid(102)));
    EXPECT_EQ(ev->metricLabels, (std::vector<std::pair<std::int32_t, std::string>>{{1, "Two"}}));
    EXPECT_EQ(st->GetValueText(), "One");
}

// The refresh's label fetch goes in batches; a metric freed while an earlier batch ran is
// left out of the later one (not asked for, nothing written through its old pointer).
TEST_F(TreeLoadTest, RefreshLeavesOutMetricsFreedWhileAnEarlierBatchRan) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "Only", 1)}));
    host.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
    host.Reply("objs2 " + Guid(10) + "\r\n", Reply({ObjectLine("o", "")}));
    constexpr int kMetrics = 4096 + 2;  // one batch and two
    std::vector<std::string> lines;
    for (int k = 0; k < kMetrics; ++k) {
        lines.push_back(InstanceLine(1000 + k, "m" + std::to_string(10000 + k), "status"));
        host.Reply("GML " + Guid(1000 + k) + "\r\n", "+OK\r\n1;One\r\n.\r\n");
    }
    host.Reply("ists2_1 " + Guid(10) + " o\r\n", Reply(lines));
    loader.LoadGroups();
    RunQueue();
    ASSERT_EQ(host.recoveries, 0);
    CMonitorNode* last = nullptr;  // in store order: the second batch's last
    int metrics = 0;
    store.ForEach([&](CMonitorNode& n) {
        if (n.GetKind() != NodeKind::Instance) return;
        last = &n;
        ++metrics;
    });
    ASSERT_EQ(metrics, kMetrics);
    ASSERT_NE(last, nullptr);
    const std::string lastCall = "GML " + last->id + "\r\n";
    host.beforeBatch = [&](std::size_t batch) {
        if (batch != 0) return;
        auto lock = store.Lock();
        store.RemoveNode(last);
    };
    loader.LoadGroups();  // the next round: every label is due again
    host.batches.clear();
    host.calls.clear();
    loader.RefreshTree();
    EXPECT_EQ(host.recoveries, 0);
    ASSERT_EQ(host.batches.size(), 1u);  // (the second batch's one request goes alone)
    EXPECT_EQ(host.batches[0].size(), 4096u);
    EXPECT_EQ(host.calls.size(), static_cast<std::size_t>(kMetrics - 1));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), lastCall), 0);
    EXPECT_EQ(host.countdown, 60);
}

// A metric freed while its batch is out may have its slot taken by a new metric before the
// replies are written: the new metric does not get the old one's labels.
TEST_F(TreeLoadTest, RefreshDoesNotGiveAFreedMetricsLabelsToTheMetricInItsSlot) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "Only", 1)}));
    host.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
    host.Reply("objs2 " + Guid(10) + "\r\n", Reply({ObjectLine("o", "")}));
    host.Reply("ists2_1 " + Guid(10) + " o\r\n", Reply({InstanceLine(1000, "first", "status"),
                                                        InstanceLine(1001, "second", "status")}));
    host.Reply("GML " + Guid(1000) + "\r\n", "+OK\r\n1;Old\r\n.\r\n");
    host.Reply("GML " + Guid(1001) + "\r\n", "+OK\r\n1;Kept\r\n.\r\n");
    loader.LoadGroups();
    RunQueue();
    ASSERT_EQ(host.recoveries, 0);
    CMonitorNode* object = nullptr;
    CInstanceNode* first = nullptr;
    store.ForEach([&](CMonitorNode& n) {
        if (n.GetKind() == NodeKind::Object) object = &n;
        if (n.GetKind() == NodeKind::Instance && n.id == Guid(1000))
            first = static_cast<CInstanceNode*>(&n);
    });
    ASSERT_TRUE(object && first);
    CInstanceNode* newcomer = nullptr;
    host.beforeBatch = [&](std::size_t) {
        auto lock = store.Lock();
        CInstanceNode record;
        record.id = Guid(2000);
        record.description = "newcomer";
        record.dataType = first->dataType;
        store.RemoveNode(first);
        newcomer = static_cast<CInstanceNode*>(store.MergeRecord(record, object).node);
    };
    loader.LoadGroups();  // the next round: every label is due again
    loader.RefreshTree();
    EXPECT_EQ(host.recoveries, 0);
    ASSERT_NE(newcomer, nullptr);
    // Only meaningful when the freed slot was reused, as the store's arena does.
    ASSERT_EQ(static_cast<void*>(newcomer), static_cast<void*>(first));
    EXPECT_TRUE(newcomer->metricLabels.empty());
}

// A state metric without labels answers "GML" with the empty result, which the framing
// delivers as its status line alone; a body with a blank line before "." is a list all the
// same. Neither fails the load or the refresh (each failure would reconnect).
TEST_F(TreeLoadTest, MetricsWithoutLabelsOrWithBlankLinesLoadAndRefresh) {
    host.Reply("grps4\r\n", Reply({GroupLine(1, "Only", 1)}));
    host.Reply("hsts3 " + Guid(1) + "\r\n", Reply({DeviceLine(10, "dev")}));
    host.Reply("objs2 " + Guid(10) + "\r\n", Reply({ObjectLine("o", "")}));
    host.Reply("ists2_1 " + Guid(10) + " o\r\n",
               Reply({InstanceLine(101, "none", "state", "0"),
                      InstanceLine(102, "nolabels", "sparse_discrete", "1"),
                      InstanceLine(103, "blank", "state", "1")}));
    host.Reply("GML " + Guid(101) + "\r\n", "+OK 0 Records");
    host.Reply("GML " + Guid(102) + "\r\n", "+OK No Records");
    host.Reply("GML " + Guid(103) + "\r\n", "+OK 2 Records\r\n0;Closed\r\n1;Open\r\n\r\n.\r\n");
    loader.LoadGroups();
    RunQueue();
    loader.LoadGroups();  // the next round: the refresh asks for every label again
    loader.RefreshTree();
    EXPECT_EQ(host.recoveries, 0);
    auto* none = static_cast<CInstanceNode*>(store.FindById(NodeKind::Instance, Guid(101)));
    auto* blank = static_cast<CInstanceNode*>(store.FindById(NodeKind::Instance, Guid(103)));
    ASSERT_TRUE(none && blank);
    EXPECT_TRUE(none->metricLabels.empty());
    EXPECT_EQ(none->GetValueText(), "0");
    EXPECT_EQ(blank->GetValueText(), "Open");
    EXPECT_EQ(host.countdown, 60);
}

TEST_F(TreeLoadTest, BadCurrentNodesSendNothing) {
    ScriptSingleChain();
    loader.LoadGroups();
    RunQueue();
    CMonitorNode* group = store.Head();
    CMonitorNode* device = group->Next();
    CMonitorNode* object = device->Next();
    host.calls.clear();
    loader.LoadDevices(nullptr);
    loader.LoadDevices(device);
    loader.LoadObjects(group);
    loader.LoadInstances(device);
    CGroupNode loose;
    loader.LoadDevices(&loose);  // not in the store
    EXPECT_EQ(loader.UpdateDevices(Reply({DeviceLine(11, "x")}), object), -1);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.recoveries, 0);

    // A name that would break the command line is not sent.
    std::string traced;
    SetTraceCallback([&](std::string_view l) { traced += l; });
    object->name = "Case\r\nackh x";
    loader.LoadInstances(object);
    SetTraceCallback(nullptr);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_NE(traced.find("ERROR: params incorrect:"), std::string::npos);
}

// Every path that opens an event (the automatic opening, "Edit Last Event", a chart's event and
// the journal load) routes through the same function: both supplier ranges, 220-239 and
// 300-399, go to the supplier-delivery window.
TEST(ComplianceWindowChoice, ByEventTypeTheSameInEveryPath) {
    const std::pair<int, ComplianceWindow> cases[] = {
        {0, ComplianceWindow::EventJournal},       {100, ComplianceWindow::EventJournal},
        {219, ComplianceWindow::EventJournal},     {220, ComplianceWindow::SupplierDelivery},
        {221, ComplianceWindow::SupplierDelivery}, {239, ComplianceWindow::SupplierDelivery},
        {240, ComplianceWindow::EventJournal},     {299, ComplianceWindow::EventJournal},
        {300, ComplianceWindow::SupplierDelivery}, {399, ComplianceWindow::SupplierDelivery},
        {400, ComplianceWindow::EventJournal},     {-1, ComplianceWindow::EventJournal},
    };
    for (auto [type, window] : cases) {
        EXPECT_EQ(ComplianceWindowFor(type), window) << type;
        const ComplianceDialogKind dialog = window == ComplianceWindow::SupplierDelivery
                                                ? ComplianceDialogKind::SupplierDelivery
                                                : ComplianceDialogKind::ComplianceEvent;
        EXPECT_EQ(ComplianceDialogFor(type), dialog) << type;
    }
}

TEST_F(TreeLoadTest, ComplianceAutoOpenOffersEachEventUntilAWindowShowedIt) {
    host.settings.autoOpenComplianceJournal = true;
    ScriptSingleChain();
    host.Reply("gaoe2\r\n",
               Reply({EventLine(5, 100, 100), EventLine(6, 225, 999), EventLine(7, 239, 100)}));
    loader.LoadGroups();
    RunQueue();  // the instances arrive after the first offer
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(std::get<0>(host.shown[0]), 5);
    EXPECT_EQ(std::get<1>(host.shown[0]), ComplianceDialogKind::ComplianceEvent);

    // Not shown (the host could not, or its journal failed to load): offered again.
    loader.LoadGroups();
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(std::get<0>(host.shown[1]), 5);
    EXPECT_TRUE(loader.OfferedEvents().empty());

    loader.MarkComplianceEventShown(5);
    loader.LoadGroups();
    ASSERT_EQ(host.shown.size(), 3u);
    EXPECT_EQ(std::get<0>(host.shown[2]), 6);
    EXPECT_EQ(std::get<1>(host.shown[2]), ComplianceDialogKind::SupplierDelivery);
    EXPECT_EQ(std::get<2>(host.shown[2]), nullptr);  // not in the store
    loader.MarkComplianceEventShown(6);

    // While a window shows, nothing is offered; the next load after it closed offers the next.
    host.complianceShowing = true;
    loader.LoadGroups();
    EXPECT_EQ(host.shown.size(), 3u);
    host.complianceShowing = false;
    loader.LoadGroups();
    ASSERT_EQ(host.shown.size(), 4u);
    EXPECT_EQ(std::get<0>(host.shown[3]), 7);
    EXPECT_EQ(std::get<1>(host.shown[3]), ComplianceDialogKind::SupplierDelivery);
    EXPECT_EQ(std::get<2>(host.shown[3]), store.FindById(NodeKind::Instance, Guid(100)));
    loader.MarkComplianceEventShown(7);
    loader.LoadGroups();
    EXPECT_EQ(host.shown.size(), 4u);
    EXPECT_EQ(loader.OpenEvents().size(), 3u);
    EXPECT_EQ(loader.OfferedEvents(), (std::set<std::int32_t>{5, 6, 7}));

    host.settings.autoOpenComplianceJournal = false;
    host.Reply("gaoe2\r\n", Reply({EventLine(8, 100, 100)}));
    loader.LoadGroups();
    EXPECT_EQ(host.shown.size(), 4u);
}

}  // namespace
}  // namespace torvin
