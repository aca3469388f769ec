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
    workLogPresentationMode = WorkLogPresentationMode::passive(isUserPaused, isSystemPaused, currentMode);
    // The timers keep running; their ticks do nothing while paused. Stored
    // as the pause command stores it, so a crash here keeps the pause.
    isUserPaused = true;
    syncCountdownWithPauseState();
    persistInterval();
    updateStatusBar();
    presentWorkLog();
    pullKanbanBoardInBackground(true, false);
}

void AppDelegate::finishDayAndShowWorkLog()
{
    commitReadyScreenDrafts();
    if (!saveCurrentInterval(5))
        clearCurrentIntervalCapture();
    pushKanbanBoardInBackground();
    invalidateTimer(countdownTimer);
    stopBreakTimer();
    workLogPresentationMode = WorkLogPresentationMode::finishDay();
    presentWorkLog();
}

void AppDelegate::presentWorkLog()
{
    currentMode = TallywickMode::workLog;
    for (qsizetype i = 0; i < overlayWindows.size(); ++i) {
        KeyableWindow *window = overlayWindows[i];
        const bool isPrimary = i == 0;
        WorkLogViewBuilder::build(window, isPrimary, *this);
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
    const std::optional<WorkLogPresentationMode> mode = std::exchange(workLogPresentationMode, std::nullopt);

    if (!mode || mode->kind == WorkLogPresentationMode::Kind::finishDay) {
        isUserPaused = isSystemPaused = shouldResumeAfterSystemPause = isSolid = intervalCompleted = false;
        stopBreakTimer();
        beginFreshInterval();
        reflectionField = nullptr;
        intentField = nullptr;
        enterWorkMode();
        NotificationManager::shared().postCycleStarted(activeWorkTimerDuration / 60);
        shareRunningIntervalWithBoard();
        return;
    }

    isUserPaused = mode->wasUserPaused;
    isSystemPaused = mode->wasSystemPaused;
    currentMode = mode->previousMode;
    syncCountdownWithPauseState();
    for (KeyableWindow *window : std::as_const(overlayWindows))
        EdgeGradientView::putInto(window);
    for (QWidget *pill : std::as_const(countdownWindows))
        WindowFade::set(pill, 0, true);

    switch (currentMode) {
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
    const bool work = currentMode == TallywickMode::work;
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
    clipboard->clear();
    // Plain text and no other form of it.
    auto *data = new QMimeData;
    data->setText(markdown);
    clipboard->setMimeData(data);
    if (closeoutStatusLabel)
        closeoutStatusLabel->setText(QStringLiteral("Markdown copied"));
}
