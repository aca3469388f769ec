// The cycle's decisions without a window, on a monotonic clock the test drives.
#include "cycle/CycleController.h"
#include "core/Clock.h"
#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace
{

// A fixed UTC start date lets the dates stored and exported by the cycle be compared exactly.
const QDateTime noon = QDateTime(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::utc());

// One tick a second later, as the countdown's timer gives it.
CountdownPulseSchedule::CountdownStep tickAfter(CycleController &cycle, SteppedMonotonicClock &clock, qint64 ms)
{
    // The driven clock moves first so the cycle sees the elapsed time. Paused takes give nullopt,
    // which is counted down as 0 seconds.
    clock.advance(ms);
    const std::optional<int> passed = cycle.takeCountdownSeconds();
    return cycle.countdown(passed.value_or(0));
}

} // namespace

TEST(CycleController, AnIntervalCountsDownPulsesAndEndsOnTheDrivenClock)
{
    SteppedMonotonicClock clock;
    CycleController cycle;
    // beginFreshInterval sets remaining and the start date. Here syncClocks returns true because
    // nothing is paused, and it returns false while paused at 469 and 557.
    cycle.beginFreshInterval(60, noon);
    EXPECT_TRUE(cycle.syncClocks());
    EXPECT_EQ(cycle.state().remainingSeconds, 60);
    EXPECT_EQ(cycle.state().currentIntervalStartDate, noon);

    // A minute-long interval pulses from its first second.
    CountdownPulseSchedule::CountdownStep step = tickAfter(cycle, clock, 1000);
    // In a 60 s interval the pulse phase is min(300, 60) = 60, so the first tick is already in it.
    // 59 is not a blink second.
    EXPECT_EQ(cycle.state().remainingSeconds, 59);
    EXPECT_TRUE(step.inPulsePhase);
    EXPECT_FALSE(step.blink);
    // Nine more seconds leave 50, which is a blink second, and the blink window is the interval's
    // 60 s.
    step = tickAfter(cycle, clock, 9000);
    EXPECT_EQ(cycle.state().remainingSeconds, 50);
    EXPECT_TRUE(step.blink);
    EXPECT_EQ(step.blinkWindowSeconds, 60);

    // A paused countdown takes nothing, however long the pause.
    cycle.togglePause();
    EXPECT_FALSE(cycle.syncClocks());
    clock.advance(600'000);
    EXPECT_EQ(cycle.takeCountdownSeconds(), std::nullopt);
    cycle.togglePause();
    EXPECT_TRUE(cycle.syncClocks());
    // After resuming, the countdown starts a whole new second, so the 600 s held while paused left
    // nothing behind.
    EXPECT_EQ(cycle.millisecondsToNextCountdownSecond(), 1000);

    // A stalled process takes every second at once.
    step = tickAfter(cycle, clock, 45'000);
    // The 45 s stall takes all 45 seconds at once, so 50 becomes 5, which asks for solid and shows
    // the pills.
    EXPECT_EQ(cycle.state().remainingSeconds, 5);
    EXPECT_TRUE(step.makeSolid);
    EXPECT_TRUE(step.showPills);
    // Reporting that the display is solid stops the next tick, at 4, from asking for it again.
    cycle.setSolid(true);
    step = tickAfter(cycle, clock, 1000);
    EXPECT_FALSE(step.makeSolid);
    EXPECT_FALSE(cycle.state().intervalCompleted);
    // Ten seconds against the 4 left stops at 0 rather than going negative. That ends the interval
    // and leaves the pulse phase.
    step = tickAfter(cycle, clock, 10'000);
    EXPECT_EQ(cycle.state().remainingSeconds, 0);
    EXPECT_TRUE(step.intervalEnded);
    EXPECT_FALSE(step.inPulsePhase);
    EXPECT_TRUE(cycle.state().intervalCompleted);
}

TEST(CycleController, PauseCausesAddUpAndLiftInTheirOrder)
{
    enum Action { toggle, systemPause, systemEnd, overlayPause, clearAll };
    struct Step {
        Action action;
        bool user, system, resumeAfterSystem;
    };
    // Each row lists the user, system and resume-after-system flags expected after its action.
    // isPaused must be true when either the user pause or the system pause holds.
    const QList<Step> steps = {
        {systemPause, false, true, true},
        // A second cause of the same kind changes nothing.
        {systemPause, false, true, true},
        // The user's toggle lifts a system pause the user did not add to.
        {toggle, false, false, false},
        {toggle, true, false, false},
        {systemPause, true, true, false},
        // With both, the toggle lifts the user's pause; the system's holds.
        {toggle, false, true, false},
        {systemEnd, false, false, false},
        {systemPause, false, true, true},
        {overlayPause, true, false, false},
        {toggle, false, false, false},
        {systemPause, false, true, true},
        {clearAll, false, false, false},
    };
    CycleController cycle;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        switch (steps[i].action) {
        case toggle:
            cycle.togglePause();
            break;
        case systemPause:
            // pauseForSystem reports whether it added a pause, so only the repeat at step 1
            // returns false.
            EXPECT_EQ(cycle.pauseForSystem(), i != 1);
            break;
        case systemEnd:
            cycle.endSystemPause();
            break;
        case overlayPause:
            cycle.pauseByUser();
            break;
        case clearAll:
            // Setting solid first shows that clearPauses also drops the solid state.
            cycle.setSolid(true);
            cycle.clearPauses();
            EXPECT_FALSE(cycle.state().isSolid);
            break;
        }
        EXPECT_EQ(cycle.state().isUserPaused, steps[i].user);
        EXPECT_EQ(cycle.state().isSystemPaused, steps[i].system);
        EXPECT_EQ(cycle.state().shouldResumeAfterSystemPause, steps[i].resumeAfterSystem);
        EXPECT_EQ(cycle.state().isPaused(), steps[i].user || steps[i].system);
    }
}

TEST(CycleController, TheCloseoutPausesAndGivesBackThePausesAndTheScreenItFound)
{
    // The closeout adds a user pause on top of whatever it finds. Returning from it must lift only
    // that pause, leaving any system pause as it was.
    for (const bool systemPaused : {false, true}) {
        SCOPED_TRACE(systemPaused);
        CycleController cycle;
        cycle.beginFreshInterval(1500, noon);
        cycle.setMode(TallywickMode::readyForNextInterval);
        if (systemPaused)
            cycle.pauseForSystem();
        cycle.pauseForCloseout();
        cycle.setMode(TallywickMode::workLog);
        EXPECT_TRUE(cycle.state().isUserPaused);
        EXPECT_FALSE(cycle.syncClocks());

        // closeCloseout hands back the presentation mode and removes it from the state. returnFrom
        // then uses that mode to restore the pauses and the readyForNextInterval mode.
        const std::optional<WorkLogPresentationMode> mode = cycle.closeCloseout();
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->kind, WorkLogPresentationMode::Kind::passive);
        EXPECT_FALSE(cycle.state().workLogPresentationMode);
        cycle.returnFrom(*mode);
        EXPECT_FALSE(cycle.state().isUserPaused);
        EXPECT_EQ(cycle.state().isSystemPaused, systemPaused);
        EXPECT_EQ(cycle.state().currentMode, TallywickMode::readyForNextInterval);
    }
    CycleController cycle;
    cycle.openForFinishedDay();
    EXPECT_EQ(cycle.closeCloseout()->kind, WorkLogPresentationMode::Kind::finishDay);
    // The first call consumed the finishDay mode, so a second call has nothing left to return.
    EXPECT_FALSE(cycle.closeCloseout());
}

TEST(CycleController, ANewWorkDurationMovesTheIntervalUnderWay)
{
    struct Case {
        int length, remaining;
        bool started, completed;
        int newLength;
        bool changed;
        int expectedRemaining;
        bool expectedCompleted;
    };
    const Case cases[] = {
        // Ten minutes worked of 25: 50 minutes leave 40.
        {1500, 900, true, false, 3000, true, 2400, false},
        {1500, 900, true, false, 900, true, 300, false},
        // Shorter than the time worked: the interval is over.
        {1500, 600, true, false, 600, true, 0, true},
        {1500, 900, true, false, 1500, false, 900, false},
        // Nothing under way: the next interval takes it.
        {1500, 900, false, false, 600, false, 900, false},
        {1500, 0, true, true, 600, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.remaining << " of " << c.length << " to " << c.newLength);
        CycleController cycle;
        cycle.beginFreshInterval(c.length, noon);
        // stateForTesting gives write access, so each case can set remaining, completion and start
        // directly.
        CycleState &s = cycle.stateForTesting();
        s.remainingSeconds = c.remaining;
        s.intervalCompleted = c.completed;
        if (!c.started)
            s.currentIntervalStartDate.reset();
        // Worked time is length minus remaining, and the new remaining is newLength minus worked,
        // clamped at 0. For example, 900 left of 1500 means 600 worked, so 3000 leaves 2400. An
        // unchanged length, an interval not started or an interval already completed returns false
        // and keeps the old duration.
        EXPECT_EQ(cycle.applyWorkDuration(c.newLength), c.changed);
        EXPECT_EQ(cycle.state().remainingSeconds, c.expectedRemaining);
        EXPECT_EQ(cycle.state().intervalCompleted, c.expectedCompleted);
        EXPECT_EQ(cycle.state().activeWorkTimerDuration, c.changed ? c.newLength : c.length);
    }
}

TEST(CycleController, AStoredIntervalComesBackWithThePartOfItsSecondAndEveryIntervalRunsFromItsStart)
{
    SteppedMonotonicClock clock;
    CycleController cycle;
    // 66 s left of 25 minutes, started 1434.4 s ago; the countdown starts
    // 30 ms after the launch read the time, and those 30 ms are gone too.
    const QDateTime now = noon.addMSecs(1'434'400);
    // read is the monotonic time at which the launch read the wall clock, and restore measures
    // from it.
    const qint64 read = Clock::monotonicMilliseconds();
    clock.advance(20);
    cycle.restore(1500, TimerPersistence::Restored{66, false, noon}, now, read);
    EXPECT_EQ(cycle.state().remainingSeconds, 66);
    EXPECT_FALSE(cycle.state().intervalCompleted);
    clock.advance(10);
    cycle.syncClocks();
    EXPECT_EQ(cycle.millisecondsToNextCountdownSecond(), 570);

    // A paused one loses nothing while the launch goes on.
    cycle.restore(600, TimerPersistence::Restored{900, true, noon}, now, read);
    EXPECT_EQ(cycle.state().remainingSeconds, 600);
    EXPECT_TRUE(cycle.state().isUserPaused);
    clock.advance(10);
    cycle.togglePause();
    cycle.syncClocks();
    EXPECT_EQ(cycle.millisecondsToNextCountdownSecond(), 1000);

    // More left than the work duration allows; none left at all.
    cycle.restore(600, TimerPersistence::Restored{0, false, noon}, now, read);
    EXPECT_TRUE(cycle.state().intervalCompleted);
    EXPECT_FALSE(cycle.mayPersist());

    CycleController fresh;
    // With nothing stored, a fresh interval starts at now. The 40 ms since the read are already
    // counted, so 960 ms remain to the next second.
    fresh.restore(1500, std::nullopt, now, Clock::monotonicMilliseconds());
    clock.advance(40);
    fresh.syncClocks();
    EXPECT_EQ(fresh.millisecondsToNextCountdownSecond(), 960);
    EXPECT_EQ(fresh.state().remainingSeconds, 1500);
    EXPECT_EQ(fresh.state().currentIntervalStartDate, now);
    EXPECT_TRUE(fresh.mayPersist());
    EXPECT_EQ(fresh.persisted().remainingSeconds, 1500);

    // A fresh interval runs from its start, one started paused not at all.
    CycleController next;
    next.beginFreshInterval(1500, noon);
    clock.advance(25);
    next.syncClocks();
    // A fresh interval counts from its own start, so 25 ms later 975 ms remain.
    EXPECT_EQ(next.millisecondsToNextCountdownSecond(), 975);
    next.pauseByUser();
    // The user pause survives beginFreshInterval, so the 25 ms that follow do not count and the
    // resume starts a whole second.
    next.beginFreshInterval(1500, noon);
    clock.advance(25);
    next.togglePause();
    next.syncClocks();
    EXPECT_EQ(next.millisecondsToNextCountdownSecond(), 1000);
}

TEST(CycleController, TheRecordCarriesTheAnswersAndTheDoneItemsOnce)
{
    CycleController cycle;
    // With no interval begun there is nothing to record.
    EXPECT_FALSE(cycle.record(0));
    cycle.beginFreshInterval(1500, noon);
    cycle.setIntent(QStringLiteral("Write the parser"));
    cycle.setSuggestion(QStringLiteral("Stretch"));
    cycle.setSuggestionFeedback(SuggestionFeedback::didIt);
    cycle.setWellnessReflection(WellnessReflection::great);
    cycle.noteDone(QStringLiteral("Lexer"));
    cycle.noteDone(QStringLiteral("Grammar"));
    cycle.noteDone(QStringLiteral("Lexer"));
    // Four seconds worked are short of the minimum of 5 passed to record, so nothing is recorded.
    // The duplicate Lexer appears only once in the reflection at 695.
    cycle.stateForTesting().remainingSeconds = 1500 - 4;
    // Four seconds worked are not five.
    EXPECT_FALSE(cycle.record(5));
    std::optional<WorkLogEntry> entry = cycle.record(1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->durationSeconds, 4);
    EXPECT_FALSE(entry->completed);

    cycle.forgetDone(QStringLiteral("Grammar"));
    cycle.noteDone(QStringLiteral("Tests"));
    // Counting down all 1500 seconds completes the interval, so the record carries the full
    // duration and completed is true.
    cycle.countdown(1500);
    entry = cycle.record(5);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->id.isNull());
    EXPECT_EQ(entry->date, noon);
    EXPECT_EQ(entry->durationSeconds, 1500);
    EXPECT_TRUE(entry->completed);
    EXPECT_EQ(entry->intent, QStringLiteral("Write the parser"));
    EXPECT_EQ(entry->reflection, QStringLiteral("Lexer; Tests"));
    EXPECT_EQ(entry->suggestion, QStringLiteral("Stretch"));
    EXPECT_EQ(entry->suggestionFeedback, SuggestionFeedback::didIt);
    EXPECT_EQ(entry->wellnessReflection, WellnessReflection::great);

    cycle.clearCapture();
    // After clearCapture, record returns nothing even with a minimum of 0.
    EXPECT_FALSE(cycle.record(0));
    EXPECT_TRUE(cycle.state().currentSuggestion.isEmpty());
    EXPECT_TRUE(cycle.state().currentIntervalDoneItems.isEmpty());
    EXPECT_FALSE(cycle.state().currentSuggestionFeedback);
    // The intent stays for the next interval's record.
    EXPECT_EQ(cycle.state().currentIntent, QStringLiteral("Write the parser"));
}

