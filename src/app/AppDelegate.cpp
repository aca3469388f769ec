#include "app/AppDelegate.h"

#include "settings/Settings.h"

#include "platform/gui/KeyableWindow.h"

#include <QTimer>

AppDelegate::AppDelegate()
    // The first use of the settings registers their defaults.
    : m_cycle(Settings::shared().workDurationSeconds()), m_boardSync(makeBoardSync())
{
}

AppDelegate::~AppDelegate()
{
    qDeleteAll(m_views.countdownWindows);
    qDeleteAll(m_views.overlayWindows);
}

void AppDelegate::invalidateTimer(QTimer *&timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

void AppDelegate::scheduleOneSecondTimer(QTimer *&timer, void (AppDelegate::*tick)())
{
    invalidateTimer(timer);
    // Qt's timers fire in every event loop, an open menu's included; the
    // precise kind keeps each tick within a few milliseconds of its second.
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, tick);
    timer->start();
}
