#pragma once

// The rules of the last minutes of an interval: when the edge gradient
// blinks, when it stays lit, and how long one blink takes.
namespace CountdownPulseSchedule {

struct BlinkDurations {
    double fadeIn = 0;
    double hold = 0;
    double fadeOut = 0;
    friend bool operator==(const BlinkDurations &, const BlinkDurations &) = default;
};

bool isInCountdownPhase(int remainingSeconds, int countdownDuration, int workTimerDuration);
bool shouldBlink(int remainingSeconds);
bool shouldBeSolid(int remainingSeconds);
BlinkDurations blinkDurations(int remainingSeconds, double durationScale);

} // namespace CountdownPulseSchedule
