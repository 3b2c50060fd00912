// The connection thread: command queue, states, recovery, timers, the start conversation and
// stopping.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/credential_cipher.h"
#include "connection/login.h"
#include "thread_fixture.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using namespace std::chrono_literals;

// Distinct node addresses; the queue never dereferences them.
CMonitorNode* FakeNode(int i) {
    // Eight bytes give distinct addresses for indexes 0 to 7; the queue tests compare only these
    // pointers and use indexes 1 to 3.
    static char storage[8];
    return reinterpret_cast<CMonitorNode*>(&storage[i]);
}

// --- Command names -------------------------------------------------------------------------

TEST(ConnectionCommandName, NamedUnnamedAndUnknownValues) {
    // Named values map to their names. Values that are handled but unnamed, values outside the
    // enumeration and negative values all give "UNKNOWN".
    struct Case {
        int value;
        const char* name;
    } cases[] = {
        {0, "IDLE"},
        {2, "AUTH:"},
        {11, "REFRESHTREE"},
        {15, "SAVECREDENTIALS"},
        {19, "PROMPTLOGON"},
        {21, "CONNECT"},
        {29, "CREATE_NOTE"},
        {32, "ACK_OBJECT_ALARMS"},
        {35, "DELETE_INACTIVE_INSTANCE"},
        {43, "SHOW_CHART_FOR_EVENT"},
        {126, "SET_OBJECT_OOS"},
        {130, "SHOW_STICKYNOTES"},
        // Handled but without a name.
        {33, "UNKNOWN"},
        {39, "UNKNOWN"},
        {44, "UNKNOWN"},
        {45, "UNKNOWN"},
        {46, "UNKNOWN"},
        {47, "UNKNOWN"},
        // Not values at all.
        {14, "UNKNOWN"},
        {20, "UNKNOWN"},
        {48, "UNKNOWN"},
        {125, "UNKNOWN"},
        {131, "UNKNOWN"},
        {-1, "UNKNOWN"},
    };
    // The value is streamed on failure, so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(ConnectionCommandName(c.value), c.name) << c.value;
}

// --- Queue ---------------------------------------------------------------------------------

class QueueTest : public ThreadFixture {
  protected:
    // Groups "A" and "B" in the store.
    std::pair<CMonitorNode*, CMonitorNode*> InsertTwoGroups() {
        // Both inserts run under the node store's lock. The pointers InsertNode returns are what
        // queue entries and view keys are compared against later.
        auto lock = Thread().Nodes().Lock();
        auto group = [&](const char* id, const char* name) {
            auto g = std::make_unique<CGroupNode>();
            g->id = id;
            g->name = name;
            return Thread().Nodes().InsertNode(std::move(g), nullptr);
        };
        return {group("{11111111-2222-3333-4444-555555555555}", "A"),
                group("{11111111-2222-3333-4444-666666666666}", "B")};
    }
};

