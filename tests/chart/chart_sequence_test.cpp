// The chart-data sequence on the wire: the connection thread against a scripted server, the
// replies handed to a recording host by request code, and the summary companion lookup.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "common/crypto.h"
#include "connection/chart_window.h"
#include "connection/fake_host.h"
#include "connection/thread_fixture.h"
#include "connection/thread_line_server.h"
#include "tree/tree_fixtures.h"

namespace torvin::test {
namespace {

using C = ConnectionCommand;
using torvin::testing::Guid;

// Takes chart replies like a desktop host: a copy per reply, refused once the window closed.
class ChartHost : public FakeHost {
  public:
    bool UpdateChart(std::shared_ptr<const ChartReply> reply) override {
        std::lock_guard lock(mu_);
        // The host's answer is what the sequence reads as "window still open". A false return ends
        // the sequence at that reply, and the connection thread then queues RECONNECT, as
        // AWindowClosedMidwayStopsTheSequence checks.
        if (refuseFrom_ >= 0 && static_cast<int>(replies_.size()) >= refuseFrom_) return false;
        // Stores a copy of the pointed-to reply, so later assertions never depend on the thread's
        // shared object.
        replies_.push_back(*reply);
        return true;
    }
    void OpenChart(const std::string& key, NodeKey, const std::string& day) override {
        std::lock_guard lock(mu_);
        opened_.push_back(key + " " + day);
    }
    std::vector<ChartReply> Replies() const {
        std::lock_guard lock(mu_);
        return replies_;
    }
    // Goes through Replies(), so the lock is taken once and the codes come from a snapshot.
    std::vector<int> Codes() const {
        std::vector<int> v;
        for (const ChartReply& r : Replies()) v.push_back(r.requestCode);
        return v;
    }
    std::vector<std::string> Opened() const {
        std::lock_guard lock(mu_);
        return opened_;
    }
    // The window closes after `n` replies.
    void RefuseFrom(int n) { refuseFrom_ = n; }

