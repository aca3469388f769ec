/*
 * Builds the status texts from a CycleState: the mm:ss time, a title, and a name for the pause
 * state. When flow mode is on in work mode outside the pulse phase, the title reads flow instead
 * of the time.
 */
#include "cycle/StatusText.h"

#include "core/CountdownPulseSchedule.h"

QString StatusText::clockText(int seconds)
{
    // For example, 125 seconds reads 02:05. Minutes are not wrapped into hours, so 6000 reads
    // 100:00.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

StatusText StatusText::of(const CycleState &s, bool flowModeEnabled)
{
    StatusText text;
    text.time = clockText(s.remainingSeconds);
    text.paused = s.isPaused();
    const bool inPulsePhase =
        CountdownPulseSchedule::isInCountdownPhase(s.remainingSeconds, s.countdownDuration, s.activeWorkTimerDuration);
    text.flow = flowModeEnabled && s.currentMode == TallywickMode::work && !inPulsePhase;
    if (text.flow)
        text.title = text.paused ? QStringLiteral(" flow paused") : QStringLiteral(" flow");
    else
        text.title = QLatin1Char(' ') + text.time + (text.paused ? QStringLiteral(" paused") : QString());
    // When both pauses hold, the system pause is the one named.
    text.stateName = s.isSystemPaused ? QStringLiteral("Paused by system")
                     : s.isUserPaused ? QStringLiteral("Paused")
                                      : QStringLiteral("Running");
    return text;
}
