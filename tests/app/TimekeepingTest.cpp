// The countdown against a monotonic clock the test drives, and the stored
// interval at every change of its state (a real SQLite file in the test's
// throw-away home).
#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

const QDateTime launchTime = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

struct Stored {
    qint64 remaining;
    bool paused;
    QDateTime start;
    bool operator==(const Stored &) const = default;
};

void PrintTo(const Stored &s, std::ostream *out)
{
    *out << s.remaining << (s.paused ? " paused since " : " running since ")
         << s.start.toString(Qt::ISODateWithMs).toStdString();
}

Stored stored()
{
    UserDefaults &d = UserDefaults::standard();
    if (!d.contains(TimerPersistence::intervalStartKey))
        return {d.integer(TimerPersistence::remainingSecondsKey), d.boolValue(TimerPersistence::isUserPausedKey), {}};
    return {d.integer(TimerPersistence::remainingSecondsKey), d.boolValue(TimerPersistence::isUserPausedKey),
            QDateTime::fromMSecsSinceEpoch(qint64(d.doubleValue(TimerPersistence::intervalStartKey) * 1000), Qt::UTC)};
}

class Timekeeping : public ::testing::Test
{
protected:
    FixedClock wall{launchTime};
    SteppedMonotonicClock monotonic;
    std::unique_ptr<AppDelegate> delegate;

    void launch()
    {
        Settings::shared().setWorkDurationMinutes(25);
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override
    {
        delegate.reset();
        QCoreApplication::processEvents();
    }
    // Time passes on both clocks, then the countdown timer fires.
    void pass(qint64 milliseconds)
    {
        monotonic.advance(milliseconds);
        wall.set(wall.now().addMSecs(milliseconds));
        delegate->countdownTick();
    }
    int nextTickIn() const
    {
        return delegate->views().countdownTimer ? delegate->views().countdownTimer->interval() : -1;
    }
};

} // namespace

