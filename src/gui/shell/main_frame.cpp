/*
 * Ties the tree window, the tray icon and the connection thread together on the UI thread. The
 * constructor builds one handler per feature (dialogs, tree, commands, charts, events, settings,
 * program and node commands) and wires their callbacks to one another. It hands them to a
 * CQtConnectionHost, which routes the connection's calls to them; the frame takes the tray's share
 * itself. main calls SetControl and then Create, which shows the tray icon. A timer then blinks
 * the tray image and updates the refresh countdown for as long as either is needed. Quit() is
 * one-way: quitting_ turns most later calls into no-ops, cancels open questions and stops the
 * connection before asking the application to end.
 */
#include "gui/shell/main_frame.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTreeView>

#include "app/main_menu_items.h"
#include "app/settings_table.h"
#include "app/user_settings.h"
#include "connection/commands/provider_pages.h"
#include "connection/connection_control.h"
#include "connection/tree_load.h"
#include "gui/chart/chart_windows.h"
#include "gui/commands/commands_handler.h"
#include "gui/commands/confirmation.h"
#include "gui/commands/node_command_controller.h"
#include "gui/events/events_handler.h"
#include "gui/settings/program_commands.h"
#include "gui/settings/settings_handler.h"
#include "gui/shell/alarm_source.h"
#include "gui/shell/icon_legend.h"
#include "gui/shell/login_dialogs.h"
#include "gui/shell/main_menu.h"
#include "gui/shell/risen_node.h"
#include "gui/shell/shell_dialogs.h"
#include "gui/shell/tree_print.h"
#include "gui/text.h"
#include "gui/tree/torvin_dialog.h"
#include "gui/tree/tree_handler.h"
#include "platform/qt/desktop_alerts.h"
#include "platform/qt/desktop_url_opener.h"
#include "platform/qt/xdg_mail_client.h"

namespace torvin {

namespace {

// Tray tips come with Windows line breaks, some of them reversed ("\n\r").
QString TipText(const std::string& s) {
    // Windows line breaks are turned into "\n" first, then reversed pairs, then stray '\r'
    // removed. For example, "a\r\n\rb" becomes "a\n\rb", then "a\nb".
    QString t = Text(s);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    t.remove(QLatin1Char('\r'));
    return t;
}

// A host name as the settings hold it, safe to put before a path in an address.
bool IsSafeHost(const std::string& host) {
    // A character whitelist: letters, digits, '.', '-', ':' and brackets. "srv.example:8443"
    // passes; "a/b" or "a@b" fails, so nothing but a host and port lands before the page's path.
    // An empty host passes, so the caller checks for emptiness itself.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok) return false;
    }
    return true;
}

// How long a feature's notice stays in the status line before the connection's status returns.
constexpr int kNoticeMs = 15000;

}  // namespace

