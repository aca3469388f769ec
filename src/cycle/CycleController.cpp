/*
 * Holds a CycleState and two IntervalStopwatch instances, one for the work countdown and one for
 * the break, and makes the cycle's changes to them. The application first calls restore or
 * beginFreshInterval. Each tick then takes whole seconds from a stopwatch (takeCountdownSeconds or
 * takeBreakSeconds) and passes them to countdown or countBreakDown. Pause flags live in the state,
 * and the stopwatches follow them only at the next syncClocks or take call. Taking over a board
 * interval runs adoptPausesOf, then clearCapture, then resumeFrom.
 */
#include "cycle/CycleController.h"

#include "core/Clock.h"
#include "core/PomodoroSession.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace
{

// A state from the board may be broken or hostile: every value is held to
// 1 <= work <= INT_MAX (and, by the caller, 0 <= remaining <= work).
qint64 workSeconds(const KanbanControlState &control)
{
    // Clamping in qint64 keeps the later int conversion in resumeFrom within range.
    return std::clamp<qint64>(control.workDurationSeconds, 1, std::numeric_limits<int>::max());
}

std::optional<int> takeSeconds(IntervalStopwatch &clock, bool running)
{
    // Setting the running state first applies a pause or resume made since the last tick before
    // any seconds are counted. A paused clock keeps its partial second.
    clock.setRunning(running);
    if (!running)
        return std::nullopt;
    // A late tick takes every second that passed.
    return clock.takeWholeSeconds();
}

} // namespace

CycleController::CycleController(int workDurationSeconds)
{
    m_state.activeWorkTimerDuration = workDurationSeconds;
}

void CycleController::restore(int workDurationSeconds, const std::optional<TimerPersistence::Restored> &restored,
                              const QDateTime &now, qint64 nowMonotonic)
{
    m_state.activeWorkTimerDuration = workDurationSeconds;
    qint64 elapsed = 0;
    if (restored) {
        // The stored remaining time is capped at the current work length; a value below 1 marks
        // the interval completed further down.
        m_state.remainingSeconds = std::min(workDurationSeconds, restored->remainingSeconds);
        m_state.isUserPaused = restored->isUserPaused;
        m_state.currentIntervalStartDate = restored->intervalStartDate;
        // The restored remaining time counts whole seconds; the part of the
        // current second already gone keeps the ticks on the interval's own
        // seconds.
        const qint64 sinceStart = restored->intervalStartDate ? restored->intervalStartDate->msecsTo(now) : 0;
        // For example, a start 65400 ms ago gives 400 ms into the current second. A paused
        // interval, or a start later than now, begins at 0.
        elapsed = m_state.isUserPaused || sinceStart <= 0 ? 0 : sinceStart % 1000;
    } else {
        m_state.remainingSeconds = workDurationSeconds;
        m_state.currentIntervalStartDate = now;
    }
    // The time the launch takes before the countdown starts is time of the
    // interval too.
    const bool running = !m_state.isPaused();
    if (running)
        elapsed += std::max<qint64>(Clock::monotonicMilliseconds() - nowMonotonic, 0);
    m_countdownClock.restart(running, elapsed);
    if (m_state.remainingSeconds < 1)
        m_state.intervalCompleted = true;
}

void CycleController::beginFreshInterval(int workDurationSeconds, const QDateTime &now)
{
    m_state.activeWorkTimerDuration = m_state.remainingSeconds = workDurationSeconds;
    m_state.currentIntervalStartDate = now;
    m_state.intervalCompleted = false;
    // Running from here, not from when the countdown's timer is set up.
    m_countdownClock.restart(!m_state.isPaused());
}

bool CycleController::applyWorkDuration(int newLength)
{
    CycleState &s = m_state;
    // An unchanged length, an interval that never started, or one already finished keeps its
    // remaining time.
    if (newLength == s.activeWorkTimerDuration)
        return false;
    if (!s.currentIntervalStartDate || s.intervalCompleted || s.remainingSeconds < 1)
        return false;
    // Follows the elapsed-time rule of PomodoroSession, so the time already worked is kept and
    // only the rest changes.
    s.remainingSeconds =
        PomodoroSession::remainingSecondsAfterDurationChange(s.activeWorkTimerDuration, s.remainingSeconds, newLength);
    s.activeWorkTimerDuration = newLength;
    if (s.remainingSeconds < 1)
        s.intervalCompleted = true;
    return true;
}

