// What the connection thread shows or asks of its owner (the desktop main frame, torvinctl, a
// test fake), and the requests through which the user answers it.
//
// Threads. Every IConnectionHost method is called on the connection thread, never while it
// holds a lock of its own (the call mutex, the queue, the node store). None may block on the
// user: a method that needs an answer receives a request object, returns at once, and the user
// answers the request later from the host's own thread (a window-modal dialog opened with
// QDialog::open() and answered from its finished() signal, say). The connection thread waits
// for the answer together with its stop event: IConnectionControl::Stop() cancels every open
// request and the wait ends at once, as on Cancel.
//
// No method may wait for the host's own thread either: a GUI queues each call to its event
// loop (QMetaObject::invokeMethod with Qt::QueuedConnection, copying the arguments). A call
// that waited there would deadlock against the UI thread's Stop() and Join() at exit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config_spid.h"
#include "connection/connection_command.h"
#include "connection/connection_control.h"
#include "connection/login.h"
#include "events/event_record.h"
#include "events/event_requests.h"
#include "tree/tree_view_model.h"

namespace torvin {

// Which dialog shows an auto-opened compliance event.
enum class ComplianceDialogKind;
// Everything a journal window shows (events/compliance_journal.h).
struct ComplianceJournalState;
// One reply of the chart-data sequence (connection/chart_window.h).
struct ChartReply;

// --- Requests ---------------------------------------------------------------------------------
// A question to the user the connection thread waits on. Answer (in the derived classes) and
// Cancel may be called from any thread, once; later calls do nothing. The object stays valid as
// long as someone holds it, so a dialog may keep it after the thread stopped waiting.
class CHostRequest {
  public:
    virtual ~CHostRequest() = default;
    CHostRequest(const CHostRequest&) = delete;
    CHostRequest& operator=(const CHostRequest&) = delete;

    // Closes the request without an answer (the dialog's Cancel, its window closed, the
    // program quitting). Any thread.
    void Cancel();
    // Whether it still waits for an answer. Any thread.
    bool IsOpen() const;
    // Whether it was answered (false while open and after Cancel). Any thread.
    bool WasAnswered() const;

    // Connection thread: waits until the request is answered or cancelled; true when answered.
    bool Wait() const;

  protected:
    CHostRequest() = default;
    // Derived Answer methods store their answer under Lock(), then call Finish(true).
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mu_); }
    // Closes the request (with lock held by `lock`, released on return); false when it was
    // closed already.
    bool Finish(std::unique_lock<std::mutex>& lock, bool answered);
    // With Lock() held.
    bool IsOpenLocked() const { return open_; }
    bool WasAnsweredLocked() const { return answered_; }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = true;
    bool answered_ = false;
};

// The login dialog ("EMail", "Password", "Remember Password"; "&Login" / "&Cancel").
struct LoginPrompt {
    std::string message;    // error text of the last attempt, or empty
    std::string login;      // "EMail"
    std::string password;   // "Password"
    bool remember = false;  // "Remember Password"
    // False when no keyring works: the dialog should not offer to remember the password.
    bool canRemember = true;
};

class CLoginRequest : public CHostRequest {
  public:
    explicit CLoginRequest(LoginPrompt prompt) : prompt_(std::move(prompt)) {}
    // What the dialog shows first.
    const LoginPrompt& Prompt() const { return prompt_; }
    // "&Login" with the fields as the user left them.
    void Answer(LoginPrompt answer);
    // The answer once WasAnswered().
    LoginPrompt Answered() const;

  private:
    const LoginPrompt prompt_;
    LoginPrompt answer_;
};

// The change-password dialog: it checks its input with CheckNewPassword(Policy(), new, confirm,
// Login()) and keeps itself open until that passes; OK answers with the new password.
class CChangePasswordRequest : public CHostRequest {
  public:
    CChangePasswordRequest(std::string message, LoginSettings policy, std::string login)
        : message_(std::move(message)), policy_(policy), login_(std::move(login)) {}
    const std::string& Message() const { return message_; }
    const LoginSettings& Policy() const { return policy_; }
    const std::string& Login() const { return login_; }
    void Answer(std::string newPassword);
    std::string Answered() const;

  private:
    const std::string message_;
    const LoginSettings policy_;
    const std::string login_;
    std::string answer_;
};

// --- Messages ---------------------------------------------------------------------------------
// MessageIcon (Information, Warning, Error) is the one of app/config_spid.h.
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };
struct HostMessage {
    std::string text;
    std::string caption = "Torvin™";
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
};

// A message box with a choice (OkCancel, YesNo). Cancel counts as Cancel / No.
class CMessageRequest : public CHostRequest {
  public:
    explicit CMessageRequest(HostMessage message) : message_(std::move(message)) {}
    const HostMessage& Message() const { return message_; }
    void Answer(MessageAnswer answer);
    // The answer, or Cancel (OkCancel) / No (YesNo) when cancelled.
    MessageAnswer Answered() const;

  private:
    const HostMessage message_;
    MessageAnswer answer_ = MessageAnswer::Cancel;
};