// Each case clears the queue, fills it through the test access, and checks both which entries
// survive and their order. An identical node and command pair is merged. A node-less entry is
// dropped when the same command is already queued for some node, but a node entry is still added
// after a node-less one.
TEST_F(QueueTest, DeduplicationRules) {
    // node -1: node-less; otherwise FakeNode(node).
    struct Item {
        int node;
        C command;
    };
    struct Case {
        const char* name;
        std::vector<Item> queued;
        std::vector<Item> expected;
    } cases[] = {
        {"same node and command kept once",
         {{1, C::LOADDEVICES}, {1, C::LOADDEVICES}},
         {{1, C::LOADDEVICES}}},
        {"two groups kept both",
         {{1, C::LOADDEVICES}, {2, C::LOADDEVICES}},
         {{1, C::LOADDEVICES}, {2, C::LOADDEVICES}}},
        {"node-less kept once",
         {{-1, C::REFRESHTREE}, {-1, C::REFRESHTREE}},
         {{-1, C::REFRESHTREE}}},
        {"node-less dropped when queued for a node",
         {{3, C::LOADOBJECTS}, {-1, C::LOADOBJECTS}},
         {{3, C::LOADOBJECTS}}},
        {"node entry added after a node-less one",
         {{-1, C::LOADOBJECTS}, {3, C::LOADOBJECTS}},
         {{-1, C::LOADOBJECTS}, {3, C::LOADOBJECTS}}},
        {"same node, other command kept both",
         {{1, C::LOADDEVICES}, {1, C::ACKALARMS}, {1, C::LOADDEVICES}},
         {{1, C::LOADDEVICES}, {1, C::ACKALARMS}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access().ClearQueue();
        for (const Item& i : c.queued) {
            // Node -1 selects the node-less overload.
            if (i.node < 0)
                Access().QueueCommand(i.command);
            else
                Access().QueueCommand(FakeNode(i.node), i.command);
        }
        std::vector<QueuedCommand> q = Thread().QueuedCommands();
        ASSERT_EQ(q.size(), c.expected.size());
        for (std::size_t k = 0; k < q.size(); ++k) {
            EXPECT_EQ(q[k].command, c.expected[k].command);
            // Compares pointers only; FakeNode(n) returns the same address on every call.
            EXPECT_EQ(q[k].node, c.expected[k].node < 0 ? nullptr : FakeNode(c.expected[k].node));
        }
    }
}

// Keyed entries merge like node entries: key 7 queued twice gives one entry, and key 8 adds a
// second entry at the back. Entries that carry a parameter object are never merged, even with the
// same key and command.
TEST_F(QueueTest, KeyedCommandsMergeAndParametersAreOwnedNotMerged) {
    Thread().Queue(C::ACKALARMS, 7);
    Thread().Queue(C::ACKALARMS, 7);
    Thread().Queue(C::ACKALARMS, 8);
    ASSERT_EQ(Thread().QueuedCommands().size(), 2u);
    EXPECT_EQ(Thread().QueuedCommands()[1].key, 8u);
    Access().ClearQueue();
    // Sets the flag in its destructor, so the test can see when the queue released the last
    // reference.
    struct Param : CommandParam {
        explicit Param(bool* gone) : gone(gone) {}
        ~Param() override { *gone = true; }
        bool* gone;
    };
    bool gone1 = false, gone2 = false;
    // The shared_ptr is a temporary, so the queue entry holds the only reference and ClearQueue
    // runs the destructor.
    Thread().Queue(C::SEND_CREATE_NOTE, kNoNodeKey, std::make_shared<Param>(&gone1));
    Thread().Queue(C::SEND_CREATE_NOTE, kNoNodeKey, std::make_shared<Param>(&gone2));
    EXPECT_EQ(Thread().QueuedCommands().size(), 2u);
    Access().ClearQueue();
    EXPECT_TRUE(gone1 && gone2);  // the entries owned their parameter objects
}

// Runs in two stages. A REFRESHTREE stepped in DISCONNECTED fills the host's view, so both groups
// get keys. Expansions are then tried first in DISCONNECTED and then in AUTHENTICATED.
TEST_F(QueueTest, ExpansionLoadsChildrenOnlyWhileAuthenticated) {
    auto [a, b] = InsertTwoGroups();
    Access().SetState(C::DISCONNECTED);
    Access().QueueCommand(C::REFRESHTREE);
    Access().Step();  // the view gets its items
    Access().ClearQueue();
    Access().SetState(C::DISCONNECTED);
    NodeKey ka, kb;
    {
        // KeyOf is read under the same node-store lock the inserts took.
        auto lock = Thread().Nodes().Lock();
        ka = Access().View().KeyOf(a);
        kb = Access().View().KeyOf(b);
    }
    ASSERT_NE(ka, kNoNodeKey);
    ASSERT_TRUE(host.View().Find(ka));
    Thread().SetItemExpanded(ka, true);
    // The expansion is checked only after RunViewRequests has processed the recorded view
    // requests.
    Access().RunViewRequests();
    EXPECT_TRUE(Thread().QueuedCommands().empty());
    EXPECT_FALSE(host.View().Find(ka)->expanded);  // refused: the view collapses it again

    Access().SetState(C::AUTHENTICATED);
    Thread().SetItemExpanded(ka, true);
    Thread().SetItemExpanded(kb, true);
    Access().RunViewRequests();
    std::vector<QueuedCommand> q = Thread().QueuedCommands();
    // At least two entries, since others may follow, but the two LOADDEVICES come first, in the
    // order the groups were expanded.
    ASSERT_GE(q.size(), 2u);
    EXPECT_EQ(q[0].command, C::LOADDEVICES);
    EXPECT_EQ(q[0].node, a);
    EXPECT_EQ(q[1].node, b);
    EXPECT_TRUE(host.View().Find(kb)->expanded);
    EXPECT_TRUE(host.ViewConsistent());
}

// Removing a node drops only that node's queued entries; node-less commands and other nodes'
// entries keep their order. TorvinNodesFreeAll then removes the remaining node entry and leaves
// DISCONNECT.
TEST_F(QueueTest, DestroyedNodesLeaveTheQueueOtherCommandsStay) {
    auto [a, b] = InsertTwoGroups();
    Access().SetState(C::AUTHENTICATED);
    Access().QueueCommand(a, C::LOADDEVICES);
    Access().QueueCommand(C::DISCONNECT);
    Access().QueueCommand(b, C::LOADDEVICES);
    {
        // The tree window removes an expired node.
        auto lock = Thread().Nodes().Lock();
        Thread().Nodes().RemoveNode(a);
    }
    std::vector<QueuedCommand> q = Thread().QueuedCommands();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].command, C::DISCONNECT);
    EXPECT_EQ(q[1].node, b);

    Access().TorvinNodesFreeAll();
    q = Thread().QueuedCommands();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].command, C::DISCONNECT);
}

