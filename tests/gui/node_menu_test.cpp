// The tree's node commands as a user meets them: the context menu built from the shared command
// table (greyed, removed and renamed items), the questions before a command (a No at any step
// sends nothing, three Yes send once), provider pages opened through the sign-in address, the
// path copied for a ticket, several items acknowledged with one question, double click, and the
// whole road by keyboard alone.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "connection/commands/provider_pages.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using test::FakeControl;
using C = ConnectionCommand;
using Id = NodeCommandId;
using Queued = std::vector<std::pair<ConnectionCommand, NodeKey>>;

// One node of the test plant. The defaults give no alarm, the right to acknowledge, and in
// service, so the table below spells out only what differs from them.
struct Node {
    NodeKey key;
    NodeKey parent;
    NodeKind kind;
    const char* name;
    AlarmLevel alarm = 0;
    bool canAck = true;
    bool outOfService = false;
};

constexpr NodeKind G = NodeKind::Group, D = NodeKind::Device, O = NodeKind::Object,
                   I = NodeKind::Instance;

// North
//   Store 12          level 3, every right, rt 1
//     Case 3          level 3
//       Temp          level 3
//       Probe         level 10 (unavailable)
//   Store 13          level 5, no right to acknowledge
//     Shelf & Bin/1
//       Speed         out of service
const std::vector<Node> kPlant = {
    {1, 0, G, "North"},         {2, 1, D, "Store 12", 3},
    {3, 2, O, "Case 3", 3},     {4, 3, I, "Temp", 3},
    {5, 3, I, "Probe", 10},     {6, 1, D, "Store 13", 5, false},
    {7, 6, O, "Shelf & Bin/1"}, {8, 7, I, "Speed", 0, false, true},
};

// Every device shares this one id, while the other kinds get an id built from their key.
const char* kDeviceId = "{11111111-2222-3333-4444-555555555555}";

// Turns a Node into an Insert change whose packed details carry the kind, alarm level and rights
// that the menu rules read. Every node is inserted expanded and with the remaining rights granted.
TreeChange Insert(const Node& n) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = n.key;
    c.parent = n.parent;
    c.text = n.name;
    c.expanded = true;
    TreeItemDetails d;
    d.kind = n.kind;
    d.name = n.name;
    // Only instances carry a description, which is their own name.
    d.description = n.kind == I ? n.name : "";
    // Other kinds get their key in the id, so key 4 gives
    // "{00000004-0000-0000-0000-000000000000}". Every key in kPlant is a single digit, so each id
    // keeps the same length.
    d.id = n.kind == D ? kDeviceId
                       : "{0000000" + std::to_string(n.key) + "-0000-0000-0000-000000000000}";
    d.alarmLevel = n.alarm;
    d.canAck = n.canAck;
    d.canDisableMetric = true;
    d.canEditThreshold = true;
    d.canEditEvent = true;
    d.rt = 1;
    d.outOfService = n.outOfService;
    d.dataType = MetricDataType::Numeric;
    c.details = PackedDetails(d);
    return c;
}

