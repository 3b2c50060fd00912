// The program's hidden main frame: the tray icon and its menu, the 500 ms blink timer and the
// menu commands. It creates the tree window and the handlers of the connection thread's calls
// (one per feature folder) and wires them to the host. Everything here runs on the UI thread.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "gui/shell/qt_host.h"
#include "gui/shell/tray_blink.h"
#include "gui/shell/tray_host_handler.h"
#include "gui/shell/tray_icon.h"
#include "platform/settings_store.h"

namespace torvin {

class CChartWindows;
class IChartFileChooser;
class IChartPrinter;
class IMailClient;
class CCommandsHandler;
class CNodeCommandController;
class IConfirmation;
class IUrlOpener;
class CEventsHandler;
class CSettingsHandler;
class CProgramCommands;
class IPrintPreview;
class CShellDialogs;
class CTorvinDialog;
class CTreeHandler;
class IAutostart;
class IConnectionControl;
class IDesktopNotifier;
class ISoundPlayer;
class ICredentialStore;
class IMailClient;
class CMainMenu;
class CRisenNodeReveal;

struct MainFrameParts {
    ITrayNotifyIcon* tray = nullptr;       // required
    ISoundPlayer* sound = nullptr;         // optional
    IDesktopNotifier* notifier = nullptr;  // optional
    IAutostart* autostart = nullptr;       // optional
    CRegistryKey settings;                 // the per-user settings key
    std::string programPath;               // for the autostart entry
    // The refresh countdown of the connection thread, which the status line shows.
    std::function<int()> refreshCountdown;
    // Where provider pages open (optional: the desktop's browser).
    IUrlOpener* urlOpener = nullptr;
    // The questions before a command (optional: message boxes).
    IConfirmation* confirmation = nullptr;
    // The chart windows' save dialogs and printer, and the mail client of the charts, the
    // journal's E-mail Support (optional: the desktop's).
    IChartFileChooser* chartFiles = nullptr;
    IChartPrinter* chartPrinter = nullptr;
    IMailClient* mail = nullptr;
    // The keyring the connection thread remembers passwords in ("Unsave Password" forgets).
    std::shared_ptr<ICredentialStore> keyring;
    // The running version the update check compares with (empty: the application's).
    std::string programVersion;
    // Where "&Print..." shows the tree's pages (optional: Qt's print preview).
    IPrintPreview* printPreview = nullptr;
    // config.spid to read (empty: the usual places).
    std::string configSpidPath;
};

class CTorvinMainFrame : public QObject, public ITrayHostHandler {
    Q_OBJECT
  public:
    // The tick: every kTimerMs while the tray blinks; once a second while logged in with
    // nothing to blink (the refresh countdown of the status line); stopped otherwise, so an
    // idle client does not wake for nothing.
    static constexpr int kTimerMs = 500;
    static constexpr int kCountdownMs = 1000;

    explicit CTorvinMainFrame(MainFrameParts parts, QObject* parent = nullptr);
    ~CTorvinMainFrame() override;

    // OnCreate: the tray icon (up to three attempts), its menu, the tree window (hidden) and
    // the timer. False when the tray failed though the desktop has one.
    bool Create();
    // The connection thread's facade (set before the thread starts; kept for the frame's life).
    void SetControl(IConnectionControl* control);
    CQtConnectionHost& Host() { return *host_; }
    CTorvinDialog& TreeWindow() { return *tree_; }
    CShellDialogs& Dialogs() { return *dialogs_; }
    CTreeHandler& Tree() { return *treeHandler_; }
    CCommandsHandler& Commands() { return *commands_; }
    CNodeCommandController& NodeCommands() { return *nodeCommands_; }
    CChartWindows& Charts() { return *chart_; }
    CEventsHandler& Events() { return *events_; }
    CSettingsHandler& Settings() { return *settings_; }
    // About, Check for Updates, Debug and Print.
    CProgramCommands& Program() { return *program_; }

