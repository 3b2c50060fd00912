// The chart window against tms-sim with the demo installation: opened from the tree, stepped
// through time, zoomed, exported, printed, and its thresholds and options changed, with the
// server's audit showing what was asked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "app/settings_table.h"
#include "chart/chart_time.h"
#include "connection/connection_thread.h"
#include "gui/chart/chart_dialogs.h"
#include "gui/chart/chart_output.h"
#include "gui/chart/chart_view.h"
#include "gui/chart/chart_windows.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_frame.h"
#include "gui/tree/torvin_dialog.h"
#include "gui_fakes.h"
#include "platform/mail_client.h"
#include "support/program_run.h"
#include "support/sim_process.h"

namespace torvin {
namespace {

using test::SimProcess;
using test::TempDir;
using test::ThreadCheckingHost;

// Key of the demo metric the chart tests open. The open window is found by it, and HistRequests
// keeps only the hist commands that name it.
constexpr const char* kCaseKey = "{1A000000-0000-4000-8000-000000000001}";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ChartE2E : public ::testing::Test {
  protected:
    // Members are built in declaration order, not the order written here. home exists before
    // printer names its PDF under it, the fakes and key exist before frame takes them from Parts,
    // and frame exists before checked wraps its host. simArgs lets a derived fixture start the
    // simulator with more options.
    explicit ChartE2E(const std::vector<std::string>& simArgs = {"--demo"})
        : sim(TMS_SIM_PATH, simArgs),
          settings(MakeMemorySettingsBackend()),
          key(settings, std::string(kSettingsKeyName)),
          printer(QString::fromStdString(home.Path() + "/chart.pdf")),
          frame(Parts()),
          checked(frame.Host()) {
        // The demo login for the simulator's port is written into the settings before any
        // connection thread is made.
        test::WriteDemoLogin(key, sim.Port());
        options.configSpidPath = "/nonexistent/config.spid";
    }
    // Only a started thread is stopped. The frame is told to quit and the thread is joined before
    // the members, frame among them, are destroyed. Scripted login answers live with the class,
    // not the fixture, so they are cleared for the next test.
    ~ChartE2E() override {
        if (thread) {
            frame.Quit();
            thread->Join();
        }
        CLoginDialog::ClearScriptedAnswers();
    }
    // Hands the frame pointers to the fixture's fakes, which outlive it because they are declared
    // before it.
    MainFrameParts Parts() {
        MainFrameParts p;
        p.tray = &tray;
        p.confirmation = &confirmation;
        p.urlOpener = &opener;
        p.chartFiles = &files;
        p.chartPrinter = &printer;
        p.mail = &mail;
        p.settings = key;
        return p;
    }
    // The order matters. The login answer is scripted before the thread starts, the frame gets its
    // control before Create, and the tree is expanded only once the login has gone through.
    void LogInAndExpandAll() {
        ASSERT_FALSE(sim.Failed()) << sim.Error();
        CLoginDialog::ScriptNextAnswer(
            {true, QStringLiteral("demo@example.com"), QStringLiteral("demo"), false});
        thread = std::make_unique<CTorvinConnectionThread>(checked, settings,
                                                           MakeMemoryCredentialStore(), options);
        frame.SetControl(thread.get());
        ASSERT_TRUE(frame.Create());
        thread->Start();
        ASSERT_TRUE(WaitFor([&] { return frame.Authenticated(); }));
        frame.TreeWindow().ExpandAll();
    }
    CTreeItemModel& Model() { return frame.TreeWindow().Model(); }
    // Polls f while Qt events are processed, for up to 20 seconds by default; false when time runs
    // out.
    static bool WaitFor(const std::function<bool()>& f, int ms = 20000) {
        return QTest::qWaitFor(f, ms);
    }
    // The tree item whose details carry the key `id`.
    NodeKey FindId(const std::string& id, const QModelIndex& at = {}) {
        // Searches depth first from `at` and returns the key of the first item whose details carry
        // `id`, or kNoNodeKey when none does.
        for (int r = 0; r < Model().rowCount(at); ++r) {
            const QModelIndex i = Model().index(r, 0, at);
            const std::optional<PackedDetails> d = Model().DetailsAt(i);
            if (d && d->Id() == id) return Model().KeyAt(i);
            if (NodeKey k = FindId(id, i); k != kNoNodeKey) return k;
        }
        return kNoNodeKey;
    }
    NodeKey WaitForId(const std::string& id) {
        NodeKey k = kNoNodeKey;
        WaitFor([&] {
            // The tree is expanded on every poll, since items can arrive after an earlier expand;
            // when time runs out, k stays kNoNodeKey.
            frame.TreeWindow().ExpandAll();
            return (k = FindId(id)) != kNoNodeKey;
        });
        return k;
    }
    CChartWindows& Charts() { return frame.Charts(); }
    CTorvinChartDialog* Chart() { return Charts().Window(kCaseKey); }
    // Waits until the chart's whole data sequence of its last request is in.
    bool WaitComplete() {
        return WaitFor([&] { return Chart() && Chart()->Complete(); });
    }
    // The "hist" requests of the case temperature the server saw since `from`.
    std::vector<std::string> HistRequests(std::size_t from) {
        std::vector<std::string> out;
        const auto audit = sim.Audit();
        // Each match loses hist, the key and one space, leaving the two numbers after the key:
        // hist {key} 0 -1 gives 0 -1.
        for (std::size_t i = from; i < audit.size(); ++i)
            if (audit[i].command.rfind(std::string("hist ") + kCaseKey, 0) == 0)
                out.push_back(audit[i].command.substr(std::string("hist ").size() +
                                                      std::string(kCaseKey).size() + 1));
        return out;
    }
    // Opens with period 0. EXPECT is used rather than ASSERT because ASSERT cannot be used in a
    // function that returns a value.
    NodeKey OpenCaseChart() {
        const NodeKey item = WaitForId(kCaseKey);
        EXPECT_NE(item, kNoNodeKey);
        EXPECT_TRUE(Charts().Open(item, 0));
        EXPECT_TRUE(WaitComplete());
        return item;
    }

    // thread is declared last, so it is destroyed first, after the destructor body has already
    // joined it.
    TempDir home;
    SimProcess sim;
    std::shared_ptr<ISettingsBackend> settings;
    CRegistryKey key;
    ConnectionThreadOptions options;
    CFakeTrayIcon tray;
    CScriptedConfirmation confirmation;
    CRecordingUrlOpener opener;
    CScriptedFileChooser files;
    CPdfChartPrinter printer;
    CRecordingMailClient mail;
    CTorvinMainFrame frame;
    ThreadCheckingHost checked;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

TEST_F(ChartE2E, OpensFromTheTreeByDoubleClickAndByReturnOneWindowPerMetric) {
    LogInAndExpandAll();
    const NodeKey item = WaitForId(kCaseKey);
    ASSERT_NE(item, kNoNodeKey);
    CTorvinDialog& tree = frame.TreeWindow();
    QTreeView* view = tree.View();
    ASSERT_TRUE(WaitFor([&] { return tree.isVisible(); }));
    const QModelIndex at = tree.ViewIndexOf(item);
    // The item is scrolled into view and events are processed so its visual rectangle is valid
    // before the click point is taken from it.
    view->scrollTo(at);
    QApplication::processEvents();
    // Through the window's own handle, as the window system delivers a double click.
    const QPoint centre = view->viewport()->mapTo(&tree, view->visualRect(at).center());
    QTest::mouseDClick(tree.windowHandle(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(WaitComplete());
    CTorvinChartDialog* w = Chart();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowTitle().contains(QStringLiteral("Case Temperature")))
        << w->windowTitle().toStdString();
    EXPECT_FALSE(w->Model().primary.empty());
    EXPECT_FALSE(w->Model().loading);
    // The thresholds, options and the server's time came with it.
    EXPECT_TRUE(w->Model().instance.thresholds.enabled);
    EXPECT_FALSE(w->Model().serverTimeKey.empty());

    // Opened again: the same window, no second one.
    EXPECT_TRUE(Charts().Open(item, 0));
    EXPECT_EQ(Charts().Count(), 1u);
    EXPECT_EQ(Chart(), w);

    // Closed, then Return on the metric opens it again.
    w->close();
    EXPECT_TRUE(WaitFor([&] { return Charts().Count() == 0; }));
    view->setFocus();
    view->setCurrentIndex(frame.TreeWindow().ViewIndexOf(item));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(WaitComplete());
    EXPECT_FALSE(Chart()->Model().primary.empty());

    // The span items of the metric's menu open it with their period.
    Chart()->close();
    ASSERT_TRUE(WaitFor([&] { return Charts().Count() == 0; }));
    // Audit position before the menu command, so only the request it causes is compared.
    const std::size_t seen = sim.Audit().size();
    frame.NodeCommands().Trigger(NodeCommandId::Chart30Days, item);
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(HistRequests(seen), std::vector<std::string>{"30 0"});

    // The charts close with the tree window.
    frame.TreeWindow().close();
    // Every chart closes with the tree window before the count is read, with no wait in between.
    EXPECT_EQ(Charts().Count(), 0u);
}

TEST_F(ChartE2E, StepsThroughTimeWithTheRequestsDayOffsetsThenThirtyDays) {
    LogInAndExpandAll();
    OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    const std::size_t seen = sim.Audit().size();
    // Buttons, then the keyboard's arrows.
    const struct {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } steps[] = {{"<", Qt::Key_unknown, {}},  {"<<", Qt::Key_unknown, {}},
                 {">", Qt::Key_unknown, {}},  {">>", Qt::Key_unknown, {}},
                 {nullptr, Qt::Key_Left, {}}, {nullptr, Qt::Key_Left, Qt::ShiftModifier},
                 {nullptr, Qt::Key_Right, {}}};
    // Traced from offset 0: < gives -1, << moves ten days to -11, > gives -10, >> returns to 0,
    // Left gives -1, Shift+Left -11 and Right -10. Each step waits for its data before the next
    // one.
    for (const auto& s : steps) {
        if (s.button) {
            QPushButton* b = w->Button(QString::fromLatin1(s.button));
            ASSERT_NE(b, nullptr) << s.button;
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            // The view needs focus in the active window to receive the arrow key.
            w->activateWindow();
            w->View()->setFocus();
            QTest::keyClick(w->View(), s.key, s.mods);
        }
        ASSERT_TRUE(WaitComplete());
    }
    // ">" at today stays at today; ">>" clamps to it.
    EXPECT_EQ(HistRequests(seen), (std::vector<std::string>{"0 -1", "0 -11", "0 -10", "0 0", "0 -1",
                                                            "0 -11", "0 -10"}));
    // The first sample of a day back is yesterday's.
    const LocalTime& lt = SystemLocalTime();
    QTest::mouseClick(w->Button(QStringLiteral("Today")), Qt::LeftButton);
    ASSERT_TRUE(WaitComplete());
    QTest::mouseClick(w->Button(QStringLiteral("<")), Qt::LeftButton);
    ASSERT_TRUE(WaitComplete());
    ASSERT_FALSE(w->Model().primary.empty());
    EXPECT_EQ(w->Model().primary.front().key.substr(0, 8),
              lt.Format(lt.AddDays(lt.Now(), -1), "%Y%m%d"));

    // 30 days from a day back: the period keeps the window's end.
    QTest::mouseClick(w->Button(QStringLiteral("30")), Qt::LeftButton);
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(HistRequests(seen).back(), "30 0");
    EXPECT_EQ(w->LastRequest().period, kPeriodThirtyDays);
    const TimeSpan span = w->Model().ComputeTimeSpan();
    EXPECT_GE(span.days, 29);
}

TEST_F(ChartE2E, DragZoomsIntoOneDayOnALayerAndZoomOutGoesBack) {
    LogInAndExpandAll();
    OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    // A fixed window size keeps the plot wide enough to place a drag inside one day's samples.
    w->resize(1000, 650);
    QTest::mouseClick(w->Button(QStringLiteral("7")), Qt::LeftButton);
    ASSERT_TRUE(WaitComplete());
    CChartView* view = w->View();
    // Repainting until the plot is wider than 100 pixels makes sure the plot area is laid out
    // before its geometry is read.
    ASSERT_TRUE(WaitFor([&] {
        view->repaint();
        return w->Logic().plot.Width() > 100;
    }));
    const std::size_t seen = sim.Audit().size();
    // The third day of seven: from a little after its start to a little before its end.
    const PlotArea plot = w->Logic().plot;
    const std::size_t n = w->Model().primary.size();
    ASSERT_GT(n, 7u);
    // Maps a sample index to a pixel as if samples were spread evenly across the plot. With n 700
    // and a width of 800, sample 200 lands at firstX + 228.
    auto xOf = [&](double sample) {
        return plot.firstX + static_cast<int>(plot.Width() * sample / static_cast<double>(n));
    };
    // With even samples, index n*2/7 is where the third of seven days begins; two samples further
    // lies inside it, and that sample's date names the day.
    const std::string day = w->Model().primary[n * 2 / 7 + 2].key.substr(0, 8);
    // first and last bracket that day's samples. first starts at n, so a day with no samples fails
    // the check below.
    std::size_t first = n, last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (w->Model().primary[i].key.substr(0, 8) != day) continue;
        first = std::min(first, i);
        last = i;
    }
    // More than eight samples apart, so the points two in from each end still lie inside the day
    // and in order.
    ASSERT_LT(first + 8, last);
    const int x1 = xOf(static_cast<double>(first) + 2), x2 = xOf(static_cast<double>(last) - 2);
    const int y = (plot.top + plot.bottom) / 2;
    const int paints = view->GraphPaints();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(x1, y));
    // The step (x2 - x1) / 8 + 1 gives about eight moves and stays positive even when x1 equals
    // x2.
    for (int x = x1; x <= x2; x += (x2 - x1) / 8 + 1) {
        // Moves are sent straight to the view with the left button held, as in a drag, and each
        // one is repainted so the selection is drawn.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), view->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        view->repaint();
    }
    // The selection shows while dragging; the graph itself was not drawn again.
    ASSERT_TRUE(view->Selection().has_value());
    EXPECT_EQ(view->GraphPaints(), paints);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(x2, y));
    ASSERT_TRUE(WaitComplete());
    const LocalTime& lt = SystemLocalTime();
    const std::time_t dayStart =
        *ReadDateText(day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2), lt);
    // Counts whole days back from today's midnight to the chosen day's start, rounded by adding
    // half a day before dividing. Two days back gives -((172800 + 43200) / 86400) = -2, and a
    // 23-hour or 25-hour day still rounds to the same count.
    const auto offset = -((lt.Midnight(lt.Now()) - dayStart + 43200) / 86400);
    EXPECT_EQ(HistRequests(seen), std::vector<std::string>{"0 " + std::to_string(offset)});
    EXPECT_EQ(w->Model().primary.front().key.substr(0, 8), day);

