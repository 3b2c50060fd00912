// The call primitive against an in-process scripted server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/trace.h"
#include "connection/tms_link.h"
#include "connection/wsocket.h"
#include "line_peer.h"

namespace torvin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LineLink : public ::testing::Test {
  protected:
    // Timeouts short enough for the test run; the tests that probe timing lower replyTimeout
    // further (300 ms, 500 ms) on their own copy of these options.
    TmsLinkOptions Options() {
        TmsLinkOptions o;
        o.replyTimeout = 3000ms;
        o.mutexWait = 1000ms;
        o.connectTimeout = 2000ms;
        return o;
    }
    // Own mutex per test, so a test never waits for another link's call.
    std::shared_ptr<std::timed_mutex> mutex_ = std::make_shared<std::timed_mutex>();
    // One FakeHost per test is shared by every link the test builds, so its counters (recoveries,
    // connectFailures, warnings) add up over a loop of cases. That is why the flood test can
    // expect exactly one recovery.
    FakeHost host_;
};

// --- Framing over the socket -----------------------------------------------------------------

struct WireCase {
    // Labels the case in failure output; bytes is what the scripted server writes and positive is
    // the expected result of MakeTMSCall.
    const char* name;
    std::string bytes;
    bool positive;
    // Expected out-string: a single-line reply comes back without its CRLF, while a multi-record
    // reply keeps every byte, terminator included.
    std::string reply;
};

std::vector<WireCase> WireCases() {
    // Announces 3 records and carries 3 record lines before the ".\r\n" terminator, so the count
    // check passes.
    const std::string multi = "+OK 3 Records\r\n{A};Store 1;2\r\n{B};Store 2;0\r\n{C};x;1\r\n.\r\n";
    return {
        {"single", "+OK acknowledged\r\n", true, "+OK acknowledged"},
        {"error", "-ERR unknown device {X}\r\n", false, "-ERR unknown device {X}"},
        {"challenge", "+ 4711abcd\r\n", true, "+ 4711abcd"},
        {"zero_records", "+OK 0 Records\r\n", true, "+OK 0 Records"},
        {"multi", multi, true, multi},
    };
}

// Runs 3 chunkings × 5 replies, which makes 15 connections. Each reply must be framed from its
// bytes alone, however the reads split it.
TEST_F(LineLink, everyReplyTypeAtEveryChunking) {
    enum Chunking { Whole, OneByte, Random };
    for (Chunking how : {Whole, OneByte, Random}) {
        for (const auto& c : WireCases()) {
            // The lambda captures `how` and `c` by reference; each iteration builds its own
            // server, so they stay valid while it runs.
            ScriptedServer server([&](Peer& p) {
                p.Greet();
                p.ReadLine();
                if (how == Whole) p.Send(c.bytes);
                if (how == OneByte) p.Send(c.bytes, 1);
                if (how == Random) p.SendRandomSlices(c.bytes, 7);
                // Keeping the connection open means the end of the reply cannot be inferred from a
                // peer close; only the framing can end the call.
                p.WaitForClientClose();
            });
            CTmsLink link(host_, Options(), mutex_);
            ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
            std::string reply;
            // The second argument of Send is the slice size, so the OneByte case delivers even
            // "+OK" across separate reads.
            EXPECT_EQ(link.MakeTMSCall("gcmd 1\r\n", reply), c.positive) << c.name << " " << how;
            EXPECT_EQ(reply, c.reply) << c.name << " " << how;
            // Closing first lets the script's WaitForClientClose return, so the command list read
            // next is final.
            link.CloseSocket();
            // The leading "\r\n" is what the link sends while connecting, before the greeting; the
            // call's own command follows it.
            EXPECT_EQ(server.Commands(), (std::vector<std::string>{"\r\n", "gcmd 1\r\n"}));
        }
    }
}

TEST_F(LineLink, terminatorSplitAcrossChunks) {
    // The head stops between the '\r' and '\n' that end the last record.
    const std::string head = "+OK 2 Records\r\na;1\r\nb;2\r";
    const std::string tail = "\n.\r\n";
    // cut walks the split point through the tail. Cut 0 splits inside a CRLF, cut 2 splits right
    // after the '.', and cut 4 sends the whole reply at once followed by an empty write.
    for (std::size_t cut = 0; cut <= tail.size(); ++cut) {
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            p.ReadLine();
            p.Send(head + tail.substr(0, cut));
            // The pause makes the two writes reach the client as separate reads.
            std::this_thread::sleep_for(20ms);
            p.Send(tail.substr(cut));
            p.WaitForClientClose();
        });
        CTmsLink link(host_, Options(), mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::string reply;
        EXPECT_TRUE(link.MakeTMSCall("glist\r\n", reply)) << cut;
        EXPECT_EQ(reply, head + tail) << cut;
    }
}