CTorvinMainFrame::CTorvinMainFrame(MainFrameParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    // The tree window has no QObject parent; the destructor deletes it. WA_QuitOnClose is off so
    // closing it never ends the program.
    tree_ = new CTorvinDialog(parts_.settings);
    tree_->setAttribute(Qt::WA_QuitOnClose, false);
    tree_->View()->setAccessibleName(QStringLiteral("Installation tree"));
    tree_->View()->setAccessibleDescription(
        QStringLiteral("Groups, devices, objects and metrics with their alarm levels; the Menu "
                       "key opens an item's commands."));

    // One handler per feature; the host hands each its section of the connection's calls.
    auto tell = [this](const QString& text) { tree_->statusBar()->showMessage(text, kNoticeMs); };
    dialogs_ = std::make_unique<CShellDialogs>(*tree_);
    treeHandler_ = std::make_unique<CTreeHandler>(*tree_);
    // Until the tray shows, the window is the only way in.
    treeHandler_->SetKeepShowing(true);
    commands_ = std::make_unique<CCommandsHandler>(*tree_);
    // A mail client from the parts is used when given; otherwise the frame makes and owns one.
    // Either way, mailClient_ points at a live client.
    mailClient_ = parts_.mail;
    if (!mailClient_) {
        ownMailClient_ = MakeXdgMailClient();
        mailClient_ = ownMailClient_.get();
    }
    ChartWindowServices chartServices;
    chartServices.settings = &parts_.settings;
    chartServices.files = parts_.chartFiles;
    chartServices.printer = parts_.chartPrinter;
    chartServices.mail = mailClient_;
    // nodeCommands_ is created later in this constructor, so this callback checks it before use.
    chartServices.openPage = [this](const std::string& path) {
        return nodeCommands_ && nodeCommands_->OpenPage(path);
    };
    chart_ = std::make_unique<CChartWindows>(
        *tree_,
        [this](const std::string& key, bool open) {
            // host_ does not exist yet here; calls made before it does are dropped.
            if (host_) host_->SetChartReplyKey(key, open);
        },
        chartServices, tell);
    // The same pattern as the mail client: a given confirmation, or one the frame owns.
    confirmation_ = parts_.confirmation;
    if (!confirmation_) {
        ownConfirmation_ = std::make_unique<CMessageBoxConfirmation>();
        confirmation_ = ownConfirmation_.get();
    }
    events_ = std::make_unique<CEventsHandler>(tell, *commands_, *confirmation_);
    // A sticky note made on a chart: the program's dialog; once saved the charts of its item
    // show it.
    chart_->SetStickyNoteCreator([this](NodeKey node, const QString& time, QWidget* parent) {
        events_->CreateStickyNote(node, time, parent);
    });
    connect(events_.get(), &CEventsHandler::stickyNoteSaved, chart_.get(),
            &CChartWindows::ReloadNotesOf);
    SettingsContext settingsContext;
    settingsContext.key = parts_.settings;
    settingsContext.autostart = parts_.autostart;
    settingsContext.programPath = parts_.programPath;
    settingsContext.keyring = parts_.keyring;
    settingsContext.configSpidPath = parts_.configSpidPath;
    settingsContext.message = [this](const HostMessage& m) { dialogs_->ShowMessage(m); };
    settings_ = std::make_unique<CSettingsHandler>(std::move(settingsContext));
    settings_->beforeOpen = [this] {
        // The sheet may change the server the login dialog is about.
        if (auto* login = qobject_cast<CLoginDialog*>(OpenDialog())) login->reject();
    };
    // Only a save that changes the server or provider asks for a reconnect; see OnSettingsClosed.
    settings_->onClosed = [this](const SettingsSaveResult& r) { OnSettingsClosed(r.reconnect); };
    settings_->onUpdateCheck = [this] { program_->AutomaticUpdateCheck(); };
    settings_->onOfferPasswordChange = [this] {
        tree_->statusBar()->showMessage(
            QStringLiteral("The password was not changed: Settings, Change Password tries again."),
            kNoticeMs);
    };
    DesktopHostHandlers handlers;
    handlers.tray = this;
    handlers.dialogs = dialogs_.get();
    handlers.tree = treeHandler_.get();
    handlers.commands = commands_.get();
    handlers.chart = chart_.get();
    handlers.events = events_.get();
    handlers.settings = settings_.get();
    // Parented to the frame. It receives every handler's address, so all of them must exist before
    // this line.
    host_ = new CQtConnectionHost(handlers, this);
    connect(dialogs_.get(), &CShellDialogs::loginDialogShown, this,
            &CTorvinMainFrame::loginDialogShown);
    // The node commands: the tree's context menus, double click and Return.
    IUrlOpener* opener = parts_.urlOpener;
    if (!opener) {
        ownOpener_ = MakeDesktopUrlOpener();
        opener = ownOpener_.get();
    }
    // Kept for OpenMainMenuPage, whether given by the parts or owned by the frame.
    opener_ = opener;
    ProgramCommandsContext program;
    program.settings = parts_.settings;
    program.configSpidPath = parts_.configSpidPath;
    program.programVersion = parts_.programVersion;
    program.window = tree_;
    program.opener = opener;
    program.printPreview = parts_.printPreview;
    program.printLines = [this] { return TreePrintLines(*tree_->View()); };
    program.tell = tell;
    program_ = std::make_unique<CProgramCommands>(std::move(program));
    nodeCommands_ = std::make_unique<CNodeCommandController>(*tree_, *confirmation_, *opener);
    // Set after nodeCommands_ exists, so this callback needs no null check.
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
    // The tray tip shows the count of open events, so it is rebuilt whenever the count changes.
    connect(events_.get(), &CEventsHandler::openEventCountChanged, this, [this](int count) {
        openEventCount_ = count;
        ShowTrayTip();
    });

    MainMenuCommands menu;
    menu.open = [this] { Open(); };
    menu.refresh = [this] { Refresh(); };
    menu.logout = [this] { Logout(); };
    menu.closeWindow = [this] { CloseWindow(); };
    menu.exit = [this] { Quit(); };
    menu.quit = [this] { Quit(); };
    menu.settings = [this] { OpenSettings(); };
    menu.about = [this] { program_->ShowAbout(); };
    menu.iconLegend = [this] { ShowIconLegend(tree_); };
    menu.changePassword = [this] { ChangePassword(); };
    menu.checkUpdates = [this] { program_->CheckForUpdates(); };
    menu.debug = [this] { program_->ShowDebugLog(); };
    menu.print = [this] { program_->Print(); };
    menu.page = [this](int id) { OpenMainMenuPage(id); };
    menu.openEvents = [this] { events_->ShowOpenEvents(); };
    mainMenu_ = new CMainMenu(std::move(menu), this);
    // The same commands fill the tray menu and the window's menu bar.
    mainMenu_->FillTrayMenu(trayMenu_);
    mainMenu_->FillMenuBar(*tree_->menuBar(), *tree_, [this] { tree_->AddMenuActions({}); });
    treeHandler_->onApplicationsChanged = [this](const std::vector<AppEntry>& apps) {
        mainMenu_->SetApplications(apps);
    };
    // "Open Events" sits in the window's View menu too.
    for (QAction* m : tree_->menuBar()->actions())
        if (m->menu() && m->text() == QStringLiteral("&View")) {
            m->menu()->addSeparator();
            QAction* open = m->menu()->addAction(QStringLiteral("Open &Events"));
            connect(open, &QAction::triggered, events_.get(), &CEventsHandler::ShowOpenEvents);
        }

    // Each timeout runs Tick, which reschedules the timer itself.
    connect(&timer_, &QTimer::timeout, this, &CTorvinMainFrame::Tick);
    // The window's countdown is brought up to date as it comes, and stops with it.
    connect(tree_, &CTorvinDialog::shownChanged, this, [this](bool shown) {
        if (quitting_) return;
        // On show, a tick brings the countdown up to date at once. On hide, TickAfterChange may
        // stop the timer and restore the plain image.
        if (shown)
            Tick();
        else
            TickAfterChange();
    });

    // A click on a notification; the item it is about may come with the tree the window asks
    // for when it opens.
    if (parts_.notifier) parts_.notifier->OnActivated([this] { OnNotificationClicked(); });
    reveal_ = new CRisenNodeReveal(*tree_, this);
}

