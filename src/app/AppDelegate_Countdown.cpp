#include "app/AppDelegate.h"

#include "app/SettingsMenuBuilder.h"

#include "app/EdgeGradientView.h"
#include "platform/gui/KeyableWindow.h"
#include "settings/Settings.h"
#include "platform/gui/WindowFade.h"
#include "core/Clock.h"
#include "core/CountdownPulseSchedule.h"
#include "core/PomodoroSession.h"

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

void AppDelegate::startCountdown()
{
    invalidateTimer(countdownTimer);
    updateStatusBar();
    scheduleOneSecondTimer(countdownTimer, &AppDelegate::countdownTick);
}

void AppDelegate::countdownTick()
{
    if (isUserPaused || isSystemPaused)
        return;
    remainingSeconds = std::max(remainingSeconds - 1, 0);
    updateStatusBar();

    const int r = remainingSeconds;
    const int window = std::min(activeWorkTimerDuration, countdownDuration);
    if (CountdownPulseSchedule::isInCountdownPhase(r, countdownDuration, activeWorkTimerDuration)) {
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
    updateStatusBar();
    if (currentMode == TallywickMode::work) {
        suppressRuntimeStatePushUntil.reset();
        publishResumeWorkControl();
        pushKanbanBoardInBackground();
    }
}

void AppDelegate::restartTimer()
{
    if (countdownTimer)
        countdownTimer->stop();
    if (breakTimer)
        breakTimer->stop();
    breakCountdownLabels.clear();
    readyStartNextButtons.clear();

    activeWorkTimerDuration = remainingSeconds = Settings::shared().workDurationSeconds();
    currentIntervalStartDate = Clock::now();
    intervalCompleted = false;
    currentSuggestion.clear();
    currentSuggestionFeedback.reset();
    currentWellnessReflection.reset();
    isUserPaused = isSystemPaused = shouldResumeAfterSystemPause = isSolid = false;
    currentMode = TallywickMode::work;

    applyWorkModeOverlayReset();
    startCountdown();
    updateStatusBar();
    suppressRuntimeStatePushUntil.reset();
    publishResumeWorkControl();
    pushKanbanBoardInBackground();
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
}
