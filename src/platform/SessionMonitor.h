#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Reports the user's session turning inactive and active again and the
// machine going to sleep and waking, from the desktop's D-Bus services:
// - system bus, org.freedesktop.login1.Manager PrepareForSleep(true/false):
//   will sleep / did wake;
// - system bus, org.freedesktop.login1.Session Lock / Unlock on this
//   process's session object: inactive / active;
// - session bus, org.freedesktop.ScreenSaver ActiveChanged(true/false):
//   inactive / active.
// Only signals sent by the current owner of the service's name count.
// Sleep, the lock and the screen saver are three causes held apart: each
// start reports the pause, and the session is reported active again (or
// awake) only when the last cause has ended. Waking while still locked, or an
// unlock while the screen saver still runs, reports nothing; one unlock that
// arrives both as Unlock and as ActiveChanged(false) is reported once.
class SessionMonitor : public QObject
{
    Q_OBJECT
public:
    static inline const QString login1Service = QStringLiteral("org.freedesktop.login1");
    static inline const QString login1Path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString login1ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString login1SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    static inline const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

    // On the process's system and session buses.
    explicit SessionMonitor(QObject *parent = nullptr);
    SessionMonitor(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent = nullptr);

    // Subscribes; writes one log line when a bus is missing.
    void start();

    // The logind session object the lock signals come from, once found.
    QString sessionPath() const { return m_sessionPath; }

    // Some cause of a pause holds: asleep, locked or the screen saver on.
    bool isHeld() const { return m_asleep || m_locked || m_screenSaverActive; }

signals:
    void sessionDidResignActive();
    void sessionDidBecomeActive();
    void willSleep();
    void didWake();
    // The session object has been looked up (found or not).
    void sessionLookupFinished();

private slots:
    void onPrepareForSleep(bool start);
    void onLock();
    void onUnlock();
    void onScreenSaverActiveChanged(bool active);

private:
    void lookUpSession(bool byId);
    void onSessionLookedUp(QDBusPendingCallWatcher *watcher, bool byId);
    // Ends one cause; true when it held and no other does.
    bool release(bool &cause);

    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sessionPath;
    bool m_started = false;
    bool m_asleep = false;
    bool m_locked = false;
    bool m_screenSaverActive = false;
};
