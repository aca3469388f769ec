#include "core/CountdownPulseSchedule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace CountdownPulseSchedule;

TEST(CountdownPulseSchedule, BlinkSecondsOfAFiveMinuteWindow)
{
    std::vector<int> blinks;
    for (int r = 300; r >= 1; --r)
        if (shouldBlink(r))
            blinks.push_back(r);
    EXPECT_EQ(blinks, (std::vector<int>{300, 240, 180, 150, 120, 90, 60, 50, 40, 30, 25, 20, 14, 12, 10, 8, 6}));
    for (int r = 1; r <= 5; ++r) {
        EXPECT_TRUE(shouldBeSolid(r)) << r;
        EXPECT_FALSE(shouldBlink(r)) << r;
    }
    EXPECT_FALSE(shouldBeSolid(0));
    EXPECT_FALSE(shouldBeSolid(6));
    EXPECT_TRUE(shouldBlink(360));
    EXPECT_FALSE(shouldBlink(330));
}

TEST(CountdownPulseSchedule, CountdownPhaseIsTheShorterOfWindowAndInterval)
{
    EXPECT_FALSE(isInCountdownPhase(301, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(300, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(1, 300, 1500));
    EXPECT_FALSE(isInCountdownPhase(0, 300, 1500));
    EXPECT_TRUE(isInCountdownPhase(60, 300, 60));
    EXPECT_FALSE(isInCountdownPhase(61, 300, 60));
}

TEST(CountdownPulseSchedule, BlinkDurationsByRowAndScale)
{
    struct Case { int r; double s; BlinkDurations expected; };
    const Case cases[] = {
        {300, 1.0, {1.0, 0.8, 1.0}}, {61, 2.0, {2.0, 1.6, 2.0}},  {60, 1.0, {0.8, 0.6, 0.8}},
        {31, 1.0, {0.8, 0.6, 0.8}},  {30, 1.0, {0.5, 0.4, 0.6}},  {11, 0.5, {0.25, 0.2, 0.3}},
        {10, 1.0, {0.3, 0.3, 0.4}},  {6, 3.0, {0.3 * 3, 0.3 * 3, 0.4 * 3}},
    };
    for (const Case &c : cases) {
        const BlinkDurations d = blinkDurations(c.r, c.s);
        EXPECT_DOUBLE_EQ(d.fadeIn, c.expected.fadeIn) << c.r;
        EXPECT_DOUBLE_EQ(d.hold, c.expected.hold) << c.r;
        EXPECT_DOUBLE_EQ(d.fadeOut, c.expected.fadeOut) << c.r;
    }
}
