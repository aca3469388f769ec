#include "app/AppDelegate.h"

#include "app/StorageNotice.h"
#include "core/Clock.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "system/NotificationManager.h"

#include <QTimer>

void AppDelegate::applicationDidFinishLaunching()
{
    m_launched = true;
    WorkLogStore::shared().clearOldEntries();

    const int workDuration = Settings::shared().workDurationSeconds();
    const QDateTime now = Clock::now();
    const qint64 nowMonotonic = Clock::monotonicMilliseconds();
    m_cycle.restore(workDuration, TimerPersistence::restore(workDuration, now), now, nowMonotonic);

    setupStatusBar();
    new StorageNotice(UserDefaults::standard(), m_views.statusItem, NotificationManager::shared(), this);
    setupWindows();
    setupSessionActivityObservers();
    if (state().remainingSeconds >= 1)
        startCountdown();
    updateStatusBar();

    NotificationManager::shared().requestPermission();

    if (state().remainingSeconds < 1)
        showFullOverlay();
    else
        NotificationManager::shared().postCycleStarted(state().activeWorkTimerDuration / 60);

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
    invalidateTimer(m_views.kanbanSyncTimer);
    // A finished interval cannot be carried over (no time is left): a
    // termination during its break records it as the quit command does.
    if (m_launched && state().intervalCompleted)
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
    if (!m_cycle.mayPersist())
        return;
    const TimerPersistence::Restored interval = m_cycle.persisted();
    TimerPersistence::save(interval.remainingSeconds, interval.isUserPaused, interval.intervalStartDate);
}
