// The node store: pre-order placement, identity, ancestors, merge and expiry across reloads,
// removal, the out-of-service cascade and the instance value helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/node_store.h"
#include "tree_fixtures.h"

namespace torvin {
namespace {

using testing::Guid;
using testing::MakeDevice;
using testing::MakeGroup;
using testing::MakeInstance;
using testing::MakeObject;

// The store as "G:name D:name O:name I:description" in list order; checks the back links too.
std::string Describe(const CNodeStore& store) {
    std::string out;
    const CMonitorNode* prev = nullptr;
    // ForEach visits nodes in list order, which these tests treat as pre-order: a parent, then its
    // whole subtree, then its next sibling.
    store.ForEach([&](const CMonitorNode& n) {
        EXPECT_EQ(n.Prev(), prev) << "broken back link at " << n.name;
        prev = &n;
        // The letter is chosen by KindValue, so the string must follow the kind values; index 0 is
        // '-' and the stored kinds use the letters after it, e.g. a group prints "G".
        static const char* kinds = "-GDOI";
        if (!out.empty()) out += ' ';
        out += kinds[KindValue(n.GetKind())];
        out += ':';
        // Instances print their description, not their name, which is why the fixtures give each
        // instance a text like "i1".
        out += n.GetKind() == NodeKind::Instance ? n.description : n.name;
    });
    // After the walk, prev holds the last node visited, so Tail must match the forward walk; on an
    // empty store both are null.
    EXPECT_EQ(store.Tail(), prev);
    return out;
}

// Two groups; the first with two devices, whose first has two objects with instances; the
// second device has an object of the same name as the first device's.
class StoreFixture : public ::testing::Test {
  protected:
    // InsertNode takes the record and returns the stored node, placed under the given parent (null
    // for a top-level group). g2 is inserted second but lists last, because every later node lands
    // inside g1's subtree, ahead of g2.
    void SetUp() override {
        g1 = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
        g2 = store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
        d1 = store.InsertNode(MakeDevice(Guid(11), "dev1", 0), g1);
        d2 = store.InsertNode(MakeDevice(Guid(12), "dev2", 1), g1);
        // The second argument is the order and the third a display text; o1 and o3 share the name
        // "obj" under different devices.
        o1 = store.InsertNode(MakeObject("obj", 0, "first"), d1);
        o2 = store.InsertNode(MakeObject("other", 1), d1);
        // Orders 1 and 2 keep i1 before i2; i3 takes the factory's default order.
        i1 = store.InsertNode(MakeInstance(Guid(101), "i1", 1), o1);
        i2 = store.InsertNode(MakeInstance(Guid(102), "i2", 2), o1);
        o3 = store.InsertNode(MakeObject("obj", 0), d2);
        i3 = store.InsertNode(MakeInstance(Guid(103), "i3"), o3);
    }

