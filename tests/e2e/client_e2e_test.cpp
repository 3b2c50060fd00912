// The client core against tms-sim: login, conversation order, recovery, automatic expansion,
// empty-group filtering and replies under slow or split delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>

#include "cli/terminal_host.h"
#include "e2e/e2e_client.h"
#include "sim/model.h"
#include "support/sim_login.h"
#include "support/sim_process.h"
#include "support/terminals.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using cli::ExpandMode;

constexpr const char* kUser =
    R"({"id": "{D0000000-0000-4000-8000-000000000001}", "login": "demo@example.com",
        "password": "demo", "name": "Demo"})";

// One group with one device with one object (a numeric and a state metric), so the automatic
// expansion reaches the instances.
std::string LoneInstallation() {
    return std::string(R"({"spid": "demo", "users": [)") + kUser + R"(],
 "groups": [{"id": "{6A000000-0000-4000-8000-0000000000A1}", "name": "Only Store", "devices": [
   {"id": "{DE000000-0000-4000-8000-0000000000A1}", "name": "Only Controller", "objects": [
     {"name": "Case1", "description": "Only case", "instances": [
        {"id": 7001, "key": "{1A000000-0000-4000-8000-0000000000A1}", "description": "Temperature",
         "dataType": "numeric", "value": "38"},
        {"id": 7002, "key": "{1A000000-0000-4000-8000-0000000000A2}", "description": "Compressor",
         "dataType": "state", "value": "1", "labels": [[0, "Off"], [1, "Running"]]}]}]}]}]})";
}

class SimTest : public ::testing::Test {
  protected:
    std::unique_ptr<SimProcess> StartSim(std::vector<std::string> args) {
        auto sim = std::make_unique<SimProcess>(TMS_SIM_PATH, args);
        if (sim->Failed()) ADD_FAILURE() << sim->Error();
        return sim;
    }
    std::string Fixture(const std::string& name, const std::string& text) {
        std::string path = dir_.Path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    TempDir dir_;
};

// The tree of the demo installation as the server holds it: the keys the client should end up
// with (every level loaded; empty groups too, as "HideEmptyGroups" is not read for the demo's
// provider).
std::set<std::string> DemoServerKeys() {
    sim::Installation ins =
        sim::LoadInstallationJson(sim::DemoInstallationJson(), std::time(nullptr));
    std::set<std::string> keys;
    for (const sim::SimGroup& g : ins.groups) {
        keys.insert("g:" + g.id);
        for (const sim::SimDevice& d : g.devices) {
            keys.insert("d:" + d.id);
            for (const sim::SimObject& o : d.objects) {
                keys.insert("o:" + d.id + "/" + o.name);
                for (const sim::SimInstance& i : o.instances) keys.insert("i:" + i.key);
            }
        }
    }
    return keys;
}

// --- Start conversation and automatic expansion ------------------------------------------

TEST_F(SimTest, NormalStartSendsTheConversationInOrderAndExpandsLoneNodes) {
    auto sim = StartSim({"--installation", Fixture("lone.json", LoneInstallation())});
    ClientConfig cfg;
    cfg.port = sim->Port();
    E2EClient client(cfg);  // no expansion of its own: the server's replies drive it
    client.Start();
    auto snap = client.WaitComplete();
    ASSERT_TRUE(snap);
    // The refresh hands over the tree just before the thread returns to its idle state.
    EXPECT_TRUE(Eventually([&] { return client.thread->GetState() == C::AUTHENTICATED; }));

    std::vector<std::string> got = sim->SessionCommands(1);
    const std::vector<std::string> want = {
        "",  // the greeting
        "spid demo",
        "auth demo@example.com",
        "resp *",
        "GET_APPS",
        "checklogin",
        "gaoe2",
        "grps4",
        "hsts3 {6A000000-0000-4000-8000-0000000000A1}",
        "objs2 {DE000000-0000-4000-8000-0000000000A1}",
        "ists2_1 {DE000000-0000-4000-8000-0000000000A1} Case1",
        "GML {1A000000-0000-4000-8000-0000000000A2}",  // the state metric during the load
        "GML {1A000000-0000-4000-8000-0000000000A2}",  // and again at the tree refresh
    };
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "resp *")
            EXPECT_TRUE(std::regex_match(got[i], std::regex("resp [A-Za-z0-9+/]{22}=="))) << got[i];
        else
            EXPECT_EQ(got[i], want[i]) << "command " << i;
    }
    EXPECT_EQ(Labels(*snap),
              (std::map<std::string, std::string>{
                  {"g:{6A000000-0000-4000-8000-0000000000A1}", "Only Store [1]"},
                  {"d:{DE000000-0000-4000-8000-0000000000A1}", "Only Controller"},
                  {"o:{DE000000-0000-4000-8000-0000000000A1}/Case1", "Only case"},
                  {"i:{1A000000-0000-4000-8000-0000000000A1}", "Temperature [38]"},
                  {"i:{1A000000-0000-4000-8000-0000000000A2}", "Compressor [Running]"},
              }));
}

