// The tray icon on a desktop with a StatusNotifierItem watcher: on a private session bus and a
// private X server (run through xvfb-run and dbus-run-session), a fake watcher takes the place
// of the desktop's panel. The icon must register with it and offer the same menu and tooltip
// the legacy tray shows, and a click in the exported menu must run our action.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMenu>
#include <QMutex>
#include <QThread>

#include "gui/shell/tray_icon.h"

namespace torvin {
namespace {

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// What a panel's watcher does: it takes the registrations and says a host is there. It runs
// in a thread of its own, as a panel runs in a process of its own: Qt asks it with blocking
// calls while the tray icon is made.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)

  public:
    bool HostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList Items() const {
        QMutexLocker lock(&mu_);
        return items_;
    }
    // The first registration: the name it gave and the connection it came from.
    std::pair<QString, QString> First() const {
        QMutexLocker lock(&mu_);
        if (items_.isEmpty()) return {};
        return {items_.constFirst(), senders_.constFirst()};
    }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        {
            QMutexLocker lock(&mu_);
            items_ << service;
            senders_ << message.service();
        }
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);

  private:
    mutable QMutex mu_;
    QStringList items_;
    QStringList senders_;
};

FakeWatcher* g_watcher = nullptr;

QDBusConnection WatcherBus() {
    return QDBusConnection(QStringLiteral("fake-watcher"));
}

