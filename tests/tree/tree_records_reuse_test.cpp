// The tree record parsers' one-pass line cutting and their reused records: both must give
// exactly what a plain line and field split and freshly built records give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "connection/tree_records.h"

namespace torvin {
namespace {

// The plain reading: lines end at "\r\n", text after the last one is no line, lines without
// ";" are skipped, and a line's fields are cut at ";" with a final ";" opening no field.
std::vector<std::vector<std::string>> PlainSplit(std::string_view reply, std::size_t maxFields) {
    std::vector<std::vector<std::string>> lines;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = reply.find("\r\n", pos);
        if (end == std::string_view::npos) break;
        const std::string_view line = reply.substr(pos, end - pos);
        pos = end + 2;
        if (line.find(';') == std::string_view::npos) continue;
        std::vector<std::string> fields;
        std::size_t p = 0;
        while (p < line.size() && fields.size() < maxFields) {
            std::size_t semi = line.find(';', p);
            if (semi == std::string_view::npos) semi = line.size();
            fields.emplace_back(line.substr(p, semi - p));
            p = semi + 1;
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

std::vector<std::vector<std::string>> OnePassSplit(std::string_view reply, std::size_t maxFields) {
    std::vector<std::vector<std::string>> lines;
    ForEachRecordLine(reply, [&](const RecordLine& line) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < line.FieldCount(maxFields); ++i)
            fields.emplace_back(line.Field(i));
        lines.push_back(std::move(fields));
        return true;
    });
    return lines;
}

TEST(TreeRecordLines, CutLikeAPlainSplit) {
    const std::string many(40, ';');
    const std::vector<std::string> replies = {
        "",
        "+OK 0 Records\r\n.\r\n",
        "+OK\r\na;b\r\n.\r\n",
        "a;b;\r\n;\r\n;;\r\nx\r\n",
        "a;b\rc;d\r\n",                            // a lone CR is text
        "a;b\r\r\nc;d\r\n",                        // the line ends at the second CR
        "a;b\n;c\r\n",                             // and so is a lone LF
        "a;b\r\nc;d",                              // no line end: not a line
        "a;b\r\nc;d\r",                            // a CR at the very end neither
        "1234567;\r\n12345678;9\r\n;1234567\r\n",  // cuts at word edges
        "a" + many + "b\r\n",                      // more ";" than any record uses
        std::string("a;\0;b\r\n", 7),
    };
    for (const std::string& r : replies) {
        for (std::size_t max : {std::size_t{8}, RecordLine::kMaxCuts})
            EXPECT_EQ(OnePassSplit(r, max), PlainSplit(r, max)) << r;
    }
}

TEST(TreeRecordLines, RandomRepliesCutLikeAPlainSplit) {
    std::mt19937 rng(7);
    const char alphabet[] = {';', ';', ';', '\r', '\n', 'a', 'b', '0'};
    for (int round = 0; round < 2000; ++round) {
        std::string reply;
        const int length = std::uniform_int_distribution<int>(0, 80)(rng);
        for (int i = 0; i < length; ++i)
            reply += alphabet[std::uniform_int_distribution<int>(0, 7)(rng)];
        ASSERT_EQ(OnePassSplit(reply, RecordLine::kMaxCuts),
                  PlainSplit(reply, RecordLine::kMaxCuts))
            << round;
    }
}

std::string Fields(const CMonitorNode& n) {
    std::string s = n.name + "|" + n.id + "|" + n.description + "|" + std::to_string(n.severity) +
                    "|" + std::to_string(n.eventSeverity) + "|" + std::to_string(n.expanded) +
                    std::to_string(n.expired) + std::to_string(n.outOfService) + "|" +
                    std::to_string(n.state) + "|" + std::to_string(n.rt) + "|" +
                    std::to_string(n.canAck) + std::to_string(n.canEditEvent) +
                    std::to_string(n.canEditThreshold) + std::to_string(n.canDisableMetric) + "|" +
                    std::to_string(n.nodeClass) + "|" + std::to_string(n.nodeState);
    if (auto* g = dynamic_cast<const CGroupNode*>(&n))
        s += "|" + std::to_string(g->deviceCount) + "|" + g->groupType + "|" + g->groupText2;
    if (auto* d = dynamic_cast<const CDeviceNode*>(&n))
        s += "|" + d->ip + "|" + d->os + "|" + d->applications + "|" + d->deviceType + "|" +
             std::to_string(d->deviceValue) + "|" + std::to_string(d->order);
    if (auto* o = dynamic_cast<const CObjectNode*>(&n)) s += "|" + std::to_string(o->order);
    if (auto* i = dynamic_cast<const CInstanceNode*>(&n)) {
        s += "|" + std::to_string(i->instanceId) + "|" + i->currentValue + "|" +
             std::to_string(static_cast<int>(i->dataType)) + "|" + std::to_string(i->isDynamic) +
             "|" + std::to_string(i->order) + "|" + std::to_string(i->iTimer) + "|" +
             i->labelSource + "|" + std::to_string(i->eventsEnabled) +
             std::to_string(i->commandsEnabled) + std::to_string(i->hasTrackingData) + "|" +
             std::to_string(i->realSiteType) + "|" + std::to_string(i->metricLabels.size()) + "|" +
             std::to_string(i->properties.size());
    }
    return s;
}

// Parses `replies` in turn into one reused buffer; each result must equal fresh records.
template <typename T>
void ExpectReuseLikeFresh(const std::vector<std::string>& replies,
                          int (*fresh)(std::string_view, std::vector<std::unique_ptr<T>>&),
                          int (*reused)(std::string_view, CRecordBuffer<T>&)) {
    CRecordBuffer<T> buffer;
    for (const std::string& r : replies) {
        std::vector<std::unique_ptr<T>> expected;
        const int count = fresh(r, expected);
        ASSERT_EQ(reused(r, buffer), count) << r;
        ASSERT_EQ(buffer.Size(), expected.size()) << r;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(Fields(buffer[i]), Fields(*expected[i])) << r << " record " << i;
    }
}

const std::string kId = "{11111111-2222-3333-4444-555555555555}";

// Full records first, so that every field of the reused records holds a value, then short
// ones that must come back with the defaults, then a failing one.
TEST(TreeReusedRecords, EqualFreshRecords) {
    ExpectReuseLikeFresh<CGroupNode>(
        {"+OK\r\n" + kId + ";North;d;x;1;5;2;3;SU-IN;extra\r\n" + kId + ";N2;d;x;1;5;2;3;a;b\r\n",
         "+OK\r\n" + kId + ";Short\r\n", "+OK\r\n" + kId + ";G;;;x\r\n"},
        ParseGroupRecords, ParseGroupRecords);
    ExpectReuseLikeFresh<CDeviceNode>(
        {"+OK\r\n" + kId + ";D;Linux;10.0.0.1;C;7;1;4;1;2005;2;Apps;42;facility_v2;3;1;1;1;1\r\n",
         "+OK\r\n" + kId + ";Bare\r\n" + kId + ";Two;os\r\n", "+OK\r\n" + kId + ";D;;;;;;;x\r\n"},
        ParseDeviceRecords, ParseDeviceRecords);
    ExpectReuseLikeFresh<CObjectNode>(
        {"+OK\r\nCase 1;3;2;1;1;2005;1;7;Freezer; left\r\nCase 2;3;2;1;1;2005;1;;x\r\n",
         "+OK\r\nBare;\r\n", "+OK\r\nCase;0;0;0;0;0;0;-1;d\r\n"},
        ParseObjectRecords, ParseObjectRecords);
    ExpectReuseLikeFresh<CInstanceNode>(
        {"+OK\r\n42;" + kId + ";Temp;3.5;count;x;1;a;b;c;2;6;1;1;1;5;3001;2;3;1;60;z;9;src\r\n",
         "+OK\r\n1;" + kId + ";T\r\n", "+OK\r\n1;" + kId + ";T;;;;;;;;;;;;;;;;;;;;x\r\n"},
        ParseInstanceRecords, ParseInstanceRecords);
}

}  // namespace
}  // namespace torvin