class NodeMenuTest : public ::testing::Test {
  protected:
    NodeMenuTest()
        : settings(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin"),
          window(settings),
          controller(window, confirmation, opener) {
        // The control starts authenticated and with sign-in values, so menus are built as for a
        // logged-in user and provider pages are able to open.
        control.state = C::AUTHENTICATED;
        control.menuFacts.login = "demo@example.com";
        control.menuFacts.spid = "demo";
        // The enciphered password contains "+", "/" and "=", so the page test can check that each
        // of them is percent-encoded.
        control.signIn = {"tms.example.com", 5001, "demo", "ENCLOGIN==", "ENC+PW/=="};
        window.SetControl(&control);
        controller.SetControl(&control);
        TreeChangeList list;
        for (const Node& n : kPlant) list.changes.push_back(Insert(n));
        // The whole plant is applied as one change list, with each parent listed before its
        // children.
        window.Apply(list);
    }

    // The menu's visible items: text and whether enabled.
    std::vector<std::pair<QString, bool>> Items(NodeKey key) {
        // BuildMenu returns a menu the caller owns. The unique_ptr deletes it when Items returns,
        // after the texts and enabled flags have been copied out.
        std::unique_ptr<QMenu> menu(controller.BuildMenu(key, nullptr));
        std::vector<std::pair<QString, bool>> items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) items.emplace_back(a->text(), a->isEnabled());
        return items;
    }
    QAction* Find(QMenu& menu, Id id) {
        // Command actions are found by object name, which is the numeric value of the command id
        // written in decimal.
        return menu.findChild<QAction*>(QString::number(static_cast<int>(id)));
    }
    Queued Sent() {
        // The queue is copied while control.mu is held, and the copy is returned, so comparisons
        // run on a snapshot rather than on the live vector.
        std::lock_guard l(control.mu);
        return control.queued;
    }
    void Staff() {
        control.menuFacts.login = "ops@halvane.example";
        control.menuFacts.internalInstall = true;
    }

    // Construction follows declaration order: settings, confirmation and opener exist before
    // window and controller take references to them.
    CRegistryKey settings;
    FakeControl control;
    CScriptedConfirmation confirmation;
    CRecordingUrlOpener opener;
    CTorvinDialog window;
    CNodeCommandController controller;
};

// --- The menu ----------------------------------------------------------------------------------

TEST_F(NodeMenuTest, TheMenuShowsTheTablesItemsWithoutTheRemovedOnes) {
    // For each node, the shown menu must match the table that BuildNodeMenu gives for the same
    // chain and facts, item for item, once the removed items are dropped.
    for (NodeKey key : {NodeKey{1}, NodeKey{2}, NodeKey{3}, NodeKey{4}, NodeKey{6}, NodeKey{8}}) {
        SCOPED_TRACE(key);
        const NodeChain chain = ChainOf(window.Model(), key);
        std::vector<std::pair<QString, bool>> expected;
        for (const NodeMenuItem& item : BuildNodeMenu(chain, control.menuFacts))
            if (!item.removed)
                expected.emplace_back(QString::fromStdString(item.text), item.enabled);
        std::vector<std::pair<QString, bool>> shown = Items(key);
        ASSERT_EQ(shown.size(), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Texts must match exactly, ampersands included, position by position.
            EXPECT_EQ(shown[i].first, expected[i].first);
            // An item of the table may be greyed further by a window this program lacks, never
            // enabled against the rules.
            if (!expected[i].second) {
                // Only one direction is checked: an item the table greys must be greyed, but an
                // item the table enables may still be greyed here.
                EXPECT_FALSE(shown[i].second) << shown[i].first.toStdString();
            }
        }
        // Copy Path is the last item on the menu of every checked node.
        EXPECT_EQ(shown.back().first, QStringLiteral("Cop&y Path"));
    }
}

