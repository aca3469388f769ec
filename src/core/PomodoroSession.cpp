/*
 * Keeps one work interval's length, seconds left, pause flag and completion time, and works out
 * from them how long was worked. The static forms do the same on raw numbers, widened to long long
 * where a difference could overflow.
 */
#include "core/PomodoroSession.h"

#include <algorithm>

namespace
{
int atLeastOne(int seconds)
{
    return std::max(seconds, 1);
}
} // namespace

// Remaining defaults to the full length and is clamped into 0..work. Work is forced to at least 1
// and declared first, so it is set before remaining uses it.
PomodoroSession::PomodoroSession(int workDuration, std::optional<int> remaining, bool paused,
                                 std::optional<QDateTime> completed)
    : workDurationSeconds(atLeastOne(workDuration)),
      remainingSeconds(std::clamp(remaining.value_or(workDurationSeconds), 0, workDurationSeconds)), isPaused(paused),
      completedAt(std::move(completed))
{
}

bool PomodoroSession::tick(const QDateTime &now)
{
    if (isPaused || completedAt || remainingSeconds <= 0)
        return false;
    // The tick from 1 to 0 is the completing one. It stamps completedAt and returns true once;
    // later ticks stop at the guard above.
    if (remainingSeconds >= 2) {
        --remainingSeconds;
        return false;
    }
    remainingSeconds = 0;
    completedAt = now;
    return true;
}

void PomodoroSession::reset(std::optional<int> workDuration)
{
    if (workDuration)
        workDurationSeconds = atLeastOne(*workDuration);
    remainingSeconds = workDurationSeconds;
    isPaused = false;
    completedAt.reset();
}

bool PomodoroSession::isCompleted() const
{
    return completedAt.has_value() || remainingSeconds < 1;
}

int PomodoroSession::activeDurationSeconds() const
{
    const int w = atLeastOne(workDurationSeconds);
    if (completedAt || remainingSeconds <= 0)
        return w;
    const int worked = w - remainingSeconds;
    // For example, work 1500 with 1500 left gives 0, and with 300 left gives 1200.
    return worked < 1 ? 0 : std::min(worked, w);
}

int PomodoroSession::activeDurationSeconds(int workDuration, int remaining, bool completed)
{
    const int w = atLeastOne(workDuration);
    if (completed)
        return w;
    // Widened so that extreme inputs cannot overflow.
    const long long elapsed = static_cast<long long>(w) - std::max(remaining, 0);
    return elapsed <= 0 ? 0 : static_cast<int>(std::min<long long>(w, elapsed));
}

int PomodoroSession::remainingSecondsAfterDurationChange(int oldWorkDuration, int oldRemaining, int newWorkDuration)
{
    const long long o = atLeastOne(oldWorkDuration);
    const long long n = atLeastOne(newWorkDuration);
    // Elapsed time carries over: old 1500 with 300 left has 1200 elapsed. A new length of 1800
    // then leaves 600, and a new length of 900 leaves 0.
    const long long elapsed = std::clamp(o - std::max(oldRemaining, 0), 0LL, o);
    const long long x = n - elapsed;
    return x <= 0 ? 0 : static_cast<int>(std::min(n, x));
}
