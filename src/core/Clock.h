#pragma once

#include <QDateTime>

#include <functional>

// The one place that says what "now" is. Tests replace the source to walk
// through midnight or a daylight-saving change without waiting.
namespace Clock {

QDateTime now();

// An empty function restores the system clock.
void setSourceForTesting(std::function<QDateTime()> source);

} // namespace Clock
