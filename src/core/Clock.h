#pragma once

#include <QDateTime>

#include <functional>

// The one place that says what "now" is. Tests replace the source to walk
// through midnight or a daylight-saving change without waiting.
namespace Clock
{

QDateTime now();

// An empty function restores the system clock.
void setSourceForTesting(std::function<QDateTime()> source);

// Milliseconds on a clock that only moves forward and does not follow changes
// of the wall clock; it stands still while the machine sleeps. Durations are
// measured on it.
qint64 monotonicMilliseconds();

// An empty function restores the system's monotonic clock.
void setMonotonicSourceForTesting(std::function<qint64()> source);

} // namespace Clock
