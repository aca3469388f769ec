#include "app/AppDelegate.h"

#include "core/Clock.h"
#include "records/WorkLogStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "system/NotificationManager.h"

#include <QTimer>

void AppDelegate::applicationDidFinishLaunching()
{
    m_launched = true;
    WorkLogStore::shared().clearOldEntries();

    activeWorkTimerDuration = Settings::shared().workDurationSeconds();

    const QDateTime now = Clock::now();
    if (auto restored = TimerPersistence::restore(activeWorkTimerDuration, now)) {
        remainingSeconds = std::min(activeWorkTimerDuration, restored->remainingSeconds);
        isUserPaused = restored->isUserPaused;
        currentIntervalStartDate = restored->intervalStartDate;
        // The restored remaining time counts whole seconds; the part of the
        // current second already gone keeps the ticks on the interval's own
        // seconds.
        const qint64 sinceStart = restored->intervalStartDate ? restored->intervalStartDate->msecsTo(now) : 0;
        m_countdownClock.restart(false, isUserPaused || sinceStart <= 0 ? 0 : sinceStart % 1000);
    } else {
        remainingSeconds = activeWorkTimerDuration;
        currentIntervalStartDate = now;
        m_countdownClock.restart(false);
    }

    setupStatusBar();
    setupWindows();
    setupSessionActivityObservers();
    if (remainingSeconds < 1)
        intervalCompleted = true;
    else
        startCountdown();
    updateStatusBar();

    NotificationManager::shared().requestPermission();

    if (remainingSeconds < 1)
        showFullOverlay();
    else
        NotificationManager::shared().postCycleStarted(activeWorkTimerDuration / 60);

    connect(&Settings::shared(), &Settings::didChange, this, &AppDelegate::settingsDidChange);
    startKanbanSyncTimer();
    pullKanbanBoardInBackground(false, false);
    scheduleLaunchHeartbeat();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    invalidateTimer(kanbanSyncTimer);
    // A finished interval cannot be carried over (no time is left): a
    // termination during its break records it as the quit command does.
    if (m_launched && intervalCompleted)
        saveCurrentInterval(1);
    persistInterval();
}

void AppDelegate::persistInterval()
{
    // A termination that arrives before the launch restored the stored interval
    // must leave it for the next launch.
    if (!m_launched)
        return;
    // A finished interval not yet recorded keeps what was stored while it ran
    // (a pause in its break would clear it): after a crash it comes back
    // finished, and its break records it.
    if (intervalCompleted && currentIntervalStartDate)
        return;
    TimerPersistence::save(remainingSeconds, isUserPaused, currentIntervalStartDate);
}
