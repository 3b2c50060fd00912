// torvin-desktop: the desktop client in the notification area.
#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/formats.h"
#include "app/settings_table.h"
#include "app/user_settings.h"
#include "common/version.h"
#include "common/xml_init.h"
#include "connection/connection_thread.h"
#include "gui/shell/accessible_names.h"
#include "gui/shell/color_scheme.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/single_instance.h"
#include "gui/shell/tray_icon.h"
#include "gui/tree/torvin_dialog.h"
#include "platform/qt/desktop_alerts.h"
#include "platform/qt/keychain_credential_store.h"
#include "platform/qt/qsettings_backend.h"
#include "platform/qt/xdg_autostart.h"

using namespace torvin;

namespace {

// SIGINT and SIGTERM end the program as "&Quit" does: the handler only writes a byte to a pipe
// that the event loop watches.
int g_signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only calls write(). The byte's value is never read: its
// arrival is what wakes the notifier. When the non-blocking pipe is full the write fails and the
// result is dropped, but bytes are already waiting, so the notifier fires anyway.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void QuitOnSignals(CTorvinMainFrame& frame) {
    // If the pipe cannot be made, no handler is installed and SIGINT and SIGTERM keep their
    // default action. O_NONBLOCK keeps both the handler's write and the drain loop below from ever
    // blocking.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Parented to the frame, so the notifier is deleted with it.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &frame);
    QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] {
        char buf[16];
        // Reads until the empty non-blocking pipe makes read() return -1. Several signals that
        // arrive before the event loop runs therefore end in a single Quit(), and Quit() returns
        // at once if it was already called.
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        frame.Quit();
    });
    // Installed after the notifier exists, so no signal can arrive with nobody watching the pipe.
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// Values as given on the command line; a string is empty when its option is absent.
struct Options {
    QString server, port, spid, login, webUrl;
    bool passwordFromEnvironment = false;
    bool expandAll = false;
};

// process() prints and exits for --help, --version and unknown options, so the values are read
// only on a normal start.
Options ParseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Torvin desktop client"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Store HOST as the server."),
                                    QStringLiteral("HOST"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Store PORT as the port."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption spid(QStringLiteral("spid"),
                                  QStringLiteral("Store ID as the service provider."),
                                  QStringLiteral("ID"));
    const QCommandLineOption login(QStringLiteral("login"),
                                   QStringLiteral("Store EMAIL as the login."),
                                   QStringLiteral("EMAIL"));
    const QCommandLineOption webUrl(
        QStringLiteral("web-url"),
        QStringLiteral("Store URL as the provider's web application (tracking overlays)."),
        QStringLiteral("URL"));
    const QCommandLineOption passwordEnv(
        QStringLiteral("password-from-env"),
        QStringLiteral("Log in with the password in TORVIN_PASSWORD for this run (never stored)."));
    const QCommandLineOption expandAll(
        QStringLiteral("expand-all"), QStringLiteral("Open every item of the tree as it arrives."));
    parser.addOptions({server, port, spid, login, webUrl, passwordEnv, expandAll});
    parser.process(app);
    Options o;
    o.server = parser.value(server);
    o.port = parser.value(port);
    o.spid = parser.value(spid);
    o.login = parser.value(login);
    o.webUrl = parser.value(webUrl);
    // Both flags take no value: only their presence counts.
    o.passwordFromEnvironment = parser.isSet(passwordEnv);
    o.expandAll = parser.isSet(expandAll);
    return o;
}

// Runs before ParseOptions so --version prints TORVIN_VERSION. It also runs before QSettings() is
// built in main, whose default file follows the organization and application names.
void SetApplicationNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("Halvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Torvin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVIN_VERSION));
}