TEST(CycleController, TheBreakCountsDownOnItsOwnClock)
{
    SteppedMonotonicClock clock;
    CycleController cycle;
    cycle.startBreak();
    // startBreak sets 300 s, which the break counts on its own stopwatch.
    EXPECT_EQ(cycle.state().breakRemainingSeconds, 300);
    clock.advance(299'500);
    // 299.5 s yield 299 whole seconds. countBreakDown returns false while time is left.
    EXPECT_FALSE(cycle.countBreakDown(*cycle.takeBreakSeconds()));
    EXPECT_EQ(cycle.state().breakRemainingSeconds, 1);
    cycle.pauseForSystem();
    clock.advance(10'000);
    EXPECT_EQ(cycle.takeBreakSeconds(), std::nullopt);
    cycle.endSystemPause();
    clock.advance(500);
    // The held half second plus 500 ms completes the last second. countBreakDown returns true at 0
    // and stays at 0 for further seconds.
    EXPECT_TRUE(cycle.countBreakDown(*cycle.takeBreakSeconds()));
    EXPECT_EQ(cycle.state().breakRemainingSeconds, 0);
    EXPECT_TRUE(cycle.countBreakDown(5));
    EXPECT_EQ(cycle.state().breakRemainingSeconds, 0);
}

TEST(CycleController, TheBoardsControlStateGoesOutAndComesBackHeldToItsBounds)
{
    const QUuid device = QUuid::createUuid();
    CycleController here;
    here.beginFreshInterval(1500, noon);
    here.stateForTesting().remainingSeconds = 900;
    const KanbanControlState out = here.controlState(QUuid::createUuid(), device, noon);
    EXPECT_EQ(out.workDurationSeconds, 1500);
    EXPECT_EQ(out.remainingSeconds, 900);
    // The exported start is issued-at minus the 600 s worked.
    EXPECT_EQ(out.cycleStartedAt, noon.addSecs(-600));
    EXPECT_EQ(out.deviceID, device);
    EXPECT_FALSE(out.paused);

    struct Case {
        qint64 work, remaining;
        bool paused, hasStart;
        qint64 secondsLater;
        int expectedWork, expectedRemaining;
    };
    // Unpaused, remaining drops by the seconds since issuedAt, with or without a start date, and
    // is clamped at 0. Paused, remaining holds. In the hostile rows, a work of 0 is raised to 1
    // and remaining is held to 1; qint64 extremes are clamped to INT_MAX and 0.
    const Case cases[] = {
        {1500, 900, false, true, 60, 1500, 840},
        {1500, 900, true, true, 600, 1500, 900},
        {1500, 900, false, false, 60, 1500, 840},
        {1500, 900, false, true, 3600, 1500, 0},
        // Hostile values.
        {0, 5, true, false, 0, 1, 1},
        {std::numeric_limits<qint64>::max(), -3, true, false, 0, std::numeric_limits<int>::max(), 0},
        {1500, std::numeric_limits<qint64>::min(), false, false, 60, 1500, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.work << " " << c.remaining << " +" << c.secondsLater);
        KanbanControlState in;
        in.issuedAt = noon;
        in.workDurationSeconds = c.work;
        in.remainingSeconds = c.remaining;
        in.paused = c.paused;
        if (c.hasStart)
            in.cycleStartedAt = noon.addSecs(-(c.work - c.remaining));
        const QDateTime now = noon.addSecs(c.secondsLater);
        CycleController there;
        there.setMode(TallywickMode::workLog);
        // The pauses are adopted before resuming, so a paused state from the board is not counted
        // down at now.
        there.adoptPausesOf(in, now);
        there.resumeFrom(in, now);
        EXPECT_EQ(there.state().activeWorkTimerDuration, c.expectedWork);
        EXPECT_EQ(there.state().remainingSeconds, c.expectedRemaining);
        EXPECT_EQ(there.state().intervalCompleted, c.expectedRemaining == 0);
        EXPECT_EQ(there.state().isUserPaused, c.paused);
    }
}