TEST_F(QueueTest, ConcurrentQueueingLosesNothingAndMergesDuplicates) {
    // Thread() creates the object lazily, so it is called here once, before any writer could race
    // to create it.
    CTorvinConnectionThread& t = Thread();  // made before the writers start
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) t.Queue(C::ACKALARMS, static_cast<NodeKey>(w + 1));
        });
    // Four writers each queue the same key 200 times while this thread keeps stepping and taking
    // entries. With merging, at most one entry per key can remain, so more than four entries would
    // mean a duplicate got through.
    for (int i = 0; i < 200; ++i) Access().Step();  // takes entries meanwhile
    for (std::thread& t : writers) t.join();
    // Whatever was taken, at most one entry per node stays.
    EXPECT_LE(Thread().QueuedCommands().size(), 4u);
}

// --- States --------------------------------------------------------------------------------

class StateTest : public ThreadFixture {};

// Setting the current state again leaves the previous state alone. IDLE to CONNECT makes IDLE the
// previous state, and CONNECT again keeps IDLE rather than recording CONNECT.
TEST_F(StateTest, SetStateKeepsThePreviousState) {
    Access().SetState(C::IDLE);
    Access().SetState(C::CONNECT);
    EXPECT_EQ(Thread().GetState(), C::CONNECT);
    EXPECT_EQ(Thread().GetPreviousState(), C::IDLE);
    Access().SetState(C::CONNECT);  // already there: previous state unchanged
    EXPECT_EQ(Thread().GetPreviousState(), C::IDLE);
}

// States without a handler, including 14 and 20, which are outside the named set, are entered from
// the queue and then stay put. A second step with nothing queued adds no host event and queues
// nothing, and no line reaches the server.
TEST_F(StateTest, StatesWithoutHandlerDoNothing) {
    for (C c : {C::AUTH, C::CREATE_NOTE, C::GET_CHARTING_OPTIONS, static_cast<C>(14),
                static_cast<C>(20)}) {
        Access().QueueCommand(c);
        std::size_t events = host.Events().size();
        Access().Step();
        EXPECT_EQ(Thread().GetState(), c);
        Access().Step();  // and again, without a queued command
        EXPECT_EQ(host.Events().size(), events) << static_cast<int>(c);
        EXPECT_TRUE(Thread().QueuedCommands().empty());
    }
    EXPECT_TRUE(tms.Commands().empty());
}

// Charts refresh every 3 minutes while the tree reloads every 60 s, so ChartRefreshCounter counts
// tree reloads. The first reload, with the counter below 1, reloads the chart and sets the counter
// to 2 (3 − 1). The next reload only lowers it to 1.
TEST_F(StateTest, AuthenticatedIdleLoopRefreshesWhenTheCountdownEnds) {
    settings.WriteNumber("ChartAutoRefresh", 1);
    settings.WriteString("ChartAutoRefreshMinutes", "3");
    settings.WriteNumber("AutoOpen", 0);  // auto-open would set the chart counter too
    Access().LoadSettings();
    Thread().RegisterChartWindow("{chart}");
    Access().SetState(C::AUTHENTICATED);
    // A countdown of 5 is above 0, so the step queues no reload.
    Access().SetRefreshCountdown(5);
    Access().Step();  // countdown above 0: no refresh
    EXPECT_FALSE(Queued(C::LOADGROUPS));

    // Ten ticks from 5 stop at 0.
    for (int i = 0; i < 10; ++i) Access().TickRefreshCountdown();
    EXPECT_EQ(Thread().RefreshCountdown(), 0);  // never below 0
    // With refresh disabled, a step at 0 skips the reload. The countdown stays at 0, so
    // re-enabling refresh reloads at the next step.
    Thread().SetRefreshEnabled(false);
    Access().Step();
    EXPECT_FALSE(Queued(C::LOADGROUPS)) << "refresh disabled";

    Thread().SetRefreshEnabled(true);
    Access().Step();
    EXPECT_TRUE(Queued(C::LOADGROUPS));
    EXPECT_EQ(Thread().RefreshCountdown(), 60);
    EXPECT_EQ(host.CountEvents("reload-chart:{chart}"), 1);  // counter was below 1
    EXPECT_EQ(Thread().ChartRefreshCounter(), 2);

    Access().ClearQueue();
    Access().SetRefreshCountdown(0);
    Access().Step();
    // This count matches by prefix, so it covers every chart and still finds only the first
    // reload.
    EXPECT_EQ(host.CountEvents("reload-chart:"), 1);  // counter 2 -> 1, no reload
    EXPECT_EQ(Thread().ChartRefreshCounter(), 1);
}

