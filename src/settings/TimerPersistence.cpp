/*
 * Saves and restores the timer's current interval: remaining seconds, the user-paused flag, and
 * the start as seconds since 1970. save() writes all three keys in one apply(), or clears them
 * when there is nothing worth keeping. restore() checks the stored values, clearing the keys and
 * returning nothing when they cannot be used. It then recomputes the remaining time. A paused
 * interval keeps its stored remaining seconds. A running one counts down the full work duration
 * from the stored start. The overloads without a UserDefaults argument use
 * UserDefaults::standard().
 */
#include "settings/TimerPersistence.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace TimerPersistence
{

namespace
{
// Beyond this a stored start (seconds since 1970) can only have been edited by
// hand; such an interval is treated as unusable.
constexpr double latestUsableStart = 253402300799.0; // 9999-12-31
} // namespace

void save(int remainingSeconds, bool isUserPaused, const std::optional<QDateTime> &start)
{
    save(UserDefaults::standard(), remainingSeconds, isUserPaused, start);
}

void save(UserDefaults &defaults, int remainingSeconds, bool isUserPaused, const std::optional<QDateTime> &start)
{
    // No remaining time, no start, or an invalid start clears the saved interval instead.
    if (remainingSeconds > 0 && start && start->isValid()) {
        // One transaction: a crash or a reader on another thread never meets
        // half of an interval.
        defaults.apply(UserDefaults::Changes()
                           .setInteger(remainingSecondsKey, remainingSeconds)
                           .setBool(isUserPausedKey, isUserPaused)
                           .setDouble(intervalStartKey, double(start->toMSecsSinceEpoch()) / 1000.0));
    } else {
        clear(defaults);
    }
}

std::optional<Restored> restore(int workDurationSeconds, const QDateTime &now)
{
    return restore(UserDefaults::standard(), workDurationSeconds, now);
}

std::optional<Restored> restore(UserDefaults &defaults, int workDurationSeconds, const QDateTime &now)
{
    // What another kind of value under these keys held is kept, not cleared unseen.
    defaults.expectKinds({{remainingSecondsKey, UserDefaults::Kind::Integer},
                          {isUserPausedKey, UserDefaults::Kind::Bool},
                          {intervalStartKey, UserDefaults::Kind::Double}});
    const UserDefaults::Snapshot stored = defaults.snapshot({remainingSecondsKey, isUserPausedKey, intervalStartKey});
    const qint64 storedRemaining = stored.integer(remainingSecondsKey);
    if (storedRemaining <= 0) {
        clear(defaults);
        return std::nullopt;
    }
    const bool paused = stored.boolValue(isUserPausedKey);
    const double s = stored.doubleValue(intervalStartKey);
    // The negated comparisons also reject NaN, as well as a zero or negative start.
    if (!(s > 0) || !(s <= latestUsableStart)) {
        clear(defaults);
        return std::nullopt;
    }
    // Rounds to the nearest millisecond.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(s * 1000.0)), Qt::UTC);
    // At least 1 second, even when the work duration passed in is zero or negative.
    const qint64 w = std::max(workDurationSeconds, 1);
    qint64 remaining;
    if (paused) {
        // Capped at the current work duration. Example: 900 stored with a 600-second duration
        // gives 600.
        remaining = std::min(w, storedRemaining);
    } else {
        // A running interval ignores the stored remaining time. Example: with w = 1500 and a start
        // 100.7 seconds before now, elapsed floors to 100 and remaining is 1400. A start after now
        // counts as 0 elapsed. An interval past its end returns 0 rather than nothing.
        const double elapsedSeconds = double(now.toMSecsSinceEpoch()) / 1000.0 - s;
        const qint64 elapsed = elapsedSeconds > 0 ? qint64(std::floor(elapsedSeconds)) : 0;
        remaining = std::max<qint64>(w - elapsed, 0);
    }
    return Restored{int(remaining), paused, start};
}

void clear()
{
    clear(UserDefaults::standard());
}

void clear(UserDefaults &defaults)
{
    // Also removes legacyIsPausedKey, so no older paused flag is left behind.
    defaults.apply(UserDefaults::Changes()
                       .remove(remainingSecondsKey)
                       .remove(isUserPausedKey)
                       .remove(legacyIsPausedKey)
                       .remove(intervalStartKey));
}

} // namespace TimerPersistence