TEST_F(NodeMenuTest, RightsAndMissingWindowsGreyTheirItemsAndSayWhy) {
    // Store 13 was inserted with canAck false, so its acknowledge item stays on the menu but
    // greyed, and its tooltip names the rule that refused it.
    std::unique_ptr<QMenu> store13(controller.BuildMenu(6, nullptr));
    QAction* ack = Find(*store13, Id::AckDeviceAlarms);
    ASSERT_NE(ack, nullptr);
    EXPECT_FALSE(ack->isEnabled());
    EXPECT_TRUE(ack->toolTip().contains(QStringLiteral("canAck"))) << ack->toolTip().toStdString();

    std::unique_ptr<QMenu> store12(controller.BuildMenu(2, nullptr));
    // Store 12 grants acknowledging, so the same item is enabled there.
    EXPECT_TRUE(Find(*store12, Id::AckDeviceAlarms)->isEnabled());
    // Deleting inactive metrics is for the maker's staff on an internal installation only.
    EXPECT_EQ(Find(*store12, Id::DeleteDeviceInactive), nullptr);

    // The chart items wait for a chart window; the out-of-service item reads as the state asks.
    std::unique_ptr<QMenu> temp(controller.BuildMenu(4, nullptr));
    // No openChart handler is set yet, so the chart items are greyed.
    EXPECT_FALSE(Find(*temp, Id::ChartToday)->isEnabled());
    // The service item's text follows the node's state: Temp is in service and offers Disable,
    // while Speed is out of service and offers Enable.
    EXPECT_EQ(Find(*temp, Id::InstanceService)->text(), QStringLiteral("Disable Metric"));
    std::unique_ptr<QMenu> speed(controller.BuildMenu(8, nullptr));
    EXPECT_EQ(Find(*speed, Id::InstanceService)->text(), QStringLiteral("Enable Metric"));

    std::vector<std::pair<NodeKey, std::int32_t>> charts;
    // Once a chart handler exists, the chart items become enabled. The 30-day item passes span 30
    // together with the node's key.
    controller.openChart = [&](NodeKey k, std::int32_t span) { charts.emplace_back(k, span); };
    std::unique_ptr<QMenu> again(controller.BuildMenu(4, nullptr));
    ASSERT_TRUE(Find(*again, Id::Chart30Days)->isEnabled());
    Find(*again, Id::Chart30Days)->trigger();
    EXPECT_EQ(charts, (std::vector<std::pair<NodeKey, std::int32_t>>{{4, 30}}));
}

// --- Questions -------------------------------------------------------------------------------

TEST_F(NodeMenuTest, EveryQuestionMustBeAnsweredYesBeforeACommandGoesOnce) {
    // Each case scripts the answers, gives the number of questions that must be asked, and lists
    // exactly what must be queued. For example, deleting Temp at level 3 asks three times, while
    // Probe at level 10 is asked once.
    struct Case {
        const char* name;
        bool staff;
        NodeKey key;
        Id item;
        std::initializer_list<bool> answers;
        std::size_t questions;
        Queued sent;
    } cases[] = {
        {"ack, yes", false, 2, Id::AckDeviceAlarms, {true}, 1, {{C::ACKALARMS, 2}}},
        {"ack, no", false, 2, Id::AckDeviceAlarms, {false}, 1, {}},
        {"ack object", false, 3, Id::AckObjectAlarms, {true}, 1, {{C::ACK_OBJECT_ALARMS, 3}}},
        {"delete active metric, no at once", true, 4, Id::DeleteInstanceInactive, {false}, 1, {}},
        {"delete active metric, no at the second",
         true,
         4,
         Id::DeleteInstanceInactive,
         {true, false},
         2,
         {}},
        {"delete active metric, no at the third",
         true,
         4,
         Id::DeleteInstanceInactive,
         {true, true, false},
         3,
         {}},
        {"delete active metric, three yes",
         true,
         4,
         Id::DeleteInstanceInactive,
         {true, true, true},
         3,
         {{C::DELETE_INACTIVE_INSTANCE, 4}}},
        {"delete unavailable metric, one yes",
         true,
         5,
         Id::DeleteInstanceInactive,
         {true},
         1,
         {{C::DELETE_INACTIVE_INSTANCE, 5}}},
        {"take a metric out of service",
         false,
         4,
         Id::InstanceService,
         {},
         0,
         {{C::SET_INSTANCE_OOS, 4}}},
        {"bring a metric back", false, 8, Id::InstanceService, {}, 0, {{C::UNSET_INSTANCE_OOS, 8}}},
        {"disable object", false, 3, Id::DisableObject, {}, 0, {{C::SET_OBJECT_OOS, 3}}},
    };
    // The queue and the recorded questions are cleared for each case, because the fixture's state
    // carries over between iterations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control.queued.clear();
        confirmation.asked.clear();
        // Staff cases switch both the login and internalInstall, which the deletion items require.
        control.menuFacts.login = c.staff ? "ops@halvane.example" : "demo@example.com";
        control.menuFacts.internalInstall = c.staff;
        // Answers are used in order. The out-of-service and disable cases script none and expect
        // no question at all, sending at once.
        confirmation.ScriptAnswers(c.answers);
        controller.Trigger(c.item, c.key);
        EXPECT_EQ(confirmation.asked.size(), c.questions);
        EXPECT_EQ(Sent(), c.sent);
        for (const QString& q : confirmation.asked) {
            // Each question must be free of carriage returns and must ask "Are you sure".
            EXPECT_FALSE(q.contains(QLatin1Char('\r')));
            EXPECT_TRUE(q.contains(QStringLiteral("Are you sure"))) << q.toStdString();
        }
    }
    // The first question names the device, object and metric.
    control.queued.clear();
    confirmation.asked.clear();
    confirmation.ScriptAnswers({false});
    // Answering No to acknowledging Temp queues nothing. The question joins device, object and
    // metric with " | " and leaves out the group North.
    controller.Trigger(Id::AckInstanceAlarm, 4);
    ASSERT_EQ(confirmation.asked.size(), 1u);
    EXPECT_TRUE(confirmation.asked[0].contains(QStringLiteral("Store 12 | Case 3 | Temp")))
        << confirmation.asked[0].toStdString();
}

