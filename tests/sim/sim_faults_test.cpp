// Injected faults, set by options and through the control channel, and a server that takes
// any input without harm to itself or to other sessions.
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

class FaultsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n"); }
    void Fault(const std::string& items) {
        ASSERT_EQ(sim.Control("fault " + items).rfind("+OK", 0), 0u) << items;
    }
    SimServer sim{Demo()};
    Client c{sim.Port()};
};

TEST_F(FaultsTest, ChunkedAndDrippedRepliesAreTheSameReply) {
    const std::string whole = c.Call("grps4");
    Fault("chunk=7 chunk-delay=2");
    EXPECT_EQ(c.Call("grps4"), whole);
    EXPECT_GT(c.Reads(), 5);
    sim.Control("clear");
    Fault("drip=3");
    EXPECT_EQ(c.Call("checklogin"), "+OK 0\r\n");
    EXPECT_GT(c.Reads(), 1);
    sim.Control("clear");
    EXPECT_EQ(c.Call("grps4"), whole);
}

TEST_F(FaultsTest, DelayHoldsBackTheNamedReplyOnly) {
    Fault("delay=0.3@grps4");
    auto t0 = Clock::now();
    c.Call("checklogin");
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(250));
    t0 = Clock::now();
    EXPECT_EQ(c.Call("grps4").rfind(kDemoGroupsReply, 0), 0u);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
}

TEST_F(FaultsTest, ErrAndMalformedAndExtra) {
    Fault("err=hsts3 malformed=grps4 extra=checklogin");
    EXPECT_EQ(c.Call("hsts3 " + kNorthside), "-ERR Simulated failure of hsts3\r\n");
    auto groups = c.CallRecords("grps4");
    ASSERT_EQ(groups.size(), kDemoGroups);
    EXPECT_FALSE(IsGuid(Fields(groups[0])[0]));  // fails the client's id check
    EXPECT_TRUE(IsGuid(Fields(groups[1])[0]));
    c.SendRaw("checklogin\r\n");
    EXPECT_EQ(*c.ReadReply(), "+OK 0\r\n");
    EXPECT_EQ(*c.ReadReply(), "+OK stray line\r\n");  // a second reply nobody asked for
    EXPECT_EQ(sim.Control("faults"), "+OK err=hsts3 malformed=grps4 extra=checklogin\r\n");
}

// A NUL in the middle of the first record's plaintext: whatever deciphers the body as the client
// does gets half a record where the status line announced them all.
TEST_F(FaultsTest, NulCutsTheBodyInsideItsFirstRecord) {
    const std::vector<std::string> whole = c.CallRecords("grps4");
    ASSERT_EQ(whole.size(), kDemoGroups);
    Fault("nul=grps4,checklogin");
    const std::string cut = c.Call("grps4");
    EXPECT_EQ(cut.rfind(kDemoGroupsReply + "\r\n", 0), 0u);
    const std::vector<std::string> records = Client::Records(cut);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].empty());
    EXPECT_LT(records[0].size(), whole[0].size());
    EXPECT_EQ(whole[0].rfind(records[0], 0), 0u);
    // A one-line reply carries it in its text.
    EXPECT_EQ(c.Call("checklogin"), std::string("+O\0 0\r\n", 7));
    // Before login the body is plain: the NUL is in it as sent.
    Client d(sim.Port());
    d.Call("");
    Fault("nul=spid");
    const std::string spid = d.Call("spid demo");
    EXPECT_NE(spid.find('\0'), std::string::npos);
    EXPECT_EQ(sim.Control("faults"), "+OK nul=checklogin,grps4,spid\r\n");
}