// Bytes the server sends outside a call must be dropped and traced as "stray", never handed to the
// next call as its reply.
TEST_F(LineLink, bytesAfterAReplyAreNeverTheNextReply) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        // Two replies in one write: the second belongs to no command.
        p.ReadLine();
        // Only "+OK first" answers "one"; the rest of this write must be discarded, not kept for
        // "two".
        p.Send("+OK first\r\n+OK unasked\r\n");
        // A late piece after a complete reply, before the next command.
        p.ReadLine();
        p.Send("+OK second\r\n");
        std::this_thread::sleep_for(30ms);
        // "+OK late" arrives after "two" already has its reply; the client's 100 ms sleep lets it
        // land before "three" is sent.
        p.Send("+OK late\r\n");
        p.ReadLine();
        p.Send("+OK third\r\n");
        p.WaitForClientClose();
    });
    TraceCapture traces;
    CTmsLink link(host_, Options(), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply;
    ASSERT_TRUE(link.MakeTMSCall("one\r\n", reply));
    EXPECT_EQ(reply, "+OK first");
    ASSERT_TRUE(link.MakeTMSCall("two\r\n", reply));
    EXPECT_EQ(reply, "+OK second");
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(link.MakeTMSCall("three\r\n", reply));
    EXPECT_EQ(reply, "+OK third");
    EXPECT_TRUE(traces.Has("stray")) << traces.All();
}

// A server that keeps sending without being asked cannot hold the next call in the drop loop,
// nor have its flood taken for the next reply.
TEST_F(LineLink, unaskedFloodBeforeACommandFailsTheCall) {
    // Each "+OK unasked\r\n" is 13 bytes; the loop stops at 5042 copies, which is 65546 bytes,
    // about four times the stray bound set below.
    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.ReadLine();
        std::string flood;
        while (flood.size() < 65536) flood += "+OK unasked\r\n";
        p.Send("+OK first\r\n" + flood);
        p.ReadLine();
        p.Send("+OK second\r\n");
        p.WaitForClientClose();
    });
    TmsLinkOptions o = Options();
    // Once more than 16384 unasked bytes wait before a command, the call fails instead of draining
    // them without end.
    o.maxStrayBytes = 16384;
    CTmsLink link(host_, o, mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply;
    ASSERT_TRUE(link.MakeTMSCall("one\r\n", reply));
    std::this_thread::sleep_for(100ms);  // the flood is waiting now
    EXPECT_FALSE(link.MakeTMSCall("two\r\n", reply));
    // The failure is reported as a receive failure and counted as one recovery on the host, and
    // the command is never answered.
    EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::ReceiveFailed);
    EXPECT_NE(link.LastFailure().text.find("keeps sending data nobody asked for"),
              std::string::npos);
    EXPECT_EQ(host_.recoveries, 1);
    link.CloseSocket();
}

// --- Enciphered bodies -----------------------------------------------------------------------

