/*
 * Builds the login and change-password dialogs and lets tests feed them answers. Each dialog's
 * accept() checks its fields, the login dialog for a non-empty e-mail and password, the change
 * dialog through CheckNewPassword against the policy. When the check fails, the dialog stays open
 * and a red message line shows the reason. SetPrompt fills a dialog before it is opened. Scripted
 * answers wait in two static queues shared by every dialog of each kind; each open() takes at most
 * one and, once the event loop runs, fills the fields and calls accept() or reject(), so a script
 * passes the same checks a person does.
 */
#include "gui/shell/login_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shell/tray_icon.h"

namespace torvin {

namespace {

// A function-local static, created on first use and shared by every login dialog.
std::deque<ScriptedLogin>& LoginScript() {
    static std::deque<ScriptedLogin> script;
    return script;
}

std::deque<ScriptedPasswordChange>& PasswordScript() {
    static std::deque<ScriptedPasswordChange> script;
    return script;
}

QString FromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// A header with the program's icon and a title, as modern sign-in windows have.
QWidget* MakeHeader(const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 6);
    auto* icon = new QLabel(header);
    icon->setPixmap(ProgramIcon().pixmap(40, 40));
    auto* text = new QLabel(title, header);
    QFont f = text->font();
    // The title is 1.35 times the label font, for example 10 pt becomes 13.5 pt, and bold.
    f.setPointSizeF(f.pointSizeF() * 1.35);
    f.setBold(true);
    text->setFont(f);
    row->addWidget(icon);
    row->addSpacing(8);
    row->addWidget(text, 1);
    return header;
}

QLabel* MakeMessageLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Plain text, so a server message containing '<' or '&' is shown as written, not rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: #8a1c13; background: #fde8e6; border: 1px solid #f3b3ad;"
                       " border-radius: 4px; padding: 6px; }"));
    // Hidden until SetMessage gives it text.
    label->setVisible(false);
    return label;
}

// Empty text hides the line, so no empty red box is left in the layout.
void SetMessage(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

}  // namespace

// --- Login ---------------------------------------------------------------------------------

CLoginDialog::CLoginDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Torvin™"));
    setWindowIcon(ProgramIcon());
    // Window-modal: it blocks only its parent window, not the whole program.
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(MakeHeader(QStringLiteral("Torvin™"), this));
    message_ = MakeMessageLine(this);
    message_->setObjectName(QStringLiteral("message"));
    layout->addWidget(message_);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    login_ = new QLineEdit(this);
    login_->setObjectName(QStringLiteral("email"));
    login_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    login_->setClearButtonEnabled(true);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("EMail"), login_);
    form->addRow(QStringLiteral("Password"), password_);
    layout->addLayout(form);

    remember_ = new QCheckBox(QStringLiteral("Remember Password"), this);
    remember_->setObjectName(QStringLiteral("remember"));
    layout->addWidget(remember_);

    buttons_ = new QDialogButtonBox(this);
    auto* login = buttons_->addButton(QStringLiteral("&Login"), QDialogButtonBox::AcceptRole);
    login->setDefault(true);
    buttons_->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both fields re-evaluate the Login button on every edit.
    connect(login_, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { UpdateLoginButton(); });
    // Called once now, so the button starts disabled while both fields are empty.
    UpdateLoginButton();
}

void CLoginDialog::SetPrompt(const QString& message, const QString& login, const QString& password,
                             bool remember, bool canRemember) {
    SetMessage(message_, message);
    login_->setText(login);
    password_->setText(password);
    // The box is checked only when a keyring can keep the password. When none can, it is disabled
    // and unchecked whatever `remember` says.
    remember_->setChecked(remember && canRemember);
    remember_->setEnabled(canRemember);
    remember_->setToolTip(canRemember ? QString()
                                      : QStringLiteral("No keyring is available to keep it."));
    (login.isEmpty() ? login_ : password_)->setFocus();
}

QString CLoginDialog::Login() const {
    // Trimmed, so surrounding blanks do not count and an e-mail of only spaces is empty; the
    // password is never trimmed.
    return login_->text().trimmed();
}
QString CLoginDialog::Password() const {
    return password_->text();
}
bool CLoginDialog::Remember() const {
    return remember_->isChecked();
}

void CLoginDialog::UpdateLoginButton() {
    // The button is enabled only while both the trimmed e-mail and the password are non-empty.
    buttons_->buttons().first()->setEnabled(!Login().isEmpty() && !Password().isEmpty());
}