// RefreshNow zeroes the countdown at once. The load itself happens only at the next step and only
// in AUTHENTICATED, where it also reloads the charts even though the chart counter is 4.
TEST_F(StateTest, RefreshNowReloadsTheTreeAndTheChartsAtTheNextStep) {
    settings.WriteNumber("ChartAutoRefresh", 1);
    settings.WriteNumber("AutoOpen", 0);
    Access().LoadSettings();
    Thread().RegisterChartWindow("{chart}");
    Access().SetState(C::AUTHENTICATED);
    Access().SetRefreshCountdown(40);
    Access().SetChartRefreshCounter(4);
    Thread().RefreshNow();  // "&Refresh", from the desktop's thread
    EXPECT_EQ(Thread().RefreshCountdown(), 0);
    Access().Step();
    EXPECT_TRUE(Queued(C::LOADGROUPS));
    EXPECT_EQ(host.CountEvents("reload-chart:{chart}"), 1);

    // Not logged in: only the countdown goes to 0, nothing is loaded.
    Access().ClearQueue();
    // In DISCONNECTED, RefreshNow still drops the countdown to 0, but the step queues nothing.
    Access().SetState(C::DISCONNECTED);
    Access().SetRefreshCountdown(40);
    Thread().RefreshNow();
    Access().Step();
    EXPECT_EQ(Thread().RefreshCountdown(), 0);
    EXPECT_FALSE(Queued(C::LOADGROUPS));
}

// A SetRefreshCountdown(60) that arrives after RefreshNow, as the end of a load already running
// would, must not cancel the request. The countdown reads 0 until a step has queued LOADGROUPS;
// after that, the next 60 applies as usual.
TEST_F(StateTest, AReloadAskedForWhileALoadRunsIsNotPutOffByThatLoadsEnd) {
    settings.WriteNumber("AutoOpen", 0);
    Access().LoadSettings();
    Access().SetState(C::AUTHENTICATED);
    Access().SetRefreshCountdown(30);
    // A command succeeds (or the user presses F5) while an expansion's load is running; that
    // load ends by setting the countdown to a minute.
    Thread().RefreshNow();
    Access().SetRefreshCountdown(60);
    EXPECT_EQ(Thread().RefreshCountdown(), 0);
    Access().Step();
    EXPECT_TRUE(Queued(C::LOADGROUPS));
    // The reload that served the request ends with the minute as always.
    Access().SetRefreshCountdown(60);
    EXPECT_EQ(Thread().RefreshCountdown(), 60);
}

// Ticks are ignored outside AUTHENTICATED: the countdown stays at 3 in DISCONNECTED, then goes
// from 3 to 2 once logged in.
TEST_F(StateTest, CountdownTicksOnlyWhileAuthenticated) {
    Access().SetRefreshCountdown(3);
    Access().SetState(C::DISCONNECTED);
    Access().TickRefreshCountdown();
    EXPECT_EQ(Thread().RefreshCountdown(), 3);
    Access().SetState(C::AUTHENTICATED);
    Access().TickRefreshCountdown();
    EXPECT_EQ(Thread().RefreshCountdown(), 2);
}

// Stepping RECONNECT resets the countdown to 60, the chart counter to the default minutes minus
// one, both severities to 0 and the tray to not connected, then queues IDLE. The Reconnected flag
// clears after the logged-in loop has reloaded the chart once.
TEST_F(StateTest, ReconnectResetsAndGoesToIdleThenReloadsChartsOnce) {
    Access().LoadSettings();
    Thread().RegisterChartWindow("{a}");
    Access().QueueCommand(C::RECONNECT);
    Access().Step();
    EXPECT_TRUE(Thread().Reconnected());
    EXPECT_EQ(Thread().RefreshCountdown(), 60);
    EXPECT_EQ(Thread().ChartRefreshCounter(), 4);  // "5" minutes - 1
    EXPECT_EQ(Thread().OverallSeverity(), 0);
    EXPECT_EQ(Thread().TrayAlertLevel(), 0);
    EXPECT_EQ(host.LastTray(), IConnectionHost::TrayImage::NotConnected);
    EXPECT_TRUE(Queued(C::IDLE));

    Access().ClearQueue();
    Access().SetState(C::AUTHENTICATED);
    // Across these two AUTHENTICATED steps, the chart reload happens exactly once.
    Access().Step();
    Access().Step();
    EXPECT_EQ(host.CountEvents("reload-chart:{a}"), 1);
    EXPECT_FALSE(Thread().Reconnected());
}

// One step of DISCONNECT closes the tree and sets the tip. The next step settles in DISCONNECTED,
// and a third leaves the queue empty, so DISCONNECTED queues nothing by itself.
TEST_F(StateTest, DisconnectClosesTheTreeAndSettlesInDisconnected) {
    Access().QueueCommand(C::DISCONNECT);
    Access().Step();
    EXPECT_EQ(host.CountEvents("close-tree"), 1);
    EXPECT_EQ(host.CountEvents("tip:Torvin™ is not connected"), 1);
    Access().Step();
    EXPECT_EQ(Thread().GetState(), C::DISCONNECTED);
    Access().Step();
    EXPECT_TRUE(Thread().QueuedCommands().empty());
}