bool Eventually(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A call from the watcher's connection to our own tray icon in this process: the answer
// comes from this thread's event loop, so the loop runs while waiting.
QDBusMessage Call(const QDBusMessage& message) {
    QDBusPendingCall pending = WatcherBus().asyncCall(message, 5000);
    QDBusPendingCallWatcher watcher(pending);
    Eventually([&] { return watcher.isFinished(); }, 6000);
    return pending.reply();
}

QVariant Property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = Call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// One item of an exported menu (com.canonical.dbusmenu layout).
struct MenuNode {
    int id = 0;
    QString label;
    QString type;
    bool visible = true;
    std::vector<MenuNode> children;
};

MenuNode ReadNode(const QDBusArgument& arg) {
    MenuNode node;
    QVariantMap properties;
    arg.beginStructure();
    arg >> node.id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        node.children.push_back(ReadNode(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    node.label = properties.value(QStringLiteral("label")).toString();
    node.type = properties.value(QStringLiteral("type")).toString();
    node.visible = properties.value(QStringLiteral("visible"), true).toBool();
    return node;
}

MenuNode ReadLayout(const QString& service, const QString& path) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    get << 0 << -1 << QStringList();
    const QDBusMessage reply = Call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
    return ReadNode(reply.arguments().at(1).value<QDBusArgument>());
}

QStringList Labels(const MenuNode& node) {
    QStringList out;
    for (const MenuNode& c : node.children)
        if (c.visible)
            out << (c.type == QStringLiteral("separator") ? QStringLiteral("-") : c.label);
    return out;
}

const MenuNode* Find(const MenuNode& node, const QString& label) {
    for (const MenuNode& c : node.children) {
        if (c.label == label) return &c;
        if (const MenuNode* inner = Find(c, label)) return inner;
    }
    return nullptr;
}

TEST(StatusNotifierTray, RegistersWithTheWatcherAndExportsTheSameMenuAndTooltip) {
    ASSERT_NE(g_watcher, nullptr);
    CTrayNotifyIcon tray;
    EXPECT_TRUE(tray.IsAvailable());

    QMenu menu;
    int opened = 0, quit = 0;
    QObject::connect(menu.addAction(QStringLiteral("&Open")), &QAction::triggered,
                     [&] { ++opened; });
    menu.addSeparator();
    QMenu* help = menu.addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Icon &Legend"));
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("&Quit")), &QAction::triggered, [&] { ++quit; });
    ASSERT_TRUE(tray.Create(&menu));
    tray.SetToolTip(QStringLiteral("Torvin™\nLevel 3 (Red)"));
    tray.SetImage(TrayImageName(TrayState::LoggedIn));

    ASSERT_TRUE(Eventually([] { return !g_watcher->First().first.isEmpty(); }))
        << "the icon never registered with the watcher";
    // The item is found by the name it registered (or, failing a name, by its sender).
    auto [service, sender] = g_watcher->First();
    if (!service.startsWith(QLatin1Char(':')) && !service.startsWith(QStringLiteral("org.")))
        service = sender;
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

    EXPECT_EQ(Property(service, itemPath, itemInterface, QStringLiteral("Category")).toString(),
              QStringLiteral("ApplicationStatus"));
    // ToolTip is (icon name, pixmaps, title, text): our tooltip shows in it.
    const QVariant tip = Property(service, itemPath, itemInterface, QStringLiteral("ToolTip"));
    ASSERT_TRUE(tip.isValid());
    const QDBusArgument tipArg = tip.value<QDBusArgument>();
    QString iconName, title, text;
    tipArg.beginStructure();
    tipArg >> iconName;
    tipArg.beginArray();
    while (!tipArg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        tipArg.beginStructure();
        tipArg >> w >> h >> bytes;
        tipArg.endStructure();
    }
    tipArg.endArray();
    tipArg >> title >> text;
    tipArg.endStructure();
    EXPECT_TRUE((title + text).contains(QStringLiteral("Level 3 (Red)")))
        << title.toStdString() << " / " << text.toStdString();

    // The picture: a name or pixels, never nothing.
    const QString name =
        Property(service, itemPath, itemInterface, QStringLiteral("IconName")).toString();
    const QVariant pixmaps =
        Property(service, itemPath, itemInterface, QStringLiteral("IconPixmap"));
    EXPECT_TRUE(!name.isEmpty() || pixmaps.isValid());

    const QVariant menuPath = Property(service, itemPath, itemInterface, QStringLiteral("Menu"));
    ASSERT_TRUE(menuPath.isValid());
    const QString path = menuPath.value<QDBusObjectPath>().path();
    ASSERT_FALSE(path.isEmpty());
    MenuNode root;
    ASSERT_TRUE(Eventually([&] {
        root = ReadLayout(service, path);
        return !root.children.empty();
    })) << "the menu has no items";
    // Access keys travel as "_" before the letter.
    EXPECT_EQ(Labels(root),
              (QStringList{QStringLiteral("_Open"), QStringLiteral("-"), QStringLiteral("_Help"),
                           QStringLiteral("-"), QStringLiteral("_Quit")}));
    const MenuNode* helpNode = Find(root, QStringLiteral("_Help"));
    ASSERT_NE(helpNode, nullptr);
    EXPECT_EQ(Labels(*helpNode), QStringList{QStringLiteral("Icon _Legend")});

    // A click in the panel's menu runs the action.
    const MenuNode* open = Find(root, QStringLiteral("_Open"));
    ASSERT_NE(open, nullptr);
    QDBusMessage click = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    click << open->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    Call(click);
    EXPECT_TRUE(Eventually([&] { return opened == 1; }));
    EXPECT_EQ(quit, 0);
}

}  // namespace
}  // namespace torvin

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "needs a private session bus and X server (run it through "
                     "xvfb-run and dbus-run-session)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // The watcher is on the bus before the tray icon looks for it.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("fake-watcher"));
    auto* watcher = new torvin::FakeWatcher;  // deleted in its own thread at the end
    QThread watcherThread;
    if (!bus.isConnected() ||
        !bus.registerObject(QLatin1String(torvin::kWatcherPath), watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QLatin1String(torvin::kWatcherService))) {
        std::fprintf(stderr, "cannot put the fake watcher on the bus\n");
        delete watcher;
        return 1;
    }
    watcher->moveToThread(&watcherThread);
    watcherThread.start();
    torvin::g_watcher = watcher;
    const int result = RUN_ALL_TESTS();
    torvin::g_watcher = nullptr;
    bus.unregisterService(QLatin1String(torvin::kWatcherService));
    bus.unregisterObject(QLatin1String(torvin::kWatcherPath));
    QObject::connect(&watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
    watcherThread.quit();
    watcherThread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-watcher"));
    return result;
}

#include "tray_sni_test.moc"
