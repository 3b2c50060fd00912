/*
 * Builds the chart dialogs in code and turns their widgets into the plain field records that the
 * Qt-free checks take. The threshold editor, Y-axis and date-range dialogs each run a check in
 * accept(). On a warning they show a non-blocking message box and stay open; otherwise they emit
 * their signal, if they have one, and close. The options sheet has no check and always emits on
 * OK, and the tracking details table is read-only and closes only through Close. The helpers give
 * each combo box and line edit an accessible name.
 */
#include "gui/chart/chart_dialogs.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/text.h"

namespace torvin {

namespace {

std::string Std(const QString& s) {
    return s.toStdString();
}

// A message over `parent`, window-modal, answered without waiting for it.
void Warn(QWidget* parent, const QString& title, const QString& text) {
    // open() returns at once, so the caller's accept() returns with the dialog still shown.
    // WA_DeleteOnClose frees the box when the user dismisses it.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QComboBox* Combo(const QStringList& items, int current, const QString& name) {
    auto* c = new QComboBox;
    c->addItems(items);
    // An out-of-range start index is pulled to the nearest item: 5 with three items selects index
    // 2, and -1 selects index 0.
    c->setCurrentIndex(std::clamp(current, 0, static_cast<int>(items.size()) - 1));
    c->setAccessibleName(name);
    return c;
}

QLineEdit* Edit(const std::string& text, const QString& name) {
    auto* e = new QLineEdit(Text(text));
    e->setAccessibleName(name);
    return e;
}

// The slot is virtual, so OK reaches each dialog's accept() override and its check, not the bare
// QDialog::accept.
QDialogButtonBox* OkCancel(QDialog* d) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return box;
}

}  // namespace

// ---- threshold editor ------------------------------------------------------------------------

CThresholdEditorDialog::CThresholdEditorDialog(const QString& name,
                                               const ThresholdEditorFields& start, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Thresholds : %1").arg(name));
    setObjectName(QStringLiteral("Thresholds"));
    enabled_ = new QCheckBox(QStringLiteral("&Enabled"));
    enabled_->setChecked(start.enabled);
    // Index 0 is upper boundaries only, 1 is lower only and 2 is both, as FollowMode reads it.
    mode_ = Combo({QStringLiteral("Upper Boundaries"), QStringLiteral("Lower Boundaries"),
                   QStringLiteral("Both Upper and Lower")},
                  start.mode, QStringLiteral("Mode"));

    auto* top = new QFormLayout;
    top->addRow(enabled_);
    auto* modeLabel = new QLabel(QStringLiteral("&Mode"));
    modeLabel->setBuddy(mode_);
    top->addRow(modeLabel, mode_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("<b>Value</b>")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Custom Messages</b>")), 0, 2);
    // Upper red at the top, lower red at the bottom, as the zones lie on the chart.
    struct Row {
        int index;
        const char* label;
    };
    // The k… constants index values_ and messages_, so storage follows the constants while screen
    // order follows this array.
    const Row rows[] = {{kUpperRed, "&Red"},           {kUpperYellow, "&Yellow"},
                        {kUpperGreen, "&Green"},       {kLowerGreen, "Green &Low"},
                        {kLowerYellow, "Yellow L&ow"}, {kLowerRed, "Red Lo&w"}};
    // Grid row 0 holds the column headings.
    int r = 1;
    for (const Row& row : rows) {
        const auto i = static_cast<std::size_t>(row.index);
        const QString label = QString::fromLatin1(row.label);
        QString plain = label;
        // The accessible name drops the mnemonic marker, so "Green &Low" becomes "Green Low".
        plain.remove(QLatin1Char('&'));
        values_[i] = Edit(start.values[i], plain);
        values_[i]->setObjectName(QStringLiteral("value%1").arg(row.index));
        messages_[i] = Edit(start.messages[i], plain + QStringLiteral(" Custom Message"));
        messages_[i]->setObjectName(QStringLiteral("message%1").arg(row.index));
        messages_[i]->setMinimumWidth(260);
        auto* l = new QLabel(label);
        l->setBuddy(values_[i]);
        // A spacer row is inserted before the first lower row: grid rows 1 to 3 hold the upper
        // side, row 4 is the 10-pixel gap and rows 5 to 7 hold the lower side.
        if (row.index == kLowerGreen) {
            // A little air between the upper and the lower side.
            grid->setRowMinimumHeight(r, 10);
            ++r;
        }
        grid->addWidget(l, r, 0);
        grid->addWidget(values_[i], r, 1);
        grid->addWidget(messages_[i], r, 2);
        ++r;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid);
    layout->addWidget(OkCancel(this));
    // The start index was set inside Combo before this connection existed, so FollowMode is called
    // once by hand to set the first read-only state.
    connect(mode_, &QComboBox::currentIndexChanged, this, &CThresholdEditorDialog::FollowMode);
    FollowMode();
    // The size is settled first so that centring uses the final geometry.
    adjustSize();
    // Centred on the screen, whichever window asked for it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect g = geometry();
        g.moveCenter(screen->availableGeometry().center());
        move(g.topLeft());
    }
}