std::string Encipher(const std::string& password, const std::string& status,
                     const std::string& plain) {
    // Builds a reply the way the link deciphers one. The Blowfish key is the raw MD5 digest of the
    // password bytes as given, and the padded ciphertext is Base64-encoded.
    Md5Digest d = Md5(password);
    Blowfish bf(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    std::string b64 = Base64Encode(bf.EncryptPadded(plain));
    // After the status line, the Base64 text is cut into lines of at most 76 characters, each
    // ended by CRLF, followed by the ".\r\n" terminator. For example, 200 Base64 characters give
    // lines of 76, 76 and 48.
    std::string out = status + "\r\n";
    for (std::size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out + ".\r\n";
}

TEST_F(LineLink, cipherOnDeciphersMultiRecordBodies) {
    // The expected plaintext is UTF-8, while the enciphered body below holds single-byte wire code
    // page text. The call succeeds only if the link converts the deciphered body back.
    const std::string plain = "{G1};Group \xC3\xA9t\xC3\xA9;2\r\n{G2};Depot;0";
    // The password travels in the wire code page: its MD5 is over those bytes.
    const std::string wirePassword = "caf\xE9";
    const std::string enciphered =
        Encipher(wirePassword, "+OK 2 Records", "{G1};Group \xE9t\xE9;2\r\n{G2};Depot;0");
    // A one-record reply whose status reads "1 Record".
    const std::string singular = Encipher(wirePassword, "+OK 1 Record", "{G1};x;1");
    ScriptedServer server([&](Peer& p) {
        p.Greet();
        p.ReadLine();
        p.Send(enciphered);  // cipher still off: its Base64 line is no two records
        p.ReadLine();
        // The same enciphered reply in 3-byte slices, so Base64 lines and the terminator arrive
        // split.
        p.Send(enciphered, 3);
        p.ReadLine();
        p.Send(singular);
        p.ReadLine();
        p.Send("+OK 2 Records\r\nnot;base64\r\n.\r\n");
        p.WaitForClientClose();
    });
    CTmsLink link(host_, Options(), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply;
    // Without a key, the single Base64 line counts as one record against the two announced, so the
    // reply is reported as damaged.
    EXPECT_FALSE(link.MakeTMSCall("ggrp\r\n", reply));
    EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::DamagedReply);
    EXPECT_FALSE(link.ReplyCipherOn());

    // The key is given as UTF-8 while Encipher hashed the wire code page bytes. Success shows the
    // link converts the password before taking its MD5.
    link.SetReplyKey("caf\xC3\xA9");
    EXPECT_TRUE(link.ReplyCipherOn());
    ASSERT_TRUE(link.MakeTMSCall("ggrp\r\n", reply));
    // The deciphered body is returned between the status line and the terminator, with a CRLF
    // added after its last record.
    EXPECT_EQ(reply, "+OK 2 Records\r\n" + plain + "\r\n.\r\n");

    ASSERT_TRUE(link.MakeTMSCall("gone\r\n", reply));
    // Even with the cipher on, this "1 Record" reply is returned exactly as received, Base64 lines
    // and all.
    EXPECT_EQ(reply, singular);

    // With the cipher on, a body that is not Base64 fails the call.
    EXPECT_FALSE(link.MakeTMSCall("ggrp\r\n", reply));
}

// A body deciphered as it arrives fails only once the whole reply is in: a bad one is reported
// as undecipherable (not as a time-out or stray bytes) and the next call gets its own reply; a
// reply cut short leaves the bytes as received, not plaintext.
TEST_F(LineLink, encipheredReplyFailingWhileItArrives) {
    std::string lines;
    // 700 lines of 78 bytes make 54600 bytes, so every case spans dozens of 997-byte writes.
    for (int i = 0; i < 700; ++i) lines += std::string(76, 'Q') + "\r\n";
    const std::string status = "+OK 9 Records\r\n";
    // Its first body line is not valid Base64, so deciphering fails near the start while most of
    // the reply is still to come.
    const std::string bad = status + "QUJD*EVG\r\n" + lines + ".\r\n";
    const std::string good = Encipher("pw", "+OK 2 Records", "{A};x;1\r\n{B};y;2");
    // Dropping the last 5 bytes removes the final "\r\n.\r\n", so the reply never ends and the
    // appended lines run on from its last Base64 line.
    const std::string cut = good.substr(0, good.size() - 5) + lines;
    struct Case {
        const char* name;
        std::string sent;
        bool closes;  // the server hangs up after sending
        LinkFailureKind kind;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"bad body in many reads", bad, false, LinkFailureKind::Undecipherable, "+OK 9 Records"},
        {"cut short", cut, false, LinkFailureKind::TimedOut,
         cut.substr(0, CTmsLink::kFailedReplyKept)},
        {"closed mid body", cut, true, LinkFailureKind::PeerClosed,
         cut.substr(0, CTmsLink::kFailedReplyKept)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            p.ReadLine();
            // The whole reply is sent in 997-byte writes with no pause between them.
            p.Send(c.sent, 997, 0ms);
            if (c.closes) return;
            if (c.kind == LinkFailureKind::Undecipherable) {
                p.ReadLine();
                // The next command gets a good reply, and the expected absence of "stray" traces
                // shows the rest of the bad body was consumed as part of the failed reply.
                p.Send(good);
            }
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options();
        // Bounds how long the cut-short case waits before it fails as TimedOut.
        o.replyTimeout = 500ms;
        TraceCapture traces;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        link.SetReplyKey("pw");
        std::string reply;
        EXPECT_FALSE(link.MakeTMSCall("gdev\r\n", reply));
        EXPECT_EQ(link.LastFailure().kind, c.kind) << link.LastFailure().text;
        EXPECT_EQ(reply, c.reply);
        if (c.kind == LinkFailureKind::Undecipherable) {
            EXPECT_TRUE(link.MakeTMSCall("gdev\r\n", reply));
            EXPECT_EQ(reply, "+OK 2 Records\r\n{A};x;1\r\n{B};y;2\r\n.\r\n");
            EXPECT_FALSE(traces.Has("stray")) << traces.All();
        }
        link.CloseSocket();
    }
}

// A large enciphered body is received ahead of the deciphering: whatever was read ahead when the
// reply ends or fails is neither lost nor taken for the next reply, and a stop, the bound or a
// close the reader saw first still end the call as they would without it; with runs of blocks
// deciphered on the worker thread or not.
TEST_F(LineLink, encipheredBodyReadAheadEndsCleanly) {
    std::string plain;
    for (int i = 0; plain.size() < 300000; ++i) plain += "{I" + std::to_string(i) + "};cpu;3;0\r\n";
    // Drops the last CRLF, since the deciphered reply is expected to end with one CRLF added
    // before the terminator.
    plain.resize(plain.size() - 2);
    const std::string big = Encipher("pw", "+OK 9000 Records", plain);
    // The last 3 bytes are ".\r\n"; without them the body never ends.
    const std::string open = big.substr(0, big.size() - 3);  // no terminator yet
    const std::string next = "+OK next\r\n";
    using K = LinkFailureKind;
    struct Case {
        const char* name;
        std::function<void(Peer&)> answer;  // to the first command
        bool stop;                          // Stop() while the reply arrives
        std::size_t bound;
        K kind;                 // of the first call
        bool secondAnswered;    // the second call gets "+OK next"
        std::string traceSeen;  // after both calls
    };
    // The server's part of a failed reply fits the socket buffers, so that none of it can
    // arrive after the next command and be taken for its reply.
    const std::string part = open.substr(0, 60000);
    const std::vector<Case> cases = {
        {"bytes after the reply", [&](Peer& p) { p.Send(big + "+OK unasked\r\n", 65536, 0ms); },
         false, 0, K::None, true, "stray bytes"},
        {"close right after the reply",
         [&](Peer& p) {
             p.Send(big, 65536, 0ms);
             p.Close();
         },
         false, 0, K::None, false, "LINK FAILURE peer-closed"},
        {"stopped", [&](Peer& p) { p.Send(part, 4096, 1ms); }, true, 0, K::Stopped, true,
         "LINK FAILURE stopped"},
        {"over the bound", [&](Peer& p) { p.Send(part, 8192, 0ms); }, false, 20000,
         K::ReplyTooLarge, true, "stray bytes before the command dropped"},
        {"time-out", [&](Peer& p) { p.Send(part, 8192, 0ms); }, false, 0, K::TimedOut, true,
         "LINK FAILURE timed-out"},
    };
    // Runs every case twice, with decipher runs of 0 and of 64 bytes, which makes 10 runs in all.
    for (const auto& [c, runBytes] : [&] {
             std::vector<std::pair<Case, std::size_t>> all;
             for (std::size_t runBytes : {std::size_t{0}, std::size_t{64}})
                 for (const Case& c : cases) all.emplace_back(c, runBytes);
             return all;
         }()) {
        SCOPED_TRACE(std::string(c.name) + ", decipher runs of " + std::to_string(runBytes));
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            p.ReadLine();
            c.answer(p);
            // An empty line means no second command came, as after the server closed in the second
            // case, so the script ends without answering.
            if (p.ReadLine().empty()) return;
            p.Send(next);
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options();
        // In the stop case the 20 s time-out cannot end the call within the 5 s checked below;
        // only Stop can.
        o.replyTimeout = c.stop ? 20000ms : 1000ms;
        if (c.bound != 0) o.maxReplyBytes = c.bound;
        // Read-ahead is set to 0 and the decipher run size to the value under test, so each case
        // runs with both run sizes.
        o.readAheadAfterBytes = 0;
        o.decipherRunBytes = runBytes;
        TraceCapture traces;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        link.SetReplyKey("pw");
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(200ms);
                link.Stop();
            });
        std::string reply;
        const auto start = Clock::now();
        EXPECT_EQ(link.MakeTMSCall("gdev\r\n", reply), c.kind == K::None);
        if (stopper.joinable()) stopper.join();
        if (c.stop) {
            EXPECT_LT(Clock::now() - start, 5000ms);
        }
        EXPECT_EQ(link.LastFailure().kind, c.kind) << link.LastFailure().text;
        if (c.kind == K::None) {
            EXPECT_EQ(reply, "+OK 9000 Records\r\n" + plain + "\r\n.\r\n");
        } else {
            // A failed reply is trimmed to its start, at most kFailedReplyKept bytes, whatever the
            // server had sent.
            EXPECT_LE(reply.size(), CTmsLink::kFailedReplyKept);
        }
        // Needed after the stop case, because a stopped link fails every call until the stop is
        // reset; the other cases are unaffected by it.
        link.ResetStop();
        EXPECT_EQ(link.MakeTMSCall("gnext\r\n", reply), c.secondAnswered)
            << link.LastFailure().text;
        if (c.secondAnswered) {
            EXPECT_EQ(reply, "+OK next");
        }
        // Only the first 4000 characters of the trace are printed on failure, because the traces
        // can be long.
        EXPECT_TRUE(traces.Has(c.traceSeen)) << traces.All().substr(0, 4000);
        link.CloseSocket();
    }
}

