// The shared tree view model against a plain view that applies its change lists: what a tree
// window shows after each refresh, expansion and reload.
#include "tree/tree_view_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree/node_store.h"
#include "tree/tree_display.h"
#include "tree/tree_view_state.h"
#include "tree_fixtures.h"

namespace torvin {
namespace {

using namespace torvin::testing;
using std::chrono::milliseconds;

struct Owner : ITreeViewOwner {
    bool authenticated = true;
    std::vector<const CMonitorNode*> loads;
    std::vector<milliseconds> retries;
    int cancels = 0;
    bool CanLoadChildren() const override { return authenticated; }
    void QueueChildLoad(CMonitorNode& node) override { loads.push_back(&node); }
    void ScheduleRetry(milliseconds d) override { retries.push_back(d); }
    void CancelRetry() override { ++cancels; }
};

class TreeViewModelTest : public ::testing::Test {
  protected:
    TreeViewModelTest() : model(store, owner) {
        store.SetRemoveListener([this](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
    }

    // One refresh applied to the view; the list is checked to fit the view.
    TreeChangeList Refresh() {
        TreeChangeList list;
        model.Refresh(list);
        EXPECT_TRUE(view.Apply(list));
        return list;
    }
    void Expand(const CMonitorNode* node, bool expand = true) {
        TreeChangeList list;
        model.SetExpanded(model.KeyOf(node), expand, list);
        EXPECT_TRUE(view.Apply(list));
    }
    const CTreeViewState::Item* ItemOf(const CMonitorNode* node) const {
        return view.Find(model.KeyOf(node));
    }
    // The texts of an item's children in view order ("" for the roots).
    std::vector<std::string> Children(const CMonitorNode* node) const {
        const std::vector<NodeKey> keys = node ? view.Children(*ItemOf(node)) : view.Roots();
        std::vector<std::string> out;
        for (NodeKey k : keys) out.emplace_back(view.Find(k)->text());
        return out;
    }
    // A reload of `parent`'s children: the records replace what it had.
    template <typename... R>
    void Reload(CMonitorNode* parent, R... records) {
        store.MarkExpiredForReload(parent);
        (store.MergeNode(std::move(records), parent), ...);
    }

    CNodeStore store;
    Owner owner;
    CTreeViewModel model;
    CTreeViewState view;
};

TEST_F(TreeViewModelTest, LoneGroupExpandsItselfWhileTwoGroupsGetPlaceholders) {
    CMonitorNode* a = store.InsertNode(MakeGroup(Guid(1), "Beta"), nullptr);
    Refresh();
    EXPECT_TRUE(ItemOf(a)->expanded);
    EXPECT_TRUE(view.Children(*ItemOf(a)).empty());
    EXPECT_TRUE(a->expanded);

    CNodeStore other;
    Owner o2;
    CTreeViewModel m2(other, o2);
    CTreeViewState v2;
    other.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    other.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    TreeChangeList list;
    m2.Refresh(list);
    ASSERT_TRUE(v2.Apply(list));
    ASSERT_EQ(v2.Roots().size(), 2u);
    // Sorted by label, each with its placeholder and collapsed.
    for (std::size_t i = 0; i < 2; ++i) {
        const CTreeViewState::Item* g = v2.Find(v2.Roots()[i]);
        EXPECT_EQ(g->text(), i == 0 ? "Alpha" : "Beta");
        EXPECT_FALSE(g->expanded);
        ASSERT_EQ(v2.Children(*g).size(), 1u);
        const CTreeViewState::Item* p = v2.Find(v2.Children(*g)[0]);
        EXPECT_TRUE(p->placeholder);
        EXPECT_EQ(p->text(), kNoDeviceText);
        EXPECT_EQ(p->icon, kNoDeviceIcon);
    }

    // AutoExpand off: a lone group keeps its placeholder.
    CNodeStore third;
    CTreeViewModel m3(third, o2, TreeViewOptions{false, {}});
    third.InsertNode(MakeGroup(Guid(3), "Gamma"), nullptr);
    TreeChangeList l3;
    m3.Refresh(l3);
    CTreeViewState v3;
    ASSERT_TRUE(v3.Apply(l3));
    EXPECT_FALSE(v3.Find(v3.Roots()[0])->expanded);
    EXPECT_EQ(v3.Children(*v3.Find(v3.Roots()[0])).size(), 1u);
}

TEST_F(TreeViewModelTest, ExpansionQueuesTheChildLoadOnlyWhenLoggedIn) {
    CMonitorNode* a = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    CMonitorNode* b = store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    Refresh();

    owner.authenticated = false;
    Expand(a);
    EXPECT_TRUE(owner.loads.empty());
    EXPECT_FALSE(ItemOf(a)->expanded);
    EXPECT_FALSE(a->expanded);

    owner.authenticated = true;
    Expand(b);
    ASSERT_EQ(owner.loads.size(), 1u);
    EXPECT_EQ(owner.loads[0], b);
    EXPECT_TRUE(ItemOf(b)->expanded);
    EXPECT_TRUE(b->expanded);

    // The devices arrive: the placeholder goes, two devices each get theirs.
    store.InsertNode(MakeDevice(Guid(11), "dev-b", 2), b);
    CMonitorNode* d1 = store.InsertNode(MakeDevice(Guid(10), "dev-a", 1), b);
    Refresh();
    EXPECT_EQ(Children(b), (std::vector<std::string>{"dev-a", "dev-b"}));
    EXPECT_EQ(Children(d1), (std::vector<std::string>{kNoObjectText}));

    Expand(b, false);
    EXPECT_FALSE(b->expanded);
    EXPECT_FALSE(ItemOf(b)->expanded);

    // A key whose node is gone expands nothing.
    NodeKey gone = model.KeyOf(a);
    Reload(nullptr, MakeGroup(Guid(2), "Beta"));
    Refresh();
    EXPECT_EQ(view.Find(gone), nullptr);
    TreeChangeList list;
    EXPECT_FALSE(model.SetExpanded(gone, true, list));
    EXPECT_EQ(owner.loads.size(), 1u);
}

TEST_F(TreeViewModelTest, ExpiredNodesLeaveTheViewAndTheStore) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    CMonitorNode* d1 = store.InsertNode(MakeDevice(Guid(10), "one", 1), g);
    store.InsertNode(MakeDevice(Guid(11), "two", 2), g);
    Refresh();
    ASSERT_EQ(Children(g), (std::vector<std::string>{"one", "two"}));
    store.InsertNode(MakeObject("obj", 1, "Object"), d1);
    Expand(d1);
    Refresh();
    ASSERT_EQ(Children(d1), (std::vector<std::string>{"Object"}));
    const std::size_t before = store.Size();

    // The server sends the group's devices again without "one".
    Reload(g, MakeDevice(Guid(11), "two", 2));
    TreeChangeList list;
    EXPECT_TRUE(model.Refresh(list));  // a device level deleted items
    ASSERT_TRUE(view.Apply(list));
    EXPECT_EQ(Children(g), (std::vector<std::string>{"two"}));
    EXPECT_EQ(store.Size(), before - 2);  // the device and its object
    EXPECT_EQ(store.FindById(NodeKind::Device, Guid(10)), nullptr);
    EXPECT_TRUE(store.CheckConsistency());
}

TEST_F(TreeViewModelTest, ObjectWithANewOrderMovesToItsNewPlace) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(10), "dev", 1), g);
    store.InsertNode(MakeObject("a", 1, "A"), d);
    store.InsertNode(MakeObject("b", 2, "B"), d);
    store.InsertNode(MakeObject("c", 3, "C"), d);
    Refresh();
    ASSERT_TRUE(ItemOf(d)->expanded);  // the lone device
    ASSERT_EQ(Children(d), (std::vector<std::string>{"A", "B", "C"}));