  private:
    // Guards replies_ and opened_, which the connection thread fills while the test thread reads
    // them.
    mutable std::mutex mu_;
    std::vector<ChartReply> replies_;
    std::vector<std::string> opened_;
    // -1 leaves the window open for good; RefuseFrom sets the count of replies after which it
    // closes.
    int refuseFrom_ = -1;
};

// Keys of the instances and device placed in the node store by SetUp. kStops and kTrailerAir are
// not inserted there: kStops only arrives through the scripted Stops_Summary load, and kTrailerAir
// is only named by an overlay.
const std::string kDevice = Guid(10);
const std::string kCase = Guid(100);
const std::string kSummary = Guid(202051);
const std::string kStops = Guid(202081);
const std::string kTag = Guid(201051);
const std::string kTrailerAir = Guid(201081);

// One instance record for an object-load reply: the number, its Guid key, the description, then
// fixed fields. The number becomes the loaded node's instance id, as the companion test's 202081
// shows.
std::string InstanceLine(int id, const std::string& desc) {
    return std::to_string(id) + ";" + Guid(id) + ";" + desc +
           ";1;numeric;;0;;;;0;0;0;1;1;;0;0;0;0;0;;0;src";
}

class ChartSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tms.AddUser(kUser, kPassword);
        settings = CRegistryKey(backend, kKey);
        settings.WriteString("ServiceProvider", "127.0.0.1");
        settings.WriteNumber("Port", static_cast<std::uint32_t>(tms.Port()));
        settings.WriteString("SPID", "Acme");
        settings.WriteNumber("RememberPassword", 1);
        settings.WriteString("Login", kUser);
        keyring->Write("Torvin", std::string(kUser) + "@127.0.0.1", kPassword);
        // Answers any command line that starts with a scripted prefix; nullopt when none matches.
        // The lock pairs with Script, which tests call to swap replies between runs.
        tms.SetOverride([this](const std::string& line, int) -> std::optional<std::string> {
            std::lock_guard lock(mu_);
            // std::map walks prefixes in sorted order, and the first that begins the line wins.
            // The scripted prefixes are chosen so none begins another, for example "hist " and
            // "HIST_DR2 ".
            for (const auto& [prefix, reply] : replies_)
                if (line.rfind(prefix, 0) == 0) return reply;
            return std::nullopt;
        });
        // Default, well-formed replies for each of the eight chart requests. The last
        // charting-options field is 0 here, which the tracking tests flip to 1 to mark tracking
        // data.
        Script("GETTHRESHOLD ", Multi({";1;2;40;42;45;;;;;30;28;25;;;;1;38;0;0"}));
        Script("GET_USER_CHARTING_OPTIONS", "+OK 0 Records\r\n");
        Script("GET_CHARTING_OPTIONS ", Multi({" ;2;0;0;0;2;0; ;1;1;1;1;1;1;1;0"}));
        Script("DBI ", Multi({"202403141200"}));
        // Two history rows, 202403140000 and 202403140015. The summary test finds the second
        // inside the companion's reply. The tracking test sees both as the first and last keys
        // passed to the overlay fetch.
        Script("hist ", Multi({"202403140000;1.5;1;1", "202403140015;2.5;1;1"}));
        Script("HIST_DR2 ", Multi({"202403100000;1.5;1;1"}));
        Script("GSNU ", "+OK 0 Records\r\n");
        Script("TIMEZONE ", Multi({"UTC"}));
        Script("geve2 ", "+OK 0 Records\r\n");
        // The Stops_Summary object load returns instance 202081, the companion of summary 202051.
        // The store starts with that object empty, so it must be fetched.
        Script("ists2_1 " + kDevice + " Stops_Summary",
               Multi({InstanceLine(202081, "Stop 1 Door Open")}));
        ConnectionThreadOptions options;
        // Keeps login retries from slowing the fixture.
        options.loginRetryWait = std::chrono::milliseconds(1);
        // A scripted server that does not answer fails a call after 300 ms instead of stalling the
        // test.
        options.link.replyTimeout = std::chrono::milliseconds(300);
        options.configSpidPath = "/nonexistent/config.spid";
        // Records each fetch as "key first last" and defers to overlays. When overlays is unset it
        // returns a default OverlayResult, which the tests treat as a failed fetch (ok false).
        options.overlayFetcher = [this](const std::string& key, const std::string& first,
                                        const std::string& last) {
            overlayCalls.push_back(key + " " + first + " " + last);
            return overlays ? overlays(key) : OverlayResult{};
        };
        // Read once into the options here, so a derived fixture must set it before calling this
        // SetUp.
        options.slowOverlayFailure = slowOverlayFailure;
        thread = std::make_unique<CTorvinConnectionThread>(host, backend, keyring, options);
        // Starting from IDLE makes the thread log in; stepping until AUTHENTICATED proves the
        // settings and keyring above are enough.
        Access().SetState(C::IDLE);
        ASSERT_TRUE(StepUntil([&] { return Thread().GetState() == C::AUTHENTICATED; }));
        // The first refresh's loads run, then no more: the test's nodes stay as they are.
        ASSERT_TRUE(StepUntil([&] { return Thread().QueuedCommands().empty(); }));
        // Without this, a later refresh could replace the hand-built nodes inserted below.
        Thread().SetRefreshEnabled(false);
        // Held until SetUp returns, so the thread never sees a half-built tree.
        auto lock = Thread().Nodes().Lock();
        CNodeStore& s = Thread().Nodes();
        CMonitorNode* g = s.InsertNode(torvin::testing::MakeGroup(Guid(1), "Store"), nullptr);
        CMonitorNode* d = s.InsertNode(torvin::testing::MakeDevice(kDevice, "Trailer"), g);
        CMonitorNode* o = s.InsertNode(torvin::testing::MakeObject("Case 1", 1), d);
        s.InsertNode(Instance(100, kCase, "Case Temperature"), o);
        // The tag instance carries hasTrackingData, which, together with the charting-options
        // flag, leads the thread to fetch overlays.
        CMonitorNode* tags = s.InsertNode(torvin::testing::MakeObject("Shipment Tags", 4), d);
        auto tag = Instance(201051, kTag, "Tag: PO# 55012 Product");
        tag->hasTrackingData = true;
        s.InsertNode(std::move(tag), tags);
        // 202051 counts as a summary number and gets a companion; 202060 in the same object does
        // not (see RangeTextsAndSummaryNumbers).
        CMonitorNode* sum = s.InsertNode(torvin::testing::MakeObject("Temperature_Summary", 2), d);
        s.InsertNode(Instance(202051, kSummary, "Stop 1 Temperature"), sum);
        s.InsertNode(Instance(202060, Guid(202060), "Other"), sum);
        // Left without instances so the first summary chart has to load its companion over the
        // wire.
        stops_ = s.InsertNode(torvin::testing::MakeObject("Stops_Summary", 3), d);
    }

