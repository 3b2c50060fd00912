#include "gui/shell/main_frame.h"

#include <QApplication>
#include <QMessageBox>

#include "connection/connection_control.h"
#include "connection/tree_load.h"
#include "gui/shell/login_dialogs.h"
#include "gui/tree/torvin_dialog.h"
#include "platform/autostart.h"
#include "platform/qt/desktop_alerts.h"

namespace torvin {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Tray tips come with Windows line breaks, some of them reversed ("\n\r").
QString TipText(const std::string& s) {
    QString t = Text(s);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    t.remove(QLatin1Char('\r'));
    return t;
}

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

const char* TierWord(AlertTier tier) {
    switch (tier) {
        case AlertTier::Green:
            return "green";
        case AlertTier::Yellow:
            return "yellow";
        case AlertTier::Red:
            return "red";
        case AlertTier::Black:
            return "black";
        case AlertTier::None:
            break;
    }
    return "none";
}

}  // namespace

CTorvinMainFrame::CTorvinMainFrame(MainFrameParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), host_(new CQtConnectionHost(*this, this)) {
    tree_ = new CTorvinDialog(parts_.settings);
    tree_->setAttribute(Qt::WA_QuitOnClose, false);

    openAction_ = MakeAction(QStringLiteral("&Open"), {}, &CTorvinMainFrame::Open);
    refreshAction_ = MakeAction(QStringLiteral("&Refresh"), QKeySequence(Qt::Key_F5),
                                &CTorvinMainFrame::Refresh);
    logoutAction_ =
        MakeAction(QStringLiteral("&Logout"), QKeySequence(Qt::Key_F3), &CTorvinMainFrame::Logout);
    closeAction_ = MakeAction(QStringLiteral("&Close Window"), QKeySequence(Qt::Key_F4),
                              &CTorvinMainFrame::CloseWindow);
    exitAction_ = MakeAction(QStringLiteral("&Exit"), QKeySequence(Qt::ALT | Qt::Key_F4),
                             &CTorvinMainFrame::Quit);
    quitAction_ = MakeAction(QStringLiteral("&Quit"), {}, &CTorvinMainFrame::Quit);
    exitAction_->setMenuRole(QAction::QuitRole);

    trayMenu_.addAction(openAction_);
    trayMenu_.setDefaultAction(openAction_);
    trayMenu_.addAction(refreshAction_);
    trayMenu_.addAction(logoutAction_);
    trayMenu_.addAction(closeAction_);
    trayMenu_.addSeparator();
    trayMenu_.addAction(quitAction_);

    tree_->AddMenuActions({refreshAction_, logoutAction_, nullptr, closeAction_, exitAction_});
    connect(tree_, &CTorvinDialog::itemActivated, this, [](NodeKey) {
        // The chart window opens here (a later piece of work).
    });
    connect(tree_, &CTorvinDialog::itemContextMenu, this, [](NodeKey, const QPoint&) {
        // The node context menus attach here (a later piece of work).
    });

    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &CTorvinMainFrame::Tick);
}

CTorvinMainFrame::~CTorvinMainFrame() {
    if (host_) host_->Detach();
    for (auto& box : boxes_)
        if (box) delete box.data();
    delete login_.data();
    delete password_.data();
    delete tree_;
}

QAction* CTorvinMainFrame::MakeAction(const QString& text, const QKeySequence& key,
                                      void (CTorvinMainFrame::*slot)()) {
    auto* action = new QAction(text, this);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    connect(action, &QAction::triggered, this, slot);
    return action;
}

bool CTorvinMainFrame::Create() {
    ITrayNotifyIcon& tray = *parts_.tray;
    tray.SetToolTip(QStringLiteral("Torvin™"));
    tray.SetImage(TrayImageName(TrayState::NotConnected));
    tray.OnActivated([this] { Open(); });
    if (tray.IsAvailable()) {
        for (int attempt = 0; attempt < 3 && !trayShown_; ++attempt)
            trayShown_ = tray.Create(&trayMenu_);
        if (!trayShown_) {
            QMessageBox::critical(nullptr, QStringLiteral("Torvin™"),
                                  QStringLiteral("Failed to create tray icon"));
            return false;
        }
    } else {
        TellNoTrayOnce();
    }
    timer_.start();
    return true;
}

