// The event journal window and its supplier-delivery variant: one modeless window that takes
// the mode of the event it shows. It shows the event's fields, the procedures pane (the
// recommended corrective actions), the actions already taken and the journal; a delivery also
// shows its shipment, the resolution, the three manual temperatures and a comment, which OK
// posts. The journal arrives whole from the connection thread (ComplianceJournalState); the
// window never talks to the server itself.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

#include "events/compliance_journal.h"
#include "tree/tree_view_model.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace torvin {

class CEventJournalWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CEventJournalWindow(QWidget* parent = nullptr);

    // Shows the journal `state` of the event on the tree item `instance` (kNoNodeKey when the
    // tree lacks it; `details` its fields then). A journal of the event already shown keeps
    // the procedures pane and what the user typed in the delivery fields.
    void SetJournal(const ComplianceJournalState& state, NodeKey instance,
                    const TreeItemDetails& details);
    const ComplianceJournalState& State() const { return state_; }
    const EventRecord& Event() const { return state_.event; }
    ComplianceWindow Kind() const { return state_.kind; }
    NodeKey Instance() const { return instance_; }
    const TreeItemDetails& InstanceDetails() const { return details_; }
    bool HasJournal() const { return loaded_; }

    // The fields named "actionsTaken", "notes" and "endTime"; any other name reads empty and
    // writes nothing.
    std::string GetField(std::string_view name) const;
    void SetField(std::string_view name, std::string_view text);
    // The journal's text as copy, save, print and e-mail use it (with the delivery fields as
    // the window shows them).
    std::string JournalText() const;

    // The procedures pane, shown or hidden by its button.
    void ToggleProcedures();
    const ProceduresPane& Procedures() const { return pane_; }

    // A delivery: what OK posts (the comment, resolution and temperatures now and before).
    SupplierDeliveryInput DeliveryInput() const;
    // A part of the delivery's post was taken: it is the window's new starting point, so OK
    // after a failure of another part does not send it again.
    enum class DeliveryPart { Resolution, Note, Temperatures };
    void DeliveryPartTaken(DeliveryPart part);
    // While a post of this window is on its way its buttons wait; `status` says why.
    void SetBusy(bool busy, const QString& status = {});
    void SetStatus(const QString& status);
    QString Status() const;
    // Closes without asking again (after the delivery's post went through).
    void CloseNow();

    // For tests and the keyboard: the widgets.
    QPushButton* NotesButton() const { return notesButton_; }
    QPushButton* AddNoteButton() const { return addNoteButton_; }
    QPushButton* ProceduresButton() const { return proceduresButton_; }
    QPlainTextEdit* Comment() const { return comment_; }
    QLineEdit* Temperature(int i) const { return temps_[i]; }
    QButtonGroup* Resolution() const { return resolution_; }

  Q_SIGNALS:
    void notesRequested();     // "Notes and Actions..."
    void addNoteRequested();   // "Add Note..."
    void deliveryConfirmed();  // OK of a delivery
    void copyRequested();
    void saveRequested();
    void printRequested();
    void mailRequested();

  protected:
    void done(int result) override;

  private:
    void ShowState();
    void ShowMode();

    ComplianceJournalState state_;
    NodeKey instance_ = kNoNodeKey;
    TreeItemDetails details_;
    ProceduresPane pane_;
    bool loaded_ = false;
    bool busy_ = false;
    bool closing_ = false;

    QGroupBox* shipmentBox_ = nullptr;
    QLabel* shipment_ = nullptr;
    QLineEdit* instanceLabel_ = nullptr;
    QLineEdit* severity_ = nullptr;
    QLineEdit* startTime_ = nullptr;
    QLineEdit* endTime_ = nullptr;
    QGroupBox* deliveryBox_ = nullptr;
    QButtonGroup* resolution_ = nullptr;
    QLineEdit* temps_[3] = {nullptr, nullptr, nullptr};
    QPlainTextEdit* comment_ = nullptr;
    QPushButton* proceduresButton_ = nullptr;
    QPlainTextEdit* procedures_ = nullptr;
    QLabel* actionsLabel_ = nullptr;
    QPlainTextEdit* actionsTaken_ = nullptr;
    QPlainTextEdit* journal_ = nullptr;
    QPushButton* notesButton_ = nullptr;
    QPushButton* addNoteButton_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace torvin
