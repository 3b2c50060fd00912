// The four tree record parsers: field mapping, every field check with its trace, framing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/trace.h"
#include "connection/tree_records.h"
#include "events/event_record.h"

namespace torvin {
namespace {

// A 38-character braced identifier that passes the identifier check in every parser.
const std::string kId = "{11111111-2222-3333-4444-555555555555}";
// A second valid identifier, so the two records of one reply can be told apart.
const std::string kId2 = "{AAAAAAAA-2222-3333-4444-555555555555}";

// Wraps record lines in the framing the parsers read: a status line with the count, each record
// ended by "\r\n", then a "." line. For example {"a"} gives "+OK 1 Records\r\na\r\n.\r\n".
std::string Reply(const std::vector<std::string>& lines) {
    std::string r = "+OK " + std::to_string(lines.size()) + " Records\r\n";
    for (const auto& l : lines) r += l + "\r\n";
    return r + ".\r\n";
}

// Captures trace lines for one test.
class TraceCapture {
  public:
    TraceCapture() {
        // Appends every trace line to text_ with a newline; the callback captures this, so the
        // destructor must unset it before the capture object goes away.
        SetTraceCallback([this](std::string_view l) { text_ += std::string(l) + "\n"; });
    }
    ~TraceCapture() { SetTraceCallback(nullptr); }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// Parses one line with the parser of `kind` ("g", "d", "o", "i"); returns the result.
int ParseOne(const std::string& kind, const std::string& reply) {
    // Any kind other than "g", "d" or "o" falls through to the instance parser. The parsed nodes
    // are discarded and only the returned count or -1 matters.
    if (kind == "g") {
        std::vector<std::unique_ptr<CGroupNode>> out;
        return ParseGroupRecords(reply, out);
    }
    if (kind == "d") {
        std::vector<std::unique_ptr<CDeviceNode>> out;
        return ParseDeviceRecords(reply, out);
    }
    if (kind == "o") {
        std::vector<std::unique_ptr<CObjectNode>> out;
        return ParseObjectRecords(reply, out);
    }
    std::vector<std::unique_ptr<CInstanceNode>> out;
    return ParseInstanceRecords(reply, out);
}

// Replaces field `index` of a ";"-separated line.
std::string WithField(const std::string& line, std::size_t index, const std::string& value) {
    // Splits on every ";", keeping empty fields and an empty last field after a trailing
    // separator, so index counts positions exactly and at() throws past the last one. For example
    // WithField("a;;c", 1, "b") gives "a;b;c".
    std::vector<std::string> f;
    std::size_t pos = 0;
    while (true) {
        const std::size_t semi = line.find(';', pos);
        f.push_back(line.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    f.at(index) = value;
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? ";" : "") + f[i];
    return out;
}

// Ten fields: 0 id, 1 name, 2 description, 4 state, 5 severity, 6 event severity, 7 device count,
// 8 type, 9 groupText2. The tests never check field 3.
const std::string kGroup = kId + ";North;Stores north;x;0;5;2;3;SU-IN;extra";
const std::string kDevice =
    kId +
    ";Case "
    "Ctl;Linux;10.0.0.1;Controller;7;1;4;1;2005;2;StoreDelivery,Route;42;facility_v2;3;1;0;1;0";
// Field 7 is the order, and the description starts after the eighth ";" and keeps any further
// separators.
const std::string kObject = "Case 1;3;2;1;0;2005;1;7;Freezer; left side";
const std::string kInstance =
    "42;" + kId + ";Temp;3.5;state;x;1;a;b;c;2;6;1;1;0;5;3001;2;3;1;60;z;9;src";

TEST(TreeRecords, GroupFields) {
    std::vector<std::unique_ptr<CGroupNode>> out;
    // The second record has every field after its name empty, and its empty numeric fields read 0.
    ASSERT_EQ(ParseGroupRecords(Reply({kGroup, kId2 + ";South;;;;;;;;"}), out), 2);
    const CGroupNode& g = *out[0];
    EXPECT_EQ(g.id, kId);
    EXPECT_EQ(g.name, "North");
    EXPECT_EQ(g.description, "Stores north");
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.severity, 5);
    EXPECT_EQ(g.eventSeverity, 2);
    EXPECT_EQ(g.deviceCount, 3);
    EXPECT_EQ(g.groupType, "SU-IN");
    EXPECT_EQ(g.groupText2, "extra");
    EXPECT_EQ(out[1]->deviceCount, 0);  // empty numeric field reads 0
    // Missing trailing fields keep the defaults: no device count.
    ASSERT_EQ(ParseGroupRecords(Reply({kId + ";Short"}), out), 1);
    EXPECT_EQ(out[0]->deviceCount, -1);
}

TEST(TreeRecords, DeviceFields) {
    std::vector<std::unique_ptr<CDeviceNode>> out;
    ASSERT_EQ(ParseDeviceRecords(Reply({kDevice, kId2 + ";Second"}), out), 2);
    const CDeviceNode& d = *out[0];
    EXPECT_EQ(d.id, kId);
    EXPECT_EQ(d.name, "Case Ctl");
    EXPECT_EQ(d.os, "Linux");
    EXPECT_EQ(d.ip, "10.0.0.1");
    EXPECT_EQ(d.description, "Controller");
    EXPECT_EQ(d.rt, 7);
    EXPECT_EQ(d.state, 1);
    EXPECT_EQ(d.severity, 4);
    EXPECT_TRUE(d.outOfService);
    EXPECT_EQ(d.nodeClass, 2005);
    EXPECT_EQ(d.nodeState, 2);
    EXPECT_EQ(d.applications, "StoreDelivery,Route");
    EXPECT_EQ(d.deviceValue, 42);
    EXPECT_EQ(d.deviceType, "facility_v2");
    EXPECT_EQ(d.eventSeverity, 3);
    EXPECT_TRUE(d.canAck);
    EXPECT_FALSE(d.canEditEvent);
    EXPECT_TRUE(d.canEditThreshold);
    EXPECT_FALSE(d.canDisableMetric);
    EXPECT_EQ(d.order, 0);
    // An order the line does not supply is the record's index in the reply, 0 for the first and 1
    // for the second.
    EXPECT_EQ(out[1]->order, 1);  // the position in the reply
    EXPECT_EQ(out[1]->os, "");
    // atoi fields take what they can.
    ASSERT_EQ(ParseDeviceRecords(Reply({WithField(kDevice, 5, "-3x")}), out), 1);
    EXPECT_EQ(out[0]->rt, -3);
}

TEST(TreeRecords, ObjectFields) {
    std::vector<std::unique_ptr<CObjectNode>> out;
    ASSERT_EQ(
        ParseObjectRecords(
            Reply({kObject, "Case 2;0;0;0;0;0;0;;Plain description", "Case 3;0;0;0;0;0;0;;"}), out),
        3);
    const CObjectNode& o = *out[0];
    EXPECT_EQ(o.name, "Case 1");
    EXPECT_EQ(o.severity, 3);
    EXPECT_EQ(o.eventSeverity, 2);
    EXPECT_EQ(o.state, 1);
    EXPECT_FALSE(o.outOfService);
    EXPECT_EQ(o.nodeClass, 2005);
    EXPECT_EQ(o.nodeState, 1);
    EXPECT_EQ(o.order, 7);
    EXPECT_EQ(o.description, "Freezer; left side");  // everything after the eighth ";"
    // Unlike an instance record, an empty object order takes the record's position, 1 here.
    EXPECT_EQ(out[1]->order, 1);                     // empty order: the record's position
    EXPECT_EQ(out[1]->description, "Plain description");
    EXPECT_EQ(out[2]->description, "");
}

TEST(TreeRecords, InstanceFields) {
    std::vector<std::unique_ptr<CInstanceNode>> out;
    // A three-field line leaves the rest at defaults: a Numeric data type and kDefaultOrder.
    ASSERT_EQ(ParseInstanceRecords(Reply({kInstance, "7;" + kId2 + ";Bare"}), out), 2);
    const CInstanceNode& i = *out[0];
    EXPECT_EQ(i.instanceId, 42);
    EXPECT_EQ(i.id, kId);
    EXPECT_EQ(i.description, "Temp");
    EXPECT_EQ(i.currentValue, "3.5");
    EXPECT_EQ(i.dataType, MetricDataType::State);
    EXPECT_TRUE(i.isDynamic);
    EXPECT_EQ(i.state, 2);
    EXPECT_EQ(i.severity, 6);
    EXPECT_TRUE(i.outOfService);
    EXPECT_TRUE(i.eventsEnabled);
    EXPECT_FALSE(i.commandsEnabled);
    EXPECT_EQ(i.order, 5);
    EXPECT_EQ(i.nodeClass, 3001);
    EXPECT_EQ(i.nodeState, 2);
    EXPECT_EQ(i.eventSeverity, 3);
    EXPECT_TRUE(i.hasTrackingData);
    EXPECT_EQ(i.iTimer, 60);
    EXPECT_EQ(i.realSiteType, 9);
    EXPECT_EQ(i.labelSource, "src");
    const CInstanceNode& bare = *out[1];
    EXPECT_EQ(bare.dataType, MetricDataType::Numeric);
    EXPECT_EQ(bare.order, kDefaultOrder);
    // An empty order keeps the default; an unknown type word is 0.
    ASSERT_EQ(
        ParseInstanceRecords(Reply({WithField(WithField(kInstance, 15, ""), 4, "gauge")}), out), 1);
    EXPECT_EQ(out[0]->order, kDefaultOrder);
    EXPECT_EQ(out[0]->dataType, MetricDataType::Unknown);
}

// The last instance field ends at the line end or at a further ";" (what follows is not read);
// a line one field short has none.
TEST(TreeRecords, InstanceLastFieldAtTheEndOfAnyLine) {
    // Drops ";src", so the line ends with the realSiteType field.
    const std::string upToSiteType = kInstance.substr(0, kInstance.rfind(';'));
    const struct {
        std::string line;
        const char* labelSource;
    } cases[] = {
        {kInstance, "src"},        {kInstance + ";", "src"}, {kInstance + ";more;x;y", "src"},
        {kInstance + ";;", "src"}, {upToSiteType + ";", ""}, {upToSiteType, ""},
    };
    // Each line must still give the same id, timer and realSiteType, so the text after the label
    // or the missing label does not shift any earlier field.
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<CInstanceNode>> out;
        ASSERT_EQ(ParseInstanceRecords(Reply({c.line}), out), 1) << c.line;
        EXPECT_EQ(out[0]->labelSource, c.labelSource) << c.line;
        EXPECT_EQ(out[0]->realSiteType, 9) << c.line;
        EXPECT_EQ(out[0]->iTimer, 60) << c.line;
        EXPECT_EQ(out[0]->id, kId) << c.line;
    }
}

// Numeric fields around the width where a value can pass the int32 range: short values are
// read exactly, longer ones saturate, leading zeros do not count, a stray character fails.
TEST(TreeRecords, NumericFieldsSaturateOnlyPastTheRange) {
    // Field 16 is the node class. One past INT_MAX saturates, fifteen characters of leading zeros
    // still read exactly 12, and a stray character at either length fails the reply.
    const struct {
        std::string text;
        int value;  // -1: the record fails
    } cases[] = {
        {"0", 0},
        {"123456789", 123456789},
        {"999999999", 999999999},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"000000000000012", 12},
        {"12345678x", -1},
        {"1234567890x", -1},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<CInstanceNode>> out;
        const int n = ParseInstanceRecords(Reply({WithField(kInstance, 16, c.text)}), out);
        if (c.value < 0) {
            EXPECT_EQ(n, -1) << c.text;
            continue;
        }
        ASSERT_EQ(n, 1) << c.text;
        EXPECT_EQ(out[0]->nodeClass, c.value) << c.text;
    }
}

// Every kind of numeric field of an instance record against edge texts: checked fields (a
// value, a flag, the order whose empty text keeps the default) and the lenient state field.
TEST(TreeRecords, InstanceNumericFieldEdges) {
    // The failure marker is kept apart from INT_MIN, which the lenient state field can really
    // produce.
    constexpr int kFail = INT_MIN + 1;  // the record fails its check
    constexpr int kMax = INT_MAX;
    constexpr int kMin = INT_MIN;
    const auto value = [](const CInstanceNode& n) { return n.instanceId; };
    const auto flag = [](const CInstanceNode& n) { return n.outOfService ? 1 : 0; };
    const auto order = [](const CInstanceNode& n) { return n.order; };
    const auto timer = [](const CInstanceNode& n) { return n.iTimer; };
    const auto state = [](const CInstanceNode& n) { return n.state; };
    const struct {
        std::size_t field;
        std::function<int(const CInstanceNode&)> read;
        std::string text;
        int want;
    } cases[] = {
        {0, value, "", 0},
        {0, value, "0", 0},
        {0, value, "7", 7},
        {0, value, "007", 7},
        {0, value, "12345678", 12345678},
        {0, value, "999999999", 999999999},
        {0, value, "1000000000", 1000000000},
        {0, value, "2147483647", kMax},
        {0, value, "2147483648", kMax},
        {0, value, "4294967296", kMax},  // would wrap to 0 in 32 bits
        {0, value, "18446744073709551617", kMax},
        {0, value, std::string(200, '9'), kMax},
        {0, value, std::string(60, '0') + "42", 42},
        {0, value, "-1", kFail},
        {0, value, "+1", kFail},
        {0, value, " 1", kFail},
        {0, value, "1 ", kFail},
        {0, value, "1.5", kFail},
        {0, value, "/", kFail},  // the bytes around the digits
        {0, value, ":", kFail},
        {0, value, "\x80", kFail},
        {0, value, std::string(20, '1') + "x", kFail},
        {12, flag, "", 0},
        {12, flag, "0", 0},
        {12, flag, "00", 0},
        {12, flag, "1", 1},
        {12, flag, "2", 1},
        {12, flag, "10", 1},
        {12, flag, "4294967296", 1},
        {12, flag, "t", kFail},
        {12, flag, "-0", kFail},
        {15, order, "", kDefaultOrder},
        {15, order, "0", 0},
        {15, order, "0012", 12},
        {15, order, "99999999999", kMax},
        {15, order, "-5", kFail},
        {20, timer, "", 0},
        {20, timer, "60", 60},
        {20, timer, "6O", kFail},
        {10, state, "", 0},
        {10, state, "12", 12},
        {10, state, " 12", 12},
        {10, state, "+5", 5},
        {10, state, "-3x", -3},
        {10, state, "x", 0},
        {10, state, "- 3", 0},
        {10, state, "99999999999", kMax},
        {10, state, "-2147483648", kMin},
        {10, state, "-99999999999", kMin},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<CInstanceNode>> fresh;
        // Every case is parsed twice, into a vector of fresh nodes and into a CRecordBuffer. Both
        // must give the same count and the same value.
        CRecordBuffer<CInstanceNode> reused;
        const std::string reply = Reply({WithField(kInstance, c.field, c.text)});
        const int n = ParseInstanceRecords(reply, fresh);
        EXPECT_EQ(ParseInstanceRecords(reply, reused), n) << c.field << " " << c.text;
        if (c.want == kFail) {
            EXPECT_EQ(n, -1) << c.field << " " << c.text;
            continue;
        }
        ASSERT_EQ(n, 1) << c.field << " " << c.text;
        EXPECT_EQ(c.read(*fresh[0]), c.want) << c.field << " " << c.text;
        EXPECT_EQ(c.read(reused[0]), c.want) << c.field << " " << c.text;
    }
}

// Numeric fields of every length up to past ten characters, made of digits and the bytes that
// border them, read as plain decimal reading gives: all digits (or empty) read their value
// saturated at INT_MAX, anything else fails. At the start of a line, in the middle and just
// before its end (where fewer than eight bytes follow a field).
TEST(TreeRecords, NumericFieldsReadAsPlainDecimal) {
    // Digits plus the ASCII neighbours of the digit range, the signs, a space, a letter and two
    // high-bit bytes. The fixed seed makes every run repeat the same 4000 texts.
    const char alphabet[] = {'0', '1', '5', '9', '/', ':', '?', ' ', '+', '-', 'a', '\x80', '\xb9'};
    std::mt19937 rng(11);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // This is the reference model. Any non-digit means failure, and otherwise digits accumulate in
    // 64 bits clamped at INT_MAX each step, so eleven nines cannot overflow. Empty text gives 0.
    auto expected = [](const std::string& text, int& value) {
        long long v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
        }
        value = static_cast<int>(v);
        return true;
    };
    // Field, and how it is read back from the record.
    const std::vector<std::pair<std::size_t, std::function<int(const CInstanceNode&)>>> fields = {
        {0, [](const CInstanceNode& n) { return n.instanceId; }},
        {16, [](const CInstanceNode& n) { return n.nodeClass; }},
        {20, [](const CInstanceNode& n) { return n.iTimer; }},
        {22, [](const CInstanceNode& n) { return n.realSiteType; }},
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // The length runs from 0 to 11, and half the rounds are digits only, so valid values past
        // the int range come up often.
        const int length = pick(12);
        const bool digitsOnly = pick(2) == 0;
        for (int k = 0; k < length; ++k)
            text += digitsOnly ? static_cast<char>('0' + pick(10)) : alphabet[pick(13)];
        for (const auto& [field, read] : fields) {
            // Sometimes the last field of the line: nothing but the line end follows it.
            std::string line = WithField(kInstance, field, text);
            // Half the time the ";src" tail is removed, leaving realSiteType as the last field of
            // the line.
            if (field == 22 && pick(2)) line = line.substr(0, line.rfind(';'));
            std::vector<std::unique_ptr<CInstanceNode>> out;
            // The reply has no count and no "." line; the record is still read because it ends in
            // "\r\n".
            const int n = ParseInstanceRecords("+OK\r\n" + line + "\r\n", out);
            int want = 0;
            if (!expected(text, want)) {
                EXPECT_EQ(n, -1) << field << " [" << text << "]";
                continue;
            }
            ASSERT_EQ(n, 1) << field << " [" << text << "]";
            EXPECT_EQ(read(*out[0]), want) << field << " [" << text << "]";
        }
    }
}