void CThresholdEditorDialog::FollowMode() {
    const int mode = mode_->currentIndex();
    const bool upper = mode == 0 || mode == 2;
    const bool lower = mode == 1 || mode == 2;
    for (std::size_t i = 0; i < 6; ++i) {
        // Indices at or below kUpperRed count as the upper side and the rest as the lower side.
        // With mode 1, for example, only the lower fields stay editable.
        const bool active = i <= kUpperRed ? upper : lower;
        values_[i]->setReadOnly(!active);
        messages_[i]->setReadOnly(!active);
        // Read-only fields are skipped by Tab.
        values_[i]->setFocusPolicy(active ? Qt::StrongFocus : Qt::ClickFocus);
        messages_[i]->setFocusPolicy(active ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

// Texts are passed on exactly as typed; checking is left to ApplyThresholdEditor.
ThresholdEditorFields CThresholdEditorDialog::Fields() const {
    ThresholdEditorFields f;
    f.enabled = enabled_->isChecked();
    f.mode = mode_->currentIndex();
    for (std::size_t i = 0; i < 6; ++i) {
        f.values[i] = Std(values_[i]->text());
        f.messages[i] = Std(messages_[i]->text());
    }
    return f;
}

void CThresholdEditorDialog::accept() {
    InstanceThresholds t;
    // ApplyThresholdEditor fills `t` and returns a warning; an empty warning means the values were
    // accepted.
    const std::string warning = ApplyThresholdEditor(Fields(), t);
    // Stored on every OK, so LastWarning() becomes empty again after a successful OK.
    lastWarning_ = Text(warning);
    if (!warning.empty()) {
        Warn(this, QString::fromLatin1(kThresholdWarningTitle), lastWarning_);
        return;
    }
    // The signal is emitted before the dialog closes, so receivers get the thresholds before
    // finished() fires.
    Q_EMIT thresholdsAccepted(t);
    QDialog::accept();
}

// ---- Y-axis range ----------------------------------------------------------------------------

CYAxisRangeDlg::CYAxisRangeDlg(ChartDisplaySettings& display, QWidget* parent)
    : QDialog(parent), display_(display) {
    setWindowTitle(QStringLiteral("Y Axis Range"));
    char buf[64];
    // Two decimals are shown; a yMax of 12.5 appears as "12.50".
    std::snprintf(buf, sizeof buf, "%.2f", display.yMax);
    upper_ = Edit(buf, QStringLiteral("Upper Limit"));
    std::snprintf(buf, sizeof buf, "%.2f", display.yMin);
    lower_ = Edit(buf, QStringLiteral("Lower Limit"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Upper Limit"), upper_);
    form->addRow(QStringLiteral("&Lower Limit"), lower_);
    auto* buttons = OkCancel(this);
    QPushButton* reset = buttons->addButton(QStringLiteral("&Reset"), QDialogButtonBox::ResetRole);
    // Reset changes display_ through ResetYAxisRange, shows the new limits and signals a repaint
    // while the dialog stays open.
    connect(reset, &QPushButton::clicked, this, [this] {
        const auto [u, l] = ResetYAxisRange(display_);
        upper_->setText(Text(u));
        lower_->setText(Text(l));
        Q_EMIT rangeChanged();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CYAxisRangeDlg::accept() {
    // The fields are not checked here and rangeChanged is not emitted.
    if (display_.yMax == -1.0f) return QDialog::accept();  // nothing drawn yet
    const YAxisResult r = ApplyYAxisRange(display_, Std(upper_->text()), Std(lower_->text()));
    if (!r.accepted) {
        // An invalidField of 1 points at the lower limit; any other value points at the upper one.
        QLineEdit* bad = r.invalidField == 1 ? lower_ : upper_;
        bad->setFocus();
        bad->selectAll();
        Warn(this, QStringLiteral("Y Axis Range"), QStringLiteral("Invalid entry"));
        return;
    }
    Q_EMIT rangeChanged();
    QDialog::accept();
}

// ---- date range ------------------------------------------------------------------------------

CDateRangeDlg::CDateRangeDlg(std::time_t from, std::time_t to, const LocalTime& lt,
                             std::function<std::string(std::time_t, std::time_t)> apply,
                             QWidget* parent)
    : QDialog(parent), lt_(lt), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("Select Date Range"));
    auto date = [&](std::time_t t) {
        const std::tm f = lt.ToFields(t);
        // std::tm counts years from 1900 and months from 0, so fields with tm_year 124 and tm_mon
        // 0 give January of 2024.
        return QDate(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
    };
    from_ = new QCalendarWidget;
    from_->setSelectedDate(date(from));
    from_->setAccessibleName(QStringLiteral("From"));
    to_ = new QCalendarWidget;
    to_->setSelectedDate(date(to));
    to_->setAccessibleName(QStringLiteral("To"));
    auto* fromBox = new QGroupBox(QStringLiteral("From"));
    (new QVBoxLayout(fromBox))->addWidget(from_);
    auto* toBox = new QGroupBox(QStringLiteral("To"));
    (new QVBoxLayout(toBox))->addWidget(to_);
    auto* calendars = new QHBoxLayout;
    calendars->addWidget(fromBox);
    calendars->addWidget(toBox);
    auto* presets = new QHBoxLayout;
    const char* names[] = {"1 &day", "1 &week", "1 &month"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(names[i]));
        // Without auto-default, Enter in the dialog still goes to OK and not to a preset.
        b->setAutoDefault(false);
        // `i` is captured by value, so each button keeps its own preset number.
        connect(b, &QPushButton::clicked, this, [this, i] { Preset(i); });
        presets->addWidget(b);
    }
    presets->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(calendars);
    layout->addLayout(presets);
    layout->addWidget(OkCancel(this));
}

std::time_t CDateRangeDlg::Selected(QCalendarWidget* c) const {
    const QDate d = c->selectedDate();
    // Each selection is taken as local midnight of the chosen day, converted through the same
    // LocalTime as the start dates.
    return lt_.FromFields(d.year(), d.month(), d.day(), 0, 0, 0);
}

void CDateRangeDlg::Preset(int button) {
    // Only the "To" calendar moves; the end date is computed by DateRangePreset from the "From"
    // day and the preset number.
    const std::tm t = lt_.ToFields(DateRangePreset(Selected(from_), button, lt_));
    to_->setSelectedDate(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday));
}

void CDateRangeDlg::accept() {
    // apply_ both checks the range and makes the request; a non-empty return is the message to
    // show, and the dialog then stays open.
    const std::string message = apply_(Selected(from_), Selected(to_));
    lastMessage_ = Text(message);
    if (!message.empty()) return Warn(this, QStringLiteral("Torvin™"), lastMessage_);
    QDialog::accept();
}

// ---- chart options ---------------------------------------------------------------------------

CChartOptionsPropSheet::CChartOptionsPropSheet(const ChartOptions& record, int page,
                                               QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Torvin™ Chart Options"));
    // The record is turned into combo indices and field texts before any widget is built.
    const OptionsSheetFields f = OptionsSheetFromRecord(&record);
    tabs_ = new QTabWidget;

    auto* general = new QWidget;
    auto* g = new QFormLayout(general);
    chartType_ = Combo({QStringLiteral("Default"), QStringLiteral("Bar Chart"),
                        QStringLiteral("Line Chart"), QStringLiteral("Sparse Chart")},
                       f.chartType, QStringLiteral("Chart Type"));
    normalize_ = Combo({QStringLiteral("Default"), QStringLiteral("Off"), QStringLiteral("On")},
                       f.normalize, QStringLiteral("Normalize"));
    scaling_ =
        Combo({QStringLiteral("Default"), QStringLiteral("Standard"), QStringLiteral("Fixed"),
               QStringLiteral("Zeroed"), QStringLiteral("Thresholds Boxed"),
               QStringLiteral("Clipped (Stdev)"), QStringLiteral("Thresholds Clipped"),
               QStringLiteral("Thresholds Clipped 2x")},
              f.scaling, QStringLiteral("Y-Axis Scaling"));
    yMax_ = Edit(f.yMax, QStringLiteral("Y-Axis Max"));
    yMin_ = Edit(f.yMin, QStringLiteral("Y-Axis Min"));
    stdev_ = Edit(f.stdevClip, QStringLiteral("Stdev (Clipping)"));
    g->addRow(QStringLiteral("Chart &Type"), chartType_);
    g->addRow(QStringLiteral("&Normalize"), normalize_);
    g->addRow(QStringLiteral("Y-Axis &Scaling"), scaling_);
    g->addRow(QStringLiteral("Y-Axis Ma&x"), yMax_);
    g->addRow(QStringLiteral("Y-Axis M&in"), yMin_);
    g->addRow(QStringLiteral("Stdev (&Clipping)"), stdev_);
    tabs_->addTab(general, QStringLiteral("&General"));

    auto* target = new QWidget;
    auto* t = new QFormLayout(target);
    targetMode_ = Combo({QStringLiteral("Off"), QStringLiteral("Line"), QStringLiteral("Range")},
                        f.targetMode, QStringLiteral("Mode"));
    targetValue_ = Edit(f.targetValue, QStringLiteral("Value"));
    targetUpper_ = Edit(f.targetUpper, QStringLiteral("Upper Bound"));
    targetLower_ = Edit(f.targetLower, QStringLiteral("Lower Bound"));
    t->addRow(QStringLiteral("&Mode"), targetMode_);
    t->addRow(QStringLiteral("&Value"), targetValue_);
    t->addRow(QStringLiteral("&Upper Bound"), targetUpper_);
    t->addRow(QStringLiteral("&Lower Bound"), targetLower_);
    tabs_->addTab(target, QStringLiteral("T&arget"));

    auto* lines = new QWidget;
    auto* l = new QGridLayout(lines);
    const char* names[7] = {"Red",        "Yellow",  "Green",      "Green Low",
                            "Yellow Low", "Red Low", "Target Line"};
    // Swatch colours follow the order of `names`; the six threshold rows pair up as red, yellow
    // and green on each side.
    const QColor colours[7] = {QColor(255, 0, 0),    QColor(255, 200, 0), QColor(0, 175, 0),
                               QColor(0, 175, 0),    QColor(255, 200, 0), QColor(255, 0, 0),
                               QColor(136, 136, 136)};
    for (int i = 0; i < 7; ++i) {
        const QString name = QString::fromLatin1(names[i]);
        auto* swatch = new QLabel;
        swatch->setFixedSize(24, 12);
        swatch->setAutoFillBackground(true);
        QPalette p = swatch->palette();
        p.setColor(QPalette::Window, colours[i]);
        swatch->setPalette(p);
        lines_[static_cast<std::size_t>(i)] =
            Combo({QStringLiteral("Default"), QStringLiteral("Off"), QStringLiteral("On")},
                  f.lines[static_cast<std::size_t>(i)], name);
        l->addWidget(new QLabel(name), i, 0);
        l->addWidget(swatch, i, 1);
        l->addWidget(lines_[static_cast<std::size_t>(i)], i, 2);
    }
    tabs_->addTab(lines, QStringLiteral("Threshold &Lines"));
    // Three tabs exist, so any stored page outside 0 to 2 opens the nearest end.
    tabs_->setCurrentIndex(std::clamp(page, 0, 2));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(OkCancel(this));
}

// The caller can read this after closing and pass it back as `page` to reopen on the same tab.
int CChartOptionsPropSheet::Page() const {
    return tabs_->currentIndex();
}

OptionsSheetFields CChartOptionsPropSheet::Fields() const {
    OptionsSheetFields f;
    f.chartType = chartType_->currentIndex();
    f.normalize = normalize_->currentIndex();
    f.scaling = scaling_->currentIndex();
    f.yMax = Std(yMax_->text());
    f.yMin = Std(yMin_->text());
    f.stdevClip = Std(stdev_->text());
    f.targetMode = targetMode_->currentIndex();
    f.targetValue = Std(targetValue_->text());
    f.targetUpper = Std(targetUpper_->text());
    f.targetLower = Std(targetLower_->text());
    for (std::size_t i = 0; i < 7; ++i) f.lines[i] = lines_[i]->currentIndex();
    return f;
}

void CChartOptionsPropSheet::accept() {
    // No check runs here; the receiver gets the raw field record.
    Q_EMIT optionsAccepted(Fields());
    QDialog::accept();
}

// ---- tracking details ------------------------------------------------------------------------

CTrackingDetailsDlg::CTrackingDetailsDlg(
    const std::vector<std::pair<std::string, std::string>>& rows, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Torvin |  Tracking Details"));
    setObjectName(QStringLiteral("trackingDetails"));
    auto* grid = grid_ = new QTableWidget(static_cast<int>(rows.size()), 2);
    grid->setAccessibleName(QStringLiteral("Tracking details"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    // Cells can be selected and copied but not edited.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const auto& [name, value] = rows[static_cast<std::size_t>(r)];
        grid->setItem(r, 0, new QTableWidgetItem(Text(name)));
        grid->setItem(r, 1, new QTableWidgetItem(Text(value)));
    }
    grid->resizeColumnToContents(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so it ends the dialog through reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid);
    layout->addWidget(buttons);
    resize(520, 360);
    grid->setFocus();
    // The first cell is made current so keyboard navigation has a starting point; an empty table
    // is skipped.
    if (!rows.empty()) grid->setCurrentCell(0, 0);
}

}  // namespace torvin