    // Zoom out returns to the seven days; with nothing left, it does nothing.
    w->Action(QStringLiteral("zoomOut"))->trigger();
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(HistRequests(seen).back(), "20 0");
    const int sent = w->RequestsSent();
    w->ZoomOut();
    EXPECT_EQ(w->RequestsSent(), sent);
}

TEST_F(ChartE2E, ExportWritesTheSameCsvAsTorvinctlAndSavesAPng) {
    LogInAndExpandAll();
    OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    // Yesterday: a finished day, the same for both.
    w->Step(-1);
    // Yesterday is a finished day, so the window's export and torvinctl's chart of period 1,
    // offset -1 cover the same data.
    ASSERT_TRUE(WaitComplete());
    const std::string csv = home.Path() + "/window.csv";
    // The scripted chooser answers the next file dialog with this path and records each dialog it
    // was asked for.
    files.next = QString::fromStdString(csv);
    w->Action(QStringLiteral("export"))->trigger();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].title, QStringLiteral("Export Data To File"));
    EXPECT_TRUE(files.asked[0].fileName.endsWith(QStringLiteral(")")));

    // torvinctl runs in an environment isolated under the test's home directory and is pointed at
    // the same simulator with the demo login.
    test::ProgramOptions o;
    o.env = test::IsolatedEnvironment(home.Path());
    o.env["TORVIN_SERVER"] = "127.0.0.1";
    o.env["TORVIN_PORT"] = std::to_string(sim.Port());
    o.env["TORVIN_SPID"] = "demo";
    o.env["TORVIN_LOGIN"] = "demo@example.com";
    o.env["TORVIN_PASSWORD"] = "demo";
    const std::string ctlCsv = home.Path() + "/torvinctl.csv";
    const test::ProgramRun r = test::RunProgram(
        TORVINCTL_PATH,
        std::string("chart ") + kCaseKey + " --period 1 --offset -1 --out " + ctlCsv, o);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string mine = ReadFile(csv);
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, ReadFile(ctlCsv));

    // Save as PNG: the chart's picture at the window's size.
    const std::string png = home.Path() + "/chart.png";
    files.next = QString::fromStdString(png);
    w->SaveAs();
    ASSERT_EQ(files.asked.size(), 2u);
    EXPECT_EQ(files.asked[1].title, QStringLiteral("Save Chart To File"));
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), w->View()->size());
}

