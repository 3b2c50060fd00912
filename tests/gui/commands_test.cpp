// The user commands on the desktop: what each outcome says in the tree window's status line, the
// callback a sender registers for its own command, and the command dialog the connection thread
// asks for (keyboard, Cancel, closing, quitting).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <thread>

#include "gui/commands/command_dialog.h"
#include "gui/commands/commands_handler.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/tray_icon.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

// Builds an Insert change that puts `key` under `parent` with `label` as its text, and packs
// `name` into the details. The status line reads the name from the details, so a label's count
// such as "(2)" never shows there.
TreeChange Insert(NodeKey key, NodeKey parent, const char* label, const char* name) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = key;
    c.parent = parent;
    c.text = label;
    TreeItemDetails d;
    d.name = name;
    c.details = PackedDetails(d);
    return c;
}

// The tree dialog is backed by in-memory settings, and the handler writes its messages to that
// tree's status bar.
class CommandsTest : public ::testing::Test {
  protected:
    CommandsTest()
        : tree(CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin")),
          handler(tree) {
        // Seeds a three-level path with keys 1 > 2 > 3, so an outcome for node 3 reads "North /
        // Store 12 / Case 3" and one for node 2 reads "North / Store 12".
        TreeChangeList list;
        // Labels carry counts; the status line names items by their names.
        list.changes = {Insert(1, 0, "North (2)", "North"),
                        Insert(2, 1, "Store 12 (1)", "Store 12"), Insert(3, 2, "Case 3", "Case 3")};
        tree.Apply(list);
    }
    // Quitting here ends any command dialog a test left open, so its request is cancelled and does
    // not stay waiting.
    ~CommandsTest() override { handler.Quit(); }

    // Builds an outcome with only the fields the status line and the callbacks read. `unsaved` and
    // `next` are set afterwards where a case needs them.
    static CommandOutcome Outcome(CommandToken token, C command, NodeKey node, R result,
                                  std::string reply = {}) {
        CommandOutcome o;
        o.token = token;
        o.command = command;
        o.node = node;
        o.result = result;
        o.reply = std::move(reply);
        return o;
    }
    QString Status() const { return tree.statusBar()->currentMessage(); }

    CTorvinDialog tree;
    CCommandsHandler handler;
};

TEST_F(CommandsTest, EveryOutcomeShowsInTheStatusLineWithTheItemsPath) {
    CommandOutcome notSaved = Outcome(5, C::SETTHRESHOLD, 3, R::NotSaved);
    notSaved.unsaved = "the new thresholds of Case 3";
    CommandOutcome maybe = Outcome(10, C::SEND_COMMAND_REQUEST, 3, R::MaybeSaved,
                                   "may have been sent to the device: check the device before "
                                   "sending it again");
    maybe.unsaved = "the command \"Defrost\" to Case 3";
    // `next` names the command this outcome queued (token 7). The checks at the end expect that
    // such an outcome writes nothing to the status line.
    CommandOutcome dialog = Outcome(6, C::MAKE_COMMAND_REQUEST, 3, R::Done, "on;off;");
    dialog.next = 7;
    struct Case {
        CommandOutcome outcome;
        QString status;
    } cases[] = {
        {Outcome(1, C::ACKALARMS, 2, R::Done, "+OK"),
         QStringLiteral("Acknowledged: North / Store 12")},
        {Outcome(2, C::SET_OBJECT_OOS, 3, R::Done),
         QStringLiteral("Out of service: North / Store 12 / Case 3")},
        // The server's refusal, on one line.
        {Outcome(3, C::ACK_OBJECT_ALARMS, 3, R::Refused, "-ERR Not\r\nallowed\r\n"),
         QStringLiteral("Refused by the server (North / Store 12 / Case 3): -ERR Not allowed")},
        {Outcome(4, C::DELETEINACTIVE, 2, R::WillRetry, "closed"),
         QStringLiteral(
             "The connection failed (North / Store 12): sending again after the reconnect")},
        {notSaved,
         QStringLiteral("Not saved (North / Store 12 / Case 3): the new thresholds of Case 3")},
        // Sent, but the reply was lost: neither "saved" nor "not saved".
        {maybe, QStringLiteral("The connection failed (North / Store 12 / Case 3): the command "
                               "\"Defrost\" to Case 3 may have been sent to the device: check "
                               "the device before sending it again")},
        {Outcome(8, C::VIEW_SITEMAP, 99, R::NothingSent, "no device"),
         QStringLiteral("Nothing sent: no device")},
        {Outcome(9, C::DELETE_STICKYNOTE, kNoNodeKey, R::Done),
         QStringLiteral("Sticky note deleted")},
    };
    // Each case clears the line first, so a message left by the previous case cannot make this one
    // pass. Node 99 is not in the tree and kNoNodeKey names no item, so neither message carries a
    // path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        tree.statusBar()->clearMessage();
        handler.OnCommandFinished(c.outcome);
        EXPECT_EQ(Status(), c.status);
    }
    // The command dialog's outcome leaves the line to the command it queued.
    tree.statusBar()->clearMessage();
    handler.OnCommandFinished(dialog);
    EXPECT_EQ(Status(), QString());
}