TEST_F(SimTest, AutomaticExpansionStopsWhereALevelHasMoreThanOneNode) {
    // Two devices in the lone group: the devices load, their objects do not.
    std::string two = LoneInstallation();
    std::string second =
        R"({"id": "{DE000000-0000-4000-8000-0000000000A2}", "name": "Second Controller"},
   {"id": "{DE000000-0000-4000-8000-0000000000A1}")";
    two.replace(two.find(R"({"id": "{DE000000-0000-4000-8000-0000000000A1}")"),
                std::string(R"({"id": "{DE000000-0000-4000-8000-0000000000A1}")").size(), second);
    auto sim = StartSim({"--installation", Fixture("two.json", two)});
    ClientConfig cfg;
    cfg.port = sim->Port();
    E2EClient client(cfg);
    client.Start();
    auto snap = client.WaitComplete();
    ASSERT_TRUE(snap);
    int devices = 0, objects = 0;
    for (auto& n : snap->nodes) {
        devices += n.kind == NodeKind::Device;
        objects += n.kind == NodeKind::Object;
    }
    EXPECT_EQ(devices, 2);
    EXPECT_EQ(objects, 0);
    for (const std::string& c : sim->SessionCommands(1)) EXPECT_NE(c.rfind("objs2", 0), 0u) << c;
}

// --- Login ----------------------------------------------------------------------------------

TEST_F(SimTest, WrongRememberedPasswordPromptsAndTheRightOneLogsIn) {
    auto sim = StartSim({"--demo"});
    ClientConfig cfg;
    cfg.port = sim->Port();
    cfg.password = "not-the-password";
    E2EClient client(cfg);
    LoginPrompt answer;
    answer.login = "demo@example.com";
    answer.password = "demo";
    answer.remember = true;
    client.host.AddLoginAnswer(answer);
    client.Start();
    ASSERT_TRUE(client.WaitComplete());

    ASSERT_EQ(client.host.LoginPrompts().size(), 1u);
    int auths = 0;
    for (const std::string& c : sim->SessionCommands(1)) auths += c.rfind("auth ", 0) == 0;
    EXPECT_EQ(auths, 2);  // the remembered password, then the one typed
    // The refused password left the keyring; the accepted one is remembered.
    std::string secret;
    EXPECT_EQ(client.credentials->Read("Torvin", "demo@example.com@127.0.0.1", secret),
              ICredentialStore::Status::Ok);
    EXPECT_EQ(secret, "demo");
}

TEST_F(SimTest, RefusedPasswordTwiceKeepsAskingWithTheServersText) {
    auto sim = StartSim({"--demo"});
    ClientConfig cfg;
    cfg.port = sim->Port();
    cfg.password = "wrong1";
    E2EClient client(cfg);
    LoginPrompt wrong;
    wrong.login = "demo@example.com";
    wrong.password = "wrong2";
    client.host.AddLoginAnswer(wrong);
    LoginPrompt right = wrong;
    right.password = "demo";
    client.host.AddLoginAnswer(right);
    client.Start();
    ASSERT_TRUE(client.WaitComplete());
    auto prompts = client.host.LoginPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    // The second dialog shows why the first answer was refused.
    EXPECT_FALSE(prompts[1].message.empty());
    EXPECT_EQ(prompts[1].message.rfind("-ERR", 0), std::string::npos);
}

