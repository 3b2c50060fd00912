// The program's hidden main frame: the tray icon and its menu, the 500 ms blink timer, the tree
// window, the login and password dialogs and the answers to the connection thread's requests.
// Everything here runs on the UI thread.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/shell/qt_host.h"
#include "gui/shell/tray_blink.h"
#include "gui/shell/tray_icon.h"
#include "platform/settings_store.h"

class QMessageBox;

namespace torvin {

class CChangePasswordDialog;
class CLoginDialog;
class CTorvinDialog;
class IAutostart;
class IConnectionControl;
class IDesktopNotifier;
class ISoundPlayer;

struct MainFrameParts {
    ITrayNotifyIcon* tray = nullptr;       // required
    ISoundPlayer* sound = nullptr;         // optional
    IDesktopNotifier* notifier = nullptr;  // optional
    IAutostart* autostart = nullptr;       // optional
    CRegistryKey settings;                 // the per-user settings key
    std::string programPath;               // for the autostart entry
    // The refresh countdown of the connection thread, which the status line shows.
    std::function<int()> refreshCountdown;
};

class CTorvinMainFrame : public QObject, public IDesktopFrame {
    Q_OBJECT
  public:
    static constexpr int kTimerMs = 500;

    explicit CTorvinMainFrame(MainFrameParts parts, QObject* parent = nullptr);
    ~CTorvinMainFrame() override;

    // OnCreate: the tray icon (up to three attempts), its menu, the tree window (hidden) and
    // the timer. False when the tray failed though the desktop has one.
    bool Create();
    // The connection thread's facade (set before the thread starts; kept for the frame's life).
    void SetControl(IConnectionControl* control);
    IConnectionHost& Host() { return *host_; }
    CTorvinDialog& TreeWindow() { return *tree_; }

    // Menu commands.
    void Open();
    void Refresh();
    void Logout();
    void CloseWindow();
    // Quit: rejects the open dialogs (their requests end), stops the connection thread and
    // leaves the event loop. The caller joins the thread after the loop returned.
    void Quit();
    bool IsQuitting() const { return quitting_; }

    // The blink timer's tick (public for tests that drive it without waiting).
    void Tick();
    AlertTier CurrentTier() const { return shownTier_; }
    bool Authenticated() const { return authenticated_; }
    QMenu* TrayMenu() { return &trayMenu_; }
    QWidget* OpenDialog() const;

    // IDesktopFrame
    void OnTrayIcon(IConnectionHost::TrayImage image, int alertLevel) override;
    void OnTrayTip(const std::string& tip) override;
    void OnNotification(const HostMessage& message) override;
    void OnMessageRequest(std::shared_ptr<CMessageRequest> request) override;
    void OnLoginRequest(std::shared_ptr<CLoginRequest> request) override;
    void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override;
    void OnProblem(const ConnectionProblem& problem) override;
    void OnAuthenticated(bool authenticated) override;
    void OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) override;
    void OnCloseTreeWindow() override;
    void OnShowTreeWindow(bool show) override;
    void OnApplicationsChanged(const std::vector<AppEntry>& apps) override;
    void OnOfferPasswordChange() override;
    void OnComplianceEvent(const EventRecord& event, ComplianceDialogKind dialog, NodeKey instance,
                           const TreeItemDetails& details) override;
    void OnReloadChart(const std::string& key) override;
    void OnCloseChart(const std::string& key) override;
    void OnPlaySound(const std::string& file) override;
    void OnStartUpdateCheck() override;
    void OnOpenSettings() override;
    void OnCleanUpShortcuts() override;

  Q_SIGNALS:
    // The frame finished Quit(); the application leaves its event loop.
    void quitRequested();
    // A login dialog was opened (tests wait on it).
    void loginDialogShown();

  private:
    QAction* MakeAction(const QString& text, const QKeySequence& key,
                        void (CTorvinMainFrame::*slot)());
    void ShowMessageBox(const HostMessage& message, std::shared_ptr<CMessageRequest> request);
    void TellNoTrayOnce();

    MainFrameParts parts_;
    QPointer<CQtConnectionHost> host_;
    CTorvinDialog* tree_ = nullptr;
    IConnectionControl* control_ = nullptr;
    QMenu trayMenu_;
    QAction* openAction_ = nullptr;
    QAction* refreshAction_ = nullptr;
    QAction* logoutAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QTimer timer_;
    CTrayBlinker blinker_;
    TrayState trayState_ = TrayState::NotConnected;
    AlertTier shownTier_ = AlertTier::None;
    bool authenticated_ = false;
    bool logoutMarked_ = false;
    bool quitting_ = false;
    bool trayShown_ = false;
    QPointer<CLoginDialog> login_;
    QPointer<CChangePasswordDialog> password_;
    std::vector<QPointer<QMessageBox>> boxes_;
    std::vector<AppEntry> apps_;
};

}  // namespace torvin
