/*
 * Opens, fills and closes the workday closeout screen. showWorkLog pauses the running cycle for a
 * closeout, and finishDayAndShowWorkLog saves and ends the day's interval. Both end in
 * presentWorkLog, which builds the closeout into every overlay window and lets only window 0 take
 * input. dismissWorkLogAndResume asks the cycle how the closeout was opened. A finished day, or no
 * answer, starts a fresh interval in work mode; anything else returns to the mode that was left
 * and redraws it. copyWorkLog puts the closeout on the clipboard as Markdown.
 */
#include "app/AppDelegate.h"

#include "app/EdgeGradientView.h"
#include "app/WorkLogViewBuilder.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "system/NotificationManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

void AppDelegate::showWorkLog()
{
    m_cycle.pauseForCloseout();
    // The timers keep running; their ticks do nothing while paused. Stored
    // as the pause command stores it, so a crash here keeps the pause.
    syncCountdownWithPauseState();
    persistInterval();
    updateStatusBar();
    presentWorkLog();
    // The board is pulled after the screen is up, in the background.
    pullKanbanBoardInBackground(true, false);
}

void AppDelegate::finishDayAndShowWorkLog()
{
    commitReadyScreenDrafts();
    // When saving fails, the captured interval is cleared instead of being kept.
    if (!saveCurrentInterval(5))
        clearCurrentIntervalCapture();
    pushKanbanBoardInBackground();
    // Both timers stop before the cycle is opened for the finished day, so no tick runs against
    // the new state.
    invalidateTimer(m_views.countdownTimer);
    stopBreakTimer();
    m_cycle.openForFinishedDay();
    presentWorkLog();
}

void AppDelegate::presentWorkLog()
{
    m_cycle.setMode(TallywickMode::workLog);
    // A report stays until a newer one replaces it, whatever screen is built meanwhile.
    const QString status = m_views.closeoutStatusLabel ? m_views.closeoutStatusLabel->text() : QString();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        // Window 0 is the primary one. Only its input fields and status label are kept in m_views;
        // the copies in other windows stay unreferenced.
        const bool isPrimary = i == 0;
        const WorkLogViewBuilder::CloseoutInputs inputs = WorkLogViewBuilder::build(window, isPrimary, *this);
        if (isPrimary) {
            m_views.kanbanBaseURLField = inputs.baseURL;
            m_views.kanbanBoardKeyField = inputs.boardKey;
            m_views.closeoutStatusLabel = inputs.status;
            if (inputs.status)
                inputs.status->setText(status);
        }
        WindowFade::fade(window, 1.0, 0.3);
        // Once shown: an input shape set while unmapped is lost on X11.
        window->setIgnoresMouseEvents(!isPrimary);
        // Not reordered; the primary window takes the keyboard for its inputs.
        if (isPrimary)
            window->activateWindow();
    }
}

void AppDelegate::dismissWorkLogAndResume()
{
    const std::optional<WorkLogPresentationMode> mode = m_cycle.closeCloseout();

    // No mode is handled like a finished day: pauses are cleared and a fresh interval starts in
    // work mode.
    if (!mode || mode->kind == WorkLogPresentationMode::Kind::finishDay) {
        m_cycle.clearPauses();
        stopBreakTimer();
        beginFreshInterval();
        // These fields belonged to the break screens being replaced.
        m_views.reflectionField = nullptr;
        m_views.intentField = nullptr;
        enterWorkMode();
        // Whole minutes by integer division: 1500 seconds gives 25.
        NotificationManager::shared().postCycleStarted(state().activeWorkTimerDuration / 60);
        shareRunningIntervalWithBoard();
        return;
    }

    m_cycle.returnFrom(*mode);
    syncCountdownWithPauseState();
    // The gradient comes back and the pills are hidden before any screen is redrawn; in work mode
    // restoreWorkModeUI shows the pills again if they are due.
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows))
        EdgeGradientView::putInto(window);
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        WindowFade::set(pill, 0, true);

    switch (state().currentMode) {
    case TallywickMode::breakSuggestion:
        showSuggestionScreen();
        updateBreakCountdownLabels();
        break;
    case TallywickMode::breakReflection:
        showBreakReflectionScreen();
        updateBreakCountdownLabels();
        break;
    case TallywickMode::readyForNextInterval:
        showReadyForNextIntervalScreen();
        updateBreakCountdownLabels();
        break;
    case TallywickMode::workLog:
        presentWorkLog();
        break;
    case TallywickMode::work:
        restoreWorkModeUI();
        break;
    }
    bringPrimaryOverlayForward();
    // Only a return to work mode restarts the countdown and shares the running interval with the
    // board.
    const bool work = state().currentMode == TallywickMode::work;
    if (work)
        startCountdown();
    updateStatusBar();
    if (work)
        shareRunningIntervalWithBoard();
}

void AppDelegate::copyWorkLog()
{
    const QString markdown = buildWorkdayCloseoutMarkdown();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Cleared first, so no earlier clipboard content stays beside the new text.
    clipboard->clear();
    // Plain text and no other form of it.
    auto *data = new QMimeData;
    data->setText(markdown);
    // QClipboard takes ownership of the QMimeData object.
    clipboard->setMimeData(data);
    if (m_views.closeoutStatusLabel)
        m_views.closeoutStatusLabel->setText(QStringLiteral("Markdown copied"));
}
