// Batches of calls with several requests outstanding, against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "connection/tms_link.h"
#include "line_peer.h"

namespace torvin {
namespace {

using Clock = std::chrono::steady_clock;

class LinePipeline : public ::testing::Test {
  protected:
    TmsLinkOptions Options(std::size_t depth) {
        TmsLinkOptions o;
        o.replyTimeout = 3000ms;
        o.mutexWait = 1000ms;
        o.connectTimeout = 2000ms;
        o.pipelineDepth = depth;
        return o;
    }
    std::shared_ptr<std::timed_mutex> mutex_ = std::make_shared<std::timed_mutex>();
    FakeHost host_;
};

std::vector<std::string> Commands(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("objs2 {D" + std::to_string(i) + "}\r\n");
    return out;
}

// Sends `commands` as one batch whose reply `badReply` (expected.size(): none) has an
// undecipherable body: the batch fails as undecipherable and drops the line, and after a
// failure only a reply to a command sent with nothing outstanding (the first) is surely its own.
void ExpectBatchWithBadBody(CTmsLink& link, const std::vector<std::string>& commands,
                            const std::vector<std::string>& expected, std::size_t badReply) {
    std::vector<TmsCallResult> results;
    const bool ok = link.MakeTMSCalls(commands, results);
    EXPECT_EQ(ok, badReply >= expected.size());
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        if (ok || (i == 0 && badReply > 0)) {
            EXPECT_TRUE(results[i].answered);
            EXPECT_EQ(results[i].reply, expected[i]);
        } else {
            EXPECT_FALSE(results[i].answered);
        }
    }
    if (!ok) {
        EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::Undecipherable)
            << link.LastFailure().text;
        EXPECT_FALSE(link.IsConnected());
    }
}

const std::string kMulti =
    "+OK 2 Records\r\nshelf;2;0;1;0;1;0;;Shelf\r\nfan;0;0;1;0;1;0;;Fan\r\n.\r\n";

// The replies of a batch of six: record lists, an empty one, a refusal, a plain line.
const std::vector<std::string> kReplies = {
    kMulti, "+OK 0 Records\r\n", "-ERR no such device\r\n", "+OK done\r\n",
    kMulti, "+OK No Records\r\n"};

TEST_F(LinePipeline, repliesInOrderAtEveryChunkingWithSeveralInOneRead) {
    enum Chunking { Whole, OneByte, Random };
    const std::vector<std::string> expected = {kMulti,     "+OK 0 Records", "-ERR no such device",
                                               "+OK done", kMulti,          "+OK No Records"};
    for (Chunking how : {Whole, OneByte, Random}) {
        SCOPED_TRACE(how);
        const auto commands = Commands(6);
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            // The whole window comes before any reply: the requests went back to back.
            for (int i = 0; i < 4; ++i) p.ReadLine();
            std::string burst = kReplies[0] + kReplies[1] + kReplies[2] + kReplies[3];
            if (how == Whole) p.Send(burst);
            if (how == OneByte) p.Send(burst, 1, 0ms);
            if (how == Random) p.SendRandomSlices(burst, 3);
            p.ReadLine();
            p.ReadLine();
            p.Send(kReplies[4] + kReplies[5]);
            p.WaitForClientClose();
        });
        TraceCapture traces;
        CTmsLink link(host_, Options(4), mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::vector<TmsCallResult> results;
        EXPECT_TRUE(link.MakeTMSCalls(commands, results));
        ASSERT_EQ(results.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(results[i].answered) << i;
            EXPECT_EQ(results[i].positive, i != 2) << i;
            EXPECT_EQ(results[i].reply, expected[i]) << i;
        }
        EXPECT_TRUE(link.IsConnected());  // a refusal ends no batch
        EXPECT_FALSE(traces.Has("stray")) << traces.All();
        link.CloseSocket();
        std::vector<std::string> sent = {"\r\n"};
        for (const auto& c : commands) sent.push_back(c);
        EXPECT_EQ(server.Commands(), sent);
    }
}