    CNodeStore store;
    // Raw pointers into the store, valid until a test removes or frees the node.
    CMonitorNode *g1, *g2, *d1, *d2, *o1, *o2, *o3, *i1, *i2, *i3;
};

TEST_F(StoreFixture, InsertKeepsPreOrder) {
    EXPECT_EQ(Describe(store), "G:Alpha D:dev1 O:obj I:i1 I:i2 O:other D:dev2 O:obj I:i3 G:Beta");
    // Ten nodes: two groups, two devices, three objects and three instances.
    EXPECT_EQ(store.Size(), 10u);
}

// GetIdAt and GetNameAt read the ancestor at a level: 1 is the group, 2 the device, 3 the object
// and 4 the instance. For i3 this gives Guid(1), Guid(12), "obj" and Guid(103).
TEST_F(StoreFixture, AncestorsAndIdsAtEachLevel) {
    EXPECT_EQ(i3->GetIdAt(1), Guid(1));
    EXPECT_EQ(i3->GetIdAt(2), Guid(12));
    EXPECT_EQ(i3->GetNameAt(3), "obj");
    EXPECT_EQ(i3->GetIdAt(4), Guid(103));
    EXPECT_EQ(o2->FindAncestor(NodeKind::Device), d1);
    // FindAncestor counts the node itself, so a group asked for its group returns itself.
    EXPECT_EQ(g2->FindAncestor(NodeKind::Group), g2);
    // A kind deeper than the node's own is no ancestor, though one precedes it in the store:
    // the second group has no device (dev2 belongs to the first) and an object no instance.
    EXPECT_EQ(g2->FindAncestor(NodeKind::Instance), nullptr);
    EXPECT_EQ(g2->FindAncestor(NodeKind::Device), nullptr);
    // A level with no ancestor yields an empty id rather than an error.
    EXPECT_EQ(g2->GetIdAt(2), "");
    EXPECT_EQ(o3->GetIdAt(4), "");
    // d1 follows g1 in the list, but a device is never a group's ancestor.
    EXPECT_EQ(g1->FindAncestor(NodeKind::Device), nullptr);
    EXPECT_EQ(g1->GetIdAt(2), "");
}

// GetQualifiedName joins names from the given level down to the node with " | ". On i1, level 2
// drops the group and gives "dev1 | obj | Temp"; the instance contributes its description.
TEST_F(StoreFixture, QualifiedNamesByLevel) {
    i1->description = "Temp";
    EXPECT_EQ(i1->GetQualifiedName(1), "Alpha | dev1 | obj | Temp");
    EXPECT_EQ(i1->GetQualifiedName(2), "dev1 | obj | Temp");
    EXPECT_EQ(i1->GetQualifiedName(4), "Temp");
    EXPECT_EQ(o2->GetQualifiedName(1), "Alpha | dev1 | other");
    EXPECT_EQ(d2->GetQualifiedName(2), "dev2");
    // Level 0 on a group gives just its own name.
    EXPECT_EQ(g1->GetQualifiedName(0), "Alpha");
    // A default-constructed node has no name and no ancestors, so the result is empty.
    CMonitorNode plain;
    EXPECT_EQ(plain.GetQualifiedName(0), "");
}

TEST_F(StoreFixture, ObjectsOfTheSameNameUnderDifferentDevicesAreDistinct) {
    // Both objects are named "obj", but their devices differ, so they are not equal.
    EXPECT_FALSE(TorvinNodesAreEqual(o1, o3));
    EXPECT_TRUE(TorvinNodesAreEqual(o1, o1));
    // A loose record has no device id: names decide.
    auto rec = MakeObject("obj", 5);
    // This record has order 5, yet it still matches o3, so order plays no part in equality.
    EXPECT_TRUE(TorvinNodesAreEqual(o3, rec.get()));
    EXPECT_FALSE(TorvinNodesAreEqual(o2, rec.get()));
    // Null never matches, and nodes of different kinds never match.
    EXPECT_FALSE(TorvinNodesAreEqual(nullptr, o1));
    EXPECT_FALSE(TorvinNodesAreEqual(d1, o1));
    auto sameId = MakeDevice(Guid(11), "renamed");
    // Devices match by id alone, so a renamed record with Guid(11) still equals d1.
    EXPECT_TRUE(TorvinNodesAreEqual(d1, sameId.get()));
}

TEST_F(StoreFixture, MergeUpdatesInPlaceAndReportsExpandedNodes) {
    d1->expanded = true;
    d1->expired = true;
    auto rec = MakeDevice(Guid(11), "dev1 renamed", 0);
    rec->ip = "10.0.0.1";
    // MergeNode finds the matching node under the parent and copies the record's fields into it.
    // It returns that node with inserted false.
    const MergeOutcome r = store.MergeNode(std::move(rec), g1);
    EXPECT_EQ(r.node, d1);
    EXPECT_FALSE(r.inserted);
    // d1 was expanded, so the merge asks for its children to be loaded again.
    EXPECT_TRUE(r.reloadChildren);
    EXPECT_FALSE(r.orderChanged);
    // Merging clears expired, so a node met again during a reload survives a later RemoveExpired.
    EXPECT_FALSE(d1->expired);
    EXPECT_TRUE(d1->expanded);  // the tree's flag survives the merge
    EXPECT_EQ(d1->name, "dev1 renamed");
    // Device-only fields such as ip are copied too; the cast is needed to read them back.
    EXPECT_EQ(static_cast<CDeviceNode*>(d1)->ip, "10.0.0.1");
    EXPECT_EQ(store.Size(), 10u);
}

TEST_F(StoreFixture, MergeOfANewRecordInsertsUnderTheParent) {
    // An unmatched record is inserted. Order 0 puts i0 ahead of i1 and i2.
    const MergeOutcome r = store.MergeNode(MakeInstance(Guid(104), "i0", 0), o1);
    EXPECT_TRUE(r.inserted);
    EXPECT_EQ(Describe(store),
              "G:Alpha D:dev1 O:obj I:i0 I:i1 I:i2 O:other D:dev2 O:obj I:i3 G:Beta");
    // The same key under another parent is another node.
    const MergeOutcome other = store.MergeNode(MakeObject("other", 1), d2);
    // "other" exists only under d1, so under d2 the merge makes a new object, and GetIdAt(2) shows
    // it belongs to dev2.
    EXPECT_TRUE(other.inserted);
    EXPECT_NE(other.node, o2);
    EXPECT_EQ(other.node->GetIdAt(2), Guid(12));
}

TEST_F(StoreFixture, ObjectWithANewOrderExpiresOnceAndComesBackAtItsPlace) {
    // A new order does not move the object: the merge marks the existing node expired, reports
    // orderChanged and leaves it in its old place.
    const MergeOutcome r = store.MergeNode(MakeObject("obj", 5, "first"), d1);
    EXPECT_TRUE(r.orderChanged);
    EXPECT_TRUE(o1->expired);
    // Still there on the next reload (nobody removed it): no further reload is asked for.
    const MergeOutcome again = store.MergeNode(MakeObject("obj", 5, "first"), d1);
    // The node is already expired, so the second merge reports no order change.
    EXPECT_FALSE(again.orderChanged);
    EXPECT_TRUE(o1->expired);
    // The tree removes it; the reload then inserts it after "other".
    store.RemoveExpired();
    store.MergeNode(MakeObject("obj", 5, "first"), d1);
    EXPECT_EQ(Describe(store), "G:Alpha D:dev1 O:other O:obj D:dev2 O:obj I:i3 G:Beta");
}

TEST_F(StoreFixture, DeviceCountFollowsInsertAndRemove) {
    auto* group = static_cast<CGroupNode*>(g1);
    // deviceCount follows InsertNode and RemoveNode for each group separately.
    EXPECT_EQ(group->deviceCount, 2);
    store.RemoveNode(d1);
    EXPECT_EQ(group->deviceCount, 1);
    store.RemoveNode(d2);
    EXPECT_EQ(group->deviceCount, 0);  // 0, not "no count"
    store.InsertNode(MakeDevice(Guid(13), "dev3"), g2);
    EXPECT_EQ(static_cast<CGroupNode*>(g2)->deviceCount, 1);
}

TEST_F(StoreFixture, RemoveNodeTakesItsSubtreeAndTellsTheListener) {
    std::vector<const CMonitorNode*> removed;
    store.SetRemoveListener([&](const CMonitorNode* n) { removed.push_back(n); });
    store.RemoveNode(d1);
    // The listener is called once per removed node: d1, o1, i1, i2 and o2 make five.
    EXPECT_EQ(removed.size(), 5u);
    EXPECT_FALSE(store.Contains(o1));
    EXPECT_EQ(Describe(store), "G:Alpha D:dev2 O:obj I:i3 G:Beta");
    // dev2's object still belongs to dev2, not to a stale neighbour.
    EXPECT_EQ(o3->GetIdAt(2), Guid(12));
    store.RemoveNode(nullptr);  // harmless
    store.RemoveNode(d1);       // no longer stored: ignored
    // Five nodes remain: g1, d2, o3, i3 and g2.
    EXPECT_EQ(store.Size(), 5u);
}

TEST_F(StoreFixture, ReloadMarksOnlyTheReplacedLevel) {
    // Only the parent's direct children are marked, not deeper nodes and not the parent itself. A
    // null parent marks the top-level groups.
    store.MarkExpiredForReload(d1);
    EXPECT_TRUE(o1->expired && o2->expired);
    EXPECT_FALSE(o3->expired || i1->expired || d1->expired);
    store.MarkExpiredForReload(nullptr);
    EXPECT_TRUE(g1->expired && g2->expired);
    EXPECT_FALSE(d2->expired);
    // A reload that still holds "obj" brings it back; "other" stays expired and goes.
    store.MergeNode(MakeObject("obj", 0, "first"), d1);
    // The groups are reset by hand, so only o2 is left expired; merging "obj" already cleared o1.
    g1->expired = g2->expired = false;
    EXPECT_EQ(store.RemoveExpired(), 1u);
    EXPECT_EQ(Describe(store), "G:Alpha D:dev1 O:obj I:i1 I:i2 D:dev2 O:obj I:i3 G:Beta");
}

// SetOutOfService marks the node and its descendants for devices and objects. A group marks only
// itself, and an instance has nothing below it.
TEST_F(StoreFixture, OutOfServiceCascade) {
    struct Case {
        CMonitorNode* target;
        std::vector<CMonitorNode*> marked;
    };
    const std::vector<Case> cases = {
        {d1, {d1, o1, i1, i2, o2}},
        {o1, {o1, i1, i2}},
        {g1, {g1}},
        {i2, {i2}},
    };
    for (const Case& c : cases) {
        // Flags are cleared before each case, so one cascade does not leak into the next.
        store.ForEach([](CMonitorNode& n) { n.outOfService = false; });
        c.target->SetOutOfService(true);
        std::vector<CMonitorNode*> marked;
        store.ForEach([&](CMonitorNode& n) {
            if (n.outOfService) marked.push_back(&n);
        });
        // marked is filled in list order, so each expected vector is written in pre-order.
        EXPECT_EQ(marked, c.marked) << c.target->name;
    }
    d1->SetOutOfService(false);
    EXPECT_FALSE(i1->outOfService);
}

TEST_F(StoreFixture, FreeAllEmptiesTheStore) {
    int removed = 0;
    store.SetRemoveListener([&](const CMonitorNode*) { ++removed; });
    // Every node goes and the listener fires ten times. The emptied store then takes a group id it
    // held before as a new insertion.
    store.TorvinNodesFreeAll();
    EXPECT_TRUE(store.Empty());
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(removed, 10);
    EXPECT_EQ(store.MergeNode(MakeGroup(Guid(1), "Alpha"), nullptr).inserted, true);
}

TEST(NodeStore, GroupsMergeByIdAnywhere) {
    CNodeStore store;
    CMonitorNode* b = store.InsertNode(MakeGroup(Guid(2), "B"), nullptr);
    store.InsertNode(MakeDevice(Guid(20), "d"), b);
    // Groups match by id among the top-level nodes; the later merge of Guid(3) as "C2" updates C
    // in place.
    store.MergeNode(MakeGroup(Guid(3), "C"), nullptr);
    // The head is always passed: a group that sorts first still lands after it.
    store.MergeNode(MakeGroup(Guid(1), "A"), nullptr);
    // A sorts before C, but both follow the head B and its device d.
    EXPECT_EQ(Describe(store), "G:B D:d G:A G:C");
    const MergeOutcome r = store.MergeNode(MakeGroup(Guid(3), "C2"), nullptr);
    EXPECT_FALSE(r.inserted);
    EXPECT_EQ(r.node->name, "C2");
}

TEST(NodeStore, InstancesOfEqualOrderSortByDescriptionCaseSensitively) {
    CNodeStore store;
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "g"), nullptr);
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(2), "d"), g);
    CMonitorNode* o = store.InsertNode(MakeObject("o", 0), d);
    // With equal orders, descriptions compare byte by byte, so "A" and "B" come before "a". The
    // order-0 "z" still leads.
    for (const char* desc : {"a", "B", "c", "A"}) store.InsertNode(MakeInstance(desc, desc, 1), o);
    store.InsertNode(MakeInstance("z", "z", 0), o);
    EXPECT_EQ(Describe(store), "G:g D:d O:o I:z I:A I:B I:a I:c");
}

