#include "settings/TimerPersistence.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace TimerPersistence {

namespace {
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
    if (remainingSeconds > 0 && start && start->isValid()) {
        defaults.setInteger(remainingSecondsKey, remainingSeconds);
        defaults.setBool(isUserPausedKey, isUserPaused);
        defaults.setDouble(intervalStartKey, double(start->toMSecsSinceEpoch()) / 1000.0);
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
    const qint64 stored = defaults.integer(remainingSecondsKey);
    if (stored <= 0) {
        clear(defaults);
        return std::nullopt;
    }
    const bool paused = defaults.boolValue(isUserPausedKey);
    const double s = defaults.doubleValue(intervalStartKey);
    if (!(s > 0) || !(s <= latestUsableStart)) {
        clear(defaults);
        return std::nullopt;
    }
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(s * 1000.0)), Qt::UTC);
    const qint64 w = std::max(workDurationSeconds, 1);
    qint64 remaining;
    if (paused) {
        remaining = std::min(w, stored);
    } else {
        const double elapsedSeconds = double(now.toMSecsSinceEpoch()) / 1000.0 - s;
        const qint64 elapsed = elapsedSeconds > 0 ? qint64(std::floor(elapsedSeconds)) : 0;
        remaining = std::max<qint64>(w - elapsed, 0);
    }
    return Restored{int(remaining), paused, start};
}

void clear() { clear(UserDefaults::standard()); }

void clear(UserDefaults &defaults)
{
    defaults.remove(remainingSecondsKey);
    defaults.remove(isUserPausedKey);
    defaults.remove(legacyIsPausedKey);
    defaults.remove(intervalStartKey);
}

} // namespace TimerPersistence