TEST_F(CommandsTest, ASenderHearsTheFinalOutcomeOfItsOwnCommandOnce) {
    std::vector<std::pair<CommandToken, R>> heard;
    auto record = [&](const CommandOutcome& o) { heard.emplace_back(o.token, o.result); };
    // Callbacks are keyed by token. The kNoCommandToken registration must never fire, which the
    // final expected list confirms.
    handler.OnFinished(1, record);
    handler.OnFinished(kNoCommandToken, record);                      // merged: nothing to wait for
    handler.OnFinished(3, record);                                    // the command dialog
    handler.OnCommandFinished(Outcome(2, C::ACKALARMS, 2, R::Done));  // someone else's
    // WillRetry is not final, so token 1's callback stays registered and nothing is heard yet.
    handler.OnCommandFinished(Outcome(1, C::ACKALARMS, 2, R::WillRetry));
    EXPECT_TRUE(heard.empty());
    handler.OnCommandFinished(Outcome(1, C::ACKALARMS, 2, R::Done));
    // The first Done for token 1 used up its callback, so this repeat adds nothing.
    handler.OnCommandFinished(Outcome(1, C::ACKALARMS, 2, R::Done));  // once only
    CommandOutcome dialog = Outcome(3, C::MAKE_COMMAND_REQUEST, 3, R::Done);
    dialog.next = 4;
    // The dialog outcome hands token 3's callback on to its `next`, token 4. That is why the
    // expected list has {4, Refused} and nothing for token 3.
    handler.OnCommandFinished(dialog);
    handler.OnCommandFinished(Outcome(4, C::SEND_COMMAND_REQUEST, 3, R::Refused, "-ERR"));
    EXPECT_EQ(heard, (std::vector<std::pair<CommandToken, R>>{{1, R::Done}, {4, R::Refused}}));
}

// --- The command dialog --------------------------------------------------------------------------

std::shared_ptr<CCommandRequest> Request(NodeKey node = 3) {
    // The details give the dialog "Case 3" to show. The option string "on;off;" becomes exactly
    // two items, "On" and "Off", so the trailing separator adds no empty entry.
    TreeItemDetails d;
    d.name = "Case 3";
    return std::make_shared<CCommandRequest>(node, d, "on;off;");
}

