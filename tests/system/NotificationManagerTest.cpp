// Cycle notifications against a notification service that the test owns on a
// private session bus.
#include "system/NotificationManager.h"
#include "FakeNotifications.h"
#include "platform/PrivateDBus.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

// Each test gets its own private bus with a fake notification service registered under the
// manager's service name and object path, so the manager reaches the fake as it would reach the
// desktop's notification service.
class Notifications : public ::testing::Test
{
protected:
    PrivateDBus bus;
    // Declared after bus because members are initialised in declaration order, and this connection
    // needs the bus to exist.
    QDBusConnection serviceConnection = bus.connect(QStringLiteral("fake-notifications"));
    FakeNotifications service;

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        // NoServiceLogsTheErrorsAndHoldsNothing unregisters this name again to leave the manager
        // with no one to answer.
        ASSERT_TRUE(serviceConnection.registerService(NotificationManager::service));
        // ExportAllSlots makes the fake's slots callable as D-Bus methods at that path.
        ASSERT_TRUE(
            serviceConnection.registerObject(NotificationManager::path, &service, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // Both named connections are closed after each test, so the next test's fixture can open
        // them again under the same names.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    // The manager talks over this connection, separate from the one the service answers on, so its
    // calls really cross the bus.
    QDBusConnection client() const { return bus.connect(QStringLiteral("client")); }
};

} // namespace

TEST_F(Notifications, PostsTheCycleStartAfterASecondWithTitleBodySoundAndIcon)
{
    // The second argument is true here; the false case below, which logs a skip about the .app
    // bundle, posts nothing.
    NotificationManager manager(client(), true);
    // The body keeps the plural "minutes" even for 1, and the checks repeat for a short, a typical
    // and a long cycle.
    for (int minutes : {1, 25, 180}) {
        SCOPED_TRACE(minutes);
        service.calls.clear();
        QElapsedTimer sinceCall;
        sinceCall.start();
        // Taken from the fake's own clock, so the delay is measured on the same clock that stamps
        // atMs on each received call.
        const qint64 calledAt = service.clock.elapsed();
        manager.postCycleStarted(minutes);
        // Never earlier than the second.
        QTest::qWait(500);
        // Half a second in, nothing may have arrived yet.
        EXPECT_TRUE(service.calls.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !service.calls.isEmpty(); }));
        // For example, a call at 0 ms must not reach the service before 1000 ms.
        EXPECT_GE(service.calls.first().atMs - calledAt, 1000);
        const NotifyCall &call = service.calls.first();
        EXPECT_EQ(call.appName, QStringLiteral("Quillfen"));
        EXPECT_EQ(call.summary, QStringLiteral("Quillfen"));
        EXPECT_EQ(call.body, QStringLiteral("Cycle started \u2014 %1 minutes").arg(minutes));
        // A replacesId of 0 asks for a new notification, and an expireTimeout of -1 leaves the
        // timeout to the server.
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.appIcon, QStringLiteral("quillfen"));
        EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillfen"));
        EXPECT_TRUE(call.actions.isEmpty());
        EXPECT_EQ(call.expireTimeout, -1);
    }
}

TEST_F(Notifications, TwoQuickStartsGiveTwoNotificationsThatReplaceNothing)
{
    NotificationManager manager(client(), true);
    // The first argument of postFinished reports whether the post succeeded.
    QSignalSpy posted(&manager, &NotificationManager::postFinished);
    manager.postCycleStarted(25);
    // The second start comes before the first one's delay has run out, yet it must not cancel or
    // replace the first.
    manager.postCycleStarted(10);
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    ASSERT_EQ(service.calls.size(), 2);
    EXPECT_EQ(service.calls[0].replacesId, 0u);
    EXPECT_EQ(service.calls[1].replacesId, 0u);
    EXPECT_TRUE(posted[0].at(0).toBool());
    EXPECT_TRUE(posted[1].at(0).toBool());
}

TEST_F(Notifications, NotInstalledPostsNothingAndLogsTheSkipOnlyAtThePermissionStep)
{
    LogCapture log;
    NotificationManager manager(client(), false);
    manager.requestPermission();
    manager.postCycleStarted(25);
    manager.postCycleStarted(25);
    // 1500 ms is longer than the one-second delay, so a post would already have reached the
    // service.
    QTest::qWait(1500);
    EXPECT_TRUE(service.calls.isEmpty());
    // Not installed means the capabilities are not requested at all.
    EXPECT_EQ(service.capabilityRequests, 0);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("Quillfen: skipping notification permission (not running from .app bundle)")});
}

TEST_F(Notifications, PermissionStepAsksTheServiceForItsCapabilities)
{
    LogCapture log;
    NotificationManager manager(client(), true);
    QSignalSpy finished(&manager, &NotificationManager::permissionRequestFinished);
    manager.requestPermission();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0].at(0).toBool());
    EXPECT_EQ(service.capabilityRequests, 1);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(Notifications, NoServiceLogsTheErrorsAndHoldsNothing)
{
    // With the name gone, both calls fail on the bus instead of reaching the fake.
    ASSERT_TRUE(serviceConnection.unregisterService(NotificationManager::service));
    LogCapture log;
    NotificationManager manager(client(), true);
    QSignalSpy permission(&manager, &NotificationManager::permissionRequestFinished);
    QSignalSpy posted(&manager, &NotificationManager::postFinished);
    QElapsedTimer returned;
    returned.start();
    manager.requestPermission();
    manager.postCycleStarted(25);
    // The calls return at once; the answers come through the event loop.
    EXPECT_LT(returned.elapsed(), 1000);
    // The failures come back as signals carrying false, one for each call.
    ASSERT_TRUE(waitUntil([&] { return permission.size() == 1 && posted.size() == 1; }));
    EXPECT_FALSE(permission[0].at(0).toBool());
    EXPECT_FALSE(posted[0].at(0).toBool());
    EXPECT_TRUE(log.contains(QStringLiteral("Quillfen: notification permission error: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Quillfen: failed to post notification: ")));
}

TEST_F(Notifications, AHungServiceNeverHoldsTheCaller)
{
    // hang makes the fake keep each incoming call in held instead of answering it.
    service.hang = true;
    NotificationManager manager(client(), true);
    QSignalSpy posted(&manager, &NotificationManager::postFinished);
    manager.postCycleStarted(25);
    manager.requestPermission();
    // The event loop keeps running while the service sits on both calls.
    ASSERT_TRUE(waitUntil([&] { return service.held.size() == 2; }));
    bool timerFired = false;
    // The timer can only fire if the event loop is still turning while both calls wait.
    QTimer::singleShot(50, [&] { timerFired = true; });
    ASSERT_TRUE(waitUntil([&] { return timerFired; }));
    EXPECT_TRUE(posted.isEmpty());
    for (const QDBusMessage &call : std::as_const(service.held))
        serviceConnection.send(call.createReply(QVariantList{uint(1)}));
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
}