    // The store expires the moved object; once the refresh removed it, the reload that follows
    // brings it back at its new place.
    Reload(d, MakeObject("b", 2, "B"), MakeObject("c", 3, "C"), MakeObject("a", 4, "A"));
    Refresh();
    EXPECT_EQ(Children(d), (std::vector<std::string>{"B", "C"}));
    Reload(d, MakeObject("b", 2, "B"), MakeObject("c", 3, "C"), MakeObject("a", 4, "A"));
    Refresh();
    EXPECT_EQ(Children(d), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_TRUE(store.CheckConsistency());
}

// Children that arrive while others show already take their places among them, in order and
// with ties after those shown: whatever is shown first, in whatever order the rest arrives.
TEST(TreeViewModelOrder, NewChildrenTakeTheirPlacesAmongThoseShown) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> shown, added;
    };
    const std::vector<std::pair<int, std::string>> kTies = {{1, "A"}, {1, "A"}, {2, "B"}};
    const Case cases[] = {
        {"between each", {{2, "B"}, {4, "D"}, {6, "F"}}, {{1, "A"}, {3, "C"}, {5, "E"}, {7, "G"}}},
        {"all before", {{8, "H"}, {9, "I"}}, {{3, "C"}, {1, "A"}, {2, "B"}}},
        {"all after", {{1, "A"}}, {{9, "I"}, {4, "D"}, {5, "E"}, {2, "B"}}},
        {"same orders, by name", {{5, "M"}, {5, "P"}}, {{5, "Q"}, {5, "N"}, {5, "A"}, {5, "O"}}},
        {"ties", kTies, {{1, "A"}, {2, "B"}, {0, "Z"}, {1, "A"}}},
        {"none shown", {}, {{3, "C"}, {2, "B"}, {9, "I"}, {2, "A"}, {1, "Z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNodeStore store;
        Owner owner;
        CTreeViewModel model(store, owner);
        CTreeViewState view;
        store.SetRemoveListener([&](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
        CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
        CMonitorNode* d = store.InsertNode(MakeDevice(Guid(10), "dev", 1), g);
        auto refresh = [&] {
            TreeChangeList list;
            model.Refresh(list);
            EXPECT_TRUE(view.Apply(list));
        };
        auto shown = [&] {
            std::vector<std::pair<int, std::string>> out;
            const CTreeViewState::Item* item = view.Find(model.KeyOf(d));
            for (NodeKey k : view.Children(*item)) {
                const CTreeViewState::Item* child = view.Find(k);
                if (child->placeholder) continue;
                const auto* o = static_cast<const CObjectNode*>(model.Resolve(k));
                out.emplace_back(o->order, o->name);
            }
            return out;
        };
        for (const auto& [order, name] : c.shown) store.InsertNode(MakeObject(name, order), d);
        refresh();
        ASSERT_TRUE(view.Find(model.KeyOf(d))->expanded);  // the lone device
        for (const auto& [order, name] : c.added) store.InsertNode(MakeObject(name, order), d);
        refresh();
        auto expected = c.shown;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown(), expected);
    }
}

TEST_F(TreeViewModelTest, LabelsFollowTheNodes) {
    auto group = [](int count) {
        auto g = MakeGroup(Guid(count + 5), "G" + std::to_string(count));
        g->deviceCount = count;
        return g;
    };
    store.InsertNode(group(0), nullptr);
    store.InsertNode(group(-1), nullptr);
    CMonitorNode* g = store.InsertNode(group(1), nullptr);
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(10), "dev", 1), g);
    CMonitorNode* o = store.InsertNode(MakeObject("obj", 1, "Obj"), d);
    struct Case {
        const char* description;
        MetricDataType type;
        std::string value;
        AlarmLevel level;
        bool oos;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"oos", MetricDataType::Numeric, "5", 7, true, "oos [out of service]"},
        {"gone", MetricDataType::Numeric, "5", 10, false, "gone [unavailable]"},
        {"status", MetricDataType::Status, "", 0, false, "status"},
        {"numeric", MetricDataType::Numeric, "", 0, false, "numeric [ n/a]"},
        {"valued", MetricDataType::Integer, "42", 3, false, "valued [42]"},
    };
    int n = 100;
    for (const Case& c : cases) {
        auto i = MakeInstance(Guid(n), c.description, n);
        ++n;
        i->dataType = c.type;
        i->currentValue = c.value;
        i->severity = c.level;
        i->outOfService = c.oos;
        store.InsertNode(std::move(i), o);
    }
    Refresh();
    EXPECT_EQ(Children(nullptr), (std::vector<std::string>{"G-1", "G0 [0]", "G1 [1]"}));
    Expand(g);
    Expand(d);
    Expand(o);
    Refresh();
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(c.label);
    EXPECT_EQ(Children(o), want);

    // A change of a field shows at the next refresh, with icon and details.
    CMonitorNode* first = store.FindById(NodeKind::Instance, Guid(100));
    first->outOfService = false;
    first->severity = 0;
    TreeChangeList list = Refresh();
    ASSERT_EQ(list.changes.size(), 1u);
    EXPECT_EQ(list.changes[0].type, TreeChange::Type::Update);
    EXPECT_EQ(ItemOf(first)->text(), "oos [5]");
    EXPECT_EQ(ItemOf(first)->icon, GetIconIndex(*first));
    EXPECT_EQ(ItemOf(first)->tooltip(), BuildTooltipText(*first));
    EXPECT_FALSE(ItemOf(first)->details.outOfService);
    // Nothing changed: nothing to apply.
    EXPECT_TRUE(Refresh().Empty());
}

