/*
 * Shows the connection thread's messages and questions on the UI thread without nested event
 * loops. Each box or dialog is created on the heap, deletes itself on close, and answers its
 * request from its finished() signal. QPointer fields follow these windows, so Quit can reject
 * every open one and the destructor can delete what is left. Once Quit sets quitting_, later
 * requests are cancelled at once, later notifications are dropped, and a dialog accepted late
 * still cancels its request.
 */
#include "gui/shell/shell_dialogs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <algorithm>

#include "gui/shell/login_dialogs.h"
#include "gui/shell/tray_icon.h"
#include "gui/text.h"
#include "gui/tree/torvin_dialog.h"

namespace torvin {

namespace {

// Any other MessageIcon value gets no icon.
QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        default:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

CShellDialogs::CShellDialogs(CTorvinDialog& tree, QObject* parent) : QObject(parent), tree_(tree) {}

// The QPointers are null for windows already deleted on close, so only live ones are deleted here.
CShellDialogs::~CShellDialogs() {
    for (auto& box : boxes_)
        if (box) delete box.data();
    delete login_.data();
    delete password_.data();
}

QWidget* CShellDialogs::OpenDialog() const {
    if (login_ && login_->isVisible()) return login_;
    if (password_ && password_->isVisible()) return password_;
    return nullptr;
}

// Rejecting emits finished(), and its handler cancels the request. quitting_ is set first, so even
// a dialog that has just been accepted ends in Cancel.
void CShellDialogs::Quit() {
    quitting_ = true;
    if (login_) login_->reject();
    if (password_) password_->reject();
    for (auto& box : boxes_)
        if (box) box->reject();
}

void CShellDialogs::ShowMessageBox(const HostMessage& message,
                                   std::shared_ptr<CMessageRequest> request) {
    // The box is parented to the tree window only while that window is visible; otherwise it opens
    // as a top-level box.
    auto* box = new QMessageBox(BoxIcon(message.icon), Text(message.caption), Text(message.text),
                                QMessageBox::NoButton, tree_.isVisible() ? &tree_ : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowIcon(ProgramIcon());
    // A box without a request always gets only OK, whatever buttons the message names.
    const MessageButtons buttons = request ? message.buttons : MessageButtons::Ok;
    switch (buttons) {
        case MessageButtons::Ok:
            box->setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    if (request) {
        // The clicked standard button maps to an answer. Cancel, a box closed with no click, or
        // any other button cancels the request. Example: an OkCancel box where Cancel is clicked
        // gets request->Cancel().
        connect(box, &QMessageBox::finished, this, [box, request](int) {
            QAbstractButton* clicked = box->clickedButton();
            const auto which = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
            switch (which) {
                case QMessageBox::Ok:
                    request->Answer(MessageAnswer::Ok);
                    break;
                case QMessageBox::Yes:
                    request->Answer(MessageAnswer::Yes);
                    break;
                case QMessageBox::No:
                    request->Answer(MessageAnswer::No);
                    break;
                default:
                    request->Cancel();
                    break;
            }
        });
    }
    // Pointers nulled by boxes that deleted themselves are pruned before the new box is added.
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const auto& b) { return !b; }),
                 boxes_.end());
    boxes_.push_back(box);
    box->open();
}

void CShellDialogs::OnNotification(const HostMessage& message) {
    if (quitting_) return;
    // The same words again while they still show: the open box is enough.
    const QString text = Text(message.text);
    for (const auto& box : boxes_) {
        // Only a visible one-button box with the same text absorbs a repeat, so a question box
        // with two buttons never swallows a notification.
        if (box && box->isVisible() && box->text() == text && box->buttons().size() == 1) {
            box->raise();
            return;
        }
    }
    ShowMessageBox(message, nullptr);
}

void CShellDialogs::OnMessageRequest(std::shared_ptr<CMessageRequest> request) {
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    ShowMessageBox(request->Message(), request);
}

void CShellDialogs::OnLoginRequest(std::shared_ptr<CLoginRequest> request) {
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    // The older dialog's finished() handler cancels its own request when it is rejected here.
    if (login_) login_->reject();  // an older question is over
    auto* dialog = new CLoginDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog has no parent, so it is a top-level window; without this flag, closing it while
    // it is the last window could end the application.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    login_ = dialog;
    const LoginPrompt& p = request->Prompt();
    dialog->SetPrompt(Text(p.message), Text(p.login), Text(p.password), p.remember, p.canRemember);
    connect(dialog, &QDialog::finished, this, [this, dialog, request](int result) {
        if (result == QDialog::Accepted && !quitting_) {
            LoginPrompt answer = request->Prompt();
            // The answer starts as a copy of the prompt, so fields the dialog does not edit, such
            // as canRemember, go back unchanged.
            answer.message.clear();
            answer.login = dialog->Login().toStdString();
            answer.password = dialog->Password().toStdString();
            answer.remember = dialog->Remember();
            request->Answer(std::move(answer));
        } else {
            request->Cancel();
        }
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    Q_EMIT loginDialogShown();
}

void CShellDialogs::OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    if (password_) password_->reject();
    auto* dialog = new CChangePasswordDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    password_ = dialog;
    dialog->SetPrompt(Text(request->Message()), request->Policy(), Text(request->Login()));
    connect(dialog, &QDialog::finished, this, [this, dialog, request](int result) {
        if (result == QDialog::Accepted && !quitting_)
            request->Answer(dialog->NewPassword().toStdString());
        else
            request->Cancel();
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

void CShellDialogs::OnProblem(const ConnectionProblem& problem) {
    // The tray tip tells the same; the status line keeps the server's own words.
    if (!problem.text.empty()) tree_.SetStatusText(Text(problem.text));
}

}  // namespace torvin
