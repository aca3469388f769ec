/*
 * Pure functions that decide, from the seconds left in an interval, what the edge gradient and the
 * pills do. countdownStep combines the phase, solid, blink and pill rules into one result per
 * tick.
 */
#include "core/CountdownPulseSchedule.h"

#include <algorithm>

namespace CountdownPulseSchedule
{

bool isInCountdownPhase(int r, int c, int w)
{
    // The phase is the last min(w, c) seconds: with c = 300 and a 120-second interval, it starts
    // at 120 left.
    return r > 0 && r <= std::min(w, c);
}

bool shouldBlink(int r)
{
    // Below 6 seconds the gradient is solid instead of blinking; for example, 20 left blinks (20 %
    // 5 == 0) and 21 does not.
    if (r < 6)
        return false;
    if (r <= 15)
        return r % 2 == 0;
    if (r <= 30)
        return r % 5 == 0;
    if (r <= 60)
        return r % 10 == 0;
    if (r <= 180)
        return r % 30 == 0;
    return r % 60 == 0;
}

bool shouldBeSolid(int r)
{
    return r >= 1 && r <= 5;
}

BlinkDurations blinkDurations(int r, double s)
{
    if (r > 60)
        return {1.0 * s, 0.8 * s, 1.0 * s};
    if (r > 30)
        return {0.8 * s, 0.6 * s, 0.8 * s};
    if (r > 10)
        return {0.5 * s, 0.4 * s, 0.6 * s};
    return {0.3 * s, 0.3 * s, 0.4 * s};
}

double blinkPeakIntensity(int r, int window, double scale)
{
    // progress is 0 at the window's start and 1 at its end: r = 30 of a 120-second window gives
    // 0.75 and a base of 0.6.
    const double progress = double(window - r) / double(window);
    double base = 0.15 + 0.6 * progress;
    if (progress <= 0)
        base = 0.15;
    else if (progress > 1)
        base = 0.75;
    return std::min(base * scale, 1.0);
}

bool showsCountdownPills(int r)
{
    return r >= 1 && r <= 10;
}

QString countdownLabelText(int r)
{
    return QStringLiteral("00:%1").arg(std::max(r, 0), 2, 10, QLatin1Char('0'));
}

CountdownStep countdownStep(int r, int c, int w, bool isSolid)
{
    CountdownStep step;
    if (!isInCountdownPhase(r, c, w)) {
        step.intervalEnded = r <= 0;
        return step;
    }
    step.inPulsePhase = true;
    if (shouldBeSolid(r)) {
        // Asks for the change only while not yet solid, so the solid state is set once.
        step.makeSolid = !isSolid;
    } else if (shouldBlink(r)) {
        step.blink = true;
        step.blinkWindowSeconds = std::min(w, c);
    }
    step.showPills = showsCountdownPills(r);
    return step;
}

} // namespace CountdownPulseSchedule