bool CycleController::mayPersist() const
{
    // Only a finished interval that still has a start date, that is one not yet cleared by
    // clearCapture, is held back.
    return !(m_state.intervalCompleted && m_state.currentIntervalStartDate);
}

TimerPersistence::Restored CycleController::persisted() const
{
    return {m_state.remainingSeconds, m_state.isUserPaused, m_state.currentIntervalStartDate};
}

void CycleController::togglePause()
{
    CycleState &s = m_state;
    // Three cases. Under a system pause, toggling lifts the user pause if both hold, or else lifts
    // the system pause. Under a user pause alone, it resumes. When running, it sets a user pause
    // and drops any pending resume after a system pause.
    if (s.isSystemPaused) {
        // A system pause that the user did not add to is lifted by hand.
        if (!s.isUserPaused) {
            s.isSystemPaused = false;
            s.shouldResumeAfterSystemPause = false;
        } else {
            s.isUserPaused = false;
        }
    } else if (s.isUserPaused) {
        s.isUserPaused = false;
    } else {
        s.isUserPaused = true;
        s.isSystemPaused = false;
        s.shouldResumeAfterSystemPause = false;
    }
}

bool CycleController::pauseForSystem()
{
    if (m_state.isSystemPaused)
        return false;
    // Resumes after the system pause only if the user had not paused. A second system pause
    // returns false and keeps the first one's answer.
    m_state.shouldResumeAfterSystemPause = !m_state.isUserPaused;
    m_state.isSystemPaused = true;
    return true;
}

void CycleController::endSystemPause()
{
    m_state.isSystemPaused = false;
    m_state.shouldResumeAfterSystemPause = false;
}

void CycleController::clearPauses()
{
    m_state.isUserPaused = m_state.isSystemPaused = m_state.shouldResumeAfterSystemPause = m_state.isSolid = false;
}

void CycleController::pauseByUser()
{
    m_state.isUserPaused = true;
    m_state.isSystemPaused = false;
    m_state.shouldResumeAfterSystemPause = false;
}

void CycleController::pauseForCloseout()
{
    // The pauses and mode are saved before the user pause is forced on, so returnFrom can put them
    // back.
    m_state.workLogPresentationMode =
        WorkLogPresentationMode::passive(m_state.isUserPaused, m_state.isSystemPaused, m_state.currentMode);
    m_state.isUserPaused = true;
}

std::optional<WorkLogPresentationMode> CycleController::closeCloseout()
{
    // std::exchange hands back the mode and leaves none, so a second call returns nullopt.
    return std::exchange(m_state.workLogPresentationMode, std::nullopt);
}

void CycleController::returnFrom(const WorkLogPresentationMode &mode)
{
    m_state.isUserPaused = mode.wasUserPaused;
    m_state.isSystemPaused = mode.wasSystemPaused;
    m_state.currentMode = mode.previousMode;
}

bool CycleController::syncClocks()
{
    const bool running = !m_state.isPaused();
    m_countdownClock.setRunning(running);
    m_breakClock.setRunning(running);
    return running;
}

std::optional<int> CycleController::takeCountdownSeconds()
{
    return takeSeconds(m_countdownClock, !m_state.isPaused());
}

std::optional<int> CycleController::takeBreakSeconds()
{
    return takeSeconds(m_breakClock, !m_state.isPaused());
}

CountdownPulseSchedule::CountdownStep CycleController::countdown(int passed)
{
    CycleState &s = m_state;
    // Clamped at 0, so a late tick that takes more seconds than remain still lands on 0. For
    // example, 3 left and 5 passed gives 0, and the step reports intervalEnded.
    s.remainingSeconds = std::max(s.remainingSeconds - passed, 0);
    const CountdownPulseSchedule::CountdownStep step = CountdownPulseSchedule::countdownStep(
        s.remainingSeconds, s.countdownDuration, s.activeWorkTimerDuration, s.isSolid);
    if (step.intervalEnded)
        s.intervalCompleted = true;
    return step;
}

void CycleController::startBreak()
{
    m_state.breakRemainingSeconds = breakDurationSeconds;
    // The break's stopwatch starts over, so its seconds count from the break's start.
    m_breakClock.restart(!m_state.isPaused());
}

