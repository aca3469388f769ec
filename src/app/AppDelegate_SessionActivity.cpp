/*
 * Keeps the timer and the overlay in step with the session and with the display arrangement. A
 * SessionMonitor's lock and sleep signals go to systemWillPauseForLockOrSleep, and its unlock and
 * wake signals go to systemDidResumeFromLockOrSleep, which ends the pause, rebuilds the overlay
 * windows and shows the current mode again. Added, removed or resized screens and a new primary
 * screen all go through scheduleDisplayConfigurationChange. It uses m_displayChangePending to turn
 * a burst of such signals into one queued rebuild. setupSessionActivityObservers reads qGuiApp and
 * the screens present when it runs, so the application object must already exist.
 */
#include "app/AppDelegate.h"

#include "app/EdgeGradientView.h"
#include "core/CountdownPulseSchedule.h"
#include "platform/SessionMonitor.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"

#include <QGuiApplication>
#include <QScreen>

void AppDelegate::setupSessionActivityObservers()
{
    // The monitor is a child of this delegate. Lock and sleep share one pause handler, and unlock
    // and wake share one resume handler, so one absence that raises both signals reaches each
    // handler twice.
    auto *monitor = new SessionMonitor(this);
    connect(monitor, &SessionMonitor::sessionDidResignActive, this, &AppDelegate::systemWillPauseForLockOrSleep);
    connect(monitor, &SessionMonitor::sessionDidBecomeActive, this, &AppDelegate::systemDidResumeFromLockOrSleep);
    connect(monitor, &SessionMonitor::willSleep, this, &AppDelegate::systemWillPauseForLockOrSleep);
    connect(monitor, &SessionMonitor::didWake, this, &AppDelegate::systemDidResumeFromLockOrSleep);
    // Started only after every connection is made, so a signal sent at once is still handled.
    monitor->start();

    auto *app = qGuiApp;
    // A new screen gets its own geometry watch before the rebuild is queued, so its later resizes
    // also schedule rebuilds.
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watchScreen(screen);
        scheduleDisplayConfigurationChange();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &AppDelegate::scheduleDisplayConfigurationChange);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &AppDelegate::scheduleDisplayConfigurationChange);
    // Only the screens present now are watched here; later ones are watched from the screenAdded
    // handler above.
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
}

void AppDelegate::watchScreen(QScreen *screen)
{
    // Qt::UniqueConnection makes a second call for the same screen add no second connection. Qt
    // drops the connection when the screen object is destroyed.
    connect(screen, &QScreen::geometryChanged, this, &AppDelegate::scheduleDisplayConfigurationChange,
            Qt::UniqueConnection);
}

void AppDelegate::scheduleDisplayConfigurationChange()
{
    // One change of the arrangement arrives as several signals; the windows
    // are rebuilt once, after the last of them.
    if (m_displayChangePending)
        return;
    m_displayChangePending = true;
    // Queued, the rebuild runs only after the signals already being delivered in this turn. For
    // example, screenAdded, geometryChanged and primaryScreenChanged in one turn give one rebuild.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so a change signalled during it queues one more rebuild
            // instead of being lost.
            m_displayChangePending = false;
            displayConfigurationDidChange();
        },
        Qt::QueuedConnection);
}

void AppDelegate::systemWillPauseForLockOrSleep()
{
    // When pauseForSystem returns false, the countdown, labels and status bar are left as they
    // are.
    if (!m_cycle.pauseForSystem())
        return;
    syncCountdownWithPauseState();
    updateBreakCountdownLabels();
    updateStatusBar();
}

namespace
{

// Draws the screen of the cycle's current mode into the overlay windows. The three break modes
// also refresh their countdown labels, because their screens are built fresh.
void showCurrentMode(AppDelegate &delegate)
{
    switch (delegate.state().currentMode) {
    case TallywickMode::work:
        delegate.restoreWorkModeUI();
        break;
    case TallywickMode::breakSuggestion:
        delegate.showSuggestionScreen();
        delegate.updateBreakCountdownLabels();
        break;
    case TallywickMode::breakReflection:
        delegate.showBreakReflectionScreen();
        delegate.updateBreakCountdownLabels();
        break;
    case TallywickMode::readyForNextInterval:
        delegate.showReadyForNextIntervalScreen();
        delegate.updateBreakCountdownLabels();
        break;
    case TallywickMode::workLog:
        delegate.presentWorkLog();
        break;
    }
}

} // namespace

void AppDelegate::systemDidResumeFromLockOrSleep()
{
    // The pause is ended before the countdown is synced, so the sync sees the resumed state.
    m_cycle.endSystemPause();
    syncCountdownWithPauseState();
    // The windows are rebuilt on every resume, then the mode's screen is drawn into the new ones.
    rebuildOverlayWindows();
    showCurrentMode(*this);
    bringPrimaryOverlayForward();
    updateStatusBar();
    // Changes made on another device while this one slept arrive now.
    pullKanbanBoardInBackground(true, false);
}

// The same redraw as on resume, without touching the cycle's pause or the status bar.
void AppDelegate::displayConfigurationDidChange()
{
    rebuildOverlayWindows();
    showCurrentMode(*this);
    bringPrimaryOverlayForward();
}

// Work mode shows the edge gradient in every overlay. The countdown pills are shown or hidden by
// the thresholds CountdownPulseSchedule applies to remainingSeconds, and the overlay is made solid
// when shouldBeSolid says so.
void AppDelegate::restoreWorkModeUI()
{
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows))
        EdgeGradientView::putInto(window);
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        pill->raise();
    if (CountdownPulseSchedule::showsCountdownPills(state().remainingSeconds)) {
        showCountdownPills();
        updateCountdownLabels();
    } else {
        // Below the threshold the pills are set to opacity 0 instead of being shown.
        for (QWidget *pill : std::as_const(m_views.countdownWindows))
            WindowFade::set(pill, 0, true);
    }
    if (CountdownPulseSchedule::shouldBeSolid(state().remainingSeconds))
        makeSolid();
    // Runs on every restore, after the overlays have been refilled.
    releaseClosedScreensMemory();
}
