/*
 * Handles the UI-thread side of events: it turns requests to open an event into journal loads,
 * shows each loaded journal in a single reusable window, posts notes, deliveries and sticky notes
 * as queued connection commands, and writes the journal to the clipboard, a file, a printer or
 * mail. A request goes through RequestJournal, which stores a Pending entry keyed by event id.
 * OnComplianceJournal consumes that entry and decides whether ShowJournal may replace what the
 * window shows. Each post queues commands on control_ and reacts when commands_ reports their
 * outcome through OnFinished, with QPointer copies guarding windows that may close in the
 * meantime. SetControl must be called before anything can load or post, and after Quit no request,
 * load or window creation goes further.
 */
#include "gui/events/events_handler.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include "connection/commands/user_commands.h"
#include "events/compliance_journal.h"
#include "events/event_requests.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/events/journal_output.h"
#include "gui/events/journal_window.h"
#include "gui/events/note_dialog.h"
#include "gui/events/open_events_window.h"
#include "gui/events/sticky_windows.h"
#include "gui/text.h"

namespace torvin {

namespace {

using C = ConnectionCommand;
using R = CommandOutcome::Result;

// Returns the broken-down local time by value through the reentrant localtime_r, so callers share
// no static buffer.
std::tm Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// What the server keeps with a delivery's resolution (codes 1 to 3).
const char* ResolutionMessage(std::int32_t code) {
    // Any code outside 1 to 3 yields an empty string, which PostDelivery then sends as the
    // resolution text.
    switch (code) {
        case 1:
            return "Shipment was accepted.";
        case 2:
            return "Shipment is still pending resolution.";
        case 3:
            return "Shipment was rejected.";
        default:
            return "";
    }
}

// Shows a hidden window and brings a buried one to the front with focus, so a repeated request
// reuses the open window instead of making a second one.
void Raise(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace

// commands_ and confirmation_ are held as references, so both objects must outlive the handler.
CEventsHandler::CEventsHandler(std::function<void(const QString&)> tell, CCommandsHandler& commands,
                               IConfirmation& confirmation, QObject* parent)
    : QObject(parent), tell_(std::move(tell)), commands_(commands), confirmation_(confirmation) {}

// Dialogs come before the windows that parent them, so each dialog is deleted before its parent
// could delete it. A QPointer whose object is already gone yields null, and deleting null does
// nothing.
CEventsHandler::~CEventsHandler() {
    for (QWidget* w :
         {static_cast<QWidget*>(noteDialog_.data()), static_cast<QWidget*>(stickyDialog_.data()),
          static_cast<QWidget*>(journal_.data()), static_cast<QWidget*>(stickyList_.data()),
          static_cast<QWidget*>(openEventsWindow_.data())})
        delete w;
}

// Null until the first journal is shown, and null again once the window is destroyed, because
// journal_ is a QPointer.
CEventJournalWindow* CEventsHandler::JournalWindow() const {
    return journal_;
}
CNoteDialog* CEventsHandler::NoteDialog() const {
    return noteDialog_;
}
CStickyNoteListWindow* CEventsHandler::StickyList() const {
    return stickyList_;
}
CStickyNoteDialog* CEventsHandler::StickyDialog() const {
    return stickyDialog_;
}
COpenEventsWindow* CEventsHandler::OpenEventsWindow() const {
    return openEventsWindow_;
}

// Setting quitting_ makes later requests, journal arrivals and sticky-note lists return early.
// Clearing pending_ means a journal already on its way finds no entry. The windows are only hidden
// here; the destructor deletes them.
void CEventsHandler::Quit() {
    quitting_ = true;
    pending_.clear();
    for (QWidget* w :
         {static_cast<QWidget*>(noteDialog_.data()), static_cast<QWidget*>(stickyDialog_.data()),
          static_cast<QWidget*>(journal_.data()), static_cast<QWidget*>(stickyList_.data()),
          static_cast<QWidget*>(openEventsWindow_.data())})
        if (w) w->hide();
}

// --- Opening an event --------------------------------------------------------------------------

void CEventsHandler::OnComplianceEvent(const EventRecord& event, ComplianceDialogKind,
                                       NodeKey instance, const TreeItemDetails& details) {
    // The dialog kind is not used: every compliance event goes to the same journal window.
    OpenEvent(event, instance, details);
}

void CEventsHandler::OnComplianceOffer(const EventRecord& event, ComplianceDialogKind,
                                       NodeKey instance, const TreeItemDetails& details) {
    // The window shows one event at a time: an offer made while it is open waits for the next
    // group load, which offers it again.
    if (journal_ && journal_->isVisible()) return;
    // The offer flag lets OnComplianceJournal refuse to replace an event the user opened while
    // this journal was loading.
    RequestJournal({event, instance, details, true, false});
}

void CEventsHandler::OpenEvent(const EventRecord& event, NodeKey instance,
                               const TreeItemDetails& details) {
    // Neither offer nor reload, so the loaded journal replaces whatever the window shows.
    RequestJournal({event, instance, details, false, false});
}

void CEventsHandler::RequestJournal(Pending pending) {
    // Without control_ nothing can be asked for, so the request is dropped and no message is
    // shown.
    if (quitting_ || !control_) return;
    const std::int32_t id = pending.event.eventId;
    // The event and flag are copied out first because pending is moved into the map on the next
    // lines.
    const EventRecord event = pending.event;
    const bool reload = pending.reload;
    // A second request for the same event id overwrites the first, so only the latest instance,
    // details and flags apply when the journal arrives.
    pending_[id] = std::move(pending);
    control_->RequestEventJournal(event);
    // A reload stays silent because the window already shows this event.
    if (!reload) tell_(QStringLiteral("Loading the journal of event %1...").arg(id));
}

// Matches the journal to its Pending entry by event id. A journal nobody asked for, or one that
// arrives after Quit, is dropped.
void CEventsHandler::OnComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal,
                                         bool ok, const std::string& text) {
    if (quitting_ || !journal) return;
    const std::int32_t id = journal->event.eventId;
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const Pending pending = it->second;
    // The entry is erased before any check, so a later load of the same event needs a fresh
    // request.
    pending_.erase(it);
    if (!ok) {
        const QString why =
            QStringLiteral("The journal of event %1 could not be read: %2").arg(id).arg(Text(text));
        tell_(why);
        // On failure the window's status line gets the reason only for a reload of the event it
        // still shows; every other failure reaches only the tree window's status line.
        if (pending.reload && journal_ && journal_->Event().eventId == id) journal_->SetStatus(why);
        return;
    }
    // An offer does not replace an event the user opened meanwhile.
    if (pending.offer && journal_ && journal_->isVisible() && journal_->Event().eventId != id)
        return;
    // A reload for an event the window no longer shows is of no use.
    if (pending.reload && !(journal_ && journal_->isVisible() && journal_->Event().eventId == id))
        return;
    ShowJournal(*journal, pending);
}

// Creates the window lazily and wires its signals once; later calls reuse the same window and
// connections.
void CEventsHandler::ShowJournal(const ComplianceJournalState& state, const Pending& pending) {
    if (!journal_) {
        journal_ = new CEventJournalWindow;
        // Closing the journal window must not end the application.
        journal_->setAttribute(Qt::WA_QuitOnClose, false);
        connect(journal_, &CEventJournalWindow::notesRequested, this,
                [this] { OpenNoteDialog(true); });
        connect(journal_, &CEventJournalWindow::addNoteRequested, this,
                [this] { OpenNoteDialog(false); });
        connect(journal_, &CEventJournalWindow::deliveryConfirmed, this,
                &CEventsHandler::PostDelivery);
        connect(journal_, &CEventJournalWindow::copyRequested, this, &CEventsHandler::CopyJournal);
        connect(journal_, &CEventJournalWindow::saveRequested, this, &CEventsHandler::SaveJournal);
        connect(journal_, &CEventJournalWindow::printRequested, this,
                &CEventsHandler::PrintJournal);
        connect(journal_, &CEventJournalWindow::mailRequested, this, &CEventsHandler::MailJournal);
        connect(journal_, &QDialog::finished, this, &CEventsHandler::JournalClosed);
    }
    // HasJournal is checked first so that Event() is not read from a window that has never held a
    // journal.
    const bool otherEvent =
        journal_->HasJournal() && journal_->Event().eventId != state.event.eventId;
    // A note dialog belongs to the event it was opened for.
    if (otherEvent && noteDialog_) noteDialog_->reject();
    journal_->SetJournal(state, pending.instance, pending.details);
    // A reload keeps the status line as it stands; opening an event clears it.
    if (!pending.reload) journal_->SetStatus({});
    // Read before Raise, which makes the window visible.
    const bool wasVisible = journal_->isVisible();
    Raise(journal_);
    if (control_) {
        control_->SetComplianceWindowShowing(true);
        control_->ComplianceEventShown(state.event.eventId);
        // The refresh is switched off only when the window goes from hidden to shown;
        // JournalClosed switches it back on, so each pair of calls balances.
        if (!wasVisible) control_->SetRefreshEnabled(false);
    }
    if (!wasVisible)
        tell_(QStringLiteral("The automatic refresh is paused while the journal window is open."));
    Q_EMIT journalShown(state.event.eventId);
}

// Connected to QDialog::finished, so it runs however the window closes. The note dialog is
// parented to the window and is rejected with it.
void CEventsHandler::JournalClosed() {
    if (noteDialog_) noteDialog_->reject();
    if (!control_) return;
    control_->SetComplianceWindowShowing(false);
    control_->SetRefreshEnabled(true);
    // During Quit the state is still restored, but no message is shown.
    if (!quitting_)
        tell_(QStringLiteral("The journal window closed: the automatic refresh is on."));
}

// Reads the shown event again with the window's own instance and details. The reload flag keeps it
// silent and lets OnComplianceJournal drop it if the window has moved on.
void CEventsHandler::ReloadJournal() {
    if (!journal_ || !journal_->isVisible()) return;
    RequestJournal(
        {journal_->Event(), journal_->Instance(), journal_->InstanceDetails(), false, true});
}

// --- Posting -----------------------------------------------------------------------------------

QString CEventsHandler::FailureText(const CommandOutcome& outcome, const QString& what) {
    // The server may hold it: "not saved" could be false, and a blind retry could double it.
    if (outcome.result == CommandOutcome::Result::MaybeSaved)
        return QStringLiteral("The connection failed after it was sent, so it ") +
               Text(outcome.reply) +
               QStringLiteral(
                   ". Your text is kept here: press OK to send it only if it is not "
                   "there.");
    // Falls back to the server's reply when OutcomeText gives nothing. For example, a reply "busy"
    // with what "The note was not saved" gives "The note was not saved (busy). Your text is kept
    // here: press OK to try again."
    QString why = CCommandsHandler::OutcomeText(outcome, {});
    if (why.isEmpty()) why = Text(outcome.reply);
    return what + QStringLiteral(" (") + why +
           QStringLiteral("). Your text is kept here: press OK to try again.");
}

// There is one note dialog at a time. A second request raises the open dialog whatever mode was
// asked for.
void CEventsHandler::OpenNoteDialog(bool compliance) {
    if (!journal_ || !journal_->HasJournal()) return;
    if (noteDialog_) return Raise(noteDialog_);
    const ComplianceJournalState& s = journal_->State();
    // Parented to the journal window, so the dialog is destroyed with it.
    noteDialog_ = new CNoteDialog(
        compliance ? CNoteDialog::Mode::ComplianceNotes : CNoteDialog::Mode::AddNote,
        s.event.eventId, s.event.priority, ActionBoxesFor(s.recommended, s.completed),
        journal_->InstanceDetails().outOfService, journal_);
    // Deleted on close; noteDialog_ then becomes null and a new dialog can open.
    noteDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // Without the tree's item the instance cannot be taken out of service from here.
    if (noteDialog_->OutOfService() && journal_->Instance() == kNoNodeKey)
        noteDialog_->OutOfService()->setEnabled(false);
    connect(noteDialog_, &CNoteDialog::submitted, this, &CEventsHandler::PostNote);
    noteDialog_->open();
}

void CEventsHandler::PostNote() {
    // The local QPointer copy is captured by the completion callback, which may run after the
    // dialog has closed.
    QPointer<CNoteDialog> dialog = noteDialog_;
    if (!dialog || !journal_ || !control_) return;
    const EventRecord event = journal_->Event();
    const NodeKey instance = journal_->Instance();
    const bool compliance = dialog->DialogMode() == CNoteDialog::Mode::ComplianceNotes;
    // The window's fields before the post are kept so they can be put back if the post fails.
    const std::string actionsBefore = journal_->GetField("actionsTaken");
    const std::string notesBefore = journal_->GetField("notes");

    NotePost post;
    ComplianceNotesPost local;
    if (compliance) {
        ComplianceNotesInput in = dialog->ComplianceNotes();
        in.actionsTaken = actionsBefore;
        in.journal = notesBefore;
        // clock is the member std::function (settable by tests), not std::clock.
        in.now = Local(clock());
        in.userName = control_->MenuFacts().login;
        local = BuildComplianceNotes(in);
        // The full compliance result stays in local because its actionsTaken and journal fields
        // are written into the window below.
        post = local;
    } else {
        post = BuildAddNote(dialog->AddNote());
    }
    // An empty note queues nothing, and the dialog stays open with the reason.
    if (post.note.empty()) {
        dialog->PostFailed(QStringLiteral("Nothing to post: enter a comment or check an action."));
        return;
    }
    auto param = std::make_shared<EventNoteParam>();
    param->instanceKey = event.instanceId;
    param->eventId = event.eventId;
    param->noteText = post.note;
    param->stampNow = post.stampNow;
    // Only the note's outcome is watched. The out-of-service change is queued after it without its
    // own callback.
    const CommandToken token = control_->Queue(C::SEND_CREATE_NOTE, instance, param);
    // Skipped when there is no tree item, matching the checkbox disabled in OpenNoteDialog.
    if (post.setOutOfService && instance != kNoNodeKey)
        control_->Queue(*post.setOutOfService ? C::SET_INSTANCE_OOS : C::UNSET_INSTANCE_OOS,
                        instance);
    // The journal shows the note at once; the server's copy replaces it when it was taken.
    if (compliance) {
        journal_->SetField("actionsTaken", local.actionsTaken);
        journal_->SetField("notes", local.journal);
    }
    dialog->SetPosting();
    const std::int32_t id = event.eventId;
    commands_.OnFinished(
        token, [this, dialog, id, compliance, actionsBefore, notesBefore](const CommandOutcome& o) {
            // Computed when the outcome arrives, because the window may by then be closed or
            // showing another event.
            const bool shown = journal_ && journal_->isVisible() && journal_->Event().eventId == id;
            if (o.result == R::Done) {
                if (dialog) dialog->Finish();
                tell_(QStringLiteral("The note was posted to event %1.").arg(id));
                // The reload replaces the fields written in advance with the server's copy.
                if (shown) ReloadJournal();
                return;
            }
            // Rolls back only if the window still shows this event, so another event's fields are
            // never overwritten.
            if (shown && compliance) {
                journal_->SetField("actionsTaken", actionsBefore);
                journal_->SetField("notes", notesBefore);
            }
            const QString why = FailureText(o, QStringLiteral("The note was not saved"));
            if (dialog)
                dialog->PostFailed(why);
            else
                tell_(why);
        });
}

void CEventsHandler::PostDelivery() {
    if (!journal_ || !control_) return;
    const EventRecord event = journal_->Event();
    const NodeKey instance = journal_->Instance();
    const SupplierDeliveryInput in = journal_->DeliveryInput();
    const SupplierDeliveryPost post = BuildSupplierDelivery(in);
    // With no resolution, note or temperatures to send, the window closes without posting
    // anything.
    if (!post.updateEvent && post.note.empty() && post.properties.empty()) {
        journal_->CloseNow();
        return;
    }
    // In this order: the resolution, the note, the temperatures.
    using Part = CEventJournalWindow::DeliveryPart;
    // Each entry pairs a command's token with the label used in its failure text and the part the
    // window marks as taken.
    struct Sent {
        CommandToken token;
        QString what;
        Part part;
    };
    std::vector<Sent> sent;
    if (post.updateEvent) {
        auto p = std::make_shared<EventNoteParam>();
        p->instanceKey = event.instanceId;
        p->eventId = event.eventId;
        p->resolutionCode = post.resolution;
        p->resolutionText = ResolutionMessage(post.resolution);
        sent.push_back({control_->Queue(C::SEND_UPDATE_EVENT, instance, p),
                        QStringLiteral("the resolution"), Part::Resolution});
    }
    if (!post.note.empty()) {
        auto p = std::make_shared<EventNoteParam>();
        p->instanceKey = event.instanceId;
        p->eventId = event.eventId;
        p->noteText = post.note;
        sent.push_back({control_->Queue(C::SEND_CREATE_NOTE, instance, p),
                        QStringLiteral("the note"), Part::Note});
    }
    if (!post.properties.empty()) {
        auto p = std::make_shared<ShipmentPropertiesParam>();
        p->eventId = event.eventId;
        p->properties = post.properties;
        sent.push_back({control_->Queue(C::SHIPMENT_PROPERTIES, instance, p),
                        QStringLiteral("the temperatures"), Part::Temperatures});
    }
    journal_->SetBusy(true, QStringLiteral("Posting..."));
    // Shared by every callback: left counts outcomes still awaited, and failed collects one
    // message per failed part.
    struct Progress {
        std::size_t left = 0;
        QStringList failed;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = sent.size();
    QPointer<CEventJournalWindow> window = journal_;
    const std::int32_t id = event.eventId;
    for (const Sent& s : sent) {
        // s is captured by value because sent is a local vector that is gone before any outcome
        // arrives.
        commands_.OnFinished(s.token, [this, window, progress, s, id](const CommandOutcome& o) {
            // Not mine once the window is destroyed or shows another event; the outcome is then
            // counted but not reported.
            const bool mine = window && window->Event().eventId == id;
            if (o.result != R::Done)
                progress->failed << FailureText(o, s.what + QStringLiteral(" was not saved"));
            else if (mine)
                window->DeliveryPartTaken(s.part);
            // For example, with three parts where the first two succeed and the third fails, left
            // goes 3, 2, 1, 0. Only at zero, and only while the window is still mine, does it
            // finish, here keeping the window open with one message.
            if (--progress->left > 0 || !mine) return;
            if (progress->failed.isEmpty()) {
                window->SetBusy(false);
                // The window closes only when every queued part succeeded.
                window->CloseNow();
                tell_(QStringLiteral("The delivery of event %1 was saved.").arg(id));
            } else {
                window->SetBusy(false, progress->failed.join(QLatin1Char('\n')));
            }
        });
    }
}

// --- Journal output ----------------------------------------------------------------------------

void CEventsHandler::CopyJournal() {
    if (!journal_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the window shows the fixed failure text and copies nothing.
    if (!clipboard) return journal_->SetStatus(Text(std::string(kClipboardOpenFailed)));
    clipboard->setText(Text(journal_->JournalText()));
    journal_->SetStatus(QStringLiteral("The journal was copied to the clipboard."));
}

void CEventsHandler::SaveJournal() {
    if (!journal_) return;
    const QString proposed = Text(JournalFileName(Local(clock())));
    // The text is captured now, so the file holds the journal as it was when Save was pressed,
    // even if the window changes before a name is chosen.
    const std::string text = journal_->JournalText();
    QPointer<CEventJournalWindow> window = journal_;
    auto write = [window, text](const QString& file) {
        // An empty name means the user cancelled; a closed window gets no status.
        if (file.isEmpty() || !window) return;
        std::string error;
        if (WriteJournalFile(file.toStdString(), text, error))
            window->SetStatus(QStringLiteral("The journal was saved to %1.").arg(file));
        else
            window->SetStatus(Text(error));
    };
    // The injected chooser answers synchronously, so the file is written at once without a dialog.
    if (chooseSaveFile) return write(chooseSaveFile(proposed));
    // A non-modal dialog parented to the window and deleted on close; write runs only if a file is
    // selected.
    auto* dialog =
        new QFileDialog(journal_, Text(std::string(kSaveDialogTitle)), proposed,
                        Text(std::string(kSaveDialogFilter)) + QStringLiteral(" (*.txt)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, write);
    dialog->open();
}

void CEventsHandler::PrintJournal() {
    if (!journal_) return;
    // Without an injected printer, a preview printer is created once and owned by ownPrinter_.
    if (!printer_) {
        ownPrinter_ = MakePreviewPrinter();
        printer_ = ownPrinter_.get();
    }
    QPointer<CEventJournalWindow> window = journal_;
    printer_->Print(journal_, journal_->windowTitle(), Text(journal_->JournalText()),
                    [window](const QString& error) {
                        if (window) window->SetStatus(error);
                    });
}

void CEventsHandler::MailJournal() {
    if (!journal_) return;
    // Likewise, the default mailer is created once and owned by ownMail_.
    if (!mail_) {
        ownMail_ = MakeXdgJournalMailer();
        mail_ = ownMail_.get();
    }
    QString folder = mailFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The result of mkpath is ignored; a folder that cannot be made shows up as WriteJournalFile's
    // error.
    QDir().mkpath(folder);
    const QString path =
        QDir(folder).filePath(Text(MailSafeFileName(JournalFileName(Local(clock())))));
    std::string error;
    QPointer<CEventJournalWindow> window = journal_;
    if (!WriteJournalFile(path.toStdString(), journal_->JournalText(), error))
        return window->SetStatus(Text(error));
    // The first check is try 0; the event id ties the mail to the event shown now.
    SendMailWhenSaved(journal_->Event().eventId, path, journal_->windowTitle(), 0);
}

void CEventsHandler::SendMailWhenSaved(std::int32_t eventId, const QString& path,
                                       const QString& subject, int tries) {
    QPointer<CEventJournalWindow> window = journal_;
    // The mail is abandoned if the window is gone or shows another event, and after Quit.
    if (quitting_ || !window || window->Event().eventId != eventId) return;
    // The mail client gets the file once it is there: a few tries, a second apart.
    if (!QFileInfo::exists(path)) {
        // For example, with kMailFileTries at 3, tries 0 and 1 schedule a retry, and try 2 reports
        // the attachment as not found, so the file is looked for kMailFileTries times, about one
        // second apart.
        if (tries + 1 < kMailFileTries)
            QTimer::singleShot(1000, this, [this, eventId, path, subject, tries] {
                SendMailWhenSaved(eventId, path, subject, tries + 1);
            });
        else
            window->SetStatus(Text(MailResultMessage(MailResult::AttachmentNotFound)));
        return;
    }
    mail_->SendFile(path, subject, [window](MailResult r) {
        if (window) window->SetStatus(Text(MailResultMessage(r)));
    });
}

// --- Sticky notes ------------------------------------------------------------------------------

void CEventsHandler::OnStickyNotes(NodeKey node, StickyNoteTarget target,
                                   const std::vector<StickyNoteRecord>& notes) {
    if (quitting_) return;
    // The list window is created lazily and wired once; closing it does not end the application.
    if (!stickyList_) {
        stickyList_ = new CStickyNoteListWindow;
        stickyList_->setAttribute(Qt::WA_QuitOnClose, false);
        connect(stickyList_, &CStickyNoteListWindow::newRequested, this,
                [this] { OpenStickyDialog(nullptr); });
        connect(stickyList_, &CStickyNoteListWindow::viewRequested, this,
                [this](const StickyNoteRecord& n) { OpenStickyDialog(&n); });
        connect(stickyList_, &CStickyNoteListWindow::deleteRequested, this,
                &CEventsHandler::DeleteStickyNote);
    }
    // Every call replaces the list's node, target and notes, then raises the window.
    stickyList_->SetNotes(node, target, notes);
    Raise(stickyList_);
}

// A null note opens the dialog to create a note on the list's node; a non-null note opens it for
// an existing note.
void CEventsHandler::OpenStickyDialog(const StickyNoteRecord* note) {
    if (!stickyList_ || !control_) return;
    if (stickyDialog_) return Raise(stickyDialog_);
    CStickyNoteDialog::Fields f;
    const QString now = Text(FormatTime("%m/%d/%Y %H:%M:%S", Local(clock())));
    if (note) {
        f.metric = Text(note->deviceName + " | " + note->objectName + " | " + note->metricName);
        f.chartTime = Text(note->timeText);
        f.user = f.email = Text(note->userEmail);
        f.createdOn = Text(note->timeText);
        // Windows line breaks are turned into plain newlines for the editor.
        f.text = Text(note->text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    } else {
        f.metric = commands_.PathOf(stickyList_->Node());
        f.chartTime = now;
        f.user = f.email = Text(control_->MenuFacts().login);
        f.createdOn = now;
    }
    // The node is fixed when the dialog opens, so the save goes to that node even if the list
    // later shows another one.
    stickyNode_ = stickyList_->Node();
    stickyDialog_ = new CStickyNoteDialog(f, note != nullptr, stickyList_);
    stickyDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(stickyDialog_, &CStickyNoteDialog::submitted, this, &CEventsHandler::SaveStickyNote);
    stickyDialog_->open();
}

void CEventsHandler::CreateStickyNote(NodeKey node, const QString& chartTime, QWidget* parent) {
    if (!control_ || quitting_ || node == kNoNodeKey) return;
    // Only one sticky-note dialog exists at a time, shared with OpenStickyDialog.
    if (stickyDialog_) return Raise(stickyDialog_);
    CStickyNoteDialog::Fields f;
    f.metric = commands_.PathOf(node);
    f.chartTime = chartTime;
    f.user = f.email = Text(control_->MenuFacts().login);
    f.createdOn = Text(FormatTime("%m/%d/%Y %H:%M:%S", Local(clock())));
    stickyNode_ = node;
    stickyDialog_ = new CStickyNoteDialog(f, false, parent);
    stickyDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(stickyDialog_, &CStickyNoteDialog::submitted, this, &CEventsHandler::SaveStickyNote);
    stickyDialog_->open();
}

void CEventsHandler::SaveStickyNote() {
    QPointer<CStickyNoteDialog> dialog = stickyDialog_;
    // Without a target node there is nothing to save to.
    if (!dialog || !control_ || stickyNode_ == kNoNodeKey) return;
    const NodeKey node = stickyNode_;
    auto p = std::make_shared<StickyNoteParam>();
    p->text = dialog->NoteText();
    p->time = dialog->NoteTime();
    const CommandToken token = control_->Queue(C::SEND_CREATE_STICKYNOTE, node, p);
    dialog->SetPosting();
    commands_.OnFinished(token, [this, dialog, node](const CommandOutcome& o) {
        if (o.result != R::Done) {
            const QString why = FailureText(o, QStringLiteral("The sticky note was not saved"));
            // On failure the dialog keeps its text and shows the reason; if it has closed, the
            // reason goes to the status line.
            return dialog ? dialog->PostFailed(why) : tell_(why);
        }
        if (dialog) dialog->Finish();
        // After Quit, the dialog is finished but the list is not reloaded and no signal is sent.
        if (quitting_) return;
        // The list reads the notes again, the new one among them, when it shows this item.
        if (control_ && stickyList_ && stickyList_->Node() == node)
            control_->Queue(C::SHOW_STICKYNOTES, node);
        // Emitted whether or not the list shows this node.
        Q_EMIT stickyNoteSaved(node);
    });
}

void CEventsHandler::DeleteStickyNote(const StickyNoteRecord& note) {
    if (!stickyList_ || !control_) return;
    const std::int32_t id = note.noteId;
    const QString text = QStringLiteral(
                             "You are about to delete the sticky note:\r\n\r\n%1\r\n\r\n"
                             " Are you sure?")
                             .arg(Text(note.text));
    // The answer comes later, so the list and control_ are checked again inside the callback.
    confirmation_.Ask(stickyList_, text, [this, id](bool yes) {
        if (!yes || !stickyList_ || !control_) return;
        auto p = std::make_shared<StickyNoteParam>();
        p->noteId = id;
        // The node is read when the user confirms, and the deletion is sent for that node.
        const NodeKey node = stickyList_->Node();
        const CommandToken token = control_->Queue(C::DELETE_STICKYNOTE, node, p);
        commands_.OnFinished(token, [this, id, node](const CommandOutcome& o) {
            // A failed deletion, or a list that now shows another node, leaves the list as it is,
            // without a message.
            if (o.result != R::Done || !stickyList_ || stickyList_->Node() != node) return;
            std::vector<StickyNoteRecord> notes = stickyList_->Notes();
            // The note is removed from the local copy instead of reading the list again from the
            // server.
            std::erase_if(notes, [id](const StickyNoteRecord& n) { return n.noteId == id; });
            stickyList_->SetNotes(node, stickyList_->Target(), std::move(notes));
        });
    });
}

// --- Open events -------------------------------------------------------------------------------

void CEventsHandler::OnOpenEvents(const std::vector<EventRecord>& events) {
    // The copy is kept so the window can be filled when it opens later.
    openEvents_ = events;
    if (openEventsWindow_) openEventsWindow_->SetEvents(openEvents_, clock());
    // Emitted on every group load, even when the count has not changed.
    Q_EMIT openEventCountChanged(static_cast<int>(openEvents_.size()));
}

void CEventsHandler::ShowOpenEvents() {
    if (quitting_) return;
    if (!openEventsWindow_) {
        openEventsWindow_ = new COpenEventsWindow;
        openEventsWindow_->setAttribute(Qt::WA_QuitOnClose, false);
        connect(openEventsWindow_, &COpenEventsWindow::openRequested, this,
                [this](const EventRecord& e) { OpenEvent(e, kNoNodeKey, {}); });
    }
    openEventsWindow_->SetEvents(openEvents_, clock());
    Raise(openEventsWindow_);
}

// Only a failure is reported; the text of a successful load is not used here.
void CEventsHandler::OnEventJournal(const EventRecord& event, bool ok, const std::string& text) {
    if (!ok)
        tell_(QStringLiteral("The journal of event %1 could not be read: %2")
                  .arg(event.eventId)
                  .arg(Text(text)));
}

}  // namespace torvin