// ConnectNow refuses outside DISCONNECTED, and its flag chooses RECONNECT over CONNECT. Stepping
// the reconnect sends the view exactly one tree-changes event for its clear before the nodes are
// freed.
TEST_F(StateTest, ConnectNowOnlyWhileDisconnected) {
    Access().SetState(C::CONNECT);
    EXPECT_FALSE(Thread().ConnectNow(false));
    Access().SetState(C::DISCONNECTED);
    EXPECT_TRUE(Thread().ConnectNow(false));
    EXPECT_TRUE(Queued(C::CONNECT));
    Access().ClearQueue();
    EXPECT_TRUE(Thread().ConnectNow(true));
    EXPECT_TRUE(Queued(C::RECONNECT));
    Access().Step();
    // The view was told to clear itself before the nodes went.
    EXPECT_EQ(host.CountEvents("tree-changes:1"), 1);
}

// This backend opens no key and reads nothing. From IDLE, one step cleans up shortcuts and opens
// the settings window, and the next step settles in DISCONNECTED without contacting the server.
TEST_F(StateTest, UnreadableSettingsOpenTheSettings) {
    struct Broken : ISettingsBackend {
        bool OpenKey(const std::string&, bool) override { return false; }
        std::optional<SettingValue> Read(const std::string&, const std::string&) override {
            return std::nullopt;
        }
        bool Write(const std::string&, const std::string&, const SettingValue&) override {
            return false;
        }
        bool Remove(const std::string&, const std::string&) override { return false; }
    };
    // Built directly with default options rather than through Thread(), so the fixture's memory
    // backend and server port play no part.
    CTorvinConnectionThread t(host, std::make_shared<Broken>(), keyring);
    CConnectionThreadTestAccess(t).SetState(C::IDLE);
    CConnectionThreadTestAccess(t).Step();
    EXPECT_EQ(host.CountEvents("cleanup-shortcuts"), 1);
    EXPECT_EQ(host.CountEvents("open-settings"), 1);
    CConnectionThreadTestAccess(t).Step();
    EXPECT_EQ(t.GetState(), C::DISCONNECTED);
}

// Runs on real time. After each 1.1 s sleep, RunDueTimers brings the countdown down one second,
// from 3 to 2 to 1; the extra 100 ms keeps each read past the second boundary.
TEST_F(StateTest, TheRefreshCountdownGoesDownOnceASecondWhileLoggedIn) {
    Access().SetState(C::AUTHENTICATED);
    Access().SetRefreshCountdown(3);
    for (int expected : {2, 1}) {
        std::this_thread::sleep_for(1100ms);
        Access().RunDueTimers();
        EXPECT_EQ(Thread().RefreshCountdown(), expected);
    }
    // Not while the state is another one.
    Access().SetState(C::DISCONNECTED);
    std::this_thread::sleep_for(1100ms);
    Access().RunDueTimers();
    EXPECT_EQ(Thread().RefreshCountdown(), 1);
}

// --- Recovery and timers -------------------------------------------------------------------

class RecoveryTest : public ThreadFixture {};

// Recoveries one to nine each queue RECONNECT, merged into one entry, and start no timer. The
// tenth disconnects, starts the 60 s recovery timer and resets the count to 0. Firing that timer
// queues RECONNECT and counts it as recovery 1, so nine more recoveries reach the pause again.
TEST_F(RecoveryTest, EveryTenthRecoveryPausesAMinute) {
    for (int i = 1; i <= 9; ++i) Access().RecoverFromTMSError();
    EXPECT_FALSE(Access().Timers().count(CTorvinConnectionThread::kRecoveryTimerId));
    EXPECT_TRUE(Queued(C::RECONNECT));
    EXPECT_EQ(Thread().QueuedCommands().size(), 1u);  // the nine requests merged

    Access().ClearQueue();
    Access().RecoverFromTMSError();  // the tenth
    EXPECT_EQ(Access().Timers().at(CTorvinConnectionThread::kRecoveryTimerId), 60000ms);
    EXPECT_TRUE(Queued(C::DISCONNECT));
    EXPECT_FALSE(Queued(C::RECONNECT));
    EXPECT_EQ(Thread().RecoveryCount(), 0);

    // The minute is over: the timer fires at once here.
    Access().ClearQueue();
    Access().FireTimer(CTorvinConnectionThread::kRecoveryTimerId);
    EXPECT_TRUE(Access().Timers().empty());
    EXPECT_TRUE(Queued(C::RECONNECT));  // the eleventh reconnects at once
    EXPECT_EQ(Thread().RecoveryCount(), 1);

    for (int i = 2; i <= 10; ++i) Access().RecoverFromTMSError();
    EXPECT_TRUE(Access().Timers().count(CTorvinConnectionThread::kRecoveryTimerId));
}

