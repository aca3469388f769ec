#include "app/AppDelegate.h"

#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "core/Clock.h"
#include "records/WorkLogStore.h"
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
    } else {
        remainingSeconds = activeWorkTimerDuration;
        currentIntervalStartDate = now;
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
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    if (kanbanSyncTimer)
        kanbanSyncTimer->stop();
    persistInterval();
}

void AppDelegate::persistInterval()
{
    // A termination that arrives before the launch restored the stored interval
    // must leave it for the next launch.
    if (!m_launched)
        return;
    TimerPersistence::save(remainingSeconds, isUserPaused, currentIntervalStartDate);
}