TEST_F(TreeViewModelTest, GroupThatLostItsDevicesIsRetriedQuicklyThriceThenSlowly) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    store.InsertNode(MakeDevice(Guid(10), "dev", 1), g);
    Refresh();
    Expand(g);
    Refresh();  // the device replaces the placeholder
    ASSERT_EQ(Children(g), (std::vector<std::string>{"dev"}));
    Reload(g);  // the devices are gone
    Refresh();  // the expired device goes
    EXPECT_TRUE(owner.retries.empty());
    Refresh();  // no device and no placeholder
    EXPECT_TRUE(Children(g).empty());
    ASSERT_EQ(owner.retries, (std::vector<milliseconds>{milliseconds(1000)}));
    EXPECT_EQ(model.PendingExpansion(), model.KeyOf(g));
    for (int i = 0; i < 4; ++i) {
        TreeChangeList list;
        model.OnRetryTimer(list);
        ASSERT_TRUE(view.Apply(list));
    }
    EXPECT_EQ(owner.retries,
              (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000), milliseconds(1000),
                                         milliseconds(15000), milliseconds(15000)}));
    // A device arrives: the retries end.
    store.InsertNode(MakeDevice(Guid(11), "late", 1), g);
    TreeChangeList list;
    model.OnRetryTimer(list);
    ASSERT_TRUE(view.Apply(list));
    EXPECT_EQ(Children(g), (std::vector<std::string>{"late"}));
    EXPECT_EQ(model.RetryCount(), 0);
    EXPECT_EQ(model.PendingExpansion(), kNoNodeKey);
}