TEST_F(RecoveryTest, FailedConnectRetriesThroughTimer134) {
    // Binds a free loopback port and then closes the socket, so a connect to that port is refused
    // and the start path ends in DISCONNECTED with the 10 s connect timer set.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // nobody listens there now
    settings.WriteNumber("Port", ntohs(a.sin_port));

    StartAtIdle();
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
    EXPECT_EQ(Access().Timers().at(CTorvinConnectionThread::kConnectTimerId), 10000ms);
    EXPECT_EQ(host.CountEvents("tip:Torvin™ tries to connect every 10 seconds"), 1);

    // The server's real port is written and reloaded before the timer fires, so the retry reaches
    // the server, and a successful connect removes the timer.
    settings.WriteNumber("Port", static_cast<std::uint32_t>(tms.Port()));
    Access().LoadSettings();
    Access().FireTimer(CTorvinConnectionThread::kConnectTimerId);
    EXPECT_TRUE(Queued(C::CONNECT));
    ASSERT_TRUE(StepToState(C::CONNECTED));
    EXPECT_FALSE(Access().Timers().count(CTorvinConnectionThread::kConnectTimerId));
}

// An error reply to checklogin counts as a failed call: the login goes to DISCONNECTED without
// asking the user for a new password.
TEST_F(RecoveryTest, FailedCallInALoginStepGoesThroughDisconnect) {
    Remember(kUser, kPassword);
    tms.SetOverride([](const std::string& line, int) -> std::optional<std::string> {
        if (line == "checklogin") return "-ERR busy\r\n";
        return std::nullopt;
    });
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::DISCONNECTED));
    EXPECT_EQ(host.CountEvents("change-prompt:"), 0) << "no password prompt after a failed call";
}

