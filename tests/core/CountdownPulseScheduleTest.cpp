/*
 * Tests the pure schedule functions that drive the last minutes of an interval, where each r is
 * the number of seconds remaining. They cover which seconds blink, when the display goes solid,
 * when the countdown phase starts, and how long and how bright each blink is. They also check the
 * per-tick countdownStep that combines these answers, and the two-digit pills of the last ten
 * seconds.
 */
#include "core/CountdownPulseSchedule.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

using namespace CountdownPulseSchedule;

TEST(CountdownPulseSchedule, BlinkSecondsOfAFiveMinuteWindow)
{
    std::vector<int> blinks;
    // The scan covers 300 down to 1. The expected list shows the blink seconds growing closer as
    // time runs out: 60 s apart first, then 30, then 10, then 5, and 2 s apart at the end.
    for (int r = 300; r >= 1; --r)
        if (shouldBlink(r))
            blinks.push_back(r);
    EXPECT_EQ(blinks, (std::vector<int>{300, 240, 180, 150, 120, 90, 60, 50, 40, 30, 25, 20, 14, 12, 10, 8, 6}));
    // The last five seconds stay solid and do not blink, while 0 and 6 are outside that solid
    // stretch.
    for (int r = 1; r <= 5; ++r) {
        EXPECT_TRUE(shouldBeSolid(r)) << r;
        EXPECT_FALSE(shouldBlink(r)) << r;
    }
    EXPECT_FALSE(shouldBeSolid(0));
    EXPECT_FALSE(shouldBeSolid(6));
    // Beyond 300 the minute marks still blink: 360 does and 330 does not.
    EXPECT_TRUE(shouldBlink(360));
    EXPECT_FALSE(shouldBlink(330));
}

