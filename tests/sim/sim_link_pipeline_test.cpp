// Pipelined batches of the client's call primitive against the simulated server: in order when
// it takes them, a distinct failure (and nothing misattributed) when it refuses them.
#include "connection/tms_link.h"
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

using namespace std::chrono_literals;

// Host callbacks that do nothing, so failures show only through the link's return values and
// LastFailure.
struct QuietHost : ILineHost {
    void ShowOversizedCommandWarning(std::size_t, std::size_t) override {}
    void RecoverFromTMSError() override {}
    void OnConnectFailed() override {}
};

class LinkPipelineTest : public ::testing::Test {
  protected:
    // Logs the link in as the client does: spid, auth, then resp with the response to the decoded
    // challenge that follows the two-character "+ " prefix. SetReplyKey is called only after the
    // login succeeds, because replies from then on are enciphered.
    void Connect(CTmsLink& link) {
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", sim.Port()));
        std::string reply;
        ASSERT_TRUE(link.MakeTMSCall("spid demo\r\n", reply)) << reply;
        ASSERT_TRUE(link.MakeTMSCall("auth demo@example.com\r\n", reply)) << reply;
        std::string challenge = *Base64Decode(reply.substr(2));
        ASSERT_TRUE(link.MakeTMSCall("resp " + Client::Response(challenge, "demo") + "\r\n", reply))
            << reply;
        link.SetReplyKey("demo");
    }
    // A device load for every group and an object load for every device: the tree's levels
    // below the groups, as one batch each.
    std::vector<std::string> TreeCommands(CTmsLink& link) {
        // Each group's device load is also run here, one call at a time, to learn the device ids.
        // The returned list holds only the commands, ordered by group and then by device.
        std::vector<std::string> out;
        std::string reply;
        EXPECT_TRUE(link.MakeTMSCall("grps4\r\n", reply));
        for (const std::string& g : Client::Records(reply)) {
            const std::string id = Fields(g)[0];
            out.push_back("hsts3 " + id + "\r\n");
            std::string devices;
            EXPECT_TRUE(link.MakeTMSCall("hsts3 " + id + "\r\n", devices));
            for (const std::string& d : Client::Records(devices))
                out.push_back("objs2 " + Fields(d)[0] + "\r\n");
        }
        return out;
    }
    TmsLinkOptions Options(std::size_t depth) {
        TmsLinkOptions o;
        // The 600 ms timeout bounds each wait for a reply, so a batch the server will not answer
        // fails quickly.
        o.replyTimeout = 600ms;
        o.pipelineDepth = depth;
        return o;
    }

    SimServer sim{Demo()};
    QuietHost host;
    std::shared_ptr<std::timed_mutex> mutex = std::make_shared<std::timed_mutex>();
};

// Replies from single calls are the reference. At every depth, including 1, the batch must return
// the same replies in command order, each answered and positive.
TEST_F(LinkPipelineTest, answersABatchInOrderAtEveryDepth) {
    CTmsLink link(host, Options(1), mutex);
    Connect(link);
    const std::vector<std::string> commands = TreeCommands(link);
    ASSERT_GE(commands.size(), 8u);
    std::vector<std::string> single;
    for (const std::string& c : commands) {
        std::string reply;
        EXPECT_TRUE(link.MakeTMSCall(c, reply)) << c;
        single.push_back(reply);
    }
    for (std::size_t depth : {1u, 2u, 4u, 64u}) {
        link.SetPipelineDepth(depth);
        std::vector<TmsCallResult> results;
        ASSERT_TRUE(link.MakeTMSCalls(commands, results, ReplyShape::Records)) << depth;
        ASSERT_EQ(results.size(), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_TRUE(results[i].answered && results[i].positive) << depth << " " << i;
            EXPECT_EQ(results[i].reply, single[i]) << depth << " " << commands[i];
        }
    }
}

// With no-pipelining on, the batch must fail as NotPipelined and drop the connection. No command
// may be handed another command's reply.
TEST_F(LinkPipelineTest, refusalFaultFailsTheBatchAsNotPipelinedAndDepthOneCarriesOn) {
    CTmsLink link(host, Options(8), mutex);
    Connect(link);
    const std::vector<std::string> commands = TreeCommands(link);
    std::vector<std::string> single;
    for (const std::string& c : commands) {
        std::string reply;
        EXPECT_TRUE(link.MakeTMSCall(c, reply));
        single.push_back(reply);
    }
    ASSERT_EQ(sim.Control("fault no-pipelining=1"), "+OK no-pipelining=1\r\n");

    std::vector<TmsCallResult> results;
    EXPECT_FALSE(link.MakeTMSCalls(commands, results, ReplyShape::Records));
    EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::NotPipelined) << link.LastFailure().text;
    EXPECT_FALSE(link.IsConnected());
    // What is marked answered is the command's own reply; the rest is left to redo.
    ASSERT_EQ(results.size(), commands.size());
    std::vector<std::string> redo;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (results[i].answered) {
            EXPECT_EQ(results[i].reply, single[i]) << i;
        } else {
            redo.push_back(commands[i]);
        }
    }
    // At most one command may come back marked answered.
    EXPECT_GE(redo.size(), commands.size() - 1);

    // Reconnected at depth 1 the same server answers the rest.
    link.ClearLastFailure();
    link.SetPipelineDepth(1);
    Connect(link);
    ASSERT_TRUE(link.MakeTMSCalls(redo, results, ReplyShape::Records));
    // redo keeps command order and the results follow redo, so walking both lists together pairs
    // each redone reply with the single-call reply of its command.
    for (std::size_t i = 0, j = 0; i < commands.size(); ++i) {
        if (j < redo.size() && commands[i] == redo[j]) {
            EXPECT_EQ(results[j++].reply, single[i]);
        }
    }
    EXPECT_EQ(sim.Control("faults"), "+OK no-pipelining=1\r\n");
    // Setting no-pipelining to 0 removes the fault and leaves none active.
    ASSERT_EQ(sim.Control("fault no-pipelining=0"), "+OK none\r\n");
}

}  // namespace
}  // namespace torvin::sim::testing