TEST_F(NodeMenuTest, AnItemTheRulesRefuseDoesNothingAndSaysWhy) {
    controller.Trigger(Id::AckDeviceAlarms, 6);  // no right to acknowledge
    // A refused item queues nothing and asks nothing. Its reason goes to the status bar and names
    // the rule, canAck.
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(confirmation.asked.empty());
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("canAck")));
}

// --- Several at once ---------------------------------------------------------------------------

TEST_F(NodeMenuTest, SeveralSelectedItemsAreAcknowledgedAfterOneQuestion) {
    // Store 12, Temp and Store 13 are selected, then the menu is built on Temp, which offers an
    // ackSelected action covering the whole selection.
    QTreeView* view = window.View();
    for (NodeKey k : {NodeKey{2}, NodeKey{4}, NodeKey{6}})
        view->selectionModel()->select(window.ViewIndexOf(k), QItemSelectionModel::Select);
    std::unique_ptr<QMenu> menu(controller.BuildMenu(4, nullptr));
    QAction* ack = menu->findChild<QAction*>(QStringLiteral("ackSelected"));
    ASSERT_NE(ack, nullptr);
    confirmation.ScriptAnswers({true});
    ack->trigger();
    // One question covers every selected node instead of one question per node.
    ASSERT_EQ(confirmation.asked.size(), 1u);
    const QString& q = confirmation.asked[0];
    EXPECT_TRUE(q.contains(QStringLiteral("Store 12"))) << q.toStdString();
    EXPECT_TRUE(q.contains(QStringLiteral("Temp"))) << q.toStdString();
    // Store 13 grants no acknowledging: left out, and the question says so.
    EXPECT_TRUE(q.contains(QStringLiteral("left out"))) << q.toStdString();
    // Store 12 gets a device acknowledge and Temp an instance acknowledge. Store 13 sends nothing,
    // because it lacks the right.
    EXPECT_EQ(Sent(), (Queued{{C::ACKALARMS, 2}, {C::ACK_INSTANCE_ALARMS, 4}}));

    // No sends nothing at all.
    control.queued.clear();
    confirmation.ScriptAnswers({false});
    // The selection is unchanged and the menu is built on Store 12, so answering No must still
    // leave the queue empty.
    std::unique_ptr<QMenu> again(controller.BuildMenu(2, nullptr));
    again->findChild<QAction*>(QStringLiteral("ackSelected"))->trigger();
    EXPECT_TRUE(Sent().empty());
}

// --- Pages, paths, double click -----------------------------------------------------------------

