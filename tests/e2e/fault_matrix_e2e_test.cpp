// The fault matrix: four things a user does (log in, load the tree, load a chart, write a note on
// an event), each under every way tms-sim fails a connection (replies in one-byte pieces, a slow
// drip, a reply held past the time-out, the connection closed before, in the middle of or right
// after a reply, "-ERR", a malformed record, a NUL in a body, a server restart, connections
// refused for a while). The real connection thread runs against a tms-sim child with short
// time-outs. Each cell checks: every wait ends within its deadline (no hang), the thread never
// calls the host from another thread, reconnects stay spaced and few (no storm), the tree the
// client shows after the server is healthy again is the server's tree within one refresh, the
// chart is whole again, and a note is held once or the user hears it may not be.
//
// Each operation is one test (a CTest entry of its own); each prints its column of the matrix,
// and a run of the whole program prints the whole matrix at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/chart_window.h"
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
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The client's timing in this run: short, so the matrix fits in a few minutes.
constexpr milliseconds kReplyTimeout{1500};
constexpr milliseconds kFirstReconnect{200};
constexpr milliseconds kConnectRetry{500};
constexpr milliseconds kRecoveryPause{3000};
// Reconnects closer than this are a storm: the shortest wait the rules allow is the first
// reconnect's, less its jitter (3/4), with room for the timer's granularity.
constexpr milliseconds kMinReconnectGap{kFirstReconnect * 3 / 4 - milliseconds(20)};
// How long an operation may take to end under a fault (in success or a failure told): the reply
// time-out, a recovery and a reconnect, with room on a busy machine.
constexpr milliseconds kSettleDeadline{20000};
constexpr milliseconds kRecoverDeadline{30000};

const std::string kChartInstance = "{1A000000-0000-4000-8000-000000000001}";
const std::string kNoteInstance = "{1A000000-0000-4000-8000-000000000003}";
constexpr int kNoteEvent = 501;
// Threshold, user options, options, server time, history, sticky notes, time zone, events.
constexpr std::size_t kChartSteps = 8;

enum class Op { Login, TreeLoad, Chart, Note };

struct Operation {
    Op op;
    const char* name;
    const char* word;  // the command the faults of one command hit
};

void PrintTo(const Operation& o, std::ostream* os) {
    *os << o.name;
}

const Operation kOperations[] = {
    {Op::Login, "login", "GET_APPS"},
    {Op::TreeLoad, "tree load", "objs2"},
    {Op::Chart, "chart data", "hist"},
    {Op::Note, "note (anot)", "anot"},
};

struct Fault {
    const char* name;
    // Fault items; "%" stands for the operation's command word.
    const char* items;
    bool once;  // ends with the command it hits (else cleared when the operation has ended)
    // The server stays unhealthy at least this long from the operation's start (a refusal,
    // a restart's down time): health returns when it is over, not earlier.
    milliseconds hold{0};
    // For the login, whose first connection meets the fault: items instead of `items`.
    const char* loginItems = nullptr;
    bool loginOnce = true;
};

const Fault kFaults[] = {
    {"1-byte chunks", "chunk=1", false},
    {"slow drip", "drip=1", false},
    {"delayed past time-out", "once=1 delay=2.5@%", true},
    {"dropped before reply", "once=1 drop-before=%", true},
    {"dropped mid-reply", "once=1 drop-in=%", true},
    {"dropped after reply", "once=1 close-after=%", true},
    {"-ERR", "once=1 err=%", true},
    {"malformed record", "once=1 malformed=%", true},
    {"NUL in a body", "once=1 nul=%", true},
    {"server restarted", "once=1 restart=% restart-down=1", true, milliseconds(1000)},
    // The connection is lost and the reconnects are refused; the login meets the refusal at
    // its first connect.
    {"refused for a while", "refuse=1.5 once=1 drop-before=%", true, milliseconds(1500),
     "refuse=1.5", false},
};