// A failure in the middle: the replies before it are kept, nothing after it is taken for a
// later command's reply, and the connection is closed. Only a request sent while another was
// outstanding makes a time-out or a close mean "not answered in order"; a reply over the bound
// is the same failure at any depth.
TEST_F(LinePipeline, failureInTheMiddleOfABatch) {
    using K = LinkFailureKind;
    struct Case {
        const char* name;
        std::size_t depth;
        std::function<void(Peer&)> secondReply;
        ReplyShape shape;
        K kind;
    };
    const std::vector<Case> cases = {
        {"time-out", 4, [](Peer&) {}, ReplyShape::Any, K::NotPipelined},
        {"close", 4, [](Peer& p) { p.Close(); }, ReplyShape::Any, K::NotPipelined},
        {"reply of the wrong shape", 4, [](Peer& p) { p.Send("+OK stray line\r\n"); },
         ReplyShape::Records, K::NotPipelined},
        {"over the bound", 4,
         [](Peer& p) { p.Send("+OK 90 Records\r\n" + std::string(6000, 'a') + "\r\n.\r\n"); },
         ReplyShape::Any, K::ReplyTooLarge},
        {"time-out at depth 1", 1, [](Peer&) {}, ReplyShape::Any, K::TimedOut},
        {"close at depth 1", 1, [](Peer& p) { p.Close(); }, ReplyShape::Any, K::PeerClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commands = Commands(5);
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            p.ReadLine();
            p.Send(kMulti);
            p.ReadLine();
            c.secondReply(p);
            // Whatever comes after the failure is some other command's reply.
            std::this_thread::sleep_for(400ms);
            p.Send("+OK 0 Records\r\n+OK 0 Records\r\n+OK 0 Records\r\n");
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options(c.depth);
        o.replyTimeout = 300ms;
        o.maxReplyBytes = 4096;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::vector<TmsCallResult> results;
        const auto start = Clock::now();
        EXPECT_FALSE(link.MakeTMSCalls(commands, results, c.shape));
        EXPECT_LT(Clock::now() - start, 2000ms);
        EXPECT_EQ(link.LastFailure().kind, c.kind) << link.LastFailure().text;
        ASSERT_EQ(results.size(), 5u);
        EXPECT_TRUE(results[0].answered && results[0].positive);
        EXPECT_EQ(results[0].reply, kMulti);
        for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(results[i].answered) << i;
        if (c.kind == K::NotPipelined) {
            EXPECT_NE(link.LastFailure().text.find("does not answer pipelined requests in order"),
                      std::string::npos);
        }
        if (c.depth > 1) {
            EXPECT_FALSE(link.IsConnected());
        }
        link.CloseSocket();
    }
}

// At depth 1 a batch is a run of single calls: the same bytes on the wire, the same replies,
// stray bytes dropped as they are for single calls, a refusal ending nothing.
TEST_F(LinePipeline, depthOneIsARunOfSingleCalls) {
    auto script = [](Peer& p) {
        p.Greet();
        p.ReadLine();
        p.Send("+OK first\r\n+OK unasked\r\n");
        p.ReadLine();
        p.Send("-ERR no\r\n");
        p.ReadLine();
        p.Send(kMulti);
        p.WaitForClientClose();
    };
    const std::vector<std::string> commands = {"one\r\n", "two\r\n", "three\r\n"};
    std::vector<std::pair<bool, std::string>> single, batch;
    std::vector<std::string> singleWire, batchWire;
    {
        ScriptedServer server(script);
        CTmsLink link(host_, Options(1), mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::string reply;
            bool ok = link.MakeTMSCall(commands[i], reply);
            single.emplace_back(ok, reply);
        }
        link.CloseSocket();
        singleWire = server.Commands();
    }
    {
        ScriptedServer server(script);
        CTmsLink link(host_, Options(1), mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::vector<TmsCallResult> results;
        EXPECT_TRUE(link.MakeTMSCalls(commands, results));
        for (const auto& r : results) {
            EXPECT_TRUE(r.answered);
            batch.emplace_back(r.positive, r.reply);
        }
        link.CloseSocket();
        batchWire = server.Commands();
    }
    EXPECT_EQ(batch, single);
    EXPECT_EQ(batchWire, singleWire);
    EXPECT_EQ(single[0].second, "+OK first");
    EXPECT_EQ(single[1].second, "-ERR no");
}

// Another thread's single call waits for the replies outstanding, not for the whole batch; every
// reply reaches its own command.
TEST_F(LinePipeline, singleCallFromAnotherThreadWaitsAtMostItsBound) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        // Each reply names its command, 5 ms after the command was read.
        for (;;) {
            std::string line = p.ReadLine();
            if (line.empty()) break;
            std::this_thread::sleep_for(5ms);
            line.resize(line.size() - 2);
            if (!p.Send("+OK echo " + line + "\r\n")) break;
        }
    });
    TmsLinkOptions o = Options(8);
    o.mutexWait = 400ms;
    CTmsLink link(host_, o, mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::vector<std::string> commands;
    for (int i = 0; i < 300; ++i) commands.push_back("gml " + std::to_string(i) + "\r\n");
    std::vector<TmsCallResult> results;
    std::atomic<bool> batchDone{false};
    std::thread batch([&] {
        EXPECT_TRUE(link.MakeTMSCalls(commands, results));
        batchDone = true;
    });
    std::this_thread::sleep_for(100ms);
    int calls = 0;
    while (!batchDone && calls < 5) {
        std::string reply;
        const auto start = Clock::now();
        EXPECT_TRUE(link.MakeTMSCall("checklogin\r\n", reply)) << link.LastFailure().text;
        EXPECT_EQ(reply, "+OK echo checklogin");
        EXPECT_LT(Clock::now() - start, o.mutexWait);
        ++calls;
        std::this_thread::sleep_for(50ms);
    }
    batch.join();
    EXPECT_GE(calls, 1);
    ASSERT_EQ(results.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_TRUE(results[i].answered) << i;
        EXPECT_EQ(results[i].reply, "+OK echo gml " + std::to_string(i)) << i;
    }
    link.CloseSocket();
}

