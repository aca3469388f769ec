#include "core/CountdownPulseSchedule.h"

#include <algorithm>

namespace CountdownPulseSchedule {

bool isInCountdownPhase(int r, int c, int w) { return r > 0 && r <= std::min(w, c); }

bool shouldBlink(int r)
{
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

bool shouldBeSolid(int r) { return r >= 1 && r <= 5; }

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

} // namespace CountdownPulseSchedule
