// The running delegate pauses and resumes on signals that travel over real
// D-Bus daemons standing in for the system and the session bus.
#include "platform/FakeLogin1.h"
#include "platform/PrivateDBus.h"
#include "app/AppDelegate.h"
#include "settings/Settings.h"
#include "platform/gui/StatusItem.h"
#include "platform/SessionMonitor.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(SessionPause, LockSleepAndScreenSaverHoldTheIntervalAndTheirEndReleasesIt)
{
    PrivateDBus systemBus;
    PrivateDBus sessionBus;
    ASSERT_FALSE(systemBus.address().isEmpty());
    ASSERT_FALSE(sessionBus.address().isEmpty());
    QDBusConnection login1 = systemBus.connect(QStringLiteral("fake-login1"));
    QDBusConnection screenSaver = sessionBus.connect(QStringLiteral("fake-screensaver"));
    FakeLogin1Manager manager;
    ASSERT_TRUE(login1.registerService(SessionMonitor::login1Service));
    ASSERT_TRUE(login1.registerObject(SessionMonitor::login1Path, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(screenSaver.registerService(SessionMonitor::screenSaverService));

    // The application's own buses are these two.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().toUtf8());
    qputenv("XDG_SESSION_ID", "31");

    LogCapture log;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        auto *monitor = delegate.findChild<SessionMonitor *>();
        ASSERT_NE(monitor, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !monitor->sessionPath().isEmpty(); }));
        EXPECT_FALSE(log.contains(QStringLiteral("no D-Bus")));
        EXPECT_EQ(manager.askedId, QStringLiteral("31"));

        delegate.remainingSeconds = 720;
        auto expectHeld = [&](bool held) {
            const int before = delegate.remainingSeconds;
            delegate.countdownTick();
            EXPECT_EQ(delegate.remainingSeconds, held ? before : before - 1);
            EXPECT_EQ(delegate.statusMenuItem->text(),
                      held ? QStringLiteral("Quillfen: Paused by system") : QStringLiteral("Quillfen: Running"));
        };

        const QString session = SessionMonitor::login1SessionInterface;
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Lock"));
        ASSERT_TRUE(waitUntil([&] { return delegate.isSystemPaused; }));
        EXPECT_TRUE(delegate.shouldResumeAfterSystemPause);
        expectHeld(true);
        // Sleep on top of the lock: still one pause.
        emitSignal(login1, SessionMonitor::login1Path, SessionMonitor::login1ManagerInterface,
                   QStringLiteral("PrepareForSleep"), {true});
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Unlock"));
        ASSERT_TRUE(waitUntil([&] { return !delegate.isSystemPaused; }));
        expectHeld(false);

        emitSignal(login1, SessionMonitor::login1Path, SessionMonitor::login1ManagerInterface,
                   QStringLiteral("PrepareForSleep"), {true});
        ASSERT_TRUE(waitUntil([&] { return delegate.isSystemPaused; }));
        expectHeld(true);
        emitSignal(login1, SessionMonitor::login1Path, SessionMonitor::login1ManagerInterface,
                   QStringLiteral("PrepareForSleep"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.isSystemPaused; }));
        expectHeld(false);

        // The user's own pause outlives the screen saver.
        delegate.togglePause();
        emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
                   QStringLiteral("ActiveChanged"), {true});
        ASSERT_TRUE(waitUntil([&] { return delegate.isSystemPaused; }));
        EXPECT_FALSE(delegate.shouldResumeAfterSystemPause);
        emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
                   QStringLiteral("ActiveChanged"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.isSystemPaused; }));
        EXPECT_TRUE(delegate.isUserPaused);
        EXPECT_EQ(delegate.statusItem->title(), QStringLiteral(" 11:58 paused"));
    }
    // The windows of the rebuilds are deleted by the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
}

TEST(SessionPause, WithoutBusesTheApplicationRunsOnAndLogsItOnce)
{
    // The executable's environment points both buses at nothing.
    LogCapture log;
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const QStringList lines = log.lines().filter(QStringLiteral("no D-Bus"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("Quillfen: no D-Bus system bus (no pause for sleep or lock), no session "
                                            "bus (no pause for the screen saver)"));
    const int before = delegate.remainingSeconds;
    delegate.countdownTick();
    EXPECT_EQ(delegate.remainingSeconds, before - 1);
}