// --- Failures ----------------------------------------------------------------------------------

TEST_F(LineLink, wholeReplyTimeOutIsNotExtendedByArrivingData) {
    struct Case {
        const char* name;
        std::function<void(Peer&)> answer;
        std::string partial;
    };
    const std::vector<Case> cases = {
        {"silence", [](Peer&) {}, ""},
        {"partial_multi", [](Peer& p) { p.Send("+OK 5 Records\r\na;1\r\n"); },
         "+OK 5 Records\r\na;1\r\n"},
        {"trickle",
         [](Peer& p) {
             p.Send("+OK 500 Records\r\n");
             // About 100 lines at 20 ms intervals keep data coming for some 2 s. Send returns
             // false once the client has closed, which ends the loop early.
             for (int i = 0; i < 100 && p.Send("r;" + std::to_string(i) + "\r\n"); ++i)
                 std::this_thread::sleep_for(20ms);
         },
         ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](Peer& p) {
            p.Greet();
            p.ReadLine();
            c.answer(p);
            p.WaitForClientClose();
        });
        TmsLinkOptions o = Options();
        // The whole reply must arrive within 300 ms; data that keeps arriving must not restart
        // this clock.
        o.replyTimeout = 300ms;
        TraceCapture traces;
        CTmsLink link(host_, o, mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::string reply;
        auto start = Clock::now();
        EXPECT_FALSE(link.MakeTMSCall("ghist\r\n", reply)) << c.name;
        auto took = Clock::now() - start;
        // A 10 ms margin below the time-out allows for timer granularity; the upper bound catches
        // a time-out that is extended by each arriving read.
        EXPECT_GE(took, 290ms) << c.name;
        EXPECT_LT(took, 1500ms) << c.name;
        EXPECT_TRUE(traces.Has("ERROR : RECV2 : Socket Timeout")) << c.name;
        // An empty partial skips the check: silence leaves nothing, and the trickle's received
        // text varies from run to run.
        if (!c.partial.empty()) {
            EXPECT_EQ(reply, c.partial) << c.name;
        }
        link.CloseSocket();
    }
}

