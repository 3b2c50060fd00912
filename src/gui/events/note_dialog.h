// The two note dialogs of a compliance event: the add-note dialog ("Notes and Actions": a
// comment, the action boxes, the out-of-service box, a severity) and the compliance notes
// dialog ("Notes and Actions for Event ID=%d": a comment of at most 5000 characters, the action
// boxes each with a temperature and the cases accepted and rejected, a severity). OK does not
// close the dialog: it asks its owner to post (submitted()); the owner closes it once the
// server took the note (Finish) or keeps it open with the text and says why (PostFailed).
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "events/compliance_journal.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace torvin {

class CNoteDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Mode { AddNote, ComplianceNotes };

    // `boxes` label the action boxes (ActionBoxesFor); `severity` is the event's priority
    // (1 to 4) chosen first; `outOfService` the instance's state (add-note dialog).
    CNoteDialog(Mode mode, std::int32_t eventId, std::int32_t severity,
                std::vector<ActionBox> boxes, bool outOfService, QWidget* parent = nullptr);

    Mode DialogMode() const { return mode_; }
    std::int32_t EventId() const { return eventId_; }
    // What the user entered, for BuildAddNote / BuildComplianceNotes (the window's fields, the
    // time and the user name are the owner's to add).
    AddNoteInput AddNote() const;
    ComplianceNotesInput ComplianceNotes() const;

    // The post is on its way: the dialog waits (its fields read-only) and says so.
    void SetPosting();
    // The server took the note: the dialog closes.
    void Finish();
    // Nothing was saved: the dialog stays open with what the user typed, and says why.
    void PostFailed(const QString& why);
    QString Message() const;

    // For tests and the keyboard.
    QPlainTextEdit* Comment() const { return comment_; }
    QCheckBox* Action(std::size_t i) const { return actions_[i]; }
    QLineEdit* Value(std::size_t i, int which) const { return values_[i][which]; }
    QCheckBox* OutOfService() const { return outOfService_; }
    QComboBox* SeverityBox() const { return severity_; }
    QPushButton* OkButton() const { return ok_; }

  Q_SIGNALS:
    void submitted();

  protected:
    void done(int result) override;

  private:
    std::string CommentText() const;
    std::vector<bool> Checked() const;
    void SetEditable(bool editable);

    Mode mode_;
    std::int32_t eventId_;
    std::vector<ActionBox> boxes_;
    bool nodeOutOfService_;
    bool posting_ = false;
    bool finishing_ = false;
    QPlainTextEdit* comment_ = nullptr;
    std::array<QCheckBox*, kActionBoxes> actions_{};
    std::array<std::array<QLineEdit*, 3>, kActionBoxes> values_{};
    QCheckBox* outOfService_ = nullptr;
    QComboBox* severity_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace torvin
