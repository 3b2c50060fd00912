// The tree window as a user works it with the mouse and the keyboard: several items selected
// with Ctrl and Shift, activation by double click and Return, the context menu by right click,
// the Menu key and Shift+F10, type-ahead, the filter box and "Alarms only", and the connection
// thread's change lists and the user's expansions while a filter is on.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using test::FakeControl;
using Keys = std::vector<NodeKey>;

struct Node {
    NodeKey key;
    NodeKey parent;
    const char* label;
    NodeKind kind;
    const char* name;
    AlarmLevel alarm = 0;
    Severity event = 0;
    bool outOfService = false;
    bool expanded = false;
};

TreeChange Insert(const Node& n) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = n.key;
    c.parent = n.parent;
    c.text = n.label;
    c.expanded = n.expanded;
    c.placeholder = n.kind == NodeKind::None;
    if (!c.placeholder) {
        TreeItemDetails d;
        d.kind = n.kind;
        d.name = n.name;
        d.description = n.kind == NodeKind::Instance ? n.name : "";
        d.alarmLevel = n.alarm;
        d.eventSeverity = n.event;
        d.outOfService = n.outOfService;
        c.details = PackedDetails(d);
    }
    return c;
}

TreeChange Remove(NodeKey key) {
    TreeChange c;
    c.type = TreeChange::Type::Remove;
    c.key = key;
    return c;
}

constexpr NodeKind G = NodeKind::Group, D = NodeKind::Device, O = NodeKind::Object,
                   I = NodeKind::Instance, P = NodeKind::None;

// Northside            (expanded)
//   Freezer 1          FRZ-01, level 3 (expanded)
//     Compressor       ctm_input1 (expanded)
//       Temp [-18]     level 3
//       Door [closed]
//     Fan              out of service at level 5 (expanded)
//       Speed [out of service]  out of service at level 5
//   Chiller            CHL-02 (folded, children not loaded)
//     No Object
// Southside            an open event (folded, its devices kept from an earlier look)
//   Oven               level 10, "unavailable"
const std::vector<Node> kPlant = {
    {1, 0, "Northside", G, "Northside", 0, 0, false, true},
    {2, 1, "Freezer 1", D, "FRZ-01", 3, 0, false, true},
    {3, 2, "Compressor", O, "ctm_input1", 0, 0, false, true},
    {4, 3, "Temp [-18]", I, "Temp", 3},
    {5, 3, "Door [closed]", I, "Door"},
    {6, 2, "Fan", O, "fan", 5, 0, true, true},
    {7, 6, "Speed [out of service]", I, "Speed", 5, 0, true},
    {8, 1, "Chiller", D, "CHL-02"},
    {9, 8, "No Object", P, ""},
    {10, 0, "Southside", G, "Southside", 0, 2},
    {11, 10, "Oven", D, "OVN-1", 10},
};

const QString kStatus = QStringLiteral("Torvin™ is connected and logged in");

class TreeWindowKeysTest : public ::testing::Test {
  protected:
    TreeWindowKeysTest()
        : settings(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin"), window(settings) {
        window.SetControl(&control);
        window.AddMenuActions({});
        window.SetStatusText(kStatus);
        TreeChangeList list;
        for (const Node& n : kPlant) list.changes.push_back(Insert(n));
        window.Apply(list);
        window.OpenWindow();
        view = window.View();
        view->setFocus();
    }
    void SetUp() override { ASSERT_TRUE(QTest::qWaitForWindowActive(&window)); }