bool CycleController::countBreakDown(int passed)
{
    m_state.breakRemainingSeconds = std::max(m_state.breakRemainingSeconds - passed, 0);
    return m_state.breakRemainingSeconds <= 0;
}

void CycleController::noteDone(const QString &title)
{
    // A title already noted is ignored, so the reflection lists it once.
    if (!m_state.currentIntervalDoneItems.contains(title))
        m_state.currentIntervalDoneItems.append(title);
}

void CycleController::clearAnswers()
{
    m_state.currentSuggestion.clear();
    m_state.currentSuggestionFeedback.reset();
    m_state.currentWellnessReflection.reset();
}

std::optional<WorkLogEntry> CycleController::record(int minDurationSeconds) const
{
    const CycleState &s = m_state;
    if (!s.currentIntervalStartDate)
        return std::nullopt;
    // A completed interval counts its full length; any other counts only the time worked.
    const int duration = PomodoroSession::activeDurationSeconds(std::max(s.activeWorkTimerDuration, 1),
                                                                s.remainingSeconds, s.intervalCompleted);
    // For example, a minimum of 60 with 45 seconds worked gives no entry.
    if (duration < minDurationSeconds)
        return std::nullopt;

    WorkLogEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = *s.currentIntervalStartDate;
    entry.durationSeconds = duration;
    entry.intent = s.currentIntent;
    entry.completed = s.intervalCompleted;
    // Done titles are joined with "; " into one reflection; an empty list leaves the reflection
    // unset.
    const QString reflection = s.currentIntervalDoneItems.join(QStringLiteral("; "));
    if (!reflection.isEmpty())
        entry.reflection = reflection;
    if (!s.currentSuggestion.isEmpty())
        entry.suggestion = s.currentSuggestion;
    entry.suggestionFeedback = s.currentSuggestionFeedback;
    entry.wellnessReflection = s.currentWellnessReflection;
    return entry;
}

void CycleController::clearCapture()
{
    m_state.currentIntervalStartDate.reset();
    clearAnswers();
    m_state.currentIntervalDoneItems.clear();
}

KanbanControlState CycleController::controlState(const QUuid &id, const QUuid &deviceID, const QDateTime &now) const
{
    const qint64 work = std::max(1, m_state.activeWorkTimerDuration);
    const qint64 remaining = std::clamp<qint64>(m_state.remainingSeconds, 0, work);
    KanbanControlState state;
    state.id = id;
    state.action = KanbanControlAction::resumeWork;
    state.issuedAt = now;
    state.deviceID = deviceID;
    // The start is back-dated by the time worked: work 1500 with 300 remaining puts cycleStartedAt
    // 1200 seconds before now.
    state.cycleStartedAt = now.addSecs(-(work - remaining));
    state.workDurationSeconds = work;
    state.remainingSeconds = remaining;
    state.paused = m_state.isUserPaused;
    return state;
}

qint64 CycleController::rawRemainingSeconds(const KanbanControlState &control, const QDateTime &now)
{
    return control.remainingSecondsAt(now);
}

void CycleController::adoptPausesOf(const KanbanControlState &control, const QDateTime &now)
{
    CycleState &s = m_state;
    s.workLogPresentationMode.reset();
    s.isUserPaused = control.paused;
    s.isSystemPaused = false;
    s.shouldResumeAfterSystemPause = false;
    s.isSolid = false;
    // Only the completed flag comes from the board's times here; the times themselves are taken in
    // resumeFrom.
    s.intervalCompleted = rawRemainingSeconds(control, now) < 1;
}

void CycleController::resumeFrom(const KanbanControlState &control, const QDateTime &now)
{
    const qint64 work = workSeconds(control);
    const qint64 raw = rawRemainingSeconds(control, now);
    CycleState &s = m_state;
    s.activeWorkTimerDuration = int(work);
    // A raw value below 1 gives 0, and the result is capped at work; for example, work 1500 with
    // raw 1600 gives 1500.
    s.remainingSeconds = raw < 1 ? 0 : int(std::min(work, raw));
    // Without a start from the board, the start is derived from the time worked. The countdown
    // stopwatch is then held until the next sync or take starts it.
    s.currentIntervalStartDate =
        control.cycleStartedAt ? *control.cycleStartedAt : now.addSecs(-(work - qint64(s.remainingSeconds)));
    // Nothing of the second in progress here carries over.
    m_countdownClock.restart(false);
}