// The expected values fit first × 2^(recovery − 1), capped at the pause, times a factor of 0.75 +
// 0.5 × jitter, with jitter clamped between 0 and 1. For example, recovery 3 with jitter 0 gives
// 4000 × 0.75 = 3000 ms, and jitter 0.999 gives 1249.5 ms, which truncates to 1249.
TEST(ReconnectDelay, DoublesFromTheFirstUpToThePauseSpreadByTheJitter) {
    struct Case {
        int recovery;
        double jitter;
        std::chrono::milliseconds expected;
    } cases[] = {
        {1, 0.5, 1000ms},  {2, 0.5, 2000ms},   {3, 0.5, 4000ms},  {4, 0.5, 8000ms},
        {6, 0.5, 32000ms}, {7, 0.5, 60000ms},  {9, 0.5, 60000ms},  // never past the pause
        {1, 0.0, 750ms},   {1, 0.999, 1249ms}, {3, 0.0, 3000ms},  {1, -3.0, 750ms},
        {1, 7.0, 1250ms},  // a jitter out of range is clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReconnectDelay(c.recovery, 1000ms, 60000ms, c.jitter), c.expected)
            << c.recovery << " " << c.jitter;
}

// The spaced reconnects on a clock the test turns: timer 135 holds the wait, and firing it is
// the time passing. No connection is made before it fires.
TEST_F(RecoveryTest, ReconnectsAreSpacedAndTheCountResetsAfterATreeLoad) {
    // Builds its own thread with a 1 s first delay and a fixed jitter of 0.5, which gives a factor
    // of exactly 1, so the nominal waits are 1, 2 and 4 s.
    Remember(kUser, kPassword);
    ConnectionThreadOptions o;
    o.loginRetryWait = 1ms;
    o.link.replyTimeout = replyTimeout;
    o.configSpidPath = "/nonexistent/config.spid";
    o.firstReconnectDelay = 1000ms;
    o.reconnectJitter = [] { return 0.5; };
    thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    ASSERT_EQ(tms.Connections(), 1);

    // Causes one recovery, steps to DISCONNECTED and returns what is left on the reconnect timer,
    // or 0 when none is set.
    auto waitOf = [&](int recovery) {
        Access().RecoverFromTMSError();
        EXPECT_EQ(Thread().RecoveryCount(), recovery);
        EXPECT_TRUE(StepToState(C::DISCONNECTED));
        const auto timers = Access().Timers();
        const auto it = timers.find(CTorvinConnectionThread::kReconnectTimerId);
        return it == timers.end() ? 0ms : it->second;
    };
    for (int recovery = 1; recovery <= 3; ++recovery) {
        SCOPED_TRACE(recovery);
        const std::chrono::milliseconds nominal = 1000ms * (1 << (recovery - 1));
        const std::chrono::milliseconds wait = waitOf(recovery);
        EXPECT_LE(wait, nominal);
        EXPECT_GT(wait, nominal - 100ms);  // what was left of it when CONNECT ran
        EXPECT_EQ(tms.Connections(), recovery) << "no connection before the wait is over";
        // Five more steps without firing the timer must not open a connection.
        for (int i = 0; i < 5; ++i) Access().Step();
        EXPECT_EQ(tms.Connections(), recovery);
        // Firing the timer stands for the wait having passed.
        Access().FireTimer(CTorvinConnectionThread::kReconnectTimerId);
        ASSERT_TRUE(StepToState(C::AUTHENTICATED));
        EXPECT_EQ(tms.Connections(), recovery + 1);
    }
    // One tree load after a recovery is not yet health; a session that loaded its tree and
    // reloaded it starts the next run of recoveries from the shortest wait.
    for (int i = 0; i < 10; ++i) Access().Step();
    // Ten steps after the third reconnect include its first tree load, yet the count stays at 3.
    // Zeroing the countdown makes the session reload its tree, which resets the count, so the next
    // recovery waits about 1 s again.
    EXPECT_EQ(Thread().RecoveryCount(), 3);
    Access().SetRefreshCountdown(0);
    ASSERT_TRUE(StepUntil([&] { return Thread().RecoveryCount() == 0; }, 40));
    EXPECT_GT(waitOf(1), 900ms);
    EXPECT_LE(Access().Timers().at(CTorvinConnectionThread::kReconnectTimerId), 1000ms);
    // The user's connect-now does not wait.
    EXPECT_TRUE(Thread().ConnectNow(false));
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    // Five connections: the first login, three after recoveries, and this connect-now.
    EXPECT_EQ(tms.Connections(), 5);
}

// A connection lost during the login sequence retries on the connect timer, as a failed
// connect does; it used to stay "not connected" until the user asked.
TEST_F(RecoveryTest, ALoginSequenceLostOnTheConnectionRetriesOnTheConnectTimer) {
    // For each failing command, the server closes only the first connection made in this pass,
    // counted from before it, so the retry on the next connection logs in. The thread is reset, so
    // each pass starts fresh and makes exactly two connections: the lost one and the retry. No
    // login prompt is shown.
    for (const char* failing : {"spid acme", "checklogin"}) {
        SCOPED_TRACE(failing);
        thread.reset();
        const int connections = tms.Connections();
        tms.SetOverride([failing, connections](const std::string& line,
                                               int connection) -> std::optional<std::string> {
            if (line == failing && connection == connections + 1) return ScriptedTms::kClose;
            return std::nullopt;
        });
        Remember(kUser, kPassword);
        StartAtIdle();
        ASSERT_TRUE(StepToState(C::DISCONNECTED));
        EXPECT_EQ(Access().Timers().at(CTorvinConnectionThread::kConnectTimerId), 10000ms);
        Access().FireTimer(CTorvinConnectionThread::kConnectTimerId);
        ASSERT_TRUE(StepToState(C::AUTHENTICATED));
        EXPECT_EQ(tms.Connections(), connections + 2);
        EXPECT_TRUE(host.LoginPrompts().empty());
    }
}

// --- The start conversation ----------------------------------------------------------------

class ConversationTest : public ThreadFixture {};

// Exactly six commands go out before AUTHENTICATED, in this order: the empty greeting line, spid,
// auth, resp, GET_APPS and checklogin.
TEST_F(ConversationTest, NormalStartInOrder) {
    Remember(kUser, kPassword);
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));  // its first step: the refresh is due at once

    std::vector<std::string> cmds = tms.Commands();
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(cmds[0], "");
    EXPECT_EQ(cmds[1], "spid acme");  // lower-cased when read
    EXPECT_EQ(cmds[2], std::string("auth ") + kUser);
    EXPECT_EQ(cmds[3].rfind("resp ", 0), 0u);
    EXPECT_EQ(cmds[4], "GET_APPS");
    EXPECT_EQ(cmds[5], "checklogin");

    EXPECT_TRUE(Queued(C::LOADGROUPS));
    EXPECT_EQ(host.LastTray(), IConnectionHost::TrayImage::Connected);
    EXPECT_EQ(host.CountEvents("show-tree"), 1);  // auto-open
    ASSERT_EQ(host.Apps().size(), 2u);            // deciphered with the reply key
    EXPECT_EQ(host.Apps()[0], (AppEntry{"Reports", "https://r.example/"}));
    // The remembered login and password are kept enciphered with the default credential key.
    EncipheredCredentials enc = Thread().Enciphered();
    EXPECT_EQ(enc.login, EncipherStoredPassword(kUser, kDefaultCredentialKey));
    EXPECT_EQ(enc.password, EncipherStoredPassword(kPassword, kDefaultCredentialKey));
}