    QModelIndex At(NodeKey key) const { return window.ViewIndexOf(key); }
    QPoint Center(NodeKey key) const { return view->visualRect(At(key)).center(); }
    // Through the window, as the platform delivers them: a right press makes the context-menu
    // event, a second press in time the double click.
    QPoint InWindow(NodeKey key) const { return view->viewport()->mapTo(&window, Center(key)); }
    void Click(NodeKey key, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, mods, InWindow(key));
    }
    void RightClick(NodeKey key) {
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, InWindow(key));
    }
    void DoubleClick(NodeKey key) {
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, InWindow(key));
    }
    // The items as the view shows them, top to bottom (what is folded is not shown).
    Keys Shown(const QModelIndex& parent = {}) const {
        Keys keys;
        const QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            keys.push_back(window.KeyAtView(i));
            if (view->isExpanded(i))
                for (NodeKey k : Shown(i)) keys.push_back(k);
        }
        return keys;
    }
    void TypeFilter(const QString& text) {
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(window.FilterBox()->hasFocus());
        QTest::keyClicks(window.FilterBox(), text);
        // The tree follows after a pause in the typing.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.Filter().Text() == window.FilterBox()->text(); }, 5000));
    }
    // The status line's part that counts the matches.
    QString MatchText() const { return window.StatusLine().section(QStringLiteral(" · "), 0, 0); }

    CRegistryKey settings;
    FakeControl control;
    CTorvinDialog window;
    QTreeView* view = nullptr;
};

// --- Selection -------------------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, CtrlAndShiftSelectSeveralItemsReportedInTheTreesOrder) {
    Click(8);
    Click(2, Qt::ControlModifier);
    EXPECT_EQ(window.SelectedKeys(), (Keys{2, 8}));  // the tree's order, not the clicks'
    EXPECT_EQ(window.CurrentKey(), 2u);

    // Shift extends from the anchor over everything shown between; Ctrl takes one out.
    Click(4);
    Click(8, Qt::ShiftModifier);
    EXPECT_EQ(window.SelectedKeys(), (Keys{4, 5, 6, 7, 8}));
    Click(6, Qt::ControlModifier);
    EXPECT_EQ(window.SelectedKeys(), (Keys{4, 5, 7, 8}));

    // From the keyboard: Shift+Down extends, a placeholder is passed over by the selection.
    Click(7);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(window.SelectedKeys(), (Keys{7, 8, 10}));
    EXPECT_EQ(window.CurrentKey(), 10u);
}

// --- Activation --------------------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, ReturnAndDoubleClickActivateOnceAndOpenOrFoldWhatHasChildren) {
    QSignalSpy activated(&window, &CTorvinDialog::itemActivated);
    Click(4);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst().at(0).value<NodeKey>(), 4u);
    DoubleClick(5);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst().at(0).value<NodeKey>(), 5u);
    EXPECT_TRUE(control.expansions.empty());

    // A device opens with Return and with a double click, and folds again, as the user's own
    // expansion: the thread hears of each once.
    Click(8);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(view->isExpanded(At(8)));
    QTest::keyClick(view, Qt::Key_Enter);
    EXPECT_FALSE(view->isExpanded(At(8)));
    DoubleClick(8);
    EXPECT_TRUE(view->isExpanded(At(8)));
    ASSERT_EQ(control.expansions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(control.expansions[i].key, 8u);
        EXPECT_EQ(control.expansions[i].expanded, i != 1);
    }
    EXPECT_EQ(activated.count(), 3);

    // A placeholder is nothing to act on.
    activated.clear();
    DoubleClick(9);
    EXPECT_EQ(activated.count(), 0);
}

// --- Context menu ------------------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, MenuKeyAndShiftF10OpenTheCurrentItemsMenuOnItOncePerPress) {
    QSignalSpy menus(&window, &CTorvinDialog::itemContextMenu);
    Click(4);
    Click(5, Qt::ControlModifier);  // the menu acts on both; it opens for the current one
    const QRect rect(view->viewport()->mapToGlobal(view->visualRect(At(5)).topLeft()),
                     view->visualRect(At(5)).size());

    const auto expectOneMenuFor5 = [&](const char* how) {
        ASSERT_EQ(menus.count(), 1) << how;
        const QList<QVariant> args = menus.takeFirst();
        EXPECT_EQ(args.at(0).value<NodeKey>(), 5u) << how;
        EXPECT_TRUE(rect.contains(args.at(1).toPoint())) << how;
    };
    QTest::keyClick(view, Qt::Key_Menu);
    expectOneMenuFor5("Menu key");
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    expectOneMenuFor5("Shift+F10");
    QTest::keyClick(view, Qt::Key_F10);
    EXPECT_EQ(menus.count(), 0);

    // Where the platform turns the key into a context-menu event as well, one press still
    // opens one menu, in either order.
    const auto keyboardEvent = [&] {
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view, &e);
    };
    keyboardEvent();  // X11: the event, then the key
    QTest::keyClick(view, Qt::Key_Menu);
    expectOneMenuFor5("event, then key");
    QTest::keyClick(view, Qt::Key_Menu);  // Windows: the key, then the event
    keyboardEvent();
    expectOneMenuFor5("key, then event");
    keyboardEvent();  // a platform that sends only the event
    expectOneMenuFor5("event alone");
    EXPECT_EQ(window.SelectedKeys(), (Keys{4, 5}));
}

