// What the tree shows: labels, icon indexes and tooltips.
#include "tree/tree_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixtures.h"

namespace torvin {
namespace {

TEST(TreeLabels, Groups) {
    CGroupNode g;
    g.name = "Stores";
    EXPECT_EQ(BuildGroupLabel(g), "Stores");  // -1: no count
    // Any count from 0 up is shown in brackets, even zero.
    g.deviceCount = 0;
    EXPECT_EQ(BuildGroupLabel(g), "Stores [0]");
    g.deviceCount = 12;
    EXPECT_EQ(BuildGroupLabel(g), "Stores [12]");
}

TEST(TreeLabels, Objects) {
    CObjectNode o;
    o.name = "Case 1";
    // With the new-item flag the name is ignored and the empty description is returned.
    EXPECT_EQ(BuildObjectLabel(o, true), "");  // a new item takes the description as it is
    EXPECT_EQ(BuildObjectLabel(o, false), "Case 1");
    o.description = "Freezer";
    // A description, once set, is used instead of the name.
    EXPECT_EQ(BuildObjectLabel(o, false), "Freezer");
    EXPECT_EQ(BuildLabel(o), "Freezer");
}

TEST(TreeLabels, Instances) {
    struct Case {
        const char* what;
        bool outOfService;
        AlarmLevel severity;
        MetricDataType type;
        std::string value;
        std::string label;
    };
    // Out of service comes before severity 10, which shows "unavailable" even when a value exists;
    // an empty numeric value shows " n/a" with a leading space; status and event types without a
    // value show no brackets at all.
    const std::vector<Case> cases = {
        {"value", false, 0, MetricDataType::Numeric, "3.5", "Temp [3.5]"},
        {"out of service wins", true, 10, MetricDataType::Numeric, "3.5", "Temp [out of service]"},
        {"unavailable with a value", false, 10, MetricDataType::Numeric, "3.5",
         "Temp [unavailable]"},
        {"no value", false, 0, MetricDataType::Numeric, "", "Temp [ n/a]"},
        {"status without value", false, 0, MetricDataType::Status, "", "Temp"},
        {"event without value", false, 4, MetricDataType::Event, "", "Temp"},
        {"state through its label", false, 0, MetricDataType::State, "1", "Temp [Open]"},
        {"state without label", false, 0, MetricDataType::State, "4", "Temp [4]"},
    };
    for (const Case& c : cases) {
        CInstanceNode i;
        i.description = "Temp";
        i.outOfService = c.outOfService;
        i.severity = c.severity;
        i.dataType = c.type;
        i.currentValue = c.value;
        // Only value 1 has a label, so "1" shows "Open" and "4" falls back to the raw number.
        i.metricLabels = {{1, "Open"}};
        EXPECT_EQ(BuildInstanceLabel(i), c.label) << c.what;
    }
}

TEST(TreeIcons, ByKindSeverityEventAndState) {
    struct Case {
        const char* what;
        NodeKind kind;
        AlarmLevel severity;
        Severity eventSeverity;
        std::int32_t state;
        bool oos;
        std::int32_t icon;
    };
    // The expected band indexes are written as sums whose last term is the event severity (2, 1
    // and 4 in the band cases); severity 9 still adds only 4, and at level 0 the device case gives
    // 47 for event severity 1 whatever the severity.
    const std::vector<Case> cases = {
        {"group plain", NodeKind::Group, 0, 0, 0, false, 0},
        {"group level 5", NodeKind::Group, 5, 0, 0, false, 5},
        {"group state icon", NodeKind::Group, 5, 0, 2, false, 12},
        {"group out of service has no icon of its own", NodeKind::Group, 2, 0, 0, true, 2},
        {"device level 11", NodeKind::Device, 11, 0, 0, false, 44},
        {"device out of service", NodeKind::Device, 7, 3, 0, true, 46},
        {"object out of service", NodeKind::Object, 0, 0, 0, true, 80},
        {"instance out of service", NodeKind::Instance, 0, 0, 0, true, 114},
        {"event, no level, state 0", NodeKind::Device, 0, 1, 0, false, 47},
        {"event, no level, state 1", NodeKind::Device, 0, 4, 1, false, 47 + 19},
        {"event, band 1-3", NodeKind::Object, 2, 2, 0, false, 81 + 3 + 2},
        {"event, band 4-6", NodeKind::Instance, 6, 1, 0, false, 115 + 7 + 1},
        {"event, band 7-9", NodeKind::Group, 9, 4, 0, false, 13 + 11 + 4},
        {"event at level 10 shows the level", NodeKind::Instance, 10, 2, 0, false, 111},
        {"event severity above 4 stays in its band", NodeKind::Group, 1, 9, 0, false, 13 + 3 + 4},
        {"level beyond the block", NodeKind::Object, 40, 0, 0, false, 67 + 11},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CMonitorNode> n;
        switch (c.kind) {
            case NodeKind::Group:
                n = std::make_unique<CGroupNode>();
                break;
            case NodeKind::Device:
                n = std::make_unique<CDeviceNode>();
                break;
            case NodeKind::Object:
                n = std::make_unique<CObjectNode>();
                break;
            default:
                n = std::make_unique<CInstanceNode>();
        }
        n->severity = c.severity;
        n->eventSeverity = c.eventSeverity;
        n->state = c.state;
        n->outOfService = c.oos;
        EXPECT_EQ(GetIconIndex(*n), c.icon) << c.what;
    }
}

// Each case fills every field that the icon depends on, and the table and keyword reach
// GetIconIndex only through opts.
TEST(TreeIcons, CustomRegistryAndKeywordDevices) {
    CCustomIconTable table;
    table.Add(2, 0, 200, 3);  // class 2, sub-index 0 (sent as 999): three states
    table.Add(2, 5, 210, 1);
    IconOptions opts;
    opts.registry = &table;
    opts.deviceKeyword = "SAT";

    struct Case {
        const char* what;
        std::int32_t nodeClass, nodeState;
        AlarmLevel severity;
        Severity eventSeverity;
        std::int32_t icon;
    };
    // A nodeClass of 2999 reads as class 2 with sub-index 999, which the table keeps as 0, and
    // 2005 reads as class 2, sub-index 5. States count from the entry's first icon, so state 3
    // gives 200 + 2 = 202, and anything without an entry gives the plain object icon 67.
    const std::vector<Case> cases = {
        {"first state", 2999, 1, 0, 0, 200},
        {"third state", 2999, 3, 0, 0, 202},
        {"state beyond the set", 2999, 4, 0, 0, 67},
        {"sub-index", 2005, 1, 0, 0, 210},
        {"unknown sub-index", 2006, 1, 0, 0, 67},
        {"class index 0", 999, 1, 0, 0, 67},
        {"an alarm level hides the class icon", 2999, 1, 3, 0, 70},
        {"an event hides the class icon", 2999, 1, 0, 1, 81},
    };
    for (const Case& c : cases) {
        CObjectNode o;
        o.nodeClass = c.nodeClass;
        o.nodeState = c.nodeState;
        o.severity = c.severity;
        o.eventSeverity = c.eventSeverity;
        EXPECT_EQ(GetIconIndex(o, opts), c.icon) << c.what;
    }
    CDeviceNode d;
    d.ip = "SAT-1234";
    d.severity = 4;
    // The "SAT" in the ip picks a keyword icon for level 4 instead of 37, which the last check
    // expects once the keyword is gone.
    EXPECT_EQ(GetIconIndex(d, opts), 139);
    d.outOfService = true;
    // Out of service comes before the keyword icon and gives the usual device value.
    EXPECT_EQ(GetIconIndex(d, opts), 46);
    d.outOfService = false;
    d.ip = "10.1.1.1";
    EXPECT_EQ(GetIconIndex(d, opts), 37);
}

TEST(TreeTooltips, ByKind) {
    CGroupNode g;
    g.name = "G";
    g.description = "group";
    // Sections are joined with CRLF, and the kind heading is followed by a blank line.
    EXPECT_EQ(BuildTooltipText(g), "GROUP\r\n\r\nName: G\r\nDesc: group");
    CDeviceNode d;
    d.name = "D";
    d.description = "dev";
    d.ip = "1.2.3.4";
    d.os = "Linux";
    EXPECT_EQ(BuildTooltipText(d),
              "DEVICE\r\n\r\nName: D\r\nDesc: dev\r\nIP: 1.2.3.4\r\nOS: Linux");
    CObjectNode o;
    o.name = "O";
    // A missing description still prints its label, followed by nothing.
    EXPECT_EQ(BuildTooltipText(o), "OBJECT\r\n\r\nName: O\r\nDesc: ");
    CInstanceNode i;
    i.instanceId = 42;
    i.description = "Temp";
    i.dataType = MetricDataType::Unknown;
    EXPECT_EQ(BuildTooltipText(i),
              "INSTANCE\r\n\r\nID: 42\r\nDesc: Temp\r\nType: unknown data type");
    i.dataType = MetricDataType::State;
    i.currentValue = "1";
    i.metricLabels = {{1, "Open"}};
    EXPECT_EQ(BuildTooltipText(i),
              "INSTANCE\r\n\r\nID: 42\r\nDesc: Temp\r\nType: state\r\n\r\nCurrent value: Open");
}

TEST(TreeTooltips, LimitedWithoutSplittingACharacter) {
    CGroupNode g;
    g.name = "G";
    g.description = std::string(1200, 'x');
    // A long ASCII description is cut to exactly the limit.
    EXPECT_EQ(BuildTooltipText(g).size(), kTooltipLimit);
    // "é" is two bytes; the cut must not leave half of one.
    // The text before the description is 24 bytes, so a character straddles the limit.
    g.description = std::string(991, 'x');
    for (int k = 0; k < 20; ++k) g.description += "\xC3\xA9";
    const std::string t = BuildTooltipText(g);
    // The prefix (24 bytes) plus 991 x's is 1015 bytes, so each two-byte é ends at an odd byte
    // count. The straddling character is dropped whole, leaving one byte under the limit and a
    // complete é at the end.
    EXPECT_EQ(t.size(), kTooltipLimit - 1);
    EXPECT_EQ(t.substr(t.size() - 2), "\xC3\xA9");
}

}  // namespace
}  // namespace torvin
