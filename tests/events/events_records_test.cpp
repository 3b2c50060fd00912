// Sticky-note and shipment records, the e-mail lookup with its cache, and the reply splitter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "events/event_record.h"
#include "events/user_email_cache.h"
#include "fake_server.h"

namespace torvin {
namespace {

using testing::FakeServer;
using testing::UserReply;

// Braced identifiers of the shape the parser accepts for users and instances; the two user ids
// differ only in their last group, so each gets its own gusr answer and its own cache entry.
const std::string kUser = "{11111111-2222-3333-4444-555555555555}";
const std::string kUser2 = "{11111111-2222-3333-4444-666666666666}";
const std::string kInst = "{AAAAAAAA-2222-3333-4444-555555555555}";

// One record line: id, time, user, instance and markup, then `rest`, which starts with its own
// separator. With the default rest, the fields after the markup are empty, Obj, Obj7, Metric,
// Device and t10.
std::string NoteLine(const std::string& id, const std::string& time, const std::string& user,
                     const std::string& instance, const std::string& markup,
                     const std::string& rest = ";;Obj;Obj7;Metric;Device;t10") {
    return id + ";" + time + ";" + user + ";" + instance + ";" + markup + rest + "\r\n";
}

// The count in the status line is the letter n, so the counts these tests expect come from the
// record lines themselves.
std::string Reply(const std::string& lines) {
    return "+OK n Records\r\n" + lines + ".\r\n";
}

// Captures trace lines for the life of the fixture.
class Traced : public ::testing::Test {
  protected:
    void SetUp() override {
        SetTraceCallback([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { SetTraceCallback(nullptr); }
    bool Traced_(std::string_view text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// ---- splitting ----

TEST(ReplySplitting, FieldsOfLines) {
    EXPECT_EQ(SplitReplyFields("1;2;3;").size(), 3u);
    EXPECT_EQ(SplitReplyFields("1;;3"), (std::vector<std::string_view>{"1", "", "3"}));
    // The status line is skipped and the fields of all record lines are joined in order. The
    // trailing ; of c;d; adds nothing, and e;f after the terminator is ignored.
    EXPECT_EQ(SplitReplyToFields("+OK 2 Records\r\na;b\r\nc;d;\r\n.\r\ne;f"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(SplitReplyToFields("x;y;z").empty());
}

// ---- sticky notes ----

class StickyNotes : public Traced {
  protected:
    void SetUp() override {
        Traced::SetUp();
        server.Answer("gusr " + kUser, UserReply(kUser, "ann@example.com"));
        server.Answer("gusr " + kUser2, UserReply(kUser2, "bob@example.com"));
    }
    int Parse(const std::string& reply) {
        return CEventUtils::ParseStickyNotes(server, reply, notes, cache);
    }
    FakeServer server;
    UserEmailCache cache;
    // Seeded with one placeholder so the tests can see that parsing clears the vector. A reply
    // without lines leaves it empty, and a failing reply leaves only the notes parsed before the
    // bad line.
    std::vector<StickyNoteRecord> notes{StickyNoteRecord{}};
};

TEST_F(StickyNotes, FieldsAndDecodedText) {
    ASSERT_EQ(Parse(Reply(NoteLine("7", "1/2/2021 1:05:09 PM", kUser, kInst,
                                   "<SN><MSG>a%3Bb<BR>second</MSG></SN>"))),
              1);
    const StickyNoteRecord& n = notes[0];
    EXPECT_EQ(n.noteId, 7);
    EXPECT_EQ(n.timeText, "1/2/2021 1:05:09 PM");
    // The time text is month first: 1/2/2021 1:05:09 PM is 2 January, and PM adds twelve hours,
    // giving 20210102130509.
    EXPECT_EQ(n.time, "20210102130509");
    EXPECT_EQ(n.userId, kUser);
    EXPECT_EQ(n.userEmail, "ann@example.com");
    EXPECT_EQ(n.instanceId, kInst);
    // %3B decodes to ; and <BR> to CRLF, and the SN and MSG tags are removed.
    EXPECT_EQ(n.text, "a;b\r\nsecond");
    EXPECT_EQ(n.objectName, "Obj");
    EXPECT_EQ(n.metricName, "Metric");
    EXPECT_EQ(n.deviceName, "Device");
    EXPECT_EQ(n.text10, "t10");
    EXPECT_TRUE(Traced_("ParseStickyNotes returned 1 stickynotes"));
}

TEST_F(StickyNotes, DateAloneIsPaddedObjectFallsBackEmptyTextDropped) {
    // Note 1 has a date only, and its empty object field falls back to Obj7 after it. Notes 2 to 4
    // have no markup, an empty message and an unclosed MSG; they are skipped without failing the
    // reply, hence a count of 1.
    const std::string reply =
        Reply(NoteLine("1", "1/2/2021", kUser, "", "<SN><MSG>x</MSG></SN>", ";;;Obj7;M;D;") +
              NoteLine("2", "1/2/2021 1:00:00 AM", kUser, "", "", ";;;;;;") +
              NoteLine("3", "1/2/2021 1:00:00 AM", kUser, "", "<SN><MSG></MSG></SN>") +
              NoteLine("4", "1/2/2021 1:00:00 AM", kUser, "", "<SN><MSG>broken</SN>"));
    ASSERT_EQ(Parse(reply), 1);
    EXPECT_EQ(notes[0].timeText, "1/2/2021 00:00:00");
    EXPECT_EQ(notes[0].time, "20210102000000");
    EXPECT_EQ(notes[0].objectName, "Obj7");
    EXPECT_TRUE(notes[0].instanceId.empty());
}

// A server keeps a tab typed into a note; the reply must still read (no failure, no reconnect).
TEST_F(StickyNotes, TabInTextIsKept) {
    ASSERT_EQ(Parse(Reply(
                  NoteLine("1", "1/2/2021 1:00:00 AM", kUser, kInst, "<SN><MSG>a\tb</MSG></SN>"))),
              1);
    EXPECT_EQ(notes[0].text, "a\tb");
}

TEST_F(StickyNotes, InvalidFieldsFailTheReplyAndKeepEarlierNotes) {
    const std::string good =
        NoteLine("1", "1/2/2021 1:00:00 AM", kUser, kInst, "<SN><MSG>ok</MSG></SN>");
    // Each bad line sits between two good notes. The user and instance cases use a date-only time,
    // so parsing gets past the timestamp to the field under test; month 13 and an empty time fail
    // the timestamp itself.
    const struct {
        std::string line;
        const char* trace;
    } cases[] = {
        {NoteLine("x", "1/2/2021 1:00:00 AM", kUser, kInst, "m"), "illegal id x"},
        {NoteLine("1", "1/2/2021 1:00:00 XX", kUser, kInst, "m"), "illegal timestamp 1/2"},
        {NoteLine("1", "13/2/2021 1:00:00 AM", kUser, kInst, "m"), "illegal timestamp tok="},
        {NoteLine("1", "", kUser, kInst, "m"), "illegal timestamp tok="},
        {NoteLine("1", "1/2/2021", "", kInst, "m"), "illegal userid"},
        {NoteLine("1", "1/2/2021", kUser + "}", kInst, "m"), "illegal userid"},
        {NoteLine("1", "1/2/2021", kUser, "{bad}", "m"), "illegal instance {bad}"},
        {NoteLine("1", "1/2/2021", kUser, kInst, "<SN>\x01</SN>"), "illegal message"},
        {NoteLine("1", "1/2/2021", kUser, kInst, "a\nb"), "illegal message"},
    };
    for (const auto& c : cases) {
        lines.clear();
        // The whole reply fails, yet the vector keeps the first good note and nothing from the bad
        // line on.
        EXPECT_EQ(Parse(Reply(good + c.line + good)), -1) << c.line;
        EXPECT_EQ(notes.size(), 1u) << c.line;
        EXPECT_TRUE(Traced_(std::string("ERROR: CEventUtils::ParseStickyNotes - ") + c.trace))
            << c.line;
    }
}

TEST_F(StickyNotes, OneLookupPerAuthorAndFailedLookupsRetried) {
    const std::string unknown = "{99999999-2222-3333-4444-555555555555}";
    const std::string reply =
        Reply(NoteLine("1", "1/2/2021", kUser, "", "<SN><MSG>a</MSG></SN>") +
              NoteLine("2", "1/2/2021", kUser, "", "<SN><MSG>b</MSG></SN>") +
              NoteLine("3", "1/2/2021", unknown, "", "<SN><MSG>c</MSG></SN>") +
              NoteLine("4", "1/2/2021", unknown, "", "<SN><MSG>d</MSG></SN>") +
              NoteLine("5", "1/2/2021", kUser2, "", "<SN><MSG>e</MSG></SN>"));
    ASSERT_EQ(Parse(reply), 5);
    // kUser is asked once, since its answer is cached for note 2. The unknown id is asked for each
    // of its notes because a failed lookup is not cached, so the cache ends with two entries.
    EXPECT_EQ(server.calls,
              (std::vector<std::string>{"gusr " + kUser + "\r\n", "gusr " + unknown + "\r\n",
                                        "gusr " + unknown + "\r\n", "gusr " + kUser2 + "\r\n"}));
    EXPECT_EQ(notes[2].userEmail, "unknown");
    EXPECT_EQ(notes[4].userEmail, "bob@example.com");
    EXPECT_TRUE(Traced_("ERROR: CEventUtils::GetUserEmail - unknown email " + unknown));
    EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(StickyNotes, NoLineEndsNoNotes) {
    // Without CRLF there is no record line, so nothing is parsed, no lookup is made and the
    // placeholder is gone.
    EXPECT_EQ(Parse("1;1/2/2021;" + kUser + ";;<SN><MSG>a</MSG></SN>"), 0);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(server.calls.empty());
}

// ---- e-mail lookup ----

TEST(UserEmail, ShortReplyAndNonIdentifierAreUnknown) {
    FakeServer server;
    UserEmailCache cache;
    // The only record has two fields while the address is the third, so the reply is too short and
    // the previous value becomes unknown.
    server.Answer("gusr", "+OK\r\n" + kUser + ";only\r\n.\r\n");
    std::string email = "old";
    EXPECT_FALSE(GetUserEmail(server, kUser, email, cache));
    EXPECT_EQ(email, "unknown");
    // Text from a record that could add a command to the line is never sent.
    EXPECT_FALSE(GetUserEmail(server, "{x}\nDSN 5", email, cache));
    // Only the first lookup reached the server: the id with a line break was refused before any
    // call, and neither failure was cached.
    EXPECT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(UserEmail, ConcurrentLookupsShareTheCache) {
    struct Server : IServerCall {
        bool Call(const std::string& command, std::string& reply) override {
            // substr(5, 38) skips gusr and its space and takes the 38-character braced id, so each
            // reply echoes the id asked for.
            reply = UserReply(command.substr(5, 38), "u@example.com");
            return true;
        }
    } server;
    UserEmailCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::string id = kUser;
                // Only the second character varies, over digits 0 to 9, so 800 lookups from four
                // threads name ten distinct ids and the cache must end with exactly ten entries.
                id[1] = static_cast<char>('0' + i % 10);
                std::string email;
                EXPECT_TRUE(GetUserEmail(server, id, email, cache));
                EXPECT_EQ(email, "u@example.com");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cache.Size(), 10u);
}

TEST(UserEmail, ArchiveRoundTripAndMalformedArchives) {
    UserEmailCache a;
    a.Store(kUser, "ann@example.com");
    a.Store(kUser2, "with\nline;and:colon");
    std::stringstream s;
    a.Write(s);
    UserEmailCache b;
    ASSERT_TRUE(b.Read(s));
    EXPECT_EQ(b.Find(kUser2).value_or(""), "with\nline;and:colon");
    EXPECT_EQ(b.Size(), 2u);

    // Each archive is empty, starts with no number or a huge one, promises more entries than
    // follow, or has an entry shorter than its stated length. Each must fail and leave the cache
    // empty, so no partial entry is kept.
    for (const char* bad :
         {"", "2\n3:abc\n", "1\n99999999:x\n", "1\n3:abc\n3:de", "x\n", "99999999999\n"}) {
        UserEmailCache c;
        std::stringstream in(bad);
        EXPECT_FALSE(c.Read(in)) << bad;
        EXPECT_EQ(c.Size(), 0u) << bad;
    }
}

// ---- shipments ----

TEST(Shipments, FieldsAndIllegalId) {
    std::vector<ShipmentRecord> s;
    ASSERT_EQ(CEventUtils::ParseShipmentRecord(
                  "+OK 2 Records\r\n5;PO123;S1;S2;D1;D2;Cust;extra\r\n6;PO9\r\n.\r\n", s),
              2);
    EXPECT_EQ(s[0].eventId, 5);
    EXPECT_EQ(s[0].poNumber, "PO123");
    EXPECT_EQ(s[0].supplier2, "S2");
    EXPECT_EQ(s[0].distributor1, "D1");
    EXPECT_EQ(s[0].customer, "Cust");
    EXPECT_TRUE(s[1].customer.empty());
    // -5 is an illegal id, so the reply fails; the vector was cleared first and holds only the
    // record before it.
    EXPECT_EQ(CEventUtils::ParseShipmentRecord("+OK\r\n5;a\r\n-5;b\r\n.\r\n", s), -1);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(CEventUtils::ParseShipmentRecord("+OK 0 Records\r\n", s), 0);
}

}  // namespace
}  // namespace torvin