TEST_F(TreeViewModelTest, SnapshotRebuildsTheSameView) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(10), "dev", 1), g);
    store.InsertNode(MakeObject("o", 1, "O"), d);
    Refresh();
    Expand(g);
    Refresh();
    TreeChangeList snap;
    model.Snapshot(snap);
    EXPECT_TRUE(snap.snapshot);
    CTreeViewState fresh;
    ASSERT_TRUE(fresh.Apply(snap));
    std::vector<std::string> a, b;
    view.ForEach([&](const CTreeViewState::Item& i, int depth) {
        a.push_back(std::to_string(depth) + std::string(i.text()) + (i.expanded ? "+" : ""));
    });
    fresh.ForEach([&](const CTreeViewState::Item& i, int depth) {
        b.push_back(std::to_string(depth) + std::string(i.text()) + (i.expanded ? "+" : ""));
    });
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 5u);  // two groups, the placeholder, the device, its placeholder
}

TEST_F(TreeViewModelTest, FreedNodesNeverResolveAndAClearedViewStartsAfresh) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    Refresh();
    const NodeKey key = model.KeyOf(g);
    ASSERT_EQ(model.Resolve(key), g);
    TreeChangeList list;
    model.Clear(list);  // before the nodes are freed
    ASSERT_TRUE(view.Apply(list));
    store.TorvinNodesFreeAll();
    EXPECT_EQ(view.Size(), 0u);
    EXPECT_EQ(model.Resolve(key), nullptr);
    EXPECT_EQ(model.ItemCount(), 0u);

    // Nodes freed behind the model's back leave no pointer to them either.
    CMonitorNode* h = store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    Refresh();
    const NodeKey k2 = model.KeyOf(h);
    store.TorvinNodesFreeAll();
    EXPECT_EQ(model.Resolve(k2), nullptr);
    Refresh();
    EXPECT_EQ(view.Size(), 0u);
    EXPECT_NE(k2, key);
}

