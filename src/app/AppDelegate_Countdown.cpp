/*
 * Drives the work interval's countdown. A one-second timer calls countdownTick, which takes the
 * whole seconds that have passed from m_cycle and advances the countdown. From the step it gets
 * back, it pulses the edge gradients, shows the pills, prepares the suggestion screens one second
 * before the end, and brings up the full overlay when the interval ends. Pausing and restarting
 * re-align the timers with the cycle's own seconds and persist the interval. A settings change
 * re-colours the labels and gradients and redraws whichever break screen the current mode shows.
 */
#include "app/AppDelegate.h"

#include "app/SettingsMenuBuilder.h"

#include "app/EdgeGradientView.h"
#include "core/Clock.h"
#include "core/CountdownPulseSchedule.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"
#include "system/NotificationManager.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

// Each overlay window is handed back to EdgeGradientView::putInto, which replaces any break screen
// in it. The pills drop to opacity 0 before they are raised.
void AppDelegate::applyWorkModeOverlayReset()
{
    discardPreparedSuggestionScreens();
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows))
        EdgeGradientView::putInto(window);
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        WindowFade::set(pill, 0, true);
    // Hidden at opacity 0, so ordering the pills front waits for them to show.
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        pill->raise();
    // The screens replaced above are deleted later, so the delayed cache drop is started after the
    // swap.
    releaseClosedScreensMemory();
}

void AppDelegate::beginFreshInterval()
{
    m_cycle.beginFreshInterval(Settings::shared().workDurationSeconds(), Clock::now());
}

void AppDelegate::enterWorkMode()
{
    // The mode is set before the overlay reset and the countdown start, so the status bar and the
    // persisted interval in startCountdown already see work mode.
    m_cycle.setMode(TallywickMode::work);
    applyWorkModeOverlayReset();
    startCountdown();
}

void AppDelegate::startCountdown()
{
    // The old countdown timer goes before a new one is scheduled, so a restart replaces it instead
    // of adding a second ticking timer.
    invalidateTimer(m_views.countdownTimer);
    updateStatusBar();
    scheduleOneSecondTimer(m_views.countdownTimer, &AppDelegate::countdownTick);
    // Runs after scheduling, so the fresh timer is re-armed to the cycle's next second boundary
    // instead of firing a full second from now.
    syncCountdownWithPauseState();
    persistInterval();
}

void AppDelegate::syncCountdownWithPauseState()
{
    // When syncClocks returns false, both timers are left as they are. Only timers that are
    // already active get re-armed.
    const bool running = m_cycle.syncClocks();
    // The next tick falls on the interval's own second, not a second after
    // the resume.
    if (running && m_views.countdownTimer && m_views.countdownTimer->isActive())
        m_views.countdownTimer->start(m_cycle.millisecondsToNextCountdownSecond());
    if (running && m_views.breakTimer && m_views.breakTimer->isActive())
        m_views.breakTimer->start(m_cycle.millisecondsToNextBreakSecond());
}

// A null take returns 0 and leaves the timer alone. Otherwise the timer is re-armed to the next
// boundary and the count is returned, so a tick that comes late after a stall can hand over more
// than one second at once.
int AppDelegate::secondsPassedForTick(std::optional<int> taken, QTimer *timer, int millisecondsToNextSecond)
{
    if (!taken)
        return 0;
    // The next tick falls on the clock's own second.
    if (timer)
        timer->start(millisecondsToNextSecond);
    return *taken;
}

void AppDelegate::countdownTick()
{
    const std::optional<int> taken = m_cycle.takeCountdownSeconds();
    const int passed = secondsPassedForTick(taken, m_views.countdownTimer, m_cycle.millisecondsToNextCountdownSecond());
    // A tick with no whole second to advance does nothing, and does not even refresh the status
    // bar.
    if (passed < 1)
        return;
    const CountdownPulseSchedule::CountdownStep step = m_cycle.countdown(passed);
    updateStatusBar();

    // The clear gradients are mapped first so that a solid switch or a blink lands on windows
    // already shown. Solid takes precedence, so at most one of the two happens per tick.
    if (step.inPulsePhase) {
        mapClearGradientsForPulse();
        if (step.makeSolid)
            makeSolid();
        else if (step.blink)
            triggerBlink(state().remainingSeconds, step.blinkWindowSeconds);
        if (step.showPills) {
            showCountdownPills();
            updateCountdownLabels();
        }
        // With one second left, the suggestion screens are built ahead, so they are ready when the
        // next tick ends the interval.
        if (state().remainingSeconds == 1)
            prepareSuggestionScreens();
        return;
    }
    // Outside the pulse phase, gradients left clear are unmapped. Only a step that ended the
    // interval brings up the full overlay.
    hideClearGradientsOutsidePulse();
    if (step.intervalEnded)
        showFullOverlay();
}

void AppDelegate::togglePause()
{
    // The timers are re-aligned before the status bar and the stored interval are updated, so the
    // persisted paused flag matches the running timers.
    m_cycle.togglePause();
    syncCountdownWithPauseState();
    updateStatusBar();
    persistInterval();
    if (state().currentMode == TallywickMode::work)
        shareRunningIntervalWithBoard();
}

void AppDelegate::restartTimer()
{
    // Both timers stop before the cycle is reset, so no tick can act on a half-reset interval.
    invalidateTimer(m_views.countdownTimer);
    stopBreakTimer();

    m_cycle.clearPauses();
    beginFreshInterval();
    m_cycle.clearAnswers();
    enterWorkMode();
    updateStatusBar();
    // Converts seconds to whole minutes by integer division. For example, 1500 s and 1530 s both
    // post 25.
    NotificationManager::shared().postCycleStarted(state().activeWorkTimerDuration / 60);
    shareRunningIntervalWithBoard();
}

void AppDelegate::toggleFlowStatusBar()
{
    Settings &settings = Settings::shared();
    settings.setFlowStatusBarEnabled(!settings.flowStatusBarEnabled());
}

void AppDelegate::settingsDidChange()
{
    // The new work duration is applied first, so the status bar refreshed below already shows it.
    applyConfiguredWorkDurationToActiveIntervalIfNeeded();
    const QColor color = Settings::shared().gradientColor();
    for (QLabel *label : std::as_const(m_views.countdownLabels)) {
        QPalette palette = label->palette();
        // Only labels whose colour differs get a new palette; unchanged ones are left untouched.
        if (palette.color(QPalette::WindowText) != color) {
            palette.setColor(QPalette::WindowText, color);
            label->setPalette(palette);
        }
    }
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows)) {
        // Windows that currently hold a break screen are skipped. Gradients keep their intensity
        // and take the new colour.
        if (auto *view = qobject_cast<EdgeGradientView *>(window->contentView()))
            view->setAppearance(view->intensity, color);
    }
    if (m_views.settingsMenuBuilder)
        m_views.settingsMenuBuilder->refreshValues();
    updateStatusBar();
    // The break screens are rebuilt so they reflect the new settings. Work and workLog have no
    // screen to redraw here.
    switch (state().currentMode) {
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
    // applyWorkDuration reporting false means nothing changed, so there is nothing to show or
    // store.
    if (!m_cycle.applyWorkDuration(Settings::shared().workDurationSeconds()))
        return;
    updateStatusBar();
    persistInterval();
}