TEST_F(TreeWindowKeysTest, RightClickNamesTheItemUnderTheMouseAndKeepsASelectionItIsPartOf) {
    QSignalSpy menus(&window, &CTorvinDialog::itemContextMenu);
    Click(4);
    Click(5, Qt::ControlModifier);
    RightClick(4);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.at(0).at(0).value<NodeKey>(), 4u);
    EXPECT_EQ(menus.at(0).at(1).toPoint(), view->viewport()->mapToGlobal(Center(4)));
    EXPECT_EQ(window.SelectedKeys(), (Keys{4, 5}));

    // Outside the selection the click selects the item alone; a placeholder opens nothing.
    view->expand(At(8));
    RightClick(8);
    ASSERT_EQ(menus.count(), 2);
    EXPECT_EQ(menus.at(1).at(0).value<NodeKey>(), 8u);
    EXPECT_EQ(window.SelectedKeys(), (Keys{8}));
    RightClick(9);
    EXPECT_EQ(menus.count(), 2);
}

// --- Type-ahead and paths ----------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, TypingSelectsTheNextItemWhoseLabelStartsWithIt) {
    Click(1);
    QTest::keyClicks(view, QStringLiteral("chi"));
    EXPECT_EQ(window.CurrentKey(), 8u);
    EXPECT_EQ(window.SelectedKeys(), (Keys{8}));
    view->expand(At(8));
    ASSERT_TRUE(view->isExpanded(At(8)));
    // Each typed after a pause, as a new search, from where the one before left off.
    struct Case {
        const char* typed;
        NodeKey current;
    };
    const Case cases[] = {
        // A placeholder is no item to land on: "No Object" under the opened device is passed
        // over for the next item that starts so, round to the top.
        {"no", 1},
        // The same key again steps on through the items that start with it.
        {"ss", 10},
        // More letters keep to the current item while it still matches: "F" finds "Freezer 1",
        // "Fa" moves on to "Fan".
        {"fa", 6},
        // Nothing starts so: the current item stays.
        {"zz", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        QTest::keyClicks(view, QString::fromUtf8(c.typed));
        EXPECT_EQ(window.CurrentKey(), c.current);
    }
}

TEST_F(TreeWindowKeysTest, QualifiedPathNamesEachLevelFromTheGroupDown) {
    EXPECT_EQ(window.QualifiedPath(4), QStringLiteral("Northside / FRZ-01 / ctm_input1 / Temp"));
    EXPECT_EQ(window.QualifiedPath(10), QStringLiteral("Southside"));
    EXPECT_EQ(window.QualifiedPath(99), QString());
    window.CopyPaths({11, 99, 2});
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Southside / OVN-1\nNorthside / FRZ-01"));
}

