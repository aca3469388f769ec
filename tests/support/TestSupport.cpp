#include "support/TestSupport.h"

#include "core/Clock.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

LogCapture::LogCapture()
{
    SystemLog::setSinkForTesting([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

LogCapture::~LogCapture()
{
    SystemLog::setSinkForTesting({});
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    std::lock_guard lock(m_mutex);
    for (const QString &line : m_lines)
        if (line.contains(fragment))
            return true;
    return false;
}

FixedClock::FixedClock(QDateTime now) : m_now(std::move(now))
{
    Clock::setSourceForTesting([this] { return this->now(); });
}

FixedClock::~FixedClock()
{
    Clock::setSourceForTesting({});
}

void FixedClock::set(QDateTime now)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

void FixedClock::advance(qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addSecs(seconds);
}

QDateTime FixedClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

SteppedMonotonicClock::SteppedMonotonicClock()
{
    Clock::setMonotonicSourceForTesting([this] { return m_now.load(); });
}

SteppedMonotonicClock::~SteppedMonotonicClock()
{
    Clock::setMonotonicSourceForTesting({});
}

void SteppedMonotonicClock::advance(qint64 milliseconds)
{
    m_now += milliseconds;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
