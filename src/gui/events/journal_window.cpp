/*
 * Builds the journal window's widgets once and fills them from the ComplianceJournalState that
 * SetJournal hands in. ShowMode picks which widgets a supplier delivery or another event shows,
 * and ShowState copies the state's text into them. The window keeps its own copy, state_, which
 * GetField, SetField and JournalText read and change. DeliveryInput compares the delivery widgets
 * against state_, and DeliveryPartTaken moves accepted values into it. Stored text uses CRLF line
 * breaks and the boxes use LF, converted by Shown and Kept. The done override holds the window
 * open while busy and turns a delivery's OK into deliveryConfirmed, leaving the close to CloseNow.
 */
#include "gui/events/journal_window.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "events/note_markup.h"
#include "gui/text.h"

namespace torvin {

namespace {

std::string Std(const QString& s) {
    return s.toStdString();
}

// The journal keeps the server's line breaks; the boxes show plain ones.
QString Shown(std::string_view s) {
    // Example: "a\r\nb" shows as "a\nb", and Kept turns it back into "a\r\nb".
    QString t = Text(s);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

std::string Kept(const QString& shown) {
    QString t = shown;
    // Every LF becomes CRLF, so text that went through Shown returns in the journal's form.
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return Std(t);
}

QLineEdit* ReadOnlyLine() {
    auto* e = new QLineEdit;
    e->setReadOnly(true);
    return e;
}

QPlainTextEdit* ReadOnlyBox(int lines) {
    auto* e = new QPlainTextEdit;
    e->setReadOnly(true);
    // Tall enough for `lines` lines of the box's font plus 12 pixels; with a 15-pixel line spacing
    // and 8 lines that is 132.
    e->setMinimumHeight(e->fontMetrics().lineSpacing() * lines + 12);
    return e;
}

}  // namespace

CEventJournalWindow::CEventJournalWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("eventJournalWindow"));
    // Modeless: the rest of the program stays usable while the journal is open.
    setModal(false);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    // A delivery's shipment, above the event's own fields.
    shipmentBox_ = new QGroupBox(QStringLiteral("Shipment"));
    shipment_ = new QLabel;
    shipment_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shipment_->setWordWrap(true);
    (new QVBoxLayout(shipmentBox_))->addWidget(shipment_);
    layout->addWidget(shipmentBox_);

    auto* form = new QFormLayout;
    instanceLabel_ = ReadOnlyLine();
    severity_ = ReadOnlyLine();
    startTime_ = ReadOnlyLine();
    endTime_ = ReadOnlyLine();
    form->addRow(QStringLiteral("Instance:"), instanceLabel_);
    form->addRow(QStringLiteral("Severity:"), severity_);
    form->addRow(QStringLiteral("Start Time:"), startTime_);
    form->addRow(QStringLiteral("End Time:"), endTime_);
    layout->addLayout(form);

    // A delivery: the resolution, the manual temperatures and a comment, posted by OK.
    deliveryBox_ = new QGroupBox(QStringLiteral("Delivery"));
    auto* delivery = new QFormLayout(deliveryBox_);
    // Button ids 1 to 3 are the resolution codes: SetJournal checks the button whose id equals
    // state_.resolution, and DeliveryInput reads checkedId back.
    resolution_ = new QButtonGroup(this);
    auto* resolutionRow = new QHBoxLayout;
    const char* const names[] = {"&Accepted", "&Pending", "&Rejected"};
    for (int code = 1; code <= 3; ++code) {
        auto* b = new QRadioButton(QString::fromLatin1(names[code - 1]));
        resolution_->addButton(b, code);
        resolutionRow->addWidget(b);
    }
    resolutionRow->addStretch();
    delivery->addRow(QStringLiteral("Resolution:"), resolutionRow);
    for (int i = 0; i < 3; ++i) {
        temps_[i] = new QLineEdit;
        temps_[i]->setMaxLength(32);
        delivery->addRow(QStringLiteral("Manual Temp %1:").arg(i + 1), temps_[i]);
    }
    comment_ = new QPlainTextEdit;
    comment_->setTabChangesFocus(true);
    comment_->setMinimumHeight(comment_->fontMetrics().lineSpacing() * 3 + 12);
    delivery->addRow(QStringLiteral("Comment:"), comment_);
    layout->addWidget(deliveryBox_);

    proceduresButton_ = new QPushButton;
    // Not auto-default, so this button does not become the one Enter presses.
    proceduresButton_->setAutoDefault(false);
    connect(proceduresButton_, &QPushButton::clicked, this, &CEventJournalWindow::ToggleProcedures);
    auto* proceduresRow = new QHBoxLayout;
    proceduresRow->addWidget(new QLabel(QStringLiteral("Recommended Corrective Actions")));
    proceduresRow->addStretch();
    proceduresRow->addWidget(proceduresButton_);
    layout->addLayout(proceduresRow);
    procedures_ = ReadOnlyBox(4);
    // The fixed height matches kPaneHeight, so showing or hiding the pane changes the window's
    // height by exactly the amount it is resized by elsewhere.
    procedures_->setFixedHeight(ProceduresPane::kPaneHeight);
    procedures_->setVisible(false);
    layout->addWidget(procedures_);

