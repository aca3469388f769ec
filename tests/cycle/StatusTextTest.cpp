/*
 * Checks StatusText::of against a table of cycle states. Each case fills a fresh CycleState with
 * the remaining seconds, both pause flags and the mode, and passes the flow setting. It then
 * compares the title, state name, flow and paused flags and the time text.
 */
#include "cycle/StatusText.h"

#include <gtest/gtest.h>

TEST(StatusText, TimePausesAndFlowMode)
{
    // One row holds the remaining seconds, the user, system and flow flags and the mode, then the
    // expected title, state name and flow flag. Minutes are not folded into hours: 1479 s gives
    // 24:39 and 6000 s gives 100:00. With both pauses set, the system state name is shown.
    struct Case {
        int remaining;
        bool user, system, flow;
        TallywickMode mode;
        const char *title, *stateName;
        bool flowShown;
    };
    const Case cases[] = {
        {1479, false, false, false, TallywickMode::work, " 24:39", "Running", false},
        {1479, true, false, false, TallywickMode::work, " 24:39 paused", "Paused", false},
        {1479, false, true, false, TallywickMode::work, " 24:39 paused", "Paused by system", false},
        {1479, true, true, false, TallywickMode::work, " 24:39 paused", "Paused by system", false},
        {1479, false, false, true, TallywickMode::work, " flow", "Running", true},
        {1479, true, false, true, TallywickMode::work, " flow paused", "Paused", true},
        // The last minutes show the time in flow mode too, and so does every other screen.
        {300, false, false, true, TallywickMode::work, " 05:00", "Running", false},
        {301, false, false, true, TallywickMode::work, " flow", "Running", true},
        {0, false, false, true, TallywickMode::work, " flow", "Running", true},
        {1479, false, false, true, TallywickMode::readyForNextInterval, " 24:39", "Running", false},
        {6000, false, false, false, TallywickMode::work, " 100:00", "Running", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        CycleState s;
        // Every row runs against a 6000-second work timer, the size of the largest remaining time
        // in the table.
        s.activeWorkTimerDuration = 6000;
        s.remainingSeconds = c.remaining;
        s.isUserPaused = c.user;
        s.isSystemPaused = c.system;
        s.currentMode = c.mode;
        const StatusText text = StatusText::of(s, c.flow);
        EXPECT_EQ(text.title, QString::fromUtf8(c.title));
        EXPECT_EQ(text.stateName, QString::fromUtf8(c.stateName));
        EXPECT_EQ(text.flow, c.flowShown);
        EXPECT_EQ(text.paused, c.user || c.system);
        // The time text is checked against clockText itself, so it must follow the remaining
        // seconds even when the title shows flow or paused.
        EXPECT_EQ(text.time, StatusText::clockText(c.remaining));
    }
}
