// Reply framing, body deciphering and secret masking, as pure functions over bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "connection/reply_assembler.h"
#include "connection/tms_link.h"

namespace torvin {
namespace {

using Status = ReplyAssembler::Status;

struct FramingCase {
    const char* name;
    std::string bytes;
    ReplyKind kind;
    std::string reply;
    std::size_t stray;
};

std::vector<FramingCase> FramingCases() {
    const std::string multi = "+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n";
    return {
        {"single_ok", "+OK hello world\r\n", ReplyKind::SingleLine, "+OK hello world", 0},
        {"error", "-ERR no such device\r\n", ReplyKind::SingleLine, "-ERR no such device", 0},
        {"challenge", "+ 8f2a91c4\r\n", ReplyKind::SingleLine, "+ 8f2a91c4", 0},
        {"zero_records", "+OK 0 Records\r\n", ReplyKind::ZeroRecords, "+OK 0 Records", 0},
        {"no_records", "+OK No Records found\r\n", ReplyKind::NoRecords, "+OK No Records found", 0},
        {"bare_lf", "+OK done\n", ReplyKind::SingleLine, "+OK done", 0},
        {"error_mentioning_record", "-ERR Record locked\r\n", ReplyKind::SingleLine,
         "-ERR Record locked", 0},
        {"multi", multi, ReplyKind::MultiRecord, multi, 0},
        {"ten_records_is_not_zero", "+OK 10 Records\r\nx;1\r\n.\r\n", ReplyKind::MultiRecord,
         "+OK 10 Records\r\nx;1\r\n.\r\n", 0},
        {"singular_record_is_multi", "+OK 1 Record\r\nx;1\r\n.\r\n", ReplyKind::MultiRecord,
         "+OK 1 Record\r\nx;1\r\n.\r\n", 0},
        {"multi_without_records", "+OK 3 Records\r\n.\r\n", ReplyKind::MultiRecord,
         "+OK 3 Records\r\n.\r\n", 0},
        {"record_line_starting_with_dot", "+OK 1 Records\r\n.5;x\r\n..\r\n.\r\n",
         ReplyKind::MultiRecord, "+OK 1 Records\r\n.5;x\r\n..\r\n.\r\n", 0},
        // Bytes after the end belong to no reply.
        {"single_then_next_reply", "+OK one\r\n+OK two\r\n", ReplyKind::SingleLine, "+OK one", 9},
        {"zero_records_then_dot", "+OK 0 Records\r\n.\r\n", ReplyKind::ZeroRecords, "+OK 0 Records",
         3},
        {"multi_then_next_reply", multi + "+OK x\r\n", ReplyKind::MultiRecord, multi, 7},
    };
}

// Feeds `bytes` cut at the given offsets (ascending) and checks the outcome.
void ExpectFramed(const FramingCase& c, const std::vector<std::size_t>& cuts) {
    ReplyAssembler a;
    std::size_t from = 0;
    std::vector<std::size_t> all = cuts;
    all.push_back(c.bytes.size());
    for (std::size_t to : all) {
        a.Feed(std::string_view(c.bytes).substr(from, to - from));
        from = to;
    }
    std::string where;
    for (auto cut : cuts) where += std::to_string(cut) + " ";
    ASSERT_EQ(a.GetStatus(), Status::Complete) << c.name << " cut at " << where;
    EXPECT_EQ(a.Kind(), c.kind) << c.name << " cut at " << where;
    EXPECT_EQ(a.Reply(), c.reply) << c.name << " cut at " << where;
    EXPECT_EQ(a.StrayBytes(), c.stray) << c.name << " cut at " << where;
}

TEST(ReplyFraming, sameReplyWhateverTheSplit) {
    for (const auto& c : FramingCases()) {
        ExpectFramed(c, {});
        for (std::size_t i = 0; i <= c.bytes.size(); ++i) {
            for (std::size_t j = i; j <= c.bytes.size(); ++j) ExpectFramed(c, {i, j});
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.bytes.size(); ++i) everyByte.push_back(i);
        ExpectFramed(c, everyByte);
    }
}

TEST(ReplyFraming, incompleteUntilTheLastByte) {
    for (const auto& c : FramingCases()) {
        if (c.stray != 0) continue;
        ReplyAssembler a;
        for (std::size_t i = 0; i + 1 < c.bytes.size(); ++i)
            ASSERT_EQ(a.Feed(c.bytes.substr(i, 1)), Status::Incomplete) << c.name << " at " << i;
        EXPECT_EQ(a.Feed(c.bytes.substr(c.bytes.size() - 1)), Status::Complete) << c.name;
    }
}

TEST(ReplyFraming, bytesAfterCompletionAreStray) {
    ReplyAssembler a;
    ASSERT_EQ(a.Feed("+OK a\r\n"), Status::Complete);
    EXPECT_EQ(a.Feed("+OK late\r\n"), Status::Complete);
    EXPECT_EQ(a.Reply(), "+OK a");
    EXPECT_EQ(a.StrayBytes(), 10u);
    EXPECT_EQ(a.StrayPreview(), "+OK late\r\n");
}

// A batch's replies back to back, cut anywhere: each reply whole, in order, nothing stray, and
// the bytes of the next reply (up to one read's worth) carried over to it.
TEST(ReplyFraming, followingRepliesAreKeptForTheNextWhateverTheSplit) {
    const std::vector<std::string> replies = {"+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n", "+OK one\r\n",
                                              "-ERR no such device\r\n", "+OK 0 Records\r\n",
                                              "+OK 1 Records\r\n.5;x\r\n.\r\n"};
    const std::vector<std::string> expected = {replies[0], "+OK one", "-ERR no such device",
                                               "+OK 0 Records", replies[4]};
    std::string stream;
    for (const auto& r : replies) stream += r;
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        // round 0: the whole stream in one read; 1: one byte per read; then random slices.
        std::vector<std::string> reads;
        for (std::size_t i = 0; i < stream.size();) {
            std::size_t n = round == 0 ? stream.size() : round == 1 ? 1 : 1 + rng() % 24;
            n = std::min(n, stream.size() - i);
            reads.push_back(stream.substr(i, n));
            i += n;
        }
        std::size_t next = 0;
        std::string carry;
        std::vector<std::string> got;
        while (got.size() < replies.size()) {
            ReplyAssembler a;
            a.KeepFollowing(true);
            if (!carry.empty()) a.Feed(std::exchange(carry, {}));
            while (a.GetStatus() == Status::Incomplete && next < reads.size())
                a.Feed(reads[next++]);
            ASSERT_EQ(a.GetStatus(), Status::Complete) << "round " << round;
            EXPECT_EQ(a.StrayBytes(), 0u);
            carry = a.TakeFollowing();
            EXPECT_LE(carry.size(), round == 0 ? stream.size() : 24u);
            got.push_back(a.TakeReply());
        }
        EXPECT_EQ(got, expected) << "round " << round;
        EXPECT_TRUE(carry.empty());
        EXPECT_EQ(next, reads.size());
    }
}

TEST(ReplyFraming, peerCloseBeforeTheEndFails) {
    const std::vector<std::pair<const char*, std::string>> partial = {
        {"nothing", ""},
        {"line_without_end", "+OK partial answer"},
        {"cr_without_lf", "+OK partial answer\r"},
        {"fewer_records_than_announced", "+OK 3 Records\r\na;b\r\n"},
        {"terminator_cut", "+OK 2 Records\r\na;b\r\nc;d\r\n.\r"},
    };
    for (const auto& [name, bytes] : partial) {
        ReplyAssembler a;
        a.Feed(bytes);
        ASSERT_EQ(a.GetStatus(), Status::Incomplete) << name;
        EXPECT_EQ(a.PeerClosed(), Status::Failed) << name;
        EXPECT_FALSE(a.Error().empty()) << name;
        EXPECT_EQ(a.Reply(), bytes) << name << ": the partial bytes stay visible";
    }
    ReplyAssembler done;
    done.Feed("+OK fine\r\n");
    EXPECT_EQ(done.PeerClosed(), Status::Complete);
}

TEST(ReplyFraming, replyLargerThanTheBoundFails) {
    ReplyAssembler line(16);
    EXPECT_EQ(line.Feed(std::string(17, 'x')), Status::Failed);

    ReplyAssembler multi(32);
    EXPECT_EQ(multi.Feed("+OK 9 Records\r\n"), Status::Incomplete);
    EXPECT_EQ(multi.Feed("aaaaaaaaaa;bbbbbbbbbb\r\n"), Status::Failed);
    EXPECT_EQ(multi.Feed(".\r\n"), Status::Failed);

    ReplyAssembler longLine(9);
    EXPECT_EQ(longLine.Feed("+OK 1234\r\n"), Status::Failed);

    // Stray bytes do not count against the bound.
    ReplyAssembler exact(10);
    EXPECT_EQ(exact.Feed("+OK 1234\r\n+OK more bytes\r\n"), Status::Complete);
    EXPECT_EQ(exact.Reply(), "+OK 1234");
}

// An endless reply never makes the buffer hold or reserve more than the bound, whatever the
// chunk sizes and the capacity the caller lends.
TEST(ReplyFraming, boundIsCheckedBeforeTheBytesAreKept) {
    const std::string line = "{11111111-2222-3333-4444-555555555555};Store;1;2;3\r\n";
    for (std::size_t bound : {std::size_t{100000}, std::size_t{1} << 20, std::size_t{3000001}}) {
        for (std::size_t chunk : {std::size_t{1000}, std::size_t{8192}, std::size_t{65536}}) {
            for (std::size_t lent : {std::size_t{0}, std::size_t{20000}}) {
                SCOPED_TRACE(std::to_string(bound) + " " + std::to_string(chunk) + " " +
                             std::to_string(lent));
                std::string storage;
                storage.reserve(lent);
                ReplyAssembler a(bound, std::move(storage));
                std::string body;
                while (body.size() < chunk) body += line;
                body.resize(chunk);
                ASSERT_EQ(a.Feed("+OK 99999 Records\r\n"), Status::Incomplete);
                std::size_t fed = 0;
                while (a.GetStatus() == Status::Incomplete && fed < 4 * bound) {
                    a.Feed(body);
                    fed += body.size();
                }
                ASSERT_EQ(a.GetStatus(), Status::Failed);
                EXPECT_EQ(a.GetFault(), ReplyAssembler::Fault::TooLarge);
                EXPECT_LE(a.Reply().size(), bound);
                EXPECT_LE(a.Reply().capacity(), std::max(bound, lent) + 64);
            }
        }
    }
}

// No real status line comes near a few KiB: a longer one fails as soon as it is that long,
// not when the whole reply bound is reached.
TEST(ReplyFraming, overlongStatusLineFailsAtOnce) {
    const std::size_t limit = ReplyAssembler::kMaxStatusLineBytes;
    const std::string longest = "+OK " + std::string(limit - 6, 'x') + "\r\n";
    ASSERT_EQ(longest.size(), limit);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Status status;
    };
    const std::vector<Case> cases = {
        {"longest real line", {longest}, Status::Complete},
        {"one byte more", {"+" + longest}, Status::Failed},
        {"no line end yet", {std::string(limit + 1, 'x')}, Status::Failed},
        {"in small pieces", std::vector<std::string>(limit / 512 + 1, std::string(512, 'x')),
         Status::Failed},
        {"multi-record status line",
         {"+OK 1 Records " + std::string(limit, 'y') + "\r\n"},
         Status::Failed},
    };
    for (const Case& c : cases) {
        ReplyAssembler a(std::size_t{64} << 20);  // the reply bound is far away
        for (const std::string& chunk : c.chunks) a.Feed(chunk);
        EXPECT_EQ(a.GetStatus(), c.status) << c.name;
        if (c.status == Status::Failed) {
            EXPECT_EQ(a.GetFault(), ReplyAssembler::Fault::StatusLineTooLong) << c.name;
            EXPECT_LE(a.Reply().size(), limit + 512) << c.name;
        }
    }
}

