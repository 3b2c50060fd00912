// What a front end may ask of the connection thread. Every method may be called from any
// thread and returns at once: commands are queued and run on the connection thread, which
// resolves node keys under the node store's lock (a key whose node is gone does nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/commands/provider_pages.h"
#include "connection/connection_command.h"
#include "events/event_record.h"
#include "tree/tree_view_model.h"

namespace torvin {

// Names one user command from Queue to the CommandOutcome that ends it (IConnectionHost::
// CommandFinished), so a window knows what became of its own command. Numbers count up from 1
// for the thread's life; kNoCommandToken (0) names no command.
using CommandToken = std::uint64_t;
inline constexpr CommandToken kNoCommandToken = 0;

// Base of the parameter objects a sender builds for one command; the queue entry owns it.
struct CommandParam {
    virtual ~CommandParam() = default;
};

class IConnectionControl {
  public:
    virtual ~IConnectionControl() = default;

    // --- Commands ------------------------------------------------------------------------
    // Queue `command` and return its token: the CommandOutcome that ends it carries the same
    // token (also when the command is sent again after a reconnect). Returns kNoCommandToken
    // when the command was merged into an identical one already queued, whose outcome then
    // answers both: without a node, the same command; with `node` (an item key of the tree),
    // the same command for the same key. Nothing else is refused here.
    virtual CommandToken Queue(ConnectionCommand command, NodeKey node = kNoNodeKey) = 0;
    // Queue `command` with its parameters (never merged: the token is never kNoCommandToken).
    virtual CommandToken Queue(ConnectionCommand command, NodeKey node,
                               std::shared_ptr<CommandParam> param) = 0;
    // The user expanded (true) or collapsed (false) the item `node`. An expansion the
    // connection refuses (not logged in) comes back as a SetExpanded false change.
    virtual void SetItemExpanded(NodeKey node, bool expanded) = 0;
    // Ask for a snapshot of the tree (a TreeChangeList with `snapshot` set).
    virtual void RequestTreeSnapshot() = 0;
    // The tree window opened or closed (a closed window's refresh only sorts the roots).
    virtual void SetTreeWindowOpen(bool open) = 0;
    // Whether a compliance event window is showing (the auto-open shows one at a time).
    virtual void SetComplianceWindowShowing(bool showing) = 0;
    // A window showed the event `eventId`: the automatic opening does not offer it again.
    virtual void ComplianceEventShown(std::int32_t eventId) = 0;
    // Loads the journal of `event` ("gnot", "GETSHIPMENTFOREVENT") and hands it to
    // IConnectionHost::ShowComplianceJournal.
    virtual void RequestEventJournal(const EventRecord& event) = 0;

    // --- Main-frame commands -----------------------------------------------------------------
    // Logout (and server settings changed): the next login goes through the login dialog.
    virtual void Logout() = 0;
    // The connect-now command: acts only while DISCONNECTED and then returns true (the host
    // shows "Torvin™ is attempting connection to server now").
    virtual bool ConnectNow(bool serverSettingsChanged) = 0;
    // Chart windows open, by instance key (closed and reloaded through the host).
    virtual void RegisterChartWindow(const std::string& key) = 0;
    virtual void UnregisterChartWindow(const std::string& key) = 0;
    // Dialogs that change a setting the periodic refresh must not overtake turn it off.
    virtual void SetRefreshEnabled(bool enabled) = 0;
    // "&Refresh": the refresh countdown and the chart refresh counter go to 0, so a logged-in
    // thread reloads at once; while not logged in only the countdown is reset.
    virtual void RefreshNow() = 0;
    // "Change Password" on the user's request: while logged in, the change-password dialog
    // comes (prompt "Please enter new password.") and its OK queues the change; Cancel leaves
    // the session as it was. False (nothing happens) while not logged in.
    virtual bool RequestPasswordChange() { return false; }

    // --- State ---------------------------------------------------------------------------
    virtual ConnectionCommand GetState() const = 0;
    virtual bool IsAuthenticated() const = 0;
    // Whether a session is logged in: from the login until a reconnect, logout or disconnect,
    // whatever load or command runs meanwhile (IsAuthenticated is only the idle moments
    // between them). Expansions asked while logged in are loaded.
    virtual bool IsLoggedIn() const { return IsAuthenticated(); }
    // The level the blinking tray icon shows: the overall event severity, else the overall
    // alarm level.
    virtual int TrayAlertLevel() const = 0;
    virtual int OverallSeverity() const = 0;
    virtual int OverallEventSeverity() const = 0;
    // What a page's sign-in address is made of: the server, port and SPID of the settings and
    // the enciphered login and password of the last login (never the clear password). A copy.
    virtual SignInInfo SignIn() const = 0;
    // What the node menus read about the user and the installation: the login, the SPID,
    // "InternalInstall" and the provider's keywords, as the settings were last loaded. A copy.
    virtual MenuContext MenuFacts() const = 0;

    // --- Life ----------------------------------------------------------------------------
    // Ends the thread soon: cancels every open request, ends a waiting server call; Join()
    // waits for the thread.
    virtual void Stop() = 0;
    virtual void Join() = 0;
};

}  // namespace torvin
