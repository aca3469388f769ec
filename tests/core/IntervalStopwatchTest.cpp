// The interval's running time on a monotonic clock the test drives.
#include "core/IntervalStopwatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(IntervalStopwatch, ALateTickTakesEverySecondThatPassedAndKeepsTheFraction)
{
    SteppedMonotonicClock clock;
    IntervalStopwatch stopwatch;
    stopwatch.restart(true);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 1000);
    // A tick that comes early takes nothing.
    clock.advance(999);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 0);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 1);
    clock.advance(1);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 1);
    // A stall of 3.4 s: three seconds at once, the next one 0.6 s later.
    clock.advance(3400);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 3);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 0);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 600);
    clock.advance(600);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 1);
}

TEST(IntervalStopwatch, APauseHoldsThePartOfTheSecondInProgress)
{
    SteppedMonotonicClock clock;
    IntervalStopwatch stopwatch;
    stopwatch.restart(true);
    clock.advance(1300);
    stopwatch.setRunning(false);
    EXPECT_FALSE(stopwatch.isRunning());
    // Ten minutes held count for nothing.
    clock.advance(600'000);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 1);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 1000);
    stopwatch.setRunning(true);
    stopwatch.setRunning(true);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 700);
    clock.advance(699);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 0);
    clock.advance(1);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 1);
}

TEST(IntervalStopwatch, ARestartBeginsPartWayIntoASecondAndForgetsWhatWasTaken)
{
    SteppedMonotonicClock clock;
    IntervalStopwatch stopwatch;
    stopwatch.restart(true);
    clock.advance(5000);
    ASSERT_EQ(stopwatch.takeWholeSeconds(), 5);

    // A restored interval 0.3 s into its second: the first second ends 0.7 s on.
    stopwatch.restart(false, 300);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 0);
    stopwatch.setRunning(true);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 700);
    clock.advance(700);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 1);

    stopwatch.restart(true, -5);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 1000);
    // A clock that steps back does not give seconds back.
    clock.advance(-2000);
    EXPECT_EQ(stopwatch.takeWholeSeconds(), 0);
    EXPECT_EQ(stopwatch.millisecondsToNextSecond(), 1000);
}