TEST(ReplyFraming, resetStartsAFreshReply) {
    ReplyAssembler a;
    a.Feed("+OK 2 Records\r\na;b\r\n");
    a.Reset();
    EXPECT_EQ(a.Feed("-ERR x\r\n"), Status::Complete);
    EXPECT_EQ(a.Reply(), "-ERR x");
    EXPECT_EQ(a.StrayBytes(), 0u);
}

// A randomised cross-check: random records, random slices, same reply.
TEST(ReplyFraming, randomSlicesOfLargeReply) {
    std::mt19937 rng(42);
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "{" + std::to_string(rng()) + "};" + std::to_string(i) + ";.;\r\n";
    const std::string reply = "+OK 2000 Records\r\n" + body + ".\r\n";
    for (int round = 0; round < 20; ++round) {
        ReplyAssembler a;
        std::size_t pos = 0;
        while (pos < reply.size()) {
            std::size_t n = std::min<std::size_t>(1 + rng() % 300, reply.size() - pos);
            a.Feed(std::string_view(reply).substr(pos, n));
            pos += n;
        }
        ASSERT_EQ(a.GetStatus(), Status::Complete);
        EXPECT_EQ(a.Reply(), reply);
    }
}

// --- Deciphering -----------------------------------------------------------------------------

Blowfish KeyFor(const std::string& password) {
    Md5Digest d = Md5(password);
    return Blowfish(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// As the server sends it: NUL-padded plaintext, Blowfish-ECB, Base64 in lines of 76.
std::string Encipher(const Blowfish& bf, const std::string& status, const std::string& plain) {
    std::string b64 = Base64Encode(bf.EncryptPadded(plain));
    std::string out = status + "\r\n";
    for (std::size_t i = 0; i < b64.size(); i += 76) {
        if (i > 0) out += "\r\n";
        out += b64.substr(i, 76);
    }
    return out + "\r\n.\r\n";
}

TEST(ReplyDeciphering, roundTripAtEveryPaddingLength) {
    const Blowfish bf = KeyFor("secret");
    const std::string records = "{A1};Store 12;3;0\r\n{B2};Trailer \xE9;1;4\r\n{C3};x;y;z";
    for (std::size_t len = 1; len <= records.size(); ++len) {
        std::string plain = records.substr(0, len);
        std::string reply = Encipher(bf, "+OK 3 Records", plain);
        ASSERT_EQ(DecipherMultiRecordBody(reply, bf), DecipherResult::Deciphered) << len;
        EXPECT_EQ(reply, "+OK 3 Records\r\n" + plain + "\r\n.\r\n") << len;
    }
}

TEST(ReplyDeciphering, plaintextEndsAtItsFirstNul) {
    const Blowfish bf = KeyFor("pw");
    std::string plain("a;b\r\nc;d", 8);
    plain += std::string("\0garbage", 8);
    std::string reply = Encipher(bf, "+OK 2 Records", plain);
    ASSERT_EQ(DecipherMultiRecordBody(reply, bf), DecipherResult::Deciphered);
    EXPECT_EQ(reply, "+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n");
}

TEST(ReplyDeciphering, repliesThatAreNotEncipheredStayAsReceived) {
    const Blowfish bf = KeyFor("pw");
    const std::vector<std::string> untouched = {
        // "Record" in the singular is never enciphered.
        Encipher(bf, "+OK 1 Record", "a;b"),
        // "Records" on a later line does not make the status line.
        "+OK 1 Record\r\nRecords\r\n.\r\n",
        // The status line ends at its LF, even a bare one.
        "+OK 3 Record\n+OK 3 Records\r\nQUJD\r\n.\r\n",
        "+OK 2 Records\r\nno terminator line",
    };
    for (std::string reply : untouched) {
        const std::string before = reply;
        EXPECT_EQ(DecipherMultiRecordBody(reply, bf), DecipherResult::NotEnciphered) << before;
        EXPECT_EQ(reply, before);
    }
}

TEST(ReplyDeciphering, emptyBodyGivesTheEmptySet) {
    const Blowfish bf = KeyFor("pw");
    for (std::string reply :
         {std::string("+OK 3 Records\r\n.\r\n"), std::string("+OK 3 Records\r\n\r\n\r\n.\r\n")}) {
        ASSERT_EQ(DecipherMultiRecordBody(reply, bf), DecipherResult::Deciphered);
        EXPECT_EQ(reply, "+OK 3 Records\r\n.\r\n");
    }
}

TEST(ReplyDeciphering, bodyThatIsNotBase64IsAnError) {
    const Blowfish bf = KeyFor("pw");
    for (std::string reply : {std::string("+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n"),
                              std::string("+OK 2 Records\r\nQUJD*EVG\r\n.\r\n")}) {
        EXPECT_EQ(DecipherMultiRecordBody(reply, bf), DecipherResult::BadBody);
        EXPECT_EQ(reply, "+OK 2 Records");
    }
}

// Deciphering as the pieces arrive gives what the whole reply deciphered gives: the same text,
// the same verdict on the body, the same bytes left for the next reply, at every split; and so
// when runs of blocks are handed to a worker thread as short as one block.
TEST(ReplyDeciphering, piecesGiveWhatTheWholeReplyGives) {
    const Blowfish bf = KeyFor("pw");
    const std::string records = "{A1};Store 12;3;0\r\n{B2};Trailer \xE9;1;4\r\n{C3};x;y;z";
    std::string withNul("a;b\r\nc;d", 8);
    withNul += std::string("\0garbage", 8);
    const std::string valid = Encipher(bf, "+OK 3 Records", records);
    // The first "\r\n." line ends the body, whatever follows it.
    const std::string early = Encipher(bf, "+OK 2 Records", "a;b");
    const std::string earlyEnd = early.substr(0, early.size() - 3) + ".x\r\nQUJD\r\n.\r\n";
    const std::vector<std::pair<const char*, std::string>> replies = {
        {"valid", valid},
        {"nul_ends_plaintext", Encipher(bf, "+OK 2 Records", withNul)},
        {"one_partial_block", Encipher(bf, "+OK 1 Records", "abc")},
        // Two whole blocks: the Base64 text ends in "==" and its last byte comes with the "=".
        {"whole_blocks_padded", Encipher(bf, "+OK 2 Records", "0;Off\r\n1;Running")},
        {"empty_body", "+OK 3 Records\r\n.\r\n"},
        {"blank_body_lines", "+OK 3 Records\r\n\r\n\r\n.\r\n"},
        {"body_ends_before_the_terminator", earlyEnd},
        {"not_base64", "+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n"},
        {"dot_inside_a_line", "+OK 2 Records\r\nQUJD.EVG\r\n.\r\n"},
        {"bad_padding", "+OK 2 Records\r\nQUI=QUJD\r\n.\r\n"},
        {"truncated_group", "+OK 2 Records\r\nQUJDR\r\n.\r\n"},
        {"bad_after_nul", Encipher(bf, "+OK 2 Records", withNul) + "*\r\n.\r\n"},
        {"singular_is_not_enciphered", Encipher(bf, "+OK 1 Record", "a;b")},
        {"bare_lf_status", "+OK 3 Records\nQUJD\r\n.\r\n"},
        {"then_next_reply", valid + "+OK 2 Records\r\nQU"},
        {"single_line", "-ERR no Records\r\n+OK"},
    };
    for (const auto& [name, bytes] : replies) {
        SCOPED_TRACE(name);
        ReplyAssembler whole;
        whole.KeepFollowing(true);
        ASSERT_EQ(whole.Feed(bytes), Status::Complete);
        std::string expected = whole.Reply();
        const DecipherResult verdict =
            whole.IsMulti() ? DecipherMultiRecordBody(expected, bf) : DecipherResult::NotEnciphered;
        const std::string following = whole.TakeFollowing();
        DecipherWorker worker(8);
        auto checkWith = [&](const std::vector<std::size_t>& cuts, const std::string& how,
                             DecipherWorker* w) {
            ReplyAssembler a;
            a.KeepFollowing(true);
            a.DecipherWith(&bf, w);
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                a.Feed(std::string_view(bytes).substr(from, to - from));
                from = to;
            }
            a.Feed(std::string_view(bytes).substr(from));
            ASSERT_EQ(a.GetStatus(), Status::Complete) << how;
            EXPECT_EQ(a.Reply(), expected) << how;
            EXPECT_EQ(a.Deciphering(), verdict) << how;
            // The link skips its code page pass only over a reply known to be ASCII.
            const bool ascii = std::all_of(expected.begin(), expected.end(),
                                           [](char ch) { return (ch & 0x80) == 0; });
            EXPECT_EQ(a.KnownAscii(), verdict != DecipherResult::NotEnciphered && ascii) << how;
            EXPECT_EQ(a.TakeFollowing(), following) << how;
        };
        auto check = [&](const std::vector<std::size_t>& cuts, const std::string& how) {
            for (DecipherWorker* w : {static_cast<DecipherWorker*>(nullptr), &worker})
                checkWith(cuts, how + (w ? " with a worker" : ""), w);
        };
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
            check({cut}, "cut at " + std::to_string(cut));
        // A piece may end a group the piece before it began and then begin another.
        if (bytes.size() <= 96) {
            for (std::size_t cut1 = 1; cut1 < bytes.size(); ++cut1)
                for (std::size_t cut2 = cut1 + 1; cut2 < bytes.size(); ++cut2)
                    check({cut1, cut2},
                          "cuts at " + std::to_string(cut1) + "," + std::to_string(cut2));
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < bytes.size(); ++i) everyByte.push_back(i);
        check(everyByte, "byte by byte");
    }
}

// A reply that fails while it is deciphered leaves the bytes received, as a reply kept whole
// would; the bound counts the bytes received, not the plaintext.
TEST(ReplyDeciphering, failedReplyLeavesWhatWasReceived) {
    const Blowfish bf = KeyFor("pw");
    std::string plain;
    while (plain.size() < 20000) plain += "{A1};Store 12;3;0\r\n";
    const std::string reply = Encipher(bf, "+OK 900 Records", plain);
    DecipherWorker worker(64);
    for (const auto& [bound, w] : std::vector<std::pair<std::size_t, DecipherWorker*>>{
             {0, nullptr},
             {64, nullptr},
             {5000, nullptr},
             {reply.size() - 1, nullptr},
             {5000, &worker},
             {reply.size() - 1, &worker},
         }) {
        SCOPED_TRACE(std::to_string(bound) + (w ? " with a worker" : ""));
        ReplyAssembler kept(bound), streamed(bound);
        streamed.DecipherWith(&bf, w);
        for (std::size_t i = 0; i < reply.size() - 1; i += 700) {
            const std::string_view piece = std::string_view(reply).substr(i, 700);
            kept.Feed(piece.substr(0, std::min(piece.size(), reply.size() - 1 - i)));
            streamed.Feed(piece.substr(0, std::min(piece.size(), reply.size() - 1 - i)));
        }
        EXPECT_EQ(streamed.GetStatus(), kept.GetStatus());
        EXPECT_EQ(streamed.GetFault(), kept.GetFault());
        EXPECT_EQ(streamed.Received(),
                  std::string_view(kept.Reply())
                      .substr(0, std::min(kept.Reply().size(), ReplyAssembler::kReceivedKept)));
        if (bound != 0) {
            EXPECT_LE(streamed.Reply().capacity(), std::max<std::size_t>(bound, 64));
        }
        EXPECT_EQ(streamed.PeerClosed(), Status::Failed);
        EXPECT_EQ(streamed.Error(), kept.PeerClosed() == Status::Failed ? kept.Error() : "");
    }
}

// Large bodies whose runs of blocks go to a worker while this thread deciphers others: the
// text, the end of the plaintext at its first NUL, the ASCII verdict and the bytes after the
// reply do not depend on which thread deciphered which block, nor on the piece sizes.
TEST(ReplyDeciphering, workerRunsGiveWhatTheWholeReplyGives) {
    const Blowfish bf = KeyFor("pw");
    std::string records;
    for (int i = 0; records.size() < 150000; ++i)
        records += "{I" + std::to_string(i) + "};Store " + std::to_string(i % 97) + ";3;0\r\n";
    records.resize(records.size() - 2);
    std::string lateNonAscii = records;
    lateNonAscii[lateNonAscii.size() - 40] = '\xE9';
    // A NUL ends the plaintext; the bytes after it are not text and do not count.
    std::string nulMid = records.substr(0, 70001);
    nulMid += '\0';
    nulMid += std::string(60000, '\xFF');
    std::string early = Encipher(bf, "+OK 9 Records", records);
    early = early.substr(0, early.size() - 5) + "\r\n.x\r\nQUJD\r\n.\r\n";
    const std::vector<std::pair<const char*, std::string>> replies = {
        {"ascii", Encipher(bf, "+OK 9 Records", records)},
        {"non_ascii_near_the_end", Encipher(bf, "+OK 9 Records", lateNonAscii)},
        {"nul_in_the_middle", Encipher(bf, "+OK 9 Records", nulMid)},
        {"not_base64_after_the_nul", Encipher(bf, "+OK 9 Records", nulMid).insert(120000, "*")},
        {"not_base64_near_the_end", Encipher(bf, "+OK 9 Records", records).insert(190000, "*")},
        {"body_ends_before_the_terminator", early},
        {"then_next_reply", Encipher(bf, "+OK 9 Records", records) + "+OK 2 Records\r\nQU"},
    };
    for (const auto& [name, bytes] : replies) {
        SCOPED_TRACE(name);
        ReplyAssembler whole;
        whole.KeepFollowing(true);
        ASSERT_EQ(whole.Feed(bytes), Status::Complete);
        std::string expected = whole.Reply();
        const DecipherResult verdict = DecipherMultiRecordBody(expected, bf);
        const bool ascii =
            verdict != DecipherResult::NotEnciphered &&
            std::all_of(expected.begin(), expected.end(), [](char ch) { return (ch & 0x80) == 0; });
        const std::string following = whole.TakeFollowing();
        for (std::size_t minRun : {8, 256, 32768}) {
            DecipherWorker worker(minRun);
            // One assembler for them all: Reset leaves nothing of the last reply behind, even
            // of one cut off halfway with a run out.
            ReplyAssembler a;
            a.KeepFollowing(true);
            a.DecipherWith(&bf, &worker);
            for (std::size_t piece : {3, 700, 8192, 100000}) {
                SCOPED_TRACE("runs from " + std::to_string(minRun) + ", pieces of " +
                             std::to_string(piece));
                a.Feed(std::string_view(bytes).substr(0, bytes.size() / 2));
                a.Reset();
                for (std::size_t i = 0; i < bytes.size(); i += piece)
                    a.Feed(std::string_view(bytes).substr(i, piece));
                ASSERT_EQ(a.GetStatus(), Status::Complete);
                EXPECT_TRUE(a.Reply() == expected);
                EXPECT_EQ(a.Deciphering(), verdict);
                EXPECT_EQ(a.KnownAscii(), ascii);
                EXPECT_EQ(a.TakeFollowing(), following);
            }
        }
    }
}

// A reply framed whole whose body does not hold what its status line announces is damaged,
// whatever the split and whether its body was enciphered: fewer records than counted, or a
// plaintext a NUL cut short before the padding. More records than counted, a status line that
// names no count, and the padding after the last record are not damage.
TEST(ReplyRecordCount, bodiesShortOfTheirStatusLineAreDamaged) {
    const Blowfish bf = KeyFor("pw");
    const std::string cutByNul("{A1};Store\0 12;3;0\r\n{B2};Trailer;1;4", 36);
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
        const char* why;  // part of the error of a damaged reply
    };
    const std::vector<Case> cases = {
        {"plain_whole", "+OK 2 Records\r\na;b\r\nc;d\r\n.\r\n", false, ""},
        {"plain_one_missing", "+OK 3 Records\r\na;b\r\nc;d\r\n.\r\n", true, "2 of the 3"},
        {"plain_none", "+OK 3 Records\r\n.\r\n", true, "0 of the 3"},
        {"plain_more_than_counted", "+OK 1 Records\r\na;b\r\nc;d\r\n.\r\n", false, ""},
        {"plain_singular", "+OK 1 Record\r\na;b\r\n.\r\n", false, ""},
        {"no_count", "+OK Records follow\r\na;b\r\n.\r\n", false, ""},
        {"enciphered_whole", Encipher(bf, "+OK 2 Records", "{A1};Store 12;3;0\r\n{B2};x;1;4"),
         false, ""},
        {"enciphered_one_missing", Encipher(bf, "+OK 2 Records", "{A1};Store 12;3;0"), true,
         "1 of the 2"},
        {"enciphered_empty", Encipher(bf, "+OK 2 Records", ""), true, "0 of the 2"},
        {"enciphered_cut_by_nul", Encipher(bf, "+OK 2 Records", cutByNul), true,
         "NUL byte after 10 bytes"},
        // The NUL after the last record is padding (up to a block of it).
        {"enciphered_nul_padding", Encipher(bf, "+OK 1 Records", std::string("a;b\0\0\0\0\0", 8)),
         false, ""},
    };
    DecipherWorker worker(8);
    for (const Case& c : cases) {
        for (DecipherWorker* w : {static_cast<DecipherWorker*>(nullptr), &worker}) {
            for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
                SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece) +
                             (w ? " with a worker" : ""));
                ReplyAssembler a;
                a.CheckRecordCount(true);
                // Plain bodies are read without the cipher, as before a login.
                if (c.name[0] == 'e') a.DecipherWith(&bf, w);
                for (std::size_t i = 0; i < c.bytes.size(); i += piece)
                    a.Feed(std::string_view(c.bytes).substr(i, piece));
                if (c.damaged) {
                    ASSERT_EQ(a.GetStatus(), Status::Failed);
                    EXPECT_EQ(a.GetFault(), ReplyAssembler::Fault::Damaged);
                    EXPECT_NE(a.Error().find(c.why), std::string::npos) << a.Error();
                    // Bytes after it still belong to no reply: a damaged reply ends where it
                    // was framed.
                    EXPECT_EQ(a.Feed("+OK next\r\n"), Status::Failed);
                } else {
                    EXPECT_EQ(a.GetStatus(), Status::Complete) << a.Error();
                }
            }
        }
    }
    // Off (the default), the count is not checked.
    ReplyAssembler unchecked;
    EXPECT_EQ(unchecked.Feed("+OK 3 Records\r\na;b\r\n.\r\n"), Status::Complete);
}

