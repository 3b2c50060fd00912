/*
 * Implements one chart window: a main window holding a ChartModel, the ChartWindowLogic that works
 * on it, a CChartView drawing them, menus, a button row and several dialogs. Navigation commands
 * call the logic, which counts requests in logic_.requests. SendRequestIfAsked compares that count
 * with requestsSeen_ and, when it moved, queues a GETHISTORY command and shows the loading state.
 * Replies then arrive through UpdateChart until the events reply completes the sequence. Display
 * changes only call Redraw, which syncs the menu checks and invalidates the view. Files, printing,
 * mail and messages go through the service seams, with defaults created here when the host gives
 * none.
 */
#include "gui/chart/torvin_chart_dialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/settings_table.h"
#include "chart/chart_export.h"
#include "common/trace.h"
#include "connection/commands/user_commands.h"
#include "gui/chart/chart_dialogs.h"
#include "gui/chart/chart_output.h"
#include "gui/chart/chart_view.h"
#include "gui/text.h"
#include "platform/qt/chart_image_export.h"
#include "platform/qt/xdg_mail_client.h"

namespace torvin {

namespace {

// Attachments wait here for the mail client, which reads them after we handed them over; a day
// later they go.
QString MailFolder() {
    // A fixed folder under the system temporary location, shared by all chart windows.
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
           QStringLiteral("/torvin-mail");
}

void RemoveOldAttachments(const QString& folder) {
    // Files changed more than a day ago are removed; newer ones stay because a mail client may
    // still read them.
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
        if (f.lastModified() < dayAgo) QFile::remove(f.absoluteFilePath());
}

}  // namespace

CTorvinChartDialog::CTorvinChartDialog(ChartInstance instance, NodeKey node,
                                       ChartWindowServices services, QWidget* parent)
    : QMainWindow(parent),
      model_(std::move(instance)),
      logic_(model_),
      node_(node),
      services_(std::move(services)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("chartWindow"));
    // Each missing service gets a default owned by this window. services_ holds plain pointers, so
    // an owned default lives exactly as long as the window.
    if (!services_.files) {
        ownFiles_ = std::make_unique<CDialogFileChooser>();
        services_.files = ownFiles_.get();
    }
    if (!services_.printer) {
        ownPrinter_ = std::make_unique<CPreviewChartPrinter>();
        services_.printer = ownPrinter_.get();
    }
    if (!services_.mail) {
        ownMail_ = MakeXdgMailClient();
        services_.mail = ownMail_.get();
    }
    // The model reads the shared settings through this pointer.
    model_.settings = services_.settings;
    // Sticky-note authors are looked up in the address cache only: this thread makes no calls.
    UseEventReaders(model_, nullptr);

    view_ = new CChartView(model_, logic_);
    // The view reports a finished drag as the x range to zoom into, its plot menu requests, and
    // plain clicks that select a tracking item.
    connect(view_, &CChartView::zoomRequested, this, &CTorvinChartDialog::ZoomIn);
    connect(view_, &CChartView::contextMenuAt, this, &CTorvinChartDialog::ShowPlotMenu);
    connect(view_, &CChartView::clickedAt, this, &CTorvinChartDialog::SelectTrackingAt);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(view_, 1);
    layout->addWidget(BuildButtons());
    setCentralWidget(central);
    BuildMenus();
    setWindowTitle(Text(model_.instance.title));
    resize(900, 600);
}

CTorvinChartDialog::~CTorvinChartDialog() = default;

// ---- menus and buttons -------------------------------------------------------------------------

QAction* CTorvinChartDialog::AddAction(QMenu* menu, const QString& text, const QString& name,
                                       const QKeySequence& key, std::function<void()> f) {
    // Each action belongs to the window. WindowShortcut makes its key work anywhere in this
    // window. The name is the key in actions_, so a repeated name would replace the earlier entry.
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    connect(a, &QAction::triggered, this, [f = std::move(f)] { f(); });
    menu->addAction(a);
    // Action() finds it by this name, and SyncChecks relies on that.
    actions_[name] = a;
    return a;
}