// A refresh handed out in parts: applied in order they build the view that one list builds,
// and together they are that list, change for change.
TEST(TreeViewModelParts, ARefreshInPartsIsTheSameListCutIntoPieces) {
    struct Side {
        CNodeStore store;
        Owner owner;
        CTreeViewModel model;
        CTreeViewState view;
        CMonitorNode* g = nullptr;
        CMonitorNode* d = nullptr;
        explicit Side(std::size_t limit)
            : model(store, owner, [&] {
                  TreeViewOptions o;
                  o.listLimit = limit;
                  return o;
              }()) {
            store.SetRemoveListener([this](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
            g = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
            store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
            d = store.InsertNode(MakeDevice(Guid(10), "one", 1), g);
            store.InsertNode(MakeDevice(Guid(11), "two", 2), g);
            for (int i = 0; i < 4; ++i) {
                CMonitorNode* o = store.InsertNode(
                    MakeObject("o" + std::to_string(i), i + 1, "O" + std::to_string(i)), d);
                for (int k = 0; k < 3; ++k)
                    store.InsertNode(MakeInstance(Guid(100 + 10 * i + k), "m" + std::to_string(k)),
                                     o);
            }
        }
        // One refresh: the parts it flushed and the rest, each applied as it comes.
        std::vector<TreeChangeList> Refresh(bool& deleted) {
            std::vector<TreeChangeList> parts;
            TreeChangeList rest;
            deleted = model.Refresh(rest, [&](TreeChangeList& part) {
                EXPECT_TRUE(view.Apply(part));
                parts.push_back(std::move(part));
            });
            EXPECT_TRUE(view.Apply(rest));
            parts.push_back(std::move(rest));
            return parts;
        }
        void ExpandAll() {
            std::vector<NodeKey> keys;
            view.ForEach([&](const CTreeViewState::Item& i, int) {
                if (!i.placeholder && !i.expanded && i.details.kind != NodeKind::Instance)
                    keys.push_back(i.key);
            });
            for (NodeKey k : keys) {
                TreeChangeList list;
                model.SetExpanded(k, true, list);
                EXPECT_TRUE(view.Apply(list));
            }
        }
        std::vector<std::string> Shown() const {
            std::vector<std::string> out;
            view.ForEach([&](const CTreeViewState::Item& i, int depth) {
                out.push_back(std::to_string(depth) + std::string(i.text()) +
                              (i.expanded ? "+" : ""));
            });
            return out;
        }
    };
    constexpr std::size_t kLimit = 3;
    Side whole(0), parts(kLimit);
    // The steps: the first refresh, expanding everything level by level (devices, objects,
    // instances), a relabelled instance, and a reload that drops a device with its subtree.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step >= 1 && step <= 3) {
            whole.ExpandAll();
            parts.ExpandAll();
        } else if (step == 4) {
            for (Side* s : {&whole, &parts})
                s->store.FindById(NodeKind::Instance, Guid(101))->description = "renamed";
        } else if (step == 5) {
            for (Side* s : {&whole, &parts}) {
                s->store.MarkExpiredForReload(s->g);
                s->store.MergeNode(MakeDevice(Guid(11), "two", 2), s->g);
            }
        }
        bool deletedWhole = false, deletedParts = false;
        const std::vector<TreeChangeList> one = whole.Refresh(deletedWhole);
        const std::vector<TreeChangeList> cut = parts.Refresh(deletedParts);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(deletedWhole, deletedParts);
        std::vector<std::pair<TreeChange::Type, NodeKey>> a, b;
        for (const TreeChange& c : one[0].changes) a.emplace_back(c.type, c.key);
        for (std::size_t i = 0; i < cut.size(); ++i) {
            // Every part but the rest is full; the rest may be empty.
            if (i + 1 < cut.size()) {
                EXPECT_EQ(cut[i].changes.size(), kLimit);
            }
            EXPECT_LT(cut.back().changes.size(), kLimit);
            for (const TreeChange& c : cut[i].changes) b.emplace_back(c.type, c.key);
        }
        EXPECT_EQ(a, b);
        EXPECT_EQ(whole.Shown(), parts.Shown());
        EXPECT_EQ(cut.size(), a.size() / kLimit + 1);
        if (step == 2 || step == 3) {
            EXPECT_GE(a.size(), 3 * kLimit);  // the objects and instances come in many parts
        }
    }
    EXPECT_TRUE(parts.store.CheckConsistency());
    // The reload removed device "one" and its subtree.
    EXPECT_EQ(parts.store.FindById(NodeKind::Device, Guid(10)), nullptr);
    // Without a flush the limit does nothing: the whole refresh stays in the one list.
    parts.store.FindById(NodeKind::Device, Guid(11))->name = "three";
    TreeChangeList list;
    parts.model.Refresh(list);
    EXPECT_FALSE(list.Empty());
    EXPECT_TRUE(parts.view.Apply(list));
}