TEST_F(ChartE2E, ThresholdsSetInTheEditorMoveTheLinesAndKeepTheMessages) {
    LogInAndExpandAll();
    const NodeKey item = OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    // The demo's upper red threshold; the edit below changes it to 47.
    ASSERT_DOUBLE_EQ(w->Model().instance.thresholds.values[kUpperRed], 45);

    frame.NodeCommands().Trigger(NodeCommandId::Thresholds, item);
    ASSERT_TRUE(WaitFor([&] { return Charts().ThresholdEditor(kCaseKey) != nullptr; }));
    CThresholdEditorDialog* editor = Charts().ThresholdEditor(kCaseKey);
    EXPECT_TRUE(editor->windowTitle().startsWith(QStringLiteral("Thresholds : ")));
    // It starts from the metric's values and messages.
    EXPECT_EQ(editor->ValueField(kUpperRed)->text(), QStringLiteral("45.00"));
    EXPECT_EQ(editor->MessageField(kUpperRed)->text(), QStringLiteral("Dairy case too warm"));
    EXPECT_EQ(editor->MessageField(kLowerRed)->text(), QStringLiteral("Dairy case freezing"));

    // "4O" (a letter O) is refused, and the dialog stays.
    editor->ValueField(kUpperRed)->setText(QStringLiteral("4O"));
    editor->accept();
    EXPECT_TRUE(editor->LastWarning().contains(QStringLiteral("Invalid entry: Upper Red")));
    EXPECT_TRUE(editor->isVisible());
    // Any message box the warning left open is closed so it cannot block later steps.
    for (QWidget* box : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(box)) box->close();

    // Counts thresholdsSent, so exactly one send is checked for the valid edit.
    QSignalSpy sent(&Charts(), &CChartWindows::thresholdsSent);
    const int before = w->RequestsSent();
    editor->ValueField(kUpperRed)->setText(QStringLiteral("47"));
    editor->accept();
    ASSERT_EQ(sent.size(), 1);
    // The chart reloads with the new line.
    ASSERT_TRUE(WaitFor([&] { return w->RequestsSent() > before && w->Complete(); }));
    EXPECT_DOUBLE_EQ(w->Model().instance.thresholds.values[kUpperRed], 47);
    EXPECT_EQ(w->Model().instance.thresholds.messages[kUpperRed], "Dairy case too warm");
    EXPECT_EQ(w->Model().instance.thresholds.messages[kLowerRed], "Dairy case freezing");
    // Every SetThreshold command seen must carry 47.00, the value with two decimals, followed by
    // true.
    bool setSeen = false;
    for (const auto& e : sim.Audit())
        if (e.command.rfind("SetThreshold ", 0) == 0) {
            setSeen = true;
            EXPECT_NE(e.command.find(" 47.00 true "), std::string::npos) << e.command;
        }
    EXPECT_TRUE(setSeen);
}