// --- Filter ------------------------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, FilterAndAlarmsOnlyKeepMatchesWithTheirAncestors) {
    struct Case {
        const char* text;
        bool alarmsOnly;
        Keys shown;
        const char* count;
    };
    const Case cases[] = {
        // The label, case aside; the placeholder under a match is not a match.
        {"TEMP", false, {1, 2, 3, 4}, "1 item matches"},
        // A folded group opens to show what matches inside it.
        {"oven", false, {10, 11}, "1 item matches"},
        // The node's name where the label differs; the match's own children stay hidden.
        {"ctm_in", false, {1, 2, 3}, "1 item matches"},
        {"frz-01", false, {1, 2}, "1 item matches"},
        {"side", false, {1, 10}, "2 items match"},
        {"nothing like it", false, {}, "No item matches"},
        // An alarm level or an open event; "unavailable" counts, out of service does not.
        {"", true, {1, 2, 3, 4, 10, 11}, "4 items match"},
        // Both at once: "Door" has the text but no alarm.
        {"r", true, {1, 2}, "1 item matches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window.SetAlarmsOnly(c.alarmsOnly);
        TypeFilter(QString::fromUtf8(c.text));
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(window.StatusLine(),
                  QString::fromUtf8(c.count) + QStringLiteral(" · ") + kStatus);
        // Escape clears the text and goes back to the tree.
        QTest::keyClick(window.FilterBox(), Qt::Key_Escape);
        EXPECT_TRUE(window.FilterBox()->text().isEmpty());
        EXPECT_TRUE(view->hasFocus());
    }
    // Back to the whole tree, opened as the user left it: what opened to show matches folds.
    window.SetAlarmsOnly(false);
    EXPECT_FALSE(window.FilterActive());
    EXPECT_EQ(Shown(), (Keys{1, 2, 3, 4, 5, 6, 7, 8, 10}));
    EXPECT_EQ(window.StatusLine(), kStatus);
    EXPECT_TRUE(control.expansions.empty());
}

TEST_F(TreeWindowKeysTest, AlarmsOnlyHasAnAccessKeyAndAMenuItemThatAgree) {
    QToolButton* button = window.findChild<QToolButton*>(QStringLiteral("alarmsOnly"));
    ASSERT_NE(button, nullptr);
    // The access key presses the button as a click would (it shows pressed for a moment).
    QTest::keyClick(&window, Qt::Key_O, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isChecked(); }, 5000));
    EXPECT_TRUE(window.AlarmsOnlyAction()->isChecked());
    EXPECT_EQ(Shown(), (Keys{1, 2, 3, 4, 10, 11}));
    window.AlarmsOnlyAction()->trigger();
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(window.FilterActive());
}

TEST_F(TreeWindowKeysTest, ReturnInTheFilterBoxFiltersAtOnceAndGoesToTheFirstMatch) {
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(window.FilterBox(), QStringLiteral("door"));
    QTest::keyClick(window.FilterBox(), Qt::Key_Return);
    EXPECT_EQ(Shown(), (Keys{1, 2, 3, 5}));
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(window.CurrentKey(), 5u);
}

TEST_F(TreeWindowKeysTest, ClearingTheFilterShowsTheCurrentItemAgain) {
    // A view three rows high: the whole tree does not fit.
    const int row = view->sizeHintForRow(0);
    view->setFixedHeight(3 * row + 2 * view->frameWidth());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->height() <= 3 * row; }, 5000));
    auto inView = [&](NodeKey key) {
        return view->viewport()->rect().intersects(view->visualRect(At(key)));
    };
    view->setCurrentIndex(At(7));
    view->scrollTo(At(7));
    ASSERT_TRUE(inView(7));
    ASSERT_FALSE(inView(1));
    TypeFilter(QStringLiteral("speed"));
    ASSERT_EQ(window.CurrentKey(), 7u);
    QTest::keyClick(window.FilterBox(), Qt::Key_Escape);
    EXPECT_EQ(window.CurrentKey(), 7u);
    EXPECT_TRUE(inView(7));
}

// --- While filtered ----------------------------------------------------------------------------

