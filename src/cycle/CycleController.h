#pragma once

#include "core/CountdownPulseSchedule.h"
#include "core/IntervalStopwatch.h"
#include "cycle/CycleState.h"
#include "kanban/KanbanControlState.h"
#include "records/WorkLogEntry.h"
#include "settings/TimerPersistence.h"

#include <QUuid>

#include <optional>

// The decisions of the cycle, without a window: the countdown and the break
// on the monotonic clock, the pauses and their causes, what a tick does, the
// interval's record and the board's control state. The application shows
// what it decides.
class CycleController
{
public:
    static constexpr int breakDurationSeconds = CycleState::breakDurationSeconds;

    explicit CycleController(int workDurationSeconds = 0);
    // A cycle that stands where `state` says.
    explicit CycleController(const CycleState &state) : m_state(state) {}

    const CycleState &state() const { return m_state; }
    // Tests put the cycle into the state they start from.
    CycleState &stateForTesting() { return m_state; }

    // The interval
    // The stored interval, if any, else a fresh one of that length; one with
    // no time left is completed. Unless paused, its seconds run from
    // `nowMonotonic`, the monotonic clock's reading taken with `now`.
    void restore(int workDurationSeconds, const std::optional<TimerPersistence::Restored> &restored,
                 const QDateTime &now, qint64 nowMonotonic);
    // A fresh interval of that length, starting now and not yet completed;
    // unless paused, its seconds run from now.
    void beginFreshInterval(int workDurationSeconds, const QDateTime &now);
    void setMode(TallywickMode mode) { m_state.currentMode = mode; }
    void setSolid(bool solid) { m_state.isSolid = solid; }
    // A new work duration shortens or lengthens the interval under way; true
    // when it changed.
    bool applyWorkDuration(int workDurationSeconds);
    // Whether the interval as it stands may be stored: a finished one not yet
    // recorded keeps what was stored while it ran.
    bool mayPersist() const;
    TimerPersistence::Restored persisted() const;

    // Pauses
    void togglePause();
    // The screen locks or the machine sleeps; false when such a pause holds already.
    bool pauseForSystem();
    void endSystemPause();
    // Every pause lifted, the gradient not solid.
    void clearPauses();
    // "Pause" on a screen: the user's pause only.
    void pauseByUser();
    // The closeout screen opened from the menu pauses, remembering what to return to.
    void pauseForCloseout();
    void openForFinishedDay() { m_state.workLogPresentationMode = WorkLogPresentationMode::finishDay(); }
    // How the closeout screen was opened; it is closed from then on.
    std::optional<WorkLogPresentationMode> closeCloseout();
    // The pauses as they were when the closeout screen opened, and its mode.
    void returnFrom(const WorkLogPresentationMode &mode);

    // The countdown and the break on the monotonic clock
    // Both clocks run while no pause holds; true when they run.
    bool syncClocks();
    // The whole seconds of running time since the last tick; nothing while
    // paused (also a pause set or lifted since the last tick is caught here).
    std::optional<int> takeCountdownSeconds();
    std::optional<int> takeBreakSeconds();
    int millisecondsToNextCountdownSecond() const { return m_countdownClock.millisecondsToNextSecond(); }
    int millisecondsToNextBreakSecond() const { return m_breakClock.millisecondsToNextSecond(); }
    // Counts `passed` seconds down and says what the screens do; the interval
    // that reaches 0 is completed.
    CountdownPulseSchedule::CountdownStep countdown(int passed);
    void startBreak();
    // True when the break is over.
    bool countBreakDown(int passed);

    // What the interval records
    void setSuggestion(const QString &suggestion) { m_state.currentSuggestion = suggestion; }
    void setSuggestionFeedback(SuggestionFeedback feedback) { m_state.currentSuggestionFeedback = feedback; }
    void setWellnessReflection(std::optional<WellnessReflection> reflection)
    {
        m_state.currentWellnessReflection = reflection;
    }
    void setIntent(const std::optional<QString> &intent) { m_state.currentIntent = intent; }
    void setReadyFocusTarget(ReadyFocusTarget target) { m_state.readyFocusTarget = target; }
    // A task done in this interval; each title once.
    void noteDone(const QString &title);
    void forgetDone(const QString &title) { m_state.currentIntervalDoneItems.removeAll(title); }
    // The suggestion and its answers go; the interval stays.
    void clearAnswers();
    // The interval's entry for the work log, when it ran at least that long.
    std::optional<WorkLogEntry> record(int minDurationSeconds) const;
    // Recorded or dropped: nothing of the interval is carried over.
    void clearCapture();

    // The board
    // This device's running interval as the board's control state.
    KanbanControlState controlState(const QUuid &id, const QUuid &deviceID, const QDateTime &now) const;
    // Taking over another device's interval: first its pauses (and whether
    // it has run out) in place of this one's, the closeout screen closed;
    // then, once this one's capture is cleared, its times as they stand now.
    void adoptPausesOf(const KanbanControlState &control, const QDateTime &now);
    void resumeFrom(const KanbanControlState &control, const QDateTime &now);
    // What is left of the state's interval now, before clamping.
    static qint64 rawRemainingSeconds(const KanbanControlState &control, const QDateTime &now);

private:
    CycleState m_state;
    IntervalStopwatch m_countdownClock;
    IntervalStopwatch m_breakClock;
};