TEST(TreeRecords, FieldChecksFailTheReplyWithTheirTrace) {
    struct Case {
        std::string parser;
        std::string line;
        std::string trace;
    };
    // One character short of a valid identifier. The next case pads it back to 38 with a space,
    // which fails on the character instead of the length.
    const std::string id37 = kId.substr(0, 37);
    const std::vector<Case> cases = {
        {"g", WithField(kGroup, 0, id37), "UpdateGroups - illegal groupID " + id37},
        {"g", WithField(kGroup, 0, kId.substr(0, 37) + " "), "illegal groupID"},
        {"g", WithField(kGroup, 1, ""), "UpdateGroups - illegal group name [empty]"},
        {"g", WithField(kGroup, 4, "a"), "UpdateGroups - illegal state a"},
        {"g", WithField(kGroup, 5, "-1"), "UpdateGroups - illegal severity -1"},
        {"g", WithField(kGroup, 6, " 1"), "UpdateGroups - illegal event priority  1"},
        {"g", WithField(kGroup, 7, "-1"), "UpdateGroups - illegal group count -1"},
        {"d", WithField(kDevice, 0, "x"), "UpdateDevices - illegal deviceID x"},
        {"d", WithField(kDevice, 1, ""), "UpdateDevices - illegal device name [null]"},
        {"d", WithField(kDevice, 8, "yes"), "UpdateDevices - illegal oos yes"},
        {"d", WithField(kDevice, 9, "1.5"), "UpdateDevices - illegal nodeclass 1.5"},
        {"d", WithField(kDevice, 10, "+1"), "UpdateDevices - illegal nodestate +1"},
        {"d", WithField(kDevice, 15, "t"), "UpdateDevices - illegal canAck t"},
        {"d", WithField(kDevice, 16, "t"), "UpdateDevices - illegal canEditEvent t"},
        {"d", WithField(kDevice, 17, "t"), "UpdateDevices - illegal canEditThreshold t"},
        {"d", WithField(kDevice, 18, "t"), "UpdateDevices - illegal canDisableMetric t"},
        {"o", WithField(kObject, 4, "-"), "UpdateObjects - illegal oos -"},
        {"o", WithField(kObject, 5, "c"), "UpdateObjects - illegal nodeclass c"},
        {"o", WithField(kObject, 6, "s"), "UpdateObjects - illegal nodestate s"},
        {"o", WithField(kObject, 7, "-2"), "UpdateObjects - illegal object order -2"},
        {"i", WithField(kInstance, 0, "n"), "UpdateInstances - illegal nInstance n"},
        {"i", WithField(kInstance, 1, ""), "UpdateInstances - illegal instanceid"},
        {"i", WithField(kInstance, 6, "d"), "UpdateInstances - illegal isDynamic d"},
        {"i", WithField(kInstance, 11, "-1"), "UpdateInstances - illegal severity -1"},
        {"i", WithField(kInstance, 12, "o"), "UpdateInstances - illegal oos o"},
        {"i", WithField(kInstance, 13, "e"), "UpdateInstances - illegal eventsEnabled e"},
        {"i", WithField(kInstance, 14, "c"), "UpdateInstances - illegal commandsEnabled c"},
        {"i", WithField(kInstance, 15, "-5"), "UpdateInstances - illegal instance order -5"},
        {"i", WithField(kInstance, 16, "k"), "UpdateInstances - illegal nodeclass k"},
        {"i", WithField(kInstance, 17, "k"), "UpdateInstances - illegal nodestate k"},
        {"i", WithField(kInstance, 18, "k"), "illegal 'EVENT SEVERITY' data value k"},
        {"i", WithField(kInstance, 19, "k"), "illegal has tracking data value k"},
        {"i", WithField(kInstance, 20, "k"), "illegal has tracking data value k"},
        {"i", WithField(kInstance, 22, "k"), "UpdateInstances - illegal realSiteType k"},
    };
    // A trace is matched as a substring, so some cases check only the tail of the message, such as
    // "illegal groupID".
    for (const Case& c : cases) {
        TraceCapture trace;
        const std::string good = c.parser == "g"   ? kGroup
                                 : c.parser == "d" ? kDevice
                                 : c.parser == "o" ? kObject
                                                   : kInstance;
        // Good records of the same kind surround the bad one, so -1 can only come from the bad
        // line.
        EXPECT_EQ(ParseOne(c.parser, Reply({good, c.line, good})), -1) << c.line;
        EXPECT_NE(trace.Text().find(c.trace), std::string::npos)
            << "wanted: " << c.trace << "\ngot: " << trace.Text();
    }
}

