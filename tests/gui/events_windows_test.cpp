// The event windows with a fake connection: when an event counts as shown, what a note dialog
// posts and keeps when the post fails, the procedures pane, the sticky-note dialog's checks and
// the open-events list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "connection/commands/user_commands.h"
#include "connection/tree_load.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/events/events_handler.h"
#include "gui/events/journal_output.h"
#include "gui/events/journal_window.h"
#include "gui/events/note_dialog.h"
#include "gui/events/open_events_window.h"
#include "gui/events/sticky_windows.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"

namespace torvin {
namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

// Builds an open event; its corrective-actions text holds a message and three actions, the first
// marked "closeevent" and the second "priority=2". Type 100 and priority 3 by default; 220 gives a
// delivery below.
EventRecord Event(int id, int type = 100, int priority = 3) {
    EventRecord e;
    e.eventId = id;
    e.eventType = type;
    e.priority = priority;
    e.instanceId = "{1A000000-0000-4000-8000-000000000003}";
    e.label1 = "Freezer Aisle 3";
    e.label2 = "Freezer Temperature";
    e.startTimeText = "1/2/2021 1:05:09 PM";
    e.startTime = "20210102130509";
    e.correctiveActions =
        "<CA><MSG>Check the seals.</MSG><ACTION function=\"closeevent\">Product moved</ACTION>"
        "<ACTION function=\"priority=2\">Seal replaced</ACTION><ACTION>Defrosted</ACTION></CA>";
    return e;
}

// The journal the connection thread would load for `event`.
std::shared_ptr<ComplianceJournalState> Loaded(const EventRecord& event) {
    // The window kind follows the event type, and the severity text follows the priority.
    auto s = std::make_shared<ComplianceJournalState>();
    s->kind = ComplianceWindowFor(event.eventType);
    s->event = event;
    s->instanceLabel = "Freezer Aisle 3 | Freezer Temperature | Freezer Temperature";
    s->severity = SeverityText(event.priority);
    s->startTime = event.startTimeText;
    s->endTime = "Not yet ended.";
    Parse_CorrectiveActions(event.correctiveActions, s->recommendation, s->recommended);
    CompletedAction done;
    // One action, id 1, is already done with temperature 12; the note dialog shows it checked and
    // greyed.
    done.label = "Completed Action - Seal replaced.  temperature = 12";
    done.id = 1;
    done.completed = true;
    done.attributes = {{"id", "1"}, {"temp", "12"}};
    s->completed = {done};
    // Lines of the actions text end in CR LF, as the note tests expect when new lines are added in
    // front.
    s->actionsTaken = done.label + "\r\n";
    s->notes = JournalEntry("01/02/2021 02:00:00 PM", "ann@example.com", "\r\nTechnician called.");
    return s;
}

class EventsWindows : public ::testing::Test {
  protected:
    // The handler's first argument collects each message meant for the user into told.
    EventsWindows()
        : tree(CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin")),
          commands(tree),
          events([this](const QString& t) { told.push_back(t); }, commands, confirmation) {
        control.menuFacts.login = "demo@example.com";
        events.SetControl(&control);
        // Fixed clock: tm_year 121 is 2021 and tm_mon 1 is February, so now is 3 February 2021
        // 14:05:09 local time; tm_isdst -1 lets mktime decide on daylight time.
        std::tm t{};
        t.tm_year = 121;
        t.tm_mon = 1;
        t.tm_mday = 3;
        t.tm_hour = 14;
        t.tm_min = 5;
        t.tm_sec = 9;
        t.tm_isdst = -1;
        now = std::mktime(&t);
        // Every time-based name and stamp in these tests comes from this clock.
        events.clock = [this] { return now; };
    }
    ~EventsWindows() override {
        // Quit the events handler before the commands handler it was built with.
        events.Quit();
        commands.Quit();
    }
    // The journal of `e` asked for and loaded.
    void Open(const EventRecord& e, NodeKey instance = 7, bool offer = false) {
        TreeItemDetails d;
        d.name = "Freezer Temperature";
        // offer selects the automatic path (an offer) rather than a journal the user asked for.
        if (offer)
            events.OnComplianceOffer(e, ComplianceDialogKind::ComplianceEvent, instance, d);
        else
            events.OnComplianceEvent(e, ComplianceDialogKind::ComplianceEvent, instance, d);
    }
    // Feeds a finished command back as the connection would; the tokens follow the order commands
    // were queued, starting at 1.
    void Finish(CommandToken token, R result, std::string reply = {}) {
        CommandOutcome o;
        o.token = token;
        o.result = result;
        o.reply = std::move(reply);
        commands.OnCommandFinished(o);
    }
    // The i-th recorded parameter cast to P; null if it has another type, and at() throws if there
    // are fewer.
    template <typename P>
    std::shared_ptr<P> Param(std::size_t i) {
        return std::dynamic_pointer_cast<P>(control.params.at(i));
    }

    CTorvinDialog tree;
    CCommandsHandler commands;
    CScriptedConfirmation confirmation;
    test::FakeControl control;
    CEventsHandler events;
    std::vector<QString> told;
    std::time_t now = 0;
};

TEST_F(EventsWindows, AnEventCountsAsShownOnlyWhenItsJournalShowedAndOffersWaitForAClosedWindow) {
    // An offer of 501 on instance 7.
    Open(Event(501), 7, true);
    // Asked for, not yet shown: the connection may offer it again.
    ASSERT_EQ(control.journalRequests.size(), 1u);
    EXPECT_TRUE(control.shownEvents.empty());
    EXPECT_FALSE(control.complianceShowing);

    // A journal that failed to load shows nothing and leaves the event unshown.
    auto failed = Loaded(Event(501));
    // The failed load's reply is passed on to the user's messages.
    events.OnComplianceJournal(failed, false, "-ERR busy");
    EXPECT_EQ(events.JournalWindow(), nullptr);
    EXPECT_TRUE(control.shownEvents.empty());
    EXPECT_TRUE(told.back().contains(QStringLiteral("-ERR busy")));

    Open(Event(501), 7, true);
    events.OnComplianceJournal(Loaded(Event(501)), true, "text");
    ASSERT_NE(events.JournalWindow(), nullptr);
    CEventJournalWindow* w = events.JournalWindow();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Compliance Journal for Event ID=501"));
    // Only a journal that loaded and showed counts, and it holds the refresh while open.
    EXPECT_EQ(control.shownEvents, std::vector<std::int32_t>{501});
    EXPECT_TRUE(control.complianceShowing);
    EXPECT_FALSE(control.refreshEnabled);
    EXPECT_TRUE(told.back().contains(QStringLiteral("paused")));

    // An offer while the window is open is passed by: not asked for, not shown.
    Open(Event(504), 9, true);
    // Two requests (the offer of 501 twice); the offer of 504 made while a window is open was not
    // asked for.
    EXPECT_EQ(control.journalRequests.size(), 2u);
    // A journal the user asked for replaces the event in the same window.
    Open(Event(507), 9);
    events.OnComplianceJournal(Loaded(Event(507)), true, "text");
    EXPECT_EQ(events.JournalWindow(), w);
    EXPECT_EQ(w->Event().eventId, 507);
    EXPECT_EQ(control.shownEvents, (std::vector<std::int32_t>{501, 507}));
    // A journal nobody asked for is ignored.
    events.OnComplianceJournal(Loaded(Event(600)), true, "text");
    EXPECT_EQ(w->Event().eventId, 507);

    // Closing clears the showing flag and resumes the refresh.
    w->reject();
    EXPECT_FALSE(control.complianceShowing);
    EXPECT_TRUE(control.refreshEnabled);
}

TEST_F(EventsWindows, AComplianceNoteShowsAtOnceKeepsItsTextWhenRefusedAndClosesWhenTaken) {
    Open(Event(501));
    events.OnComplianceJournal(Loaded(Event(501)), true, "text");
    CEventJournalWindow& w = *events.JournalWindow();
    const std::string journalBefore = w.GetField("notes");
    QTest::mouseClick(w.NotesButton(), Qt::LeftButton);
    CNoteDialog* d = events.NoteDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Notes and Actions for Event ID=501"));
    // The action done before is checked and greyed with its value; an empty label is hidden.
    EXPECT_TRUE(d->Action(1)->isChecked());
    EXPECT_FALSE(d->Action(1)->isEnabled());
    EXPECT_EQ(d->Value(1, 0)->text(), QStringLiteral("12"));
    // The corrective actions define three actions (0 to 2), so index 3 has no label.
    EXPECT_TRUE(d->Action(3)->isHidden());

    // Nothing entered: nothing posted, the dialog says so.
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(control.queued.empty());
    EXPECT_TRUE(d->Message().contains(QStringLiteral("Nothing to post")));

    // The expected note doubles the apostrophe and turns the semicolon into a comma; severity 3 is
    // the event's priority. Action 1, done before, is not posted again.
    d->Comment()->setPlainText(QStringLiteral("It's done; ok"));
    d->Action(0)->setChecked(true);
    d->Action(2)->setChecked(true);
    d->Value(0, 0)->setText(QStringLiteral("-4"));
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    ASSERT_EQ(control.queued.size(), 1u);
    EXPECT_EQ(control.queued[0].first, C::SEND_CREATE_NOTE);
    EXPECT_EQ(control.queued[0].second, NodeKey{7});
    auto p = Param<EventNoteParam>(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->eventId, 501);
    EXPECT_EQ(p->noteText,
              "<NOTE severity=\"3\"><MSG>It''s done, ok</MSG>"
              "<ACTION id=\"0\" temp=\"-4\" >Completed Action - Product moved.  temperature = "
              "-4</ACTION><ACTION id=\"2\" >Completed Action - Defrosted. </ACTION></NOTE>");
    EXPECT_TRUE(p->stampNow);  // "closeevent"
    // At once: the entry of the signed-in user leads the journal, the actions lead theirs.
    const std::string local = w.GetField("notes");
    // The header stamps the clock's date, then the user; the older entry follows.
    EXPECT_EQ(local.rfind("02/03/2021 14:05:00 PM    demo@example.com\r\n", 0), 0u) << local;
    EXPECT_NE(local.find(journalBefore), std::string::npos);
    // The two new actions go in front of the earlier ones, Defrosted first.
    EXPECT_EQ(w.GetField("actionsTaken")
                  .rfind("Completed Action - Defrosted\r\nCompleted Action - Product moved "
                         "temperature = -4\r\n",
                         0),
              0u)
        << w.GetField("actionsTaken");

    // Refused: the journal is as before, the dialog keeps the text and says why.
    Finish(1, R::Refused, "-ERR no such event");
    EXPECT_EQ(w.GetField("notes"), journalBefore);
    ASSERT_EQ(events.NoteDialog(), d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->Comment()->toPlainText(), QStringLiteral("It's done; ok"));
    EXPECT_TRUE(d->Message().contains(QStringLiteral("-ERR no such event")));
    // OK is enabled again so the same text can be sent once more.
    EXPECT_TRUE(d->OkButton()->isEnabled());

    // Again, taken: the dialog closes and the journal is read again from the server.
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    ASSERT_EQ(control.queued.size(), 2u);
    Finish(2, R::Done, "+OK");
    // The dialog closes asynchronously once the note was taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.NoteDialog() == nullptr; }, 5000));
    // The first request came from Open; the second is the read-back after the note.
    ASSERT_EQ(control.journalRequests.size(), 2u);
    EXPECT_EQ(control.journalRequests.back().eventId, 501);
}

TEST_F(EventsWindows, TheAddNoteDialogTakesTheInstanceOutOfServiceWithItsNote) {
    Open(Event(501));
    events.OnComplianceJournal(Loaded(Event(501)), true, "text");
    QTest::mouseClick(events.JournalWindow()->AddNoteButton(), Qt::LeftButton);
    CNoteDialog* d = events.NoteDialog();
    ASSERT_NE(d, nullptr);
    // Opened from the add-note button, the title has no event ID and an out-of-service box
    // appears.
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Notes and Actions"));
    ASSERT_NE(d->OutOfService(), nullptr);
    d->OutOfService()->setChecked(true);
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    ASSERT_EQ(control.queued.size(), 2u);
    EXPECT_EQ(control.queued[0].first, C::SEND_CREATE_NOTE);
    // The note goes first, then the instance the journal belongs to (7) is taken out of service.
    EXPECT_EQ(control.queued[1], std::make_pair(C::SET_INSTANCE_OOS, NodeKey{7}));
    EXPECT_EQ(Param<EventNoteParam>(0)->noteText,
              "<NOTE priority=\"3\"><MSG>The device has been taken out of service.</MSG></NOTE>");
}

TEST_F(EventsWindows, ADeliveryPostsResolutionNoteAndTemperaturesInOrderAndClosesWhenAllTook) {
    // Type 220 is a supplier delivery.
    const EventRecord e = Event(505, 220);
    Open(e);
    auto s = Loaded(e);
    s->shipments = {ShipmentRecord{505, "55012", "Green Valley Farms", "Plant 3",
                                   "Eastern Cold Chain", "DC 4", "Northside Market"}};
    events.OnComplianceJournal(s, true, "text");
    CEventJournalWindow& w = *events.JournalWindow();
    EXPECT_EQ(w.Kind(), ComplianceWindow::SupplierDelivery);
    // A delivery has no notes button; its entries are made in the window itself.
    EXPECT_TRUE(w.NotesButton()->isHidden());
    w.Resolution()->button(3)->click();
    w.Temperature(0)->setText(QStringLiteral("41.5"));
    w.accept();
    // Three commands in order: update event, note, shipment properties; their tokens are 1, 2 and
    // 3.
    ASSERT_EQ(control.queued.size(), 3u);
    EXPECT_EQ(control.queued[0].first, C::SEND_UPDATE_EVENT);
    EXPECT_EQ(control.queued[1].first, C::SEND_CREATE_NOTE);
    EXPECT_EQ(control.queued[2].first, C::SHIPMENT_PROPERTIES);
    EXPECT_EQ(Param<EventNoteParam>(0)->resolutionCode, 3);
    // Temperature(0) is sent as the property temp1.
    EXPECT_EQ(Param<ShipmentPropertiesParam>(2)->properties,
              (std::vector<std::pair<std::string, std::string>>{{"temp1", "41.5"}}));
    EXPECT_NE(w.JournalText().find("Compliance Journal for Shipment PO # 55012"),
              std::string::npos);
    // One failed: the window stays with what was typed.
    Finish(1, R::Done);
    Finish(2, R::NotSaved, "connection lost");
    Finish(3, R::Done);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Temperature(0)->text(), QStringLiteral("41.5"));
    EXPECT_TRUE(w.Status().contains(QStringLiteral("the note was not saved")))
        << w.Status().toStdString();
    // OK again sends only what was not taken: the note (with the resolution's line in it).
    w.accept();
    ASSERT_EQ(control.queued.size(), 4u);
    EXPECT_EQ(control.queued[3].first, C::SEND_CREATE_NOTE);
    EXPECT_NE(Param<EventNoteParam>(3)->noteText.find("Shipment was rejected."), std::string::npos);
    Finish(4, R::Done);
    // With the last part taken the window closes at once.
    EXPECT_FALSE(w.isVisible());
}

TEST_F(EventsWindows, TheProceduresPaneOpensOnceByItselfAndTogglesBackToTheSameSize) {
    Open(Event(501));
    events.OnComplianceJournal(Loaded(Event(501)), true, "text");
    CEventJournalWindow& w = *events.JournalWindow();
    const int height = w.height();
    // Whatever the pane's first state, each toggle changes the height by 90 and toggling back
    // restores it exactly; the loop repeats to show the size does not drift.
    const bool shown = w.Procedures().Shown();
    for (int i = 0; i < 2; ++i) {
        w.ToggleProcedures();
        EXPECT_NE(w.Procedures().Shown(), shown);
        EXPECT_EQ(w.height(), height + (shown ? -90 : 90));
        w.ToggleProcedures();
        EXPECT_EQ(w.height(), height);
    }
    EXPECT_EQ(w.ProceduresButton()->text(), QString::fromLatin1(w.Procedures().ButtonText()));
}

TEST_F(EventsWindows, TheJournalTextIsCopiedSavedPrintedAndMailed) {
    Open(Event(501));
    events.OnComplianceJournal(Loaded(Event(501)), true, "text");
    CEventJournalWindow& w = *events.JournalWindow();
    const std::string text = w.JournalText();
    // The copy starts with the title, a blank line and the tab-separated instance line.
    ASSERT_EQ(text.rfind("Compliance Journal for Event ID=501\n\nInstance:\tFreezer Aisle 3 | ", 0),
              0u)
        << text;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Returns "(none)" when the file cannot be opened.
    auto contents = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
    };

