// The chart window and its dialogs without a server: replies handed in as the connection thread
// would, the requests it queues, the zoom layer that leaves the graph alone, and the dialogs'
// checks (numbers read strictly, date ranges refused with their messages).
#include "connection/chart_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "chart/chart_time.h"
#include "gui/chart/chart_dialogs.h"
#include "gui/chart/chart_output.h"
#include "gui/chart/chart_view.h"
#include "gui/chart/torvin_chart_dialog.h"
#include "gui_fakes.h"
#include "platform/mail_client.h"

namespace torvin {
namespace {

using test::FakeControl;

// Closes every top-level QMessageBox, so a warning raised by a refused dialog or failed action
// does not linger into the next step or test; it runs after each refused accept and in the
// fixture's destructor.
void CloseMessageBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w)) w->close();
}

// Today's samples every 15 minutes up to now, as "hist" answers.
std::string TodayHistory() {
    // Builds a full day from local midnight: 96 samples at 900 seconds apart (i = 95 lands at
    // 23:45). Each record is "key;value;4;1", and the values cycle 35.5, 36.5 … 46.5 every 12
    // samples, so sample 0 reads 35.5.
    const LocalTime& lt = SystemLocalTime();
    const std::time_t midnight = lt.Midnight(lt.Now());
    // The record count in the header matches the 96 lines that follow, and the ".\r\n" line ends
    // the reply.
    std::string s = "+OK 96 Records\r\n";
    for (int i = 0; i < 96; ++i) {
        const std::time_t t = midnight + i * 900;
        s += TimeToIntervalIndex(t, lt) + ";" + std::to_string(35 + (i % 12)) + ".5;4;1\r\n";
    }
    return s + ".\r\n";
}

