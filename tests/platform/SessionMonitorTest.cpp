// The session monitor against real D-Bus daemons, with the test owning the
// login manager's and the screen saver's names.
#include "platform/SessionMonitor.h"
#include "FakeLogin1.h"
#include "PrivateDBus.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

// Two private daemons stand in for the system and session buses. The test's own connections own
// the login manager's and the screen saver's names, and a FakeLogin1Manager answers session
// look-ups on the system side. The buses are declared before the connections that call connect on
// them, so they are built first and destroyed last.
class SessionMonitorBuses : public ::testing::Test
{
protected:
    PrivateDBus systemBus;
    PrivateDBus sessionBus;
    // These are named connections, so TearDown and the tests can later close them with
    // disconnectFromBus under the same names.
    QDBusConnection login1 = systemBus.connect(QStringLiteral("fake-login1"));
    QDBusConnection screenSaver = sessionBus.connect(QStringLiteral("fake-screensaver"));
    FakeLogin1Manager manager;

    // Each ASSERT ends SetUp at the first failure. For example, an empty address means dbus-daemon
    // did not start or did not print where it listens.
    void SetUp() override
    {
        ASSERT_FALSE(systemBus.address().isEmpty());
        ASSERT_FALSE(sessionBus.address().isEmpty());
        ASSERT_TRUE(login1.registerService(SessionMonitor::login1Service));
        // ExportAllSlots makes GetSession and GetSessionByPID callable over D-Bus at the path the
        // monitor asks.
        ASSERT_TRUE(login1.registerObject(SessionMonitor::login1Path, &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(screenSaver.registerService(SessionMonitor::screenSaverService));
    }

    // Closes every connection the fixture, startMonitor or a test opened, by the names they were
    // opened under. A name left out here would stay open into the next test.
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor-system"));
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor-session"));
    }

    // Builds a monitor on fresh connections to both buses and starts it. It waits for
    // sessionLookupFinished, then pings each bus daemon from the monitor's connections, so that
    // the match rules the monitor sent are in place before a test emits anything.
    std::unique_ptr<SessionMonitor> startMonitor()
    {
        auto monitor = std::make_unique<SessionMonitor>(systemBus.connect(QStringLiteral("monitor-system")),
                                                        sessionBus.connect(QStringLiteral("monitor-session")));
        // The spy exists before start(), so it catches the signal even if start() emits it at
        // once.
        QSignalSpy looked(monitor.get(), &SessionMonitor::sessionLookupFinished);
        monitor->start();
        EXPECT_TRUE(looked.wait(5000));
        // QDBusConnection(name) looks up the connection already opened under that name; it does
        // not open a new one.
        EXPECT_TRUE(syncWithBus(QDBusConnection(QStringLiteral("monitor-system"))));
        EXPECT_TRUE(syncWithBus(QDBusConnection(QStringLiteral("monitor-session"))));
        return monitor;
    }
};

} // namespace

// With XDG_SESSION_ID "31", the fake answers GetSession and no PID is asked. With it unset, only
// GetSessionByPID is asked, with this process's pid. With "99", GetSession fails with
// NoSuchSession, and the monitor falls back to the PID. Every case ends on the same session path.
TEST_F(SessionMonitorBuses, FindsTheSessionByItsIdByTheProcessOrByTheProcessAfterAStaleId)
{
    struct Case {
        const char *sessionId;
        QString expectedAskedId;
        bool expectAskedPid;
    };
    for (const Case &c : {Case{"31", QStringLiteral("31"), false}, Case{nullptr, QString(), true},
                          Case{"99", QStringLiteral("99"), true}}) {
        SCOPED_TRACE(c.sessionId ? c.sessionId : "(none)");
        // Clears what the fake recorded, so a value left from the previous case cannot pass this
        // case's checks.
        manager.askedId.clear();
        manager.askedPid = 0;
        if (c.sessionId)
            qputenv("XDG_SESSION_ID", c.sessionId);
        else
            qunsetenv("XDG_SESSION_ID");
        auto monitor = startMonitor();
        EXPECT_EQ(monitor->sessionPath(), FakeLogin1Manager::sessionPath);
        EXPECT_EQ(manager.askedId, c.expectedAskedId);
        EXPECT_EQ(manager.askedPid, c.expectAskedPid ? quint32(::getpid()) : 0u);
        // The monitor goes first, then its named connections, so the next startMonitor opens new
        // ones under the same names.
        monitor.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor-system"));
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor-session"));
    }
}

