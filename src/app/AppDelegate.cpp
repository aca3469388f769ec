#include "app/AppDelegate.h"

#include "app/Settings.h"

#include "app/KeyableWindow.h"

AppDelegate::AppDelegate()
    // The first use of the settings registers their defaults.
    : activeWorkTimerDuration(Settings::shared().workDurationMinutes() * 60)
{
}

AppDelegate::~AppDelegate()
{
    qDeleteAll(countdownWindows);
    qDeleteAll(overlayWindows);
}
