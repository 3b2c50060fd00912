// The tree window's Qt model against the shared tree view model: every change list the
// connection thread would send is applied both to the plain view state and to the Qt model
// (watched by QAbstractItemModelTester), and the two must show the same tree.
#include "gui/tree/tree_item_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/tree/image_list.h"
#include "tree/node_store.h"
#include "tree/tree_fixtures.h"
#include "tree/tree_view_state.h"

namespace torvin {
namespace {

using namespace torvin::testing;

struct Owner : ITreeViewOwner {
    bool CanLoadChildren() const override { return true; }
    void QueueChildLoad(CMonitorNode&) override {}
    void ScheduleRetry(std::chrono::milliseconds) override {}
    void CancelRetry() override {}
};

class TreeItemModelTest : public ::testing::Test {
  protected:
    TreeItemModelTest()
        : model(store, owner),
          qtModel(&images),
          tester(&qtModel, QAbstractItemModelTester::FailureReportingMode::Fatal) {
        store.SetRemoveListener([this](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
    }

    void Apply(const TreeChangeList& list) {
        ASSERT_TRUE(view.Apply(list));
        qtModel.Apply(list);
        ExpectSameTree();
    }
    void Refresh() {
        TreeChangeList list;
        model.Refresh(list);
        Apply(list);
    }
    void Expand(const CMonitorNode* node, bool expand = true) {
        TreeChangeList list;
        model.SetExpanded(model.KeyOf(node), expand, list);
        Apply(list);
    }
    template <typename... R>
    void Reload(CMonitorNode* parent, R... records) {
        store.MarkExpiredForReload(parent);
        (store.MergeNode(std::move(records), parent), ...);
    }

    // The Qt model shows the same items, in the same order, with the same texts, icons,
    // tooltips and expanded flags as the plain view.
    void ExpectSameTree() {
        EXPECT_EQ(qtModel.ItemCount(), view.Size());
        CompareLevel(view.Roots(), QModelIndex());
    }
    void CompareLevel(const std::vector<NodeKey>& keys, const QModelIndex& parent) {
        ASSERT_EQ(static_cast<std::size_t>(qtModel.rowCount(parent)), keys.size());
        for (std::size_t r = 0; r < keys.size(); ++r) {
            const QModelIndex i = qtModel.index(static_cast<int>(r), 0, parent);
            const CTreeViewState::Item* item = view.Find(keys[r]);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(qtModel.KeyAt(i), item->key);
            EXPECT_EQ(i.data().toString().toStdString(), item->text());
            EXPECT_EQ(i.data(CTreeItemModel::IconIndexRole).toInt(), item->icon);
            EXPECT_EQ(i.data(CTreeItemModel::ExpandedRole).toBool(), item->expanded);
            EXPECT_EQ(i.data(CTreeItemModel::PlaceholderRole).toBool(), item->placeholder);
            QString tip = QString::fromStdString(std::string(item->tooltip()));
            tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), tip);
            CompareLevel(view.Children(*item), i);
        }
    }