// The notifier callback is removed first so a late click cannot reach a half-destroyed frame. The
// host is detached so connection calls no longer reach the handlers being reset.
CTorvinMainFrame::~CTorvinMainFrame() {
    if (parts_.notifier) parts_.notifier->OnActivated({});
    if (host_) host_->Detach();
    // The dialogs and handlers go before the window they point at.
    if (confirmation_) confirmation_->CancelAll();
    // Explicit resets give a fixed order, each handler going before the tree window it refers to,
    // which is deleted last.
    program_.reset();
    nodeCommands_.reset();
    chart_.reset();
    events_.reset();
    commands_.reset();
    dialogs_.reset();
    delete reveal_;
    delete tree_;
}

bool CTorvinMainFrame::Create() {
    // Tip, image and click handler are set before the icon is created, so it appears complete.
    ITrayNotifyIcon& tray = *parts_.tray;
    tray.SetToolTip(QStringLiteral("Torvin™"));
    tray.SetImage(TrayImageName(TrayState::NotConnected));
    tray.OnActivated([this] { Open(); });
    if (tray.IsAvailable()) {
        // Up to 3 tries; if all fail, a critical box is shown and false ends the program with code
        // 1 in main.
        for (int attempt = 0; attempt < 3 && !trayShown_; ++attempt)
            trayShown_ = tray.Create(&trayMenu_);
        if (!trayShown_) {
            QMessageBox::critical(nullptr, QStringLiteral("Torvin™"),
                                  QStringLiteral("Failed to create tray icon"));
            return false;
        }
        // Once the tray shows, the window may hide, since the tray can bring it back.
        treeHandler_->SetKeepShowing(false);
    } else {
        TellNoTrayOnce();
    }
    // Starts the timer only if blinking or a countdown is already needed.
    ScheduleTicks();
    return true;
}