TEST_F(ChartE2E, ChartOptionsAreSentAndReadBack) {
    LogInAndExpandAll();
    OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    w->OpenChartOptions();
    CChartOptionsPropSheet* sheet = w->OptionsSheet();
    ASSERT_NE(sheet, nullptr);
    // A page other than the first is chosen so the reopen below can tell the page was kept.
    sheet->Pages()->setCurrentIndex(2);
    sheet->ChartTypeBox()->setCurrentIndex(1);  // "Bar Chart"
    const int before = w->RequestsSent();
    sheet->accept();
    ASSERT_TRUE(WaitFor([&] { return w->RequestsSent() > before && w->Complete(); }));
    bool setSeen = false;
    // The key is followed by a space in the match, so a longer key cannot match.
    for (const auto& e : sim.Audit())
        setSeen |= e.command.rfind(std::string("SET_CHARTING_OPTIONS ") + kCaseKey + " ", 0) == 0;
    EXPECT_TRUE(setSeen);
    // Read back from the server after the reload.
    EXPECT_EQ(w->Model().options.chartType, 1);
    // The sheet opens again on the page it was closed on.
    w->OpenChartOptions();
    ASSERT_NE(w->OptionsSheet(), nullptr);
    EXPECT_EQ(w->OptionsSheet()->Page(), 2);
    w->OptionsSheet()->reject();
}