TEST_F(SimTest, ExpiredPasswordIsChangedAgainstTheServersPolicyOnTheTerminal) {
    auto sim = StartSim({"--demo"});
    // The terminal host itself: its change dialog checks the policy the server sent.
    ScriptedTerminal term;
    // Policy of this user: at least 8 characters, a digit, an upper-case letter and a
    // non-letter. "short1" breaks it; "Better#Pass9" passes; then the new login.
    term.answers = {"short1", "short1", "Better#Pass9", "Better#Pass9", "", "Better#Pass9"};
    cli::CTreeMirror mirror(ExpandMode::None);
    cli::TerminalHostOptions ho;
    ho.login = "firstlogin@example.com";
    cli::CTerminalHost host(term, ho, &mirror);
    SimLogin login = MakeSimLogin(sim->Port(), "firstlogin@example.com", "first");
    {
        CTorvinConnectionThread thread(host, login.settings, login.credentials, login.options);
        host.Attach(&thread);
        thread.Start();
        // This thread answers the prompts, as a desktop's event loop would.
        EXPECT_TRUE(
            host.WaitUntil([&] { return mirror.Latest().complete; }, std::chrono::seconds(20)));
        thread.Stop();
        host.Detach();
    }
    std::lock_guard lock(term.mu);
    // The policy message for "short1", then the change and the login with the new password.
    ASSERT_FALSE(term.errors.empty());
    bool policyRefusal = false;
    for (auto& e : term.errors) policyRefusal |= e.find("Password too short") != std::string::npos;
    EXPECT_TRUE(policyRefusal) << ::testing::PrintToString(term.errors);
    std::vector<std::string> cmds;
    for (auto& e : sim->Audit()) cmds.push_back(e.command);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "loginsettings"), cmds.end());
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "CHANGEPASSWORD2 *** ***"), 1);
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "grps4"), cmds.end());
}

TEST_F(SimTest, ARefusedChangeOfAnExpiredPasswordNeverLogsInOnTheTerminal) {
    auto sim = StartSim({"--demo", "--fault", "err=CHANGEPASSWORD2"});
    ScriptedTerminal term;
    // A new password that passes the policy; the server refuses the change; the second dialog
    // gets no answer (the input ends).
    term.answers = {"Better#Pass9", "Better#Pass9"};
    cli::CTreeMirror mirror(ExpandMode::None);
    cli::TerminalHostOptions ho;
    ho.login = "firstlogin@example.com";
    ho.failOnServerError = true;  // as torvinctl login
    cli::CTerminalHost host(term, ho, &mirror);
    SimLogin login = MakeSimLogin(sim->Port(), "firstlogin@example.com", "first");
    bool loggedIn = false;
    {
        CTorvinConnectionThread thread(host, login.settings, login.credentials, login.options);
        host.Attach(&thread);
        thread.Start();
        // What torvinctl login waits for: logged in, or a failure.
        host.WaitUntil(
            [&] {
                loggedIn = loggedIn || host.IsAuthenticated();
                return loggedIn || host.LastFailure() != cli::CTerminalHost::Failure::None;
            },
            std::chrono::seconds(20));
        thread.Stop();
        host.Detach();
    }
    EXPECT_FALSE(loggedIn) << "a refused change must not log in with the expired password";
    EXPECT_NE(host.LastFailure(), cli::CTerminalHost::Failure::None);
    EXPECT_NE(host.FailureText().find("Simulated failure of CHANGEPASSWORD2"), std::string::npos)
        << host.FailureText();
    int groups = 0;
    for (auto& e : sim->Audit()) groups += e.command == "grps4";
    EXPECT_EQ(groups, 0);
}

// --- Recovery -------------------------------------------------------------------------------