    CTorvinConnectionThread& Thread() { return *thread; }
    CConnectionThreadTestAccess Access() { return CConnectionThreadTestAccess(*thread); }
    // Checks before each step and once after the last, so a condition already true costs no step.
    // It returns false if the condition still fails after maxSteps steps.
    bool StepUntil(const std::function<bool()>& done, int maxSteps = 40) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) return true;
            Access().Step();
        }
        return done();
    }
    // Looks through the pending queue without changing it; the tests use it to see whether the
    // sequence ended in AUTHENTICATED or RECONNECT.
    bool Queued(ConnectionCommand c) {
        for (const QueuedCommand& e : Thread().QueuedCommands())
            if (e.command == c) return true;
        return false;
    }

    // Sets the numeric instance id beside the key. The chart requests address instances by key,
    // while GetEvent uses the number, as the "GetEvent 100" cases show.
    static std::unique_ptr<CInstanceNode> Instance(int number, const std::string& key,
                                                   const std::string& desc) {
        auto i = torvin::testing::MakeInstance(key, desc);
        i->instanceId = number;
        return i;
    }
    // Wraps record lines as a multi-record reply built with the test user's password, matching
    // what the logged-in link reads back.
    static std::string Multi(const std::vector<std::string>& lines) {
        return ScriptedTms::Multi(lines, kPassword);
    }
    // Replaces any earlier reply for the same prefix; the override sees the change on its next
    // line.
    void Script(const std::string& prefix, const std::string& reply) {
        std::lock_guard lock(mu_);
        replies_[prefix] = reply;
    }

    // Queues GETHISTORY as a chart window does and steps until the queue is empty.
    void RunChart(const std::string& key, ChartRequestState request) {
        auto param = std::make_shared<ChartHistoryParam>();
        param->instanceKey = key;
        param->request = std::move(request);
        // Marks where this run's commands begin, so Sent() returns only them.
        before_ = tms.Commands().size();
        Thread().Queue(C::GETHISTORY, kNoNodeKey, param);
        // One step runs the whole chart sequence for the queued request; the tests see all of its
        // requests afterwards.
        Access().Step();
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> all = tms.Commands();
        // Holds only if tms.Commands() has grown since before_ was taken, which each run does by
        // appending.
        return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
    }
    // Builds a request whose window runs from midnight of firstDay to midnight of lastDay, March
    // 2024, in local time. The sequence turns the end into that day's 23:59:59.
    static ChartRequestState Days(ChartPeriod period, int offset, int firstDay, int lastDay) {
        ChartRequestState r;
        r.period = period;
        r.dayOffset = offset;
        r.windowStart = SystemLocalTime().FromFields(2024, 3, firstDay, 0, 0, 0);
        r.windowEnd = SystemLocalTime().FromFields(2024, 3, lastDay, 0, 0, 0);
        return r;
    }

    ChartHost host;
    ScriptedTms tms;
    std::shared_ptr<ISettingsBackend> backend = MakeMemorySettingsBackend();
    std::shared_ptr<ICredentialStore> keyring = MakeMemoryCredentialStore(true);
    CRegistryKey settings;
    std::unique_ptr<CTorvinConnectionThread> thread;
    CMonitorNode* stops_ = nullptr;
    // The overlays the thread fetches for a key (on its own thread); unset: the fetch fails.
    std::function<OverlayResult(const std::string& key)> overlays;
    std::vector<std::string> overlayCalls;
    // A failed fetch that took this long pauses the overlays (set before SetUp).
    std::chrono::milliseconds slowOverlayFailure{std::chrono::hours(1)};
    // Index into tms.Commands() where the current run starts.
    std::size_t before_ = 0;
    // Guards replies_ between the test thread's Script calls and the override.
    std::mutex mu_;
    std::map<std::string, std::string> replies_;
};

// Expectations spell out the Base64-encoded arguments the way the sequence sends them.
std::string B64(const std::string& s) {
    return Base64Encode(s);
}

TEST_F(ChartSequenceTest, SendsTheEightRequestsInOrderAndRoutesEachReplyByCode) {
    struct Case {
        const char* name;
        ChartRequestState request;
        std::string history;
        std::string from, to;
    };
    // Window from March 10 to 12 with explicit range texts, which take the HIST_DR2 form instead
    // of "hist".
    ChartRequestState range = Days(kPeriodDateRange, 0, 10, 12);
    range.rangeFrom = "2024-03-10";
    range.rangeTo = "2024-03-12";
    // Each case differs only in the history request. For "seven days back three", the window of
    // March 5 to 11 yields note and event ranges "2024-03-05 0:0:0" to "2024-03-11 23:59:59", and
    // the history line carries that period's code and the offset -3.
    const Case cases[] = {
        {"seven days back three", Days(kPeriodSevenDays, -3, 5, 11), "hist " + kCase + " 20 -3",
         "2024-03-05 0:0:0", "2024-03-11 23:59:59"},
        {"today", Days(kPeriodToday, 0, 14, 14), "hist " + kCase + " 0 0", "2024-03-14 0:0:0",
         "2024-03-14 23:59:59"},
        {"date range", range,
         "HIST_DR2 " + kCase + " " + B64("2024-03-10") + " " + B64("2024-03-12 23:00:00"),
         "2024-03-10 0:0:0", "2024-03-12 23:59:59"},
    };
    // Without a registered window the thread sends nothing; see
    // NothingIsSentWithoutAChartWindowOrForAnUnknownKey.
    Thread().RegisterChartWindow(kCase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = host.Replies().size();
        RunChart(kCase, c.request);
        // The shared range that notes (GSNU) and events (geve2) receive, with each end
        // Base64-encoded on its own.
        const std::string range = B64(c.from) + " " + B64(c.to);
        EXPECT_EQ(Sent(),
                  (std::vector<std::string>{"GETTHRESHOLD " + kCase, "GET_USER_CHARTING_OPTIONS",
                                            "GET_CHARTING_OPTIONS " + kCase, "DBI " + kCase,
                                            c.history, "GSNU " + kCase + " " + range,
                                            "TIMEZONE " + kCase + " NULL NULL NULL",
                                            "geve2 " + kCase + " " + range}));
        std::vector<ChartReply> got = host.Replies();
        // Counted from seen because replies pile up across cases; each run adds exactly eight.
        ASSERT_EQ(got.size(), seen + 8);
        // Reply order matches request order: each reply is tagged with the parse code of the
        // request it answers.
        const int codes[] = {
            PARSE_THRESHOLD, PARSE_USER_CHARTING_OPTIONS, PARSE_CHART_OPTIONS, PARSE_SERVER_TIME,
            PARSE_HISTORY,   PARSE_STICKY_NOTES,          PARSE_TIME_ZONE,     PARSE_EVENTS};
        for (int i = 0; i < 8; ++i) {
            const ChartReply& r = got[seen + static_cast<std::size_t>(i)];
            EXPECT_EQ(r.requestCode, codes[i]) << i;
            EXPECT_EQ(r.key, kCase);
            // kCase is not a summary instance, so no companion is attached.
            EXPECT_FALSE(r.companion.has_value());
        }
        // The window gets the reply as the server sent it (the link deciphers the body).
        EXPECT_NE(got[seen + 4].text.find("202403"), std::string::npos);
        // A finished sequence queues AUTHENTICATED; clearing the queue keeps the next case's
        // checks clean.
        EXPECT_TRUE(Queued(C::AUTHENTICATED));
        Access().ClearQueue();
    }
}

