// The login and change-password dialogs. Both are window-modal and opened with open(); the
// owner reads the result in finished(). Tests script the next answers instead of poking at the
// window: a scripted answer fills the fields and presses the button once the dialog is open,
// through the same checks a user goes through.
#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <optional>

#include "connection/login.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace torvin {

struct ScriptedLogin {
    bool accept = true;
    QString login;
    QString password;
    bool remember = false;
};

class CLoginDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CLoginDialog(QWidget* parent = nullptr);
    // message: the last attempt's error (hidden when empty).
    void SetPrompt(const QString& message, const QString& login, const QString& password,
                   bool remember, bool canRemember);
    QString Login() const;
    QString Password() const;
    bool Remember() const;
    void open() override;
    // Closes with OK only when both the e-mail and the password are filled in.
    void accept() override;

    // Test seam: the answers the next dialogs give, in order.
    static void ScriptNextAnswer(const ScriptedLogin& answer);
    static void ClearScriptedAnswers();

  private:
    void UpdateLoginButton();

    QLabel* message_;
    QLineEdit* login_;
    QLineEdit* password_;
    QCheckBox* remember_;
    QDialogButtonBox* buttons_;
};

struct ScriptedPasswordChange {
    bool accept = true;
    QString newPassword;
    QString confirm;
};

class CChangePasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CChangePasswordDialog(QWidget* parent = nullptr);
    // `message` heads the dialog; the policy checks run on OK with `login` for the name check.
    void SetPrompt(const QString& message, const LoginSettings& policy, const QString& login);
    QString NewPassword() const;
    // The reason the last OK was refused (empty when none).
    QString Problem() const;
    void open() override;
    void accept() override;

    static void ScriptNextAnswer(const ScriptedPasswordChange& answer);
    static void ClearScriptedAnswers();

  private:
    QLabel* message_;
    QLabel* problem_;
    QLineEdit* new_;
    QLineEdit* confirm_;
    LoginSettings policy_;
    QString login_;
};

}  // namespace torvin