TEST_F(NodeMenuTest, PagesOpenThroughTheSignInAddressWithEveryValueEncoded) {
    // Shelf & Bin/1 is an object whose name contains a space, an ampersand and a slash, each of
    // which must be encoded.
    controller.Trigger(Id::ViewObjectReport, 7);
    ASSERT_EQ(opener.opened.size(), 1u);
    const std::string& address = opener.opened[0];
    // A starts-with check: the page goes through the sign-in address on the signed-in host.
    EXPECT_EQ(address.rfind("https://tms.example.com/WebTorvin5/SignInRemote.aspx?", 0), 0u)
        << address;
    // "ENC+PW/==" appears as ENC%2BPW%2F%3D%3D, with each +, / and = encoded.
    EXPECT_NE(address.find("pass=ENC%2BPW%2F%3D%3D"), std::string::npos) << address;
    // The object's name, encoded as a value and again with the whole page path: whole on the
    // provider's page.
    EXPECT_NE(address.find("Shelf%2520%2526%2520Bin%252F1"), std::string::npos) << address;

    // When the opener reports failure, the command says so on the status bar instead of failing
    // silently.
    opener.succeed = false;
    controller.Trigger(Id::CreateDeviceStickyNote, 2);
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("could not")));
}

TEST_F(NodeMenuTest, CopyPathPutsTheQualifiedNameOnTheClipboard) {
    // The path runs from the group down to the metric, joined with " / ".
    controller.Trigger(Id::CopyPath, 4);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("North / Store 12 / Case 3 / Temp"));
}

TEST_F(NodeMenuTest, DoubleClickOpensAMetricsChartAndLeavesTheOthersToExpand) {
    // With no chart handler, a double click on a metric only leaves a message on the status bar.
    controller.Activate(4);
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("chart")));
    std::vector<std::pair<NodeKey, std::int32_t>> charts;
    controller.openChart = [&](NodeKey k, std::int32_t span) { charts.emplace_back(k, span); };
    // With a handler, metric 4 opens a chart with span 0, while device 2 and group 1 send, open
    // and chart nothing.
    controller.Activate(4);
    controller.Activate(2);
    controller.Activate(1);
    EXPECT_EQ(charts, (std::vector<std::pair<NodeKey, std::int32_t>>{{4, 0}}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(opener.opened.empty());
}

// --- By keyboard alone ---------------------------------------------------------------------------

TEST_F(NodeMenuTest, TypingTheMenuKeyAnAccessKeyAndYesAcknowledgesADevice) {
    // Real message boxes replace the scripted answers here, so the keystrokes reach an actual
    // dialog.
    CMessageBoxConfirmation boxes;
    CNodeCommandController keyboard(window, boxes, opener);
    keyboard.SetControl(&control);
    // The Menu key makes the window emit itemContextMenu; connecting that signal to ShowMenu is
    // what opens the node menu.
    QObject::connect(&window, &CTorvinDialog::itemContextMenu, &keyboard,
                     &CNodeCommandController::ShowMenu);
    window.OpenWindow();
    // Key events only reach an active window, so the test waits for activation before typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTreeView* view = window.View();
    view->setFocus();
    // The current item starts at North, so the type-ahead has to move to reach Store 12.
    view->setCurrentIndex(window.ViewIndexOf(1));

    // Type-ahead to "Store 12", the Menu key, "a" for "&Ack Alarms", "y" for Yes.
    QTest::keyClicks(view, QStringLiteral("Store 12"));
    // The type-ahead lands on key 2, Store 12.
    ASSERT_EQ(window.CurrentKey(), 2u);
    QTest::keyClick(view, Qt::Key_Menu);
    // The popup appears through the event loop, so the test waits until it is the active popup.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // "a" is the access key of "&Ack Alarms" and opens its question.
    QTest::keyClick(menu, Qt::Key_A);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.OpenBox() != nullptr; }));
    QMessageBox* box = boxes.OpenBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Torvin™"));
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    // Return alone is No: a slip of the key sends nothing.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    // "Y" picks Yes. The command is queued through the event loop, so the test waits for the queue
    // to fill.
    QTest::keyClick(box, Qt::Key_Y);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent().empty(); }));
    EXPECT_EQ(Sent(), (Queued{{C::ACKALARMS, 2}}));
}

}  // namespace
}  // namespace torvin
