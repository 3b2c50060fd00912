#include "gui/shell/main_frame.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

#include "connection/connection_control.h"
#include "connection/tree_load.h"
#include "gui/chart/chart_windows.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/events/events_handler.h"
#include "gui/settings/settings_handler.h"
#include "gui/shell/shell_dialogs.h"
#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_handler.h"
#include "platform/qt/desktop_alerts.h"
#include "platform/qt/desktop_url_opener.h"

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

// How long a feature's notice stays in the status line before the connection's status returns.
constexpr int kNoticeMs = 15000;

}  // namespace

CTorvinMainFrame::CTorvinMainFrame(MainFrameParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    tree_ = new CTorvinDialog(parts_.settings);
    tree_->setAttribute(Qt::WA_QuitOnClose, false);

    // One handler per feature; the host hands each its section of the connection's calls.
    auto tell = [this](const QString& text) { tree_->statusBar()->showMessage(text, kNoticeMs); };
    dialogs_ = std::make_unique<CShellDialogs>(*tree_);
    treeHandler_ = std::make_unique<CTreeHandler>(*tree_);
    // Until the tray shows, the window is the only way in.
    treeHandler_->SetKeepShowing(true);
    commands_ = std::make_unique<CCommandsHandler>(*tree_);
    ChartWindowServices chartServices;
    chartServices.settings = &parts_.settings;
    chartServices.files = parts_.chartFiles;
    chartServices.printer = parts_.chartPrinter;
    chartServices.mail = parts_.mail;
    chartServices.openPage = [this](const std::string& path) {
        return nodeCommands_ && nodeCommands_->OpenPage(path);
    };
    chart_ = std::make_unique<CChartWindows>(
        *tree_,
        [this](const std::string& key, bool open) {
            if (host_) host_->SetChartReplyKey(key, open);
        },
        chartServices, tell);
    confirmation_ = parts_.confirmation;
    if (!confirmation_) {
        ownConfirmation_ = std::make_unique<CMessageBoxConfirmation>();
        confirmation_ = ownConfirmation_.get();
    }
    events_ = std::make_unique<CEventsHandler>(tell, *commands_, *confirmation_);
    settings_ = std::make_unique<CSettingsHandler>(
        parts_.settings, parts_.autostart, parts_.programPath,
        [this](const HostMessage& m) { dialogs_->ShowMessage(m); });
    DesktopHostHandlers handlers;
    handlers.tray = this;
    handlers.dialogs = dialogs_.get();
    handlers.tree = treeHandler_.get();
    handlers.commands = commands_.get();
    handlers.chart = chart_.get();
    handlers.events = events_.get();
    handlers.settings = settings_.get();
    host_ = new CQtConnectionHost(handlers, this);
    connect(dialogs_.get(), &CShellDialogs::loginDialogShown, this,
            &CTorvinMainFrame::loginDialogShown);
    // The node commands: the tree's context menus, double click and Return.
    IUrlOpener* opener = parts_.urlOpener;
    if (!opener) {
        ownOpener_ = MakeDesktopUrlOpener();
        opener = ownOpener_.get();
    }
    nodeCommands_ = std::make_unique<CNodeCommandController>(*tree_, *confirmation_, *opener);
    commands_->openPage = [this](const std::string& path) { return nodeCommands_->OpenPage(path); };
    connect(tree_, &CTorvinDialog::itemActivated, nodeCommands_.get(),
            &CNodeCommandController::Activate);
    connect(tree_, &CTorvinDialog::itemContextMenu, nodeCommands_.get(),
            &CNodeCommandController::ShowMenu);
    // Charts open from the tree's metrics; they close with the tree window (and so on logout).
    nodeCommands_->openChart = [this](NodeKey key, std::int32_t span) { chart_->Open(key, span); };
    nodeCommands_->SetWindowAvailable(ConnectionCommand::EDITTHRESHOLD, true);
    tree_->onClosed = [this] { chart_->CloseAll(); };
    // The event journal and the sticky-note list exist: their menu items work.
    nodeCommands_->SetWindowAvailable(ConnectionCommand::EDIT_LAST_EVENT, true);
    nodeCommands_->SetWindowAvailable(ConnectionCommand::SHOW_STICKYNOTES, true);
    connect(events_.get(), &CEventsHandler::openEventCountChanged, this, [this](int count) {
        openEventCount_ = count;
        ShowTrayTip();
    });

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
    openEventsAction_ = new QAction(QStringLiteral("Open &Events"), this);
    connect(openEventsAction_, &QAction::triggered, events_.get(), &CEventsHandler::ShowOpenEvents);
    exitAction_->setMenuRole(QAction::QuitRole);

    trayMenu_.addAction(openAction_);
    trayMenu_.setDefaultAction(openAction_);
    trayMenu_.addAction(refreshAction_);
    trayMenu_.addAction(logoutAction_);
    trayMenu_.addAction(closeAction_);
    trayMenu_.addAction(openEventsAction_);
    trayMenu_.addSeparator();
    trayMenu_.addAction(quitAction_);

    tree_->AddMenuActions({refreshAction_, logoutAction_, nullptr, closeAction_, exitAction_});
    for (QAction* menu : tree_->menuBar()->actions())
        if (menu->menu() && menu->text() == QStringLiteral("&View")) {
            menu->menu()->addSeparator();
            menu->menu()->addAction(openEventsAction_);
        }

    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &CTorvinMainFrame::Tick);
}