// The command dialog: a drop-down list of the items, in order ("On", "Off"). OK answers with the
// chosen item's text, which is then sent to the device; Cancel sends nothing.
class CCommandRequest : public CHostRequest {
  public:
    CCommandRequest(NodeKey node, TreeItemDetails details, std::string serverReply)
        : node_(node), details_(std::move(details)), serverReply_(std::move(serverReply)) {}
    NodeKey Node() const { return node_; }
    const TreeItemDetails& Details() const { return details_; }
    // What "gcmd" answered ("on;off;" when it failed); it does not change the items.
    const std::string& ServerReply() const { return serverReply_; }
    const std::vector<std::string>& Items() const { return items_; }
    void Answer(std::string command);
    std::string Answered() const;

  private:
    const NodeKey node_;
    const TreeItemDetails details_;
    const std::string serverReply_;
    const std::vector<std::string> items_{"On", "Off"};
    std::string answer_;
};

// --- What became of a user command -----------------------------------------------------------
// Every command queued with a token ends with exactly one outcome of that token whose result is
// not WillRetry (WillRetry comes before it when the connection failed under the command).
struct CommandOutcome {
    enum class Result {
        Done,       // the server took it
        Refused,    // the server answered "-ERR": reported, not repeated
        Failed,     // a command that only reads failed (the connection recovers)
        WillRetry,  // the connection failed: it is sent again after the next login
        NotSaved,   // it could not be sent after the reconnect: `unsaved` says what was lost
        // The connection failed after it was sent and the server's copy could not be read
        // back: it may have been carried out. `reply` says where to look ("may have been
        // saved: check the journal"), `unsaved` what it was (kept for a retry).
        MaybeSaved,
        NothingSent,  // a parameter check failed, or the user cancelled a dialog
    };
    // What IConnectionControl::Queue returned for the command (kNoCommandToken for a command
    // the connection thread queued itself).
    CommandToken token = kNoCommandToken;
    ConnectionCommand command = ConnectionCommand::IDLE;
    NodeKey node = kNoNodeKey;
    Result result = Result::Done;
    std::string reply;    // the server's last answer, or what went wrong
    std::string unsaved;  // NotSaved, MaybeSaved: the user's text (note, command, thresholds...)
    // NotSaved, MaybeSaved: what to queue again to retry (IConnectionControl::Queue(command,
    // node, param)).
    std::shared_ptr<CommandParam> retryParam;
    // Done: the command queued in this one's place, whose outcome follows (the command dialog
    // queues the device command the user chose).
    CommandToken next = kNoCommandToken;
};

// A site map: pairs of site id and second id.
using SiteMapPairs = std::vector<std::pair<std::string, std::string>>;

// --- Problems a front end reports -------------------------------------------------------------
struct ConnectionProblem {
    enum class Kind {
        ConnectFailed,   // the server could not be reached; retried every 10 seconds
        LoginRefused,    // the server refused the login or password ("resp")
        ServerError,     // a call of the login or a tree load failed: the server's own text
        RecoveryPause,   // ten recoveries in a row: a minute's pause before the next try
        SettingsMissing  // the settings could not be read
    };
    Kind kind = Kind::ServerError;
    std::string text;     // what the server answered, or what went wrong
    std::string command;  // the command word that failed (ServerError), if known
};

// How far a burst of tree loads has come: of the nodes whose children were asked for at one
// level, how many are loaded. `asked` 0: no load runs (the burst ended).
struct TreeLoadProgress {
    NodeKind level = NodeKind::None;  // the kind of the nodes whose children load
    std::size_t loaded = 0;
    std::size_t asked = 0;
    bool operator==(const TreeLoadProgress&) const = default;
};

// "Loading 1,400 of 10,000 objects": of the objects whose metrics were asked for, how many
// came (devices for their objects, groups for their devices; level None: the groups
// themselves). Empty when nothing loads.
std::string TreeLoadProgressText(const TreeLoadProgress& progress);

// --- The host -----------------------------------------------------------------------------------
class IConnectionHost {
  public:
    virtual ~IConnectionHost() = default;

    // --- Tray icon (connection thread) ----------------------------------------------------
    // The thread sets NotConnected, Connected and LoggedIn. While authenticated the host
    // blinks between LoggedIn and the alert image of IConnectionControl::TrayAlertLevel() on a
    // timer of its own (a UI animation, not a connection timer).
    enum class TrayImage { NotConnected, Connected, LoggedIn, Alert };
    virtual void SetTrayIcon(TrayImage image, int alertLevel) = 0;
    virtual void SetTrayTip(const std::string& tip) = 0;