TEST(NodeStore, DevicesAndObjectsSortByOrderThenName) {
    CNodeStore store;
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "g"), nullptr);
    store.InsertNode(MakeDevice(Guid(2), "b", 1), g);
    store.InsertNode(MakeDevice(Guid(3), "a", 1), g);
    CMonitorNode* first = store.InsertNode(MakeDevice(Guid(4), "z", 0), g);
    store.InsertNode(MakeObject("y", 2), first);
    store.InsertNode(MakeObject("x", 2), first);
    // Order decides first and then name, and a negative order such as -3 puts "w" first.
    store.InsertNode(MakeObject("w", -3), first);
    EXPECT_EQ(Describe(store), "G:g D:z O:w O:x O:y D:a D:b");
}

TEST(NodeOrder, Rules) {
    auto g1 = MakeGroup("1", "A"), g2 = MakeGroup("2", "B");
    auto d1 = MakeDevice("3", "x", 1), d2 = MakeDevice("4", "a", 2);
    auto o1 = MakeObject("b", 0), o2 = MakeObject("a", 0);
    auto i1 = MakeInstance("5", "x", 3), i2 = MakeInstance("6", "y", 3),
         i3 = MakeInstance("7", "a", 4);
    // A default node sorts at or before a group.
    CMonitorNode base;
    struct Case {
        const CMonitorNode* a;
        const CMonitorNode* b;
        bool le;
    };
    // From the cases: anything is at or before null, and a deeper kind is at or before a shallower
    // one. Devices sort by order ("x" at 1 before "a" at 2); objects of equal order sort by name;
    // instances sort by order, then description.
    const Case cases[] = {
        {g1.get(), nullptr, true},   {&base, g1.get(), true},     {g1.get(), g2.get(), true},
        {g2.get(), g1.get(), false}, {g1.get(), g1.get(), true},  {d1.get(), d2.get(), true},
        {d2.get(), d1.get(), false}, {o1.get(), o2.get(), false}, {o2.get(), o1.get(), true},
        {i1.get(), i2.get(), true},  {i2.get(), i1.get(), false}, {i3.get(), i1.get(), false},
        {i1.get(), i3.get(), true},  {i1.get(), o1.get(), true},  {o1.get(), i1.get(), false},
        {d1.get(), g1.get(), true},  {g1.get(), d1.get(), false}, {o1.get(), d1.get(), true},
    };
    // The message prints name plus description, since instances keep their text in description.
    for (const Case& c : cases)
        EXPECT_EQ(NodeOrderLE(c.a, c.b), c.le) << c.a->name << c.a->description << " vs "
                                               << (c.b ? c.b->name + c.b->description : "null");
}

