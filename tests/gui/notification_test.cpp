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

[[maybe_unused]] ::testing::Environment* const kApp =
    ::testing::AddGlobalTestEnvironment(new test::QtAppEnvironment);

struct NotifyCall {
    uint replacesId;
    QString summary;
    QString body;
    int urgency;
    int timeout;
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<NotifyCall> calls;

  public Q_SLOTS:
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout) {
        calls.push_back(
            {replacesId, summary, body, hints.value(QStringLiteral("urgency")).toInt(), timeout});
        return replacesId != 0 ? replacesId : 7;
    }
};

TEST(DesktopNotifications, OneNotificationIsUpdatedRatherThanStacked) {
    if (qEnvironmentVariableIsEmpty("TORVIN_PRIVATE_BUS")) GTEST_SKIP() << "needs a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeNotifications fake;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    std::vector<QString> balloons;
    QObject context;
    auto notifier = MakeDesktopNotifier(
        &context, [&](const QString& t, const QString& b) { balloons.push_back(t + b); });
    // Three in a row before the service answered the first: the second is dropped for the
    // third, which waits for the first one's id.
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("first"), false);
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("dropped"), false);
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("second"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 2; }, 5000));
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("third"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 3; }, 5000));

    EXPECT_EQ(fake.calls[0].replacesId, 0u);
    EXPECT_EQ(fake.calls[0].urgency, 1);
    EXPECT_GT(fake.calls[0].timeout, 0);
    EXPECT_EQ(fake.calls[1].replacesId, 7u);
    EXPECT_EQ(fake.calls[1].body, QStringLiteral("second"));
    EXPECT_EQ(fake.calls[1].urgency, 2);
    EXPECT_EQ(fake.calls[1].timeout, 0);  // critical: stays until dismissed
    EXPECT_EQ(fake.calls[2].replacesId, 7u);
    EXPECT_TRUE(balloons.empty());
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
    auto notifier = MakeDesktopNotifier(&context, [&](const QString& t, const QString& b) {
        balloons.push_back(t + QLatin1Char('|') + b);
    });
    notifier->Notify(QStringLiteral("Torvin™"), QStringLiteral("The alarm level rose to red."),
                     true);
    EXPECT_EQ(balloons,
              std::vector<QString>{QStringLiteral("Torvin™|The alarm level rose to red.")});
}

}  // namespace
}  // namespace torvin

#include "notification_test.moc"