// The window holds at most `depth` commands and at most the byte bound of requests.
TEST_F(LinePipeline, windowIsBoundByDepthAndByBytes) {
    struct Case {
        std::size_t depth;
        std::size_t maxBytes;  // 0: the default bound
        std::size_t commandBytes;
        std::size_t count;
        std::size_t window;
    };
    for (const Case& c : {Case{8, 8192, 8, 20, 8}, Case{64, 44, 8, 20, 5}, Case{64, 8, 8, 20, 1},
                          // Tree loads of a few dozen bytes: the whole depth goes at once, more
                          // than one server input buffer (8 KiB) of them.
                          Case{256, 0, 60, 300, 256}}) {
        SCOPED_TRACE(c.depth);
        SCOPED_TRACE(c.maxBytes);
        std::vector<std::string> commands;
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string command = "gml " + std::to_string(10 + i);
            command.resize(c.commandBytes - 2, 'x');
            commands.push_back(command + "\r\n");
        }
        std::size_t firstWindow = 0;
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            const std::string window = p.ReadFor(200ms);
            firstWindow = static_cast<std::size_t>(std::count(window.begin(), window.end(), '\n'));
            for (std::size_t i = 0; i < firstWindow; ++i)
                p.Send("+OK " + std::to_string(i) + "\r\n");
            for (std::size_t i = firstWindow; i < commands.size(); ++i) {
                p.ReadLine();
                p.Send("+OK " + std::to_string(i) + "\r\n");
            }
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options(c.depth);
        if (c.maxBytes != 0) o.maxPipelinedBytes = c.maxBytes;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::vector<TmsCallResult> results;
        EXPECT_TRUE(link.MakeTMSCalls(commands, results));
        for (std::size_t i = 0; i < results.size(); ++i)
            EXPECT_EQ(results[i].reply, "+OK " + std::to_string(i));
        link.CloseSocket();
        server.Commands();
        EXPECT_EQ(firstWindow, c.window);
    }
}