// What the context menus read of an instance travels with its item: the flags round-trip
// through the packed details, their change is an update, and a plain view keeps them as bits.
TEST(TreeItemDetailsTest, InstanceMenuFactsTravelWithTheItem) {
    auto i = MakeInstance(Guid(7), "Temp", 1);
    i->commandsEnabled = true;
    i->isDynamic = true;
    i->nodeClass = 3999;
    i->rt = 2;
    i->canEditThreshold = true;
    const TreeItemDetails d = DetailsOf(*i);
    EXPECT_TRUE(d.commandsEnabled);
    EXPECT_TRUE(d.isDynamic);
    EXPECT_EQ(PackedDetails(d).Unpack(), d);
    EXPECT_EQ(PackedDetails::Of(*i), PackedDetails(d));
    TreeItemDetails other = d;
    other.isDynamic = false;
    EXPECT_FALSE(PackedDetails(other) == PackedDetails(d));

    TreeChange c;
    c.details = PackedDetails(d);
    ShownDetails shown;
    shown.Assign(c, false, true);
    TreeItemDetails back;
    ApplyMenuFlags(shown.menuFlags, back);
    EXPECT_TRUE(back.commandsEnabled && back.isDynamic && back.canEditThreshold);
    EXPECT_FALSE(back.canAck || back.canEditEvent || back.canDisableMetric);
    EXPECT_EQ(back.rt, 1);
    EXPECT_EQ(back.nodeClass, 3999);
    shown.Assign(c, false, false);  // a view without details keeps no flags
    EXPECT_EQ(shown.menuFlags, 0);
}

}  // namespace
}  // namespace torvin