// Scripted answers call accept() directly, not through the button, so the emptiness check is
// repeated here.
void CLoginDialog::accept() {
    // An empty password can only be refused by the server: it is not sent.
    if (Login().isEmpty() || Password().isEmpty()) {
        SetMessage(message_, QStringLiteral("Please enter your e-mail and password."));
        (Login().isEmpty() ? login_ : password_)->setFocus();
        return;
    }
    QDialog::accept();
}

// The dialog is shown first; then at most one scripted answer is taken for this opening.
void CLoginDialog::open() {
    QDialog::open();
    if (LoginScript().empty()) return;
    const ScriptedLogin answer = LoginScript().front();
    LoginScript().pop_front();
    // Answered once the event loop runs, as a user would after the window appeared.
    QMetaObject::invokeMethod(
        this,
        [this, answer] {
            // The answer has already been removed from the queue, so if the dialog closed before
            // this queued call runs, that answer is lost.
            if (!isVisible()) return;
            if (!answer.accept) return reject();
            login_->setText(answer.login);
            password_->setText(answer.password);
            // Remember is applied only when the box is enabled, as a user could not tick a
            // disabled box.
            remember_->setChecked(answer.remember && remember_->isEnabled());
            // Goes through the same check; a scripted empty password leaves the dialog open with
            // its message.
            accept();
        },
        Qt::QueuedConnection);
}

void CLoginDialog::ScriptNextAnswer(const ScriptedLogin& answer) {
    LoginScript().push_back(answer);
}
void CLoginDialog::ClearScriptedAnswers() {
    LoginScript().clear();
}

// --- Change password -----------------------------------------------------------------------

CChangePasswordDialog::CChangePasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Change Password"));
    setWindowIcon(ProgramIcon());
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(MakeHeader(QStringLiteral("Change Password"), this));
    // A plain heading label, unlike the red problem line below it.
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);
    problem_ = MakeMessageLine(this);
    problem_->setObjectName(QStringLiteral("problem"));
    layout->addWidget(problem_);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    new_ = new QLineEdit(this);
    new_->setEchoMode(QLineEdit::Password);
    confirm_ = new QLineEdit(this);
    confirm_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("New Password"), new_);
    form->addRow(QStringLiteral("Confirm Password"), confirm_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CChangePasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CChangePasswordDialog::SetPrompt(const QString& message, const LoginSettings& policy,
                                      const QString& login) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    // Kept for accept(), which checks the new password against them.
    policy_ = policy;
    login_ = login;
    // Both fields are cleared on each prompt, so a password typed for an earlier prompt does not
    // carry over.
    new_->clear();
    confirm_->clear();
    SetMessage(problem_, QString());
    new_->setFocus();
}

QString CChangePasswordDialog::NewPassword() const {
    return new_->text();
}
QString CChangePasswordDialog::Problem() const {
    return problem_->text();
}

void CChangePasswordDialog::accept() {
    // CheckNewPassword returns the text of a problem, or nothing when the password passes. For
    // example, a confirmation that differs shows its problem, and the new field is selected for
    // retyping.
    const auto problem = CheckNewPassword(policy_, new_->text().toStdString(),
                                          confirm_->text().toStdString(), login_.toStdString());
    if (problem) {
        SetMessage(problem_, FromUtf8(*problem));
        new_->setFocus();
        new_->selectAll();
        return;
    }
    // Cleared before closing, so Problem() reads empty after a successful OK.
    SetMessage(problem_, QString());
    QDialog::accept();
}

void CChangePasswordDialog::open() {
    QDialog::open();
    if (PasswordScript().empty()) return;
    const ScriptedPasswordChange answer = PasswordScript().front();
    PasswordScript().pop_front();
    QMetaObject::invokeMethod(
        this,
        [this, answer] {
            // Same as the login dialog: an answer whose dialog closed before this queued call runs
            // is dropped.
            if (!isVisible()) return;
            if (!answer.accept) return reject();
            new_->setText(answer.newPassword);
            confirm_->setText(answer.confirm);
            accept();
        },
        Qt::QueuedConnection);
}

void CChangePasswordDialog::ScriptNextAnswer(const ScriptedPasswordChange& answer) {
    PasswordScript().push_back(answer);
}
void CChangePasswordDialog::ClearScriptedAnswers() {
    PasswordScript().clear();
}

}  // namespace torvin
