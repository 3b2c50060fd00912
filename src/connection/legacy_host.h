// The connection thread's former host interface, kept while the thread moves to
// IConnectionHost (connection/host.h). New front ends implement IConnectionHost only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "connection/login.h"
#include "connection/tree_load.h"
#include "events/event_record.h"

namespace torvin {

class ILegacyConnectionHost {
  public:
    virtual ~ILegacyConnectionHost() = default;

    // --- Tray icon -------------------------------------------------------------------------
    // The thread sets NotConnected, Connected and LoggedIn. Alert is the blink image the host's
    // own 500 ms timer alternates with LoggedIn while authenticated; `alertLevel` then is
    // CTorvinConnectionThread::TrayAlertLevel().
    enum class TrayImage { NotConnected, Connected, LoggedIn, Alert };
    virtual void SetTrayIcon(TrayImage image, int alertLevel) = 0;
    virtual void SetTrayTip(const std::string& tip) = 0;

    // --- Message boxes ---------------------------------------------------------------------
    enum class MessageIcon { None, Information, Warning, Error };
    enum class MessageButtons { Ok, OkCancel, YesNo };
    enum class MessageAnswer { Ok, Cancel, Yes, No };
    struct Message {
        std::string text;
        std::string caption = "Torvin™";
        MessageIcon icon = MessageIcon::Information;
        MessageButtons buttons = MessageButtons::Ok;
    };
    virtual MessageAnswer ShowMessage(const Message& message) = 0;

    // --- Login and password dialogs --------------------------------------------------------
    struct LoginPrompt {
        std::string message;    // error text of the last attempt, or empty
        std::string login;      // "EMail"
        std::string password;   // "Password"
        bool remember = false;  // "Remember Password"
        // False when no keyring works: the dialog should not offer to remember the password.
        bool canRemember = true;
    };
    // "&Login" -> true with the prompt's fields updated; "&Cancel" -> false.
    virtual bool PromptLogin(LoginPrompt& prompt) = 0;
    // The change-password dialog: the dialog checks its input with CheckNewPassword(policy,
    // new, confirm, login) and keeps itself open until it passes. OK -> the new password.
    virtual std::optional<std::string> PromptChangePassword(const std::string& message,
                                                            const LoginSettings& policy,
                                                            const std::string& login) = 0;

    // --- Tree window -----------------------------------------------------------------------
    // Whether the state is AUTHENTICATED (after every state change).
    virtual void SetAuthenticated(bool authenticated) = 0;
    // Redraw the tree from the node store (under CNodeStore::Lock(); the window may remove the
    // expired nodes here); true when the redraw changed the tree.
    virtual bool RefreshTree() = 0;
    // Remove every item from the tree view (the store is about to be emptied or was).
    virtual void ClearTreeView() = 0;
    virtual void CloseTreeWindow() = 0;
    virtual void ShowTreeWindow(bool show) = 0;
    virtual void ApplicationsChanged(const std::vector<AppEntry>& apps) = 0;
    // After a failed password change: let the user ask for the change again.
    virtual void OfferPasswordChange() = 0;

    // --- Compliance events ------------------------------------------------------------------
    virtual bool IsComplianceWindowShowing() = 0;
    // Show an open event in the dialog `dialog`; `instance` is its metric instance in the store
    // (null when not loaded). Reading the node's fields needs CNodeStore::Lock().
    virtual void ShowComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog,
                                     CInstanceNode* instance) = 0;

    // --- Chart windows, by instance key ----------------------------------------------------
    virtual void ReloadChart(const std::string& key) = 0;
    virtual void CloseChart(const std::string& key) = 0;

    // --- Timers ----------------------------------------------------------------------------
    // Start (or restart) timer `id`; on each expiry the host calls
    // CTorvinConnectionThread::OnTimer(id) (from any thread).
    virtual void StartTimer(int id, std::chrono::milliseconds period) = 0;
    virtual void StopTimer(int id) = 0;

    // --- Other requests to the owner -------------------------------------------------------
    // Play an alert sound file (asynchronously; a missing file plays nothing).
    virtual void PlaySound(const std::string& file) = 0;
    virtual void StartUpdateCheck() = 0;
    // The settings could not be read: open the settings.
    virtual void OpenSettings() = 0;
    // Remove obsolete desktop shortcuts (once per installation; the host keeps track).
    virtual void CleanUpShortcuts() = 0;
};

}  // namespace torvin
