#include "app/AppDelegate.h"

#include "app/SettingsMenuBuilder.h"

#include "app/EdgeGradientView.h"
#include "core/Clock.h"
#include "core/CountdownPulseSchedule.h"
#include "core/PomodoroSession.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"
#include "system/NotificationManager.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

void AppDelegate::applyWorkModeOverlayReset()
{
    for (KeyableWindow *window : std::as_const(overlayWindows))
        EdgeGradientView::putInto(window);
    for (QWidget *pill : std::as_const(countdownWindows))
        WindowFade::set(pill, 0, true);
    // Hidden at opacity 0, so ordering the pills front waits for them to show.
    for (QWidget *pill : std::as_const(countdownWindows))
        pill->raise();
}

void AppDelegate::beginFreshInterval()
{
    activeWorkTimerDuration = remainingSeconds = Settings::shared().workDurationSeconds();
    currentIntervalStartDate = Clock::now();
    intervalCompleted = false;
    m_countdownClock.restart(false);
}

void AppDelegate::enterWorkMode()
{
    currentMode = TallywickMode::work;
    applyWorkModeOverlayReset();
    startCountdown();
}

void AppDelegate::startCountdown()
{
    invalidateTimer(countdownTimer);
    updateStatusBar();
    scheduleOneSecondTimer(countdownTimer, &AppDelegate::countdownTick);
    syncCountdownWithPauseState();
    persistInterval();
}

void AppDelegate::syncCountdownWithPauseState()
{
    const bool running = !(isUserPaused || isSystemPaused);
    m_countdownClock.setRunning(running);
    m_breakClock.setRunning(running);
    // The next tick falls on the interval's own second, not a second after
    // the resume.
    if (running && countdownTimer && countdownTimer->isActive())
        countdownTimer->start(m_countdownClock.millisecondsToNextSecond());
    if (running && breakTimer && breakTimer->isActive())
        breakTimer->start(m_breakClock.millisecondsToNextSecond());
}

int AppDelegate::secondsPassedForTick(IntervalStopwatch &clock, QTimer *timer)
{
    // Also catches a pause set or lifted elsewhere since the last tick.
    const bool running = !(isUserPaused || isSystemPaused);
    clock.setRunning(running);
    if (!running)
        return 0;
    // A late tick takes every second that passed, and the next one falls on
    // the clock's own second.
    const int passed = clock.takeWholeSeconds();
    if (timer)
        timer->start(clock.millisecondsToNextSecond());
    return passed;
}

void AppDelegate::countdownTick()
{
    const int passed = secondsPassedForTick(m_countdownClock, countdownTimer);
    if (passed < 1)
        return;
    remainingSeconds = std::max(remainingSeconds - passed, 0);
    updateStatusBar();

    const int r = remainingSeconds;
    const int window = std::min(activeWorkTimerDuration, countdownDuration);
    if (CountdownPulseSchedule::isInCountdownPhase(r, countdownDuration, activeWorkTimerDuration)) {
        mapClearGradientsForPulse();
        if (r <= 5) {
            if (!isSolid)
                makeSolid();
        } else if (CountdownPulseSchedule::shouldBlink(r)) {
            triggerBlink(r, window);
        }
        if (r <= 10) {
            showCountdownPills();
            updateCountdownLabels();
        }
        return;
    }
    hideClearGradientsOutsidePulse();
    if (r <= 0) {
        intervalCompleted = true;
        showFullOverlay();
    }
}

void AppDelegate::togglePause()
{
    if (isSystemPaused) {
        if (!isUserPaused) {
            isSystemPaused = false;
            shouldResumeAfterSystemPause = false;
        } else {
            isUserPaused = false;
        }
    } else if (isUserPaused) {
        isUserPaused = false;
    } else {
        isUserPaused = true;
        isSystemPaused = false;
        shouldResumeAfterSystemPause = false;
    }
    syncCountdownWithPauseState();
    updateStatusBar();
    persistInterval();
    if (currentMode == TallywickMode::work)
        shareRunningIntervalWithBoard();
}

void AppDelegate::restartTimer()
{
    invalidateTimer(countdownTimer);
    stopBreakTimer();

    beginFreshInterval();
    currentSuggestion.clear();
    currentSuggestionFeedback.reset();
    currentWellnessReflection.reset();
    isUserPaused = isSystemPaused = shouldResumeAfterSystemPause = isSolid = false;
    enterWorkMode();
    updateStatusBar();
    NotificationManager::shared().postCycleStarted(activeWorkTimerDuration / 60);
    shareRunningIntervalWithBoard();
}

void AppDelegate::toggleFlowStatusBar()
{
    Settings &settings = Settings::shared();
    settings.setFlowStatusBarEnabled(!settings.flowStatusBarEnabled());
}

void AppDelegate::settingsDidChange()
{
    applyConfiguredWorkDurationToActiveIntervalIfNeeded();
    const QColor color = Settings::shared().gradientColor();
    for (QLabel *label : std::as_const(countdownLabels)) {
        QPalette palette = label->palette();
        if (palette.color(QPalette::WindowText) != color) {
            palette.setColor(QPalette::WindowText, color);
            label->setPalette(palette);
        }
    }
    for (KeyableWindow *window : std::as_const(overlayWindows)) {
        if (auto *view = qobject_cast<EdgeGradientView *>(window->contentView()))
            view->setAppearance(view->intensity, color);
    }
    if (settingsMenuBuilder)
        settingsMenuBuilder->refreshValues();
    updateStatusBar();
    switch (currentMode) {
    case TallywickMode::breakSuggestion:
        showSuggestionScreen();
        break;
    case TallywickMode::breakReflection:
        showBreakReflectionScreen();
        break;
    case TallywickMode::readyForNextInterval:
        showReadyForNextIntervalScreen();
        break;
    case TallywickMode::work:
    case TallywickMode::workLog:
        break;
    }
}

void AppDelegate::applyConfiguredWorkDurationToActiveIntervalIfNeeded()
{
    const int newLength = Settings::shared().workDurationSeconds();
    if (newLength == activeWorkTimerDuration)
        return;
    if (!currentIntervalStartDate || intervalCompleted || remainingSeconds < 1)
        return;
    remainingSeconds =
        PomodoroSession::remainingSecondsAfterDurationChange(activeWorkTimerDuration, remainingSeconds, newLength);
    activeWorkTimerDuration = newLength;
    if (remainingSeconds < 1)
        intervalCompleted = true;
    updateStatusBar();
    persistInterval();
}