// A restart on a command: every session goes (the command is not carried out), connections are
// refused for the down time, then served again with the data kept.
TEST_F(FaultsTest, RestartClosesEverySessionAndRefusesForTheDownTime) {
    const std::string sticky = "ASN " + kFreezerTemp + " " + Base64Encode("03/15/2024 11:30:00") +
                               " " + Base64Encode("<SN><MSG>before restart</MSG></SN>") +
                               " NULL NULL";
    ASSERT_EQ(c.Call(sticky).rfind("+OK ", 0), 0u);
    Client other(sim.Port());
    ASSERT_EQ(other.Login("qa@example.com", "qa-Pass1"), "+OK Logged in\r\n");
    Fault("once=1 restart=DSN restart-down=0.4");
    EXPECT_EQ(sim.Control("faults"), "+OK restart=DSN restart-down=0.4 once=1\r\n");
    c.SendRaw("DSN 999999\r\n");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(other.WaitClosed());
    EXPECT_EQ(sim.Control("faults"), "+OK none\r\n");
    Client early;
    EXPECT_FALSE(early.Connect(sim.Port()));
    const auto until = Clock::now() + std::chrono::seconds(3);
    Client back;
    bool connected = false;
    while (!connected && Clock::now() < until) {
        connected = back.Connect(sim.Port());
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(connected);
    ASSERT_EQ(back.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    int held = 0;
    for (const std::string& r : back.CallRecords("GSN " + kFreezerTemp + " NULL NULL NULL NULL"))
        held += r.find("before restart") != std::string::npos;
    EXPECT_EQ(held, 1);
    std::string audit = sim.Control("audit");
    EXPECT_NE(audit.find("(restart on DSN: every session closed)"), std::string::npos);
}

TEST_F(FaultsTest, DropInTheMiddleOfANamedReply) {
    Fault("drop-in=grps4");
    c.SendRaw("grps4\r\n");
    EXPECT_FALSE(c.ReadReply());
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_EQ(c.Partial().rfind(kDemoGroupsReply + "\r\n", 0), 0u);
    EXPECT_EQ(c.Partial().find("\r\n.\r\n"), std::string::npos);
}

// A command lost on its way (closed before the server took it) against one closed right after
// its whole reply, and a fault that ends with the first command it hits.
TEST_F(FaultsTest, DropBeforeCloseAfterAndOnce) {
    const std::string sticky =
        "ASN " + kFreezerTemp + " " + Base64Encode("03/15/2024 11:30:00") + " ";
    auto notes = [&] { return c.CallRecords("GSN " + kFreezerTemp + " NULL NULL NULL NULL"); };
    const std::size_t before = notes().size();
    struct Case {
        const char* fault;
        const char* text;
        bool replied;  // the whole reply came before the close
        std::size_t added;
    } cases[] = {
        {"drop-before=ASN", "lost on its way", false, 0},
        {"close-after=ASN", "answered then closed", true, 1},
    };
    std::size_t added = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        Fault(k.fault);
        Client d(sim.Port());
        ASSERT_EQ(d.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
        d.SendRaw(sticky + Base64Encode("<SN><MSG>" + std::string(k.text) + "</MSG></SN>") +
                  " NULL NULL\r\n");
        const std::optional<std::string> reply = d.ReadReply();
        EXPECT_EQ(reply.has_value(), k.replied);
        if (reply) {
            EXPECT_EQ(reply->rfind("+OK ", 0), 0u);
        }
        EXPECT_TRUE(d.WaitClosed());
        sim.Control("clear");
        added += k.added;
        EXPECT_EQ(notes().size(), before + added);
    }

    Fault("once=1 drop-before=DSN");
    EXPECT_EQ(sim.Control("faults"), "+OK drop-before=DSN once=1\r\n");
    Client d(sim.Port());
    ASSERT_EQ(d.Login("demo@example.com", "demo"), "+OK Logged in\r\n");
    EXPECT_EQ(d.Call("checklogin"), "+OK 0\r\n");  // not its command: the fault stays
    d.SendRaw("DSN 999999\r\n");
    EXPECT_TRUE(d.WaitClosed());
    EXPECT_EQ(sim.Control("faults"), "+OK none\r\n");
    EXPECT_EQ(c.Call("DSN 999999"), "-ERR Unknown sticky note\r\n");  // taken this time
}

TEST_F(FaultsTest, DropAfterACountOfCalls) {
    Fault("drop-after=3");
    Client d(sim.Port());
    EXPECT_EQ(d.Call(""), "+OK TMS simulator ready\r\n");
    EXPECT_EQ(d.Call("spid demo"), "+OK Service provider accepted\r\n");
    EXPECT_EQ(d.Call("auth demo@example.com").rfind("+ ", 0), 0u);  // the third reply still comes
    EXPECT_TRUE(d.WaitClosed());
}

TEST_F(FaultsTest, RefuseConnectionsForAWhile) {
    EXPECT_EQ(sim.Control("refuse 0.4"), "+OK refusing connections\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client d;
    EXPECT_FALSE(d.Connect(sim.Port()));
    // The session already open goes on.
    EXPECT_EQ(c.Call("checklogin"), "+OK 0\r\n");
    bool back = false;
    for (int i = 0; i < 40 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        back = d.Connect(sim.Port());
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(d.Call(""), "+OK TMS simulator ready\r\n");
}

TEST_F(FaultsTest, FaultsFromOptionsAndBadSpecs) {
    ServerOptions so;
    std::string error;
    ASSERT_TRUE(ParseFaults("err=GET_APPS,checklogin", so.faults, so.refuseSeconds, error))
        << error;
    SimServer other(Demo(), so);
    Client d(other.Port());
    d.Login("demo@example.com", "demo");
    EXPECT_EQ(d.Call("GET_APPS"), "-ERR Simulated failure of GET_APPS\r\n");
    EXPECT_EQ(d.Call("checklogin"), "-ERR Simulated failure of checklogin\r\n");
    EXPECT_EQ(other.Control("clear"), "+OK faults cleared\r\n");
    EXPECT_EQ(d.Call("checklogin"), "+OK 0\r\n");

    for (const char* bad : {"chunk=0", "chunk", "delay=x", "bogus=1", "drop-after=-2",
                            "no-pipelining=yes", "nul", "restart-down=0", "restart-down=x"}) {
        Faults f;
        double r = 0;
        EXPECT_FALSE(ParseFaults(bad, f, r, error)) << bad;
        EXPECT_FALSE(f.Any()) << bad;
        EXPECT_EQ(sim.Control(std::string("fault ") + bad).rfind("-ERR", 0), 0u) << bad;
    }
    EXPECT_EQ(sim.Control("faults"), "+OK none\r\n");
    EXPECT_EQ(sim.Control("nonsense").rfind("-ERR unknown control command", 0), 0u);
}

TEST_F(FaultsTest, ControlAuditListsEveryCommandPerSession) {
    sim.Control("audit clear");
    Client d(sim.Port());
    d.Call("");
    c.Call("grps4");
    d.Call("spid demo");
    std::string audit = sim.Control("audit");
    auto lines = Split(audit, "\r\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "+OK 3 lines");
    EXPECT_EQ(lines[1], "2 ");
    EXPECT_EQ(lines[2], "1 grps4");
    EXPECT_EQ(lines[3], "2 spid demo");
}

// ---- robustness ----

TEST_F(FaultsTest, OverlongLinesAreRefusedAndTheSessionGoesOn) {
    // 8192 bytes with the line end is the largest command.
    std::string fits = "GML " + std::string(8186, 'x');
    ASSERT_EQ(fits.size() + 2, kMaxLine);
    EXPECT_EQ(c.Call(fits).rfind("-ERR Unknown instance", 0), 0u);
    EXPECT_EQ(c.Call(fits + "y").rfind("-ERR Command too long", 0), 0u);
    // A line far over the limit, sent in pieces without a line end for a while.
    c.SendRaw(std::string(20000, 'z'));
    auto r = c.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rfind("-ERR Command too long", 0), 0u);
    c.SendRaw(std::string(20000, 'z') + "\r\n");
    EXPECT_EQ(c.Call("checklogin"), "+OK 0\r\n");
}

TEST_F(FaultsTest, GarbageHalfLinesAndFloodsHarmNoOne) {
    Client other(sim.Port());
    ASSERT_EQ(other.Login("qa@example.com", "qa-Pass1"), "+OK Logged in\r\n");
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i == '\n' ? 'n' : i);
    EXPECT_EQ(c.Call(binary).rfind("-ERR Unknown command", 0), 0u);
    EXPECT_EQ(c.Call(";;;;").rfind("-ERR Unknown command", 0), 0u);
    // A command in three pieces.
    c.SendRaw("check");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.SendRaw("log");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.SendRaw("in\r\n");
    EXPECT_EQ(*c.ReadReply(), "+OK 0\r\n");
    // A flood of commands in one write: every reply, in order.
    std::string flood;
    for (int i = 0; i < 500; ++i) flood += "checklogin\r\n";
    c.SendRaw(flood);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(*c.ReadReply(), "+OK 0\r\n") << i;
    // The other session is untouched and still deciphers with its own key.
    EXPECT_EQ(other.CallRecords("grps4").size(), kDemoGroups);
}

TEST_F(FaultsTest, AClientThatLeavesMidReplyHarmsNoOne) {
    Fault("chunk=10 chunk-delay=20");
    Client quitter(sim.Port());
    quitter.Login("qa@example.com", "qa-Pass1");  // slow, but whole
    quitter.SendRaw("grps4\r\nhsts3 " + kNorthside + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quitter.Close();
    sim.Control("clear");
    EXPECT_EQ(c.CallRecords("grps4").size(), kDemoGroups);
    Client fresh(sim.Port());
    EXPECT_EQ(fresh.Call(""), "+OK TMS simulator ready\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sim.Control("sessions"), "+OK 2\r\n");
}

}  // namespace
}  // namespace torvin::sim::testing