void CTorvinMainFrame::TellNoTrayOnce() {
    // Without a notification area the window is the only way in: it minimizes instead of
    // hiding, and the user hears about it once.
    tree_->SetMinimizeOnClose(true);
    // The flag is written before the message is shown, so the notice appears on one start only.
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
    // Order matters. An open dialog is brought forward first. A logged-in user gets the tree.
    // Otherwise a connection is started, passing logoutMarked_ so that a connection after an
    // explicit logout starts from a cleared tree.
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
    // The cleared title is restored by OnAuthenticated. leavingOnPurpose_ keeps this logout from
    // being reported as a lost connection.
    tree_->setWindowTitle(QString());
    logoutMarked_ = true;
    leavingOnPurpose_ = true;
    control_->Logout();
    tree_->close();
}

void CTorvinMainFrame::OpenMainMenuPage(int id) {
    const MainMenuPage* page = FindMainMenuPage(id);
    if (!page) return;
    // Mnemonic '&' signs are removed for the notice, for example "&Support" becomes "Support".
    const QString label = QString::fromUtf8(page->text.data(), static_cast<int>(page->text.size()))
                              .remove(QLatin1Char('&'));
    bool opened = false;
    switch (page->open) {
        case MainMenuPage::Open::SignIn:
        case MainMenuPage::Open::LoginForm:
            // SignIn and LoginForm differ only in the SignInForm passed to the provider page.
            opened = control_ && OpenProviderPage(page->path, control_->SignIn(),
                                                  nodeCommands_->Context().rules, *opener_,
                                                  page->open == MainMenuPage::Open::LoginForm
                                                      ? SignInForm::Login
                                                      : SignInForm::Remote);
            break;
        case MainMenuPage::Open::ServerPage: {
            const std::string host = control_ ? control_->SignIn().host : std::string();
            opened = !host.empty() && IsSafeHost(host) &&
                     opener_->OpenUrl("https://" + host + std::string(page->path));
            break;
        }
        case MainMenuPage::Open::SupportMail: {
            ConfigRecord config;
            const bool read = program_->ReadConfig(config);
            // With no readable config or no address, a specific notice is shown and the generic
            // result notice below is skipped.
            const std::string mailto = read ? SupportMailto(config[kCfgEmail]) : std::string();
            if (mailto.empty()) {
                tree_->statusBar()->showMessage(
                    QStringLiteral("No support e-mail address is configured."), kNoticeMs);
                return;
            }
            opened = mailClient_->NewMessage(mailto);
            break;
        }
    }
    tree_->statusBar()->showMessage(opened ? QStringLiteral("Opened: %1").arg(label)
                                           : QStringLiteral("The page could not be opened."),
                                    kNoticeMs);
}

void CTorvinMainFrame::ChangePassword() {
    if (quitting_) return;
    // The dialog comes from the connection thread, which holds the password policy.
    if (!control_ || !control_->RequestPasswordChange())
        tree_->statusBar()->showMessage(QStringLiteral("Log in first to change your password."),
                                        kNoticeMs);
}

void CTorvinMainFrame::OpenSettings() {
    if (!quitting_) settings_->OpenSheet();
}

