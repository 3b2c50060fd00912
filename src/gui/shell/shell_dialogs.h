// The connection thread's messages and questions on the desktop: window-modal message boxes
// opened with open() and answered from finished(), the login and change-password dialogs, and
// the problems it reports in the tree window's status line. Never a nested event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "gui/shell/dialogs_host_handler.h"

class QMessageBox;
class QWidget;

namespace torvin {

class CChangePasswordDialog;
class CLoginDialog;
class CTorvinDialog;

class CShellDialogs : public QObject, public IDialogsHostHandler {
    Q_OBJECT
  public:
    // `tree` (the boxes' parent while it shows, and its status line) must outlive this.
    explicit CShellDialogs(CTorvinDialog& tree, QObject* parent = nullptr);
    ~CShellDialogs() override;

    // The login or change-password dialog when one shows (Open raises it).
    QWidget* OpenDialog() const;
    // Quit: every dialog and box is rejected (their requests end) and nothing new opens.
    void Quit();
    bool IsQuitting() const { return quitting_; }
    // A message with only OK (the frame's own notices use it too).
    void ShowMessage(const HostMessage& message) { OnNotification(message); }

    void OnNotification(const HostMessage& message) override;
    void OnMessageRequest(std::shared_ptr<CMessageRequest> request) override;
    void OnLoginRequest(std::shared_ptr<CLoginRequest> request) override;
    void OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) override;
    void OnProblem(const ConnectionProblem& problem) override;

  Q_SIGNALS:
    // A login dialog was opened (tests wait on it).
    void loginDialogShown();

  private:
    void ShowMessageBox(const HostMessage& message, std::shared_ptr<CMessageRequest> request);

    CTorvinDialog& tree_;
    bool quitting_ = false;
    QPointer<CLoginDialog> login_;
    QPointer<CChangePasswordDialog> password_;
    std::vector<QPointer<QMessageBox>> boxes_;
};

}  // namespace torvin
