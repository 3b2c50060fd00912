// The window-free side of the compliance event windows: which window serves an event, the
// journal-loading sequence, the journal state the windows show, the notes their dialogs post,
// and the journal's output texts and file names.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_record.h"
#include "events/event_requests.h"
#include "events/note_markup.h"
#include "events/user_email_cache.h"

namespace torvin {

class CInstanceNode;
class IServerCall;

enum class ComplianceWindow { EventJournal, SupplierDelivery };
// The one routing of event types to windows, for every path that opens one (the automatic
// opening, "Edit Last Event", the chart's event, the journal load): types 220 to 239 and 300
// to 399 are supplier deliveries, all others go to the event journal window.
ComplianceWindow ComplianceWindowFor(std::int32_t eventType);

// The operations both journal windows offer to the connection thread, in slot order.
class ComplianceEventView {
  public:
    virtual ~ComplianceEventView() = default;
    // Copies the node, fills the shown texts and turns the automatic tree refresh off while
    // the window is open.
    virtual void Open(CInstanceNode* instance, bool flag) = 0;
    virtual void SetEvent(const EventRecord& event) = 0;
    virtual EventRecord GetEvent() const = 0;
    virtual bool IsVisible() const = 0;
    // Title "Compliance Journal for Event ID=%d", then shown.
    virtual void Show() = 0;
    virtual bool SetNoteData(const std::string& reply) = 0;
    virtual bool SetShipmentData(const std::string& reply) = 0;
    // "actionsTaken", "notes" or "endTime"; any other name reads empty and writes nothing.
    virtual std::string GetField(std::string_view name) const = 0;
    virtual void SetField(std::string_view name, std::string_view text) = 0;
};

// The main frame's side: picks the window for an event and records it as the current one.
class IComplianceWindows {
  public:
    virtual ~IComplianceWindows() = default;
    virtual ComplianceEventView* SelectComplianceWindow(ComplianceWindow which) = 0;
};

// Loads an event's journal into its window and shows it: "gnot", SetNoteData,
// "GETSHIPMENTFOREVENT", SetShipmentData, Open, Show. False when a call or a step failed (the
// window is not shown).
bool LoadEventJournal(IServerCall& server, IComplianceWindows& frame, const EventRecord& event,
                      CInstanceNode* instance);

// What one journal window shows, as a copy that may cross to another thread (the connection
// thread loads it, the window shows and edits it).
struct ComplianceJournalState {
    ComplianceWindow kind = ComplianceWindow::EventJournal;
    EventRecord event;
    std::string instanceLabel, severity, startTime, endTime;
    std::string recommendation;
    std::vector<CompletedAction> recommended, completed;
    std::vector<ShipmentRecord> shipments;
    std::string actionsTaken, notes;
    std::int32_t resolution = 0;
    std::array<std::string, 3> temps;
};
// The text that copy, save, print and e-mail use.
std::string JournalText(const ComplianceJournalState& state);

// The journal state of one event window (both variants).
class CComplianceJournal {
  public:
    CComplianceJournal(IServerCall& server, ComplianceWindow kind,
                       UserEmailCache& emails = UserEmailCache::Process());

    ComplianceWindow Kind() const { return kind_; }
    void SetEvent(const EventRecord& event) { event_ = event; }
    const EventRecord& GetEvent() const { return event_; }

    // The "gnot" reply: rebuilds the journal and the completed actions.
    bool ParseNoteData(std::string_view reply);
    bool SetNoteData(std::string_view reply) { return ParseNoteData(reply); }
    bool SetShipmentData(std::string_view reply);

    // Fills the shown texts for the instance (its name as the tree shows it).
    void Open(std::string_view instanceName);
    std::string Title() const;

    std::string GetField(std::string_view name) const;
    void SetField(std::string_view name, std::string_view text);

    const std::string& InstanceLabelText() const { return instanceLabel_; }
    const std::string& SeverityShown() const { return severity_; }
    const std::string& StartTimeShown() const { return startTime_; }
    const std::string& Recommendation() const { return recommendation_; }
    const std::vector<CompletedAction>& RecommendedActions() const { return recommended_; }
    const std::vector<CompletedAction>& CompletedActions() const { return completed_; }
    const std::vector<ShipmentRecord>& Shipments() const { return shipments_; }

    // Supplier delivery: 1 accepted, 2 pending, 3 rejected (0 none chosen).
    std::int32_t resolution = 0;
    std::array<std::string, 3> temps;  // "temp1" .. "temp3"

    // The text that copy, save, print and e-mail use.
    std::string JournalText() const;
    // A copy of everything shown, for a window on another thread.
    ComplianceJournalState State() const;