// --help and --version print and end before any window system is opened, so they work on a
// console without a display.
bool AsksForTextOnly(int argc, char** argv) {
    // Scans from argv[1] and stops at "--", since what follows it is not an option. For example,
    // "torvin-desktop -- --help" returns false and starts the GUI.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "-h" || a == "-?" || a == "--help" || a == "--help-all" || a == "-v" ||
            a == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // A QCoreApplication needs no display; ParseOptions then ends the process through process().
    if (AsksForTextOnly(argc, argv)) {
        QCoreApplication console(argc, argv);
        SetApplicationNames();
        ParseOptions(console);  // prints and exits
        return 0;
    }
    QApplication app(argc, argv);
    SetApplicationNames();
    // Light or dark as the desktop prefers, now and when it changes.
    new CColorSchemeFollower(app);
    // Every window's inputs named for screen readers as it is shown.
    CAccessibleNamer::Install();
    QApplication::setDesktopFileName(QStringLiteral("torvin"));
    QApplication::setWindowIcon(ProgramIcon());
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Parsed after QApplication exists, since process() needs the application object.
    const Options options = ParseOptions(app);

    std::shared_ptr<ISettingsBackend> settings = MakeQtSettingsBackend();
    CRegistryKey key(settings, std::string(kSettingsKeyName));
    StartupSwitches switches;
    switches.server = options.server.toStdString();
    switches.port = options.port.toStdString();
    switches.spid = options.spid.toStdString();
    switches.login = options.login.toStdString();
    // Writes the server, port, spid and login switches into the settings key. On failure, exit
    // code 2 ends the program before any instance check or window.
    if (std::string error; !ApplyStartupSwitches(key, switches, error)) {
        std::fprintf(stderr, "torvin-desktop: %s\n", error.c_str());
        return 2;
    }

    // The URL is checked before it is stored; a bad one ends with code 2 and leaves the setting
    // unchanged.
    if (!options.webUrl.isEmpty()) {
        std::string error;
        if (!HvWeb::HvParseServiceBaseUrl(options.webUrl.toStdString(), &error)) {
            std::fprintf(stderr, "torvin-desktop: bad --web-url: %s\n", error.c_str());
            return 2;
        }
        key.WriteString("WebServerUrl", options.webUrl.toStdString());
    }

    // One instance per user: a second start opens the first one's window and ends.
    CSingleInstance instance(CSingleInstance::NameFor(QSettings().fileName()));
    if (!IsInternalInstall(key)) {
        // A running instance that accepts the request has opened its window, so this start ends
        // with 0. When Listen fails, this instance still runs, but later starts cannot reach it.
        if (instance.AskRunningInstanceToOpen()) return 0;
        if (!instance.Listen())
            std::fprintf(stderr, "torvin-desktop: cannot listen on %s\n",
                         qPrintable(instance.Name()));
    }

    // Initialized before the connection thread starts; xmlCleanupParser at the end runs only after
    // that thread is joined.
    InitXmlLibrary();
    ApplyDateTimeSettings(key);
    ApplyTraceSetting(key);
    ApplyCodePageSetting(key);

    // Declared before the frame and the thread, so these objects outlive both; the frame keeps raw
    // pointers to them.
    CTrayNotifyIcon tray;
    std::unique_ptr<ISoundPlayer> sound = MakeQtSoundPlayer(&app);
    NotificationFallback balloon;
    // The notifier receives a way to show a tray balloon for 5000 ms and a way to route its click,
    // both bound to the tray.
    balloon.show = [&tray](const QString& title, const QString& text) {
        tray.ShowBalloon(title, text, 5000);
    };
    balloon.onClicked = [&tray](std::function<void()> h) { tray.OnBalloonClicked(std::move(h)); };
    std::unique_ptr<IDesktopNotifier> notifier = MakeDesktopNotifier(&app, std::move(balloon));
    std::unique_ptr<IAutostart> autostart = MakeXdgAutostart();

    ConnectionThreadOptions threadOptions;
    // The tree window makes an item's tooltip from its details when it is shown.
    threadOptions.treeTooltips = false;
    // The start login is the trimmed --login value, empty when the switch was not given.
    threadOptions.startLogin = TrimBlanks(switches.login);
    std::shared_ptr<ICredentialStore> keyring = MakeKeychainCredentialStore();
    // The password from the environment goes only into this run's thread options and is never
    // written to the key. The login is read back from the key, which --login may have just set.
    if (options.passwordFromEnvironment) {
        RunCredentials run;
        run.login = key.ReadString("Login", "");
        run.password = qEnvironmentVariable("TORVIN_PASSWORD").toStdString();
        threadOptions.credentials = std::move(run);
    }

    MainFrameParts parts;
    parts.tray = &tray;
    parts.sound = sound.get();
    parts.notifier = notifier.get();
    parts.autostart = autostart.get();
    parts.keyring = keyring;
    parts.settings = key;
    parts.programPath = QCoreApplication::applicationFilePath().toStdString();
    // Captured by reference in refreshCountdown. It is null before the thread exists and after it
    // is joined; the lambda then returns -1.
    CTorvinConnectionThread* threadPtr = nullptr;
    parts.refreshCountdown = [&threadPtr] {
        return threadPtr ? threadPtr->RefreshCountdown() : -1;
    };
    CTorvinMainFrame frame(parts);
    {
        // The thread lives in an inner scope, so it is destroyed before the frame that its host
        // belongs to.
        CTorvinConnectionThread thread(frame.Host(), settings, keyring, threadOptions);
        threadPtr = &thread;
        frame.SetControl(&thread);
        QObject::connect(&instance, &CSingleInstance::openRequested, &frame,
                         &CTorvinMainFrame::Open);
        // Queued, so QCoreApplication::quit runs from the event loop after Quit() has returned.
        QObject::connect(&frame, &CTorvinMainFrame::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // Create fails only when the tray icon cannot be made; the thread is not started yet at
        // this point.
        if (!frame.Create()) return 1;
        QuitOnSignals(frame);
        if (options.expandAll) frame.TreeWindow().ExpandAll();
        // Started last, after the signal pipe and any ExpandAll, so the first tree the thread
        // delivers already meets them.
        thread.Start();
        // Shutdown order: the frame quits (a no-op when already quitting), then the thread is
        // stopped and joined. Only then are the pointers to it cleared, so no callback sees a dead
        // thread.
        app.exec();
        frame.Quit();  // the window manager's session end comes here without the menu
        thread.Stop();
        thread.Join();
        threadPtr = nullptr;
        frame.SetControl(nullptr);
    }
    // Runs after the thread is joined, so no XML parsing can still be going on.
    xmlCleanupParser();
    return 0;
}