// As the server sends a record list once the reply key is set: NUL-padded, Blowfish-ECB, Base64
// lines of 76.
std::string Enciphered(const std::string& password, const std::string& status,
                       const std::string& plain) {
    const Md5Digest d = Md5(password);
    const Blowfish bf(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    const std::string b64 = Base64Encode(bf.EncryptPadded(plain));
    std::string out = status + "\r\n";
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out + ".\r\n";
}

// Enciphered record lists back to back with other replies, cut anywhere by the wire and by the
// link's receive size: each caller gets its own plaintext, and a body that is not Base64 fails
// the batch as undecipherable, never as another reply.
TEST_F(LinePipeline, encipheredRepliesBackToBackAtAwkwardChunks) {
    std::string big;
    for (int i = 0; big.size() < 12000; ++i) big += "{I" + std::to_string(i) + "};cpu;3;0\r\n";
    big.resize(big.size() - 2);
    const std::string small = "{G1};Depot;0";
    const std::vector<std::string> wire = {
        Enciphered("pw", "+OK 400 Records", big), "-ERR no such device\r\n",
        Enciphered("pw", "+OK 1 Records", small), "+OK 0 Records\r\n",
        Enciphered("pw", "+OK 400 Records", big)};
    const std::vector<std::string> expected = {
        "+OK 400 Records\r\n" + big + "\r\n.\r\n", "-ERR no such device",
        "+OK 1 Records\r\n" + small + "\r\n.\r\n", "+OK 0 Records",
        "+OK 400 Records\r\n" + big + "\r\n.\r\n"};
    struct Case {
        std::size_t receiveChunk;
        bool randomSlices;
        std::size_t badReply;     // wire.size(): none
        std::size_t decipherRun;  // runs of blocks handed to the worker thread (0: none)
    };
    const std::vector<Case> cases = {{1, false, 5, 0},    {7, true, 5, 0},     {4096, false, 5, 0},
                                     {4096, true, 5, 0},  {8192, true, 2, 0},  {7, true, 2, 0},
                                     {8192, false, 4, 0}, {13, true, 0, 0},    {7, true, 5, 64},
                                     {4096, true, 5, 8},  {8192, true, 2, 64}, {13, true, 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiveChunk);
        SCOPED_TRACE(c.randomSlices);
        SCOPED_TRACE(c.badReply);
        SCOPED_TRACE(c.decipherRun);
        std::vector<std::string> replies = wire;
        if (c.badReply < replies.size())
            replies[c.badReply].insert(replies[c.badReply].find("\r\n") + 2,
                                       "QUJD\r\nnot;base64\r\n");
        const auto commands = Commands(replies.size());
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            for (std::size_t i = 0; i < replies.size(); ++i) p.ReadLine();
            std::string burst;
            for (const auto& r : replies) burst += r;
            if (c.randomSlices)
                p.SendRandomSlices(burst, static_cast<unsigned>(c.receiveChunk));
            else
                p.Send(burst, 1000, 0ms);
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options(8);
        o.receiveChunk = c.receiveChunk;
        o.decipherRunBytes = c.decipherRun;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        link.SetReplyKey("pw");
        ExpectBatchWithBadBody(link, commands, expected, c.badReply);
        link.CloseSocket();
    }
}

// The same with every enciphered body received ahead on the link's second thread: the bytes it
// read past one reply begin the next, a bad body first, in the middle or last fails the batch
// as undecipherable, and the read-ahead ring (a few receives) never holds a reply back.
TEST_F(LinePipeline, encipheredRepliesReadAheadInABatch) {
    std::string big;
    for (int i = 0; big.size() < 60000; ++i) big += "{I" + std::to_string(i) + "};cpu;3;0\r\n";
    big.resize(big.size() - 2);
    const std::vector<std::string> wire = {Enciphered("pw", "+OK 3000 Records", big),
                                           "-ERR no such device\r\n",
                                           Enciphered("pw", "+OK 1 Records", "{G1};Depot;0"),
                                           Enciphered("pw", "+OK 3000 Records", big)};
    const std::vector<std::string> expected = {
        "+OK 3000 Records\r\n" + big + "\r\n.\r\n", "-ERR no such device",
        "+OK 1 Records\r\n{G1};Depot;0\r\n.\r\n", "+OK 3000 Records\r\n" + big + "\r\n.\r\n"};
    struct Case {
        std::size_t receiveChunk;
        std::size_t readAheadBuffers;
        std::size_t badReply;     // wire.size(): none
        std::size_t decipherRun;  // runs of blocks handed to the worker thread (0: none)
    };
    const std::vector<Case> cases = {
        {1, 2, 4, 0},    {13, 1, 4, 0}, {4096, 8, 4, 0},  {8192, 2, 0, 0}, {4096, 3, 2, 0},
        {4096, 8, 3, 0}, {7, 8, 3, 0},  {4096, 8, 4, 64}, {13, 2, 0, 8},   {8192, 3, 3, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiveChunk);
        SCOPED_TRACE(c.readAheadBuffers);
        SCOPED_TRACE(c.badReply);
        SCOPED_TRACE(c.decipherRun);
        std::vector<std::string> replies = wire;
        if (c.badReply < replies.size())
            replies[c.badReply].insert(replies[c.badReply].size() / 2, "*");
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            for (std::size_t i = 0; i < replies.size(); ++i) p.ReadLine();
            std::string burst;
            for (const auto& r : replies) burst += r;
            p.Send(burst, 3000, 0ms);
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options(8);
        o.receiveChunk = c.receiveChunk;
        o.readAheadBuffers = c.readAheadBuffers;
        o.readAheadAfterBytes = 0;
        o.decipherRunBytes = c.decipherRun;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        link.SetReplyKey("pw");
        ExpectBatchWithBadBody(link, Commands(replies.size()), expected, c.badReply);
        link.CloseSocket();
    }
}

TEST_F(LinePipeline, batchRefusesCommandsThatAreNotOneLine) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.WaitForClientClose();
    });
    CTmsLink link(host_, Options(4), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"a\r\n", "b"}, {"a\r\nb\r\n", "c\r\n"}, {"", "a\r\n"}}) {
        std::vector<TmsCallResult> results;
        EXPECT_FALSE(link.MakeTMSCalls(bad, results));
        for (const auto& r : results) EXPECT_FALSE(r.answered);
    }
    link.CloseSocket();
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"\r\n"}));
}

}  // namespace
}  // namespace torvin