// Each test gets a shown, active window wired to a fake control, a scripted file chooser and a
// recording mail client. Messages go into a vector rather than boxes, so tests read the exact
// text.
class ChartWindowTest : public ::testing::Test {
  protected:
    ChartWindowTest() {
        ChartInstance i;
        i.id = "{1A000000-0000-4000-8000-000000000001}";
        // The mail test expects the attachment name to contain the last segment of this title
        // followed by " [".
        i.title = "Northside Market | Store 101 | Dairy Case | Case Temperature";
        ChartWindowServices s;
        s.control = &control;
        s.files = &files;
        s.mail = &mail;
        s.message = [this](const QString& t) { messages.push_back(t); };
        // The window lives outside Qt ownership and is deleted in the destructor; the QPointer
        // turns null if something else destroys it first.
        window = new CTorvinChartDialog(i, 7, s);
        window->resize(900, 600);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // Shortcuts go to the active window.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Message boxes are closed before the window is deleted. delete on a null QPointer's data()
    // does nothing.
    ~ChartWindowTest() override {
        CloseMessageBoxes();
        delete window.data();
    }
    // Stamps the reply with the window's own key so UpdateChart accepts it. The reply is delivered
    // synchronously on the test thread, just as the connection thread would hand it over.
    void Reply(int code, const std::string& text) {
        ChartReply r;
        r.key = window->Key();
        r.requestCode = code;
        r.text = text;
        window->UpdateChart(r);
    }
    // Feeds threshold, server time, history and events in that order. After these four replies the
    // window is no longer loading and reports itself complete.
    void FeedToday() {
        Reply(PARSE_THRESHOLD,
              "+OK 1 Records\r\nk;1;2;40.00;42.00;45.00;0;NULL;NULL;NULL;30.00;28.00;25.00;NULL;"
              "NULL;NULL;0;0;0;0;\r\n.\r\n");
        // The server time is the interval index of the current moment, followed by one more token.
        Reply(
            PARSE_SERVER_TIME,
            "+OK\r\n" + TimeToIntervalIndex(std::time(nullptr), SystemLocalTime()) + " x\r\n.\r\n");
        Reply(PARSE_HISTORY, TodayHistory());
        Reply(PARSE_EVENTS, "+OK 0 Records\r\n.\r\n");
    }
    // Scans the queued params newest-first while holding the fake's mutex, skipping any that are
    // not history params. It returns null when none has been queued.
    std::shared_ptr<ChartHistoryParam> LastParam() {
        std::lock_guard l(control.mu);
        for (auto it = control.params.rbegin(); it != control.params.rend(); ++it)
            if (auto p = std::dynamic_pointer_cast<ChartHistoryParam>(*it)) return p;
        return nullptr;
    }

    FakeControl control;
    CScriptedFileChooser files;
    CRecordingMailClient mail;
    std::vector<QString> messages;
    QPointer<CTorvinChartDialog> window;
};

// Start alone queues a request carrying the window's key, and loading stays true until the replies
// arrive. FeedToday then yields one primary sample per history record.
TEST_F(ChartWindowTest, ShowsLoadingUntilTheHistoryAndAsksAgainForEachCommand) {
    window->Start(kPeriodToday, 0);
    ASSERT_NE(LastParam(), nullptr);
    EXPECT_EQ(LastParam()->instanceKey, window->Key());
    EXPECT_TRUE(window->Model().loading);
    FeedToday();
    EXPECT_FALSE(window->Model().loading);
    EXPECT_TRUE(window->Complete());
    EXPECT_EQ(window->Model().primary.size(), 96u);

    // F5, the period and the step commands each ask once, with their request state.
    struct Case {
        std::function<void()> act;
        ChartPeriod period;
        int offset;
    };
    // The cases run in order, and each starts from the state the previous one left. For example,
    // back10 moves today's offset to -10, and PageDown then brings it back to 0.
    const Case cases[] = {
        {[&] { QTest::keyClick(window, Qt::Key_F5); }, kPeriodToday, 0},
        {[&] { window->Action(QStringLiteral("back10"))->trigger(); }, kPeriodToday, -10},
        {[&] { QTest::keyClick(window, Qt::Key_PageDown); }, kPeriodToday, 0},
        {[&] { window->Action(QStringLiteral("period7"))->trigger(); }, kPeriodSevenDays, 0},
        {[&] { window->Step(-3); }, kPeriodSevenDays, -3},
        {[&] { window->Action(QStringLiteral("today"))->trigger(); }, kPeriodToday, 0},
    };
    for (const Case& c : cases) {
        const int before = window->RequestsSent();
        c.act();
        // Exactly one request per command; a second request or none at all stops the loop.
        ASSERT_EQ(window->RequestsSent(), before + 1);
        EXPECT_EQ(LastParam()->request.period, c.period);
        EXPECT_EQ(LastParam()->request.dayOffset, c.offset);
    }
}

TEST_F(ChartWindowTest, DraggingDrawsOnlyTheZoomLayerAndTooltipsFollowTheSamples) {
    window->Start(kPeriodToday, 0);
    FeedToday();
    CChartView* view = window->View();
    // Painting lays out the plot area, and Logic().plot is read only after that.
    view->repaint();
    const PlotArea plot = window->Logic().plot;
    ASSERT_GT(plot.Width(), 100);
    const int y = (plot.top + plot.bottom) / 2;
    // A tooltip names the sample's time and value.
    const QString tip = view->TooltipAt(plot.firstX + 2);
    EXPECT_TRUE(tip.contains(QStringLiteral("Val = 35.50"))) << tip.toStdString();
    EXPECT_TRUE(view->TooltipAt(plot.firstX - 20).isEmpty());

    // The graph paint count is taken before the drag, so later repaints can be shown to redraw
    // only the zoom overlay.
    const int paints = view->GraphPaints();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(plot.firstX + 10, y));
    for (int x = plot.firstX + 10; x < plot.firstX + 200; x += 20) {
        // The move event is built by hand so that its buttons state carries the held left button,
        // which is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), view->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        view->repaint();
    }
    // Every repaint during the drag left the graph paint count unchanged; only the selection layer
    // was drawn.
    EXPECT_EQ(view->GraphPaints(), paints);
    ASSERT_TRUE(view->Selection().has_value());
    const int before = window->RequestsSent();
    // Releasing ends the drag: one request for the selected span goes out, the selection is
    // cleared, and zooming out becomes possible.
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(plot.firstX + 190, y));
    EXPECT_EQ(window->RequestsSent(), before + 1);
    EXPECT_FALSE(view->Selection().has_value());
    EXPECT_TRUE(window->Action(QStringLiteral("zoomOut"))->isEnabled());
    // A click without a drag zooms nothing.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(plot.firstX + 50, y));
    EXPECT_EQ(window->RequestsSent(), before + 1);
}

