// The server under abuse: floods, clients that never log in, too many clients, no descriptors
// left. Memory and the loop stay bounded and the server recovers.
#include <algorithm>
#include <atomic>
#include <cerrno>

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
    ASSERT_TRUE(WaitFor([&] {
        auto a = sim.server().Audit();
        return !a.empty() && a.back() == last;
    }));
    std::vector<std::string> audit = sim.server().Audit();
    EXPECT_EQ(audit.size(), Server::kAuditLines);
    EXPECT_EQ(audit.front(), "1 junk 500");

    // Long lines: the window is bounded by bytes too.
    std::string line(8000, 'x');
    const std::size_t longLines = Server::kAuditBytes / line.size() + 100;
    for (std::size_t i = 0; i < longLines; ++i) c.SendRaw(line + std::to_string(i) + "\r\n");
    std::string lastLong = "1 " + line + std::to_string(longLines - 1);
    ASSERT_TRUE(WaitFor([&] {
        auto a = sim.server().Audit();
        return !a.empty() && a.back() == lastLong;
    }));
    audit = sim.server().Audit();
    EXPECT_LE(Bytes(audit), Server::kAuditBytes);
    EXPECT_GT(Bytes(audit), Server::kAuditBytes - 2 * line.size());
    EXPECT_EQ(sim.Control("audit").rfind("+OK " + std::to_string(audit.size()) + " lines", 0), 0u);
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

}  // namespace
}  // namespace torvin::sim::testing