std::string Items(const Fault& f, Op op, const std::string& word) {
    const char* items = op == Op::Login && f.loginItems ? f.loginItems : f.items;
    std::string out;
    for (const char* c = items; *c; ++c) {
        if (*c == '%')
            out += word;
        else
            out += *c;
    }
    return out;
}

// One cell's verdict.
struct Cell {
    bool pass = false;
    long long recoverMs = -1;  // from the operation's start to the client converged
    int connects = 0;          // connection attempts during the cell
    std::string note;          // what went wrong, or how the operation ended
};

// The matrix as the cells finish, printed per operation and at the end of the run.
class Matrix {
  public:
    static Matrix& Get() {
        static Matrix m;
        return m;
    }
    void Put(const std::string& op, const std::string& fault, const Cell& cell) {
        std::lock_guard lock(mu_);
        cells_[op][fault] = cell;
        if (std::find(ops_.begin(), ops_.end(), op) == ops_.end()) ops_.push_back(op);
    }
    std::string Table() const {
        std::lock_guard lock(mu_);
        std::ostringstream out;
        char buf[128];
        std::snprintf(buf, sizeof buf, "%-24s", "fault \\ operation");
        out << buf;
        for (const std::string& op : ops_) {
            std::snprintf(buf, sizeof buf, " | %-16s", op.c_str());
            out << buf;
        }
        out << "\n" << std::string(24 + 19 * ops_.size(), '-') << "\n";
        for (const Fault& f : kFaults) {
            std::snprintf(buf, sizeof buf, "%-24s", f.name);
            out << buf;
            for (const std::string& op : ops_) {
                auto it = cells_.at(op).find(f.name);
                std::string text = "-";
                if (it != cells_.at(op).end()) {
                    const Cell& c = it->second;
                    std::snprintf(buf, sizeof buf, "%s %5.1fs %2dc", c.pass ? "pass" : "FAIL",
                                  static_cast<double>(c.recoverMs) / 1000.0, c.connects);
                    text = buf;
                }
                std::snprintf(buf, sizeof buf, " | %-16s", text.c_str());
                out << buf;
            }
            out << "\n";
        }
        out << "(time from the operation's start until the client is back with the server's "
               "tree and the operation's result; c: connection attempts)\n";
        return out.str();
    }
    bool Empty() const {
        std::lock_guard lock(mu_);
        return ops_.empty();
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> ops_;
    std::map<std::string, std::map<std::string, Cell>> cells_;
};

class PrintMatrix : public ::testing::Environment {
  public:
    void TearDown() override {
        if (!Matrix::Get().Empty())
            std::printf("\nFault matrix\n%s", Matrix::Get().Table().c_str());
    }
};
[[maybe_unused]] const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new PrintMatrix);

// The scripted host of the e2e tests, with the time of each connection attempt.
class MatrixHost : public MirrorHost {
  public:
    using MirrorHost::MirrorHost;
    void SetTrayTip(const std::string& tip) override {
        if (tip.find("trying to connect now") != std::string::npos) {
            std::lock_guard lock(mu_);
            connects_.push_back(Clock::now());
        }
        MirrorHost::SetTrayTip(tip);
    }
    std::vector<Clock::time_point> Connects() const {
        std::lock_guard lock(mu_);
        return connects_;
    }

  private:
    mutable std::mutex mu_;
    std::vector<Clock::time_point> connects_;
};

// E2EClient's wiring with the host above.
class MatrixClient {
  public:
    explicit MatrixClient(int port) : mirror(cli::ExpandMode::All, {}), host(mirror) {
        mirror.SetSnapshotEveryRefresh(true);
        SimLogin login = MakeSimLogin(port, "demo@example.com", "demo");
        settings = login.settings;
        credentials = login.credentials;
        CRegistryKey(settings, std::string(kSettingsKeyName)).WriteNumber("AutoUpdate", 0);
        ConnectionThreadOptions o = login.options;
        o.loginRetryWait = kFirstReconnect;
        o.recoveryPause = kRecoveryPause;
        o.firstReconnectDelay = kFirstReconnect;
        o.connectRetry = kConnectRetry;
        o.link.replyTimeout = kReplyTimeout;
        thread = std::make_unique<CTorvinConnectionThread>(host, settings, credentials, o);
        host.Attach(thread.get());
    }
    ~MatrixClient() { Stop(); }
    void Stop() {
        if (!thread) return;
        thread->Stop();
        thread->Join();
        host.Attach(nullptr);
        thread.reset();
    }