    // --- Messages and questions (connection thread, non-blocking) -------------------------
    // A message with only OK: show it and forget it.
    virtual void ShowNotification(const HostMessage& message) = 0;
    // A message box with a choice; answer or cancel `request` later.
    virtual void PostMessageRequest(std::shared_ptr<CMessageRequest> request) = 0;
    // The login dialog.
    virtual void PostLoginRequest(std::shared_ptr<CLoginRequest> request) = 0;
    // The change-password dialog.
    virtual void PostChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) = 0;
    // Something failed that a front end may want to report (torvinctl ends a one-shot command
    // with it; a desktop may ignore it: the tray tip says the same).
    virtual void ReportProblem(const ConnectionProblem& problem) = 0;

    // --- Tree window (connection thread) --------------------------------------------------
    // Whether the state is AUTHENTICATED (after every state change).
    virtual void SetAuthenticated(bool authenticated) = 0;
    // Non-blocking. Apply `changes` to the tree view, in order, on the host's thread. The
    // lists come in order and each builds on the previous one (a snapshot stands alone). An
    // expansion the user makes goes back through IConnectionControl::SetItemExpanded.
    virtual void ApplyTreeChanges(std::shared_ptr<const TreeChangeList> changes) = 0;
    // Non-blocking. How far the tree loads have come (a few times a second at most while they
    // run, and once with `asked` 0 when they end).
    virtual void ShowLoadProgress(const TreeLoadProgress& progress) { (void)progress; }
    virtual void CloseTreeWindow() = 0;
    virtual void ShowTreeWindow(bool show) = 0;
    virtual void ApplicationsChanged(const std::vector<AppEntry>& apps) = 0;
    // After a failed password change: let the user ask for the change again.
    virtual void OfferPasswordChange() = 0;

    // --- Compliance events (connection thread, non-blocking) ------------------------------
    // Show an open event in the dialog `dialog`. `instance` is its metric instance's item in
    // the tree (kNoNodeKey when the tree has none) and `details` that instance's fields as
    // they were (kind None when not loaded). The host reports the window's visibility with
    // IConnectionControl::SetComplianceWindowShowing.
    virtual void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                     NodeKey instance, const TreeItemDetails& details) = 0;
    // The automatic opening ("AutoOpenComplianceJournal") offers an open event. A host that
    // cannot show it now (a journal window is open) passes it by. The event counts as offered
    // only once the host called IConnectionControl::ComplianceEventShown with its id; until
    // then each group load offers it again.
    virtual void OfferComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                      NodeKey instance, const TreeItemDetails& details) = 0;
    // The open events of the last group load ("gaoe2"), after each one.
    virtual void OpenEventsChanged(const std::vector<EventRecord>& events) = 0;

    // --- Chart windows, by instance key (connection thread, non-blocking) -----------------
    // CloseChart also comes from the thread that destroys the CTorvinConnectionThread when the
    // thread never ran (after Join(), so never at the same time as another call).
    virtual void ReloadChart(const std::string& key) = 0;
    virtual void CloseChart(const std::string& key) = 0;
    // A reply of the chart-data sequence for the window registered under reply->key: queue it
    // to that window's thread (IChartWindow::UpdateChart). Returns false when no window takes
    // it (closed meanwhile); the sequence then stops.
    virtual bool UpdateChart(std::shared_ptr<const ChartReply> reply) = 0;
    // Open (or raise) the chart of the instance `key` (its tree item `node`) at the day `day`
    // ("%Y-%m-%d"): the chart of an event.
    virtual void OpenChart(const std::string& key, NodeKey node, const std::string& day) = 0;

    // --- User commands (connection thread, non-blocking) -----------------------------------
    // The command dialog (MAKE_COMMAND_REQUEST).
    virtual void PostCommandRequest(std::shared_ptr<CCommandRequest> request) = 0;
    // The threshold editor for `node` (EDITTHRESHOLD) with the "GETTHRESHOLD" reply.
    virtual void ShowThresholdEditor(NodeKey node, const std::string& instanceKey,
                                     const std::string& reply) = 0;
    // The sticky-notes window (SHOW_STICKYNOTES).
    virtual void ShowStickyNotes(NodeKey node, StickyNoteTarget target,
                                 const std::vector<StickyNoteRecord>& notes) = 0;
    // The site map page of a device (VIEW_SITEMAP).
    virtual void ShowSiteMap(const std::string& deviceId, const SiteMapPairs& pairs) = 0;
    // The journal of an event as copy, save, print and e-mail use it; `ok` false (and the
    // text why) when it could not be loaded.
    virtual void ShowEventJournal(const EventRecord& event, bool ok, const std::string& text) = 0;
    // The same load for a journal window: everything it shows (`journal` always names the
    // event).
    virtual void ShowComplianceJournal(std::shared_ptr<const ComplianceJournalState> journal,
                                       bool ok, const std::string& text) = 0;
    // The end of every user command, whatever became of it.
    virtual void CommandFinished(const CommandOutcome& outcome) = 0;

    // --- Other requests to the owner (connection thread, non-blocking) --------------------
    // Play an alert sound file (a missing file plays nothing).
    virtual void PlaySound(const std::string& file) = 0;
    virtual void StartUpdateCheck() = 0;
    // The settings could not be read: open the settings.
    virtual void OpenSettings() = 0;
    // Remove obsolete desktop shortcuts (once per installation; the host keeps track).
    virtual void CleanUpShortcuts() = 0;
};

}  // namespace torvin