    actionsLabel_ = new QLabel(QStringLiteral("Actions Already Taken:"));
    layout->addWidget(actionsLabel_);
    actionsTaken_ = ReadOnlyBox(3);
    // Stretch factors 1 here and 3 for the journal share extra height between the two boxes in
    // that ratio.
    layout->addWidget(actionsTaken_, 1);
    layout->addWidget(new QLabel(QStringLiteral("Event Journal:")));
    journal_ = ReadOnlyBox(8);
    // No wrapping and a fixed-pitch font keep the journal's columns aligned.
    journal_->setLineWrapMode(QPlainTextEdit::NoWrap);
    journal_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(journal_, 3);

    // The journal's own commands, then the note dialogs.
    auto* tools = new QHBoxLayout;
    // Each tool button only emits the given signal; copying, saving, printing and mailing are done
    // by whoever listens.
    auto tool = [&](const QString& text, void (CEventJournalWindow::*signal)()) {
        auto* b = new QPushButton(text);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, signal);
        tools->addWidget(b);
        return b;
    };
    notesButton_ =
        tool(QStringLiteral("&Notes and Actions..."), &CEventJournalWindow::notesRequested);
    addNoteButton_ = tool(QStringLiteral("A&dd Note..."), &CEventJournalWindow::addNoteRequested);
    tools->addStretch();
    tool(QStringLiteral("Cop&y"), &CEventJournalWindow::copyRequested);
    tool(QStringLiteral("&Save..."), &CEventJournalWindow::saveRequested);
    tool(QStringLiteral("Pri&nt..."), &CEventJournalWindow::printRequested);
    tool(QStringLiteral("&E-mail..."), &CEventJournalWindow::mailRequested);
    layout->addLayout(tools);

    auto* bottom = new QHBoxLayout;
    status_ = new QLabel;
    status_->setWordWrap(true);
    bottom->addWidget(status_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    cancelButton_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    // Until SetJournal runs, ShowMode works from the default-constructed state_.
    proceduresButton_->setText(QString::fromLatin1(pane_.ButtonText()));
    ShowMode();
    // At least 640 by 560 pixels, and larger if the layout asks for more.
    resize(sizeHint().expandedTo(QSize(640, 560)));
}

void CEventJournalWindow::SetJournal(const ComplianceJournalState& state, NodeKey instance,
                                     const TreeItemDetails& details) {
    // Compared before state_ is overwritten; loaded_ makes the first journal always count as a new
    // event.
    const bool sameEvent = loaded_ && state.event.eventId == state_.event.eventId;
    state_ = state;
    instance_ = instance;
    details_ = details;
    loaded_ = true;
    setWindowTitle(QStringLiteral("Compliance Journal for Event ID=%1").arg(state_.event.eventId));
    // A new event resets the delivery fields from the state, while the same event arriving again
    // keeps what the user typed.
    if (!sameEvent) {
        // An exclusive group keeps one button checked, so exclusivity is switched off to clear
        // them all. A resolution of 0, or any id without a button, leaves none checked.
        resolution_->setExclusive(false);
        for (QAbstractButton* b : resolution_->buttons()) b->setChecked(false);
        resolution_->setExclusive(true);
        if (QAbstractButton* b = resolution_->button(state_.resolution)) b->setChecked(true);
        for (int i = 0; i < 3; ++i) temps_[i]->setText(Text(state_.temps[i]));
        comment_->clear();
    }
    ShowMode();
    ShowState();
    // The procedures show once by themselves, at the first journal of the program's life.
    if (pane_.ExpandOnFirstOpen()) {
        procedures_->setVisible(true);
        proceduresButton_->setText(QString::fromLatin1(pane_.ButtonText()));
        // The window grows by the pane's height so the other boxes keep their size.
        resize(width(), height() + ProceduresPane::kPaneHeight);
    }
}

void CEventJournalWindow::ShowMode() {
    const bool delivery = state_.kind == ComplianceWindow::SupplierDelivery;
    // The shipment box needs a delivery with at least one shipment; the note and action widgets
    // belong only to other events.
    shipmentBox_->setVisible(delivery && !state_.shipments.empty());
    deliveryBox_->setVisible(delivery);
    addNoteButton_->setVisible(!delivery);
    notesButton_->setVisible(!delivery);
    actionsLabel_->setVisible(!delivery);
    actionsTaken_->setVisible(!delivery);
    // Outside a delivery there is nothing to post, so OK reads Close and Cancel is hidden.
    okButton_->setText(delivery ? QStringLiteral("OK") : QStringLiteral("Close"));
    cancelButton_->setVisible(delivery);
}