    Q_EMIT w.copyRequested();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);

    // Saved at 14:05:09 on 3 February 2021: the name proposed is the time's.
    QString proposed;
    // The save hook gets the proposed file name and returns the path to write to.
    events.chooseSaveFile = [&](const QString& p) {
        proposed = p;
        return dir.filePath(QStringLiteral("saved.txt"));
    };
    Q_EMIT w.saveRequested();
    // Built from the fixed clock: month-day-year 02-03-21 and time 14-05-09.
    EXPECT_EQ(proposed, QStringLiteral("[02-03-21]_(14-05-09).txt"));
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("saved.txt"))), text);
    // A file that cannot be created is said so, in the window.
    events.chooseSaveFile = [&](const QString&) {
        return dir.filePath(QStringLiteral("no/such.txt"));
    };
    Q_EMIT w.saveRequested();
    EXPECT_TRUE(w.Status().startsWith(QStringLiteral("Unable to create file ")))
        << w.Status().toStdString();

    const QString pdf = dir.filePath(QStringLiteral("journal.pdf"));
    std::unique_ptr<IJournalPrinter> printer = MakePdfPrinter(pdf);
    events.SetPrinter(printer.get());
    Q_EMIT w.printRequested();
    // A PDF file starts with "%PDF".
    EXPECT_EQ(contents(pdf).rfind("%PDF", 0), 0u);

    CRecordingJournalMailer mail;
    mail.result = MailResult::Failure;
    events.SetMailClient(&mail);
    // The mailed text is first written into mailFolder under the same time-based name.
    events.mailFolder = dir.path();
    Q_EMIT w.mailRequested();
    ASSERT_EQ(mail.sent.size(), 1u);
    EXPECT_EQ(mail.sent[0].path, dir.filePath(QStringLiteral("[02-03-21]_(14-05-09).txt")));
    EXPECT_EQ(contents(mail.sent[0].path), text);
    // The mailer's failure result is reported in the window's status.
    EXPECT_TRUE(w.Status().startsWith(QStringLiteral("One or more unspecified errors")));
}

