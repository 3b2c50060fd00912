// The server under abuse: floods, clients that never log in or never read, too many clients,
// no descriptors left. Memory and the loop stay bounded and the server recovers.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "sim/audit_window.h"
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `ms` pass.
template <class F>
bool WaitFor(F done, int ms = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t Bytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l.size();
    return n;
}

TEST(AbuseTest, TheAuditKeepsOnlyARecentWindow) {
    SimServer sim(Demo());
    Client c(sim.Port());  // never logs in
    const std::size_t total = Server::kAuditLines + 500;
    std::string flood;
    for (std::size_t i = 0; i < total; ++i) flood += "junk " + std::to_string(i) + "\r\n";
    c.SendRaw(flood);
    const std::string last = "1 junk " + std::to_string(total - 1);
    // Served 8 lines a turn, and every look copies the window: a sanitized build on a busy
    // machine takes more than 5 s for them.
    ASSERT_TRUE(WaitFor(
        [&] {
            auto a = sim.server().Audit();
            return !a.empty() && a.back() == last;
        },
        20000));
    std::vector<std::string> audit = sim.server().Audit();
    EXPECT_EQ(audit.size(), Server::kAuditLines);
    EXPECT_EQ(audit.front(), "1 junk 500");

    // Long lines: the window is bounded by bytes too.
    std::string line(8000, 'x');
    const std::size_t longLines = Server::kAuditBytes / line.size() + 100;
    for (std::size_t i = 0; i < longLines; ++i) c.SendRaw(line + std::to_string(i) + "\r\n");
    std::string lastLong = "1 " + line + std::to_string(longLines - 1);
    ASSERT_TRUE(WaitFor(
        [&] {
            auto a = sim.server().Audit();
            return !a.empty() && a.back() == lastLong;
        },
        20000));
    audit = sim.server().Audit();
    EXPECT_LE(Bytes(audit), Server::kAuditBytes);
    EXPECT_GT(Bytes(audit), Server::kAuditBytes - 2 * line.size());
    EXPECT_EQ(sim.Control("audit").rfind("+OK " + std::to_string(audit.size()) + " lines", 0), 0u);
}

// The window packs its lines into blocks; tiny blocks here make lines cross and fill them.
TEST(AbuseTest, TheAuditWindowKeepsTheNewestLinesWithinItsBounds) {
    struct Case {
        const char* name;
        std::size_t maxLines, maxBytes, blockBytes;
        std::vector<std::string> added;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"by count", 3, 100, 8, {"a", "bb", "ccc", "dddd", "eeeee"}, {"ccc", "dddd", "eeeee"}},
        {"by bytes", 100, 10, 8, {"12345", "678", "90ab"}, {"678", "90ab"}},
        {"bytes exactly at the bound", 100, 10, 8, {"12345", "67890"}, {"12345", "67890"}},
        {"a line longer than a block",
         10,
         100,
         4,
         {"ab", "abcdefghij", "c"},
         {"ab", "abcdefghij", "c"}},
        {"a line longer than the window", 10, 8, 4, {"ab", "abcdefghij"}, {}},
        {"a line filling a block to its end", 10, 100, 4, {"abc", "d", "efg"}, {"abc", "d", "efg"}},
        {"empty lines", 2, 100, 4, {"", "x", ""}, {"x", ""}},
        {"a line end inside a line", 10, 100, 8, {"a\nb", "c"}, {"a?b", "c"}},
    };
    for (const Case& c : cases) {
        AuditWindow w(c.maxLines, c.maxBytes, c.blockBytes);
        for (const std::string& line : c.added) w.Add(line);
        EXPECT_EQ(w.Lines(), c.kept) << c.name;
        EXPECT_EQ(w.Size(), c.kept.size()) << c.name;
        EXPECT_EQ(w.Bytes(), Bytes(c.kept)) << c.name;
        w.Clear();
        w.Add("after");
        EXPECT_EQ(w.Lines(), std::vector<std::string>{"after"}) << c.name;
    }
}

TEST(AbuseTest, TheAuditWindowLetsItsBlocksGoWithTheirLines) {
    AuditWindow w(4, 1000, 16);  // four lines of 7 bytes and their ends: two blocks
    for (int i = 0; i < 10000; ++i) w.Add("line" + std::to_string(100 + i % 900));
    EXPECT_LE(w.Blocks(), 3u);
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{"line196", "line197", "line198", "line199"}));
}

TEST(AbuseTest, SessionsThatDoNotLogInInTimeAreClosed) {
    ServerOptions so;
    so.loginTimeoutSeconds = 0.5;
    SimServer sim(Demo(), so);
    Client idle(sim.Port());
    EXPECT_EQ(idle.Call(""), "+OK TMS simulator ready\r\n");
    Client slow(sim.Port());
    slow.Call("");
    slow.Call("spid demo");  // talking, but not logged in
    Client user(sim.Port());
    ASSERT_EQ(user.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    for (Client* c : {&idle, &slow}) {
        auto r = c->ReadReply(3000);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "-ERR Login timed out\r\n");
        EXPECT_TRUE(c->WaitClosed());
    }
    EXPECT_EQ(user.Call("checklogin"), "+OK 0\r\n");
    EXPECT_TRUE(WaitFor([&] { return sim.server().SessionCount() == 1; }));
    auto audit = sim.server().Audit();
    EXPECT_EQ(std::count(audit.begin(), audit.end(), "1 (login timed out)"), 1);
}