    CNodeStore store;
    Owner owner;
    CTreeViewModel model;
    CTreeViewState view;
    CImageList images;
    CTreeItemModel qtModel;
    QAbstractItemModelTester tester;
};

TEST_F(TreeItemModelTest, FollowsGrowthExpansionReorderAndExpiryOfTheSharedModel) {
    CMonitorNode* beta = store.InsertNode(MakeGroup(Guid(2), "Beta"), nullptr);
    CMonitorNode* alpha = store.InsertNode(MakeGroup(Guid(1), "Alpha"), nullptr);
    Refresh();
    ASSERT_EQ(qtModel.rowCount(), 2);
    EXPECT_EQ(qtModel.index(0, 0).data().toString(), QStringLiteral("Alpha"));
    // Each group shows its "No Device" placeholder with its icon.
    const QModelIndex placeholder = qtModel.index(0, 0, qtModel.index(0, 0));
    EXPECT_EQ(placeholder.data().toString(), QStringLiteral("No Device"));
    EXPECT_EQ(placeholder.data(CTreeItemModel::IconIndexRole).toInt(), kNoDeviceIcon);
    EXPECT_FALSE(qtModel.flags(placeholder) & Qt::ItemIsSelectable);

    Expand(alpha);
    CMonitorNode* d1 = store.InsertNode(MakeDevice(Guid(11), "Freezer", 1), alpha);
    store.InsertNode(MakeDevice(Guid(12), "Chiller", 2), alpha);
    Refresh();
    Expand(d1);
    store.InsertNode(MakeObject("obj-a", 1, "Compressor"), d1);
    store.InsertNode(MakeObject("obj-b", 2, "Door"), d1);
    store.InsertNode(MakeObject("obj-c", 3, "Fan"), d1);
    Refresh();

    // "Compressor" comes back with a new order: it leaves, and the next reload brings it back
    // at the end; "Door" is gone.
    Reload(d1, MakeObject("obj-a", 9, "Compressor"), MakeObject("obj-c", 3, "Fan"));
    Refresh();
    Reload(d1, MakeObject("obj-a", 9, "Compressor"), MakeObject("obj-c", 3, "Fan"));
    Refresh();
    const QModelIndex freezer = qtModel.IndexOf(model.KeyOf(d1));
    ASSERT_EQ(qtModel.rowCount(freezer), 2);
    EXPECT_EQ(qtModel.index(1, 0, freezer).data().toString(), QStringLiteral("Compressor"));

    // A group the server drops disappears with its subtree.
    Reload(nullptr, MakeGroup(Guid(2), "Beta"));
    Refresh();
    EXPECT_FALSE(qtModel.IndexOf(model.KeyOf(d1)).isValid());
    ASSERT_EQ(qtModel.rowCount(), 1);

    Expand(beta, false);
    TreeChangeList clear;
    model.Clear(clear);
    Apply(clear);
    EXPECT_EQ(qtModel.rowCount(), 0);
}

TEST_F(TreeItemModelTest, SnapshotAndLongListsRebuildTheModelInOneReset) {
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Plant"), nullptr);
    Refresh();  // a lone group expands itself
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(2), "Rack", 1), g);
    Refresh();
    CMonitorNode* o = store.InsertNode(MakeObject("o", 1, "Probes"), d);
    Refresh();
    const std::size_t n = CTreeItemModel::kResetThreshold + 500;
    for (std::size_t i = 0; i < n; ++i)
        store.InsertNode(MakeInstance(Guid(100 + static_cast<int>(i)), "T" + std::to_string(i),
                                      static_cast<int>(i)),
                         o);
    QSignalSpy resets(&qtModel, &QAbstractItemModel::modelReset);
    QSignalSpy rebuilt(&qtModel, &CTreeItemModel::rebuilt);
    Refresh();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(qtModel.rowCount(qtModel.IndexOf(model.KeyOf(o))), static_cast<int>(n));

    TreeChangeList snapshot;
    model.Snapshot(snapshot);
    CTreeViewState fresh;
    ASSERT_TRUE(fresh.Apply(snapshot));
    view = fresh;
    qtModel.Apply(snapshot);
    ExpectSameTree();
    EXPECT_EQ(resets.count(), 2);
}

TEST_F(TreeItemModelTest, ChangesForUnknownKeysAreSkippedWithoutLosingTheRest) {
    TreeChangeList list;
    TreeChange insert;
    insert.type = TreeChange::Type::Insert;
    insert.key = 7;
    insert.text = "Kept";
    TreeChange orphan = insert;
    orphan.key = 8;
    orphan.parent = 99;  // no such parent
    TreeChange update;
    update.type = TreeChange::Type::Update;
    update.key = 42;
    TreeChange remove;
    remove.type = TreeChange::Type::Remove;
    remove.key = 43;
    TreeChange second = insert;
    second.key = 9;
    second.text = "Also kept";
    list.changes = {insert, orphan, update, remove, second, insert};
    qtModel.Apply(list);
    ASSERT_EQ(qtModel.rowCount(), 2);
    EXPECT_EQ(qtModel.ItemCount(), 2u);
    EXPECT_EQ(qtModel.index(1, 0).data().toString(), QStringLiteral("Also kept"));
}

TEST_F(TreeItemModelTest, RootsSortWithoutRegardToCaseAndKeepTheirIndexes) {
    TreeChangeList list;
    int key = 1;
    for (const char* name : {"delta", "Charlie", "bravo"}) {
        TreeChange c;
        c.type = TreeChange::Type::Insert;
        c.key = static_cast<NodeKey>(key++);
        c.where = TreeChange::Where::Last;
        c.text = name;
        list.changes.push_back(c);
    }
    qtModel.Apply(list);
    QPersistentModelIndex delta = qtModel.index(0, 0);
    TreeChangeList sort;
    TreeChange s;
    s.type = TreeChange::Type::SortRoots;
    sort.changes.push_back(s);
    qtModel.Apply(sort);
    EXPECT_EQ(qtModel.index(0, 0).data().toString(), QStringLiteral("bravo"));
    EXPECT_EQ(qtModel.index(1, 0).data().toString(), QStringLiteral("Charlie"));
    EXPECT_EQ(delta.row(), 2);
    EXPECT_EQ(delta.data().toString(), QStringLiteral("delta"));

    TreeChangeList sorted;
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = 10;
    c.where = TreeChange::Where::Sorted;
    c.text = "Alpha";
    sorted.changes.push_back(c);
    qtModel.Apply(sorted);
    EXPECT_EQ(qtModel.index(0, 0).data().toString(), QStringLiteral("Alpha"));
}