// Scripts one group and an empty event list. After the first reload, the lone group comes back
// expanded, the server sees gaoe2, grps4 and then that group's hsts3, the group's severity 7
// becomes the overall severity, and the tray level is 3.
TEST_F(ConversationTest, FirstRefreshLoadsTheTreeAndReconnectClearsTheSeverities) {
    const std::string group = "{11111111-2222-3333-4444-555555555555}";
    Remember(kUser, kPassword);
    settings.WriteNumber("AudioAlerts", 1);
    tms.SetOverride([&](const std::string& line, int) -> std::optional<std::string> {
        if (line == "grps4")
            return ScriptedTms::Multi({group + ";Store 1;Main store;;0;7;3;1;0;;"}, kPassword);
        if (line.rfind("hsts3 ", 0) == 0) return "+OK 0 Records\r\n";
        return std::nullopt;
    });
    StartAtIdle();
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    // The group reply queues REFRESHTREE, then the lone group's devices (automatic expansion):
    // the refresh waits behind that load and shows the group once it is done.
    ASSERT_TRUE(StepUntil([&] { return tms.WaitForCommand("hsts3", 0); }));
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    ASSERT_EQ(host.View().Roots().size(), 1u);  // the group, expanded as the only one
    EXPECT_TRUE(host.View().Find(host.View().Roots()[0])->expanded);
    EXPECT_TRUE(host.ViewConsistent());
    EXPECT_EQ(CommandsStartingWith("gaoe2"),
              (std::vector<std::string>{"gaoe2", "grps4", "hsts3 " + group}));
    EXPECT_EQ(Thread().OverallSeverity(), 7);
    EXPECT_EQ(Thread().TrayAlertLevel(), 3);  // the event severity wins
    EXPECT_EQ(host.CountEvents("sound:redalert.wav"), 1);
    {
        auto lock = Thread().Nodes().Lock();
        ASSERT_NE(Thread().Nodes().FindById(NodeKind::Group, group), nullptr);
    }
    EXPECT_EQ(Thread().RefreshCountdown(), 60);

    Access().QueueCommand(C::RECONNECT);
    ASSERT_TRUE(StepToState(C::RECONNECT));
    EXPECT_EQ(Thread().OverallSeverity(), 0);
    EXPECT_EQ(Thread().TrayAlertLevel(), 0);
    // A reconnect keeps the tree; a fresh connect empties it.
    ASSERT_TRUE(StepToState(C::AUTHENTICATED));
    // Still one node after the reconnect: the tree survived it.
    EXPECT_EQ(Thread().Nodes().Size(), 1u);
}

// Runs the real thread. It waits up to 5 s for checklogin and up to about 1 s for the logged-in
// tip, then Stop and Join must end the thread.
TEST_F(ConversationTest, RunsOnItsOwnThreadAndStops) {
    Remember(kUser, kPassword);
    Thread().Start();
    ASSERT_TRUE(tms.WaitForCommand("checklogin", 5000));
    // The idle loop ran: the periodic refresh was started.
    for (int i = 0; i < 500 && host.CountEvents("tip:Torvin™ is connected and logged in") == 0; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(host.CountEvents("tip:Torvin™ is connected and logged in"), 1);
    Thread().Stop();
    Thread().Join();
    EXPECT_FALSE(Thread().IsRunning());
}

// Logged in with nothing to do, the loop sleeps until its next due timer, which is the reload
// a minute on: it does not wake once a second to count the countdown down, yet the countdown
// the window shows goes down.
TEST_F(ConversationTest, IdleLoopSleepsUntilTheReloadIsDue) {
    Remember(kUser, kPassword);
    Thread().Start();
    ASSERT_TRUE(tms.WaitForCommand("checklogin", 5000));
    for (int i = 0; i < 500 && host.CountEvents("tip:Torvin™ is connected and logged in") == 0; ++i)
        std::this_thread::sleep_for(2ms);
    // Waits for the initial tree loads to finish, so their wake-ups fall outside the measured
    // window.
    for (int i = 0; i < 500 && Thread().TreeLoadsPending(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_FALSE(Thread().TreeLoadsPending());
    std::this_thread::sleep_for(300ms);
    // IdleWakeups is read after a further 300 ms pause. Over the next 3 s of idling, at most one
    // wake-up is allowed, yet the countdown must still fall by at least 2.
    const std::uint64_t before = Access().IdleWakeups();
    const int countdown = Thread().RefreshCountdown();
    // Above 10, so the reload and its wake-up cannot fall inside the 3 s window.
    ASSERT_GT(countdown, 10);
    std::this_thread::sleep_for(3s);
    const std::uint64_t wakeups = Access().IdleWakeups() - before;
    EXPECT_LE(wakeups, 1u);
    EXPECT_LE(Thread().RefreshCountdown(), countdown - 2);
    Thread().Stop();
    Thread().Join();
}

// checklogin gets no answer and the reply timeout is 30 s, so the thread is blocked in that call
// when Stop arrives. Stop and Join must still return in under 2 s.
TEST_F(ConversationTest, StopEndsAWaitingCallAtOnce) {
    Remember(kUser, kPassword);
    ConnectionThreadOptions o;
    o.link.replyTimeout = std::chrono::seconds(30);
    o.configSpidPath = "/nonexistent/config.spid";
    thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, o);
    tms.SetOverride([](const std::string& line, int) -> std::optional<std::string> {
        if (line == "checklogin") return ScriptedTms::kSilent;
        return std::nullopt;
    });
    Thread().Start();
    ASSERT_TRUE(tms.WaitForCommand("checklogin", 5000));
    auto t0 = std::chrono::steady_clock::now();
    Thread().Stop();
    Thread().Join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(Thread().IsRunning());
}

}  // namespace
}  // namespace torvin::test