TEST_F(CommandsTest, TheCommandDialogIsAnsweredFromTheKeyboardWithoutBlockingTheTree) {
    tree.OpenWindow();
    auto request = Request();
    handler.OnCommandRequest(request);
    ASSERT_EQ(handler.OpenCommandDialogs().size(), 1u);
    CCommandDialog* dialog = handler.OpenCommandDialogs()[0];
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Command"));
    ASSERT_EQ(dialog->Commands()->count(), 2);
    EXPECT_EQ(dialog->Commands()->itemText(0), QStringLiteral("On"));
    EXPECT_EQ(dialog->Commands()->itemText(1), QStringLiteral("Off"));
    EXPECT_TRUE(dialog->Buttons()->button(QDialogButtonBox::Ok)->isDefault());
    // The tree window still takes the keyboard while the dialog shows: Down moves its current
    // item (a window the dialog blocked would drop the key).
    QTreeView* view = tree.View();
    // Focus and the current item are set on the tree itself. Expanding all makes key 2 visible as
    // the row below key 1, so Down can reach it.
    view->setFocus();
    view->setCurrentIndex(tree.ViewIndexOf(1));
    view->expandAll();
    // The key goes to the tree's window while the dialog is still open. This only moves the
    // current item if the dialog leaves the tree unblocked.
    QTest::keyClick(tree.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(tree.KeyAtView(view->currentIndex()), 2u);
    EXPECT_TRUE(request->IsOpen());

    // Down to "Off", Return for OK.
    QTest::keyClick(dialog->Commands(), Qt::Key_Down);
    // Return activates the default OK button. After the earlier Down, the combo box shows "Off",
    // and that is the answer recorded.
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_FALSE(request->IsOpen());
    ASSERT_TRUE(request->WasAnswered());
    EXPECT_EQ(request->Answered(), "Off");
}

TEST_F(CommandsTest, CancelClosingAndQuittingCancelTheRequest) {
    struct Case {
        const char* name;
        std::function<void(CCommandDialog*)> end;
    } cases[] = {
        {"Escape", [](CCommandDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"Cancel",
         [](CCommandDialog* d) { d->Buttons()->button(QDialogButtonBox::Cancel)->click(); }},
        {"window closed", [](CCommandDialog* d) { d->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = Request();
        handler.OnCommandRequest(request);
        ASSERT_EQ(handler.OpenCommandDialogs().size(), 1u);
        c.end(handler.OpenCommandDialogs()[0]);
        EXPECT_FALSE(request->IsOpen());
        EXPECT_FALSE(request->WasAnswered());
        // Flushes deferred deletions posted while the dialog ended, before the next case checks
        // that exactly one dialog is open.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Quitting cancels the open one, and no new dialog opens.
    auto open = Request();
    handler.OnCommandRequest(open);
    handler.Quit();
    EXPECT_FALSE(open->IsOpen());
    EXPECT_FALSE(open->WasAnswered());
    auto late = Request();
    // Requests that arrive after Quit are neither opened nor answered.
    handler.OnCommandRequest(late);
    EXPECT_FALSE(late->IsOpen());
    EXPECT_TRUE(handler.OpenCommandDialogs().empty());
}

// Through the frame: the connection thread's request reaches the dialog, and quitting ends the
// thread's wait at once.
TEST(CommandsFrame, QuittingWithTheCommandDialogOpenEndsTheConnectionThreadsWait) {
    // The frame is built with a fake tray, a fake control and in-memory settings. The host wrapper
    // checks the thread of each call made through it.
    CFakeTrayIcon tray(true);
    test::FakeControl control;
    MainFrameParts parts;
    parts.tray = &tray;
    parts.settings = CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
    CTorvinMainFrame frame(parts);
    frame.SetControl(&control);
    frame.Create();
    test::ThreadCheckingHost checked(frame.Host());
    // `answered` starts true, so the final EXPECT_FALSE shows that Wait really returned false and
    // did not just leave the flag untouched.
    std::atomic<bool> done{false}, answered{true};
    auto request = Request();
    // The worker stands in for the connection thread. It posts the request through the checked
    // host, then blocks in Wait until the request is answered or cancelled.
    std::thread worker([&] {
        checked.PostCommandRequest(request);
        answered = request->Wait();
        done = true;
    });
    // qWaitFor runs the event loop, so the posted request can reach the commands handler and open
    // its dialog. The wait gives up after 5000 ms.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !frame.Commands().OpenCommandDialogs().empty(); }, 5000));
    // With the dialog open and unanswered, the worker must still be blocked in Wait.
    EXPECT_FALSE(done);
    frame.Quit();
    // Quit has to release the worker within 5000 ms. The join that follows only happens after that
    // wait has passed or failed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace torvin