TEST_F(ChartSequenceTest, AFailedCallOrUnreadableReplyStopsTheSequenceAndRecovers) {
    struct Case {
        const char* name;
        const char* prefix;  // the request answered badly
        std::string reply;
        std::size_t sent;       // requests sent, the bad one included
        std::size_t delivered;  // replies the window got
    };
    // sent counts requests up to and including the bad one, and delivered counts replies before
    // it. For example, an unreadable DBI (request 4) leaves 4 sent and 3 delivered. Nothing after
    // a failure is sent.
    const Case cases[] = {
        {"threshold refused", "GETTHRESHOLD ", "-ERR no\r\n", 1, 0},
        {"server time unreadable", "DBI ", Multi({"2024031412 x"}), 4, 3},
        {"history refused", "hist ", "-ERR busy\r\n", 5, 4},
        {"history key of 11 digits", "hist ", Multi({"20240314000;1;1;1"}), 5, 4},
        {"history count not a number", "hist ", Multi({"202403140000;1;x;1"}), 5, 4},
        {"events unreadable", "geve2 ", Multi({"x;;;;;;;;;"}), 8, 7},
    };
    Thread().RegisterChartWindow(kCase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string good;
        {
            std::lock_guard lock(mu_);
            // Saves the default reply so it can be restored; every prefix used here was scripted
            // in SetUp, so operator[] finds an entry.
            good = replies_[c.prefix];
        }
        Script(c.prefix, c.reply);
        const std::size_t seen = host.Replies().size();
        RunChart(kCase, Days(kPeriodToday, 0, 14, 14));
        EXPECT_EQ(Sent().size(), c.sent);
        EXPECT_EQ(host.Replies().size() - seen, c.delivered);
        EXPECT_TRUE(Queued(C::RECONNECT));
        EXPECT_FALSE(Queued(C::AUTHENTICATED));
        // A failed sequence leaves the refresh counter untouched.
        EXPECT_EQ(Thread().ChartRefreshCounter(), 0);
        Script(c.prefix, good);
        Access().ClearQueue();
        // RECONNECT left the thread needing a new login; forcing AUTHENTICATED lets the next case
        // run without one.
        Access().SetState(C::AUTHENTICATED);
    }
}

TEST_F(ChartSequenceTest, NothingIsSentWithoutAChartWindowOrForAnUnknownKey) {
    RunChart(kCase, Days(kPeriodToday, 0, 14, 14));  // not registered
    EXPECT_TRUE(Sent().empty());
    // Registration alone is not enough: the key must also name an instance in the node store.
    Thread().RegisterChartWindow(Guid(999));
    RunChart(Guid(999), Days(kPeriodToday, 0, 14, 14));  // not in the store
    EXPECT_TRUE(Sent().empty());
    // A key from a front end goes on the wire only as a stored instance's id.
    Thread().RegisterChartWindow(kCase + "\r\nDSN 1");
    RunChart(kCase + "\r\nDSN 1", Days(kPeriodToday, 0, 14, 14));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(host.Replies().empty());
}

TEST_F(ChartSequenceTest, AWindowClosedMidwayStopsTheSequence) {
    Thread().RegisterChartWindow(kCase);
    // Closes after the first two replies. The third reply (chart options) is refused, so only
    // three requests go out.
    host.RefuseFrom(2);
    RunChart(kCase, Days(kPeriodToday, 0, 14, 14));
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(host.Codes(), (std::vector<int>{PARSE_THRESHOLD, PARSE_USER_CHARTING_OPTIONS}));
    EXPECT_TRUE(Queued(C::RECONNECT));
}

