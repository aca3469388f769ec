/*
 * Tests PomodoroSession, a value type holding a work duration, the seconds remaining, a pause flag
 * and an optional completion time. The constructor and reset normalise these fields, and tick
 * counts one second down unless the session is paused or completed. Two static helpers derive the
 * seconds worked and the seconds left after a change of duration. Those helpers must clamp rather
 * than overflow for any int input, including INT_MIN and INT_MAX.
 */
#include "core/PomodoroSession.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// A fixed UTC instant lets completedAt be compared exactly.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
}

TEST(PomodoroSession, ConstructionNormalisesItsFields)
{
    // Remaining defaults to the work duration and is clamped to 0..work. A work duration below 1
    // is raised to 1, and remaining follows it.
    EXPECT_EQ(PomodoroSession(1500).remainingSeconds, 1500);
    EXPECT_EQ(PomodoroSession(1500, 9999).remainingSeconds, 1500);
    EXPECT_EQ(PomodoroSession(1500, -4).remainingSeconds, 0);
    EXPECT_EQ(PomodoroSession(0).workDurationSeconds, 1);
    EXPECT_EQ(PomodoroSession(-60).workDurationSeconds, 1);
    EXPECT_EQ(PomodoroSession(-60).remainingSeconds, 1);
}

TEST(PomodoroSession, LastTickCompletesOnceAndLaterTicksChangeNothing)
{
    // tick returns true only on the tick that reaches zero, and stamps completedAt with the time
    // passed in. Comparing with the copy shows that a later tick changes no field at all.
    PomodoroSession s(1500, 1);
    EXPECT_TRUE(s.tick(t0));
    EXPECT_EQ(s.remainingSeconds, 0);
    ASSERT_TRUE(s.completedAt.has_value());
    EXPECT_EQ(*s.completedAt, t0);
    const PomodoroSession after = s;
    EXPECT_FALSE(s.tick(t0.addSecs(1)));
    EXPECT_EQ(s, after);
}

TEST(PomodoroSession, PausedSessionIgnoresTicksUntilResumed)
{
    // The third argument starts the session paused, so ticks neither count down nor complete it
    // until resume is called.
    PomodoroSession s(1500, 10, true);
    EXPECT_FALSE(s.tick(t0));
    EXPECT_EQ(s.remainingSeconds, 10);
    s.resume();
    EXPECT_FALSE(s.tick(t0));
    EXPECT_EQ(s.remainingSeconds, 9);
    s.pause();
    EXPECT_TRUE(s.isPaused);
    EXPECT_EQ(s.remainingSeconds, 9);
}

TEST(PomodoroSession, ZeroRemainingIsCompletedWithoutCompletionDate)
{
    // A session built with nothing left counts as completed, but tick never stamps a completion
    // date on it.
    PomodoroSession s(1500, 0);
    EXPECT_TRUE(s.isCompleted());
    EXPECT_FALSE(s.completedAt.has_value());
    EXPECT_FALSE(s.tick(t0));
    EXPECT_EQ(s, PomodoroSession(1500, 0));
}

TEST(PomodoroSession, CompletedAtStopsTicksEvenWithTimeLeft)
{
    // A completion date marks the session completed even with 30 s left, and ticks then leave
    // remaining alone.
    PomodoroSession s(1500, 30, false, t0);
    EXPECT_TRUE(s.isCompleted());
    EXPECT_FALSE(s.tick(t0));
    EXPECT_EQ(s.remainingSeconds, 30);
}

TEST(PomodoroSession, ResetRefillsAndKeepsOrReplacesTheDuration)
{
    // reset clears the pause and the completion and refills remaining. With an argument, reset
    // also replaces the duration, normalised as in the constructor, so 0 becomes 1.
    PomodoroSession s(1500, 3, true, t0);
    s.reset();
    EXPECT_EQ(s, PomodoroSession(1500));
    s.reset(0);
    EXPECT_EQ(s.workDurationSeconds, 1);
    EXPECT_EQ(s.remainingSeconds, 1);
    s.reset(600);
    EXPECT_EQ(s, PomodoroSession(600));
}

TEST(PomodoroSession, ActiveDuration)
{
    // Active time is work minus remaining with remaining clamped to 0..work, and a completed
    // session counts as the full duration. For example, 1500 with 600 left gives 900.
    EXPECT_EQ(PomodoroSession(1500, 1500).activeDurationSeconds(), 0);
    EXPECT_EQ(PomodoroSession(1500, 600).activeDurationSeconds(), 900);
    EXPECT_EQ(PomodoroSession(1500, 0).activeDurationSeconds(), 1500);
    EXPECT_EQ(PomodoroSession(1500, 600, false, t0).activeDurationSeconds(), 1500);

    struct Case {
        int w, r;
        bool c;
        int expected;
    };
    // The INT_MAX/INT_MIN rows would overflow a plain int subtraction, so the expected values pin
    // the clamped results: INT_MAX and 0.
    const Case cases[] = {
        {1500, 1500, false, 0},
        {1500, 600, false, 900},
        {1500, 600, true, 1500},
        {1500, 0, false, 1500},
        {1500, -50, false, 1500},
        {1500, 2000, false, 0},
        {0, 0, false, 1},
        {0, 5, true, 1},
        {INT_MAX, INT_MIN, false, INT_MAX},
        {INT_MIN, INT_MAX, false, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PomodoroSession::activeDurationSeconds(c.w, c.r, c.c), c.expected) << c.w << " " << c.r;
}

TEST(PomodoroSession, DurationChangeKeepsTheTimeWorked)
{
    struct Case {
        int o, r, n, expected;
    };
    // Seconds worked are old minus remaining, with remaining clamped to 0..old, and the new
    // remaining is max(0, new - worked), where a new length of 0 counts as 1. For example, 1500
    // with 600 left gives 900 worked, so 3600 leaves 2700. In the last row 1 s is worked, so
    // INT_MAX leaves INT_MAX - 1.
    const Case cases[] = {
        {1500, 600, 600, 0},                                // 900 s worked is longer than the new length
        {1500, 600, 3600, 2700},  {1500, 1500, 3600, 3600}, // nothing worked yet
        {1500, 1500, 60, 60},     {1500, 2000, 600, 600},   // more left than the old length counts as nothing worked
        {1500, -10, 3600, 2100},                            // negative left counts as all worked
        {3600, 600, 1500, 0},                               // 60 -> 25 minutes after 50 worked
        {1500, 600, 0, 0},                                  // new length 0 counts as 1, 900 worked
        {INT_MAX, 0, INT_MAX, 0}, {1, INT_MIN, INT_MAX, INT_MAX - 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PomodoroSession::remainingSecondsAfterDurationChange(c.o, c.r, c.n), c.expected)
            << c.o << " " << c.r << " " << c.n;
}