// Each way a connection or a call can fail has its own kind and text; a TCP connection that
// was made is never reported as "cannot connect".
TEST_F(LineLink, everyFailureSaysWhatHappened) {
    using K = LinkFailureKind;
    // Each field picks a failure, the kind and text it must produce, and the settings that provoke
    // it.
    struct Case {
        const char* name;
        // When atGreeting is true, the script also handles the connect exchange, starting with the
        // "\r\n" the link sends on connecting.
        std::function<void(Peer&)> script;  // from the greeting on when `atGreeting`
        bool atGreeting;
        K kind;
        std::string text;
        // The default bound is 1 MiB; only the over-the-bound case lowers it, to 4096.
        std::size_t bound = std::size_t{1} << 20;
        bool cipher = false;
    };
    const std::vector<Case> cases = {
        {"greeting never comes",
         [](Peer& p) {
             p.ReadLine();
             p.WaitForClientClose();
         },
         true, K::NoGreeting, ", but no greeting came within 300 ms"},
        {"closed before the greeting", [](Peer& p) { p.ReadLine(); }, true, K::NoGreeting,
         ", but the server closed the connection before its greeting"},
        {"greeting refused",
         [](Peer& p) {
             p.ReadLine();
             p.Send("-ERR server full\r\n");
             p.WaitForClientClose();
         },
         true, K::GreetingRefused, " refused the session: -ERR server full"},
        {"time-out",
         [](Peer& p) {
             p.ReadLine();
             p.Send("+OK 3 Records\r\na;1\r\n");
             p.WaitForClientClose();
         },
         false, K::TimedOut, "timed out: no complete reply to \"gdev\" within 300 ms"},
        {"peer closes mid reply",
         [](Peer& p) {
             p.ReadLine();
             p.Send("+OK 3 Records\r\na;1\r\n");
         },
         false, K::PeerClosed,
         "the server closed the connection before the end of the reply to \"gdev\""},
        {"over the bound",
         [](Peer& p) {
             p.ReadLine();
             // The 17-byte status line plus 6000 bytes passes the 4096-byte bound before any
             // terminator arrives.
             p.Send("+OK 300 Records\r\n" + std::string(6000, 'a'));
             p.WaitForClientClose();
         },
         false, K::ReplyTooLarge, "the reply to \"gdev\" is longer than the limit of 4096 bytes",
         4096},
        {"overlong status line",
         [](Peer& p) {
             p.ReadLine();
             // 9000 bytes with no CRLF go past the status-line limit of 8192 bytes, a limit
             // separate from maxReplyBytes.
             p.Send(std::string(9000, 'x'));
             p.WaitForClientClose();
         },
         false, K::ReplyTooLarge, "the reply to \"gdev\" has a status line longer than 8192 bytes"},
        {"undecipherable",
         [](Peer& p) {
             p.ReadLine();
             p.Send("+OK 2 Records\r\nnot;base64\r\n.\r\n");
             p.WaitForClientClose();
         },
         false, K::Undecipherable, "the reply to \"gdev\" could not be deciphered", 1u << 20, true},
        {"negative reply",
         [](Peer& p) {
             p.ReadLine();
             p.Send("-ERR no such device\r\n");
             p.WaitForClientClose();
         },
         false, K::Negative, "the server refused \"gdev\": -ERR no such device"},
        // Framed whole, but not what the status line announced: never taken as complete.
        {"records missing",
         [](Peer& p) {
             p.ReadLine();
             p.Send("+OK 3 Records\r\na;1\r\nb;2\r\n.\r\n");
             p.WaitForClientClose();
         },
         false, K::DamagedReply,
         "the reply to \"gdev\" is damaged: the reply holds 2 of the 3 records its status line "
         "announces"},
        {"enciphered records missing",
         [](Peer& p) {
             p.ReadLine();
             p.Send(Encipher("secret", "+OK 2 Records", "{A};Store 12;3"));
             p.WaitForClientClose();
         },
         false, K::DamagedReply, "the reply holds 1 of the 2 records", 1u << 20, true},
        {"enciphered body cut by a NUL",
         [](Peer& p) {
             p.ReadLine();
             p.Send(Encipher("secret", "+OK 2 Records",
                             std::string("{A};Store\0 12;3\r\n{B};Store 13;1", 31)));
             p.WaitForClientClose();
         },
         false, K::DamagedReply, "ends at a NUL byte after 9 bytes", 1u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](Peer& p) {
            if (!c.atGreeting) p.Greet();
            c.script(p);
        });
        TmsLinkOptions o = Options();
        o.replyTimeout = 300ms;
        o.maxReplyBytes = c.bound;
        TraceCapture traces;
        CTmsLink link(host_, o, mutex_);
        const bool connected = link.ConnectToServer("127.0.0.1", server.Port());
        std::string reply;
        if (!c.atGreeting) {
            ASSERT_TRUE(connected);
            EXPECT_EQ(link.LastFailure().kind, K::None);
            if (c.cipher) link.SetReplyKey("secret");
            EXPECT_FALSE(link.MakeTMSCall("gdev {1}\r\n", reply));
            // A reply that ended early leaves only its start behind.
            if (c.kind != K::Negative && c.kind != K::Undecipherable) {
                EXPECT_LE(reply.size(), CTmsLink::kFailedReplyKept);
                // The capacity check shows the buffer is released, not just cut to size.
                EXPECT_LE(reply.capacity(), CTmsLink::kFailedReplyKept + 64);
            }
        } else {
            EXPECT_FALSE(connected);
            // A greeting failure is still a TCP connection that was made, so the host's
            // connect-failure count stays at 0.
            EXPECT_EQ(host_.connectFailures, 0);  // not the tray's "cannot connect"
        }
        const LinkFailure f = link.LastFailure();
        EXPECT_EQ(f.kind, c.kind) << LinkFailureKindName(f.kind) << ": " << f.text;
        EXPECT_NE(f.text.find(c.text), std::string::npos) << f.text;
        EXPECT_EQ(f.text.find("cannot connect"), std::string::npos) << f.text;
        EXPECT_TRUE(traces.Has(std::string("LINK FAILURE ") + LinkFailureKindName(c.kind)))
            << traces.All();
        link.CloseSocket();
        // Clears the recorded failure so the next case starts from None.
        link.ClearLastFailure();
        EXPECT_EQ(link.LastFailure().kind, K::None);
    }
}

