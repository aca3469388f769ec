#include "kanban/KanbanControlState.h"

#include <algorithm>
#include <limits>

namespace
{

// Whole seconds from `date` to `now`, cut toward zero.
qint64 elapsedSeconds(const QDateTime &date, const QDateTime &now)
{
    return date.isValid() ? date.msecsTo(now) / 1000 : 0;
}

qint64 saturatingSubtract(qint64 a, qint64 b)
{
    qint64 out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return out;
}

} // namespace

QString toText(KanbanControlAction action)
{
    switch (action) {
    case KanbanControlAction::resumeWork:
        break;
    }
    return QStringLiteral("resume-work");
}

std::optional<KanbanControlAction> kanbanControlActionFromText(QStringView text)
{
    if (text == u"resume-work")
        return KanbanControlAction::resumeWork;
    return std::nullopt;
}

qint64 KanbanControlState::remainingSecondsAt(const QDateTime &now) const
{
    if (paused)
        return remainingSeconds;
    if (!cycleStartedAt)
        return saturatingSubtract(remainingSeconds, elapsedSeconds(issuedAt, now));
    // A state from the board may be broken or hostile: the work is held to 1..INT_MAX.
    const qint64 work = std::clamp<qint64>(workDurationSeconds, 1, std::numeric_limits<int>::max());
    return work - elapsedSeconds(*cycleStartedAt, now);
}