TEST_F(ChartWindowTest, FileAndMailFailuresShowTheirMessages) {
    window->Start(kPeriodToday, 0);
    FeedToday();
    // The folder does not exist, so the export fails and its message names the full path.
    files.next = QStringLiteral("/nonexistent/folder/chart.csv");
    window->Export();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("Unable to create file /nonexistent/folder/chart.csv"));
    files.next = QStringLiteral("/nonexistent/folder/chart.png");
    window->SaveAs();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("File creation failed\nFile name: ")));
    // The dialog's file type is remembered from one save to the next.
    files.next = QStringLiteral("/nonexistent/folder/chart.gif");
    files.nextFilter = 3;
    window->SaveAs();
    window->SaveAs();  // cancelled
    EXPECT_EQ(files.asked.back().filter, 3);

    // With no mail client, the window reports the failure through the message callback instead of
    // sending.
    mail.result = IMailClient::Result::NoClient;
    window->MailTo();
    EXPECT_EQ(messages.back(),
              QStringLiteral(
                  "E-mail could not be sent as Torvin could not find your default email client."));
    mail.result = IMailClient::Result::Sent;
    window->MailTo();
    // A successful send records one mail whose attachment is a file written to disk, so the test
    // removes it afterwards.
    ASSERT_EQ(mail.mails.size(), 1u);
    EXPECT_NE(mail.mails[0].attachment.find("Case Temperature ["), std::string::npos);
    QFile::remove(QString::fromStdString(mail.mails[0].attachment));
}

TEST_F(ChartWindowTest, SaveDialogsRememberTheFileTypeAndFolderAcrossWindowsInTheSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An in-memory settings backend shares state across windows without touching real settings.
    CRegistryKey settings(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
    ChartInstance i;
    i.id = "{K}";
    i.title = "Case Temperature";
    ChartWindowServices s;
    s.control = &control;
    s.files = &files;
    s.settings = &settings;
    // The documents folder is what the save dialog offers when no usable folder is stored.
    s.documentsFolder = QStringLiteral("/documents");
    s.message = [this](const QString& t) { messages.push_back(t); };
    // Each call builds, shows and starts a new window and answers its save dialog with the given
    // path and filter index. The window is destroyed when the call returns, so only the settings
    // carry state forward.
    auto saveIn = [&](const QString& folder, const char* name, int filter) {
        CTorvinChartDialog w(i, 1, s);
        w.resize(600, 400);
        w.show();
        w.Start(kPeriodToday, 0);
        files.next = folder + QLatin1Char('/') + QLatin1String(name);
        files.nextFilter = filter;
        w.SaveAs();
    };
    // The first window: the documents folder and PNG; it saves a JPEG in the folder.
    saveIn(dir.path(), "one.jpg", 2);
    // The first dialog is offered the documents folder and filter 0; the save that follows writes
    // one.jpg into the temporary folder.
    EXPECT_EQ(files.asked.back().folder, QStringLiteral("/documents"));
    EXPECT_EQ(files.asked.back().filter, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("one.jpg"))));
    const struct {
        const char* what;
        std::function<void()> before;
        QString folder;
        int filter;
    } cases[] = {
        {"another window starts where the last one saved", [] {}, dir.path(), 2},
        {"a file type the list does not have: PNG",
         [&] { settings.WriteNumber("ChartSaveFileType", 9); }, dir.path(), 0},
        {"a folder that is gone: the documents",
         [&] { settings.WriteString("ChartSaveFolder", "/nonexistent/folder"); },
         QStringLiteral("/documents"), 0},
    };
    for (const auto& c : cases) {
        c.before();
        // Each case only opens and cancels the dialog. The window is neither shown nor started,
        // and what matters is the folder and filter it is offered.
        files.next.clear();  // cancelled: nothing changes
        CTorvinChartDialog w(i, 1, s);
        w.SaveAs();
        EXPECT_EQ(files.asked.back().folder, c.folder) << c.what;
        EXPECT_EQ(files.asked.back().filter, c.filter) << c.what;
    }
    // A save that fails keeps the type but not the folder it could not write to.
    settings.WriteString("ChartSaveFolder", dir.path().toStdString());
    saveIn(QStringLiteral("/nonexistent/folder"), "two.gif", 3);
    // The file type from the failed save (3) is kept, while the folder it could not write to is
    // not stored.
    EXPECT_EQ(settings.ReadNumber("ChartSaveFileType", 0), 3u);
    EXPECT_EQ(settings.ReadString("ChartSaveFolder", ""), dir.path().toStdString());
}