// Hand-made lists that reach the places where the model's storage could lose track of an
// item: slots freed and reused, rows renumbered after a change in the middle of a long list,
// labels rewritten in their buffer, keys used again after a Clear. Each list is applied to the
// plain view and to the Qt model, and both must show the same tree, with every item's index,
// row and parent agreeing.
namespace hand {

using W = TreeChange::Where;

TreeChange Insert(NodeKey key, NodeKey parent, std::string text, W where = W::Last,
                  NodeKey after = kNoNodeKey) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = key;
    c.parent = parent;
    c.where = where;
    c.after = after;
    c.text = std::move(text);
    return c;
}
TreeChange Update(NodeKey key, std::string text) {
    TreeChange c;
    c.type = TreeChange::Type::Update;
    c.key = key;
    c.text = std::move(text);
    return c;
}
TreeChange Remove(NodeKey key) {
    TreeChange c;
    c.type = TreeChange::Type::Remove;
    c.key = key;
    return c;
}
TreeChange Clear() {
    TreeChange c;
    c.type = TreeChange::Type::Clear;
    return c;
}
TreeChange Expand(NodeKey key, bool expanded) {
    TreeChange c;
    c.type = TreeChange::Type::SetExpanded;
    c.key = key;
    c.expanded = expanded;
    return c;
}
std::string Name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "item %05d", i);
    return buf;
}
// `n` children of `parent`, keys from `first`, each after the one before.
std::vector<TreeChange> Run(NodeKey parent, NodeKey first, int n) {
    std::vector<TreeChange> out;
    for (int i = 0; i < n; ++i) {
        const NodeKey key = first + static_cast<NodeKey>(i);
        out.push_back(i == 0 ? Insert(key, parent, Name(i))
                             : Insert(key, parent, Name(i), W::After, key - 1));
    }
    return out;
}
// Details of every shape the model packs: numbers at and away from their defaults (negative,
// the extremes), each flag, texts absent, short, longer than 127 and than 65,535 bytes.
PackedDetails Details(int i, int round) {
    TreeItemDetails d;
    d.kind = static_cast<NodeKind>((i + round) % 5);
    d.dataType = static_cast<MetricDataType>(i % 3);
    d.alarmLevel = (i + round) % 11;
    d.eventSeverity = i % 4 == 0 ? 0 : 2;
    d.state = -i;
    d.rt = i % 5 == 0 ? INT32_MIN : i;
    d.nodeClass = i % 6 == 0 ? INT32_MAX : 0;
    d.nodeState = round + 1;
    d.deviceCount = i % 4 == 0 ? -1 : i % 4 == 1 ? 0 : i * 1000;
    d.instanceId = i * 7919;
    d.outOfService = (i + round) % 2 == 1;
    d.canAck = i % 3 == 0;
    d.canEditEvent = i % 5 == 1;
    d.canEditThreshold = round % 2 == 0;
    d.canDisableMetric = i % 7 == 2;
    d.commandsEnabled = i % 2 == 0;
    d.isDynamic = i % 9 == 4;
    d.id = Name(i);
    d.name = i % 3 == 0 ? "" : "name " + std::to_string(i);
    // The same length in rounds 0 to 3: most items' details change in place, at the same size.
    d.description = std::string(static_cast<std::size_t>((i * 37 + round / 4 * 101) % 300), 'd');
    d.ip = round % 2 ? "10.0.0." + std::to_string(i % 256) : "";
    d.os =
        "\xc2\xb0"
        "C";
    d.value = i == 3 ? std::string(70000 + static_cast<std::size_t>(round), 'v') : "";
    return PackedDetails(d);
}
TreeChange WithDetails(TreeChange c, int i, int round) {
    c.details = Details(i, round);
    return c;
}

