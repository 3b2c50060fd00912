// The tree window's Qt model against the shared tree view model: every change list the
// connection thread would send is applied both to the plain view state and to the Qt model
// (watched by QAbstractItemModelTester), and the two must show the same tree.
#include "gui/tree/tree_item_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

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

}  // namespace
}  // namespace torvin