void CTorvinChartDialog::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    AddAction(file, QStringLiteral("&Save as..."), QStringLiteral("save"), QKeySequence::Save,
              [this] { SaveAs(); });
    AddAction(file, QStringLiteral("&Print..."), QStringLiteral("print"), QKeySequence::Print,
              [this] { Print(); });
    AddAction(file, QStringLiteral("&Mail to..."), QStringLiteral("mail"),
              QKeySequence(Qt::CTRL | Qt::Key_M), [this] { MailTo(); });
    AddAction(file, QStringLiteral("&Export..."), QStringLiteral("export"),
              QKeySequence(Qt::CTRL | Qt::Key_E), [this] { Export(); });
    AddAction(file, QStringLiteral("&Copy"), QStringLiteral("copy"), QKeySequence::Copy,
              [this] { Copy(); });
    file->addSeparator();
    AddAction(file, QStringLiteral("C&lose"), QStringLiteral("close"), QKeySequence::Close,
              [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    AddAction(view, QStringLiteral("Chart Options..."), QStringLiteral("options"), {},
              [this] { OpenChartOptions(); });
    view->addSeparator();
    // A QActionGroup is exclusive, so checking one chart type unchecks the other two.
    typeGroup_ = new QActionGroup(this);
    const struct {
        const char* text;
        const char* name;
        ChartType type;
    } types[] = {
        {"&Bar Chart", "bar", 1}, {"&Line Chart", "line", 2}, {"Scatter Chart", "scatter", 3}};
    for (const auto& t : types) {
        const ChartType type = t.type;
        QAction* a = AddAction(view, QString::fromLatin1(t.text), QString::fromLatin1(t.name), {},
                               [this, type] { SetChartType(type); });
        a->setCheckable(true);
        typeGroup_->addAction(a);
    }
    view->addSeparator();
    const struct {
        const char* text;
        const char* name;
        bool ChartDisplaySettings::*flag;
    } toggles[] = {{"&Scale Grid", "grid", &ChartDisplaySettings::gridLines},
                   {"&Threshold Colors", "thresholdColors", &ChartDisplaySettings::thresholdColors},
                   {"T&hreshold Lines", "thresholdLines", &ChartDisplaySettings::thresholdLines},
                   {"Back&ground Colors", "background", &ChartDisplaySettings::backgroundColors}};
    for (const auto& t : toggles) {
        bool ChartDisplaySettings::*flag = t.flag;
        QAction* a = AddAction(view, QString::fromLatin1(t.text), QString::fromLatin1(t.name), {},
                               [this, flag] {
                                   // Flips the member that the pointer names: the grid item flips
                                   // display.gridLines. The redraw then re-syncs the check marks.
                                   model_.display.*flag = !(model_.display.*flag);
                                   Redraw();
                               });
        a->setCheckable(true);
    }
    view->addSeparator();
    // F5 asks for the data again through Refresh.
    AddAction(view, QStringLiteral("&Refresh"), QStringLiteral("refresh"), QKeySequence(Qt::Key_F5),
              [this] { Refresh(); });
    AddAction(view, QStringLiteral("Y Axis Range..."), QStringLiteral("yaxis"), {},
              [this] { OpenYAxisRange(); });
    AddAction(view, QStringLiteral("Large &Web Chart"), QStringLiteral("bigChart"), {},
              [this] { OpenLargeWebChart(); });

    QMenu* period = menuBar()->addMenu(QStringLiteral("&Period"));
    // Home returns to today, like the Today button.
    AddAction(period, QStringLiteral("T&oday"), QStringLiteral("today"), QKeySequence(Qt::Key_Home),
              [this] { Today(); });
    const struct {
        const char* text;
        const char* name;
        ChartPeriod period;
    } periods[] = {{"&1 Day", "period1", kPeriodToday},
                   {"&3 Days", "period3", kPeriodThreeDays},
                   {"&7 Days", "period7", kPeriodSevenDays},
                   {"3&0 Days", "period30", kPeriodThirtyDays},
                   {"365 Da&ys", "period365", kPeriodYear}};
    for (const auto& p : periods) {
        const ChartPeriod code = p.period;
        AddAction(period, QString::fromLatin1(p.text), QString::fromLatin1(p.name), {},
                  [this, code] { SelectPeriod(code); });
    }
    AddAction(period, QStringLiteral("&Date Range..."), QStringLiteral("dateRange"), {},
              [this] { OpenDateRange(); });
    period->addSeparator();
    // The arrow keys step through time.
    AddAction(period, QStringLiteral("&Back One Day"), QStringLiteral("back1"),
              QKeySequence(Qt::Key_Left), [this] { Step(-1); });
    AddAction(period, QStringLiteral("&Forward One Day"), QStringLiteral("forward1"),
              QKeySequence(Qt::Key_Right), [this] { Step(1); });
    AddAction(period, QStringLiteral("Back &Ten Days"), QStringLiteral("back10"),
              QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { Step(-10); });
    AddAction(period, QStringLiteral("Forward T&en Days"), QStringLiteral("forward10"),
              QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { Step(10); });
    period->addSeparator();
    // Minus undoes the last zoom; it is enabled only while the zoom stack holds entries.
    AddAction(period, QStringLiteral("Zoom &Out"), QStringLiteral("zoomOut"),
              QKeySequence(Qt::Key_Minus), [this] { ZoomOut(); });

    // Shipment tracking: the overlays the connection thread fetched with the history.
    QMenu* tracking = menuBar()->addMenu(QStringLiteral("&Tracking"));
    QAction* show = AddAction(tracking, QStringLiteral("Show &Tracking"),
                              QStringLiteral("showTracking"), QKeySequence(Qt::CTRL | Qt::Key_T),
                              [this] { ShowTracking(!model_.trackingShown); });
    show->setCheckable(true);
    AddAction(tracking, QStringLiteral("&Next Tracking Item"), QStringLiteral("nextTracking"),
              QKeySequence(Qt::Key_BracketRight), [this] { SelectTrackingItem(1); });
    AddAction(tracking, QStringLiteral("&Previous Tracking Item"),
              QStringLiteral("previousTracking"), QKeySequence(Qt::Key_BracketLeft),
              [this] { SelectTrackingItem(-1); });
    AddAction(tracking, QStringLiteral("Show Tracking &Details..."),
              QStringLiteral("trackingDetails"), QKeySequence(Qt::CTRL | Qt::Key_D),
              [this] { ShowTrackingDetails(); });
    // Sets the first check marks and enabled states from the model.
    SyncChecks();
}

QWidget* CTorvinChartDialog::BuildButtons() {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // Buttons are kept in buttons_ by their visible text, so Button("<") finds the back-one-day
    // button.
    auto add = [&](const QString& text, const QString& tip, std::function<void()> f) {
        auto* b = new QPushButton(text);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoDefault(false);
        // Narrow buttons for the short texts, as a row under the chart.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + 24);
        b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [f = std::move(f)] { f(); });
        h->addWidget(b);
        buttons_[text] = b;
    };
    add(QStringLiteral("<<"), QStringLiteral("Back ten days"), [this] { Step(-10); });
    add(QStringLiteral("<"), QStringLiteral("Back one day"), [this] { Step(-1); });
    add(QStringLiteral("Today"), QStringLiteral("Today"), [this] { Today(); });
    add(QStringLiteral(">"), QStringLiteral("Forward one day"), [this] { Step(1); });
    add(QStringLiteral(">>"), QStringLiteral("Forward ten days"), [this] { Step(10); });
    h->addSpacing(16);
    add(QStringLiteral("1"), QStringLiteral("One day"), [this] { SelectPeriod(kPeriodToday); });
    add(QStringLiteral("3"), QStringLiteral("Three days"),
        [this] { SelectPeriod(kPeriodThreeDays); });
    add(QStringLiteral("7"), QStringLiteral("Seven days"),
        [this] { SelectPeriod(kPeriodSevenDays); });
    add(QStringLiteral("30"), QStringLiteral("Thirty days"),
        [this] { SelectPeriod(kPeriodThirtyDays); });
    add(QStringLiteral("365"), QStringLiteral("365 days"), [this] { SelectPeriod(kPeriodYear); });
    add(QStringLiteral("Date Range"), QStringLiteral("Date range"), [this] { OpenDateRange(); });
    h->addStretch();
    return row;
}

