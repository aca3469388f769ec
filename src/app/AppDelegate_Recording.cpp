/*
 * Records intervals and leaves the break. Saving asks the cycle for a work log entry of at least a
 * given length, stores it, then clears the capture and persists. Resuming and pausing from the
 * overlay both read the next intent, commit the ready-screen drafts and save the interval before
 * going back to work mode, starting a fresh interval only when the old one has no time left.
 * Quitting saves or discards the interval, stops the timers and hides every window.
 */
#include "app/AppDelegate.h"

#include "platform/gui/KeyableWindow.h"
#include "records/SuggestionManager.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "system/NotificationManager.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

std::optional<QString> AppDelegate::nextIntentDraft() const
{
    // Text typed in the plan field takes precedence over the first open task. With neither, there
    // is no intent.
    if (m_views.readyPlanField) {
        const QString typed = m_views.readyPlanField->text().trimmed();
        if (!typed.isEmpty())
            return typed;
    }
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();
    if (!open.isEmpty())
        return open.first().title;
    return std::nullopt;
}

bool AppDelegate::saveCurrentInterval(int minDurationSeconds)
{
    const std::optional<WorkLogEntry> entry = m_cycle.record(minDurationSeconds);
    // Without an entry, nothing is stored, the capture is kept, and false is returned.
    if (!entry)
        return false;
    WorkLogStore::shared().addEntry(*entry);

    clearCurrentIntervalCapture();
    return true;
}

void AppDelegate::clearCurrentIntervalCapture()
{
    m_cycle.clearCapture();
    // Without a start date nothing is carried over: the recorded or dropped
    // interval must not come back after a crash.
    persistInterval();
}

void AppDelegate::resumeTallywick()
{
    // The intent is read before the drafts are committed, because committing clears the plan
    // field.
    const std::optional<QString> nextIntent = nextIntentDraft();
    commitReadyScreenDrafts();
    saveCurrentInterval(0);

    m_cycle.clearPauses();

    stopBreakTimer();

    // A fresh interval starts only when the old one ran out or was completed. Otherwise the
    // remaining time simply continues.
    if (state().remainingSeconds < 1 || state().intervalCompleted) {
        beginFreshInterval();
        m_cycle.setIntent(nextIntent);
    }

    m_views.reflectionField = nullptr;
    m_views.intentField = nullptr;
    m_views.readyDoneField = nullptr;
    m_views.readyPlanField = nullptr;
    enterWorkMode();
    NotificationManager::shared().postCycleStarted(state().activeWorkTimerDuration / 60);
    shareRunningIntervalWithBoard();
}

void AppDelegate::pauseFromOverlay()
{
    const std::optional<QString> nextIntent = nextIntentDraft();
    commitReadyScreenDrafts();
    saveCurrentInterval(0);

    m_cycle.pauseByUser();

    stopBreakTimer();

    // After pausing, a fresh interval is started only when no time is left.
    if (state().remainingSeconds <= 0) {
        beginFreshInterval();
        m_cycle.setIntent(nextIntent);
    }

    m_cycle.setSolid(false);
    enterWorkMode();
    updateStatusBar();
    shareRunningIntervalWithBoard();
}

void AppDelegate::closeTallywick()
{
    // Intervals under 1 s are not recorded. Their capture is still cleared, so they do not come
    // back after a crash.
    if (!saveCurrentInterval(1))
        clearCurrentIntervalCapture();
    if (m_views.countdownTimer)
        m_views.countdownTimer->stop();
    invalidateTimer(m_views.breakTimer);
    for (QWidget *window : std::as_const(m_views.overlayWindows))
        window->hide();
    for (QWidget *window : std::as_const(m_views.countdownWindows))
        window->hide();
    QCoreApplication::quit();
}

void AppDelegate::dismissSuggestion()
{
    m_cycle.setSuggestionFeedback(SuggestionFeedback::dismissed);
    SuggestionManager::shared().dismiss(state().currentSuggestion);
    reflectionDone();
}
