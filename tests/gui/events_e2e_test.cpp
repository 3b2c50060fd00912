// The event windows against tms-sim's demo installation: the journal of the red freezer event
// from the tree's menu and by the automatic opening, a note with two actions and a temperature
// posted and read back, and the sticky notes of the freezer metric.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <memory>
#include <optional>

#include "app/settings_table.h"
#include "connection/connection_thread.h"
#include "connection/tree_load.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/events/events_handler.h"
#include "gui/events/journal_window.h"
#include "gui/events/note_dialog.h"
#include "gui/events/open_events_window.h"
#include "gui/events/sticky_windows.h"
#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"
#include "support/sim_process.h"

namespace torvin {
namespace {

using test::RecordingNotifier;
using test::RecordingSound;
using test::SimProcess;
using test::ThreadCheckingHost;

// Tree path from the top node down to the freezer metric, one name per level, as looked up by
// Find.
const std::vector<QString> kFreezer = {
    QStringLiteral("Northside Market"), QStringLiteral("Store 101 Refrigeration"),
    QStringLiteral("Freezer Aisle 3"), QStringLiteral("Freezer Temperature")};

class EventsE2E : public ::testing::Test {
  protected:
    // Members are built in declaration order: key uses settings, frame takes Parts(), which reads
    // tray, notifier, sound, confirmation, opener and key, all declared before frame, and checked
    // takes frame's host after frame exists.
    EventsE2E()
        : sim(TMS_SIM_PATH, {"--demo"}),
          settings(MakeMemorySettingsBackend()),
          key(settings, std::string(kSettingsKeyName)),
          frame(Parts()),
          checked(frame.Host()) {
        // The demo login is stored against the port the simulator listens on.
        test::WriteDemoLogin(key, sim.Port());
        options.configSpidPath = "/nonexistent/config.spid";
    }
    // Only a test that called LogIn has a thread; the frame quits and the thread is joined before
    // any member it uses is destroyed.
    ~EventsE2E() override {
        if (thread) {
            frame.Quit();
            thread->Join();
        }
        CLoginDialog::ClearScriptedAnswers();
    }
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        p.notifier = &notifier;
        p.sound = &sound;
        p.confirmation = &confirmation;
        p.urlOpener = &opener;
        p.settings = key;
        return p;
    }
    // The scripted answer, with remember off, is what the login dialog returns when the connection
    // asks; the control is set before Create and the thread starts only after Create succeeded.
    void LogIn() {
        ASSERT_FALSE(sim.Failed()) << sim.Error();
        CLoginDialog::ScriptNextAnswer(
            {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
        thread = std::make_unique<CTorvinConnectionThread>(checked, settings,
                                                           MakeMemoryCredentialStore(), options);
        frame.SetControl(thread.get());
        ASSERT_TRUE(frame.Create());
        thread->Start();
        // Waits up to the default 20 seconds for the frame to report authentication.
        ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
    }
    CTreeItemModel& Model() { return frame.TreeWindow().Model(); }
    NodeKey Find(const std::vector<QString>& path) { return test::ItemAtPath(Model(), path); }
    // Expands the whole tree so the path can be found, then polls; on timeout it returns
    // kNoNodeKey, which each caller asserts against.
    NodeKey WaitForItem(const std::vector<QString>& path) {
        frame.TreeWindow().ExpandAll();
        NodeKey k = kNoNodeKey;
        WaitFor([&] { return (k = Find(path)) != kNoNodeKey; });
        return k;
    }
    // 20 seconds by default, since every answer comes from a separate server process.
    static bool WaitFor(const std::function<bool()>& f, int ms = 20000) {
        return QTest::qWaitFor(f, ms);
    }
    CEventsHandler& Events() { return frame.Events(); }
    CEventJournalWindow* Journal() { return Events().JournalWindow(); }
    // True only while a journal window exists, is visible and shows eventId.
    bool JournalShows(int eventId) {
        return Journal() && Journal()->isVisible() && Journal()->Event().eventId == eventId;
    }
    std::string Notes() { return Journal() ? Journal()->GetField("notes") : std::string(); }

    SimProcess sim;
    std::shared_ptr<ISettingsBackend> settings;
    CRegistryKey key;
    ConnectionThreadOptions options;
    CFakeTrayIcon tray;
    CScriptedConfirmation confirmation;
    CRecordingUrlOpener opener;
    RecordingNotifier notifier;
    RecordingSound sound;
    CTorvinMainFrame frame;
    ThreadCheckingHost checked;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

TEST_F(EventsE2E, TheRedFreezerEventOpensFromTheTreeMenuWithItsJournal) {
    LogIn();
    const NodeKey freezer = WaitForItem(kFreezer);
    ASSERT_NE(freezer, kNoNodeKey);
    // The tree menu's last-event command for the freezer metric opens its open event, 501.
    frame.NodeCommands().Trigger(NodeCommandId::EditLastEvent, freezer);
    ASSERT_TRUE(WaitFor([&] { return JournalShows(501); }));

    CEventJournalWindow& w = *Journal();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Compliance Journal for Event ID=501"));
    EXPECT_EQ(w.Kind(), ComplianceWindow::EventJournal);
    EXPECT_EQ(w.State().severity, "Level 3 (Red)");
    EXPECT_EQ(w.GetField("endTime"), "Not yet ended.");
    // rfind at position 0 is a starts-with check on the instance label.
    EXPECT_EQ(w.State().instanceLabel.rfind("Freezer Aisle 3 | ", 0), 0u)
        << w.State().instanceLabel;
    EXPECT_NE(Notes().find("Technician called, ETA 30 minutes."), std::string::npos) << Notes();
    EXPECT_NE(w.GetField("actionsTaken").find("Door seal replaced"), std::string::npos);
    EXPECT_NE(w.State().recommendation.find("Check the door seals"), std::string::npos);
    // While it is open the connection holds the automatic refresh and offers nothing else.
    EXPECT_FALSE(thread->IsRefreshEnabled());
    // The open window counts as the one offer of 501.
    EXPECT_EQ(thread->TreeLoader().OfferedEvents().count(501), 1u);

    // Asked again: the one window is raised, not a second one.
    QSignalSpy shownAgain(&Events(), &CEventsHandler::journalShown);
    frame.NodeCommands().Trigger(NodeCommandId::EditLastEvent, freezer);
    // The second request is matched by a fresh journalShown signal, not by a new window.
    ASSERT_TRUE(shownAgain.wait(20000));
    EXPECT_TRUE(JournalShows(501));
    EXPECT_EQ(Journal(), &w);

    // Closing the window re-enables the refresh at once, with no wait.
    w.reject();
    EXPECT_TRUE(thread->IsRefreshEnabled());
}

TEST_F(EventsE2E, TheAutomaticOpeningShowsAnOpenEventOnceAWindowCanShowIt) {
    // Written before LogIn so the connection sees the automatic-opening setting from its first
    // load.
    key.WriteNumber("AutoOpenComplianceJournal", 1);
    LogIn();
    ASSERT_TRUE(WaitFor([&] { return Journal() && Journal()->isVisible(); }));
    const int first = Journal()->Event().eventId;
    EXPECT_EQ(first, 501) << "the demo's first open event";
    // Exactly one event has been offered: the one on screen.
    EXPECT_EQ(thread->TreeLoader().OfferedEvents(), (std::set<std::int32_t>{first}));
    // While it is open the loads that would offer more are held; once it closed, the next load
    // offers the next event.
    EXPECT_FALSE(thread->IsRefreshEnabled());
    Journal()->reject();
    // A refresh after the close is what lets the next open event be offered.
    thread->RefreshNow();
    ASSERT_TRUE(WaitFor([&] { return Journal()->isVisible(); }));
    EXPECT_NE(Journal()->Event().eventId, first);
    // The first event plus the one now shown.
    EXPECT_EQ(thread->TreeLoader().OfferedEvents().size(), 2u);
}

TEST_F(EventsE2E, ANoteWithTwoActionsAndATemperatureShowsAtOnceAndComesBackFromTheServer) {
    LogIn();
    const NodeKey freezer = WaitForItem(kFreezer);
    ASSERT_NE(freezer, kNoNodeKey);
    frame.NodeCommands().Trigger(NodeCommandId::EditLastEvent, freezer);
    // Also waits for the notes text, so the loaded journal is on screen before its notes button is
    // clicked.
    ASSERT_TRUE(WaitFor([&] { return JournalShows(501) && Journal()->GetField("notes") != ""; }));

    QTest::mouseClick(Journal()->NotesButton(), Qt::LeftButton);
    CNoteDialog* d = Events().NoteDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Notes and Actions for Event ID=501"));
    // Action 1 (door seal) was done before: checked, greyed, its temperature shown.
    EXPECT_TRUE(d->Action(1)->isChecked());
    EXPECT_FALSE(d->Action(1)->isEnabled());
    // Value(action, field): field 0 of the done action holds its temperature, 12.
    EXPECT_EQ(d->Value(1, 0)->text(), QStringLiteral("12"));
    d->Comment()->setPlainText(QStringLiteral("Product moved, evaporator defrosted"));
    d->Action(0)->setChecked(true);
    d->Action(2)->setChecked(true);
    d->Value(0, 0)->setText(QStringLiteral("-4"));
    // Field 1 of action 2 comes back below as "cases accepted = 12".
    d->Value(2, 1)->setText(QStringLiteral("12"));
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);

    // At once, before the server answered: the new entry leads the journal.
    const std::string local = Notes();
    ASSERT_NE(local.find("Product moved, evaporator defrosted"), std::string::npos) << local;
    // The new entry's header, the signed-in user, comes before the older technician entry.
    EXPECT_LT(local.find("demo@example.com"), local.find("Technician called")) << local;
    EXPECT_LT(local.find("Product moved, evaporator defrosted"), local.find("Technician called"));
    EXPECT_NE(Journal()
                  ->GetField("actionsTaken")
                  .find("Completed Action - Product moved to backup freezer temperature = -4"),
              std::string::npos)
        << Journal()->GetField("actionsTaken");
    // The server took it; the journal read again holds it with both actions.
    ASSERT_TRUE(WaitFor([&] { return Events().NoteDialog() == nullptr; }));
    // One action completed before plus the two just posted.
    ASSERT_TRUE(WaitFor([&] { return Journal()->State().completed.size() == 3u; }));
    const std::string read = Notes();
    // The server's wording ends the action label with a period and two spaces, unlike the local
    // line checked above.
    EXPECT_NE(read.find("* Completed Action - Product moved to backup freezer.  temperature = -4"),
              std::string::npos)
        << read;
    EXPECT_NE(read.find("* Completed Action - Evaporator defrosted manually.  cases accepted = 12"),
              std::string::npos)
        << read;
    // "closeevent" ended the event: once the window closed (the refresh runs again) it leaves
    // the open events.
    auto open501 = [&] {
        for (const EventRecord& e : Events().OpenEvents())
            if (e.eventId == 501) return true;
        return false;
    };
    // Still listed, because no refresh runs while the journal is open.
    EXPECT_TRUE(open501());
    Journal()->reject();
    thread->RefreshNow();
    EXPECT_TRUE(WaitFor([&] { return !open501(); }));
}

TEST_F(EventsE2E, ADeliveryTakesItsResolutionTemperatureAndCommentAndTheJournalShowsThem) {
    LogIn();
    // Open events arrive with the group loads after login.
    ASSERT_TRUE(WaitFor([&] { return Events().OpenEventCount() > 0; }));
    // A copy: the list is replaced at each group load.
    std::optional<EventRecord> delivery;
    for (const EventRecord& e : Events().OpenEvents())
        if (e.eventId == 505) delivery = e;
    ASSERT_TRUE(delivery);
    // Opened directly with no tree node, as the open-events list would.
    Events().OpenEvent(*delivery, kNoNodeKey, {});
    ASSERT_TRUE(WaitFor([&] { return JournalShows(505); }));
    CEventJournalWindow& w = *Journal();
    EXPECT_EQ(w.Kind(), ComplianceWindow::SupplierDelivery);  // type 220
    ASSERT_EQ(w.State().shipments.size(), 1u);
    EXPECT_EQ(w.State().shipments[0].poNumber, "55012");
    // Button 3 of the resolution group; the read-back below shows it as "Shipment was rejected."
    w.Resolution()->button(3)->click();
    // Temperature(1) is the second reading and comes back as temp2.
    w.Temperature(1)->setText(QStringLiteral("41.5"));
    w.Comment()->setPlainText(QStringLiteral("Pallet 2 too warm"));
    w.accept();
    // The window hides once the server took everything; on timeout its status text says why.
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); })) << w.Status().toStdString();

    // Read back from the server: the note holds the comment, the temperature and the resolution.
    Events().OpenEvent(*delivery, kNoNodeKey, {});
    ASSERT_TRUE(WaitFor([&] { return JournalShows(505); }));
    const std::string notes = Notes();
    EXPECT_NE(notes.find("Pallet 2 too warm"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Manual temperature reading added. temp2=41.5"), std::string::npos)
        << notes;
    EXPECT_NE(notes.find("Shipment was rejected."), std::string::npos) << notes;
}

TEST_F(EventsE2E, TheFreezerStickyNotesListAndANewTwoLineNoteWithASemicolon) {
    LogIn();
    const NodeKey freezer = WaitForItem(kFreezer);
    ASSERT_NE(freezer, kNoNodeKey);
    frame.NodeCommands().Trigger(NodeCommandId::ViewStickyNotes, freezer);
    ASSERT_TRUE(
        WaitFor([&] { return Events().StickyList() && Events().StickyList()->isVisible(); }));
    CStickyNoteListWindow& list = *Events().StickyList();
    EXPECT_TRUE(list.windowTitle().startsWith(QStringLiteral("Sticky Notes - Metric: ")))
        << list.windowTitle().toStdString();
    // The demo metric starts with two sticky notes.
    ASSERT_EQ(list.Model()->rowCount(), 2);
    EXPECT_EQ(list.Model()->columnCount(), 3);  // Time, User, Message
    // Newest first.
    EXPECT_EQ(list.Table()->model()->index(0, 2).data().toString(),
              QStringLiteral("Seal replaced; watch the recovery"));

    // Emitting the signal stands in for the list's new-note button.
    Q_EMIT list.newRequested();
    CStickyNoteDialog* d = Events().StickyDialog();
    ASSERT_NE(d, nullptr);
    d->TextBox()->setPlainText(
        QStringLiteral("Defrost timer reset; check at 6\nCall the contractor"));
    d->accept();
    // The dialog goes away only when the server took the note; its message is streamed otherwise.
    ASSERT_TRUE(WaitFor([&] { return Events().StickyDialog() == nullptr; }))
        << d->Message().toStdString();
    // The list is read again and gains the new note.
    ASSERT_TRUE(WaitFor([&] { return list.Model()->rowCount() == 3; }));
    bool found = false;
    for (const StickyNoteRecord& n : list.Notes())
        found |= n.text == "Defrost timer reset; check at 6\r\nCall the contractor";
    EXPECT_TRUE(found);
}

TEST_F(EventsE2E, TheOpenEventsListOpensAJournalAndCountsInTheTrayTip) {
    LogIn();
    ASSERT_TRUE(WaitFor([&] { return Events().OpenEventCount() > 0; }));
    ASSERT_TRUE(WaitFor([&] { return tray.ToolTip().contains(QStringLiteral("open event")); }))
        << tray.ToolTip().toStdString();
    Events().ShowOpenEvents();
    COpenEventsWindow* w = Events().OpenEventsWindow();
    ASSERT_NE(w, nullptr);
    // With no filter the list shows every open event.
    EXPECT_EQ(w->Proxy()->rowCount(), Events().OpenEventCount());
    // A lower-case filter still matches the freezer metric's row.
    w->SetFilter(QStringLiteral("freezer temperature"));
    ASSERT_EQ(w->Proxy()->rowCount(), 1);
    w->Table()->setCurrentIndex(w->Proxy()->index(0, 0));
    // Return on the selected row opens that event's journal.
    QTest::keyClick(w->Table(), Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return JournalShows(501); }));
}

}  // namespace
}  // namespace torvin