std::vector<TreeChange> operator+(std::vector<TreeChange> a, const std::vector<TreeChange>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::vector<std::vector<TreeChange>> lists;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Short lists go row by row, long ones (past the reset threshold) in one reset.
    for (const int n : {40, static_cast<int>(CTreeItemModel::kResetThreshold) + 100}) {
        const std::vector<TreeChange> base =
            std::vector<TreeChange>{Insert(1, 0, "root")} + Run(1, 100, n);
        const NodeKey mid = 100 + static_cast<NodeKey>(n / 2);
        cases.push_back({"removal in the middle, then inserts after its neighbours",
                         {base,
                          {Remove(mid), Insert(9000, 1, "after the gap", W::After, mid - 1),
                           Insert(9001, 1, "after the next", W::After, mid + 1), Remove(100),
                           Insert(9002, 1, "first", W::First),
                           Insert(9003, 1, "after the first", W::After, 9002)}}});
        std::vector<TreeChange> sorted{Insert(1, 0, "root")};
        // Every seventh name, round the ring: each lands among siblings already there.
        for (int i = 0; i < n; ++i)
            sorted.push_back(Insert(100 + static_cast<NodeKey>(i), 1, Name(i * 7 % n), W::Sorted));
        cases.push_back({"sorted inserts among many",
                         {sorted,
                          {Remove(100 + 3), Insert(9000, 1, Name(5), W::Sorted),
                           Insert(9001, 1, "zzz", W::Sorted), Insert(9002, 1, "", W::Sorted)}}});
        cases.push_back({"a Clear, then the same keys under other parents",
                         {base,
                          {Clear(), Insert(100, 0, "new root"), Insert(1, 100, "was the root")},
                          Run(1, 101, n)}});
        // Labels grow, shrink and grow again until their buffer is compacted under them.
        std::vector<TreeChange> relabel;
        for (int round = 0; round < 4; ++round)
            for (int i = 0; i < n; ++i)
                relabel.push_back(Update(
                    100 + static_cast<NodeKey>(i),
                    Name(i) +
                        std::string(static_cast<std::size_t>((round % 2) * 40 + i % 3), 'x')));
        cases.push_back({"labels rewritten many times", {base, relabel, relabel}});
        // Details of every shape, rewritten shorter and longer until their buffer is compacted
        // under them; refreshes that repeat them unchanged.
        std::vector<TreeChange> detailed{Insert(1, 0, "root")};
        for (int i = 0; i < n; ++i)
            detailed.push_back(
                WithDetails(Insert(100 + static_cast<NodeKey>(i), 1, Name(i), W::Last), i, 0));
        std::vector<std::vector<TreeChange>> lists{detailed};
        for (int round = 1; round < 6; ++round) {
            std::vector<TreeChange> update;
            for (int i = 0; i < n; ++i)
                update.push_back(
                    WithDetails(Update(100 + static_cast<NodeKey>(i), Name(i)), i, round / 2 * 2));
            lists.push_back(update);
        }
        lists.push_back({Remove(103), Remove(100 + static_cast<NodeKey>(n) - 1)});
        cases.push_back({"details rewritten many times", lists});
    }
    // The lists have no move: an item goes to another parent by a Remove and an Insert of its
    // key, and its subtree is loaded again.
    cases.push_back({"an item moved to another parent",
                     {{Insert(1, 0, "a"), Insert(2, 0, "b"), Insert(10, 1, "moving"),
                       Insert(11, 10, "below it"), Insert(12, 1, "stays")},
                      {Remove(10), Insert(10, 2, "moving"), Insert(11, 10, "below it"),
                       Insert(13, 1, "after the one that stayed", W::After, 12)}}});
    cases.push_back({"a subtree removed, its slots reused by the next inserts",
                     {std::vector<TreeChange>{Insert(1, 0, "a"), Insert(2, 0, "b")} +
                          Run(1, 100, 50) + Run(2, 200, 50),
                      std::vector<TreeChange>{Remove(1)} + Run(2, 300, 60) +
                          std::vector<TreeChange>{Expand(2, true)}}});
    return cases;
}

}  // namespace hand