TEST(InstanceNode, ValueTextAndLabels) {
    struct Case {
        MetricDataType type;
        std::string value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {MetricDataType::Numeric, "1", "1"},       {MetricDataType::State, "1", "Open"},
        {MetricDataType::State, "2xyz", "Closed"}, {MetricDataType::Status, "7", "7"},
        {MetricDataType::Event, "", "zero"},       {MetricDataType::SparseDiscrete, "abc", "zero"},
        {MetricDataType::Status, "-1", "zero"},    {MetricDataType::Count, "2", "2"},
    };
    // Numeric, Count and Status "7" show the raw text. State reads the leading number, so "2xyz"
    // becomes "Closed". Event "", SparseDiscrete "abc" and Status "-1" all show the label for 0.
    for (const Case& c : cases) {
        CInstanceNode n;
        // The duplicate key 1 is there to show the first entry wins; a missing key gives an empty
        // label.
        n.metricLabels = {{0, "zero"}, {1, "Open"}, {2, "Closed"}, {1, "duplicate"}};
        n.dataType = c.type;
        n.currentValue = c.value;
        EXPECT_EQ(n.GetValueText(), c.text) << MetricDataTypeWord(c.type) << " " << c.value;
    }
    CInstanceNode n;
    n.metricLabels = {{1, "Open"}, {1, "Again"}};
    EXPECT_EQ(n.GetMetricLabel(1), "Open");
    EXPECT_EQ(n.GetMetricLabel(3), "");
}