// PrepareForSleep true and false map to willSleep and didWake. The session's Lock and Unlock, and
// the screen saver's ActiveChanged true and false, map to resign and become. Each signal comes
// from the connection that owns the sender's name.
TEST_F(SessionMonitorBuses, ReportsSleepWakeLockUnlockAndTheScreenSaver)
{
    qunsetenv("XDG_SESSION_ID");
    auto monitor = startMonitor();
    QSignalSpy resign(monitor.get(), &SessionMonitor::sessionDidResignActive);
    QSignalSpy become(monitor.get(), &SessionMonitor::sessionDidBecomeActive);
    QSignalSpy sleep(monitor.get(), &SessionMonitor::willSleep);
    QSignalSpy wake(monitor.get(), &SessionMonitor::didWake);

    const QString manager = SessionMonitor::login1ManagerInterface;
    const QString session = SessionMonitor::login1SessionInterface;
    ASSERT_TRUE(emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {true}));
    ASSERT_TRUE(sleep.wait(5000));
    emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(wake.wait(5000));

    emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Lock"));
    ASSERT_TRUE(resign.wait(5000));
    emitSignal(login1, FakeLogin1Manager::sessionPath, session, QStringLiteral("Unlock"));
    ASSERT_TRUE(become.wait(5000));

    // The screen saver's signal is accepted here on /org/freedesktop/ScreenSaver, and below on
    // /ScreenSaver.
    emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
               QStringLiteral("ActiveChanged"), {true});
    // The count must reach 2, because the Lock above already gave one resign.
    ASSERT_TRUE(waitUntil([&] { return resign.size() == 2; }));
    emitSignal(screenSaver, QStringLiteral("/ScreenSaver"), SessionMonitor::screenSaverInterface,
               QStringLiteral("ActiveChanged"), {false});
    ASSERT_TRUE(waitUntil([&] { return become.size() == 2; }));

    EXPECT_EQ(sleep.size(), 1);
    EXPECT_EQ(wake.size(), 1);
    // willSleep carries no arguments.
    EXPECT_TRUE(sleep.first().isEmpty());
}

// Lock, sleep and the screen saver are causes that can overlap. sessionDidBecomeActive comes only
// when the last lock or saver ends, and didWake only after a sleep that no other cause outlasted.
// Duplicate ends count once.
TEST_F(SessionMonitorBuses, ReportsTheEndOfAPauseOnlyWhenNoCauseHoldsAnyMore)
{
    qunsetenv("XDG_SESSION_ID");
    auto monitor = startMonitor();
    QDBusConnection monitorSystem(QStringLiteral("monitor-system"));
    QDBusConnection monitorSession(QStringLiteral("monitor-session"));
    QSignalSpy resign(monitor.get(), &SessionMonitor::sessionDidResignActive);
    QSignalSpy become(monitor.get(), &SessionMonitor::sessionDidBecomeActive);
    QSignalSpy sleep(monitor.get(), &SessionMonitor::willSleep);
    QSignalSpy wake(monitor.get(), &SessionMonitor::didWake);

    enum Event { Lock, Unlock, Sleep, Wake, SaverOn, SaverOff };
    // Returns takeIn's answer, so a ping that gets no reply fails that step's ASSERT.
    auto send = [&](Event event) {
        const QString session = SessionMonitor::login1SessionInterface;
        const QString manager = SessionMonitor::login1ManagerInterface;
        const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
        switch (event) {
        case Lock:
        case Unlock:
            emitSignal(login1, FakeLogin1Manager::sessionPath, session,
                       event == Lock ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
            // After the monitor's system connection answers the ping, it has dispatched the signal
            // sent just before, so isHeld and the counts are up to date.
            return takeIn(login1, monitorSystem);
        case Sleep:
        case Wake:
            emitSignal(login1, SessionMonitor::login1Path, manager, QStringLiteral("PrepareForSleep"),
                       {event == Sleep});
            return takeIn(login1, monitorSystem);
        case SaverOn:
        case SaverOff:
            emitSignal(screenSaver, saverPath, SessionMonitor::screenSaverInterface, QStringLiteral("ActiveChanged"),
                       {event == SaverOn});
            return takeIn(screenSaver, monitorSession);
        }
        return false;
    };
    // held is the isHeld expected after the event. becomeActive and woken are running totals of
    // sessionDidBecomeActive and didWake.
    struct Step {
        Event event;
        bool held;
        qsizetype becomeActive;
        qsizetype woken;
    };
    const QList<Step> steps = {
        // Lock, sleep, wake while still locked, unlock.
        {Lock, true, 0, 0},
        {Sleep, true, 0, 0},
        {Wake, true, 0, 0},
        {Unlock, false, 1, 0},
        // The screen saver on, a lock and an unlock under it, the saver off.
        {SaverOn, true, 1, 0},
        {Lock, true, 1, 0},
        {Unlock, true, 1, 0},
        {SaverOff, false, 2, 0},
        // One unlock that arrives from both services counts once, whichever comes first.
        {Lock, true, 2, 0},
        {SaverOn, true, 2, 0},
        {SaverOff, true, 2, 0},
        {Unlock, false, 3, 0},
        {Unlock, false, 3, 0},
        {SaverOff, false, 3, 0},
        // Sleep alone: its wake is reported.
        {Sleep, true, 3, 0},
        {Wake, false, 3, 1},
        {Wake, false, 3, 1},
    };
    // In the third group, the Unlock at index 11 ends the hold (become goes 2 to 3). The Unlock
    // and SaverOff after it change nothing.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(send(steps[i].event));
        EXPECT_EQ(monitor->isHeld(), steps[i].held);
        EXPECT_EQ(become.size(), steps[i].becomeActive);
        EXPECT_EQ(wake.size(), steps[i].woken);
    }
    // Every start of a cause is reported; the receiver ignores a pause that holds.
    EXPECT_EQ(resign.size(), 5);
    // The two Sleep steps are reported when they arrive, even the one under a lock.
    EXPECT_EQ(sleep.size(), 2);
}

