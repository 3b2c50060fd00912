// The sticky-note windows: the create dialog ("Create Sticky Note": metric, chart time, user,
// e-mail address, created on, the note's text; view-only for a note that exists) and the list
// window ("Sticky Notes", a sortable table of the notes of a device, an object or a metric).
// Saving is the owner's: OK checks the text and the time, then asks (submitted()).
#pragma once

#include <QDialog>
#include <ctime>
#include <string>
#include <vector>

#include "events/compliance_journal.h"
#include "tree/tree_view_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace torvin {

class CStickyNoteDialog : public QDialog {
    Q_OBJECT
  public:
    struct Fields {
        QString metric;     // the item the note hangs on
        QString chartTime;  // "MM/DD/YYYY HH:MM:SS"
        QString user;
        QString email;
        QString createdOn;
        QString text;
    };
    // `viewOnly`: an existing note, shown; OK just closes.
    CStickyNoteDialog(const Fields& fields, bool viewOnly, QWidget* parent = nullptr);

    bool ViewOnly() const { return viewOnly_; }
    // After a successful check: the note's plain text and its time.
    const std::string& NoteText() const { return noteText_; }
    const std::tm& NoteTime() const { return noteTime_; }
    void SetPosting();
    void Finish();
    void PostFailed(const QString& why);
    QString Message() const;

    QPlainTextEdit* TextBox() const { return text_; }
    QLineEdit* ChartTime() const { return chartTime_; }

  Q_SIGNALS:
    void submitted();

  protected:
    void done(int result) override;

  private:
    bool viewOnly_;
    bool posting_ = false;
    bool finishing_ = false;
    std::string noteText_;
    std::tm noteTime_{};
    QLineEdit* chartTime_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* ok_ = nullptr;
};

class CStickyNoteListWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CStickyNoteListWindow(QWidget* parent = nullptr);

    // The notes of the item `node`.
    void SetNotes(NodeKey node, StickyNoteTarget target, std::vector<StickyNoteRecord> notes);
    NodeKey Node() const { return node_; }
    StickyNoteTarget Target() const { return target_; }
    const std::vector<StickyNoteRecord>& Notes() const { return notes_; }
    // The note of the table's current row, if any.
    const StickyNoteRecord* CurrentNote() const;
    QTableView* Table() const { return table_; }
    QStandardItemModel* Model() const { return model_; }

  Q_SIGNALS:
    void newRequested();
    void viewRequested(const StickyNoteRecord& note);
    void deleteRequested(const StickyNoteRecord& note);

  private:
    NodeKey node_ = kNoNodeKey;
    StickyNoteTarget target_ = StickyNoteTarget::Instance;
    std::vector<StickyNoteRecord> notes_;
    QStandardItemModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace torvin
