#include "app/AppDelegate.h"

#include "core/PomodoroSession.h"
#include "platform/gui/KeyableWindow.h"
#include "records/SuggestionManager.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "system/NotificationManager.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QUuid>
#include <QWidget>

std::optional<QString> AppDelegate::nextIntentDraft() const
{
    if (readyPlanField) {
        const QString typed = readyPlanField->text().trimmed();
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
    if (!currentIntervalStartDate)
        return false;
    const int duration = PomodoroSession::activeDurationSeconds(std::max(activeWorkTimerDuration, 1), remainingSeconds,
                                                                intervalCompleted);
    if (duration < minDurationSeconds)
        return false;

    WorkLogEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = *currentIntervalStartDate;
    entry.durationSeconds = duration;
    entry.intent = currentIntent;
    entry.completed = intervalCompleted;
    const QString reflection = currentIntervalDoneItems.join(QStringLiteral("; "));
    if (!reflection.isEmpty())
        entry.reflection = reflection;
    if (!currentSuggestion.isEmpty())
        entry.suggestion = currentSuggestion;
    entry.suggestionFeedback = currentSuggestionFeedback;
    entry.wellnessReflection = currentWellnessReflection;
    WorkLogStore::shared().addEntry(entry);

    clearCurrentIntervalCapture();
    return true;
}

void AppDelegate::clearCurrentIntervalCapture()
{
    currentIntervalStartDate.reset();
    currentSuggestion.clear();
    currentSuggestionFeedback.reset();
    currentWellnessReflection.reset();
    currentIntervalDoneItems.clear();
    // Without a start date nothing is carried over: the recorded or dropped
    // interval must not come back after a crash.
    persistInterval();
}

void AppDelegate::resumeTallywick()
{
    const std::optional<QString> nextIntent = nextIntentDraft();
    commitReadyScreenDrafts();
    saveCurrentInterval(0);

    isUserPaused = false;
    isSystemPaused = false;
    shouldResumeAfterSystemPause = false;
    isSolid = false;

    stopBreakTimer();

    if (remainingSeconds < 1 || intervalCompleted) {
        beginFreshInterval();
        currentIntent = nextIntent;
    }

    reflectionField = nullptr;
    intentField = nullptr;
    readyDoneField = nullptr;
    readyPlanField = nullptr;
    enterWorkMode();
    NotificationManager::shared().postCycleStarted(activeWorkTimerDuration / 60);
    shareRunningIntervalWithBoard();
}

void AppDelegate::pauseFromOverlay()
{
    const std::optional<QString> nextIntent = nextIntentDraft();
    commitReadyScreenDrafts();
    saveCurrentInterval(0);

    isUserPaused = true;
    isSystemPaused = false;
    shouldResumeAfterSystemPause = false;

    stopBreakTimer();

    if (remainingSeconds <= 0) {
        beginFreshInterval();
        currentIntent = nextIntent;
    }

    isSolid = false;
    enterWorkMode();
    updateStatusBar();
    shareRunningIntervalWithBoard();
}

void AppDelegate::closeTallywick()
{
    if (!saveCurrentInterval(1))
        clearCurrentIntervalCapture();
    if (countdownTimer)
        countdownTimer->stop();
    invalidateTimer(breakTimer);
    for (QWidget *window : std::as_const(overlayWindows))
        window->hide();
    for (QWidget *window : std::as_const(countdownWindows))
        window->hide();
    QCoreApplication::quit();
}

void AppDelegate::dismissSuggestion()
{
    currentSuggestionFeedback = SuggestionFeedback::dismissed;
    SuggestionManager::shared().dismiss(currentSuggestion);
    reflectionDone();
}