TEST_F(ChartSequenceTest, ASummaryHistoryLoadsItsStopsCompanionOnce) {
    Thread().RegisterChartWindow(kSummary);
    RunChart(kSummary, Days(kPeriodToday, 0, 14, 14));
    std::vector<std::string> sent = Sent();
    // Two more than the usual eight: the Stops_Summary object load and the companion's history.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[4], "hist " + kSummary + " 0 0");
    // The companion's object is loaded between the history request and its hand-over, and
    // its history for the same period goes with the summary's.
    EXPECT_EQ(sent[5], "ists2_1 " + kDevice + " Stops_Summary");
    EXPECT_EQ(sent[6], "hist " + kStops + " 0 0");
    EXPECT_EQ(sent[7].rfind("GSNU ", 0), 0u);
    std::vector<ChartReply> got = host.Replies();
    ASSERT_EQ(got.size(), 8u);
    // Only the history reply (index 4) carries the companion, built from the loaded instance: key
    // kStops, id 202081.
    ASSERT_TRUE(got[4].companion.has_value());
    EXPECT_EQ(got[4].companion->id, kStops);
    EXPECT_EQ(got[4].companion->instanceId, 202081);
    ASSERT_TRUE(got[4].extras.secondaryReply.has_value());
    // 202403140015 is the second row of the scripted "hist " reply, which answered the companion's
    // request too.
    EXPECT_NE(got[4].extras.secondaryReply->find("202403140015"), std::string::npos);
    // No tracking data: no overlays asked for.
    EXPECT_FALSE(got[4].extras.tracking.has_value());
    EXPECT_TRUE(overlayCalls.empty());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (i != 4) {
            EXPECT_FALSE(got[i].companion.has_value()) << i;
        }
    {
        auto lock = Thread().Nodes().Lock();
        EXPECT_NE(Thread().Nodes().FindById(NodeKind::Instance, kStops), nullptr);
    }

    // Loaded now: the next chart finds it in the store.
    Access().ClearQueue();
    RunChart(kSummary, Days(kPeriodToday, 0, 14, 14));
    sent = Sent();
    // The companion is now in the store, so the object load is skipped: nine requests.
    EXPECT_EQ(sent.size(), 9u);
    ASSERT_EQ(host.Replies().size(), 16u);
    // Index 12 is the history reply of the second run: eight replies from the first run, plus
    // position 4.
    EXPECT_EQ(host.Replies()[12].companion->id, kStops);

    // Beside the summary numbers an instance of the same object has no companion.
    Access().ClearQueue();
    Thread().RegisterChartWindow(Guid(202060));
    RunChart(Guid(202060), Days(kPeriodToday, 0, 14, 14));
    EXPECT_EQ(Sent().size(), 8u);
    EXPECT_FALSE(host.Replies().back().companion.has_value());
}

TEST_F(ChartSequenceTest, ACompanionThatCannotBeLoadedLeavesTheChartWithoutOne) {
    // The object load brings back only 202099, so the companion 202081 never appears. The chart
    // still completes, without one, and queues AUTHENTICATED.
    Script("ists2_1 " + kDevice + " Stops_Summary", Multi({InstanceLine(202099, "Another stop")}));
    Thread().RegisterChartWindow(kSummary);
    RunChart(kSummary, Days(kPeriodToday, 0, 14, 14));
    ASSERT_EQ(host.Replies().size(), 8u);
    EXPECT_FALSE(host.Replies()[4].companion.has_value());
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
}

// ---- tracking: fetched by the thread, handed over with the history ----

TrackingOverlay TagOverlay(const std::string& linked) {
    // The overlay's start and end become the bounds of the second-series request, and
    // chartLinkInstanceId names the linked instance. ShipmentId feeds the tracking item's title,
    // "Tag: 55012".
    TrackingOverlay o;
    o.start = "202403140000";
    o.end = "202403140015";
    o.minProps = {{"ShipmentId", "55012"}, {"DataStatus", "ok"}};
    o.trackingProperties = {{"chartLinkInstanceId", linked}, {"torvin5Type", "Tag"}};
    return o;
}

// A fetch that found the tag's shipment, its trailer air linked.
OverlayResult TagOverlays() {
    OverlayResult r;
    r.ok = true;
    r.overlays = {TagOverlay(kTrailerAir)};
    return r;
}