  private:
    IServerCall& server_;
    UserEmailCache& emails_;
    ComplianceWindow kind_;
    EventRecord event_;
    std::string instanceLabel_, severity_, startTime_;
    std::string recommendation_;
    std::vector<CompletedAction> recommended_, completed_;
    std::vector<ShipmentRecord> shipments_;
    std::string actionsTaken_, notes_, endTime_;
};

// ---- note dialogs ----

inline constexpr std::size_t kActionBoxes = 8;

// One action check box of a note dialog.
struct ActionBox {
    std::string label;
    std::string function;
    bool visible = false;    // hidden for an empty label
    bool completed = false;  // checked and disabled
    ActionValues values;     // of the completed action with this index
};
// The boxes for a window's recommended and completed actions.
std::vector<ActionBox> ActionBoxesFor(const std::vector<CompletedAction>& recommended,
                                      const std::vector<CompletedAction>& completed);

// What posting a note asks of the connection thread.
struct NotePost {
    std::string note;          // SEND_CREATE_NOTE when not empty
    bool updateEvent = false;  // SEND_UPDATE_EVENT
    bool stampNow = false;     // "closeevent"
    std::optional<std::int32_t> priority;
    std::optional<bool> setOutOfService;  // SET_INSTANCE_OOS / UNSET_INSTANCE_OOS
};

struct AddNoteInput {
    std::string freeText;
    std::int32_t severity = 0;
    std::vector<ActionBox> boxes;
    std::vector<bool> checked;  // per box
    bool outOfServiceBox = false;
    bool nodeOutOfService = false;
};
NotePost BuildAddNote(const AddNoteInput& in);

struct ComplianceNotesInput {
    std::string freeText;  // at most kCommentLimit characters
    std::int32_t severity = 0;
    std::vector<ActionBox> boxes;
    std::vector<bool> checked;
    std::vector<ActionValues> values;  // per box
    std::string actionsTaken;          // the window's fields before posting
    std::string journal;
    std::tm now{};
    std::string userName;  // the signed-in user
};
inline constexpr std::size_t kCommentLimit = 5000;
struct ComplianceNotesPost : NotePost {
    std::string actionsTaken;  // the window's new "actionsTaken"
    std::string journal;       // the window's new "notes"
};
ComplianceNotesPost BuildComplianceNotes(const ComplianceNotesInput& in);

struct SupplierDeliveryInput {
    std::string freeText;
    std::int32_t severity = 0;
    std::int32_t resolution = 0;  // the choice now (0 none)
    std::int32_t previousResolution = 0;
    std::array<std::string, 3> temps, previousTemps;
};
struct SupplierDeliveryPost : NotePost {
    std::int32_t resolution = 0;                                  // for the event update
    std::vector<std::pair<std::string, std::string>> properties;  // SHIPMENT_PROPERTIES
};
SupplierDeliveryPost BuildSupplierDelivery(const SupplierDeliveryInput& in);

// ---- sticky-note dialog ----

inline constexpr std::string_view kStickyNoteTimeMessage =
    "Incorrect date-time format.\nPlease use the following format:\nMM/DD/YYYY HH:MM:SS";
// "MM/DD/YYYY HH:MM:SS", with AM or PM, without seconds, or a date alone.
std::optional<std::tm> ParseStickyNoteTime(std::string_view text);
struct StickyNoteSave {
    std::string message;  // shown when not empty; the dialog stays open
    std::string markup;
    std::tm time{};
};
StickyNoteSave CheckStickyNoteSave(std::string_view text, std::string_view timeText);

// ---- event journal window ----

// The procedures pane of the event journal window, shown or hidden by its button.
class ProceduresPane {
  public:
    static constexpr int kPaneHeight = 90;
    static constexpr int kJournalYShown = 372, kJournalYHidden = 280;
    static constexpr int kJournalX = 100, kJournalLabelX = 10;

    bool Shown() const { return shown_; }
    int PaneHeight() const { return shown_ ? kPaneHeight : 0; }
    int JournalY() const { return shown_ ? kJournalYShown : kJournalYHidden; }
    const char* ButtonText() const { return shown_ ? "<<< Procedures" : "Procedures >>>"; }
    // Shows or hides the pane; returns the change of the window's height.
    int Toggle() {
        shown_ = !shown_;
        return shown_ ? kPaneHeight : -kPaneHeight;
    }
    // The first Open in the life of the process expands the pane once; true when it did.
    bool ExpandOnFirstOpen();

  private:
    bool shown_ = false;
};

// ---- sticky-note list ----

// The list window's title: its own text, then the device, object or metric the notes are on.
std::string StickyNoteListTitle(std::string_view base, StickyNoteTarget target,
                                const std::vector<StickyNoteRecord>& notes);
// The grid: a header row, then one row per note (5, 4 or 3 columns by target).
std::vector<std::vector<std::string>> StickyNoteGrid(StickyNoteTarget target,
                                                     const std::vector<StickyNoteRecord>& notes);

// ---- journal output ----

inline constexpr std::string_view kSaveDialogTitle = "Save Event Information To File";
inline constexpr std::string_view kSaveDialogFilter = "Text File";
inline constexpr std::string_view kClipboardOpenFailed = "Cannot open the Clipboard";
inline constexpr std::string_view kClipboardEmptyFailed = "Cannot empty the Clipboard";
inline constexpr std::string_view kClipboardSetFailed = "Unable to set Clipboard data";
// "Unable to write text file: Error code = %d".
std::string SaveDialogFailedMessage(int code);
// "Unable to start printer document\n%s" / "Unable to start printer page\n%s".
std::string PrintFailedMessage(bool page, std::string_view systemText);

// How handing a journal file to the mail client ended.
enum class MailResult {
    Success,
    UserAbort,
    AttachmentNotFound,
    AttachmentWriteFailure,
    Failure,
    InsufficientMemory,
    LoginFailure,
    Other,
};
// The message shown for a result; empty for success and user abort.
std::string MailResultMessage(MailResult result);
// Tries before giving up on the saved file appearing, one second apart.
inline constexpr int kMailFileTries = 3;

// "[%m-%d-%y]_(%H-%M-%S).txt" of the local time.
std::string JournalFileName(const std::tm& now);
// Backslash, slash, colon, asterisk, question mark, double quote, "<", ">" and "|" as "-".
std::string MailSafeFileName(std::string_view name);
// Writes the journal in the wire code page, created anew. On failure `error` gets
// "Unable to create file %s".
bool WriteJournalFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace torvin