void CTorvinMainFrame::OnSettingsClosed(bool reconnect) {
    // Unlike Logout, logoutMarked_ is cleared, so the next Open connects without clearing the
    // tree.
    if (!reconnect || quitting_) return;
    // Another server or provider: the tree and the login belong to the old one.
    tree_->setWindowTitle(QString());
    logoutMarked_ = false;
    leavingOnPurpose_ = true;
    if (control_) control_->Logout();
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
    // The first call does the work and later ones return. It stops the timer, cancels every open
    // question and closes the charts, then stops the connection and closes the window.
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
    program_->Quit();
    chart_->CloseAll();
    chart_->SetControl(nullptr);
    if (control_) control_->Stop();
    // Turned off so close() really hides the window instead of minimizing it.
    tree_->SetMinimizeOnClose(false);
    tree_->close();
    // main connects this signal queued to QCoreApplication::quit, so the event loop ends after
    // Quit returns.
    Q_EMIT quitRequested();
}

// --- The 500 ms tick -------------------------------------------------------------------------

void CTorvinMainFrame::Tick() {
    // Without a connection both severities are 0; when logged out, the tier is None whatever they
    // are.
    const int eventSeverity = control_ ? control_->OverallEventSeverity() : 0;
    const int severity = control_ ? control_->OverallSeverity() : 0;
    const AlertTier tier = authenticated_ ? TierForAlert(eventSeverity, severity) : AlertTier::None;
    // blinker_ decides on each tick whether the alert image for the tier or the plain image for
    // trayState_ shows.
    const TrayFrame frame = blinker_.Tick(authenticated_, tier);
    parts_.tray->SetImage(frame.alert ? AlertImageName(frame.tier, frame.set)
                                      : TrayImageName(trayState_));

    // A level that rises is worth a notification; one that falls or stays is not.
    if (tier > shownTier_ && parts_.notifier) {
        // The notification counts as critical from the Red tier upward.
        const bool critical = tier >= AlertTier::Red;
        // The title of the tray's balloons.
        const AlarmNotice notice = AlarmRoseNotice(tree_->Model(), eventSeverity, severity);
        parts_.notifier->Notify(QStringLiteral("Torvin"), notice.text, critical);
        // Remembered so that a click on this notification can reveal the item it was about.
        notifiedTier_ = tier;
        notifiedItem_ = notice.item;
    }
    // Updated on every tick, so a tier that falls and rises again notifies again.
    shownTier_ = tier;

    // The countdown text is built only while logged in; refreshCountdown returns -1 while no
    // connection thread exists.
    if (parts_.refreshCountdown && authenticated_)
        tree_->SetCountdownText(Text(RefreshCountdownText(parts_.refreshCountdown())));
    else
        tree_->SetCountdownText({});
    ScheduleTicks();
}

void CTorvinMainFrame::ScheduleTicks() {
    if (quitting_) {
        timer_.stop();
        return;
    }
    // Blinking uses the same tier rule as Tick and wins over counting: it takes kTimerMs, a
    // countdown alone takes kCountdownMs, and with neither the timer stops.
    const bool blinking = authenticated_ && control_ &&
                          TierForAlert(control_->OverallEventSeverity(),
                                       control_->OverallSeverity()) != AlertTier::None;
    // The countdown shows in the tree window's status line: it is counted while one can see it.
    const bool counting =
        authenticated_ && parts_.refreshCountdown && tree_->isVisible() && !tree_->isMinimized();
    const int interval = blinking ? kTimerMs : counting ? kCountdownMs : 0;
    if (interval == 0)
        timer_.stop();
    else if (!timer_.isActive() || timer_.interval() != interval)
        timer_.start(interval);
}

void CTorvinMainFrame::TickAfterChange() {
    if (quitting_) return;
    ScheduleTicks();
    // If a tick is still due, it will set the image; otherwise the image is set here.
    if (timer_.isActive()) return;
    // Nothing blinks and no countdown runs: the plain image, as the tick would have shown.
    parts_.tray->SetImage(TrayImageName(trayState_));
    tree_->SetCountdownText({});
}

void CTorvinMainFrame::OnNotificationClicked() {
    if (quitting_) return;
    // A click after logging out reveals no alarm tier, only the remembered item.
    const AlertTier tier = authenticated_ ? notifiedTier_ : AlertTier::None;
    Open();
    reveal_->Reveal(tier, notifiedItem_);
}

// --- The tray's share of the connection thread's calls ------------------------------------------

