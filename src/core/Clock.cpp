#include "core/Clock.h"

#include <mutex>

namespace {
std::mutex sourceMutex;
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> fn;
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