TEST_F(EventsWindows, TheStickyNoteDialogRefusesBadTextAndTimeAndTheListSortsByTime) {
    StickyNoteRecord a, b;
    a.noteId = 1;
    a.timeText = "1/2/2021 9:00:00 AM";
    a.time = "20210102090000";
    a.text = "older";
    a.deviceName = "Store 101";
    a.objectName = "Freezer";
    a.metricName = "Temp";
    // b starts as a copy of a; a's time and text are changed afterwards, so a is the newest and b
    // the oldest.
    b = a;
    b.noteId = 2;
    b.timeText = "12/30/2020 11:00:00 PM";
    b.time = "20201230230000";
    b.text = "oldest";
    a.timeText = "1/10/2021 9:00:00 AM";
    a.time = "20210110090000";
    a.text = "newest";
    // Given oldest first, shown newest first.
    events.OnStickyNotes(7, StickyNoteTarget::Instance, {b, a});
    CStickyNoteListWindow* list = events.StickyList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->windowTitle(),
              QStringLiteral("Sticky Notes - Metric: Store 101 | Freezer | Temp"));
    // By time, not by the text of the date ("12/30/2020" sorts after "1/10/2021" as text).
    EXPECT_EQ(list->Table()->model()->index(0, 2).data().toString(), QStringLiteral("newest"));
    // Column 0 sorts by the stored time as well.
    list->Table()->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(list->Table()->model()->index(0, 2).data().toString(), QStringLiteral("oldest"));

    Q_EMIT list->newRequested();
    CStickyNoteDialog* d = events.StickyDialog();
    ASSERT_NE(d, nullptr);
    // The text is refused before anything is queued.
    d->TextBox()->setPlainText(QStringLiteral("salt & pepper"));
    d->accept();
    EXPECT_TRUE(d->Message().startsWith(QStringLiteral("Sorry, you cannot use")));
    d->TextBox()->setPlainText(QStringLiteral("two lines; one\nsecond"));
    // Year-first date order is refused; the accepted form is month/day/year with seconds.
    d->ChartTime()->setText(QStringLiteral("2021-02-03 14:05"));
    d->accept();
    EXPECT_TRUE(d->Message().startsWith(QStringLiteral("Incorrect date-time format.")));
    EXPECT_TRUE(control.queued.empty());
    d->ChartTime()->setText(QStringLiteral("02/03/2021 14:05:09"));
    d->accept();
    ASSERT_EQ(control.queued.size(), 1u);
    EXPECT_EQ(control.queued[0], std::make_pair(C::SEND_CREATE_STICKYNOTE, NodeKey{7}));
    auto p = Param<StickyNoteParam>(0);
    // The newline is sent as CR LF; the semicolon is kept.
    EXPECT_EQ(p->text, "two lines; one\r\nsecond");
    EXPECT_EQ(p->time.tm_hour, 14);
    Finish(1, R::Done);
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.StickyDialog() == nullptr; }, 5000));
    // The list reads the notes again.
    ASSERT_EQ(control.queued.size(), 2u);
    // The list of instance 7 is read again after the save.
    EXPECT_EQ(control.queued[1], std::make_pair(C::SHOW_STICKYNOTES, NodeKey{7}));
}