TEST_F(LineLink, stopEndsAWaitingReceiveAtOnce) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        // The link is stopped while it waits here, so this command is never answered.
        p.ReadLine();  // never answered
        p.ReadLine();  // sent while stopped: its Receive fails before any answer
        p.ReadLine();
        p.Send("+OK after reset\r\n");
        p.WaitForClientClose();
    });
    TmsLinkOptions o = Options();
    // A 20 s time-out means only Stop can end the call within 2 s.
    o.replyTimeout = 20000ms;
    CTmsLink link(host_, o, mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        link.Stop();
    });
    std::string reply;
    auto start = Clock::now();
    EXPECT_FALSE(link.MakeTMSCall("gwait\r\n", reply));
    EXPECT_LT(Clock::now() - start, 2000ms);
    stopper.join();
    EXPECT_EQ(link.LastFailure().kind, LinkFailureKind::Stopped);

    // Still stopped: a later call fails at once, until the stop is reset.
    start = Clock::now();
    // The command is still written, and the server reads it, but the call fails at once because
    // the link is still stopped.
    EXPECT_FALSE(link.MakeTMSCall("gagain\r\n", reply));
    EXPECT_LT(Clock::now() - start, 2000ms);
    link.ResetStop();
    // After the reset, this third command gets the answer the script sends last.
    EXPECT_TRUE(link.MakeTMSCall("gafter\r\n", reply));
    EXPECT_EQ(reply, "+OK after reset");
}

