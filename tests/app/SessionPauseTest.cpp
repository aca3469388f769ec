// The running delegate pauses and resumes on signals that travel over real
// D-Bus daemons standing in for the system and the session bus.
#include "app/AppDelegate.h"
#include "platform/FakeLogin1.h"
#include "platform/PrivateDBus.h"
#include "platform/SessionMonitor.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

// The distinct windows closed while it lives.
class CloseCounter : public QObject
{
public:
    // Installs itself as a filter on the whole application, so it sees the Close event of every
    // window, including ones created after it; the destructor takes the filter off again.
    CloseCounter() { qApp->installEventFilter(this); }
    ~CloseCounter() override { qApp->removeEventFilter(this); }
    // The number of distinct windows seen closing since construction or the last reset; repeated
    // Close events for one window count once.
    qsizetype count() const { return m_closed.size(); }
    void reset() { m_closed.clear(); }

protected:
    // Only records and always returns false, so each Close event still reaches its window and the
    // windows under test behave as without the counter.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A window's close reaches the widget more than once.
        if (event->type() == QEvent::Close && qobject_cast<KeyableWindow *>(watched))
            m_closed.insert(watched);
        return false;
    }

private:
    // Pointers used only as identities for de-duplication; they are never dereferenced.
    QSet<QObject *> m_closed;
};

} // namespace

