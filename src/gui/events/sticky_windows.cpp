/*
 * Holds the two sticky-note windows. CStickyNoteDialog never closes itself on OK. Its done()
 * override checks the text and chart time, stores them and emits submitted(). The owner is then
 * expected to call SetPosting, followed by Finish or PostFailed. While posting_ is set, done()
 * ignores every close; finishing_ marks the moment Finish closes the dialog. CStickyNoteListWindow
 * builds its table from StickyNoteGrid, where the first row is the header and each later row is a
 * note. Its cells carry the note's index for CurrentNote, and New, View and Delete are passed to
 * the owner as signals.
 */
#include "gui/events/sticky_windows.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/text.h"

namespace torvin {

namespace {

// Makes a field that is shown and selectable but cannot be edited.
QLineEdit* ReadOnlyLine(const QString& text) {
    auto* e = new QLineEdit(text);
    e->setReadOnly(true);
    return e;
}

// Rows keep the index of their note; the time column sorts by the note's 14-digit time.
constexpr int kNoteIndexRole = Qt::UserRole + 1;
constexpr int kSortRole = Qt::UserRole + 2;

}  // namespace

// --- Create Sticky Note ------------------------------------------------------------------------

CStickyNoteDialog::CStickyNoteDialog(const Fields& fields, bool viewOnly, QWidget* parent)
    : QDialog(parent), viewOnly_(viewOnly) {
    setObjectName(QStringLiteral("stickyNoteDialog"));
    setWindowTitle(QStringLiteral("Create Sticky Note"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Metric:"), ReadOnlyLine(fields.metric));
    chartTime_ = new QLineEdit(fields.chartTime);
    // Chart time and text can be edited only when the dialog is creating a new note.
    chartTime_->setReadOnly(viewOnly);
    chartTime_->setPlaceholderText(QStringLiteral("MM/DD/YYYY HH:MM:SS"));
    form->addRow(QStringLiteral("Chart Time:"), chartTime_);
    form->addRow(QStringLiteral("User:"), ReadOnlyLine(fields.user));
    form->addRow(QStringLiteral("E-mail Address:"), ReadOnlyLine(fields.email));
    form->addRow(QStringLiteral("Created On:"), ReadOnlyLine(fields.createdOn));
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Note:")));
    text_ = new QPlainTextEdit(fields.text);
    text_->setReadOnly(viewOnly);
    text_->setTabChangesFocus(true);
    // Sets a minimum of five text lines plus 12 pixels of frame.
    text_->setMinimumHeight(text_->fontMetrics().lineSpacing() * 5 + 12);
    layout->addWidget(text_, 1);
    message_ = new QLabel;
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* buttons = new QDialogButtonBox(
        viewOnly ? QDialogButtonBox::Ok : QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    text_->setFocus();
    resize(sizeHint().expandedTo(QSize(420, 360)));
}

// OK, Cancel and Escape all reach here through accept() or reject().
void CStickyNoteDialog::done(int result) {
    // While a post is pending, every close is ignored, Cancel included, so the dialog stays until
    // Finish or PostFailed.
    if (posting_) return;
    // Only an accept from an editable dialog is checked and sent to the owner; any other result
    // closes as usual.
    if (result == QDialog::Accepted && !viewOnly_ && !finishing_) {
        QString text = text_->toPlainText();
        // Newlines become CRLF before the check and before storing; the list window turns them
        // back into LF for display.
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const StickyNoteSave check =
            CheckStickyNoteSave(text.toStdString(), chartTime_->text().trimmed().toStdString());
        // A non-empty message means the check failed, and the dialog stays open with that message.
        if (!check.message.empty()) {
            // The text stays as typed; nothing is sent.
            message_->setText(Text(check.message));
            return;
        }
        // Tested after CheckStickyNoteSave, so text made only of whitespace is refused here with
        // its own message.
        if (text.trimmed().isEmpty()) {
            message_->setText(QStringLiteral("Enter the note's text."));
            return;
        }
        noteText_ = text.toStdString();
        noteTime_ = check.time;
        // Emits without closing: NoteText and NoteTime now hold what the owner should save.
        Q_EMIT submitted();
        return;
    }
    QDialog::done(result);
}

void CStickyNoteDialog::SetPosting() {
    posting_ = true;
    // Both fields become read-only and OK is disabled, so the text cannot change while it is being
    // posted.
    text_->setReadOnly(true);
    chartTime_->setReadOnly(true);
    ok_->setEnabled(false);
    message_->setText(QStringLiteral("Saving the note..."));
}

// Calls the base done directly, which skips both the check and the posting_ guard. finishing_ is
// true only during that call, so a done(Accepted) that reaches the override meanwhile closes the
// dialog instead of checking again.
void CStickyNoteDialog::Finish() {
    posting_ = false;
    finishing_ = true;
    QDialog::done(QDialog::Accepted);
    finishing_ = false;
}

// Clears the posting state and makes the fields editable again; the typed text is kept so that OK
// can be pressed again.
void CStickyNoteDialog::PostFailed(const QString& why) {
    posting_ = false;
    text_->setReadOnly(false);
    chartTime_->setReadOnly(false);
    ok_->setEnabled(true);
    message_->setText(why);
}

QString CStickyNoteDialog::Message() const {
    return message_->text();
}

// --- Sticky Notes
// ----------------------------------------------------------------------------------

CStickyNoteListWindow::CStickyNoteListWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("stickyNoteList"));
    setWindowTitle(QStringLiteral("Sticky Notes"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    model_ = new QStandardItemModel(this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(kSortRole);
    table_ = new QTableView;
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Unlike the events table, cells wrap here and rows are sized to their contents, so notes with
    // several lines show in full.
    table_->setWordWrap(true);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);
    // Return or a double click shows the note.
    connect(table_, &QTableView::activated, this, [this] {
        if (const StickyNoteRecord* n = CurrentNote()) Q_EMIT viewRequested(*n);
    });

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("&New..."));
    view_ = new QPushButton(QStringLiteral("&View..."));
    delete_ = new QPushButton(QStringLiteral("&Delete"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    // The action buttons do not become the default button when focused.
    for (QPushButton* b : {add, view_, delete_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The signal is forwarded as is; the owner creates the note.
    connect(add, &QPushButton::clicked, this, &CStickyNoteListWindow::newRequested);
    connect(view_, &QPushButton::clicked, this, [this] {
        if (const StickyNoteRecord* n = CurrentNote()) Q_EMIT viewRequested(*n);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (const StickyNoteRecord* n = CurrentNote()) Q_EMIT deleteRequested(*n);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(720, 360);
}

// Replaces the notes and rebuilds the table, including its columns, because the grid's columns
// depend on the target.
void CStickyNoteListWindow::SetNotes(NodeKey node, StickyNoteTarget target,
                                     std::vector<StickyNoteRecord> notes) {
    node_ = node;
    target_ = target;
    notes_ = std::move(notes);
    setWindowTitle(Text(StickyNoteListTitle("Sticky Notes", target_, notes_)));
    // The code reads the grid's first row as the header and row r as notes_[r-1].
    const std::vector<std::vector<std::string>> grid = StickyNoteGrid(target_, notes_);
    // clear() also drops the old header and columns, not only the rows.
    model_->clear();
    QStringList header;
    for (const std::string& h : grid.front()) header << Text(h);
    model_->setHorizontalHeaderLabels(header);
    // The time column is found by its header text.
    const int timeColumn = header.indexOf(QStringLiteral("Time"));
    for (std::size_t r = 1; r < grid.size(); ++r) {
        QList<QStandardItem*> row;
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            QString text = Text(grid[r][c]);
            // Stored CRLF is shown as plain newlines.
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            auto* item = new QStandardItem(text);
            item->setData(static_cast<int>(r - 1), kNoteIndexRole);
            // The Time column sorts by the note's raw time string; the other columns sort by
            // lowercase text.
            item->setData(
                static_cast<int>(c) == timeColumn ? Text(notes_[r - 1].time) : text.toLower(),
                kSortRole);
            item->setToolTip(text);
            row << item;
        }
        model_->appendRow(row);
    }
    // Shows the newest note first, and the first row after this sort becomes current below.
    table_->sortByColumn(timeColumn, Qt::DescendingOrder);
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();
    if (proxy_->rowCount() > 0) table_->setCurrentIndex(proxy_->index(0, 0));
    // View and Delete are disabled for an empty list; their handlers also check for a null note.
    view_->setEnabled(!notes_.empty());
    delete_->setEnabled(!notes_.empty());
}

const StickyNoteRecord* CStickyNoteListWindow::CurrentNote() const {
    const QModelIndex i = table_->currentIndex();
    if (!i.isValid()) return nullptr;
    const int n = i.data(kNoteIndexRole).toInt();
    // Returns null for an index outside notes_.
    return n >= 0 && static_cast<std::size_t>(n) < notes_.size() ? &notes_[n] : nullptr;
}

}  // namespace torvin