TEST_F(LineLink, mutexHeldPastTheWaitWritesOneDebugLine) {
    // A directory named after the process id, set as XDG_STATE_HOME, keeps the debug file out of
    // the user's state directory and away from parallel runs.
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("line_tests_" + std::to_string(::getpid()));
    std::filesystem::remove_all(state);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);

    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.WaitForClientClose();
    });
    TmsLinkOptions o = Options();
    o.mutexWait = 150ms;
    CTmsLink link(host_, o, mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply = "stale";
    {
        // The test thread holds the link's mutex for the whole call, so the link's wait for it
        // must run out.
        std::lock_guard held(*mutex_);
        auto start = Clock::now();
        EXPECT_FALSE(link.MakeTMSCall("gcmd\r\n", reply));
        // The call gives up only after mutexWait, 150 ms, with 10 ms slack.
        EXPECT_GE(Clock::now() - start, 140ms);
    }
    // The stale reply is cleared even though no command was sent.
    EXPECT_EQ(reply, "");
    link.CloseSocket();
    // Only the connect-time "\r\n" reached the server; the call's own command never did.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"\r\n"}));

    std::ifstream f(state / "torvin" / o.debugFileName, std::ios::binary);
    std::stringstream content;
    content << f.rdbuf();
    // The failure is written as a single CRLF-ended line to the debug file under the state
    // directory.
    EXPECT_EQ(content.str(), "Unable to make a TMS call. Could not get mutex: 258\r\n");
    std::filesystem::remove_all(state);
}

TEST_F(LineLink, oversizedCommandWarnsAndIsSentInFull) {
    // 5 bytes of "nnot " plus 8993 'x' plus CRLF make 9000 bytes, which is over the 8192-byte
    // command size the host is warned about.
    std::string command = "nnot " + std::string(9000 - 7, 'x') + "\r\n";
    ASSERT_EQ(command.size(), 9000u);
    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.ReadLine();
        p.Send("+OK stored\r\n");
        p.WaitForClientClose();
    });
    CTmsLink link(host_, Options(), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply;
    EXPECT_TRUE(link.MakeTMSCall(command, reply));
    ASSERT_EQ(host_.warnings.size(), 1u);
    // The warning carries the command size and the limit, and the command is still sent unchanged,
    // as checked at the end.
    EXPECT_EQ(host_.warnings[0], (std::pair<std::size_t, std::size_t>{9000, 8192}));
    link.CloseSocket();
    auto commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[1], command);
}

TEST_F(LineLink, peerClosingMidReplyFails) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing", ""},
        {"line_without_end", "+OK 12 devic"},
        {"fewer_records_than_announced", "+OK 4 Records\r\na;1\r\nb;2\r\n"},
        {"terminator_cut", "+OK 2 Records\r\na;1\r\nb;2\r\n."},
    };
    for (const auto& [name, partial] : cases) {
        // The init-capture copies the structured binding, which a lambda cannot capture directly
        // before C++20.
        ScriptedServer server([&, bytes = partial](Peer& p) {
            p.Greet();
            p.ReadLine();
            p.Send(bytes);
            std::this_thread::sleep_for(10ms);
            p.Close();
        });
        TraceCapture traces;
        CTmsLink link(host_, Options(), mutex_);
        ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
        std::string reply;
        EXPECT_FALSE(link.MakeTMSCall("gdev\r\n", reply)) << name;
        // Every way the server can close before the reply ends, including before any reply byte,
        // is traced as RECV1.
        EXPECT_TRUE(traces.Has("ERROR : RECV1")) << name << traces.All();
    }
}

TEST_F(LineLink, sendOnAClosedConnectionRecovers) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.Close();
    });
    CTmsLink link(host_, Options(), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    // Waits for the script to end, so the server side is already closed.
    server.Commands();  // the server has closed
    // The pause gives the client time to see the close before the send.
    std::this_thread::sleep_for(20ms);
    std::string reply;
    EXPECT_FALSE(link.MakeTMSCall("gcmd\r\n", reply));
    // The failed send is reported as exactly one recovery, and afterwards the link no longer
    // reports the network as busy.
    EXPECT_EQ(host_.recoveries, 1);
    EXPECT_FALSE(link.NetworkBusy());
}