TEST_F(ChartSequenceTest, OverlaysAndTheTrailerAirGoWithTheTagsHistory) {
    // The options say the instance has tracking data.
    Script("GET_CHARTING_OPTIONS ", Multi({" ;2;0;0;0;2;0; ;1;1;1;1;1;1;1;1"}));
    Script("GetSecondaryHistory ", Multi({"202403140000;30.5;1;1", "202403140015;31.5;1;1"}));
    overlays = [](const std::string&) { return TagOverlays(); };
    Thread().RegisterChartWindow(kTag);
    RunChart(kTag, Days(kPeriodToday, 0, 14, 14));
    // The fetch gets the tag's key and the first and last keys of its history reply, here the two
    // scripted rows.
    EXPECT_EQ(overlayCalls, (std::vector<std::string>{kTag + " 202403140000 202403140015"}));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[4], "hist " + kTag + " 0 0");
    // The linked instance goes out inside braces, with the overlay's start and end; this ninth
    // request sits between the history and the notes.
    EXPECT_EQ(sent[5], "GetSecondaryHistory " + kTag + " {" + kTrailerAir.substr(1, 36) +
                           "} 202403140000 202403140015");
    EXPECT_EQ(sent[6].rfind("GSNU ", 0), 0u);
    EXPECT_TRUE(Queued(C::AUTHENTICATED));

    // The window's model takes all of it from the one reply, without a call of its own.
    const std::vector<ChartReply> got = host.Replies();
    ASSERT_EQ(got.size(), 8u);
    // A fresh model stands in for the window. It gets nothing but the eight delivered replies, so
    // any tracking item or second series it shows came from the history reply's extras.
    ChartModel window(ChartInstance{});
    UseEventReaders(window, nullptr);
    window.instance.id = kTag;
    window.instance.title = "Store | Trailer | Shipment Tags | Tag: PO# 55012 Product";
    for (const ChartReply& r : got) ASSERT_TRUE(ApplyChartReply(window, r)) << r.requestCode;
    ASSERT_EQ(window.trackingItems.size(), 1u);
    EXPECT_EQ(window.trackingItems[0].Title(), "Tag: 55012");
    ASSERT_EQ(window.secondary.size(), 2u);
    // 31.5 is the higher of the two second-series values and exceeds the primary rows (1.5 and
    // 2.5), so the data maximum takes the linked series into account.
    EXPECT_DOUBLE_EQ(window.dataMax, 31.5);

    // The fetch fails: the history still comes, without overlays and without a second series.
    overlays = nullptr;
    Access().ClearQueue();
    RunChart(kTag, Days(kPeriodToday, 0, 14, 14));
    sent = Sent();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[5].rfind("GSNU ", 0), 0u);
    // The second run's history reply: eight earlier replies plus position 4.
    const ChartReply history = host.Replies()[12];
    ASSERT_EQ(history.requestCode, PARSE_HISTORY);
    ASSERT_TRUE(history.extras.tracking.has_value());
    EXPECT_FALSE(history.extras.tracking->ok);
    EXPECT_FALSE(history.extras.secondaryReply.has_value());
}

TEST_F(ChartSequenceTest, AWindowClosedWhileItsOverlaysAreFetchedGetsNothingMore) {
    Script("GET_CHARTING_OPTIONS ", Multi({" ;2;0;0;0;2;0; ;1;1;1;1;1;1;1;1"}));
    // Runs on the connection thread during the fetch, so the window is already unregistered when
    // the sequence resumes.
    overlays = [this](const std::string& key) {
        // The user closes the window while the web application is asked.
        Thread().UnregisterChartWindow(key);
        return TagOverlays();
    };
    Thread().RegisterChartWindow(kTag);
    RunChart(kTag, Days(kPeriodToday, 0, 14, 14));
    // Nothing after the fetch: no second series, no history, no notes or events; and the
    // connection is fine, so no reconnect.
    EXPECT_EQ(Sent().size(), 5u);
    EXPECT_EQ(host.Codes(), (std::vector<int>{PARSE_THRESHOLD, PARSE_USER_CHARTING_OPTIONS,
                                              PARSE_CHART_OPTIONS, PARSE_SERVER_TIME}));
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
    EXPECT_FALSE(Queued(C::RECONNECT));
}

// Every failure counts as slow here: a web application that timed out.
class ChartSequenceSlowWebTest : public ChartSequenceTest {
  protected:
    void SetUp() override {
        // Zero makes any failed fetch count as slow. It must be set before the base SetUp copies
        // it into the options.
        slowOverlayFailure = std::chrono::milliseconds(0);
        ChartSequenceTest::SetUp();
    }
};

TEST_F(ChartSequenceSlowWebTest, OverlaysThatFailedSlowlyAreNotAskedAgainForAWhile) {
    Script("GET_CHARTING_OPTIONS ", Multi({" ;2;0;0;0;2;0; ;1;1;1;1;1;1;1;1"}));
    Script("GetSecondaryHistory ", Multi({"202403140000;30.5;1;1"}));
    Thread().RegisterChartWindow(kTag);
    // The web application does not answer: the chart comes without overlays.
    RunChart(kTag, Days(kPeriodToday, 0, 14, 14));
    // overlays is unset here, so this single fetch fails and starts the pause.
    ASSERT_EQ(overlayCalls.size(), 1u);
    // Its refresh, and a step back, do not wait for it again; their history still comes.
    overlays = [](const std::string&) { return TagOverlays(); };
    Access().ClearQueue();
    // A different day (offset 1, March 13) still falls inside the pause, so the fetcher is not
    // called even though it would now succeed.
    RunChart(kTag, Days(kPeriodToday, 1, 13, 13));
    EXPECT_EQ(overlayCalls.size(), 1u);
    std::vector<ChartReply> histories;
    for (const ChartReply& r : host.Replies())
        if (r.requestCode == PARSE_HISTORY) histories.push_back(r);
    ASSERT_EQ(histories.size(), 2u);
    // While paused, the history still carries tracking extras, marked not ok.
    ASSERT_TRUE(histories[1].extras.tracking.has_value());
    EXPECT_FALSE(histories[1].extras.tracking->ok);
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
    EXPECT_FALSE(Queued(C::RECONNECT));
}

