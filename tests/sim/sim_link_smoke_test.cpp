// The client's call primitive against the simulated server: log in and load the groups.
#include "connection/tms_link.h"
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

// Counts RecoverFromTMSError calls; the other callbacks do nothing.
struct QuietHost : ILineHost {
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override { ++recoveries; }
    void OnConnectFailed() override {}
    int recoveries = 0;
};

TEST(LinkSmokeTest, ClientLinkLogsInAndLoadsTheGroups) {
    SimServer sim(Demo());
    QuietHost host;
    TmsLinkOptions opt;
    opt.replyTimeout = std::chrono::milliseconds(5000);
    CTmsLink link(host, opt, std::make_shared<std::timed_mutex>());
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", sim.Port()));
    std::string reply;
    ASSERT_TRUE(link.MakeTMSCall("spid demo\r\n", reply)) << reply;
    ASSERT_TRUE(link.MakeTMSCall("auth demo@example.com\r\n", reply)) << reply;
    ASSERT_EQ(reply.rfind("+ ", 0), 0u);
    std::string challenge = *Base64Decode(reply.substr(2));
    ASSERT_TRUE(link.MakeTMSCall("resp " + Client::Response(challenge, "demo") + "\r\n", reply))
        << reply;
    // From here on the link deciphers replies with this key, so the group load that follows yields
    // readable records.
    link.SetReplyKey("demo");
    ASSERT_TRUE(link.MakeTMSCall("grps4\r\n", reply)) << reply;
    auto groups = Client::Records(reply);
    ASSERT_EQ(groups.size(), kDemoGroups) << reply;
    EXPECT_TRUE(IsGuid(Fields(groups[0])[0]));
    EXPECT_EQ(Fields(groups[0])[1], "Northside Market");
    // An unknown group id makes the call return false, with the server's -ERR text left in reply.
    // The check below expects this refusal not to trigger recovery.
    EXPECT_FALSE(link.MakeTMSCall("hsts3 {00000000-0000-4000-8000-000000000000}\r\n", reply));
    EXPECT_EQ(reply.rfind("-ERR Unknown group", 0), 0u);
    EXPECT_EQ(host.recoveries, 0);
}

}  // namespace
}  // namespace torvin::sim::testing