TEST_F(LineLink, serverNotListening) {
    // Binding to port 0 gets a free loopback port; closing the socket leaves nothing listening on
    // it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);  // the port is free again: nobody listens

    TraceCapture traces;
    CTmsLink link(host_, Options(), mutex_);
    EXPECT_FALSE(link.ConnectToServer("127.0.0.1", ntohs(a.sin_port)));
    // Only a refused TCP connection counts as a connect failure, and its text names the address,
    // the port and the system error.
    EXPECT_EQ(host_.connectFailures, 1);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(traces.Has("CONN : connect: Connection refused")) << traces.All();
    const LinkFailure f = link.LastFailure();
    EXPECT_EQ(f.kind, LinkFailureKind::ConnectFailed);
    EXPECT_EQ(f.text, "cannot connect to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                          ": Connection refused");

    std::string reply;
    // With no connection, a call fails before anything is sent and traces that no socket could be
    // created.
    EXPECT_FALSE(link.MakeTMSCall("gcmd\r\n", reply));
    EXPECT_TRUE(traces.Has("ERROR: CTorvinConnectionThread::Send - unable to create socket"));
}

TEST_F(LineLink, negativeGreetingLeavesTheSocketClosed) {
    ScriptedServer server([](Peer& p) {
        p.ReadLine();
        p.Send("-ERR server full\r\n");
        p.WaitForClientClose();
    });
    CTmsLink link(host_, Options(), mutex_);
    EXPECT_FALSE(link.ConnectToServer("127.0.0.1", server.Port()));
    EXPECT_FALSE(link.IsConnected());
    // A refusal in the greeting ends the connect attempt but is not counted as a connect failure,
    // because the TCP connection was made.
    EXPECT_EQ(host_.connectFailures, 0);
}

TEST_F(LineLink, tracesShowCommandsWithSecretsMasked) {
    ScriptedServer server([](Peer& p) {
        p.Greet();
        p.ReadLine();
        p.Send("-ERR password too short\r\n");
        p.WaitForClientClose();
    });
    TraceCapture traces;
    CTmsLink link(host_, Options(), mutex_);
    ASSERT_TRUE(link.ConnectToServer("127.0.0.1", server.Port()));
    std::string reply;
    // The command carries two secret arguments after the command word.
    EXPECT_FALSE(link.MakeTMSCall("CHANGEPASSWORD2 Fresh9x Older7y\r\n", reply));
    EXPECT_EQ(reply, "-ERR password too short");
    const std::string all = traces.All();
    // Each trace line shows the command with every argument masked as "****", while the server
    // still receives the command unchanged.
    EXPECT_TRUE(traces.Has("MakeTMSCall called with cmd=CHANGEPASSWORD2 **** ****")) << all;
    EXPECT_TRUE(traces.Has("ERROR: Receive (CHANGEPASSWORD2 **** ****) returned FALSE")) << all;
    // A negative reply fails the call but is still returned whole, without its CRLF.
    EXPECT_TRUE(traces.Has("ERROR : RECV5 - did not find 'OK'")) << all;
    EXPECT_EQ(all.find("Fresh9x"), std::string::npos) << all;
    EXPECT_EQ(all.find("Older7y"), std::string::npos) << all;
    link.CloseSocket();
    EXPECT_EQ(server.Commands()[1], "CHANGEPASSWORD2 Fresh9x Older7y\r\n");
}

TEST_F(LineLink, emptyCommandIsRefused) {
    TraceCapture traces;
    CTmsLink link(host_, Options(), mutex_);
    std::string reply = "old";
    // Refused before any connection is needed; the old reply is cleared.
    EXPECT_FALSE(link.MakeTMSCall("", reply));
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(traces.Has("ERROR: CTorvinConnectionThread::MakeTMSCall - empty command"));
}

// --- The socket wrapper ----------------------------------------------------------------------

TEST(WSocket, connectErrorsCarryCodeAndText) {
    CWSocket s;
    s.Create();
    try {
        // The third argument is the local address to bind; an unresolvable one throws EINVAL with
        // a non-empty text.
        s.Connect("127.0.0.1", 1, "no-such-host.invalid");
        FAIL() << "an unresolvable local address must throw";
    } catch (const CWSocketException& e) {
        EXPECT_EQ(e.Code(), EINVAL);
        EXPECT_FALSE(e.ErrorText().empty());
    }
    CWSocket t;
    t.Create();
    // An unresolvable remote host throws as well.
    EXPECT_THROW(t.Connect("no-such-host.invalid", 5001), CWSocketException);
    EXPECT_FALSE(CWSocket{}.IsCreated());
    // System error texts are bounded at 4096 bytes, and error code 0 has no text.
    EXPECT_LE(SystemErrorText(ECONNREFUSED).size(), 4096u);
    EXPECT_EQ(SystemErrorText(0), "");
}

TEST(WSocket, bindsTheLocalAddressAndReportsAPeerClose) {
    ScriptedServer server([](Peer& p) {
        p.Send("hi");
        p.Close();
    });
    CWSocket s;
    s.Create();
    // Connects to "localhost" while binding the local side to 127.0.0.1.
    s.Connect("localhost", server.Port(), "127.0.0.1");
    char buf[8];
    std::size_t got = s.Receive(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, got), "hi");
    try {
        s.Receive(buf, sizeof buf);
        FAIL() << "a closed peer must throw";
    } catch (const CWSocketException& e) {
        // A peer close surfaces as an exception with code 0 rather than a system error.
        EXPECT_EQ(e.Code(), 0);
    }
    s.Close();
    // After Close, the socket reports that it is no longer created.
    EXPECT_FALSE(s.IsCreated());
}

}  // namespace
}  // namespace torvin