void CTorvinMainFrame::TellNoTrayOnce() {
    // Without a notification area the window is the only way in: it minimizes instead of
    // hiding, and the user hears about it once.
    tree_->SetMinimizeOnClose(true);
    if (parts_.settings.ReadNumber("NoTrayNoticeShown", 0) != 0) return;
    parts_.settings.WriteNumber("NoTrayNoticeShown", 1);
    HostMessage m;
    m.text =
        "Your desktop shows no notification area, so Torvin™ keeps its window on the "
        "taskbar. Use File, Exit to end the program.";
    ShowMessageBox(m, nullptr);
}

void CTorvinMainFrame::SetControl(IConnectionControl* control) {
    control_ = control;
    tree_->SetControl(control);
}

QWidget* CTorvinMainFrame::OpenDialog() const {
    if (login_ && login_->isVisible()) return login_;
    if (password_ && password_->isVisible()) return password_;
    return nullptr;
}

// --- Menu commands ---------------------------------------------------------------------------

void CTorvinMainFrame::Open() {
    if (quitting_ || !control_) return;
    if (QWidget* dialog = OpenDialog()) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    if (control_->IsAuthenticated()) {
        tree_->OpenWindow();
        return;
    }
    if (control_->ConnectNow(logoutMarked_)) {
        if (logoutMarked_) tree_->ClearItems();
        logoutMarked_ = false;
        HostMessage m;
        m.text = "Torvin™ is attempting connection to server now";
        OnNotification(m);
    } else if (!trayShown_) {
        tree_->OpenWindow();
    }
}

void CTorvinMainFrame::Refresh() {
    if (control_) control_->RefreshNow();
}

void CTorvinMainFrame::Logout() {
    if (!control_ || quitting_) return;
    tree_->setWindowTitle(QStringLiteral("Torvin™"));
    logoutMarked_ = true;
    control_->Logout();
    tree_->close();
}

void CTorvinMainFrame::CloseWindow() {
    // Without a tray a hidden window could not be found again.
    if (!trayShown_)
        tree_->showMinimized();
    else
        tree_->close();
}

void CTorvinMainFrame::Quit() {
    if (quitting_) return;
    quitting_ = true;
    timer_.stop();
    // Every open question ends now; the connection thread sees them cancelled.
    if (host_) host_->CancelOpenRequests();
    if (login_) login_->reject();
    if (password_) password_->reject();
    for (auto& box : boxes_)
        if (box) box->reject();
    if (control_) control_->Stop();
    tree_->SetMinimizeOnClose(false);
    tree_->close();
    Q_EMIT quitRequested();
}

// --- The 500 ms tick -------------------------------------------------------------------------

void CTorvinMainFrame::Tick() {
    const int eventSeverity = control_ ? control_->OverallEventSeverity() : 0;
    const int severity = control_ ? control_->OverallSeverity() : 0;
    const AlertTier tier = authenticated_ ? TierForAlert(eventSeverity, severity) : AlertTier::None;
    const TrayFrame frame = blinker_.Tick(authenticated_, tier);
    parts_.tray->SetImage(frame.alert ? AlertImageName(frame.tier, frame.set)
                                      : TrayImageName(trayState_));

    // A level that rises is worth a notification; one that falls or stays is not.
    if (tier > shownTier_ && parts_.notifier) {
        const bool critical = tier >= AlertTier::Red;
        // The title of the tray's balloons.
        parts_.notifier->Notify(
            QStringLiteral("Torvin"),
            QStringLiteral("The alarm level rose to %1.").arg(QLatin1String(TierWord(tier))),
            critical);
    }
    shownTier_ = tier;

    if (parts_.refreshCountdown && authenticated_)
        tree_->SetCountdownText(Text(RefreshCountdownText(parts_.refreshCountdown())));
    else
        tree_->SetCountdownText({});
}

// --- What the connection thread asks ---------------------------------------------------------

void CTorvinMainFrame::OnTrayIcon(IConnectionHost::TrayImage image, int) {
    switch (image) {
        case IConnectionHost::TrayImage::NotConnected:
            trayState_ = TrayState::NotConnected;
            break;
        case IConnectionHost::TrayImage::Connected:
            trayState_ = TrayState::Connected;
            break;
        case IConnectionHost::TrayImage::LoggedIn:
        case IConnectionHost::TrayImage::Alert:
            trayState_ = TrayState::LoggedIn;
            break;
    }
    if (!authenticated_) parts_.tray->SetImage(TrayImageName(trayState_));
}