TEST_F(EventsWindows, AStickyNoteFromAChartRefreshesTheListOfItsItemAndTellsTheCharts) {
    QSignalSpy saved(&events, &CEventsHandler::stickyNoteSaved);
    // Each case sets which item's list is open and how the server answers, then whether the list
    // is reread and whether the charts get stickyNoteSaved.
    const struct {
        const char* what;
        NodeKey listShows;  // kNoNodeKey: no list open
        R result;
        bool listReads;
        bool chartsTold;
    } cases[] = {
        {"the list shows the item", 7, R::Done, true, true},
        {"the list shows another item", 8, R::Done, false, true},
        {"no list", kNoNodeKey, R::Done, false, true},
        {"refused: the dialog keeps the text", 7, R::Refused, false, false},
    };
    for (const auto& c : cases) {
        // Either opens an empty list for the case's item or removes any list left from an earlier
        // case.
        if (c.listShows != kNoNodeKey)
            events.OnStickyNotes(c.listShows, StickyNoteTarget::Instance, {});
        else if (events.StickyList())
            delete events.StickyList();
        control.queued.clear();
        saved.clear();
        // A note started from a chart gets the chart's time prefilled.
        events.CreateStickyNote(7, QStringLiteral("02/03/2021 14:05:09"), &tree);
        CStickyNoteDialog* d = events.StickyDialog();
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(d->ChartTime()->text(), QStringLiteral("02/03/2021 14:05:09")) << c.what;
        d->TextBox()->setPlainText(QStringLiteral("Door left open; checked"));
        d->accept();
        ASSERT_EQ(control.queued.size(), 1u) << c.what;
        // Tokens keep rising across cases, so the token just sent is read from the control.
        const CommandToken sent = control.lastToken;
        EXPECT_EQ(control.queued[0], std::make_pair(C::SEND_CREATE_STICKYNOTE, NodeKey{7}));
        // The minute comes from the chart time, 14:05:09.
        EXPECT_EQ(Param<StickyNoteParam>(control.params.size() - 1)->time.tm_min, 5);
        Finish(sent, c.result, c.result == R::Done ? "+OK" : "-ERR refused");
        // A reread is a second command asking for instance 7's sticky notes.
        const bool listRead = control.queued.size() == 2u &&
                              control.queued[1] == std::make_pair(C::SHOW_STICKYNOTES, NodeKey{7});
        EXPECT_EQ(listRead, c.listReads) << c.what;
        EXPECT_EQ(saved.size(), c.chartsTold ? 1 : 0) << c.what;
        if (c.chartsTold) {
            EXPECT_EQ(saved.at(0).at(0).value<NodeKey>(), NodeKey{7}) << c.what;
            EXPECT_TRUE(QTest::qWaitFor([&] { return events.StickyDialog() == nullptr; }, 5000));
        } else {
            ASSERT_NE(events.StickyDialog(), nullptr) << c.what;
            EXPECT_EQ(events.StickyDialog()->TextBox()->toPlainText(),
                      QStringLiteral("Door left open; checked"));
            // The kept dialog is closed so the next case starts without one.
            events.StickyDialog()->reject();
        }
    }
}

