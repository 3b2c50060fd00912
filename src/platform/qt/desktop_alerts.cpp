/*
 * Qt implementations of the alert interfaces. The sound player looks a bare file name up in the
 * program's data folders and plays it through one reused QSoundEffect. The notifier talks to the
 * freedesktop notification service over the session bus, or passes each notification to the
 * caller's fallback when the service was not registered at creation. The bus notifier sends back
 * the id the service returned as replaces_id, so each Notify replaces the previous notification,
 * and a click calls the handler only for that id.
 */
#include "platform/qt/desktop_alerts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace torvin {

QString FindSoundFile(const QString& fileName, const QStringList& dataDirs) {
    // Refuses names such as "../x", "a/b" or ".hidden" before any folder is searched.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) ||
        fileName.contains(QLatin1Char('\\')) || fileName.startsWith(QLatin1Char('.')))
        return {};
    // With dataDirs {A} and name x.wav the order is ./x.wav, A/x.wav, A/sounds/x.wav, and the
    // first regular file wins.
    QStringList candidates{QDir::current().filePath(fileName)};
    for (const QString& dir : dataDirs) {
        candidates << QDir(dir).filePath(fileName)
                   << QDir(dir).filePath(QStringLiteral("sounds/") + fileName);
    }
    for (const QString& c : candidates) {
        if (QFileInfo(c).isFile()) return QFileInfo(c).absoluteFilePath();
    }
    return {};
}

QStringList ProgramDataDirs() {
    // Beside the program (the build tree), its installed share folder wherever the tree was
    // installed, and the share folder the build was configured for.
    const QString app = QCoreApplication::applicationDirPath();
    // cleanPath resolves the "..": /opt/torvin/bin gives /opt/torvin/share/torvin.
    QStringList dirs{app, QDir::cleanPath(app + QStringLiteral("/../share/torvin"))};
#ifdef TORVIN_DATA_DIR
    dirs << QStringLiteral(TORVIN_DATA_DIR);
#endif
    return dirs;
}

namespace {

class QtSoundPlayer : public ISoundPlayer {
  public:
    // The effect belongs to `parent`, not to the player.
    explicit QtSoundPlayer(QObject* parent) : effect_(new QSoundEffect(parent)) {}
    void Play(const QString& fileName) override {
        const QString path = FindSoundFile(fileName, ProgramDataDirs());
        if (path.isEmpty()) return;
        const QUrl url = QUrl::fromLocalFile(path);
        // The source is set only when the path changes, so repeating the same alert does not
        // reload the file.
        if (effect_->source() != url) effect_->setSource(url);
        effect_->play();
    }

  private:
    QSoundEffect* effect_;
};

// The same name serves as service and interface in both the signal connection and the Notify call.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Hears the service's "ActionInvoked" signal: a click on a notification (its default action).
class NotificationClicks : public QObject {
    Q_OBJECT
  public:
    explicit NotificationClicks(QObject* parent) : QObject(parent) {
        // The connection is by string signature, so the slot's (uint, QString) parameters must
        // match the signal's.
        QDBusConnection::sessionBus().connect(kService, kPath, kService,
                                              QStringLiteral("ActionInvoked"), this,
                                              SLOT(OnActionInvoked(uint, QString)));
    }
    std::function<void(uint, const QString&)> invoked;

  public Q_SLOTS:
    void OnActionInvoked(uint id, const QString& action) {
        if (invoked) invoked(id, action);
    }
};

class FreedesktopNotifier : public IDesktopNotifier {
  public:
    explicit FreedesktopNotifier(QObject* parent) : context_(new NotificationClicks(parent)) {
        context_->invoked = [this](uint id, const QString& action) {
            // Only a click on the notification this program shows last; other programs'
            // notifications have ids of their own.
            if (id != 0 && id == replacesId_ && action == QLatin1String("default") && activated_)
                activated_();
        };
    }
    void OnActivated(std::function<void()> handler) override { activated_ = std::move(handler); }
    void Notify(const QString& title, const QString& body, bool critical) override {
        // Until the service told the id of the last one, a new notification waits: sent at
        // once it would stack instead of replacing.
        if (pending_) {
            // Only the latest waiting note is kept: three calls while one is pending send the
            // third and drop the second.
            next_ = Note{title, body, critical};
            return;
        }
        Send(Note{title, body, critical});
    }

  private:
    struct Note {
        QString title;
        QString body;
        bool critical = false;
    };
    void Send(const Note& note) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints;
        // The urgency byte is 2 (critical) or 1 (normal).
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(note.critical ? 2 : 1));
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("torvin"));
        // Arguments in the service's order are app name, replaces_id, icon, summary, body, actions
        // (id "default", label "Open"), hints, and timeout in ms; 0 keeps a critical note until it
        // is dismissed.
        call << QStringLiteral("Torvin") << replacesId_ << QStringLiteral("torvin") << note.title
             << note.body << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints
             << (note.critical ? 0 : 10000);
        // Set before the asynchronous call, so any Notify made until the reply arrives is queued.
        pending_ = true;
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_,
                         [this](QDBusPendingCallWatcher* w) {
                             QDBusPendingReply<uint> reply = *w;
                             // After an error the previous id is kept.
                             if (!reply.isError()) replacesId_ = reply.value();
                             w->deleteLater();
                             // Cleared before sending the queued note so that Send dispatches it
                             // instead of queuing it again; Send sets the flag once more.
                             pending_ = false;
                             if (next_) {
                                 const Note note = *next_;
                                 next_.reset();
                                 Send(note);
                             }
                         });
    }

    NotificationClicks* context_;
    std::function<void()> activated_;
    uint replacesId_ = 0;
    bool pending_ = false;
    std::optional<Note> next_;
};

class FallbackNotifier : public IDesktopNotifier {
  public:
    explicit FallbackNotifier(NotificationFallback fallback) : fallback_(std::move(fallback)) {}
    void Notify(const QString& title, const QString& body, bool) override {
        // The critical flag is not passed on, and a fallback without `show` drops the
        // notification.
        if (fallback_.show) fallback_.show(title, body);
    }
    void OnActivated(std::function<void()> handler) override {
        if (fallback_.onClicked) fallback_.onClicked(std::move(handler));
    }

  private:
    NotificationFallback fallback_;
};

}  // namespace

std::unique_ptr<ISoundPlayer> MakeQtSoundPlayer(QObject* parent) {
    return std::make_unique<QtSoundPlayer>(parent);
}

std::unique_ptr<IDesktopNotifier> MakeDesktopNotifier(QObject* parent,
                                                      NotificationFallback fallback) {
    // The service is checked once, synchronously; a notifier that got the fallback keeps it even
    // if the service appears later.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(kService).value())
        return std::make_unique<FreedesktopNotifier>(parent);
    return std::make_unique<FallbackNotifier>(std::move(fallback));
}

}  // namespace torvin

#include "desktop_alerts.moc"