// --- Masking secrets in traces ---------------------------------------------------------------

TEST(MaskSecrets, passwordChangeAndChallengeResponseAreMaskedOtherCommandsAreNot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CHANGEPASSWORD2 N3w!pass 0ld-pass\r\n", "CHANGEPASSWORD2 **** ****\r\n"},
        {"CHANGEPASSWORD2 new old", "CHANGEPASSWORD2 **** ****"},
        {"changepassword2 new old\r\n", "changepassword2 **** ****\r\n"},
        {"CHANGEPASSWORD2 with blank old one\r\n", "CHANGEPASSWORD2 **** ****\r\n"},
        {"CHANGEPASSWORD2\r\n", "CHANGEPASSWORD2 **** ****\r\n"},
        {"CHANGEPASSWORD2X a b\r\n", "CHANGEPASSWORD2X a b\r\n"},
        // The response with the challenge it answers lets anyone test passwords offline.
        {"resp q1w2e3r4t5y6u7i8o9p0aa==\r\n", "resp ****\r\n"},
        {"RESP abc", "RESP ****"},
        {"response abc\r\n", "response abc\r\n"},
        {"auth user@example.com\r\n", "auth user@example.com\r\n"},
        {"gdev {1234} 7\r\n", "gdev {1234} 7\r\n"},
        {"\r\n", "\r\n"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

}  // namespace
}  // namespace torvin