TEST(AbuseTest, ConnectionsBeyondTheCapAreToldAndClosed) {
    ServerOptions so;
    so.maxSessions = 2;
    SimServer sim(Demo(), so);
    auto a = std::make_unique<Client>(sim.Port());
    Client b(sim.Port());
    EXPECT_EQ(a->Call(""), "+OK TMS simulator ready\r\n");
    EXPECT_EQ(b.Call(""), "+OK TMS simulator ready\r\n");
    Client third(sim.Port());
    auto r = third.ReadReply(3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "-ERR Too many sessions, try again later\r\n");
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(sim.server().SessionCount(), 2);
    // A place frees up: the next one is served.
    a.reset();
    ASSERT_TRUE(WaitFor([&] { return sim.server().SessionCount() == 1; }));
    Client fourth(sim.Port());
    EXPECT_EQ(fourth.Call(""), "+OK TMS simulator ready\r\n");
}

TEST(AbuseTest, OutOfDescriptorsTheLoopWaitsAndRecovers) {
    std::atomic<bool> exhausted{true};
    std::atomic<int> calls{0};
    ServerOptions so;
    so.accept = [&](int fd) {
        ++calls;
        if (exhausted) {
            errno = EMFILE;
            return -1;
        }
        return ::accept(fd, nullptr, nullptr);
    };
    SimServer sim(Demo(), so);
    Client c(sim.Port());  // waits in the listen backlog
    c.SendRaw("\r\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A spinning loop calls accept without pause, hundreds of thousands of times a second; the
    // back-off (50 ms doubling to a second) allows a handful.
    EXPECT_LE(calls.load(), 20);
    EXPECT_GE(calls.load(), 1);
    exhausted = false;
    auto r = c.ReadReply(5000);
    ASSERT_TRUE(r) << "not served after descriptors came back";
    EXPECT_EQ(*r, "+OK TMS simulator ready\r\n");
    EXPECT_EQ(sim.Control("sessions"), "+OK 1\r\n");
}

bool AuditHas(Server& server, const std::string& text) {
    for (const std::string& line : server.Audit())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A history request of the demo: some 4.4 kB of reply each.
const std::string kHist = "hist {1A000000-0000-4000-8000-000000000003} 0 0\r\n";

// Logs in, then sends `requests` history requests and never reads a reply.
void Flood(Client& c, int requests) {
    std::string burst;
    for (int i = 0; i < requests; ++i) burst += kHist;
    c.SendRaw(burst);  // returns early once the server has dropped the session
}

TEST(AbuseTest, AnIdleCrowdCannotLockOutARealUser) {
    ServerOptions so;
    so.maxUnauthenticated = 16;
    SimServer sim(Demo(), so);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 300; ++i) crowd.push_back(std::make_unique<Client>(sim.Port()));
    // Every connection is taken in before the user's: the user is the newest.
    ASSERT_TRUE(WaitFor([&] { return AuditHas(sim.server(), "too many sessions waiting"); }));
    Client user(sim.Port());
    ASSERT_EQ(user.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    EXPECT_EQ(user.Call("checklogin"), "+OK 0\r\n");
    // Only the newest of the crowd still hold places; the oldest were told and closed.
    EXPECT_TRUE(WaitFor([&] { return sim.server().SessionCount() <= 17; }))
        << sim.server().SessionCount();
    auto r = crowd.front()->ReadReply(3000);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "-ERR Login timed out\r\n");
    EXPECT_TRUE(crowd.front()->WaitClosed());
    EXPECT_EQ(sim.Control("sessions").rfind("+OK ", 0), 0u);
}

TEST(AbuseTest, AReaderFallenTooFarBehindIsDroppedWhileOthersAreServed) {
    ServerOptions so;
    so.maxQueuedPerSession = 256 * 1024;
    // The socket takes little: what the flooder leaves unread piles up in the server's queue
    // after a few replies, however fast this machine makes them.
    so.sendBufferBytes = 16 * 1024;
    SimServer sim(Demo(), so);
    Client flooder(sim.Port());
    ASSERT_EQ(flooder.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    std::thread flood([&] { Flood(flooder, 3000); });
    ASSERT_TRUE(WaitFor([&] { return AuditHas(sim.server(), "bytes of replies unread"); }, 20000));
    flood.join();
    Client user(sim.Port());
    ASSERT_EQ(user.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    EXPECT_FALSE(user.CallRecords("hist {1A000000-0000-4000-8000-000000000003} 0 0").empty());
    EXPECT_TRUE(WaitFor([&] { return sim.server().SessionCount() == 1; }));
    // Nothing of the dropped session stays queued.
    EXPECT_TRUE(WaitFor([&] { return sim.server().QueuedBytes() == 0; }));
}

// Whichever way a flood's replies go, the memory they held is handed back to the system once
// they are gone: the allocator would keep the pages below a block still in use.
TEST(AbuseTest, TheMemoryOfQueuedRepliesIsHandedBackOnceTheyAreGone) {
    enum class Gone { Read, Dropped, LeftBehind };
    struct Case {
        const char* name;
        Gone gone;
    };
    constexpr std::size_t kMiB = 1024 * 1024;
    for (const Case& c :
         {Case{"read at last", Gone::Read}, Case{"dropped with their session", Gone::Dropped},
          Case{"left behind by a client that went away", Gone::LeftBehind}}) {
        SCOPED_TRACE(c.name);
        ServerOptions so;
        so.sendBufferBytes = 16 * 1024;
        if (c.gone == Gone::Dropped) so.maxQueuedPerSession = 6 * kMiB;
        SimServer sim(Demo(), so);
        auto flooder = std::make_unique<Client>(sim.Port());
        ASSERT_EQ(flooder->Login("demo@example.com", "demo"), "+OK Logged in\r\n");
        constexpr int kRequests = 2000;  // some 9 MB of replies
        Flood(*flooder, kRequests);
        if (c.gone == Gone::Dropped) {
            ASSERT_TRUE(
                WaitFor([&] { return AuditHas(sim.server(), "bytes of replies unread"); }, 20000));
        } else {
            ASSERT_TRUE(WaitFor([&] { return sim.server().QueuedBytes() >= 6 * kMiB; }, 20000))
                << sim.server().QueuedBytes();
            EXPECT_EQ(sim.server().MemoryReturns(), 0);  // nothing went yet
            if (c.gone == Gone::Read) {
                for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(flooder->ReadReply(5000)) << i;
            } else {
                flooder.reset();
            }
        }
        EXPECT_TRUE(WaitFor([&] { return sim.server().QueuedBytes() == 0; }));
        EXPECT_TRUE(WaitFor([&] { return sim.server().MemoryReturns() > 0; }));
    }
}

// A crowd that fills only the sessions' input buffers: one read of an overlong line each, some
// 5 MB in all, gone with the crowd.
TEST(AbuseTest, TheMemoryOfACrowdsInputIsHandedBackOnceItLeft) {
    ServerOptions so;
    so.maxUnauthenticated = 0;  // the crowd need not log in
    SimServer sim(Demo(), so);
    constexpr int kCrowd = 320;
    const std::string overlong(16 * 1024 - 2, 'x');
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(std::make_unique<Client>(sim.Port()));
        crowd.back()->SendRaw(overlong + "\r\n");
    }
    for (auto& c : crowd) {
        auto r = c->ReadReply(5000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->rfind("-ERR Command too long", 0), 0u) << *r;
    }
    EXPECT_EQ(sim.server().MemoryReturns(), 0);
    crowd.clear();
    EXPECT_TRUE(WaitFor([&] { return sim.server().SessionCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return sim.server().MemoryReturns() > 0; }));
}

TEST(AbuseTest, QueuedRepliesStayWithinTheGlobalBoundAndTheControlChannelAnswers) {
    ServerOptions so;
    so.maxQueuedTotal = 1024 * 1024;
    so.sendBufferBytes = 16 * 1024;
    SimServer sim(Demo(), so);
    constexpr int kFlooders = 4;
    std::vector<std::unique_ptr<Client>> flooders;
    for (int i = 0; i < kFlooders; ++i) {
        flooders.push_back(std::make_unique<Client>(sim.Port()));
        ASSERT_EQ(flooders.back()->Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    }
    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> most{0};
    std::thread watch([&] {
        while (flooding) {
            most = std::max(most.load(), sim.server().QueuedBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> floods;
    for (auto& f : flooders) floods.emplace_back([&c = *f] { Flood(c, 2000); });
    // The loop keeps turning: the control channel answers while the floods go on.
    EXPECT_EQ(sim.Control("faults"), "+OK none\r\n");
    for (auto& t : floods) t.join();
    ASSERT_TRUE(WaitFor([&] { return AuditHas(sim.server(), "queued in all"); }, 20000));
    flooding = false;
    watch.join();
    // The bound holds but for the one reply that tips it over.
    EXPECT_LE(most.load(), so.maxQueuedTotal + 64 * 1024);
    flooders.clear();
    EXPECT_TRUE(WaitFor([&] { return sim.server().QueuedBytes() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return sim.server().SessionCount() == 0; }));
    Client user(sim.Port());
    ASSERT_EQ(user.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    EXPECT_EQ(user.Call("checklogin"), "+OK 0\r\n");
}

}  // namespace
}  // namespace torvin::sim::testing
