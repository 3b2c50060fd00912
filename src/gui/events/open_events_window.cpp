/*
 * Builds the "Open Events" table from a vector of event records and keeps its own copy, so that
 * table rows can point back to records. Each cell holds two extra values: the index of its record
 * in that copy, and a sort key that is separate from the text shown. A proxy model sorts the rows
 * and filters them on any column. SetEvents rebuilds every row, then sorts again with the user's
 * last column and order, and makes the previously current event current again by its id.
 * CurrentEvent maps the table's current row back to a record, and that record is what Return, a
 * double click and Open Journal send in openRequested.
 */
#include "gui/events/open_events_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "events/note_markup.h"
#include "gui/text.h"

namespace torvin {

namespace {

// Each item stores the position of its record in events_, so a sorted or filtered proxy row still
// finds its record without relying on row order.
constexpr int kEventIndexRole = Qt::UserRole + 1;
// The sort key is kept apart from the text shown, so Severity sorts by the number and Age by
// seconds instead of by their text.
constexpr int kSortRole = Qt::UserRole + 2;

// The order must match the header labels set in the constructor and the order of the add() calls
// in SetEvents.
enum Column { kSeverity, kStart, kAge, kInstance, kType, kId, kColumns };

// Reads YYYYMMDDhhmmss as local time and returns -1 for any string that is not exactly 14 digits,
// such as a 12-digit string or one with a letter. mktime also returns -1 when it cannot represent
// the time.
std::time_t LocalTimeOf(const std::string& t) {
    if (t.size() != 14) return -1;
    for (char c : t)
        if (c < '0' || c > '9') return -1;
    std::tm tm{};
    tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(t.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(t.substr(6, 2));
    tm.tm_hour = std::stoi(t.substr(8, 2));
    tm.tm_min = std::stoi(t.substr(10, 2));
    tm.tm_sec = std::stoi(t.substr(12, 2));
    // With -1, mktime decides whether daylight saving applies; forcing 0 or 1 would shift some
    // results by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

// Counts whole elapsed minutes and clamps negatives to 0, so a start in the future reads "0 min".
// For example, 7500 s gives 125 min, which is 2 h and 5 min, shown as "2 h 05 min". 93784 s gives
// 1563 min, which is 1 day and 2 h, shown as "1 d 2 h" because minutes are dropped once there are
// days.
QString EventAgeText(const std::string& startTime, std::time_t now) {
    const std::time_t start = LocalTimeOf(startTime);
    if (start < 0) return {};
    const long long minutes = std::max<long long>(0, (now - start) / 60);
    const long long days = minutes / 1440, hours = minutes / 60 % 24, mins = minutes % 60;
    if (days > 0) return QStringLiteral("%1 d %2 h").arg(days).arg(hours);
    // Minutes are zero-padded to two digits only in the hours form.
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(mins, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 min").arg(mins);
}

COpenEventsWindow::COpenEventsWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("openEventsWindow"));
    setWindowTitle(QStringLiteral("Open Events"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Filter:"));
    filter_ = new QLineEdit;
    filter_->setClearButtonEnabled(true);
    filter_->setPlaceholderText(QStringLiteral("Severity, instance, type..."));
    label->setBuddy(filter_);
    top->addWidget(label);
    top->addWidget(filter_, 1);
    count_ = new QLabel;
    top->addWidget(count_);
    layout->addLayout(top);

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels({QStringLiteral("Severity"), QStringLiteral("Start"),
                                       QStringLiteral("Age"), QStringLiteral("Instance"),
                                       QStringLiteral("Type"), QStringLiteral("Event ID")});
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(kSortRole);
    // Column -1 makes the fixed-string filter match text in any column, ignoring case.
    proxy_->setFilterKeyColumn(-1);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    table_ = new QTableView;
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setSectionResizeMode(kInstance, QHeaderView::Stretch);
    // The sort role holds the numeric priority, so higher priority numbers come first at the
    // start.
    table_->sortByColumn(kSeverity, Qt::DescendingOrder);
    layout->addWidget(table_, 1);
    connect(filter_, &QLineEdit::textChanged, this, &COpenEventsWindow::SetFilter);
    // Return or a double click: the event's journal.
    connect(table_, &QTableView::activated, this, [this] {
        if (const EventRecord* e = CurrentEvent()) Q_EMIT openRequested(*e);
    });

    auto* bottom = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("&Open Journal"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    open->setAutoDefault(false);
    bottom->addWidget(open);
    bottom->addStretch();
    bottom->addWidget(close);
    layout->addLayout(bottom);
    connect(open, &QPushButton::clicked, this, [this] {
        if (const EventRecord* e = CurrentEvent()) Q_EMIT openRequested(*e);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(900, 360);
}

// Rebuilds every row from scratch. The current event is remembered first, because removing the
// rows drops the current index.
void COpenEventsWindow::SetEvents(const std::vector<EventRecord>& events, std::time_t now) {
    // The row the user is on stays current across the update.
    const EventRecord* current = CurrentEvent();
    // -1 means no row was current; in that case the first sorted row becomes current below.
    const std::int32_t currentId = current ? current->eventId : -1;
    // Items store indices into this copy, so it must stay unchanged until the next SetEvents.
    events_ = events;
    model_->removeRows(0, model_->rowCount());
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const EventRecord& e = events_[i];
        QList<QStandardItem*> row;
        // Every item of a row gets the same record index, so any column of the current row
        // resolves to the record.
        auto add = [&](const QString& text, const QVariant& sort) {
            auto* item = new QStandardItem(text);
            item->setData(static_cast<int>(i), kEventIndexRole);
            item->setData(sort, kSortRole);
            // Word wrap is off, so the tooltip shows the whole text when a column is too narrow.
            item->setToolTip(text);
            row << item;
        };
        const std::time_t start = LocalTimeOf(e.startTime);
        add(Text(SeverityText(e.priority)), e.priority);
        // Start sorts by the raw 14-digit string, which orders by time because its width is fixed,
        // while the formatted text is what is shown.
        add(Text(e.startTimeText), Text(e.startTime));
        // Age sorts by elapsed seconds; an unreadable start sorts as 0, among the newest events.
        add(EventAgeText(e.startTime, now), static_cast<qlonglong>(start < 0 ? 0 : now - start));
        const QString where = Text(e.label1) + QStringLiteral(" | ") + Text(e.label2);
        // Lowercase sort keys make the text columns sort without regard to case.
        add(where, where.toLower());
        // Shows "text4 (type)", or just the type number when text4 is empty.
        const QString type = Text(e.text4).isEmpty()
                                 ? QString::number(e.eventType)
                                 : QStringLiteral("%1 (%2)").arg(Text(e.text4)).arg(e.eventType);
        add(type, type.toLower());
        add(QString::number(e.eventId), e.eventId);
        model_->appendRow(row);
    }
    // Sorts again after the rebuild, using the column and order the user last chose.
    proxy_->sort(proxy_->sortColumn(), proxy_->sortOrder());
    table_->resizeColumnsToContents();
    // Walks the proxy rows in their sorted and filtered order. If the remembered event is gone or
    // hidden by the filter, no row is made current.
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const int n = proxy_->index(r, 0).data(kEventIndexRole).toInt();
        if (events_[n].eventId == currentId || (currentId < 0 && r == 0)) {
            table_->setCurrentIndex(proxy_->index(r, 0));
            break;
        }
    }
    // Counts all events, including those hidden by the filter.
    count_->setText(QStringLiteral("%1 open").arg(events_.size()));
}

void COpenEventsWindow::SetFilter(const QString& text) {
    // When called from outside, this updates the line edit, whose textChanged calls SetFilter
    // again with equal text; the comparison then stops the loop.
    if (filter_->text() != text) filter_->setText(text);
    proxy_->setFilterFixedString(text);
    // If the filter left no current row, the first visible row becomes current, so Open Journal
    // has a target.
    if (!table_->currentIndex().isValid() && proxy_->rowCount() > 0)
        table_->setCurrentIndex(proxy_->index(0, 0));
}

const EventRecord* COpenEventsWindow::CurrentEvent() const {
    const QModelIndex i = table_->currentIndex();
    if (!i.isValid()) return nullptr;
    const int n = i.data(kEventIndexRole).toInt();
    // Returns null for an index outside events_.
    return n >= 0 && static_cast<std::size_t>(n) < events_.size() ? &events_[n] : nullptr;
}

}  // namespace torvin
