// The events on the desktop (UI thread): the one event journal window (its supplier-delivery
// mode included) fed by the connection thread's journal load, the note dialogs that post to
// it, the sticky-note list and dialog, and the open-events list.
//
// Opening an event: the connection thread names it (the tree's "Edit Last Event", a chart's
// event, the automatic opening's offer, the open-events list); the handler asks for its
// journal (IConnectionControl::RequestEventJournal) and shows the window when the journal
// arrives. Only then is the event reported shown (ComplianceEventShown), so an offer that could
// not be shown is offered again. While the window is open the automatic tree refresh is off
// and the connection knows a compliance window is showing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "connection/connection_control.h"
#include "gui/events/events_host_handler.h"

class QWidget;

namespace torvin {

class CCommandsHandler;
class CEventJournalWindow;
class CNoteDialog;
class COpenEventsWindow;
class CStickyNoteDialog;
class CStickyNoteListWindow;
class IConfirmation;
class IJournalPrinter;
class IJournalMailer;

class CEventsHandler : public QObject, public IEventsHostHandler {
    Q_OBJECT
  public:
    // `tell` shows a line in the tree window's status line; `commands` reports what became of
    // the windows' own commands; `confirmation` asks before a sticky note is deleted.
    CEventsHandler(std::function<void(const QString&)> tell, CCommandsHandler& commands,
                   IConfirmation& confirmation, QObject* parent = nullptr);
    ~CEventsHandler() override;

    void SetControl(IConnectionControl* control) { control_ = control; }
    // The clock of the local journal entries and the open events' ages (tests set one).
    std::function<std::time_t()> clock = [] { return std::time(nullptr); };
    // Where "Save..." writes: asks for a file name ("" cancels). Unset: a file dialog.
    std::function<QString(const QString& proposed)> chooseSaveFile;
    // Where the journal prints and mails (tests set fakes; unset: a print preview, xdg-email).
    void SetPrinter(IJournalPrinter* printer) { printer_ = printer; }
    void SetMailClient(IJournalMailer* mail) { mail_ = mail; }
    // Where a journal is saved before it is mailed (empty: the program's data folder).
    QString mailFolder;
    // Quit: every window closes, none opens again.
    void Quit();

    // Asks for the journal of `event` and shows it (replacing the event shown, if any).
    void OpenEvent(const EventRecord& event, NodeKey instance, const TreeItemDetails& details);
    // The open-events list, raised when it is open.
    void ShowOpenEvents();
    // A new sticky note on `node` at `chartTime` ("MM/DD/YYYY HH:MM:SS", from a chart's plot
    // menu): the create dialog over `parent`. Once saved, the list reads the notes again when
    // it shows `node`, and stickyNoteSaved tells the charts.
    void CreateStickyNote(NodeKey node, const QString& chartTime, QWidget* parent);
    int OpenEventCount() const { return static_cast<int>(openEvents_.size()); }
    const std::vector<EventRecord>& OpenEvents() const { return openEvents_; }

    // The windows, when open (tests, screenshots).
    CEventJournalWindow* JournalWindow() const;
    CNoteDialog* NoteDialog() const;
    CStickyNoteListWindow* StickyList() const;
    CStickyNoteDialog* StickyDialog() const;
    COpenEventsWindow* OpenEventsWindow() const;

    // IEventsHostHandler
    void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog, NodeKey instance,
                           const TreeItemDetails& details) override;
    void OnComplianceOffer(const EventRecord& event, ComplianceDialogKind dialog, NodeKey instance,
                           const TreeItemDetails& details) override;
    void OnComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal, bool ok,
                             const std::string& text) override;
    void OnOpenEvents(const std::vector<EventRecord>& events) override;
    void OnStickyNotes(NodeKey node, StickyNoteTarget target,
                       const std::vector<StickyNoteRecord>& notes) override;
    void OnEventJournal(const EventRecord& event, bool ok, const std::string& text) override;

  Q_SIGNALS:
    // The journal window shows (or shows anew) the event `eventId`.
    void journalShown(int eventId);
    // The number of open events changed (after a group load).
    void openEventCountChanged(int count);
    // A sticky note on `node` was saved (the charts of the node show their markers anew).
    void stickyNoteSaved(NodeKey node);

  private:
    struct Pending {
        EventRecord event;
        NodeKey instance = kNoNodeKey;
        TreeItemDetails details;
        bool offer = false;   // the automatic opening's
        bool reload = false;  // the window's own event, read again after a post
    };
    void RequestJournal(Pending pending);
    void ShowJournal(const ComplianceJournalState& state, const Pending& pending);
    void JournalClosed();
    void OpenNoteDialog(bool compliance);
    void PostNote();
    void PostDelivery();
    void ReloadJournal();
    void CopyJournal();
    void SaveJournal();
    void PrintJournal();
    void MailJournal();
    void SendMailWhenSaved(std::int32_t eventId, const QString& path, const QString& subject,
                           int tries);
    void OpenStickyDialog(const StickyNoteRecord* note);
    void SaveStickyNote();
    void DeleteStickyNote(const StickyNoteRecord& note);
    // The outcome's text for a dialog that keeps its text.
    static QString FailureText(const CommandOutcome& outcome, const QString& what);

    std::function<void(const QString&)> tell_;
    CCommandsHandler& commands_;
    IConfirmation& confirmation_;
    IConnectionControl* control_ = nullptr;
    IJournalPrinter* printer_ = nullptr;
    IJournalMailer* mail_ = nullptr;
    std::unique_ptr<IJournalPrinter> ownPrinter_;
    std::unique_ptr<IJournalMailer> ownMail_;
    bool quitting_ = false;
    std::map<std::int32_t, Pending> pending_;  // by event id, waiting for their journal
    std::vector<EventRecord> openEvents_;
    QPointer<CEventJournalWindow> journal_;
    QPointer<CNoteDialog> noteDialog_;
    QPointer<CStickyNoteListWindow> stickyList_;
    QPointer<CStickyNoteDialog> stickyDialog_;
    NodeKey stickyNode_ = kNoNodeKey;  // the item the open sticky-note dialog is about
    QPointer<COpenEventsWindow> openEventsWindow_;
};

}  // namespace torvin