CTorvinMainFrame::~CTorvinMainFrame() {
    if (host_) host_->Detach();
    // The dialogs and handlers go before the window they point at.
    if (confirmation_) confirmation_->CancelAll();
    nodeCommands_.reset();
    chart_.reset();
    events_.reset();
    commands_.reset();
    dialogs_.reset();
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
        treeHandler_->SetKeepShowing(false);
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
    ShowMessage(
        "Your desktop shows no notification area, so Torvin™ keeps its window on the "
        "taskbar. Use File, Exit to end the program.");
}

void CTorvinMainFrame::ShowMessage(const std::string& text) {
    HostMessage m;
    m.text = text;
    dialogs_->ShowMessage(m);
}

void CTorvinMainFrame::SetControl(IConnectionControl* control) {
    control_ = control;
    tree_->SetControl(control);
    nodeCommands_->SetControl(control);
    chart_->SetControl(control);
    events_->SetControl(control);
}

QWidget* CTorvinMainFrame::OpenDialog() const {
    return dialogs_->OpenDialog();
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
        ShowMessage("Torvin™ is attempting connection to server now");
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
    dialogs_->Quit();
    confirmation_->CancelAll();
    commands_->Quit();
    events_->Quit();
    treeHandler_->Quit();
    chart_->CloseAll();
    chart_->SetControl(nullptr);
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

// --- The tray's share of the connection thread's calls ------------------------------------------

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
    trayTip_ = TipText(tip);
    ShowTrayTip();
    tree_->SetStatusText(TipText(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void CTorvinMainFrame::ShowTrayTip() {
    // The count of open events follows the connection's own tip.
    QString tip = trayTip_.isEmpty() ? QStringLiteral("Torvin™") : trayTip_;
    if (openEventCount_ > 0 && authenticated_)
        tip += QStringLiteral("\n%1 open event%2")
                   .arg(openEventCount_)
                   .arg(openEventCount_ == 1 ? QString() : QStringLiteral("s"));
    parts_.tray->SetToolTip(tip);
}

void CTorvinMainFrame::OnAuthenticated(bool authenticated) {
    authenticated_ = authenticated;
    ShowTrayTip();
}

void CTorvinMainFrame::OnPlaySound(const std::string& file) {
    if (parts_.sound && !quitting_) parts_.sound->Play(Text(file));
}

}  // namespace torvin