TEST_F(ChartWindowTest, LargeWebChartOpensThePageOfTheShownPeriod) {
    std::vector<std::string> pages;
    ChartInstance i;
    i.id = "{K}";
    ChartWindowServices s;
    s.control = &control;
    s.openPage = [&](const std::string& p) {
        pages.push_back(p);
        return true;
    };
    // The window is neither shown nor fed. The page is built from the instance id and the period
    // and offset passed to Start.
    CTorvinChartDialog w(i, 1, s);
    w.Start(kPeriodSevenDays, -2);
    w.Action(QStringLiteral("bigChart"))->trigger();
    // openPage receives only the path; the period (seven days) and the day offset -2 appear at its
    // end.
    EXPECT_EQ(pages, std::vector<std::string>{
                         "/DesktopModules/BigChart.aspx?instanceid={K}&interval=interval:20:-2"});
}

TEST_F(ChartWindowTest, EventAndNoteMarkersHaveTooltipsAndTheirPagesInTheMenu) {
    std::vector<std::string> pages;
    ChartInstance i;
    i.id = "{K}";
    ChartWindowServices s;
    s.control = &control;
    s.openPage = [&](const std::string& p) {
        pages.push_back(p);
        return true;
    };
    s.stickyNotePath = [] { return std::string("/Applications/Generic/StickyNotes/Form?i=K"); };
    CTorvinChartDialog w(i, 1, s);
    w.resize(900, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.Start(kPeriodToday, 0);
    ChartReply r;
    r.key = "{K}";
    r.requestCode = PARSE_HISTORY;
    r.text = TodayHistory();
    // Only history is fed; markers are added straight into the model afterwards.
    w.UpdateChart(r);
    const std::string& key = w.Model().primary[40].key;
    // The event sits on sample 40's key, and its last field, 4711, becomes the eventID of the
    // event page.
    w.Model().events.push_back({key, "", 3, 3, true, 4711});
    w.Model().notes.push_back({w.Model().primary[70].key, "Door left open", 815});
    // Invalidate before repaint so the added markers are drawn and can be hit-tested.
    w.View()->Invalidate();
    w.View()->repaint();
    const PlotArea plot = w.Logic().plot;
    // Maps a sample index to its x position as a share of the plot width over 96 samples. For
    // example, with a width of 800, sample 40 lands at firstX + 333.
    auto xOf = [&](std::size_t i) {
        return plot.firstX +
               static_cast<int>(static_cast<float>(plot.Width()) * static_cast<float>(i) / 96.0f);
    };
    // Event markers are hit near the top edge of the plot, note markers near the bottom.
    const QPoint event(xOf(40), plot.top + 7);
    const QPoint note(xOf(70), plot.bottom - 8);
    const auto eventHit = w.View()->MarkerAt(event);
    ASSERT_TRUE(eventHit.has_value());
    EXPECT_TRUE(w.View()->MarkerTooltip(*eventHit).startsWith(
        QStringLiteral("Event type 3, priority Red")));
    const auto noteHit = w.View()->MarkerAt(note);
    ASSERT_TRUE(noteHit.has_value());
    EXPECT_TRUE(w.View()->MarkerTooltip(*noteHit).contains(QStringLiteral("Door left open")));
    // At sample 10, 100 pixels below the top, there is no marker.
    EXPECT_FALSE(w.View()->MarkerAt(QPoint(xOf(10), plot.top + 100)).has_value());

    // Builds the context menu for a point, owns it through unique_ptr, and fires the first enabled
    // action whose text matches, including its mnemonic ampersand. It returns false when that
    // action is missing or disabled.
    auto trigger = [&](const QPoint& at, const QString& text) {
        std::unique_ptr<QMenu> menu(w.BuildPlotMenu(at));
        for (QAction* a : menu->actions())
            if (a->text() == text && a->isEnabled()) {
                a->trigger();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(trigger(event, QStringLiteral("Open &Event")));
    ASSERT_TRUE(trigger(note, QStringLiteral("View Sticky &Note")));
    // Away from any event, Open Event is missing or disabled, but creating a note is offered.
    EXPECT_FALSE(trigger(QPoint(xOf(10), plot.top + 100), QStringLiteral("Open &Event")));
    ASSERT_TRUE(trigger(QPoint(xOf(10), plot.top + 100), QStringLiteral("&Create Sticky Note")));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], "/WebTorvin5/Apps/FacilityMonitoring/EventViewer.aspx?eventID=4711");
    EXPECT_EQ(pages[1],
              "/Applications/Generic/StickyNotes/StickyNotesForm.aspx?NoteID=815&&task=view");
    const LocalTime& lt = SystemLocalTime();
    // The create page carries the local time of the sample under the click. The test finds that
    // sample with SampleIndexAt and formats it the same way.
    const int under = SampleIndexAt(xOf(10), plot, 96);
    ASSERT_GE(under, 0);
    const std::time_t at =
        *IntervalIndexToTime(w.Model().primary[static_cast<std::size_t>(under)].key, lt);
    EXPECT_EQ(pages[2], "/Applications/Generic/StickyNotes/Form?i=K&&charttime=" +
                            lt.Format(at, "%m/%d/%Y %H:%M:%S"));
}

TEST_F(ChartWindowTest, ANewStickyNoteFromThePlotMenuOpensTheProgramsDialogAtThatTime) {
    std::vector<std::string> pages;
    std::vector<std::pair<NodeKey, QString>> created;
    ChartInstance i;
    i.id = "{K}";
    ChartWindowServices s;
    s.control = &control;
    s.openPage = [&](const std::string& p) {
        pages.push_back(p);
        return true;
    };
    s.stickyNotePath = [] { return std::string("/Applications/Generic/StickyNotes/Form?i=K"); };
    // When this callback is set, the create action calls it and opens no page. The node passed is
    // the window's constructor argument (5 here).
    s.createStickyNote = [&](NodeKey node, const QString& time, QWidget* parent) {
        created.emplace_back(node, time);
        EXPECT_NE(parent, nullptr);
    };
    CTorvinChartDialog w(i, 5, s);
    w.resize(900, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.Start(kPeriodToday, 0);
    ChartReply r;
    r.key = "{K}";
    r.requestCode = PARSE_HISTORY;
    r.text = TodayHistory();
    w.UpdateChart(r);
    w.View()->repaint();
    const PlotArea plot = w.Logic().plot;
    // A quarter of the way across the plot, so a sample lies under the click.
    const QPoint at(plot.firstX + plot.Width() / 4, plot.top + 100);
    std::unique_ptr<QMenu> menu(w.BuildPlotMenu(at));
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("&Create Sticky Note")) a->trigger();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(created[0].first, 5u);
    const LocalTime& lt = SystemLocalTime();
    const int under = SampleIndexAt(at.x(), plot, 96);
    ASSERT_GE(under, 0);
    const std::time_t when =
        *IntervalIndexToTime(w.Model().primary[static_cast<std::size_t>(under)].key, lt);
    EXPECT_EQ(created[0].second, QString::fromStdString(lt.Format(when, "%m/%d/%Y %H:%M:%S")));
}

// ---- dialogs ----------------------------------------------------------------------------------

TEST(ChartDialogs, YAxisRangeRefusesWhatIsNoNumber) {
    ChartDisplaySettings d;
    d.yMax = 50;
    d.yMin = 10;
    d.autoMax = 60;
    d.autoMin = 0;
    CYAxisRangeDlg dialog(d);
    dialog.show();
    // Each input is refused: a letter O in place of a zero, "nan", empty text, and a number that
    // overflows. The dialog stays open and rangeSet stays untouched.
    for (const char* bad : {"4O", "nan", "", "1e999"}) {
        dialog.Upper()->setText(QString::fromLatin1(bad));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible()) << bad;
        EXPECT_FALSE(d.rangeSet) << bad;
        CloseMessageBoxes();
    }
    // Valid bounds close the dialog and are written back to the settings it was given, with
    // rangeSet marked.
    dialog.Upper()->setText(QStringLiteral("40"));
    dialog.Lower()->setText(QStringLiteral("-5"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(d.rangeSet);
    EXPECT_FLOAT_EQ(d.yMax, 40);
    EXPECT_FLOAT_EQ(d.yMin, -5);
}

TEST(ChartDialogs, ThresholdEditorKeepsTheInactiveSideReadOnlyAndRefusesBadValues) {
    InstanceThresholds t;
    t.enabled = true;
    t.mode = 0;
    // Upper Red's starting 40 sits below the 42 and 45 after it; the test below sets it to 46,
    // above all three.
    t.values = {40, 42, 45, 30, 28, 25};
    t.messages[kUpperRed] = "Too warm";
    CThresholdEditorDialog dialog(QStringLiteral("Case Temperature"), ThresholdEditorStart(&t));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Thresholds : Case Temperature"));
    EXPECT_EQ(dialog.MessageField(kUpperRed)->text(), QStringLiteral("Too warm"));
    // In mode 0 the upper values can be edited and the lower ones are read-only; mode 1 swaps the
    // two sides, including the message fields.
    EXPECT_FALSE(dialog.ValueField(kUpperRed)->isReadOnly());
    EXPECT_TRUE(dialog.ValueField(kLowerRed)->isReadOnly());
    dialog.ModeBox()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.MessageField(kUpperRed)->isReadOnly());
    EXPECT_FALSE(dialog.MessageField(kLowerRed)->isReadOnly());
    dialog.ModeBox()->setCurrentIndex(0);

    std::vector<InstanceThresholds> sent;
    // Only an accepted edit emits thresholdsAccepted, so an empty vector means nothing was sent.
    QObject::connect(&dialog, &CThresholdEditorDialog::thresholdsAccepted,
                     [&](const InstanceThresholds& x) { sent.push_back(x); });
    // A letter O in place of a zero is refused, and the warning names the field.
    dialog.ValueField(kUpperRed)->setText(QStringLiteral("4O"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(dialog.LastWarning().contains(QStringLiteral("Invalid entry: Upper Red")));
    CloseMessageBoxes();
    // 41 parses but lies below the upper yellow value, so the ordering check refuses it.
    dialog.ValueField(kUpperRed)->setText(QStringLiteral("41"));
    dialog.accept();
    EXPECT_TRUE(dialog.LastWarning().contains(
        QStringLiteral("Upper Yellow Threshold is greater than Upper Red Threshold")));
    CloseMessageBoxes();
    // 46 passes both checks. The sent thresholds keep the unchanged message and have
    // customMessages set.
    dialog.ValueField(kUpperRed)->setText(QStringLiteral("46"));
    dialog.accept();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].values[kUpperRed], 46);
    EXPECT_EQ(sent[0].messages[kUpperRed], "Too warm");
    EXPECT_TRUE(sent[0].customMessages);
}

TEST(ChartDialogs, DateRangeRefusesBackwardsAndYearLongRanges) {
    const LocalTime& lt = SystemLocalTime();
    std::vector<std::pair<std::time_t, std::time_t>> taken;
    // CheckDateRange returns an empty message for a range it accepts; only then is the range
    // recorded.
    auto apply = [&](std::time_t f, std::time_t t) {
        std::string m = CheckDateRange(f, t);
        if (m.empty()) taken.emplace_back(f, t);
        return m;
    };
    const std::time_t jan10 = lt.FromFields(2021, 1, 10, 0, 0, 0);
    CDateRangeDlg dialog(jan10, jan10, lt, apply);
    dialog.show();
    // To set before From is refused with this message.
    dialog.To()->setSelectedDate(QDate(2021, 1, 5));
    dialog.accept();
    EXPECT_EQ(dialog.LastMessage(),
              QStringLiteral("Sorry, date [From] cannot be set earlier than date [To]"));
    CloseMessageBoxes();
    // Exactly one calendar year, from 2020-01-01 to 2021-01-01, is refused too, so a range must be
    // shorter than that.
    dialog.From()->setSelectedDate(QDate(2020, 1, 1));
    dialog.To()->setSelectedDate(QDate(2021, 1, 1));
    dialog.accept();
    EXPECT_EQ(dialog.LastMessage(),
              QStringLiteral("Sorry, the date range selected must be less than a year"));
    CloseMessageBoxes();
    EXPECT_TRUE(taken.empty());
    dialog.Preset(1);  // "1 week": six days after From
    // The preset moves To to six days after From: from 2020-01-01 to 2020-01-07.
    EXPECT_EQ(dialog.To()->selectedDate(), QDate(2020, 1, 7));
    dialog.accept();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(ChartOutput, PrintsTheChartOnOnePdfPage) {
    QImage chart(900, 600, QImage::Format_RGB32);
    chart.fill(Qt::white);
    const QString file = QDir::tempPath() + QStringLiteral("/torvin-chart-print-test.pdf");
    CPdfChartPrinter printer(file);
    // Starting from a non-empty value, an empty result proves the callback ran and reported no
    // error.
    QString error = QStringLiteral("unset");
    printer.Print(nullptr, chart, [&](const QString& e) { error = e; });
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(printer.printed, 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The written file begins with the PDF header bytes.
    EXPECT_TRUE(f.read(5) == "%PDF-");
    f.close();
    QFile::remove(file);
    // A printer that cannot be written to says so.
    CPdfChartPrinter nowhere(QStringLiteral("/nonexistent/folder/x.pdf"));
    nowhere.Print(nullptr, chart, [&](const QString& e) { error = e; });
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace torvin