TEST_F(ChartE2E, PrintsToAPdfCopiesAndMailsTheChartAndClosesOnLogout) {
    LogInAndExpandAll();
    OpenCaseChart();
    CTorvinChartDialog* w = Chart();
    ASSERT_NE(w, nullptr);
    // The PDF printer writes to chart.pdf under the test's home, as given in the constructor.
    w->Action(QStringLiteral("print"))->trigger();
    EXPECT_EQ(printer.printed, 1);
    const std::string pdf = ReadFile(home.Path() + "/chart.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_GT(pdf.size(), 10000u);

    w->Copy();
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());

    w->MailTo();
    ASSERT_EQ(mail.mails.size(), 1u);
    EXPECT_TRUE(QImage(QString::fromStdString(mail.mails[0].attachment)).width() > 0);
    // The attachment file is removed once its image has been checked.
    QFile::remove(QString::fromStdString(mail.mails[0].attachment));

    frame.Logout();
    EXPECT_EQ(Charts().Count(), 0u);
}

// ---- tracking: the shipment tag's overlays and its trailer air, from tms-sim's web side ----

constexpr const char* kTagKey = "{1A000000-0000-4000-8000-00000000000E}";

class TrackingE2E : public ChartE2E {
  protected:
    // The simulator also serves its web side. Its port is read back with HttpPort and stored as
    // WebServerUrl before the login in each test.
    TrackingE2E() : ChartE2E({"--demo", "--http-port", "0"}) {
        // The web application as the settings name it.
        key.WriteString("WebServerUrl", "http://127.0.0.1:" + std::to_string(sim.HttpPort()));
    }
    CTorvinChartDialog* Tag() { return Charts().Window(kTagKey); }
    // Sends a key to the window as the window system would (shortcuts need it active).
    void Key(CTorvinChartDialog* w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        // Activation is awaited for up to two seconds before the key goes to the view.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
        w->View()->setFocus();
        QTest::keyClick(w->View(), key, mods);
    }
};