TEST_F(SimTest, DroppedConnectionReconnectsAndConvergesToTheServersTree) {
    auto sim = StartSim({"--demo"});
    ClientConfig cfg;
    cfg.port = sim->Port();
    cfg.expand = ExpandMode::All;
    // Every session drops until the fault is cleared below; should this thread be slow to
    // clear it, the client may reach its ten recoveries and pause: a short pause keeps that
    // within the wait.
    cfg.recoveryPause = std::chrono::seconds(1);
    E2EClient client(cfg);
    client.Start();
    auto first = client.WaitComplete();
    ASSERT_TRUE(first);
    EXPECT_EQ(Keys(*first), DemoServerKeys());

    // The next reload loses the connection in the middle of the object replies.
    ASSERT_EQ(sim->Control("fault drop-in=objs2").rfind("+OK", 0), 0u);
    CConnectionThreadTestAccess(*client.thread).SetRefreshCountdown(0);
    ASSERT_TRUE(Eventually([&] {
        for (auto& e : sim->Audit())
            if (e.session >= 2) return true;
        return false;
    })) << "no second session";
    ASSERT_EQ(sim->Control("clear").rfind("+OK", 0), 0u);
    CConnectionThreadTestAccess(*client.thread).SetRefreshCountdown(0);
    std::optional<cli::TreeSnapshot> after;
    ASSERT_TRUE(Eventually([&] {
        auto s = client.mirror.Latest();
        if (!s.complete || client.thread->GetState() != C::AUTHENTICATED) return false;
        if (Keys(s) != DemoServerKeys()) return false;
        after = s;
        return true;
    })) << "the tree did not converge";
    // One recovery, counted until the new session had loaded and reloaded its tree.
    EXPECT_LE(client.thread->RecoveryCount(), 1);
    // Same labels as a client that never lost its connection.
    ClientConfig fresh = cfg;
    E2EClient other(fresh);
    other.Start();
    auto reference = other.WaitComplete();
    ASSERT_TRUE(reference);
    // Live values may move between the two loads; structure and names may not.
    EXPECT_EQ(Keys(*after), Keys(*reference));
}

TEST_F(SimTest, TenRecoveriesPauseUntilTheRecoveryTimerThenReconnect) {
    auto sim = StartSim({"--demo", "--fault", "err=grps4"});
    ClientConfig cfg;
    cfg.port = sim->Port();
    cfg.recoveryPause = std::chrono::milliseconds(1500);
    E2EClient client(cfg);
    client.Start();
    ASSERT_TRUE(Eventually([&] {
        return client.host.CountEvents(
                   "problem:" +
                   std::to_string(static_cast<int>(ConnectionProblem::Kind::RecoveryPause))) == 1;
    })) << "no pause after ten failed calls";
    ASSERT_TRUE(Eventually([&] { return client.thread->GetState() == C::DISCONNECTED; }));
    auto countGroups = [&] {
        int n = 0;
        for (auto& e : sim->Audit()) n += e.command == "grps4";
        return n;
    };
    EXPECT_EQ(countGroups(), 10);
    // Nothing happens while the pause lasts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countGroups(), 10);
    EXPECT_EQ(client.thread->GetState(), C::DISCONNECTED);

    // With the server healthy again the client reconnects once the pause is over, and loads.
    ASSERT_EQ(sim->Control("clear").rfind("+OK", 0), 0u);
    ASSERT_TRUE(client.WaitComplete());
    EXPECT_EQ(countGroups(), 11);
    EXPECT_TRUE(client.host.WrongThreadCalls().empty());
}

TEST_F(SimTest, AServerFailingOneLoadGetsAtMostElevenLoginsAMinute) {
    // One object's instances always fail inside a larger tree, with every node expanded.
    auto sim = StartSim({"--demo", "--fault", "err=ists2_1"});
    ClientConfig cfg;
    cfg.port = sim->Port();
    cfg.expand = cli::ExpandMode::All;
    E2EClient client(cfg);
    client.Start();
    auto logins = [&] {
        int n = 0;
        for (auto& e : sim->Audit()) n += e.command.rfind("auth ", 0) == 0;
        return n;
    };
    // Ten recoveries in a row pause the client for a minute.
    ASSERT_TRUE(Eventually([&] {
        return client.host.CountEvents(
                   "problem:" +
                   std::to_string(static_cast<int>(ConnectionProblem::Kind::RecoveryPause))) == 1;
    })) << logins()
        << " logins and no pause";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(logins(), 11);
    EXPECT_GE(logins(), 10);
    EXPECT_EQ(client.thread->GetState(), C::DISCONNECTED);
}