    cli::CTreeMirror mirror;
    MatrixHost host;
    std::shared_ptr<ISettingsBackend> settings;
    std::shared_ptr<ICredentialStore> credentials;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

class FaultMatrixE2E : public ::testing::TestWithParam<Operation> {
  protected:
    // One cell: a server of its own (time frozen, so its tree stays as it is), the tree it
    // holds as a healthy client loads it, then the operation under the fault.
    Cell RunCell(const Fault& fault);

    // The server's tree, label for label, as a client that meets no fault shows it.
    std::map<std::string, std::string> ReferenceTree(int port, std::string& why) {
        MatrixClient ref(port);
        ref.thread->Start();
        auto snap = ref.mirror.WaitFor([](const cli::TreeSnapshot& s) { return s.complete; },
                                       std::chrono::seconds(20));
        if (!snap) {
            why = "the reference client loaded no tree";
            return {};
        }
        return Labels(*snap);
    }
};

// Codes of the chart replies handed to the window from entry `from` on.
std::set<std::string> ChartCodes(const std::vector<std::string>& updates, std::size_t from) {
    std::set<std::string> codes;
    for (std::size_t i = from; i < updates.size(); ++i)
        if (updates[i].rfind(kChartInstance + ":", 0) == 0) codes.insert(updates[i]);
    return codes;
}

Cell FaultMatrixE2E::RunCell(const Fault& fault) {
    const Operation& op = GetParam();
    Cell cell;
    std::vector<std::string> problems;
    auto fail = [&](std::string why) { problems.push_back(std::move(why)); };

    SimProcess sim(TMS_SIM_PATH, {"--demo", "--time-scale", "0"});
    if (sim.Failed()) {
        cell.note = "tms-sim did not start: " + sim.Error();
        return cell;
    }
    std::string why;
    const std::map<std::string, std::string> reference = ReferenceTree(sim.Port(), why);
    if (reference.empty()) {
        cell.note = why;
        return cell;
    }
    const std::string noteText = std::string("matrix note ") +
                                 std::to_string(std::time(nullptr) % 100000) + " " + fault.name;
    // Read on a session of its own, opened once the server is healthy (a restart closes every
    // session): -1 when it cannot log in.
    auto notesHeld = [&] {
        sim::testing::Client raw;
        if (!raw.Connect(sim.Port()) || raw.Login("demo@example.com", "demo").rfind("+OK", 0) != 0)
            return -1;
        int n = 0;
        for (const std::string& line :
             raw.CallRecords("gnot " + kNoteInstance + " " + std::to_string(kNoteEvent)))
            n += line.find(noteText) != std::string::npos;
        return n;
    };

    MatrixClient client(sim.Port());
    auto& thread = *client.thread;
    auto problemCount = [&] { return client.host.Problems().size(); };
    auto loggedInIdle = [&] {
        return thread.GetState() == C::AUTHENTICATED && thread.QueuedCommands().empty() &&
               !thread.TreeLoadsPending();
    };

    // --- Before the fault: logged in with the whole tree (except for the login itself). ---
    std::uint64_t refreshBefore = 0;
    if (op.op != Op::Login) {
        thread.Start();
        auto first = client.mirror.WaitFor([](const cli::TreeSnapshot& s) { return s.complete; },
                                           std::chrono::seconds(20));
        if (!first || !Eventually(loggedInIdle)) {
            cell.note = "no healthy first load";
            return cell;
        }
        refreshBefore = client.mirror.Latest().refresh;
    }
    if (op.op == Op::Chart) thread.RegisterChartWindow(kChartInstance);

    // --- The operation under the fault. ---
    const std::string items = Items(fault, op.op, op.word);
    const bool once = op.op == Op::Login && fault.loginItems ? fault.loginOnce : fault.once;
    const std::string set = sim.Control("fault " + items);
    if (set.rfind("+OK", 0) != 0) {
        cell.note = "the fault was refused: " + set;
        return cell;
    }
    const std::size_t problemsBefore = problemCount();
    const std::size_t connectsBefore = client.host.Connects().size();
    const auto start = Clock::now();
    CommandToken noteToken = kNoCommandToken;
    std::size_t chartFrom = client.host.ChartUpdates().size();
    std::size_t reloadsSeen = client.host.ReloadedCharts().size();
    auto queueChart = [&] {
        auto param = std::make_shared<ChartHistoryParam>();
        param->instanceKey = kChartInstance;
        chartFrom = client.host.ChartUpdates().size();
        thread.Queue(C::GETHISTORY, kNoNodeKey, param);
    };
    switch (op.op) {
        case Op::Login:
            thread.Start();
            break;
        case Op::TreeLoad:
            thread.RefreshNow();
            break;
        case Op::Chart:
            queueChart();
            break;
        case Op::Note: {
            auto p = std::make_shared<EventNoteParam>();
            p->instanceKey = kNoteInstance;
            p->eventId = kNoteEvent;
            p->noteText = ComplianceNoteBuilder(0, noteText).Finish();
            noteToken = thread.Queue(C::SEND_CREATE_NOTE, kNoNodeKey, p);
            break;
        }
    }

    // As the chart window does: a reload asked by the connection reloads the chart.
    auto serveChartReloads = [&] {
        const std::size_t reloads = client.host.ReloadedCharts().size();
        if (reloads > reloadsSeen) {
            reloadsSeen = reloads;
            queueChart();
        }
    };
    auto chartWhole = [&] {
        return ChartCodes(client.host.ChartUpdates(), chartFrom).size() == kChartSteps;
    };
    std::optional<CommandOutcome> noteOutcome;
    auto noteEnded = [&] {
        for (const CommandOutcome& o : client.host.Outcomes())
            if (o.token == noteToken && o.result != R::WillRetry) noteOutcome = o;
        return noteOutcome.has_value();
    };
    // The operation ended: it succeeded, or its failure reached the user; and the fault has
    // had its turn (met its command, lasted its time).
    auto faultDone = [&] {
        return Clock::now() >= start + fault.hold && (!once || sim.Control("faults") == "+OK none");
    };
    auto ended = [&] {
        if (problemCount() > problemsBefore) return faultDone();
        const bool done = [&] {
            switch (op.op) {
                case Op::Login:
                case Op::TreeLoad: {
                    const cli::TreeSnapshot s = client.mirror.Latest();
                    return s.complete && s.refresh > refreshBefore && loggedInIdle();
                }
                case Op::Chart:
                    serveChartReloads();
                    return chartWhole();
                case Op::Note:
                    return noteEnded();
            }
            return false;
        }();
        return done && faultDone();
    };
    if (!Eventually(ended, kSettleDeadline)) {
        fail("the operation neither ended nor failed (hang)");
        // A fault of one command met it (or the cell tested nothing).
        if (once && sim.Control("faults") != "+OK none")
            fail("the fault never met " + std::string(op.word));
    }

    // --- Health returns. ---
    sim.Control("clear");
    // Logged in and idle, then one refresh asked from here loads the server's tree.
    if (!Eventually(
            [&] {
                if (op.op == Op::Chart) serveChartReloads();
                return loggedInIdle();
            },
            kRecoverDeadline)) {
        fail("not logged in again after the server was healthy (state " +
             std::to_string(static_cast<int>(thread.GetState())) + ")");
    } else {
        const std::uint64_t asked = client.mirror.Latest().refresh;
        thread.RefreshNow();
        auto after = client.mirror.WaitFor(
            [&](const cli::TreeSnapshot& s) { return s.complete && s.refresh > asked; },
            kRecoverDeadline);
        if (!after)
            fail("no refresh after the server was healthy");
        else if (Labels(*after) != reference)
            fail("the tree after one refresh is not the server's (" +
                 std::to_string(Labels(*after).size()) + " of " + std::to_string(reference.size()) +
                 " nodes)");
    }
    switch (op.op) {
        case Op::Login:
            if (!client.host.LoginPrompts().empty())
                fail("the login dialog came up for a failure of the server");
            break;
        case Op::TreeLoad:
            break;
        case Op::Chart:
            // Whole again: the request under the fault, or the reload the connection asked for.
            if (!Eventually(
                    [&] {
                        serveChartReloads();
                        return chartWhole() && thread.QueuedCommands().empty();
                    },
                    kRecoverDeadline))
                fail("the chart never got all its data back");
            break;
        case Op::Note: {
            if (!Eventually(noteEnded, kRecoverDeadline)) {
                fail("the note got no outcome");
                break;
            }
            const int held = notesHeld();
            const R r = noteOutcome->result;
            cell.note = "note held " + std::to_string(held) + "x, outcome " +
                        std::to_string(static_cast<int>(r));
            const bool told = r == R::MaybeSaved || r == R::NotSaved || r == R::Refused;
            if (held < 0) fail("the note could not be read back");
            if (held > 1) fail("the note is held " + std::to_string(held) + " times");
            if (r == R::Done && held != 1) fail("\"done\" but the note is not held");
            if ((r == R::NotSaved || r == R::Refused) && held != 0)
                fail("the user heard \"not saved\" but the note is held");
            if (r != R::Done && !told) fail("an outcome that tells nothing");
            if (r == R::MaybeSaved && noteOutcome->unsaved.empty())
                fail("\"may have been saved\" without the text kept");
            break;
        }
    }
    const auto converged = Clock::now();
    cell.recoverMs = std::chrono::duration_cast<milliseconds>(converged - start).count();

    // Spaced reconnects, and few: never closer than the first reconnect's wait, never more
    // than a run of recoveries (ten) and the one after the pause, with the first connect.
    const std::vector<Clock::time_point> connects = client.host.Connects();
    cell.connects = static_cast<int>(connects.size() - connectsBefore);
    for (std::size_t i = std::max<std::size_t>(connectsBefore, 1); i < connects.size(); ++i) {
        const auto gap = std::chrono::duration_cast<milliseconds>(connects[i] - connects[i - 1]);
        if (gap < kMinReconnectGap)
            fail("reconnects " + std::to_string(gap.count()) + " ms apart (a storm)");
    }
    if (cell.connects > 12) fail(std::to_string(cell.connects) + " connection attempts");

    // Every failure the user heard names its cause, in one line.
    const std::vector<ConnectionProblem> told = client.host.Problems();
    for (std::size_t i = problemsBefore; i < told.size(); ++i) {
        const std::string& text = told[i].text;
        if (text.empty() || text.find_first_of("\r\n") != std::string::npos)
            fail("a failure told as \"" + text + "\"");
    }

    // The thread ends promptly whatever it was doing, and never called the host from
    // elsewhere.
    if (!client.host.WrongThreadCalls().empty())
        fail("host called from another thread: " + client.host.WrongThreadCalls().front());
    const auto stopAt = Clock::now();
    client.Stop();
    if (Clock::now() - stopAt > std::chrono::seconds(5)) fail("the thread took long to stop");

    cell.pass = problems.empty();
    for (const std::string& p : problems) cell.note += (cell.note.empty() ? "" : "; ") + p;
    return cell;
}

TEST_P(FaultMatrixE2E, EveryFaultEndsInTheServersStateWithoutAStorm) {
    const Operation& op = GetParam();
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const Cell cell = RunCell(fault);
        Matrix::Get().Put(op.name, fault.name, cell);
        EXPECT_TRUE(cell.pass) << op.name << " x " << fault.name << ": " << cell.note;
        std::printf("%-12s x %-24s %s %6lld ms %2d connects %s\n", op.name, fault.name,
                    cell.pass ? "pass" : "FAIL", cell.recoverMs, cell.connects, cell.note.c_str());
        std::fflush(stdout);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrixE2E, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace torvin::test
