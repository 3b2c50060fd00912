// Desktop notifications over a private session bus with a fake notification service: one
// notification that updates (the service's id comes back as replaces_id), the urgency of a
// critical level, and the tray balloon where no service answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QVariantMap>

#include "platform/qt/desktop_alerts.h"
#include "platform/qt_app_env.h"

namespace torvin {
namespace {

// Registers test::QtAppEnvironment with gtest during static initialization, before any test runs.
// The variable exists only so that the registration happens.
[[maybe_unused]] ::testing::Environment* const kApp =
    ::testing::AddGlobalTestEnvironment(new test::QtAppEnvironment);

// One recorded call to the fake service. Urgency is read from the "urgency" hint, and it becomes 0
// when the hint is absent.
struct NotifyCall {
    uint replacesId;
    QString summary;
    QString body;
    QStringList actions;
    int urgency;
    int timeout;
};

// Stands in for the desktop notification service. Exporting its slots on the bus makes each Notify
// call land in calls.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<NotifyCall> calls;

  public Q_SLOTS:
    // The unnamed parameters are the application name and the icon, which these tests do not
    // check.
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        calls.push_back({replacesId, summary, body, actions,
                         hints.value(QStringLiteral("urgency")).toInt(), timeout});
        // A new notification gets id 7, and a replacement keeps the id it replaces, so one id runs
        // through the whole test.
        return replacesId != 0 ? replacesId : 7;
    }
};

TEST(DesktopNotifications, OneNotificationIsUpdatedRatherThanStacked) {
    // Without a private bus the test would reach the real desktop's session, so it is skipped.
    if (qEnvironmentVariableIsEmpty("TORVIN_PRIVATE_BUS")) GTEST_SKIP() << "needs a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeNotifications fake;
    // Both the object path and the service name are registered, so calls addressed to the standard
    // service reach the fake.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    std::vector<QString> balloons;
    QObject context;
    NotificationFallback fallback;
    fallback.show = [&](const QString& t, const QString& b) { balloons.push_back(t + b); };
    auto notifier = MakeDesktopNotifier(&context, fallback);
    // Three in a row before the service answered the first: the second is dropped for the
    // third, which waits for the first one's id.
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("first"), false);
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("dropped"), false);
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("second"), true);
    // Only two calls arrive: "first", and then "second" replacing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 2; }, 5000));
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("third"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 3; }, 5000));

    EXPECT_EQ(fake.calls[0].replacesId, 0u);
    // In the notification specification, urgency 1 is normal and 2 is critical.
    EXPECT_EQ(fake.calls[0].urgency, 1);
    EXPECT_GT(fake.calls[0].timeout, 0);
    EXPECT_EQ(fake.calls[1].replacesId, 7u);
    EXPECT_EQ(fake.calls[1].body, QStringLiteral("second"));
    EXPECT_EQ(fake.calls[1].urgency, 2);
    EXPECT_EQ(fake.calls[1].timeout, 0);  // critical: stays until dismissed
    // The third call also carries id 7, so one notification is updated throughout.
    EXPECT_EQ(fake.calls[2].replacesId, 7u);
    EXPECT_TRUE(balloons.empty());
    // The name is released so that the next test can register it again.
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

TEST(DesktopNotifications, AClickOnTheLastNotificationIsHeardAndOthersAreNot) {
    if (qEnvironmentVariableIsEmpty("TORVIN_PRIVATE_BUS")) GTEST_SKIP() << "needs a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QObject context;
    auto notifier = MakeDesktopNotifier(&context, {});
    int clicks = 0;
    notifier->OnActivated([&] { ++clicks; });
    // Emits ActionInvoked just as the service would, carrying a notification id and an action key.
    auto invoke = [&](uint id, const char* action) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << QString::fromLatin1(action);
        ASSERT_TRUE(bus.send(signal));
    };
    // Before anything was shown a click is someone else's.
    invoke(7, "default");
    // Signals arrive through the event loop, so the wait gives a click time to be handled.
    QTest::qWait(200);
    EXPECT_EQ(clicks, 0);
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("The alarm level rose to red."),
                     true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 1; }, 5000));
    QTest::qWait(200);  // the service's answer (the id) comes back
    // Actions come as key and label pairs: the "default" key with the label "Open".
    EXPECT_EQ(fake.calls[0].actions,
              (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    // Only a "default" action on id 7, the id the fake returned, counts as a click.
    const struct {
        uint id;
        const char* action;
        int clicksAfter;
    } cases[] = {
        {8, "default", 0},  // another program's notification
        {7, "other", 0},    // not the click on the body
        {7, "default", 1},  // ours
    };
    for (const auto& c : cases) {
        invoke(c.id, c.action);
        QTest::qWait(200);
        EXPECT_EQ(clicks, c.clicksAfter) << c.id << c.action;
    }
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

TEST(DesktopNotifications, WithoutTheServiceTheTrayBalloonShows) {
    if (!qEnvironmentVariableIsEmpty("TORVIN_PRIVATE_BUS")) {
        // A bus without the service: the fallback too.
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
    }
    std::vector<QString> balloons;
    QObject context;
    std::function<void()> balloonClicked;
    NotificationFallback fallback;
    fallback.show = [&](const QString& t, const QString& b) {
        balloons.push_back(t + QLatin1Char('|') + b);
    };
    // The notifier hands its click handler to onClicked. The test keeps it so that it can simulate
    // a click on the balloon.
    fallback.onClicked = [&](std::function<void()> h) { balloonClicked = std::move(h); };
    auto notifier = MakeDesktopNotifier(&context, fallback);
    int clicks = 0;
    notifier->OnActivated([&] { ++clicks; });
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("The alarm level rose to red."),
                     true);
    EXPECT_EQ(balloons,
              std::vector<QString>{QStringLiteral("Torvin™|The alarm level rose to red.")});
    // A click on the balloon is a click on the notification.
    ASSERT_TRUE(balloonClicked);
    balloonClicked();
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace torvin

#include "notification_test.moc"