TEST(TreeRecords, FailureKeepsOnlyTheRecordsBeforeIt) {
    std::vector<std::unique_ptr<CGroupNode>> out;
    // The second record has an empty name. The first record stays in out, and the third is never
    // parsed.
    EXPECT_EQ(ParseGroupRecords(Reply({kGroup, WithField(kGroup, 1, ""), kGroup}), out), -1);
    EXPECT_EQ(out.size(), 1u);
}

TEST(TreeRecords, Framing) {
    struct Case {
        const char* what;
        std::string reply;
        int groups;
    };
    const std::vector<Case> cases = {
        {"no records", "+OK 0 Records\r\n.\r\n", 0},
        {"status line only", "+OK 0 Records\r\n", 0},
        {"empty", "", 0},
        {"text after the last line break is ignored", "+OK\r\n" + kGroup + "\r\n" + kGroup, 1},
        {"trailing separator", "+OK\r\n" + kGroup + ";\r\n.\r\n", 1},
        {"a line without separator is skipped", "+OK\r\nhello\r\n" + kGroup + "\r\n.\r\n", 1},
        {"a bare line feed does not end a line", "+OK\r\n" + kGroup + "\n" + kGroup + "\r\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CGroupNode>> out;
        EXPECT_EQ(ParseGroupRecords(c.reply, out), c.groups) << c.what;
    }
    std::vector<std::unique_ptr<CGroupNode>> out;
    // A trailing ";" after the last field does not add text to groupText2.
    ASSERT_EQ(ParseGroupRecords("+OK\r\n" + kGroup + ";\r\n.\r\n", out), 1);
    EXPECT_EQ(out[0]->groupText2, "extra");
}

// Blank lines (a server that enciphers a line end after its last record leaves one before
// ".") and an empty result delivered as its status line alone read the same in every reader
// of record replies.
TEST(TreeRecords, BlankLinesAndEmptyResultsReadAlikeInEveryReader) {
    // A complete event record whose end-time field is empty.
    const std::string kEvent = "7;x;;;t4;" + kId + ";210;1/2/2021 1:05:09 PM;;2;actions;l1;l2;t13";
    using Reader = std::function<int(const std::string&)>;
    auto labels = [](const std::string& r) {
        std::vector<std::pair<std::int32_t, std::string>> out;
        // The metric-label parser returns a bool, so it is mapped to the record count or -1 to
        // compare like the others.
        return ParseMetricLabelReply(r, out) ? static_cast<int>(out.size()) : -1;
    };
    auto events = [](const std::string& r) {
        std::vector<EventRecord> out;
        return CEventUtils::ParseEvents(r, out);
    };
    const struct {
        const char* reader;
        Reader parse;
        std::string record;
    } readers[] = {
        {"groups", [](const std::string& r) { return ParseOne("g", r); }, kGroup},
        {"devices", [](const std::string& r) { return ParseOne("d", r); }, kDevice},
        {"objects", [](const std::string& r) { return ParseOne("o", r); }, kObject},
        {"instances", [](const std::string& r) { return ParseOne("i", r); }, kInstance},
        {"metric labels", labels, "1;Open"},
        {"events", events, kEvent},
    };
    for (const auto& r : readers) {
        const std::string& x = r.record;
        const std::string head = "+OK 2 Records\r\n";
        EXPECT_EQ(r.parse(head + x + "\r\n" + x + "\r\n.\r\n"), 2) << r.reader;
        EXPECT_EQ(r.parse(head + x + "\r\n" + x + "\r\n\r\n.\r\n"), 2)
            << r.reader << ": blank line before the end";
        EXPECT_EQ(r.parse(head + "\r\n" + x + "\r\n\r\n" + x + "\r\n.\r\n"), 2)
            << r.reader << ": blank lines between records";
        // A status line with no line break after it counts as an empty result for every reader.
        EXPECT_EQ(r.parse("+OK 0 Records"), 0) << r.reader << ": empty result as one line";
        EXPECT_EQ(r.parse("+OK No Records"), 0) << r.reader << ": empty result as one line";
    }
}

TEST(TreeRecords, FieldPredicates) {
    // Empty text passes, which matches empty numeric fields reading 0.
    EXPECT_TRUE(IsNumericField(""));
    EXPECT_TRUE(IsNumericField("0123"));
    EXPECT_FALSE(IsNumericField("-1"));
    EXPECT_FALSE(IsNumericField(" 1"));
    EXPECT_TRUE(IsIdentifierField(kId));
    // Only the length of 38 and the character set are checked.
    EXPECT_TRUE(IsIdentifierField(std::string(38, 'z')));  // positions are not checked
    EXPECT_FALSE(IsIdentifierField(kId + "0"));
    EXPECT_FALSE(IsIdentifierField(kId.substr(0, 37) + "_"));
    // Every byte value at every position: exactly letters, digits, braces and "-" pass.
    for (int c = 0; c < 256; ++c) {
        // For bytes from 128 up, char is signed here, so they fall outside every range and must
        // fail. Positions 0, 17 and 37 are the first, a middle and the last character.
        const char ch = static_cast<char>(c);
        const bool allowed = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                             (ch >= 'A' && ch <= 'Z') || ch == '{' || ch == '}' || ch == '-';
        for (std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{37}}) {
            std::string id = kId;
            id[at] = ch;
            EXPECT_EQ(IsIdentifierField(id), allowed) << "byte " << c << " at " << at;
        }
    }
}

}  // namespace
}  // namespace torvin