void CEventJournalWindow::ShowState() {
    instanceLabel_->setText(Text(state_.instanceLabel));
    severity_->setText(Text(state_.severity));
    startTime_->setText(Text(state_.startTime));
    endTime_->setText(Text(state_.endTime));
    procedures_->setPlainText(Shown(state_.recommendation));
    actionsTaken_->setPlainText(Shown(state_.actionsTaken));
    journal_->setPlainText(Shown(state_.notes));
    if (!state_.shipments.empty()) {
        // Only the first shipment is shown. With no shipments the label keeps its earlier text,
        // but ShowMode hides its box.
        const ShipmentRecord& s = state_.shipments.front();
        shipment_->setText(QStringLiteral("PO # %1\nSupplier:\t%2 - %3\nDistributor:\t%4 - %5\n"
                                          "Customer:\t%6")
                               .arg(Text(s.poNumber), Text(s.supplier1), Text(s.supplier2),
                                    Text(s.distributor1), Text(s.distributor2), Text(s.customer)));
    }
}

std::string CEventJournalWindow::GetField(std::string_view name) const {
    // Multi-line fields come back in the stored CRLF form.
    if (name == "actionsTaken") return Kept(actionsTaken_->toPlainText());
    if (name == "notes") return Kept(journal_->toPlainText());
    if (name == "endTime") return Std(endTime_->text());
    return {};
}

void CEventJournalWindow::SetField(std::string_view name, std::string_view text) {
    if (name == "actionsTaken") {
        // The state takes `text` as given; only the box gets the LF form.
        state_.actionsTaken = text;
        actionsTaken_->setPlainText(Shown(text));
    } else if (name == "notes") {
        state_.notes = text;
        journal_->setPlainText(Shown(text));
    } else if (name == "endTime") {
        state_.endTime = text;
        endTime_->setText(Text(text));
    }
}

std::string CEventJournalWindow::JournalText() const {
    // A copy, so adding the widget values leaves state_ untouched; the delivery comment is not
    // added.
    ComplianceJournalState shown = state_;
    if (shown.kind == ComplianceWindow::SupplierDelivery) {
        const SupplierDeliveryInput in = DeliveryInput();
        shown.resolution = in.resolution;
        shown.temps = in.temps;
    }
    // Qualified so the free function is called and not this member.
    return torvin::JournalText(shown);
}

void CEventJournalWindow::ToggleProcedures() {
    // Toggle returns the height change, which the resize below applies to the window.
    const int change = pane_.Toggle();
    procedures_->setVisible(pane_.Shown());
    proceduresButton_->setText(QString::fromLatin1(pane_.ButtonText()));
    resize(width(), height() + change);
}

SupplierDeliveryInput CEventJournalWindow::DeliveryInput() const {
    SupplierDeliveryInput in;
    in.freeText = Kept(comment_->toPlainText());
    in.severity = state_.event.priority;
    // checkedId is -1 when no button is checked, and that becomes 0, no resolution.
    in.resolution = resolution_->checkedId() > 0 ? resolution_->checkedId() : 0;
    // The previous values come from state_, so the post can tell which parts changed.
    in.previousResolution = state_.resolution;
    for (int i = 0; i < 3; ++i) {
        // Temperatures are trimmed, and an empty box gives an empty string.
        in.temps[i] = Std(temps_[i]->text().trimmed());
        in.previousTemps[i] = state_.temps[i];
    }
    return in;
}

// Example: the resolution was taken but the temperatures failed. state_.resolution now equals the
// checked id, so the next DeliveryInput shows the resolution as unchanged while the temperatures
// still differ.
void CEventJournalWindow::DeliveryPartTaken(DeliveryPart part) {
    const SupplierDeliveryInput now = DeliveryInput();
    switch (part) {
        case DeliveryPart::Resolution:
            state_.resolution = now.resolution;
            break;
        case DeliveryPart::Temperatures:
            state_.temps = now.temps;
            break;
        case DeliveryPart::Note:
            // The note has no previous value, and clearing the comment is what keeps it from being
            // posted twice.
            comment_->clear();
            break;
    }
}

void CEventJournalWindow::SetBusy(bool busy, const QString& status) {
    busy_ = busy;
    // The tool buttons and the procedures button stay enabled, so copying or printing works during
    // a post.
    for (QWidget* w : {static_cast<QWidget*>(okButton_), static_cast<QWidget*>(cancelButton_),
                       static_cast<QWidget*>(deliveryBox_), static_cast<QWidget*>(notesButton_),
                       static_cast<QWidget*>(addNoteButton_)})
        w->setEnabled(!busy);
    SetStatus(status);
}

void CEventJournalWindow::SetStatus(const QString& status) {
    status_->setText(status);
}

QString CEventJournalWindow::Status() const {
    return status_->text();
}

void CEventJournalWindow::CloseNow() {
    closing_ = true;
    // closing_ lets the override pass this close through; it is reset so later closes are checked
    // again.
    QDialog::done(QDialog::Accepted);
    closing_ = false;
}

void CEventJournalWindow::done(int result) {
    // A post on its way finishes first: closing now would lose its answer.
    if (busy_ && !closing_) return;
    if (result == QDialog::Accepted && !closing_ &&
        state_.kind == ComplianceWindow::SupplierDelivery) {
        // A delivery's OK does not close; CloseNow ends the window once the post went through.
        Q_EMIT deliveryConfirmed();
        return;
    }
    QDialog::done(result);
}

}  // namespace torvin