    // Menu commands.
    void Open();
    void Refresh();
    void Logout();
    void CloseWindow();
    // "&Settings" / "Options": the settings sheet.
    void OpenSettings();
    // A provider page item of the menus (its number in MainMenuPages()).
    void OpenMainMenuPage(int id);
    // "Change Password": the connection thread asks for the new password.
    void ChangePassword();
    CMainMenu& Menu() { return *mainMenu_; }
    // Quit: rejects the open dialogs (their requests end), stops the connection thread and
    // leaves the event loop. The caller joins the thread after the loop returned.
    void Quit();
    bool IsQuitting() const { return quitting_; }

    // The blink timer's tick (public for tests that drive it without waiting).
    void Tick();
    // How often the tick runs now (ms); 0 while it is stopped.
    int TickInterval() const { return timer_.isActive() ? timer_.interval() : 0; }
    AlertTier CurrentTier() const { return shownTier_; }
    bool Authenticated() const { return authenticated_; }
    QMenu* TrayMenu() { return &trayMenu_; }
    QWidget* OpenDialog() const;

    // ITrayHostHandler
    void OnTrayIcon(IConnectionHost::TrayImage image, int alertLevel) override;
    void OnTrayTip(const std::string& tip) override;
    void OnAuthenticated(bool authenticated) override;
    void OnPlaySound(const std::string& file) override;
    // The status line and the tray's tip say how far the tree loads have come.
    void OnLoadProgress(const TreeLoadProgress& progress) override;

  Q_SIGNALS:
    // The frame finished Quit(); the application leaves its event loop.
    void quitRequested();
    // A login dialog was opened (tests wait on it).
    void loginDialogShown();

  private:
    void TellNoTrayOnce();
    void ShowMessage(const std::string& text);
    void ShowTrayTip();
    // The settings sheet closed: changed user settings log out and connect again.
    void OnSettingsClosed(bool reconnect);
    // One notification when a logged-in connection is lost, one when it is back.
    void TellConnectionChange(IConnectionHost::TrayImage image);
    // A click on the notification shown last: the tree window opens at the item whose level
    // rose (once the window's tree holds it), or as Open() does for other news.
    void OnNotificationClicked();

    MainFrameParts parts_;
    CTorvinDialog* tree_ = nullptr;
    std::unique_ptr<CShellDialogs> dialogs_;
    std::unique_ptr<CTreeHandler> treeHandler_;
    std::unique_ptr<CCommandsHandler> commands_;
    std::unique_ptr<IUrlOpener> ownOpener_;
    std::unique_ptr<IConfirmation> ownConfirmation_;
    IConfirmation* confirmation_ = nullptr;
    std::unique_ptr<CNodeCommandController> nodeCommands_;
    std::unique_ptr<CChartWindows> chart_;
    std::unique_ptr<CEventsHandler> events_;
    std::unique_ptr<CSettingsHandler> settings_;
    std::unique_ptr<CProgramCommands> program_;
    QPointer<CQtConnectionHost> host_;
    IConnectionControl* control_ = nullptr;
    QMenu trayMenu_;
    QAction* openEventsAction_ = nullptr;
    QString trayTip_;
    QString loadingText_;  // how far the tree loads have come; empty when none runs
    int openEventCount_ = 0;
    CMainMenu* mainMenu_ = nullptr;
    IUrlOpener* opener_ = nullptr;
    IMailClient* mailClient_ = nullptr;
    std::unique_ptr<IMailClient> ownMailClient_;
    // Starts, re-times or stops the tick for what the tray and the status line need now.
    void ScheduleTicks();
    // After a change of the connection state: a stopped tick shows its frame at once.
    void TickAfterChange();
    QTimer timer_;
    CTrayBlinker blinker_;
    TrayState trayState_ = TrayState::NotConnected;
    AlertTier shownTier_ = AlertTier::None;
    bool authenticated_ = false;
    bool logoutMarked_ = false;
    bool leavingOnPurpose_ = false;  // a logout or new settings: the disconnect is expected
    bool connectionLost_ = false;
    bool quitting_ = false;
    bool trayShown_ = false;
    // What the notification shown last told of: a level that rose to `notifiedTier_`, or the
    // connection (None).
    AlertTier notifiedTier_ = AlertTier::None;
    NodeKey notifiedItem_ = kNoNodeKey;  // the item that notification named
    CRisenNodeReveal* reveal_ = nullptr;
};

}  // namespace torvin