QAction* CTorvinChartDialog::Action(const QString& name) const {
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QPushButton* CTorvinChartDialog::Button(const QString& text) const {
    const auto it = buttons_.find(text);
    return it == buttons_.end() ? nullptr : it->second;
}

void CTorvinChartDialog::SyncChecks() {
    const ChartDisplaySettings& d = model_.display;
    // Type 1 is bar, 3 is scatter, and any other value checks the line item.
    const QString type = d.chartType == 1   ? QStringLiteral("bar")
                         : d.chartType == 3 ? QStringLiteral("scatter")
                                            : QStringLiteral("line");
    if (QAction* a = Action(type)) a->setChecked(true);
    // These lookups are not checked for null: every name here is created in BuildMenus, so
    // SyncChecks must not run before BuildMenus.
    Action(QStringLiteral("grid"))->setChecked(d.gridLines);
    Action(QStringLiteral("thresholdColors"))->setChecked(d.thresholdColors);
    Action(QStringLiteral("thresholdLines"))->setChecked(d.thresholdLines);
    Action(QStringLiteral("background"))->setChecked(d.backgroundColors);
    // Zoom Out is enabled only while the zoom stack has entries to undo.
    Action(QStringLiteral("zoomOut"))->setEnabled(!logic_.ZoomStack().empty());
    const bool tracking = TrackingAvailable();
    for (const char* name : {"showTracking", "nextTracking", "previousTracking", "trackingDetails"})
        Action(QString::fromLatin1(name))->setEnabled(tracking);
    Action(QStringLiteral("showTracking"))->setChecked(tracking && model_.trackingShown);
}

bool CTorvinChartDialog::TrackingAvailable() const {
    // Tracking needs the model's flag, at least one item and no load in progress; this state gates
    // every tracking command.
    return model_.showTracking && !model_.trackingItems.empty() && !model_.loading;
}

void CTorvinChartDialog::keyPressEvent(QKeyEvent* event) {
    // Page Up and Page Down step ten days, as Shift and an arrow do.
    if (event->key() == Qt::Key_PageUp) return Step(-10);
    if (event->key() == Qt::Key_PageDown) return Step(10);
    // Keys other than Page Up and Page Down get the main window's handling, shortcuts included.
    QMainWindow::keyPressEvent(event);
}

// ---- data ---------------------------------------------------------------------------------------

void CTorvinChartDialog::Start(ChartPeriod period, std::int32_t dayOffset, const std::string& from,
                               const std::string& to) {
    // The range strings are stored on the request before the history is asked for.
    model_.instance.request.rangeFrom = from;
    model_.instance.request.rangeTo = to;
    // Raising the count is what makes SendRequestIfAsked send.
    ++logic_.requests;
    // A date range ignores the offset. Other periods never look into the future: an offset of 3
    // becomes 0, while -5 stays -5.
    model_.RequestHistory(period, period == kPeriodDateRange ? 0 : std::min(dayOffset, 0));
    SendRequestIfAsked();
}

void CTorvinChartDialog::SendRequestIfAsked() {
    // Commands that left logic_.requests unchanged send nothing and keep the status bar as it is.
    if (logic_.requests == requestsSeen_) return;
    requestsSeen_ = logic_.requests;
    // The chart stays incomplete until the events reply arrives.
    complete_ = false;
    lastRequest_ = model_.instance.request;
    // Without a control the window still shows its loading state, but nothing is queued and
    // requestsSent_ stays the same.
    if (services_.control) {
        auto param = std::make_shared<ChartHistoryParam>();
        param->instanceKey = model_.instance.id;
        param->request = lastRequest_;
        services_.control->Queue(ConnectionCommand::GETHISTORY, kNoNodeKey, param);
        ++requestsSent_;
    }
    setWindowTitle(Text(model_.instance.title));
    // This message stays until the events reply clears it.
    statusBar()->showMessage(QStringLiteral("Chart Loading..."));
    Redraw();
}

bool CTorvinChartDialog::UpdateChart(const ChartReply& reply) {
    // A reply that cannot be read is only traced. The title, the completion and the redraw below
    // still follow it.
    const bool ok = ApplyChartReply(model_, reply);
    if (!ok)
        TraceF("ERROR: chart reply %d for %s could not be read", reply.requestCode,
               model_.instance.id.c_str());
    if (reply.instance) setWindowTitle(Text(model_.instance.title));
    // Events close the sequence.
    if (reply.requestCode == PARSE_EVENTS) {
        complete_ = true;
        statusBar()->clearMessage();
    }
    Redraw();
    // Tells listeners which reply was applied and whether it could be read.
    Q_EMIT replyTaken(reply.requestCode, ok);
    return ok;
}

void CTorvinChartDialog::Redraw() {
    SyncChecks();
    view_->Invalidate();
}

void CTorvinChartDialog::Reload(bool forced) {
    // Each change this window or the threshold editor sent makes one of the next reloads forced: a
    // count of 1 forces the next Reload and drops to 0.
    if (expectReloads > 0) {
        --expectReloads;
        forced = true;
    }
    if (forced)
        logic_.Refresh();
    else
        logic_.AutoRefresh(isVisible() && !isMinimized());
    SendRequestIfAsked();
}

// ---- commands -----------------------------------------------------------------------------------

void CTorvinChartDialog::SelectPeriod(ChartPeriod period) {
    logic_.SelectPeriod(period);
    SendRequestIfAsked();
}

void CTorvinChartDialog::Today() {
    logic_.Today();
    SendRequestIfAsked();
}

void CTorvinChartDialog::Step(int days) {
    logic_.Step(days);
    SendRequestIfAsked();
}

void CTorvinChartDialog::Refresh() {
    logic_.Refresh();
    SendRequestIfAsked();
}

void CTorvinChartDialog::ZoomIn(int x1, int x2) {
    logic_.ZoomIn(x1, x2);
    SendRequestIfAsked();
}

void CTorvinChartDialog::ZoomOut() {
    // ZoomOut returns false when there is nothing to undo, and then no request is made.
    if (logic_.ZoomOut()) SendRequestIfAsked();
}

void CTorvinChartDialog::SetChartType(ChartType type) {
    // The chart type only changes the drawing; no data are asked for.
    model_.display.chartType = type;
    Redraw();
}

QMenu* CTorvinChartDialog::BuildPlotMenu(const QPoint& pos) {
    auto* menu = new QMenu(this);
    const PlotArea plot = logic_.plot;
    // Clamped into the plot, so a keyboard menu or a click on the edge still maps to a sample.
    const int x = std::clamp(pos.x(), plot.firstX, plot.lastX);
    const bool data = !model_.primary.empty() && !model_.loading;
    // Zoom In from the menu takes the quarter of the plot around the point.
    const int half = std::max(plot.Width() / 8, 2);
    QAction* in = menu->addAction(QStringLiteral("Zoom In"), this, [this, x, half, plot] {
        ZoomIn(std::max(plot.firstX, x - half), std::min(plot.lastX, x + half));
    });
    in->setEnabled(data);
    QAction* out = menu->addAction(QStringLiteral("Zoom Out"), this, [this] { ZoomOut(); });
    out->setEnabled(!logic_.ZoomStack().empty());
    menu->addSeparator();

    // A marker under the pointer offers its own page.
    if (const auto hit = view_->MarkerAt(pos)) {
        // The index is checked against the current lists, which may have changed since the
        // drawing.
        if (hit->kind == OverlayHit::Kind::Event && hit->index < model_.events.size()) {
            const std::int32_t id = model_.events[hit->index].eventId;
            menu->addAction(QStringLiteral("Open &Event"), this, [this, id] {
                OpenPage("/WebTorvin5/Apps/FacilityMonitoring/EventViewer.aspx?eventID=" +
                         std::to_string(id));
            });
        } else if (hit->kind == OverlayHit::Kind::Note && hit->index < model_.notes.size()) {
            const std::int32_t id = model_.notes[hit->index].noteId;
            menu->addAction(QStringLiteral("View Sticky &Note"), this, [this, id] {
                OpenPage("/Applications/Generic/StickyNotes/StickyNotesForm.aspx?NoteID=" +
                         std::to_string(id) + "&&task=view");
            });
        }
    }
    // A new sticky note at the time under the pointer.
    std::string notePath = services_.stickyNotePath ? services_.stickyNotePath() : std::string();
    // -1 without data, which leaves `at` empty and the note item disabled.
    const int index = data ? SampleIndexAt(x, plot, model_.primary.size()) : -1;
    std::optional<std::time_t> at;
    if (index >= 0)
        at = IntervalIndexToTime(model_.primary[static_cast<std::size_t>(index)].key,
                                 model_.Clock());
    QAction* note =
        menu->addAction(QStringLiteral("&Create Sticky Note"), this, [this, notePath, at] {
            // *at is only read when the item can be triggered, and it is enabled only when `at`
            // has a value.
            const std::string time = model_.Clock().Format(*at, "%m/%d/%Y %H:%M:%S");
            // A host that creates notes itself takes precedence over opening the web page.
            if (services_.createStickyNote)
                return services_.createStickyNote(node_, Text(time), this);
            OpenPage(notePath + "&&charttime=" + time);
        });
    note->setEnabled(!notePath.empty() && at.has_value());
    menu->addSeparator();
    // On a tracking span the item under the pointer, else the one selected (or the first).
    const int spanItem = data ? view_->TrackingItemAt(x) : -1;
    QAction* tracking = menu->addAction(QStringLiteral("Show Tracking"), this, [this, spanItem] {
        // Makes the item under the pointer current before showing it.
        if (spanItem >= 0) model_.trackingItem = spanItem;
        ShowTracking(true);
    });
    tracking->setEnabled(TrackingAvailable());
    QAction* details =
        menu->addAction(QStringLiteral("Show Tracking Details"), this, [this, spanItem] {
            if (spanItem >= 0) model_.trackingItem = spanItem;
            ShowTrackingDetails();
        });
    details->setEnabled(TrackingAvailable());
    return menu;
}

void CTorvinChartDialog::ShowPlotMenu(const QPoint& pos, const QPoint& globalPos) {
    QMenu* menu = BuildPlotMenu(pos);
    // The menu deletes itself once closed; popup returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void CTorvinChartDialog::OpenPage(const std::string& path) {
    // A missing opener, or one that reports failure, gives the same message.
    if (!services_.openPage || !services_.openPage(path))
        Tell(QStringLiteral("The page could not be opened."));
}

void CTorvinChartDialog::ShowTracking(bool on) {
    if (!on) {
        model_.trackingShown = false;
        // Also cancels the logic's plan to show tracking again.
        logic_.reShowTracking = false;
        return Redraw();
    }
    if (!TrackingAvailable()) return;
    // With no item selected, the first one is shown.
    if (logic_.ShowTracking(model_.trackingItem < 0 ? 0 : model_.trackingItem)) Redraw();
}

void CTorvinChartDialog::SelectTrackingItem(int step) {
    if (!TrackingAvailable()) return;
    const int n = static_cast<int>(model_.trackingItems.size());
    // From nothing selected, forward starts at the first item and back at the last.
    const int from = model_.trackingItem < 0 ? (step > 0 ? -1 : n) : model_.trackingItem;
    // Wraps in both directions. With n = 5: from -1 with +1 gives 0, from 5 with -1 gives 4, from
    // 4 with +1 gives 0, and from 0 with -1 gives ((-1 % 5) + 5) % 5 = 4.
    const int item = ((from + step) % n + n) % n;
    if (logic_.ShowTracking(item)) Redraw();
    // The item's title stays on the status bar for ten seconds.
    statusBar()->showMessage(Text(model_.trackingItems[static_cast<std::size_t>(item)].Title()),
                             10000);
}

void CTorvinChartDialog::SelectTrackingAt(int x) {
    // Clicks select items only while tracking is shown.
    if (!TrackingAvailable() || !model_.trackingShown) return;
    const int item = view_->TrackingItemAt(x);
    if (item >= 0 && logic_.ShowTracking(item)) Redraw();
}

void CTorvinChartDialog::ShowTrackingDetails() {
    if (!TrackingAvailable()) return;
    std::vector<std::pair<std::string, std::string>> rows;
    const int item = model_.trackingItem < 0 ? 0 : model_.trackingItem;
    // The logic fills the rows; when it returns false, no grid opens and nothing is redrawn.
    if (!logic_.ShowTrackingDetails(item, rows)) return;
    Redraw();
    // One grid per window, showing the item last asked for.
    if (trackingDetails_) trackingDetails_->close();
    trackingDetails_ = new CTrackingDetailsDlg(rows, this);
    trackingDetails_->setAttribute(Qt::WA_DeleteOnClose);
    trackingDetails_->show();
}

// ---- files, clipboard, printer, mail
// -------------------------------------------------------------

void CTorvinChartDialog::Tell(const QString& text) {
    // A message service, when given, replaces the box completely.
    if (services_.message) return services_.message(text);
    // The box is window-modal, deletes itself when closed, and open() returns at once.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Torvin™"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString CTorvinChartDialog::Folder() const {
    // The folder saved to last, in any chart window and any run, while it is there.
    if (services_.settings) {
        const QString last = Text(SettingString(*services_.settings, "ChartSaveFolder"));
        // A remembered folder that no longer exists is skipped.
        if (!last.isEmpty() && QDir(last).exists()) return last;
    }
    if (!services_.documentsFolder.isEmpty()) return services_.documentsFolder;
    // The fallback order is the remembered folder, then the host's documents folder, then the
    // system documents location.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

int CTorvinChartDialog::FileFilter() const {
    // Without settings, the last filter chosen in this window is used, clamped to the four filters
    // that SaveAs offers.
    if (!services_.settings) return std::clamp(lastFileFilter_, 0, 3);
    // A type the list does not have (a settings file edited by hand): PNG.
    const std::uint32_t last = SettingNumber(*services_.settings, "ChartSaveFileType");
    // The setting is unsigned, so only values above 3 are out of range, and they fall back to 0.
    return last <= 3 ? static_cast<int>(last) : 0;
}

void CTorvinChartDialog::RememberFileType(int filter) {
    // A negative filter index is not remembered.
    if (filter < 0) return;
    lastFileFilter_ = filter;
    if (services_.settings)
        WriteSettingNumber(*services_.settings, "ChartSaveFileType",
                           static_cast<std::uint32_t>(filter));
}

void CTorvinChartDialog::RememberFolder(const QString& file) {
    if (services_.settings)
        WriteSettingString(*services_.settings, "ChartSaveFolder",
                           QFileInfo(file).absolutePath().toStdString());
}

void CTorvinChartDialog::SaveAs() {
    IChartFileChooser::Request r;
    r.title = QStringLiteral("Save Chart To File");
    r.folder = Folder();
    r.fileName = Text(DefaultImageFileName(model_));
    r.filters = {QStringLiteral("PNG File (*.png)"), QStringLiteral("Bitmap File (*.bmp)"),
                 QStringLiteral("JPEG file (*.jpg)"), QStringLiteral("GIF File (*.gif)")};
    r.filter = FileFilter();
    r.defaultSuffix = QStringLiteral("png");
    // The dialog may answer after Choose has returned and the window may be gone by then; the
    // QPointer turns null in that case.
    QPointer<CTorvinChartDialog> self(this);
    services_.files->Choose(this, r, [self](const QString& file, int filter) {
        // An empty file means the dialog was cancelled.
        if (!self || file.isEmpty()) return;
        self->RememberFileType(filter);
        std::string path = file.toStdString();
        std::string error;
        bool ok = false;
        // The format is chosen from the file name.
        if (ChartFileFormatFor(path) == ChartFileFormat::Csv ||
            ChartFileFormatFor(path) == ChartFileFormat::Unknown) {
            // Any other name is written as a bitmap.
            ok = self->view_->ChartImage().save(file, "BMP");
            if (!ok) error = "File creation failed\r\nFile name: " + path;
        } else {
            // Image formats are rendered again at the view's size rather than copied from the
            // screen.
            ok = RenderChartToFile(self->model_, path, self->view_->width(), self->view_->height(),
                                   &error);
        }
        // Errors may contain Windows line breaks, turned into newlines for the message box.
        if (!ok) return self->Tell(Text(error).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        // The folder is remembered only after a successful save.
        self->RememberFolder(file);
        self->statusBar()->showMessage(QStringLiteral("Saved: %1").arg(file), 10000);
    });
}

void CTorvinChartDialog::Export() {
    IChartFileChooser::Request r;
    r.title = QStringLiteral("Export Data To File");
    r.folder = Folder();
    r.fileName = Text(DefaultCsvFileName(model_));
    r.filters = {QStringLiteral("CSV File (*.csv)")};
    r.filter = 0;
    r.defaultSuffix = QStringLiteral("csv");
    QPointer<CTorvinChartDialog> self(this);
    services_.files->Choose(this, r, [self](const QString& file, int) {
        if (!self || file.isEmpty()) return;
        std::string error;
        // Writes both the primary and the secondary series; a failure shows the writer's error
        // text.
        if (!WriteChartCsv(file.toStdString(), self->model_.primary, self->model_.secondary,
                           &error))
            return self->Tell(Text(error));
        self->RememberFolder(file);
        self->statusBar()->showMessage(QStringLiteral("Exported: %1").arg(file), 10000);
    });
}

void CTorvinChartDialog::Copy() {
    // The clipboard gets the chart at scale 1, without the selection band.
    QApplication::clipboard()->setImage(view_->ChartImage());
    statusBar()->showMessage(QStringLiteral("The chart is on the clipboard."), 10000);
}

void CTorvinChartDialog::Print() {
    QPointer<CTorvinChartDialog> self(this);
    // Twice the screen's pixels, so the page is not blurred.
    services_.printer->Print(this, view_->ChartImage(2.0), [self](const QString& error) {
        if (self && !error.isEmpty())
            self->Tell(QStringLiteral("Printing exception caught:\n%1").arg(error));
    });
}

void CTorvinChartDialog::MailTo() {
    const QString folder = MailFolder();
    // The folder is created if needed and cleaned of old attachments before the new one is
    // written.
    QDir().mkpath(folder);
    RemoveOldAttachments(folder);
    // The file name combines the cleaned title, a time suffix and .png, so repeated mails don't
    // overwrite each other.
    const std::string name = SanitiseTitle(model_.instance.title) +
                             FileTimeSuffix(model_.Clock().Now(), model_.Clock()) + ".png";
    const QString path = folder + QLatin1Char('/') + Text(name);
    if (!view_->ChartImage().save(path, "PNG"))
        return Tell(QStringLiteral(
            "An attachment could not be written to a temporary file.\nCheck directory "
            "permissions"));
    // On Sent the file stays for the mail client to read. On the other results it is removed here.
    switch (services_.mail->Compose(model_.instance.title, path.toStdString())) {
        case IMailClient::Result::Sent:
            statusBar()->showMessage(QStringLiteral("Handed to the mail program."), 10000);
            return;
        case IMailClient::Result::NoClient:
            QFile::remove(path);
            return Tell(QStringLiteral(
                "E-mail could not be sent as Torvin could not find your default email client."));
        case IMailClient::Result::Failed:
            QFile::remove(path);
            return Tell(QStringLiteral(
                "One or more unspecified errors occurred while sending the message.\nIt is not "
                "known if the message was sent"));
    }
}

void CTorvinChartDialog::OpenLargeWebChart() {
    // Opens the web chart of this instance for the current request.
    OpenPage(BigChartPage(model_.instance.id, model_.instance.request));
}

// ---- dialogs
// -------------------------------------------------------------------------------------

void CTorvinChartDialog::OpenDateRange() {
    // One date-range dialog per window; asking again only raises it.
    if (dateRange_) return dateRange_->raise();
    const auto [from, to] = logic_.DateRangeStart();
    QPointer<CTorvinChartDialog> self(this);
    dateRange_ = new CDateRangeDlg(
        from, to, model_.Clock(),
        [self](std::time_t f, std::time_t t) {
            // When the window is gone, an empty message is returned and nothing is requested.
            if (!self) return std::string();
            std::string message = self->logic_.ApplyDateRange(f, t);
            // An empty message means the range was accepted, so the new request is sent at once.
            if (message.empty()) self->SendRequestIfAsked();
            return message;
        },
        this);
    dateRange_->setAttribute(Qt::WA_DeleteOnClose);
    dateRange_->open();
}

void CTorvinChartDialog::OpenYAxisRange() {
    if (yAxis_) return yAxis_->raise();
    yAxis_ = new CYAxisRangeDlg(model_.display, this);
    yAxis_->setAttribute(Qt::WA_DeleteOnClose);
    // Each range change redraws with the new axis limits.
    connect(yAxis_, &CYAxisRangeDlg::rangeChanged, this, &CTorvinChartDialog::Redraw);
    yAxis_->open();
}

void CTorvinChartDialog::OpenChartOptions() {
    if (options_) return options_->raise();
    // The sheet reopens on the page that was showing when it last closed.
    options_ = new CChartOptionsPropSheet(model_.options, optionsPage_, this);
    options_->setAttribute(Qt::WA_DeleteOnClose);
    connect(options_, &CChartOptionsPropSheet::optionsAccepted, this,
            [this](const OptionsSheetFields& f) {
                ApplyOptionsSheet(f, model_.options);
                // Options are sent only with a control and a tree node. The reload that follows on
                // the server's side is counted in expectReloads so that it is forced.
                if (services_.control && node_ != kNoNodeKey) {
                    auto param = std::make_shared<ChartOptionsParam>();
                    param->options = model_.options;
                    services_.control->Queue(ConnectionCommand::SET_CHARTING_OPTIONS, node_, param);
                    ++expectReloads;
                }
                Redraw();
            });
    connect(options_, &QDialog::finished, this, [this] {
        // Saves the current page only while the sheet still exists.
        if (options_) optionsPage_ = options_->Page();
    });
    options_->open();
}

void CTorvinChartDialog::closeEvent(QCloseEvent* event) {
    Trace("OnClose: Closing Chart");
    QMainWindow::closeEvent(event);
    // closed is emitted only when the close was accepted; CChartWindows then forgets the key.
    if (event->isAccepted()) Q_EMIT closed(model_.instance.id);
}

}  // namespace torvin