TEST_F(TreeItemModelTest, HandMadeListsKeepTheSameTreeAsThePlainView) {
    for (const hand::Case& c : hand::Cases()) {
        SCOPED_TRACE(c.name);
        CTreeViewState plain;
        CTreeItemModel qt;
        QAbstractItemModelTester check(&qt, QAbstractItemModelTester::FailureReportingMode::Fatal);
        std::uint64_t serial = 0;
        std::map<NodeKey, PackedDetails> details;  // as the lists last set them
        for (const std::vector<TreeChange>& changes : c.lists) {
            for (const TreeChange& change : changes)
                if (change.type == TreeChange::Type::Insert ||
                    change.type == TreeChange::Type::Update)
                    details[change.key] = change.details;
            TreeChangeList list;
            list.changes = changes;
            list.serial = ++serial;
            ASSERT_TRUE(plain.Apply(list));
            qt.Apply(list);
            ASSERT_EQ(qt.ItemCount(), plain.Size());
            // Level by level, and each item found again by its key at the same place.
            std::function<void(const std::vector<NodeKey>&, const QModelIndex&)> compare =
                [&](const std::vector<NodeKey>& keys, const QModelIndex& parent) {
                    ASSERT_EQ(static_cast<std::size_t>(qt.rowCount(parent)), keys.size());
                    for (std::size_t r = 0; r < keys.size(); ++r) {
                        const QModelIndex i = qt.index(static_cast<int>(r), 0, parent);
                        const CTreeViewState::Item* item = plain.Find(keys[r]);
                        ASSERT_EQ(qt.KeyAt(i), keys[r]);
                        EXPECT_EQ(qt.TextAt(i).toStdString(), item->text());
                        EXPECT_EQ(i.data(CTreeItemModel::ExpandedRole).toBool(), item->expanded);
                        const std::optional<PackedDetails> d = qt.DetailsAt(i);
                        ASSERT_TRUE(d.has_value());
                        EXPECT_TRUE(d->Unpack() == details[keys[r]].Unpack());
                        const QModelIndex found = qt.IndexOf(keys[r]);
                        ASSERT_EQ(found, i);
                        ASSERT_EQ(found.row(), static_cast<int>(r));
                        ASSERT_EQ(qt.parent(found), parent);
                        compare(plain.Children(*item), i);
                    }
                };
            compare(plain.Roots(), {});
        }
    }
}

// Siblings inserted one after another go in as one range; the items the list opens are asked
// for once the range is in, each by its own index.
TEST_F(TreeItemModelTest, ARunOfSiblingsGoesInAsOneRangeAndItsOpenItemsAreAskedFor) {
    std::vector<TreeChange> changes{hand::Insert(1, 0, "root")};
    for (const TreeChange& c : hand::Run(1, 100, 5)) changes.push_back(c);
    changes[2].expanded = true;  // key 101
    changes[4].expanded = true;  // key 103
    changes.push_back(hand::Insert(200, 101, "below an open one"));
    TreeChangeList list;
    list.changes = changes;
    QSignalSpy inserted(&qtModel, &QAbstractItemModel::rowsInserted);
    QSignalSpy asked(&qtModel, &CTreeItemModel::expansionRequested);
    qtModel.Apply(list);
    ASSERT_EQ(inserted.count(), 3);  // the root, the five siblings, the child
    EXPECT_EQ(inserted[1][1].toInt(), 0);
    EXPECT_EQ(inserted[1][2].toInt(), 4);
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(qtModel.KeyAt(asked[0][0].value<QModelIndex>()), 101u);
    EXPECT_EQ(asked[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(qtModel.KeyAt(asked[1][0].value<QModelIndex>()), 103u);
    EXPECT_TRUE(asked[1][1].toBool());
    EXPECT_EQ(qtModel.rowCount(qtModel.IndexOf(101)), 1);
}

TEST_F(TreeItemModelTest, AResetKeepsTheExpansionsOfTheListAndOfTheUser) {
    using hand::operator+;
    std::vector<TreeChange> changes{hand::Insert(1, 0, "root"), hand::Insert(2, 0, "other")};
    changes = changes + hand::Run(1, 100, static_cast<int>(CTreeItemModel::kResetThreshold));
    changes.push_back(hand::Expand(1, true));
    TreeChangeList list;
    list.changes = changes;
    QSignalSpy rebuilt(&qtModel, &CTreeItemModel::rebuilt);
    qtModel.Apply(list);
    ASSERT_EQ(rebuilt.count(), 1);
    EXPECT_TRUE(qtModel.IsExpanded(1));
    // The user opens an item in the view; the next long list rebuilds the model around it.
    qtModel.NoteExpanded(qtModel.IndexOf(2), true);
    qtModel.NoteExpanded(qtModel.IndexOf(150), true);
    TreeChangeList more;
    more.changes = hand::Run(2, 5000, static_cast<int>(CTreeItemModel::kResetThreshold) + 1);
    qtModel.Apply(more);
    ASSERT_EQ(rebuilt.count(), 2);
    for (const NodeKey key : {NodeKey{1}, NodeKey{2}, NodeKey{150}}) {
        EXPECT_TRUE(qtModel.IsExpanded(key)) << key;
        EXPECT_TRUE(qtModel.IndexOf(key).data(CTreeItemModel::ExpandedRole).toBool()) << key;
    }
    EXPECT_FALSE(qtModel.IsExpanded(151));
    EXPECT_EQ(qtModel.rowCount(qtModel.IndexOf(2)),
              static_cast<int>(CTreeItemModel::kResetThreshold) + 1);
}

}  // namespace
}  // namespace torvin
