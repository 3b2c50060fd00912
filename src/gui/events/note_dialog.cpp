/*
 * Builds the notes dialog in one of two modes. Compliance notes have a capped comment and, for
 * each action box, a temperature and two case counts. A plain note has an out-of-service check box
 * and no values. AddNote and ComplianceNotes read the widgets into the input of their mode. OK
 * does not close: done emits submitted, the caller calls SetPosting, and then Finish closes the
 * dialog or PostFailed returns it for editing. posting_ and finishing_ let done tell these cases
 * apart.
 */
#include "gui/events/note_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/text.h"

namespace torvin {

namespace {

// What each value box holds, in the order of ActionValues.
const char* const kValueNames[3] = {"Temperature", "# of Cases Accepted", "# of Cases Rejected"};

}  // namespace

// `boxes` may hold fewer than kActionBoxes entries, and the missing rows are built hidden; a
// `severity` outside 1 to 4 selects the first level.
CNoteDialog::CNoteDialog(Mode mode, std::int32_t eventId, std::int32_t severity,
                         std::vector<ActionBox> boxes, bool outOfService, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      eventId_(eventId),
      boxes_(std::move(boxes)),
      nodeOutOfService_(outOfService) {
    setObjectName(QStringLiteral("noteDialog"));
    const bool compliance = mode == Mode::ComplianceNotes;
    setWindowTitle(compliance ? QStringLiteral("Notes and Actions for Event ID=%1").arg(eventId)
                              : QStringLiteral("Notes and Actions"));
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(QStringLiteral("Enter a comment here:")));
    comment_ = new QPlainTextEdit;
    comment_->setTabChangesFocus(true);
    comment_->setMinimumHeight(comment_->fontMetrics().lineSpacing() * 5 + 12);
    layout->addWidget(comment_, 1);
    if (compliance) {
        // The comment holds at most kCommentLimit characters; typing or pasting past it is cut.
        connect(comment_, &QPlainTextEdit::textChanged, this, [this] {
            const QString t = comment_->toPlainText();
            if (static_cast<std::size_t>(t.size()) <= kCommentLimit) return;
            comment_->setPlainText(t.left(static_cast<qsizetype>(kCommentLimit)));
            comment_->moveCursor(QTextCursor::End);
        });
    }

    auto* actionsBox = new QGroupBox(compliance ? QStringLiteral("Take Product Temperatures")
                                                : QStringLiteral("Check all actions taken:"));
    auto* grid = new QGridLayout(actionsBox);
    if (compliance) {
        grid->addWidget(new QLabel(QStringLiteral("Check all actions taken:")), 0, 0);
        for (int v = 0; v < 3; ++v)
            grid->addWidget(new QLabel(QString::fromLatin1(kValueNames[v])), 0, v + 1);
    }
    int row = 1;
    bool anyAction = false;
    for (std::size_t i = 0; i < kActionBoxes; ++i) {
        // Every one of the kActionBoxes rows gets its check box and three value boxes, with or
        // without an ActionBox, so later loops can index them.
        const ActionBox* box = i < boxes_.size() ? &boxes_[i] : nullptr;
        actions_[i] = new QCheckBox(box ? Text(box->label) : QString());
        const bool visible = box && box->visible;
        grid->addWidget(actions_[i], row, 0);
        actions_[i]->setVisible(visible);
        if (box && box->completed) {
            // Done before: shown checked and left as it was.
            actions_[i]->setChecked(true);
            actions_[i]->setEnabled(false);
        }
        for (int v = 0; v < 3; ++v) {
            auto* e = new QLineEdit;
            e->setMaxLength(32);
            // Example: a box labelled "Check" gives the accessible name "Check: Temperature".
            e->setAccessibleName(actions_[i]->text() + QLatin1String(": ") +
                                 QString::fromLatin1(kValueNames[v]));
            values_[i][v] = e;
            // Outside compliance the value boxes exist but are hidden and never laid out;
            // ComplianceNotes and SetEditable still reach them.
            if (!compliance) {
                e->hide();
                continue;
            }
            grid->addWidget(e, row, v + 1);
            e->setVisible(visible);
            if (box && box->completed) {
                // Columns 0, 1 and 2 hold the temperature, accepted and rejected counts, in the
                // order of kValueNames.
                const std::string& stored = v == 0   ? box->values.temp
                                            : v == 1 ? box->values.accepted
                                                     : box->values.rejected;
                e->setText(Text(stored));
                e->setEnabled(false);
            }
        }
        anyAction |= visible;
        ++row;
    }
    // Shown below the last row when no box is visible.
    if (!anyAction)
        grid->addWidget(new QLabel(QStringLiteral("This event recommends no actions.")), row, 0);
    layout->addWidget(actionsBox);

    auto* bottom = new QHBoxLayout;
    // Only a plain note has the out-of-service box; in compliance mode outOfService_ stays null.
    if (!compliance) {
        bottom->addWidget(new QLabel(QStringLiteral("Click here to take device offline:")));
        outOfService_ = new QCheckBox(QStringLiteral("Out of service"));
        outOfService_->setChecked(nodeOutOfService_);
        bottom->addWidget(outOfService_);
        bottom->addSpacing(16);
    }
    bottom->addWidget(new QLabel(QStringLiteral("Severity:")));
    severity_ = new QComboBox;
    // Item data is the level 1 to 4. Example: severity 3 selects index 2, and 0 or 5 selects index
    // 0, level 1.
    for (int level = 1; level <= 4; ++level) severity_->addItem(Text(SeverityText(level)), level);
    severity_->setCurrentIndex(severity >= 1 && severity <= 4 ? severity - 1 : 0);
    bottom->addWidget(severity_);
    bottom->addStretch();
    layout->addLayout(bottom);

    message_ = new QLabel;
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    comment_->setFocus();
}

std::string CNoteDialog::CommentText() const {
    QString t = comment_->toPlainText();
    // The comment leaves in CRLF form: "a\nb" becomes "a\r\nb".
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t.toStdString();
}

std::vector<bool> CNoteDialog::Checked() const {
    std::vector<bool> checked;
    // One entry per given box, capped at kActionBoxes; a completed box reads as checked because it
    // was set so and disabled.
    for (std::size_t i = 0; i < boxes_.size() && i < kActionBoxes; ++i)
        checked.push_back(actions_[i]->isChecked());
    return checked;
}

AddNoteInput CNoteDialog::AddNote() const {
    AddNoteInput in;
    in.freeText = CommentText();
    in.severity = severity_->currentData().toInt();
    in.boxes = boxes_;
    in.checked = Checked();
    // Passes both the box's state and the state at opening, so the caller can see a change;
    // compliance mode has no box and passes the opening state for both.
    in.outOfServiceBox = outOfService_ ? outOfService_->isChecked() : nodeOutOfService_;
    in.nodeOutOfService = nodeOutOfService_;
    return in;
}

ComplianceNotesInput CNoteDialog::ComplianceNotes() const {
    ComplianceNotesInput in;
    in.freeText = CommentText();
    in.severity = severity_->currentData().toInt();
    in.boxes = boxes_;
    in.checked = Checked();
    // One trimmed ActionValues per given box, in the same order and count as Checked.
    for (std::size_t i = 0; i < boxes_.size() && i < kActionBoxes; ++i) {
        ActionValues v;
        v.temp = values_[i][0]->text().trimmed().toStdString();
        v.accepted = values_[i][1]->text().trimmed().toStdString();
        v.rejected = values_[i][2]->text().trimmed().toStdString();
        in.values.push_back(std::move(v));
    }
    return in;
}

void CNoteDialog::SetEditable(bool editable) {
    comment_->setReadOnly(!editable);
    for (std::size_t i = 0; i < boxes_.size() && i < kActionBoxes; ++i) {
        const bool completed = boxes_[i].completed;
        // Completed boxes and their values stay disabled even when `editable` is true.
        actions_[i]->setEnabled(editable && !completed);
        for (QLineEdit* e : values_[i]) e->setEnabled(editable && !completed);
    }
    if (outOfService_) outOfService_->setEnabled(editable);
    severity_->setEnabled(editable);
    ok_->setEnabled(editable);
    // Cancel is disabled as well, so a post under way cannot be dismissed through it.
    cancel_->setEnabled(editable);
}

void CNoteDialog::SetPosting() {
    posting_ = true;
    SetEditable(false);
    message_->setText(QStringLiteral("Posting the note..."));
}

void CNoteDialog::Finish() {
    posting_ = false;
    // finishing_ lets the Accepted result through the override, and it is reset right after.
    finishing_ = true;
    QDialog::done(QDialog::Accepted);
    finishing_ = false;
}

void CNoteDialog::PostFailed(const QString& why) {
    posting_ = false;
    // The user's text is kept, so OK can be pressed again to retry.
    SetEditable(true);
    message_->setText(why);
    comment_->setFocus();
}

QString CNoteDialog::Message() const {
    return message_->text();
}

void CNoteDialog::done(int result) {
    // While the post is on its way the dialog stays: its answer may still need the text.
    if (posting_) return;
    // An OK that Finish did not send becomes submitted and leaves the dialog open, while a reject
    // closes it.
    if (result == QDialog::Accepted && !finishing_) {
        Q_EMIT submitted();
        return;
    }
    QDialog::done(result);
}

}  // namespace torvin