// --- Empty groups ---------------------------------------------------------------------------

TEST_F(SimTest, HideEmptyGroupsKeepsTheExceptionText) {
    std::string ins = std::string(R"({"spid": "demo", "users": [)") + kUser + R"(],
 "groups": [
  {"id": "{6A000000-0000-4000-8000-0000000000B1}", "name": "Store", "devices": [
    {"id": "{DE000000-0000-4000-8000-0000000000B1}", "name": "Controller"}]},
  {"id": "{6A000000-0000-4000-8000-0000000000B2}", "name": "Empty Yard"},
  {"id": "{6A000000-0000-4000-8000-0000000000B3}", "name": "LOGISTICS Hub"},
  {"id": "{6A000000-0000-4000-8000-0000000000B4}", "name": "logistics lower case"}]})";
    auto sim = StartSim({"--installation", Fixture("empty.json", ins)});
    struct Case {
        const char* name;
        std::uint32_t hide;
        std::string exception;
        std::string keyword;  // of the one provider that reads "HideEmptyGroups"
        std::set<std::string> groups;
    };
    const std::set<std::string> all = {"Store", "Empty Yard", "LOGISTICS Hub",
                                       "logistics lower case"};
    const Case cases[] = {
        {"hidden except LOGISTICS", 1, "LOGISTICS", "dem", {"Store", "LOGISTICS Hub"}},
        {"hidden, other exception", 1, "Yard", "DEMO", {"Store", "Empty Yard"}},
        {"hidden, no exception", 1, "", "demo", {"Store"}},
        {"shown", 0, "LOGISTICS", "demo", all},
        // Any other provider's users see every group, whatever "HideEmptyGroups" says.
        {"other provider", 1, "LOGISTICS", "acme", all},
        {"no provider keyword", 1, "LOGISTICS", "", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig cfg;
        cfg.port = sim->Port();
        cfg.settings = {{"HideEmptyGroups", c.hide},
                        {"EmptyGroupException", c.exception},
                        {"HideEmptyGroupsKeyword", c.keyword}};
        E2EClient client(cfg);
        client.Start();
        auto snap = client.WaitComplete();
        ASSERT_TRUE(snap);
        std::set<std::string> groups;
        for (auto& n : snap->nodes)
            if (n.kind == NodeKind::Group) groups.insert(std::string(n.name()));
        EXPECT_EQ(groups, c.groups);
    }
}

// --- Replies under slow or split delivery ------------------------------------------------------

TEST_F(SimTest, TinyChunksAndSlowDripGiveTheSameTree) {
    std::string lone = Fixture("lone.json", LoneInstallation());
    auto load = [&](std::vector<std::string> faults, ExpandMode mode, const char* installation) {
        std::vector<std::string> args = {"--installation", installation};
        for (auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        auto sim = StartSim(args);
        ClientConfig cfg;
        cfg.port = sim->Port();
        cfg.expand = mode;
        E2EClient client(cfg);
        client.Start();
        auto snap = client.WaitComplete(0, std::chrono::seconds(60));
        EXPECT_TRUE(snap);
        return snap ? Labels(*snap) : std::map<std::string, std::string>{};
    };
    auto whole = load({}, ExpandMode::None, lone.c_str());
    ASSERT_EQ(whole.size(), 5u);
    struct Case {
        const char* name;
        std::string fault;
    };
    const Case cases[] = {
        {"one byte per read", "chunk=1"},
        {"three bytes with pauses", "chunk=3 chunk-delay=1"},
        {"slow drip", "drip=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load({c.fault}, ExpandMode::None, lone.c_str()), whole);
    }
}

}  // namespace
}  // namespace torvin::test