TEST_F(ChartSequenceTest, ASecondSeriesThatDoesNotParseIsLeftOut) {
    Script("GET_CHARTING_OPTIONS ", Multi({" ;2;0;0;0;2;0; ;1;1;1;1;1;1;1;1"}));
    // An 11-digit time key, the same defect that stops the main sequence in "history key of 11
    // digits". Here only the second series is dropped and the sequence still finishes.
    Script("GetSecondaryHistory ", Multi({"20240314000;30.5;1;1"}));
    overlays = [](const std::string&) { return TagOverlays(); };
    Thread().RegisterChartWindow(kTag);
    RunChart(kTag, Days(kPeriodToday, 0, 14, 14));
    ASSERT_EQ(host.Replies().size(), 8u);
    const ChartReply history = host.Replies()[4];
    EXPECT_EQ(overlayCalls.size(), 1u);
    EXPECT_TRUE(history.extras.tracking.has_value());
    EXPECT_FALSE(history.extras.secondaryReply.has_value());
    EXPECT_TRUE(Queued(C::AUTHENTICATED));
}

// ---- the chart of an event ----

std::string EventOf(int eventId, const std::string& instance, const std::string& object) {
    // An event record for the device, naming the instance key and object name that the lookup
    // follows. Its time "3/14/2024 1:05:09 PM" sets the day the chart opens at, 2024-03-14.
    return std::to_string(eventId) + ";x;" + Guid(1) + ";" + kDevice + ";t4;" + instance +
           ";5;3/14/2024 1:05:09 PM;;3;;" + object + ";Temp;t13";
}

