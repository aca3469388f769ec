/*
 * Keeps the running time as held milliseconds plus, while running, the monotonic time since the
 * run began. It hands that time out as whole seconds not yet taken.
 */
#include "core/IntervalStopwatch.h"

#include "core/Clock.h"

#include <algorithm>
#include <climits>

void IntervalStopwatch::restart(bool running, qint64 elapsedMilliseconds)
{
    m_heldMilliseconds = std::max<qint64>(elapsedMilliseconds, 0);
    m_takenSeconds = 0;
    m_runningSince.reset();
    if (running)
        m_runningSince = Clock::monotonicMilliseconds();
}

void IntervalStopwatch::setRunning(bool running)
{
    if (running == isRunning())
        return;
    if (running) {
        m_runningSince = Clock::monotonicMilliseconds();
    } else {
        // Folding the run into the held time keeps the partial second across a pause.
        m_heldMilliseconds = runningMilliseconds();
        m_runningSince.reset();
    }
}

qint64 IntervalStopwatch::runningMilliseconds() const
{
    if (!m_runningSince)
        return m_heldMilliseconds;
    // A clock that went backwards (only a test's can) counts as standing still.
    return m_heldMilliseconds + std::max<qint64>(Clock::monotonicMilliseconds() - *m_runningSince, 0);
}

int IntervalStopwatch::takeWholeSeconds()
{
    const qint64 whole = runningMilliseconds() / 1000;
    // m_takenSeconds never goes down, so a total that shrinks yields 0 rather than negative
    // seconds.
    const qint64 due = std::max<qint64>(whole - m_takenSeconds, 0);
    m_takenSeconds = std::max(whole, m_takenSeconds);
    return int(std::min<qint64>(due, INT_MAX));
}

int IntervalStopwatch::millisecondsToNextSecond() const
{
    if (!isRunning())
        return 1000;
    // For example, 1250 ms of running time gives 750.
    return int(1000 - runningMilliseconds() % 1000);
}
