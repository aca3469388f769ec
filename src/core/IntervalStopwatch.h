#pragma once

#include <QtGlobal>

#include <optional>

// The running time of an interval on the monotonic clock (Clock), handed out
// in whole seconds. A tick that comes late takes every second that has passed,
// so a stalled process does not stretch the interval; a pause keeps the part
// of the second in progress, so pausing does not lose or gain time.
class IntervalStopwatch
{
public:
    // Starts over with nothing taken; `elapsedMilliseconds` of running time
    // have already passed (a restored interval's part of its current second).
    void restart(bool running, qint64 elapsedMilliseconds = 0);
    void setRunning(bool running);
    bool isRunning() const { return m_runningSince.has_value(); }

    // The whole seconds of running time that have passed since the last call.
    int takeWholeSeconds();
    // Until the next whole second of running time; a full second while held.
    int millisecondsToNextSecond() const;

private:
    qint64 runningMilliseconds() const;

    qint64 m_heldMilliseconds = 0;
    std::optional<qint64> m_runningSince;
    qint64 m_takenSeconds = 0;
};