TEST(InstanceNode, ParseMetricLabels) {
    struct Case {
        std::string reply;
        bool ok;
        std::vector<std::pair<std::int32_t, std::string>> labels;
    };
    // Labels are "number;text" lines after a "+OK" status, up to a "." line. Only the first ';'
    // splits, blank lines are skipped, lines after "." are ignored and a non-numeric number reads
    // as 0. "-ERR", a bare "+", an empty reply or a line without ';' fails.
    const std::vector<Case> cases = {
        {"+OK 2 Records\r\n0;Closed\r\n1;Open; wide\r\n.\r\n",
         true,
         {{0, "Closed"}, {1, "Open; wide"}}},
        {"+OK 0 Records\r\n.\r\n", true, {}},
        // The framing delivers an empty result as its status line alone, without line end.
        {"+OK 0 Records", true, {}},
        {"+OK No Records", true, {}},
        // A line end enciphered after the last record leaves a blank line before ".".
        {"+OK 2 Records\r\n0;Closed\r\n1;Open\r\n\r\n.\r\n", true, {{0, "Closed"}, {1, "Open"}}},
        {"+OK 2 Records\r\n\r\n0;Closed\r\n\r\n1;Open\r\n.\r\n",
         true,
         {{0, "Closed"}, {1, "Open"}}},
        {"-ERR no such instance", false, {}},
        {"+ 1234", false, {}},
        {"+OK\r\nx;bad value\r\n.\r\n", true, {{0, "bad value"}}},
        {"+OK\r\n5;five\r\n.\r\n6;after the end\r\n", true, {{5, "five"}}},
        {"-ERR no such instance\r\n", false, {}},
        {"", false, {}},
        {"+OK\r\nno separator\r\n.\r\n", false, {}},
    };
    for (const Case& c : cases) {
        CInstanceNode n;
        // This old label shows whether the list was replaced: on success the list is exactly the
        // parsed labels, on failure it stays.
        n.metricLabels = {{9, "old"}};
        EXPECT_EQ(n.ParseMetricLabels(c.reply), c.ok) << c.reply;
        if (c.ok)
            EXPECT_EQ(n.metricLabels, c.labels) << c.reply;
        else
            EXPECT_EQ(n.metricLabels.size(), 1u) << "labels kept on failure: " << c.reply;
    }
}