TEST_F(TrackingE2E, OverlaysAndTrailerAirArriveWhileTheWindowKeepsWorking) {
    LogInAndExpandAll();
    ASSERT_NE(sim.HttpPort(), 0);
    const NodeKey item = WaitForId(kTagKey);
    ASSERT_NE(item, kNoNodeKey);
    // The web side holds its answers back three seconds.
    ASSERT_EQ(sim.Control("http-fault slow=3000").rfind("+OK", 0), 0u);
    // Started before the open, so the elapsed time later shows the overlays waited out the
    // three-second hold.
    QElapsedTimer clock;
    clock.start();
    // Seven days: the demo's earlier shipments are in it too.
    ASSERT_TRUE(Charts().Open(item, kPeriodSevenDays));
    CTorvinChartDialog* w = Tag();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitFor([&] { return w->isVisible(); }));

    // Meanwhile the window repaints (a resize draws the graph again) and takes a command at
    // once (its Y-axis dialog opens).
    ASSERT_TRUE(WaitFor([&] { return w->View()->GraphPaints() > 0; }, 2000));
    // While the slow web answer is pending, a resize must repaint the graph and the Y-axis dialog
    // must open in under a second.
    const int paints = w->View()->GraphPaints();
    QElapsedTimer command;
    command.start();
    w->resize(w->width() + 40, w->height() + 20);
    ASSERT_TRUE(WaitFor([&] { return w->View()->GraphPaints() > paints; }, 1000));
    w->Action(QStringLiteral("yaxis"))->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->YAxisDialog() && w->YAxisDialog()->isVisible(); }, 1000));
    EXPECT_LT(command.elapsed(), 1000);
    w->YAxisDialog()->reject();
    // Still waiting: there are no overlays yet, and showing tracking stays disabled until they
    // come.
    EXPECT_FALSE(w->Complete());
    EXPECT_TRUE(w->Model().trackingItems.empty());
    EXPECT_FALSE(w->Action(QStringLiteral("showTracking"))->isEnabled());

    // Then the overlays and the second series come with the history.
    ASSERT_TRUE(WaitFor([&] { return w->Complete(); }));
    EXPECT_GE(clock.elapsed(), 3000);
    const ChartModel& m = w->Model();
    ASSERT_FALSE(m.trackingItems.empty());
    std::vector<std::string> titles;
    for (const TrackingItem& t : m.trackingItems) titles.push_back(t.Title());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Tag: 55012"), titles.end());
    EXPECT_FALSE(m.secondary.empty());
    // The second series belongs to the trailer air metric, whose key ends in F.
    EXPECT_NE(m.secondaryId.find("1A000000-0000-4000-8000-00000000000F"), std::string::npos);
    bool askedAir = false;
    for (const auto& e : sim.Audit())
        askedAir |= e.command.rfind(std::string("GetSecondaryHistory ") + kTagKey, 0) == 0;
    EXPECT_TRUE(askedAir);

    // By keyboard: show the tracking, step to the next item, open the details grid.
    ASSERT_TRUE(w->Action(QStringLiteral("showTracking"))->isEnabled());
    Key(w, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(m.trackingShown);
    EXPECT_EQ(m.trackingItem, 0);
    EXPECT_TRUE(w->Action(QStringLiteral("showTracking"))->isChecked());
    ASSERT_GE(m.trackingItems.size(), 2u);
    // ] moves to the next item; pressing [ twice from 1 goes to 0 and then wraps to the last one.
    Key(w, Qt::Key_BracketRight);
    EXPECT_EQ(m.trackingItem, 1);
    Key(w, Qt::Key_BracketLeft);
    Key(w, Qt::Key_BracketLeft);
    EXPECT_EQ(m.trackingItem, static_cast<int>(m.trackingItems.size()) - 1);
    // The 55012 item, whose details carry times.
    const auto at = std::find(titles.begin(), titles.end(), "Tag: 55012") - titles.begin();
    // Steps forward to the 55012 item, bounded by the item count so a missing item cannot loop
    // forever.
    for (std::size_t i = 0; i < m.trackingItems.size() && m.trackingItem != at; ++i)
        Key(w, Qt::Key_BracketRight);
    ASSERT_EQ(m.trackingItem, at);
    Key(w, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return w->TrackingDetailsDialog() != nullptr; }, 2000));
    CTrackingDetailsDlg* details = w->TrackingDetailsDialog();
    EXPECT_EQ(details->windowTitle(), QStringLiteral("Torvin |  Tracking Details"));
    std::map<std::string, std::string> rows;
    QTableWidget* grid = details->Grid();
    for (int r = 0; r < grid->rowCount(); ++r)
        rows[grid->item(r, 0)->text().toStdString()] = grid->item(r, 1)->text().toStdString();
    EXPECT_EQ(rows["PO Number"], "55012");
    EXPECT_NE(rows["InstanceID"].find("1A000000-0000-4000-8000-00000000000F"), std::string::npos);
    // Two digits for each part except a four-digit year, with slashes, a space and colons between
    // them.
    const std::regex time(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
    for (const char* name : {"Load Time", "Departure Time", "Start", "End"}) {
        ASSERT_EQ(rows.count(name), 1u) << name;
        EXPECT_TRUE(std::regex_match(rows[name], time)) << name << " " << rows[name];
    }
    // Escape closes the grid; Ctrl+T hides the tracking again.
    details->activateWindow();
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return w->TrackingDetailsDialog() == nullptr; }, 2000));
    Key(w, Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(m.trackingShown);

    // The plot's context menu offers the same two commands, enabled.
    QMenu* menu = w->BuildPlotMenu(QPoint(w->Logic().plot.firstX + 5, w->Logic().plot.top + 5));
    // The menu is built for a point five pixels inside the plot's top left corner.
    int enabled = 0;
    for (QAction* a : menu->actions())
        if (a->text().startsWith(QStringLiteral("Show Tracking")) && a->isEnabled()) ++enabled;
    EXPECT_EQ(enabled, 2);
    delete menu;
    // The web side goes back to answering without delay.
    sim.Control("http-fault clear");
}