TEST_F(ChartSequenceTest, ShowChartForEventOpensTheEventsInstanceAtItsDay) {
    CMonitorNode* node = nullptr;
    CMonitorNode* device = nullptr;
    {
        auto lock = Thread().Nodes().Lock();
        node = Thread().Nodes().FindById(NodeKind::Instance, kCase);
        device = Thread().Nodes().FindById(NodeKind::Device, kDevice);
    }
    struct Case {
        const char* name;
        CMonitorNode* node;
        std::string reply;
        std::vector<std::string> sent;
        std::vector<std::string> opened;
        C next;
    };
    // "GetEvent 100" uses the instance number of kCase. When the event names an instance not in
    // the store (Guid(150)), that instance's object is loaded first. No event or two events open
    // nothing; a refused call queues RECONNECT; a device node sends nothing at all.
    const Case cases[] = {
        {"loaded instance",
         node,
         Multi({EventOf(7, kCase, "Case 1")}),
         {"GetEvent 100"},
         {kCase + " 2024-03-14"},
         C::AUTHENTICATED},
        {"instance loaded on the way",
         node,
         Multi({EventOf(8, Guid(150), "Case 1")}),
         {"GetEvent 100", "ists2_1 " + kDevice + " Case 1"},
         {Guid(150) + " 2024-03-14"},
         C::AUTHENTICATED},
        {"no event", node, "+OK 0 Records\r\n", {"GetEvent 100"}, {}, C::AUTHENTICATED},
        {"two events",
         node,
         Multi({EventOf(7, kCase, "Case 1"), EventOf(9, kCase, "Case 1")}),
         {"GetEvent 100"},
         {},
         C::AUTHENTICATED},
        {"refused", node, "-ERR no\r\n", {"GetEvent 100"}, {}, C::RECONNECT},
        {"not an instance", device, "", {}, {}, C::AUTHENTICATED},
    };
    // The "Case 1" object reload returns 150 as well, so the second case can find the event's
    // instance.
    Script("ists2_1 " + kDevice + " Case 1",
           Multi({InstanceLine(100, "Case Temperature"), InstanceLine(150, "Humidity")}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script("GetEvent ", c.reply);
        const std::size_t openedBefore = host.Opened().size();
        const int shownBefore = host.CountEvents("compliance-event:");
        before_ = tms.Commands().size();
        Access().QueueCommand(c.node, C::SHOW_CHART_FOR_EVENT);
        Access().Step();
        EXPECT_EQ(Sent(), c.sent);
        std::vector<std::string> opened = host.Opened();
        EXPECT_EQ(std::vector<std::string>(
                      opened.begin() + static_cast<std::ptrdiff_t>(openedBefore), opened.end()),
                  c.opened);
        // Each chart opened for an event also reports one "compliance-event:" event to the host;
        // when nothing opens, none is reported.
        EXPECT_EQ(host.CountEvents("compliance-event:") - shownBefore, c.opened.empty() ? 0 : 1);
        EXPECT_TRUE(Queued(c.next));
        Access().ClearQueue();
        Access().SetState(C::AUTHENTICATED);
    }
}

// ---- the window's side: the model takes the replies and the companion ----

TEST(ChartReplyTest, TheCompanionsHistoryBecomesTheSecondarySeries) {
    ChartInstance summary;
    summary.id = kSummary;
    summary.instanceId = 202051;
    summary.title = "Store | Trailer | Temperature_Summary | Stop 1 Temperature";
    ChartModel m(summary);
    // Sets the request that FetchHistoryExtras reads from the copy, so the companion's history
    // asks for the same period code and offset (-2).
    m.RequestHistory(kPeriodThreeDays, -2);
    ChartReply r;
    r.key = kSummary;
    r.requestCode = PARSE_HISTORY;
    r.text = "+OK 2 Records\r\n202403140000;34;1;1\r\n202403140015;35;1;1\r\n.\r\n";
    r.companion = ChartInstance{};
    r.companion->id = kStops;
    r.companion->title = "Store | Trailer | Stops_Summary | Stop 1 Door Open";
    // What the connection thread fetches for it: the companion's history of the same period.
    struct Server : IServerCall {
        std::vector<std::string> calls;
        bool Call(const std::string& request, std::string& reply) override {
            calls.push_back(request);
            reply = "+OK 1 Records\r\n202403140000;7;1;1\r\n.\r\n";
            return true;
        }
    } server;
    // A second model plays the connection thread's copy, holding only the request and the
    // companion; fetches through it never touch m.
    ChartModel sequence(summary);
    sequence.instance.request = m.instance.request;
    sequence.companion = r.companion;
    int fetches = 0;
    r.extras = FetchHistoryExtras(
        sequence, r.text,
        [&](auto&&...) {
            ++fetches;
            return OverlayResult{};
        },
        server);
    EXPECT_EQ(fetches, 0);  // no tracking data
    // Exactly one call, in the summary's period and offset, sent with its line ending through the
    // given IServerCall.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"hist " + kStops + " 10 -2\r\n"}));
    bool redraw = true;
    ASSERT_TRUE(ApplyChartReply(m, r, &redraw));
    // A history reply clears redraw; the events reply below sets it.
    EXPECT_FALSE(redraw);
    ASSERT_EQ(m.primary.size(), 2u);
    ASSERT_EQ(m.secondary.size(), 1u);
    // 7 is the single value from the server's scripted reply, now the secondary series beside the
    // summary's two rows.
    EXPECT_EQ(m.secondary[0].value, 7);

    // Events parse through the event reader and ask for a redraw; a bad one does not.
    UseEventReaders(m, nullptr);
    r.requestCode = PARSE_EVENTS;
    r.companion.reset();
    r.text =
        "+OK 1 Records\r\n7;x;;;t4;" + kSummary + ";5;3/14/2024 1:05:09 PM;;3;;l1;l2;t13\r\n.\r\n";
    ASSERT_TRUE(ApplyChartReply(m, r, &redraw));
    EXPECT_TRUE(redraw);
    ASSERT_EQ(m.events.size(), 1u);
    // "3/14/2024 1:05:09 PM" becomes the minute key 202403141305: 13:05, seconds dropped.
    EXPECT_EQ(m.events[0].startKey, "202403141305");
    EXPECT_EQ(m.events[0].priority, 3);
    // A non-numeric event id and an empty time make the reply fail to apply, and redraw is then
    // false.
    r.text = "+OK 1 Records\r\nx;x;;;t4;" + kSummary + ";5;;;3;;l1;l2;t13\r\n.\r\n";
    EXPECT_FALSE(ApplyChartReply(m, r, &redraw));
    EXPECT_FALSE(redraw);
}

TEST(ChartReplyTest, RangeTextsAndSummaryNumbers) {
    const std::time_t t = SystemLocalTime().FromFields(2024, 3, 9, 13, 30, 0);
    // The hour is ignored: 13:30 on March 9 gives that day's midnight start and 23:59:59 end.
    EXPECT_EQ(ChartRangeStartText(t, SystemLocalTime()), "2024-03-09 0:0:0");
    EXPECT_EQ(ChartRangeEndText(t, SystemLocalTime()), "2024-03-09 23:59:59");
    struct Case {
        const char* object;
        int id;
        bool summary;
    };
    // The cases bracket the accepted numbers: 201051, 201059 and 202055 pass, while 201050, 201060
    // and 202060 fail. The object name must be exactly Temperature_Summary, with case significant.
    const Case cases[] = {
        {"Temperature_Summary", 201051, true},  {"Temperature_Summary", 201059, true},
        {"Temperature_Summary", 202055, true},  {"Temperature_Summary", 201050, false},
        {"Temperature_Summary", 201060, false}, {"Temperature_Summary", 202060, false},
        {"Stops_Summary", 202051, false},       {"temperature_summary", 202051, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSummaryChartInstance(c.object, c.id), c.summary) << c.object << " " << c.id;
}

}  // namespace
}  // namespace torvin::test