// The screen saver's owner releases its name while ActiveChanged(true) still stands. The monitor
// is expected to drop that cause and report the session active.
TEST_F(SessionMonitorBuses, AScreenSaverThatLeavesTheBusWhileOnNoLongerHolds)
{
    qunsetenv("XDG_SESSION_ID");
    auto monitor = startMonitor();
    QSignalSpy become(monitor.get(), &SessionMonitor::sessionDidBecomeActive);
    emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
               QStringLiteral("ActiveChanged"), {true});
    // Makes sure ActiveChanged(true) has been handled before isHeld is checked.
    ASSERT_TRUE(takeIn(screenSaver, QDBusConnection(QStringLiteral("monitor-session"))));
    ASSERT_TRUE(monitor->isHeld());
    ASSERT_TRUE(screenSaver.unregisterService(SessionMonitor::screenSaverService));
    ASSERT_TRUE(become.wait(5000));
    EXPECT_FALSE(monitor->isHeld());
}

TEST_F(SessionMonitorBuses, IgnoresOtherSessionsAndSendersThatDoNotOwnTheName)
{
    qunsetenv("XDG_SESSION_ID");
    auto monitor = startMonitor();
    QSignalSpy resign(monitor.get(), &SessionMonitor::sessionDidResignActive);
    QSignalSpy sleep(monitor.get(), &SessionMonitor::willSleep);

    // Another user's session locks: not ours.
    emitSignal(login1, QStringLiteral("/org/freedesktop/login1/session/_7"), SessionMonitor::login1SessionInterface,
               QStringLiteral("Lock"));
    // Any client of the bus may send a signal; only the login manager's count.
    QDBusConnection intruder = systemBus.connect(QStringLiteral("intruder"));
    // This connection owns no name, so its PrepareForSleep and Lock come from a sender the monitor
    // must not trust.
    emitSignal(intruder, SessionMonitor::login1Path, SessionMonitor::login1ManagerInterface,
               QStringLiteral("PrepareForSleep"), {true});
    emitSignal(intruder, FakeLogin1Manager::sessionPath, SessionMonitor::login1SessionInterface,
               QStringLiteral("Lock"));
    // A marker the monitor does react to, sent after the others: once it has
    // arrived, the ones before it have been dealt with.
    emitSignal(screenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"), SessionMonitor::screenSaverInterface,
               QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(resign.wait(5000));
    // Dispatches anything still queued, so an extra resign or sleep would show in the counts
    // below.
    QCoreApplication::processEvents();
    // Only the marker's resign: the other session's Lock and the intruder's Lock gave none.
    EXPECT_EQ(resign.size(), 1);
    EXPECT_EQ(sleep.size(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

// One connection to an address that does not exist serves as both buses. start() is called twice,
// and the monitor is expected to keep running.
TEST(SessionMonitor, WithoutBusesRunsOnAndLogsOnce)
{
    LogCapture log;
    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    SessionMonitor monitor(none, none);
    monitor.start();
    monitor.start();
    // A single line despite two starts. It opens with the system bus and also names the session
    // bus.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("Quillfen: no D-Bus system bus")));
    EXPECT_TRUE(log.contains(QStringLiteral("session bus")));
}
