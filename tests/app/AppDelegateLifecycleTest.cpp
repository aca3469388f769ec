/*
 * Checks the delegate's starting fields and how launch and termination move the interval between
 * the delegate's state and TimerPersistence. A FixedClock pins the time, so remaining seconds
 * follow exactly from the stored start. A running interval is recomputed from its start at launch,
 * and termination writes the state back once.
 */
#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
}

TEST(AppDelegateLifecycle, FieldsStartAsDeclared)
{
    // With the work length set to 60 minutes, the constructor's active duration comes out at 60 ×
    // 60 = 3600 seconds.
    UserDefaults::standard().setInteger(Settings::workDurationKey, 60);
    AppDelegate d;
    EXPECT_EQ(d.state().activeWorkTimerDuration, 3600);
    EXPECT_EQ(d.state().countdownDuration, 300);
    EXPECT_EQ(d.state().breakRemainingSeconds, 300);
    EXPECT_EQ(d.state().remainingSeconds, 0);
    EXPECT_EQ(d.state().currentMode, TallywickMode::work);
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::done);
    EXPECT_FALSE(d.state().currentIntervalStartDate);
    EXPECT_FALSE(d.state().currentIntent);
    EXPECT_TRUE(d.views().overlayWindows.isEmpty());
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST(AppDelegateLifecycle, TerminationBeforeTheLaunchKeepsTheStoredInterval)
{
    TimerPersistence::save(321, true, now);
    {
        AppDelegate d;
        // Without a launch there is nothing to store, so the 321 seconds saved before stay as they
        // were.
        d.applicationWillTerminate();
    }
    EXPECT_EQ(UserDefaults::standard().integer(TimerPersistence::remainingSecondsKey), 321);
}

TEST(AppDelegateLifecycle, LaunchRestoresAndTerminationStoresOnce)
{
    FixedClock clock(now);
    TimerPersistence::save(900, false, now.addSecs(-100));
    AppDelegate d;
    d.applicationDidFinishLaunching();
    // The stored 900 is not used for a running interval: the fresh 1500 seconds less the 100 since
    // its start gives 1400, and the start is kept.
    EXPECT_EQ(d.state().remainingSeconds, 1400);
    EXPECT_EQ(d.state().currentIntervalStartDate, now.addSecs(-100));
    EXPECT_FALSE(d.state().currentIntent);
    d.stateForTesting().remainingSeconds = 77;
    d.applicationWillTerminate();
    EXPECT_EQ(UserDefaults::standard().integer(TimerPersistence::remainingSecondsKey), 77);
    // A second termination call changes nothing.
    d.stateForTesting().remainingSeconds = 0;
    d.applicationWillTerminate();
    EXPECT_EQ(UserDefaults::standard().integer(TimerPersistence::remainingSecondsKey), 77);
}

TEST(AppDelegateLifecycle, LaunchWithNothingStoredStartsAFreshIntervalNow)
{
    FixedClock clock(now);
    AppDelegate d;
    d.applicationDidFinishLaunching();
    EXPECT_EQ(d.state().remainingSeconds, 1500);
    EXPECT_EQ(d.state().currentIntervalStartDate, now);
    EXPECT_FALSE(d.state().intervalCompleted);
}

TEST(AppDelegateLifecycle, LaunchAfterTheIntervalRanOutCountsItCompleted)
{
    FixedClock clock(now);
    // 5000 seconds since the start is more than the 1500 an interval lasts, so nothing is left and
    // the interval counts as completed.
    TimerPersistence::save(900, false, now.addSecs(-5000));
    AppDelegate d;
    d.applicationDidFinishLaunching();
    EXPECT_EQ(d.state().remainingSeconds, 0);
    EXPECT_TRUE(d.state().intervalCompleted);
}
