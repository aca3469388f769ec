/*
 * Answers "now" and a monotonic millisecond count, each from a function a test can install or,
 * when none is installed, from the system. One mutex guards both installed functions, so a swap
 * never overlaps a read, and the installed function is called while the lock is held.
 */
#include "core/Clock.h"

#include <QElapsedTimer>

#include <mutex>

namespace
{
std::mutex sourceMutex;
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> fn;
    return fn;
}
std::function<qint64()> &monotonicSource()
{
    static std::function<qint64()> fn;
    return fn;
}
} // namespace

QDateTime Clock::now()
{
    std::lock_guard lock(sourceMutex);
    if (auto &fn = source())
        return fn();
    return QDateTime::currentDateTimeUtc();
}

void Clock::setSourceForTesting(std::function<QDateTime()> fn)
{
    std::lock_guard lock(sourceMutex);
    source() = std::move(fn);
}

qint64 Clock::monotonicMilliseconds()
{
    {
        std::lock_guard lock(sourceMutex);
        // The lock is released at the end of this block, before the system fallback is read.
        if (auto &fn = monotonicSource())
            return fn();
    }
    // CLOCK_MONOTONIC on Linux: unaffected by clock changes, paused in suspend.
    static const QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // The timer starts on the first call that finds no test source, so readings count from there.
    return timer.elapsed();
}

void Clock::setMonotonicSourceForTesting(std::function<qint64()> fn)
{
    std::lock_guard lock(sourceMutex);
    monotonicSource() = std::move(fn);
}