void CTorvinMainFrame::OnTrayTip(const std::string& tip) {
    parts_.tray->SetToolTip(TipText(tip));
    tree_->SetStatusText(TipText(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void CTorvinMainFrame::ShowMessageBox(const HostMessage& message,
                                      std::shared_ptr<CMessageRequest> request) {
    auto* box = new QMessageBox(BoxIcon(message.icon), Text(message.caption), Text(message.text),
                                QMessageBox::NoButton, tree_->isVisible() ? tree_ : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowIcon(ProgramIcon());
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
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const auto& b) { return !b; }),
                 boxes_.end());
    boxes_.push_back(box);
    box->open();
}

void CTorvinMainFrame::OnNotification(const HostMessage& message) {
    if (quitting_) return;
    // The same words again while they still show: the open box is enough.
    const QString text = Text(message.text);
    for (const auto& box : boxes_) {
        if (box && box->isVisible() && box->text() == text && box->buttons().size() == 1) {
            box->raise();
            return;
        }
    }
    ShowMessageBox(message, nullptr);
}

void CTorvinMainFrame::OnMessageRequest(std::shared_ptr<CMessageRequest> request) {
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    ShowMessageBox(request->Message(), request);
}

void CTorvinMainFrame::OnLoginRequest(std::shared_ptr<CLoginRequest> request) {
    if (quitting_ || !request->IsOpen()) return request->Cancel();
    if (login_) login_->reject();  // an older question is over
    auto* dialog = new CLoginDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    login_ = dialog;
    const LoginPrompt& p = request->Prompt();
    dialog->SetPrompt(Text(p.message), Text(p.login), Text(p.password), p.remember, p.canRemember);
    connect(dialog, &QDialog::finished, this, [this, dialog, request](int result) {
        if (result == QDialog::Accepted && !quitting_) {
            LoginPrompt answer = request->Prompt();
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

void CTorvinMainFrame::OnChangePasswordRequest(std::shared_ptr<CChangePasswordRequest> request) {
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

void CTorvinMainFrame::OnProblem(const ConnectionProblem& problem) {
    // The tray tip tells the same; the status line keeps the server's own words.
    if (!problem.text.empty()) tree_->SetStatusText(Text(problem.text));
}

void CTorvinMainFrame::OnAuthenticated(bool authenticated) {
    authenticated_ = authenticated;
    if (!authenticated) {
        tree_->SetBusy(false);
        tree_->SetCountdownText({});
    }
}

void CTorvinMainFrame::OnTreeChanges(std::shared_ptr<const TreeChangeList> changes) {
    if (changes) tree_->Apply(*changes);
}

void CTorvinMainFrame::OnCloseTreeWindow() {
    tree_->close();
}

void CTorvinMainFrame::OnShowTreeWindow(bool show) {
    if (quitting_) return;
    // Without a tray the window is the only way in: it stays.
    if (show || !trayShown_)
        tree_->OpenWindow();
    else
        tree_->hide();
}

void CTorvinMainFrame::OnApplicationsChanged(const std::vector<AppEntry>& apps) {
    apps_ = apps;
}

void CTorvinMainFrame::OnOfferPasswordChange() {
    // The "Change Password" menu item comes with the main menu.
}

void CTorvinMainFrame::OnComplianceEvent(const EventRecord&, ComplianceDialogKind, NodeKey,
                                         const TreeItemDetails&) {
    // The compliance event dialogs come with their own piece of work.
}

void CTorvinMainFrame::OnReloadChart(const std::string&) {}
void CTorvinMainFrame::OnCloseChart(const std::string&) {}

void CTorvinMainFrame::OnPlaySound(const std::string& file) {
    if (parts_.sound && !quitting_) parts_.sound->Play(Text(file));
}

void CTorvinMainFrame::OnStartUpdateCheck() {
    // The update check joins with the settings and about box.
}

void CTorvinMainFrame::OnOpenSettings() {
    HostMessage m;
    m.icon = MessageIcon::Warning;
    m.text = "The settings could not be read.";
    OnNotification(m);
}

void CTorvinMainFrame::OnCleanUpShortcuts() {
    if (parts_.autostart)
        RunShortcutCleanUp(parts_.settings, *parts_.autostart, parts_.programPath);
}

}  // namespace torvin