TEST_F(EventsWindows, TheOpenEventsListFiltersSortsKeepsItsRowAndOpensTheJournal) {
    // 504 has priority 4 and is listed first, so the highest priority number counts as most severe
    // here.
    std::vector<EventRecord> open = {Event(501, 100, 3), Event(503, 101, 1), Event(504, 102, 4)};
    open[1].label1 = "Produce Case";
    open[1].label2 = "Case Temperature";
    open[2].startTime = "20210203120000";
    events.OnOpenEvents(open);
    events.ShowOpenEvents();
    COpenEventsWindow* w = events.OpenEventsWindow();
    ASSERT_NE(w, nullptr);
    // The most severe first.
    EXPECT_EQ(w->Proxy()->index(0, 5).data().toString(), QStringLiteral("504"));
    // Column 2 is the age against the fixed clock: 14:05:09 minus 504's 12:00:00 start is 2 h 05
    // min.
    EXPECT_EQ(w->Proxy()->index(0, 2).data().toString(), QStringLiteral("2 h 05 min"));
    // Only 503's labels contain "produce".
    w->SetFilter(QStringLiteral("produce"));
    ASSERT_EQ(w->Proxy()->rowCount(), 1);
    w->Table()->setCurrentIndex(w->Proxy()->index(0, 0));
    // A refresh keeps the row the user is on.
    events.OnOpenEvents(open);
    // After the refresh the selection still points at 503.
    ASSERT_NE(w->CurrentEvent(), nullptr);
    EXPECT_EQ(w->CurrentEvent()->eventId, 503);
    QTest::keyClick(w->Table(), Qt::Key_Return);
    ASSERT_EQ(control.journalRequests.size(), 1u);
    EXPECT_EQ(control.journalRequests[0].eventId, 503);
}

}  // namespace
}  // namespace torvin