TEST(CountdownPulseSchedule, CountdownPhaseIsTheShorterOfWindowAndInterval)
{
    // The phase spans the last min(window, interval) seconds and excludes 0. With a 300 s window
    // and a 1500 s interval it starts at 300. With a 60 s interval it starts at 60, so 61 is
    // outside it.
    EXPECT_FALSE(isInCountdownPhase(301, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(300, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(1, 300, 1500));
    EXPECT_FALSE(isInCountdownPhase(0, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(60, 300, 60));
    EXPECT_FALSE(isInCountdownPhase(61, 300, 60));
}

TEST(CountdownPulseSchedule, BlinkDurationsByRowAndScale)
{
    struct Case {
        int r;
        double s;
        BlinkDurations expected;
    };
    // Each band has base durations that are multiplied by s. Above 60 the base is {1.0, 0.8, 1.0},
    // from 60 to 31 it is {0.8, 0.6, 0.8}, from 30 to 11 it is {0.5, 0.4, 0.6}, and from 10 down
    // it is {0.3, 0.3, 0.4}. For example, r = 11 with s = 0.5 halves {0.5, 0.4, 0.6} to {0.25,
    // 0.2, 0.3}.
    const Case cases[] = {
        {300, 1.0, {1.0, 0.8, 1.0}}, {61, 2.0, {2.0, 1.6, 2.0}},
        {60, 1.0, {0.8, 0.6, 0.8}},  {31, 1.0, {0.8, 0.6, 0.8}},
        {30, 1.0, {0.5, 0.4, 0.6}},  {11, 0.5, {0.25, 0.2, 0.3}},
        {10, 1.0, {0.3, 0.3, 0.4}},  {6, 3.0, {0.3 * 3, 0.3 * 3, 0.4 * 3}},
    };
    for (const Case &c : cases) {
        const BlinkDurations d = blinkDurations(c.r, c.s);
        EXPECT_DOUBLE_EQ(d.fadeIn, c.expected.fadeIn) << c.r;
        EXPECT_DOUBLE_EQ(d.hold, c.expected.hold) << c.r;
        EXPECT_DOUBLE_EQ(d.fadeOut, c.expected.fadeOut) << c.r;
    }
}

TEST(CountdownPulseSchedule, WhatEachTickOfTheLastMinutesDoes)
{
    struct Case {
        int r, countdown, work;
        bool isSolid;
        CountdownStep expected;
    };
    // inPulsePhase, makeSolid, blink, blinkWindowSeconds, showPills, intervalEnded
    const Case cases[] = {
        {301, 300, 1500, false, {false, false, false, 0, false, false}},
        {300, 300, 1500, false, {true, false, true, 300, false, false}},
        {299, 300, 1500, false, {true, false, false, 0, false, false}},
        {12, 300, 1500, false, {true, false, true, 300, false, false}},
        {10, 300, 1500, false, {true, false, true, 300, true, false}},
        {9, 300, 1500, false, {true, false, false, 0, true, false}},
        {6, 300, 1500, false, {true, false, true, 300, true, false}},
        {5, 300, 1500, false, {true, true, false, 0, true, false}},
        {3, 300, 1500, true, {true, false, false, 0, true, false}},
        {1, 300, 1500, false, {true, true, false, 0, true, false}},
        {0, 300, 1500, true, {false, false, false, 0, false, true}},
        // An interval shorter than the pulse window pulses from its start.
        {60, 300, 60, false, {true, false, true, 60, false, false}},
        {61, 300, 60, false, {false, false, false, 0, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r);
        // Across the cases, blink is set only on blink seconds, and blinkWindowSeconds is then the
        // phase length (300, or 60 for the short interval). showPills holds from 10 down.
        // makeSolid is asked for at 5 and 1 only while isSolid is false, so row 3 with isSolid
        // true asks for nothing. At 0 the interval ends and the pulse phase is over.
        const CountdownStep step = countdownStep(c.r, c.countdown, c.work, c.isSolid);
        EXPECT_EQ(step.inPulsePhase, c.expected.inPulsePhase);
        EXPECT_EQ(step.makeSolid, c.expected.makeSolid);
        EXPECT_EQ(step.blink, c.expected.blink);
        EXPECT_EQ(step.blinkWindowSeconds, c.expected.blinkWindowSeconds);
        EXPECT_EQ(step.showPills, c.expected.showPills);
        EXPECT_EQ(step.intervalEnded, c.expected.intervalEnded);
    }
}

TEST(CountdownPulseSchedule, BlinksBrightenThroughTheWindowUpToFull)
{
    struct Case {
        int r, window;
        double scale, expected;
    };
    // The peak rises linearly from 0.15 at the window's start to 0.75 at 0, is multiplied by scale
    // and is capped at 1.0. For example, 150 of 300 gives 0.15 + 0.6 * 150 / 300 = 0.45, which
    // doubles to 0.9 at scale 2. At r = 6 and scale 2 the value would be 2 * (0.15 + 0.6 * 294 /
    // 300) ≈ 1.48, which is capped to 1.0. An r above the window or below 0 is held to the ends.
    const Case cases[] = {
        {300, 300, 1.0, 0.15}, {150, 300, 1.0, 0.45}, {6, 300, 1.0, 0.15 + 0.6 * 294 / 300.0},
        {0, 300, 1.0, 0.75},   {400, 300, 1.0, 0.15}, {150, 300, 2.0, 0.9},
        {6, 300, 2.0, 1.0},    {30, 60, 0.5, 0.225},  {-10, 300, 1.0, 0.75},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(blinkPeakIntensity(c.r, c.window, c.scale), c.expected) << c.r << " of " << c.window;
}

TEST(CountdownPulseSchedule, PillsShowTheLastTenSecondsAsTwoDigits)
{
    // Pills show only for 1 to 10 seconds left. The label is mm:ss, and negative input is held at
    // 00:00.
    EXPECT_FALSE(showsCountdownPills(11));
    EXPECT_TRUE(showsCountdownPills(10));
    EXPECT_TRUE(showsCountdownPills(1));
    EXPECT_FALSE(showsCountdownPills(0));
    EXPECT_EQ(countdownLabelText(10), QStringLiteral("00:10"));
    EXPECT_EQ(countdownLabelText(7), QStringLiteral("00:07"));
    EXPECT_EQ(countdownLabelText(0), QStringLiteral("00:00"));
    EXPECT_EQ(countdownLabelText(-3), QStringLiteral("00:00"));
}