TEST_F(Timekeeping, ALateTickSubtractsEverySecondThatPassedAndTheIntervalEndsOnTime)
{
    launch();
    EXPECT_EQ(nextTickIn(), 1000);
    pass(3400); // the process stalled
    EXPECT_EQ(delegate->state().remainingSeconds, 1497);
    EXPECT_EQ(nextTickIn(), 600);
    pass(599); // a timer that fires early takes nothing
    EXPECT_EQ(delegate->state().remainingSeconds, 1497);
    pass(1);
    EXPECT_EQ(delegate->state().remainingSeconds, 1496);

    // Paused time does not count, and the resumed countdown keeps its phase.
    pass(400);
    delegate->togglePause();
    pass(120'000);
    EXPECT_EQ(delegate->state().remainingSeconds, 1496);
    delegate->togglePause();
    EXPECT_EQ(nextTickIn(), 600);
    pass(600);
    EXPECT_EQ(delegate->state().remainingSeconds, 1495);

    // A stall over the end of the interval starts the break once.
    delegate->stateForTesting().remainingSeconds = 3;
    pass(5000);
    EXPECT_EQ(delegate->state().remainingSeconds, 0);
    EXPECT_TRUE(delegate->state().intervalCompleted);
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    EXPECT_FALSE(delegate->views().countdownTimer->isActive());
}

TEST_F(Timekeeping, TheSystemPauseHoldsTheCountdownWithoutLosingThePartOfASecond)
{
    launch();
    pass(1700);
    ASSERT_EQ(delegate->state().remainingSeconds, 1499);
    delegate->systemWillPauseForLockOrSleep();
    pass(30'000);
    EXPECT_EQ(delegate->state().remainingSeconds, 1499);
    delegate->systemDidResumeFromLockOrSleep();
    EXPECT_EQ(nextTickIn(), 300);
    pass(300);
    EXPECT_EQ(delegate->state().remainingSeconds, 1498);
}

TEST_F(Timekeeping, ARestoredIntervalTicksOnItsOwnSecondBoundary)
{
    // Started 100.3 s before the launch: 1400 s left, the next second of the
    // interval ends 0.7 s after the launch.
    TimerPersistence::save(900, false, launchTime.addMSecs(-100'300));
    launch();
    ASSERT_EQ(delegate->state().remainingSeconds, 1400);
    EXPECT_EQ(nextTickIn(), 700);
    pass(699);
    EXPECT_EQ(delegate->state().remainingSeconds, 1400);
    pass(1);
    EXPECT_EQ(delegate->state().remainingSeconds, 1399);
    EXPECT_EQ(nextTickIn(), 1000);
}

TEST_F(Timekeeping, APausedRestoredIntervalStartsItsSecondAfresh)
{
    TimerPersistence::save(600, true, launchTime.addMSecs(-100'300));
    launch();
    ASSERT_EQ(delegate->state().remainingSeconds, 600);
    delegate->togglePause();
    EXPECT_EQ(nextTickIn(), 1000);
    pass(1000);
    EXPECT_EQ(delegate->state().remainingSeconds, 599);
}

TEST_F(Timekeeping, EveryChangeOfTheIntervalsStateIsStoredAndNoTick)
{
    launch();
    EXPECT_EQ(stored(), (Stored{1500, false, launchTime}));
    // Ticks write nothing.
    for (int i = 0; i < 5; ++i)
        pass(1000);
    EXPECT_EQ(stored(), (Stored{1500, false, launchTime}));

    delegate->togglePause();
    EXPECT_EQ(stored(), (Stored{1495, true, launchTime}));
    pass(1000);
    delegate->togglePause();
    EXPECT_EQ(stored(), (Stored{1495, false, launchTime}));

    // A new length: 60 minutes with 5 seconds worked.
    delegate->togglePause();
    Settings::shared().setWorkDurationMinutes(60);
    EXPECT_EQ(stored(), (Stored{3595, true, launchTime}));

    pass(1000);
    const QDateTime restartedAt = wall.now();
    delegate->restartTimer();
    EXPECT_EQ(stored(), (Stored{3600, false, restartedAt}));

    // The finished interval, once recorded, is not carried over; the next
    // one is.
    delegate->stateForTesting().remainingSeconds = 1;
    pass(1000);
    ASSERT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    EXPECT_EQ(stored(), (Stored{3600, false, restartedAt}));
    // Pausing the break leaves it: a crash now brings the finished interval
    // back, to be recorded.
    delegate->togglePause();
    delegate->togglePause();
    EXPECT_EQ(stored(), (Stored{3600, false, restartedAt}));
    pass(1000);
    const QDateTime nextAt = wall.now();
    delegate->pauseFromOverlay();
    EXPECT_EQ(stored(), (Stored{3600, true, nextAt}));

    // "Quit" records and forgets the interval: nothing is left to restore.
    delegate->togglePause();
    pass(2000);
    delegate->closeTallywick();
    EXPECT_FALSE(UserDefaults::standard().contains(TimerPersistence::intervalStartKey));
    EXPECT_FALSE(UserDefaults::standard().contains(TimerPersistence::remainingSecondsKey));
}

TEST_F(Timekeeping, ATerminationDuringTheBreakRecordsTheFinishedInterval)
{
    // Ran out while the application was gone: the break shows at launch.
    TimerPersistence::save(900, false, launchTime.addSecs(-2000));
    launch();
    ASSERT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    delegate->applicationWillTerminate();
    const QList<WorkLogEntry> entries = WorkLogStore::shared().entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].date, launchTime.addSecs(-2000));
    EXPECT_EQ(entries[0].durationSeconds, 1500);
    EXPECT_TRUE(entries[0].completed);
    EXPECT_FALSE(UserDefaults::standard().contains(TimerPersistence::intervalStartKey));
}

TEST_F(Timekeeping, TheBreakCountsOnTheMonotonicClockAsTheWorkCountdownDoes)
{
    TimerPersistence::save(900, false, launchTime.addSecs(-2000));
    launch();
    ASSERT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    ASSERT_EQ(delegate->state().breakRemainingSeconds, 300);
    const auto passInBreak = [this](qint64 milliseconds) {
        monotonic.advance(milliseconds);
        delegate->breakTimerTick();
    };
    // A process stopped for ten seconds takes them all at the next tick.
    passInBreak(10'400);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 290);
    EXPECT_EQ(delegate->views().breakTimer->interval(), 600);
    passInBreak(599);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 290);
    passInBreak(1);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 289);

    // Paused time does not count, the part of a second is kept.
    passInBreak(300);
    delegate->togglePause();
    passInBreak(60'000);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 289);
    delegate->systemWillPauseForLockOrSleep();
    delegate->togglePause();
    passInBreak(60'000);
    delegate->systemDidResumeFromLockOrSleep();
    EXPECT_EQ(delegate->views().breakTimer->interval(), 700);
    passInBreak(700);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 288);

    // A stall over its end stops the break countdown at zero, once.
    passInBreak(400'000);
    EXPECT_EQ(delegate->state().breakRemainingSeconds, 0);
    EXPECT_EQ(delegate->views().breakTimer, nullptr);
}

TEST_F(Timekeeping, TheCloseoutScreensPauseIsStoredAsThePauseCommandStoresIt)
{
    launch();
    pass(5000);
    delegate->showWorkLog();
    EXPECT_EQ(stored(), (Stored{1495, true, launchTime}));
    pass(60'000);
    EXPECT_EQ(delegate->state().remainingSeconds, 1495);
    delegate->dismissWorkLogAndResume();
    EXPECT_EQ(stored(), (Stored{1495, false, launchTime}));
    pass(1000);
    EXPECT_EQ(delegate->state().remainingSeconds, 1494);
}

TEST(TimekeepingOnTheRealClock, AStalledProcessStillEndsARestoredIntervalOnTime)
{
    // Six seconds left and a part of a second gone; then the main thread
    // stops for four seconds. Counting ticks ended such an interval three to
    // five seconds late; the bounds leave room for a loaded machine.
    Settings::shared().setWorkDurationMinutes(25);
    const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(-(1500 - 6) * 1000 - 400);
    TimerPersistence::save(1, false, start);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_EQ(delegate.state().currentMode, TallywickMode::work);
    QTimer::singleShot(1000, [] { QThread::msleep(4000); });
    ASSERT_TRUE(waitUntil([&] { return delegate.state().currentMode != TallywickMode::work; }, 30000));
    const qint64 late = QDateTime::currentMSecsSinceEpoch() - start.addSecs(1500).toMSecsSinceEpoch();
    EXPECT_GE(late, -100);
    EXPECT_LT(late, 2500);
}