TEST_F(TrackingE2E, AWindowClosedBeforeItsOverlaysArriveGetsNothingAndTheLinkStays) {
    LogInAndExpandAll();
    const NodeKey item = WaitForId(kTagKey);
    ASSERT_NE(item, kNoNodeKey);
    ASSERT_EQ(sim.Control("http-fault slow=2000").rfind("+OK", 0), 0u);
    ASSERT_TRUE(Charts().Open(item, kPeriodThreeDays));
    CTorvinChartDialog* w = Tag();
    ASSERT_NE(w, nullptr);
    // Closed while the web side holds its answer (the history was asked for).
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& e : sim.Audit())
            if (e.command.rfind(std::string("hist ") + kTagKey, 0) == 0) return true;
        return false;
    }));
    // Counts replies delivered to the window; the count must stay zero once the window is closed.
    int taken = 0;
    QObject::connect(w, &CTorvinChartDialog::replyTaken, w, [&](int, bool) { ++taken; });
    // From this audit position on, no command may name the tag key.
    const std::size_t seen = sim.Audit().size();
    w->close();
    ASSERT_TRUE(WaitFor([&] { return Charts().Count() == 0; }));
    // Long enough for the answer to come and the rest of a sequence to have been sent.
    QTest::qWait(3500);
    // 3.5 seconds is longer than the 2-second hold, so any follow-up for the closed window has had
    // time to show in the audit.
    for (std::size_t i = seen; i < sim.Audit().size(); ++i) {
        const std::string& c = sim.Audit()[i].command;
        EXPECT_EQ(c.find(kTagKey), std::string::npos) << c;
    }
    EXPECT_EQ(taken, 0);
    // No reconnect: the session that logged in is the one still talking.
    EXPECT_EQ(thread->RecoveryCount(), 0);
    EXPECT_FALSE(thread->Reconnected());
    // And the chart opens again, with its overlays.
    sim.Control("http-fault clear");
    // Reopened with the fault cleared, the new window gets its overlays.
    ASSERT_TRUE(Charts().Open(item, kPeriodThreeDays));
    ASSERT_TRUE(WaitFor([&] { return Tag() && Tag()->Complete(); }));
    EXPECT_FALSE(Tag()->Model().trackingItems.empty());
}

}  // namespace
}  // namespace torvin
