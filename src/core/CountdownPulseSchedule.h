#pragma once

#include <QString>

// The rules of the last minutes of an interval: when the edge gradient
// blinks, when it stays lit, how long and how bright one blink is, and when
// the countdown pills show and what they read.
namespace CountdownPulseSchedule
{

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
// The gradient's intensity at the height of a blink: it grows from 0.15 to
// 0.75 through the pulse window of `windowSeconds`, times the user's scale,
// and never above 1.
double blinkPeakIntensity(int remainingSeconds, int windowSeconds, double intensityScale);

// The pills show through the last ten seconds.
bool showsCountdownPills(int remainingSeconds);
// "00:07"
QString countdownLabelText(int remainingSeconds);

// What a tick that leaves `remainingSeconds` does to the screens.
struct CountdownStep {
    // The gradients stay mapped through the pulse phase and are hidden once it is over.
    bool inPulsePhase = false;
    bool makeSolid = false;
    bool blink = false;
    // The pulse window that a blink's brightness follows.
    int blinkWindowSeconds = 0;
    bool showPills = false;
    bool intervalEnded = false;
    friend bool operator==(const CountdownStep &, const CountdownStep &) = default;
};
CountdownStep countdownStep(int remainingSeconds, int countdownDuration, int workTimerDuration, bool isSolid);

} // namespace CountdownPulseSchedule
