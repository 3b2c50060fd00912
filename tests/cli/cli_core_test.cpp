// torvinctl's pieces without a server: settings overlay and keyring gate, environment, the
// printing of trees, status and changes, the terminal host's dialogs and its timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "cli/cli_settings.h"
#include "cli/terminal_host.h"
#include "cli/tree_mirror.h"
#include "cli/tree_render.h"
#include "connection/connection_thread.h"
#include "tree/node_store.h"
#include "tree/tree_view_model.h"

namespace torvin::cli {
namespace {

// The one settings key that every settings test below writes under.
const std::string kKey = "Software\\Halvane\\Torvin";

// --- Settings overlay and keyring gate ------------------------------------------------------

TEST(Overlay, ReadOnlyRunNeverChangesTheStoredSettings) {
    auto base = MakeMemorySettingsBackend();
    base->OpenKey(kKey, true);
    base->Write(kKey, "Login", std::string("stored@example.com"));
    base->Write(kKey, "Port", std::uint32_t{5001});
    // The overlay sits over the store. Override sets a value that wins over both the stored one
    // and this run's own writes.
    COverlaySettingsBackend o(base, kKey);
    o.Override("Port", std::uint32_t{7000});

    EXPECT_EQ(o.Read(kKey, "Port"), SettingValue(std::uint32_t{7000}));
    // Writes and removals report success, even for "SPID", which was never stored, but stay in
    // memory while the overlay is not persisting.
    EXPECT_TRUE(o.Write(kKey, "Login", std::string("other")));
    EXPECT_TRUE(o.Remove(kKey, "Port"));
    EXPECT_TRUE(o.Remove(kKey, "SPID"));
    // The run sees its own writes and deletes (the override still wins) ...
    EXPECT_EQ(o.Read(kKey, "Login"), SettingValue(std::string("other")));
    EXPECT_EQ(o.Read(kKey, "Port"), SettingValue(std::uint32_t{7000}));
    // ... the store does not.
    EXPECT_EQ(base->Read(kKey, "Login"), SettingValue(std::string("stored@example.com")));
    EXPECT_EQ(base->Read(kKey, "Port"), SettingValue(std::uint32_t{5001}));
}

TEST(Overlay, PersistingWritesReachTheStoreAndDropEarlierMemoryValues) {
    auto base = MakeMemorySettingsBackend();
    base->OpenKey(kKey, true);
    base->Write(kKey, "Login", std::string("stored"));
    COverlaySettingsBackend o(base, kKey);
    // Removing in memory hides the stored value from reads without deleting it.
    o.Remove(kKey, "Login");  // the start of a run, read-only
    EXPECT_EQ(o.Read(kKey, "Login"), std::nullopt);
    // Once persisting, writes go through to the store and replace the earlier in-memory deletion,
    // and removals delete from the store too.
    o.SetPersist(true);
    o.Write(kKey, "Login", std::string("new"));
    EXPECT_EQ(base->Read(kKey, "Login"), SettingValue(std::string("new")));
    EXPECT_EQ(o.Read(kKey, "Login"), SettingValue(std::string("new")));
    o.Remove(kKey, "Login");
    EXPECT_EQ(base->Read(kKey, "Login"), std::nullopt);
}

TEST(CredentialGate, WritesAndDeletesReachTheKeyringOnlyWhilePersisting) {
    std::shared_ptr<ICredentialStore> keyring = MakeMemoryCredentialStore();
    keyring->Write("Torvin", "a@h", "remembered");
    // The gate reads through to the keyring it wraps but, until SetPersist(true), answers writes
    // and removals with Ok without passing them on.
    CCliCredentialStore gate(keyring);
    std::string s;
    EXPECT_EQ(gate.Read("Torvin", "a@h", s), ICredentialStore::Status::Ok);
    EXPECT_EQ(s, "remembered");
    // The thread forgets a refused password: before the user answered, that must not hit the
    // keyring.
    EXPECT_EQ(gate.Remove("Torvin", "a@h"), ICredentialStore::Status::Ok);
    EXPECT_EQ(gate.Write("Torvin", "a@h", "x"), ICredentialStore::Status::Ok);
    EXPECT_EQ(keyring->Read("Torvin", "a@h", s), ICredentialStore::Status::Ok);
    EXPECT_EQ(s, "remembered");
    gate.SetPersist(true);
    gate.Write("Torvin", "a@h", "saved");
    EXPECT_EQ(keyring->Read("Torvin", "a@h", s), ICredentialStore::Status::Ok);
    EXPECT_EQ(s, "saved");
}

TEST(CredentialGate, NoKeyringIsUnavailable) {
    // With no keyring behind it the gate reports Unavailable.
    CCliCredentialStore gate(nullptr);
    std::string s;
    EXPECT_EQ(gate.Read("Torvin", "a@h", s), ICredentialStore::Status::Unavailable);
}

// --- Environment ----------------------------------------------------------------------------

const char* FakeEnv(const char* name) {
    // Static, so the returned c_str pointers stay valid after the call; a name not in the map
    // gives nullptr, like an unset variable.
    static const std::map<std::string, std::string> env = {{"TORVIN_SERVER", "env.example"},
                                                           {"TORVIN_PORT", "6001"},
                                                           {"TORVIN_SPID", "envspid"},
                                                           {"TORVIN_LOGIN", "env@example"}};
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

const char* BadPortEnv(const char* name) {
    // Sets only TORVIN_PORT, to a value above 65535.
    return std::string(name) == "TORVIN_PORT" ? "70000" : nullptr;
}

TEST(Environment, OptionsWinOverTheEnvironment) {
    ConnectionOverrides o;
    o.server = "opt.example";
    o.port = 7001;
    std::string error;
    // Values already set in the overrides stay; the environment fills only the empty ones, here
    // the SPID and the login.
    ASSERT_TRUE(ApplyEnvironment(o, error, &FakeEnv));
    EXPECT_EQ(o.server, "opt.example");
    EXPECT_EQ(o.port, 7001);
    EXPECT_EQ(o.spid, "envspid");
    EXPECT_EQ(o.login, "env@example");
}

TEST(Environment, BadPortIsAnError) {
    ConnectionOverrides o;
    std::string error;
    // An out-of-range port fails the whole call, and the error names the variable.
    EXPECT_FALSE(ApplyEnvironment(o, error, &BadPortEnv));
    EXPECT_NE(error.find("TORVIN_PORT"), std::string::npos);
}

TEST(Environment, PortTexts) {
    struct Case {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"1", 1},           {"65535", 65535},     {"0", std::nullopt},   {"65536", std::nullopt},
        {"", std::nullopt}, {"-5", std::nullopt}, {"50 ", std::nullopt}, {"123456", std::nullopt}};
    // Valid ports are 1 to 65535 written only as digits; zero, 65536, an empty text, a sign or a
    // trailing space all give no port.
    for (const Case& c : cases) EXPECT_EQ(ParsePort(c.text), c.port) << c.text;
}

TEST(Environment, SettingsFillWhatNoOverrideGives) {
    auto base = MakeMemorySettingsBackend();
    base->OpenKey(kKey, true);
    // The stored texts carry surrounding spaces to show the trimming.
    base->Write(kKey, "ServiceProvider", std::string(" stored.example "));
    base->Write(kKey, "SPID", std::string(" DemoSpid "));
    base->Write(kKey, "Port", std::uint32_t{5100});
    base->Write(kKey, "Login", std::string("stored@example"));
    ConnectionOverrides o;
    o.login = "override@example";
    // Each field comes from the override when it has one, otherwise from the stored settings.
    ResolvedConnection r = ResolveConnection(o, base);
    EXPECT_EQ(r.server, "stored.example");
    EXPECT_EQ(r.spid, "demospid");  // trimmed and lower-cased like the desktop client
    EXPECT_EQ(r.port, 5100);
    EXPECT_EQ(r.login, "override@example");
}

// --- Printing -------------------------------------------------------------------------------

// `parent`: the parent's index among the snapshot's nodes (-1 for a group).
NodeView Node(NodeKind kind, std::string key, std::int32_t parent, int depth, std::string name,
              std::string label) {
    // Path name, name and description all get `name`, so the paths and diff lines below read in
    // names.
    NodeView n;
    n.kind = kind;
    n.parent = parent;
    n.depth = depth;
    using T = NodeView::Text;
    n.Set(T::Key, key);
    n.Set(T::Label, label);
    n.Set(T::PathName, name);
    n.Set(T::Name, name);
    n.Set(T::Description, name);
    return n;
}

TreeSnapshot Sample() {
    // Five nodes: Store, Rack, Case and Temp form one chain at indexes 0 to 3, and Yard at index 4
    // is an empty group. Temp has value 38, alarm level 5 and event severity 2, and Rack is out of
    // service.
    TreeSnapshot s;
    s.nodes.push_back(Node(NodeKind::Group, "g:1", -1, 0, "Store", "Store [1]"));
    s.nodes.push_back(Node(NodeKind::Device, "d:1", 0, 1, "Rack", "Rack"));
    s.nodes.push_back(Node(NodeKind::Object, "o:1/c", 1, 2, "Case", "Case"));
    NodeView t = Node(NodeKind::Instance, "i:1", 2, 3, "Temp", "Temp [38]");
    t.Set(NodeView::Text::Value, "38");
    t.alarmLevel = 5;
    t.eventSeverity = 2;
    s.nodes.push_back(t);
    s.nodes.push_back(Node(NodeKind::Group, "g:2", -1, 0, "Yard", "Yard [0]"));
    s.nodes[1].outOfService = true;
    s.complete = true;
    return s;
}

// The texts of a snapshot node share one block and keep the id and the path name once when
// the key or a name already holds them: every text must read back as it was given, also
// after one of them changes and after a copy.
TEST(SnapshotNode, TextsReadBackAsGivenWhateverTheyShare) {
    using T = NodeView::Text;
    struct Case {
        const char* what;
        std::string key, id, name, description, pathName;
    };
    const Case cases[] = {
        {"id in the key, path name the name", "d:{D}", "{D}", "Rack", "", "Rack"},
        {"path name the description", "i:{I}", "{I}", "m1", "Temp", "Temp"},
        {"object key without the id", "o:{D}/case", "", "case", "Case", "Case"},
        {"key that only looks alike", "i:{I}x", "{I}", "n", "d", "other"},
        {"empty texts", "", "", "", "", ""},
        {"empty name and path name", "g:", "", "", "desc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeView n;
        // The texts follow the order of NodeView::Text, so texts[i] is what Get must return for
        // text i; the array needs one entry for each of the T::Count texts.
        const std::string_view texts[] = {
            c.key,      c.id,    c.name, c.description,         "label",      c.pathName, "7",
            "10.0.0.1", "Linux", "",     "StoreDelivery,Route", "facility_v2"};
        n.SetAll(texts);
        for (int i = 0; i < static_cast<int>(T::Count); ++i)
            EXPECT_EQ(n.Get(static_cast<T>(i)), texts[i]) << i;
        // Renaming breaks what was shared; the rest stays.
        n.Set(T::Name, "renamed");
        n.Set(T::Key, "x:y");
        // Checking the copy too shows that what a node shares survives copying.
        const NodeView copy = n;
        for (const NodeView* v : {static_cast<const NodeView*>(&n), &copy}) {
            EXPECT_EQ(v->name(), "renamed");
            EXPECT_EQ(v->key(), "x:y");
            EXPECT_EQ(v->id(), c.id);
            EXPECT_EQ(v->pathName(), c.pathName);
            EXPECT_EQ(v->description(), c.description);
            EXPECT_EQ(v->os(), "Linux");
            EXPECT_EQ(v->applications(), "StoreDelivery,Route");
            EXPECT_EQ(v->deviceType(), "facility_v2");
        }
    }
}

TEST(Render, TextIndentsByDepthAndShowsMarks) {
    // Each depth adds two spaces of indent; marks follow two spaces after the label, with the
    // event severity given by its level name.
    EXPECT_EQ(RenderTreeText(Sample()),
              "Store [1]\n"
              "  Rack  (out of service)\n"
              "    Case\n"
              "      Temp [38]  (alarm 5, event Level 2 (Yellow))\n"
              "Yard [0]\n");
}

TEST(Render, JsonNestsChildrenUnderTheirParents) {
    // Children nest under their parent by index, and a group without children still has an empty
    // children array.
    nlohmann::json j = RenderTreeJson(Sample());
    ASSERT_EQ(j["groups"].size(), 2u);
    const auto& inst = j["groups"][0]["children"][0]["children"][0]["children"][0];
    EXPECT_EQ(inst["label"], "Temp [38]");
    EXPECT_EQ(inst["value"], "38");
    EXPECT_EQ(inst["eventSeverityName"], "Level 2 (Yellow)");
    EXPECT_TRUE(j["groups"][0]["children"][0]["outOfService"].get<bool>());
    EXPECT_TRUE(j["groups"][1]["children"].empty());
}

TEST(Status, ExitCodeIsTheWorseOfAlarmLevelAndEventSeverity) {
    struct Case {
        AlarmLevel level;
        Severity event;  // of the one open event (0: none open)
        StatusCode code;
    } cases[] = {
        {0, 0, StatusCode::Ok},        {4, 1, StatusCode::Ok},       {5, 0, StatusCode::Warning},
        {6, 1, StatusCode::Warning},   {3, 2, StatusCode::Warning},  {7, 0, StatusCode::Critical},
        {10, 0, StatusCode::Critical}, {0, 3, StatusCode::Critical}, {5, 4, StatusCode::Critical},
        {11, 0, StatusCode::Unknown},  {11, 2, StatusCode::Warning}, {11, 4, StatusCode::Critical},
    };
    // From the cases: alarm levels up to 4 are Ok, 5 and 6 Warning, 7 to 10 Critical, and 11
    // Unknown. Event severity 2 is Warning and 3 or more Critical. The worse of the two wins, and
    // an Unknown level gives way to an event of severity 2 or more.
    for (const Case& c : cases) {
        TreeSnapshot s;
        s.overallAlarmLevel = c.level;
        if (c.event) {
            EventRecord e;
            e.eventId = 9;
            e.priority = c.event;
            s.openEvents.push_back(e);
        }
        StatusReport r = BuildStatus(s);
        EXPECT_EQ(r.code, c.code) << "level " << c.level << " event " << c.event;
        // The summary starts with "TORVIN ", the code's name and " - ", and each open event adds
        // one detail line.
        EXPECT_EQ(r.summary.rfind(std::string("TORVIN ") + StatusCodeName(c.code) + " - ", 0), 0u)
            << r.summary;
        EXPECT_EQ(r.details.size(), c.event ? 1u : 0u);
    }
}

TEST(Status, EventLinesNameTheInstancePath) {
    TreeSnapshot s = Sample();
    // The event's instanceId matches the id part of Temp's key, which is how the event line finds
    // the node and its path.
    s.nodes[3].Set(NodeView::Text::Key, "i:{K}");
    EventRecord e;
    e.eventId = 42;
    e.priority = 3;
    e.instanceId = "{K}";
    e.text4 = "High temperature";
    s.openEvents.push_back(e);
    // The path joins names with " / ", and the event's text4 follows after a comma.
    EXPECT_EQ(BuildStatus(s).details,
              std::vector<std::string>{
                  "event #42 Level 3 (Red): Store / Rack / Case / Temp, High temperature"});
}

TEST(Diff, ReportsNewGoneAndChangedNodesAndEvents) {
    // The changes in `after`: Temp's alarm and value, Rack back in service, a new device under
    // Yard, a new open event and a higher overall level.
    TreeSnapshot before = Sample();
    TreeSnapshot after = Sample();
    after.nodes[3].alarmLevel = 7;
    after.nodes[3].Set(NodeView::Text::Value, "44");
    after.nodes[1].outOfService = false;
    // The whole device "Rack" subtree goes: one line for its top node.
    TreeSnapshot gone = Sample();
    // Erases Rack, Case and Temp, indexes 1 to 3, so Yard moves to index 1.
    gone.nodes.erase(gone.nodes.begin() + 1, gone.nodes.begin() + 4);
    // Parent 4 is Yard in after's unchanged node order.
    after.nodes.push_back(Node(NodeKind::Device, "d:9", 4, 1, "Truck", "Truck"));
    EventRecord e;
    e.eventId = 7;
    e.priority = 2;
    after.openEvents.push_back(e);
    after.overallAlarmLevel = 7;

    // Lines come in a fixed order: the overall level first, then node changes in tree order, then
    // new nodes, then events.
    EXPECT_EQ(
        DiffSnapshots(before, after),
        (std::vector<std::string>{"~ overall alarm level 0 -> 7", "~ Store / Rack: back in service",
                                  "~ Store / Rack / Case / Temp: alarm 5 -> 7",
                                  "~ Store / Rack / Case / Temp: value 38 -> 44", "+ Yard / Truck",
                                  "event opened: event #7 Level 2 (Yellow)"}));
    // A removed subtree gives one "-" line, for its top node only.
    EXPECT_EQ(DiffSnapshots(before, gone), std::vector<std::string>{"- Store / Rack"});
    // Swapping the arguments turns the opened event into a closed one.
    EXPECT_EQ(DiffSnapshots(after, before).back(), "event closed: event #7 Level 2 (Yellow)");
    EXPECT_TRUE(DiffSnapshots(before, Sample()).empty());

    // Two nodes with one key (objects of one name on a device): each new node is compared
    // with the later old one in tree order.
    TreeSnapshot twice = Sample();
    // A second Temp with the same key and value 50 is inserted at index 4, after the first.
    NodeView second = Node(NodeKind::Instance, "i:1", 2, 3, "Temp", "Temp [50]");
    second.Set(NodeView::Text::Value, "50");
    twice.nodes.insert(twice.nodes.begin() + 4, second);
    TreeSnapshot twiceLater = twice;
    twiceLater.nodes[4].Set(NodeView::Text::Value, "51");
    // Both new Temps are compared with the later old one at index 4 (value 50, alarm 0, no event).
    // So the first new Temp reports alarm, event and value changes, and the second only its value,
    // 50 to 51.
    EXPECT_EQ(
        DiffSnapshots(twice, twiceLater),
        (std::vector<std::string>{"~ Store / Rack / Case / Temp: alarm 0 -> 5",
                                  "~ Store / Rack / Case / Temp: event none -> Level 2 (Yellow)",
                                  "~ Store / Rack / Case / Temp: value 50 -> 38",
                                  "~ Store / Rack / Case / Temp: value 50 -> 51"}));
}

TEST(Paths, SplitNodePath) {
    // '/' separates segments, empty segments are dropped, and "\/" keeps a slash inside a name.
    EXPECT_EQ(SplitNodePath("A/B c/D"), (std::vector<std::string>{"A", "B c", "D"}));
    EXPECT_EQ(SplitNodePath("/A//B/"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(SplitNodePath("Dock 1\\/2/X"), (std::vector<std::string>{"Dock 1/2", "X"}));
    EXPECT_TRUE(SplitNodePath("").empty());
}

// --- Terminal host --------------------------------------------------------------------------

class ScriptTerminal : public ITerminal {
  public:
    // A scripted terminal: tests set whether it counts as interactive and which answers it gives,
    // and read back what was asked and printed.
    bool interactive = true;
    std::vector<std::string> answers;
    std::vector<std::pair<std::string, bool>> prompts;  // text, echo
    std::vector<std::string> errors, output;
    bool Interactive() const override { return interactive; }
    // Records the prompt with its echo flag, then hands out the next scripted answer, or nullopt
    // once none are left, like end of input.
    std::optional<std::string> ReadLine(const std::string& prompt, bool echo) override {
        prompts.emplace_back(prompt, echo);
        if (answers.empty()) return std::nullopt;
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void Error(const std::string& line) override { errors.push_back(line); }
    void Output(const std::string& line) override { output.push_back(line); }
};

TEST(TerminalHost, WithoutATerminalARefusedLoginFailsWithAClearLine) {
    ScriptTerminal term;
    term.interactive = false;
    TerminalHostOptions o;
    o.login = "me@example.com";
    CTerminalHost host(term, o);
    LoginPrompt p;
    // Without a terminal the host cannot ask, so the login fails at once with no prompt and a
    // failure text that names the login.
    EXPECT_FALSE(host.AnswerLogin(p));
    EXPECT_EQ(host.LastFailure(), CTerminalHost::Failure::LoginFailed);
    EXPECT_NE(host.FailureText().find("refused the login of me@example.com"), std::string::npos);
    EXPECT_TRUE(term.prompts.empty());
}

TEST(TerminalHost, LoginCommandAnswersFirstFromOptionsThenAsksWithoutEcho) {
    ScriptTerminal term;
    // The empty first answer takes the offered login; then come the password and "y" to remember
    // it.
    term.answers = {"", "secret", "y"};
    TerminalHostOptions o;
    o.login = "me@example.com";
    o.password = "given";
    o.answerFirstPromptFromOptions = true;
    o.askRemember = true;
    CTerminalHost host(term, o);
    int answered = 0;
    host.SetLoginAnsweredCallback([&](const LoginPrompt&) { ++answered; });
    LoginPrompt p;
    // The first prompt is answered from the options' password without touching the terminal.
    ASSERT_TRUE(host.AnswerLogin(p));
    EXPECT_EQ(p.password, "given");
    EXPECT_TRUE(term.prompts.empty());
    // Refused: the server's text is shown and the terminal asked.
    LoginPrompt again;
    again.message = "Invalid password";
    // The second prompt shows the server's message as an error line with a "torvinctl: " prefix,
    // then asks for login (echoed), password (not echoed) and whether to remember.
    ASSERT_TRUE(host.AnswerLogin(again));
    EXPECT_EQ(again.login, "me@example.com");  // the offered default
    EXPECT_EQ(again.password, "secret");
    EXPECT_TRUE(again.remember);
    ASSERT_EQ(term.prompts.size(), 3u);
    EXPECT_TRUE(term.prompts[0].second);
    EXPECT_FALSE(term.prompts[1].second);  // the password is not echoed
    EXPECT_EQ(term.errors, std::vector<std::string>{"torvinctl: Invalid password"});
    // The callback runs once for each answered prompt, whether answered from the options or from
    // the terminal.
    EXPECT_EQ(answered, 2);
}

TEST(TerminalHost, ChangePasswordKeepsAskingUntilThePolicyPasses) {
    ScriptTerminal term;
    // Answers come in pairs of new password and repeat: "abc" is too short, the second pair
    // differs, and the third passes. errors[1] and errors[2] hold the two refusals; errors[0] is
    // not checked.
    term.answers = {"abc", "abc", "Abcdefg1", "Abcdefg2", "Abcdefg1", "Abcdefg1"};
    CTerminalHost host(term, {});
    LoginSettings policy;
    policy.values[0] = 8;  // minimum length
    policy.values[1] = 1;  // a digit
    std::optional<std::string> pw =
        host.AnswerNewPassword("Your password has expired.", policy, "me@example.com");
    ASSERT_TRUE(pw);
    EXPECT_EQ(*pw, "Abcdefg1");
    ASSERT_EQ(term.errors.size(), 3u);
    EXPECT_NE(term.errors[1].find("Password too short"), std::string::npos);
    EXPECT_NE(term.errors[2].find("Passwords do not match"), std::string::npos);
}

TEST(TerminalHost, ChangePasswordWithoutATerminalFails) {
    ScriptTerminal term;
    term.interactive = false;
    CTerminalHost host(term, {});
    // Without a terminal no new password can be asked, so nothing is returned and the failure is
    // marked as a password change.
    EXPECT_FALSE(host.AnswerNewPassword("Your password has expired.", {}, "x"));
    EXPECT_EQ(host.LastFailure(), CTerminalHost::Failure::PasswordChange);
}

TEST(TerminalHost, StatusLinesOnlyInWatchModeAndOnlyOnChange) {
    ScriptTerminal term;
    TerminalHostOptions o;
    o.statusLines = true;
    CTerminalHost host(term, o);
    // The "\n\r" inside a tip becomes a single space in the printed status line.
    host.SetTrayTip("Torvin™ is connected to the server.\n\rNow attempting to logon...");
    host.SetTrayTip("Torvin™ is connected and logged in");
    // The same tip again prints nothing; only changes are printed.
    host.SetTrayTip("Torvin™ is connected and logged in");
    EXPECT_EQ(term.output,
              (std::vector<std::string>{
                  "status: Torvin™ is connected to the server. Now attempting to logon...",
                  "status: Torvin™ is connected and logged in"}));
    ScriptTerminal quiet;
    // Without statusLines the host prints no status at all.
    CTerminalHost plain(quiet, {});
    plain.SetTrayTip("Torvin™ is connected");
    EXPECT_TRUE(quiet.output.empty());
}

// Watching, a connection that fails says why (once per reason), whatever failed: the TCP
// connection, or a greeting that did not come or was no greeting at all.
TEST(TerminalHost, WatchSaysWhyTheConnectionFailed) {
    const std::vector<std::string> reasons = {
        "cannot connect to 127.0.0.1:1: Connection refused",
        "connected to 127.0.0.1:5001, but no greeting came within 30 s",
        "the greeting has a status line longer than 8192 bytes",
    };
    for (const std::string& why : reasons) {
        SCOPED_TRACE(why);
        ScriptTerminal term;
        TerminalHostOptions o;
        o.statusLines = true;
        CTerminalHost host(term, o);
        // The same problem reported twice prints one line, and the failure is recorded as
        // ConnectFailed.
        for (int i = 0; i < 2; ++i)
            host.ReportProblem({ConnectionProblem::Kind::ConnectFailed, why, ""});
        EXPECT_EQ(term.output, std::vector<std::string>{"status: " + why});
        EXPECT_EQ(host.LastFailure(), CTerminalHost::Failure::ConnectFailed);
    }
}

// A view owner for tests that load the store themselves.
struct NullViewOwner : ITreeViewOwner {
    // Allows child loads but queues and retries nothing, since these tests fill the store
    // themselves.
    bool CanLoadChildren() const override { return true; }
    void QueueChildLoad(CMonitorNode&) override {}
    void ScheduleRetry(std::chrono::milliseconds) override {}
    void CancelRetry() override {}
};

// The terminal's tree runs on the same view model as the desktop's: what the server stops
// sending leaves the printed tree, and the mirror asks once for each expansion it wants.
TEST(TreeMirror, ANodeTheServerDropsDisappearsFromThePrintedTree) {
    NullViewOwner owner;
    CNodeStore store;
    CTreeViewModel model(store, owner);
    // The store tells the model about each removed node, so the view drops its entry for it.
    store.SetRemoveListener([&](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
    auto group = [](const char* id, const char* name) {
        auto g = std::make_unique<CGroupNode>();
        g->id = id;
        g->name = name;
        return g;
    };
    auto device = [](const char* id, const char* name, int order) {
        auto d = std::make_unique<CDeviceNode>();
        d->id = id;
        d->name = name;
        d->order = order;
        return d;
    };
    // Alpha gets two devices, with order 1 and 2; Beta gets none.
    CMonitorNode* a = store.InsertNode(group("{a}", "Alpha"), nullptr);
    store.InsertNode(group("{b}", "Beta"), nullptr);
    store.InsertNode(device("{d1}", "one", 1), a);
    store.InsertNode(device("{d2}", "two", 2), a);

    CTreeMirror mirror(ExpandMode::All);
    mirror.SetSnapshotEveryRefresh(true);
    std::vector<NodeKey> asked;
    // One round: the model's changes go to the mirror, which names each key it wants expanded. The
    // test expands each in the model and feeds the resulting changes back, recording every key
    // asked for, including those asked during that feedback.
    auto refresh = [&] {
        TreeChangeList list;
        model.Refresh(list);
        list.refresh = true;
        std::vector<NodeKey> now;
        mirror.OnTreeChanges(list, [&](NodeKey k) { now.push_back(k); });
        for (NodeKey k : now) {
            asked.push_back(k);
            TreeChangeList e;
            model.SetExpanded(k, true, e);
            mirror.OnTreeChanges(e, [&](NodeKey k2) { asked.push_back(k2); });
        }
    };
    refresh();
    // A second round asks for nothing new, as the uniqueness check below confirms.
    refresh();
    TreeSnapshot s = mirror.Latest();
    ASSERT_TRUE(s.Find("d:{d1}"));
    ASSERT_TRUE(s.Find("d:{d2}"));
    EXPECT_EQ(s.PathOf(*s.Find("d:{d1}")), (std::vector<std::string>{"Alpha", "one"}));

    // The server's next reply of Alpha's devices lacks "one".
    store.MarkExpiredForReload(a);
    store.MergeNode(device("{d2}", "two", 2), a);
    refresh();
    s = mirror.Latest();
    EXPECT_FALSE(s.Find("d:{d1}")) << "a dropped device must leave the tree";
    EXPECT_TRUE(s.Find("d:{d2}"));
    EXPECT_EQ(store.FindById(NodeKind::Device, "{d1}"), nullptr);
    // Each item was asked for once (two groups, two devices).
    std::set<NodeKey> unique(asked.begin(), asked.end());
    EXPECT_EQ(unique.size(), asked.size());
    // Two groups and two devices, each asked for exactly once over all three rounds.
    EXPECT_EQ(asked.size(), 4u);
}

// `tree` prints from a one-shot mirror's view: the same text a snapshot gives, without one, and
// the view stays the complete tree while later lists come.
TEST(TreeMirror, OneShotPrintsTheCompleteTreeFromItsViewAndTakesNoLaterList) {
    NullViewOwner owner;
    CNodeStore store;
    CTreeViewModel model(store, owner);
    store.SetRemoveListener([&](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
    // Builds two chains of group, device, object and instance, eight nodes in all; group 1's
    // device is out of service, and the instances differ in severity.
    for (int g = 0; g < 2; ++g) {
        auto group = std::make_unique<CGroupNode>();
        group->id = "{g" + std::to_string(g) + "}";
        group->name = "Group " + std::to_string(g);
        CMonitorNode* gn = store.InsertNode(std::move(group), nullptr);
        auto device = std::make_unique<CDeviceNode>();
        device->id = "{d" + std::to_string(g) + "}";
        device->name = "dev" + std::to_string(g);
        device->severity = 7;
        device->outOfService = g == 1;
        CMonitorNode* dn = store.InsertNode(std::move(device), gn);
        auto object = std::make_unique<CObjectNode>();
        object->name = "cpu";
        object->description = "CPU";
        CMonitorNode* on = store.InsertNode(std::move(object), dn);
        auto instance = std::make_unique<CInstanceNode>();
        instance->id = "{i" + std::to_string(g) + "}";
        instance->description = "load";
        instance->dataType = MetricDataType::Integer;
        instance->currentValue = "42";
        instance->severity = g == 0 ? 10 : 3;
        store.InsertNode(std::move(instance), on);
    }

    // printed keeps snapshots to compare against; oneShot is the mirror under test.
    CTreeMirror printed(ExpandMode::All), oneShot(ExpandMode::All);
    oneShot.SetOneShot(true);
    // Both mirrors see the same lists; expansions go to the model between refreshes.
    auto refresh = [&] {
        TreeChangeList list;
        model.Refresh(list);
        list.refresh = true;
        std::vector<NodeKey> wanted;
        printed.OnTreeChanges(list, [&](NodeKey k) { wanted.push_back(k); });
        oneShot.OnTreeChanges(list, [](NodeKey) {});
        for (NodeKey k : wanted) {
            TreeChangeList e;
            model.SetExpanded(k, true, e);
            printed.OnTreeChanges(e, [](NodeKey) {});
            oneShot.OnTreeChanges(e, [](NodeKey) {});
        }
        return wanted.empty();
    };
    // Up to six rounds, stopping at the first that wants no expansion.
    for (int i = 0; i < 6 && !refresh(); ++i) {
    }
    ASSERT_TRUE(printed.Latest().complete);
    const TreeSnapshot latest = oneShot.Latest();
    ASSERT_TRUE(latest.complete);
    // The one-shot mirror reports complete, but its snapshot holds no nodes; the tree lives only
    // in its view.
    EXPECT_TRUE(latest.nodes.empty()) << "a one-shot mirror keeps no second copy";

    auto text = [](const CTreeViewState& view) {
        // Writes the view's text to a temporary file. After the write the file position equals the
        // size, which sizes the buffer before rewinding and reading back.
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f) return std::string();
        EXPECT_TRUE(WriteTreeText(view, f));
        std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
        std::rewind(f);
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
        std::fclose(f);
        return out;
    };
    const std::string want = RenderTreeText(printed.Latest());
    // Eight lines for the eight nodes means no placeholder line for a child not yet loaded.
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 8);  // every node, no placeholder
    EXPECT_EQ(text(oneShot.View()), want);
    // Of the details it keeps only what the text shows: no ids.
    EXPECT_NE(printed.View().FindNode(NodeKind::Device, "{d0}"), nullptr);
    // Looking a device up by its id finds nothing in the one-shot view.
    EXPECT_EQ(oneShot.View().FindNode(NodeKind::Device, "{d0}"), nullptr);

    // A later refresh changes the tree; the one-shot view stays as it was when complete.
    store.FindById(NodeKind::Device, "{d0}")->name = "renamed";
    refresh();
    EXPECT_NE(RenderTreeText(printed.Latest()), want);
    EXPECT_EQ(text(oneShot.View()), want);
}

}  // namespace
}  // namespace torvin::cli