TEST(InstanceNode, PropertiesAndRoutes) {
    CInstanceNode n;
    n.properties = {{"Key", "first"}, {"key", "lower"}, {"Key", "second"}};
    std::string v;
    // Keys match case-sensitively and the first match wins, so "Key" gives "first" and "KEY" gives
    // nothing.
    EXPECT_TRUE(n.GetProperty("Key", v));
    EXPECT_EQ(v, "first");
    EXPECT_FALSE(n.GetProperty("KEY", v));

    CNodeStore store;
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "g"), nullptr);
    auto dev = MakeDevice(Guid(2), "d");
    dev->applications = "StoreDelivery,Route";
    CMonitorNode* d = store.InsertNode(std::move(dev), g);
    CMonitorNode* o = store.InsertNode(MakeObject("o", 0), d);
    auto* i = static_cast<CInstanceNode*>(store.InsertNode(MakeInstance(Guid(3), "i"), o));
    // IsRoute reads the owning device's applications. "StoreDelivery,Route" makes a route, a
    // longer list does not, and nodeClass 5999 makes a route regardless. An instance with no
    // device is not a route.
    EXPECT_TRUE(i->IsRoute());
    static_cast<CDeviceNode*>(d)->applications = "StoreDelivery,Route,Other";
    EXPECT_FALSE(i->IsRoute());
    i->nodeClass = 5999;
    EXPECT_TRUE(i->IsRoute());
    CInstanceNode loose;
    EXPECT_FALSE(loose.IsRoute());
}

TEST(NodeTypes, DataTypeWordsAndSeverityNames) {
    const std::pair<const char*, MetricDataType> words[] = {
        {"integer", MetricDataType::Integer}, {"numeric", MetricDataType::Numeric},
        {"state", MetricDataType::State},     {"sparse_discrete", MetricDataType::SparseDiscrete},
        {"static", MetricDataType::Static},   {"State", MetricDataType::Unknown},
        {"", MetricDataType::Unknown},        {"perhour", MetricDataType::PerHour},
    };
    // Word matching is exact and case-sensitive, so "State" and "" both give Unknown. The loop
    // below checks that values 1 to 15 round-trip through their words.
    for (const auto& [word, type] : words) EXPECT_EQ(MetricDataTypeFromWord(word), type) << word;
    for (int i = 1; i <= 15; ++i) {
        const auto t = static_cast<MetricDataType>(i);
        EXPECT_EQ(MetricDataTypeFromWord(MetricDataTypeWord(t)), t);
    }
    EXPECT_EQ(MetricDataTypeWord(MetricDataType::Unknown), "unknown data type");
    EXPECT_EQ(MetricDataTypeWord(static_cast<MetricDataType>(99)), "unknown data type");
    // Only levels 1 to 4 have names; kSeverityNone gives an empty string, and any other value
    // gives "Unknown".
    EXPECT_EQ(SeverityName(kSeverityNone), "");
    EXPECT_EQ(SeverityName(1), "Level 1 (Green)");
    EXPECT_EQ(SeverityName(4), "Level 4 (Black)");
    EXPECT_EQ(SeverityName(5), "Unknown");
    EXPECT_EQ(SeverityName(-1), "Unknown");
}

TEST(NodeTypes, AtoiSaturating) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},
        {"12", 12},
        {" 7x", 7},
        {"-3", -3},
        {"+4", 4},
        {"x1", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    // Leading spaces and one sign are accepted, and parsing stops at the first non-digit. Text
    // with no leading digit gives 0, and values past the int32 range clamp to its ends.
    for (const auto& [text, value] : cases) EXPECT_EQ(AtoiSaturating(text), value) << text;
}

}  // namespace
}  // namespace torvin