TEST(SessionPause, LockSleepAndScreenSaverHoldTheIntervalAndTheirEndReleasesIt)
{
    // Two separate daemons, so the system and session signals travel on different buses, as they
    // would on a desktop.
    PrivateDBus systemBus;
    PrivateDBus sessionBus;
    ASSERT_FALSE(systemBus.address().isEmpty());
    ASSERT_FALSE(sessionBus.address().isEmpty());
    // Named connections, so the cleanup at the end can disconnect them by the same names.
    QDBusConnection login1 = systemBus.connect(QStringLiteral("fake-login1"));
    QDBusConnection screenSaver = sessionBus.connect(QStringLiteral("fake-screensaver"));
    FakeLogin1Manager manager;
    // The fake manager takes the login1 name and path on the private system bus, where the
    // delegate's monitor looks for its session.
    ASSERT_TRUE(login1.registerService(SessionMonitor::login1Service));
    ASSERT_TRUE(login1.registerObject(SessionMonitor::login1Path, &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(screenSaver.registerService(SessionMonitor::screenSaverService));

    // The application's own buses are these two.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    // Set before the delegate is built, so its bus connections go to the private daemons.
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().toUtf8());
    // The session id the monitor asks the manager about; askedId must come back as this same text.
    qputenv("XDG_SESSION_ID", "31");

    LogCapture log;
    // Each tick pair in expectHeld spans a 1000 ms advance of this clock.
    SteppedMonotonicClock monotonic;
    {
        // Scoped, so the delegate and its windows are gone before the deferred deletes are flushed
        // and the buses are dropped.
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        auto *monitor = delegate.findChild<SessionMonitor *>();
        ASSERT_NE(monitor, nullptr);
        // Signals sent before the monitor knows its session path could be missed, so the test
        // waits for the path first.
        ASSERT_TRUE(waitUntil([&] { return !monitor->sessionPath().isEmpty(); }));
        EXPECT_FALSE(log.contains(QStringLiteral("no D-Bus")));
        EXPECT_EQ(manager.askedId, QStringLiteral("31"));

        // 720 s is 12:00; four unheld checks below each take one second, leaving 716 s, the 11:56
        // shown at the end.
        delegate.stateForTesting().remainingSeconds = 720;
        // Two ticks around one second: a held interval keeps its count and shows the system pause
        // in the menu, a running one loses exactly one second.
        auto expectHeld = [&](bool held) {
            const int before = delegate.state().remainingSeconds;
            delegate.countdownTick();
            monotonic.advance(1000);
            delegate.countdownTick();
            EXPECT_EQ(delegate.state().remainingSeconds, held ? before : before - 1);
            EXPECT_EQ(delegate.views().statusMenuItem->text(),
                      held ? QStringLiteral("Quillfen: Paused by system") : QStringLiteral("Quillfen: Running"));
        };

        const QString session = SessionMonitor::login1SessionInterface;
        const QString manager = SessionMonitor::login1ManagerInterface;
        const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
        const QString saver = SessionMonitor::screenSaverInterface;
        // One rebuild closes every overlay and pill window once.
        CloseCounter closes;
        // A rebuild closes each overlay and countdown window once, so after one rebuild the close
        // count equals this sum.
        const auto windowCount = [&] {
            return delegate.views().overlayWindows.size() + delegate.views().countdownWindows.size();
        };

        // Lock, sleep, wake with the session still locked: the pause holds
        // until the unlock, and only the unlock rebuilds the windows.
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Lock"));
        // Bus signals arrive asynchronously, so each state change is waited for rather than
        // checked at once.
        ASSERT_TRUE(waitUntil([&] { return delegate.state().isSystemPaused; }));
        EXPECT_TRUE(delegate.state().shouldResumeAfterSystemPause);
        expectHeld(true);
        emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {true});
        emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {false});
        EXPECT_TRUE(takeIn(login1, QDBusConnection::systemBus()));
        // Ten seconds pass while still locked after the wake; the count stays at its value.
        for (int second = 0; second < 10; ++second)
            expectHeld(true);
        EXPECT_EQ(closes.count(), 0);
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Unlock"));
        ASSERT_TRUE(waitUntil([&] { return !delegate.state().isSystemPaused; }));
        expectHeld(false);
        // Only the unlock released the pause, and it rebuilt every window exactly once.
        EXPECT_EQ(closes.count(), windowCount());

        closes.reset();
        // Sleep alone pauses and the wake alone releases, with no lock involved.
        emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {true});
        ASSERT_TRUE(waitUntil([&] { return delegate.state().isSystemPaused; }));
        expectHeld(true);
        emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.state().isSystemPaused; }));
        expectHeld(false);
        EXPECT_EQ(closes.count(), windowCount());

        // The screen saver on, then a lock and an unlock while it stays on.
        closes.reset();
        emitSignal(screenSaver, saverPath, saver, QStringLiteral("ActiveChanged"), {true});
        ASSERT_TRUE(waitUntil([&] { return delegate.state().isSystemPaused; }));
        // A lock and unlock inside an active screen saver: the unlock must not release the pause
        // nor rebuild any window.
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Lock"));
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Unlock"));
        EXPECT_TRUE(takeIn(login1, QDBusConnection::systemBus()));
        expectHeld(true);
        EXPECT_EQ(closes.count(), 0);
        emitSignal(screenSaver, saverPath, saver, QStringLiteral("ActiveChanged"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.state().isSystemPaused; }));
        expectHeld(false);

        // One unlock that arrives from both services rebuilds the windows once.
        closes.reset();
        // Both services report the start of a pause, then both report its end; the windows still
        // close only once.
        emitSignal(screenSaver, saverPath, saver, QStringLiteral("ActiveChanged"), {true});
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Lock"));
        EXPECT_TRUE(takeIn(login1, QDBusConnection::systemBus()));
        EXPECT_TRUE(takeIn(screenSaver, QDBusConnection::sessionBus()));
        ASSERT_TRUE(delegate.state().isSystemPaused);
        emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Unlock"));
        emitSignal(screenSaver, saverPath, saver, QStringLiteral("ActiveChanged"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.state().isSystemPaused; }));
        EXPECT_TRUE(takeIn(login1, QDBusConnection::systemBus()));
        EXPECT_TRUE(takeIn(screenSaver, QDBusConnection::sessionBus()));
        EXPECT_EQ(closes.count(), windowCount());
        expectHeld(false);

        // The user's own pause outlives the screen saver.
        delegate.togglePause();
        emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
                   QStringLiteral("ActiveChanged"), {true});
        ASSERT_TRUE(waitUntil([&] { return delegate.state().isSystemPaused; }));
        EXPECT_FALSE(delegate.state().shouldResumeAfterSystemPause);
        emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
                   QStringLiteral("ActiveChanged"), {false});
        ASSERT_TRUE(waitUntil([&] { return !delegate.state().isSystemPaused; }));
        EXPECT_TRUE(delegate.state().isUserPaused);
        // 716 seconds remaining, shown as minutes and seconds with the paused suffix.
        EXPECT_EQ(delegate.views().statusItem->title(), QStringLiteral(" 11:56 paused"));
    }
    // The windows of the rebuilds are deleted by the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
}

// No private buses here: the monitor finds neither bus, logs one line naming both losses, and the
// countdown still runs.
TEST(SessionPause, WithoutBusesTheApplicationRunsOnAndLogsItOnce)
{
    // The executable's environment points both buses at nothing.
    LogCapture log;
    SteppedMonotonicClock monotonic;
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const QStringList lines = log.lines().filter(QStringLiteral("no D-Bus"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), QStringLiteral("Quillfen: no D-Bus system bus (no pause for sleep or lock), no session "
                                            "bus (no pause for the screen saver)"));
    // One second on the clock takes exactly one second off the interval.
    const int before = delegate.state().remainingSeconds;
    monotonic.advance(1000);
    delegate.countdownTick();
    EXPECT_EQ(delegate.state().remainingSeconds, before - 1);
}