void CTorvinMainFrame::OnTrayIcon(IConnectionHost::TrayImage image, int) {
    // Runs before trayState_ is updated, because it compares the new image with the previous
    // state.
    TellConnectionChange(image);
    // A drop to NotConnected or Connected ends any tree loading, so its progress text is cleared.
    if ((image == IConnectionHost::TrayImage::NotConnected ||
         image == IConnectionHost::TrayImage::Connected) &&
        !loadingText_.isEmpty())
        OnLoadProgress({});  // the loads of a session that ended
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
    // While logged in, Tick chooses the image; before that, the state image is shown directly.
    if (!authenticated_) parts_.tray->SetImage(TrayImageName(trayState_));
    TickAfterChange();
}

void CTorvinMainFrame::TellConnectionChange(IConnectionHost::TrayImage image) {
    using Image = IConnectionHost::TrayImage;
    const bool loggedIn = image == Image::LoggedIn || image == Image::Alert;
    // Leaving a logged-in state: a lost connection is notified once, and connectionLost_ holds off
    // repeats until a login succeeds.
    if (image == Image::NotConnected && trayState_ == TrayState::LoggedIn) {
        // The user's own logout (or new settings) is no news; a lost connection is, once,
        // however many tries to reconnect follow.
        if (!leavingOnPurpose_ && !quitting_ && !connectionLost_ && parts_.notifier) {
            parts_.notifier->Notify(QStringLiteral("Torvin"),
                                    QStringLiteral("The connection to the server was lost. "
                                                   "Torvin™ keeps trying to connect."),
                                    false);
            notifiedTier_ = AlertTier::None;
            notifiedItem_ = kNoNodeKey;
            connectionLost_ = true;
        }
        // The purpose flag counts for one logout only.
        leavingOnPurpose_ = false;
    } else if (loggedIn && trayState_ != TrayState::LoggedIn) {
        leavingOnPurpose_ = false;  // a new session: a logout asked before it is done with
    }
    // The first login after a lost connection says it is back and clears the remembered alarm
    // item.
    if (loggedIn && connectionLost_) {
        connectionLost_ = false;
        if (parts_.notifier && !quitting_) {
            parts_.notifier->Notify(QStringLiteral("Torvin"),
                                    QStringLiteral("Connected to the server again."), false);
            notifiedTier_ = AlertTier::None;
            notifiedItem_ = kNoNodeKey;
        }
    }
}

void CTorvinMainFrame::OnTrayTip(const std::string& tip) {
    trayTip_ = TipText(tip);
    ShowTrayTip();
    // The status line holds one line, so line breaks become spaces.
    tree_->SetStatusText(TipText(tip).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void CTorvinMainFrame::ShowTrayTip() {
    // The count of open events follows the connection's own tip.
    QString tip = trayTip_.isEmpty() ? QStringLiteral("Torvin™") : trayTip_;
    if (openEventCount_ > 0 && authenticated_)
        tip += QStringLiteral("\n%1 open event%2")
                   .arg(openEventCount_)
                   .arg(openEventCount_ == 1 ? QString() : QStringLiteral("s"));
    if (!loadingText_.isEmpty()) tip += QStringLiteral("\nThe tree is loading: ") + loadingText_;
    parts_.tray->SetToolTip(tip);
}

void CTorvinMainFrame::OnLoadProgress(const TreeLoadProgress& progress) {
    // An empty progress gives the empty text that OnTrayIcon uses to end a loading notice.
    loadingText_ = Text(TreeLoadProgressText(progress));
    tree_->SetProgressText(loadingText_);
    ShowTrayTip();
}

void CTorvinMainFrame::OnAuthenticated(bool authenticated) {
    authenticated_ = authenticated;
    // The tip's event count and the tick both depend on authenticated_, so both are refreshed.
    ShowTrayTip();
    TickAfterChange();
    // A logout cleared the title: the next session names the window again.
    if (authenticated && tree_->windowTitle().isEmpty())
        tree_->setWindowTitle(QStringLiteral("Torvin™"));
}

void CTorvinMainFrame::OnPlaySound(const std::string& file) {
    // No sound is played once quitting has begun.
    if (parts_.sound && !quitting_) parts_.sound->Play(Text(file));
}

}  // namespace torvin