TEST_F(TreeWindowKeysTest, ChangeListsUnderAFilterKeepTheViewConsistent) {
    QAbstractItemModelTester tester(&window.Filter(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    TypeFilter(QStringLiteral("temp"));
    ASSERT_EQ(Shown(), (Keys{1, 2, 3, 4}));

    // A match arrives under a hidden parent: the parent shows with it.
    TreeChangeList insert;
    insert.changes = {Insert({20, 6, "Temp 2 [4]", I, "Temp 2"})};
    window.Apply(insert);
    EXPECT_EQ(window.ViewModel().rowCount(At(6)), 1);
    EXPECT_TRUE(At(20).isValid());

    // A match renamed away hides, with the ancestor it alone kept.
    TreeChangeList update;
    TreeChange u = Insert({4, 3, "Pressure [2]", I, "Pressure"});
    u.type = TreeChange::Type::Update;
    update.changes = {u};
    window.Apply(update);
    EXPECT_FALSE(At(4).isValid());
    EXPECT_FALSE(At(3).isValid());
    EXPECT_TRUE(At(2).isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return MatchText() == QStringLiteral("1 item matches"); }));

    // The last match's parent goes: nothing is left to show.
    TreeChangeList remove;
    remove.changes = {Remove(6)};
    window.Apply(remove);
    EXPECT_EQ(window.ViewModel().rowCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return MatchText() == QStringLiteral("No item matches"); }));

    // A rebuild (the window reopened) shows the matches opened again.
    TreeChangeList snapshot;
    snapshot.snapshot = true;
    TreeChange clear;
    clear.type = TreeChange::Type::Clear;
    snapshot.changes = {clear};
    for (const Node& n : kPlant) snapshot.changes.push_back(Insert(n));
    window.Apply(snapshot);
    EXPECT_EQ(Shown(), (Keys{1, 2, 3, 4}));
    EXPECT_TRUE(control.expansions.empty());
}

TEST_F(TreeWindowKeysTest, SelectionAndCurrentItemStayByKeyAsAFilterComesAndGoes) {
    // Unfiltered the view shows the model itself, filtered the filter: the view changes models
    // both ways and finds the user's items again by key.
    Click(4);
    Click(5, Qt::ControlModifier);
    ASSERT_EQ(window.SelectedKeys(), (Keys{4, 5}));
    ASSERT_EQ(window.CurrentKey(), 5u);
    struct Case {
        const char* text;
        Keys selected;  // while filtered, and after
        NodeKey current;
        // Without one, the view going back into focus makes its first item current.
        NodeKey currentAfter;
    };
    const Case cases[] = {
        // Everything selected still shows.
        {"[", {4, 5}, 5, 5},
        // What the filter hides leaves the selection and stays out of it.
        {"temp", {4}, kNoNodeKey, 1},
        {"nothing like it", {}, kNoNodeKey, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TypeFilter(QString::fromUtf8(c.text));
        EXPECT_EQ(window.SelectedKeys(), c.selected);
        EXPECT_EQ(window.CurrentKey(), c.current);
        QTest::keyClick(window.FilterBox(), Qt::Key_Escape);
        EXPECT_EQ(window.SelectedKeys(), c.selected);
        EXPECT_EQ(window.CurrentKey(), c.currentAfter);
        EXPECT_EQ(Shown(), (Keys{1, 2, 3, 4, 5, 6, 7, 8, 10}));
    }
    // The keyboard goes on from the item found again.
    Click(5);
    TypeFilter(QStringLiteral("o"));
    QTest::keyClick(window.FilterBox(), Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(window.CurrentKey(), 4u);
    EXPECT_EQ(window.SelectedKeys(), (Keys{4}));
    EXPECT_TRUE(control.expansions.empty());
}

TEST_F(TreeWindowKeysTest, ExpansionsInTheFilteredViewGoBackByKey) {
    TypeFilter(QStringLiteral("oven"));
    ASSERT_EQ(Shown(), (Keys{10, 11}));
    // Southside is the first row the view shows but the second of the model.
    ASSERT_EQ(At(10).row(), 0);
    Click(10);
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Right);
    ASSERT_EQ(control.expansions.size(), 2u);
    EXPECT_EQ(control.expansions[0].key, 10u);
    EXPECT_FALSE(control.expansions[0].expanded);
    EXPECT_EQ(control.expansions[1].key, 10u);
    EXPECT_TRUE(control.expansions[1].expanded);

    // The thread's answer reaches the view through the filter too.
    TreeChangeList refuse;
    TreeChange c;
    c.type = TreeChange::Type::SetExpanded;
    c.key = 10;
    c.expanded = false;
    refuse.changes = {c};
    window.Apply(refuse);
    EXPECT_FALSE(view->isExpanded(At(10)));
    EXPECT_EQ(control.expansions.size(), 2u);

    // The user opened Southside for good: with the filter gone it stays open.
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(window.FilterBox(), Qt::Key_Escape);
    EXPECT_EQ(Shown(), (Keys{1, 2, 3, 4, 5, 6, 7, 8, 10, 11}));
}

}  // namespace
}  // namespace torvin
