/*
 * Turns three D-Bus pause causes into pause and resume signals: sleep, the logind session lock and
 * the screen saver. start subscribes once to PrepareForSleep and ActiveChanged, and asks logind
 * asynchronously for this process's session. Only when that reply arrives are Lock and Unlock
 * subscribed on the session's object path. Each start of a cause sets its flag and emits at once,
 * while each end goes through release, which allows a resume signal only when no other flag still
 * holds.
 */
#include "platform/SessionMonitor.h"

#include "platform/SystemLog.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <unistd.h>

SessionMonitor::SessionMonitor(QObject *parent)
    : SessionMonitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent)
{
}

// Only stores the connections; nothing is subscribed until start().
SessionMonitor::SessionMonitor(const QDBusConnection &systemBus, const QDBusConnection &sessionBus, QObject *parent)
    : QObject(parent), m_system(systemBus), m_session(sessionBus)
{
}

void SessionMonitor::start()
{
    // Later calls return here, so each signal is connected only once.
    if (m_started)
        return;
    m_started = true;

    QStringList missing;
    if (m_system.isConnected()) {
        m_system.connect(login1Service, login1Path, login1ManagerInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        // Looks the session up by its id when XDG_SESSION_ID is set, and otherwise by process id.
        lookUpSession(!qEnvironmentVariableIsEmpty("XDG_SESSION_ID"));
    } else {
        missing << QStringLiteral("system bus (no pause for sleep or lock)");
    }
    if (m_session.isConnected()) {
        // KDE and GNOME export the screen saver under different paths.
        m_session.connect(screenSaverService, QString(), screenSaverInterface, QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
        // A screen saver that goes away while on never sends its end; its
        // cause would hold the pause through every later unlock.
        auto *saverWatcher =
            new QDBusServiceWatcher(screenSaverService, m_session, QDBusServiceWatcher::WatchForUnregistration, this);
        // An unregistered service counts as the screen saver turning off, which ends that cause.
        connect(saverWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { onScreenSaverActiveChanged(false); });
    } else {
        missing << QStringLiteral("session bus (no pause for the screen saver)");
    }
    if (!missing.isEmpty())
        SystemLog::warning(lcSession(), QStringLiteral("Quillfen: no D-Bus ") + missing.join(QStringLiteral(", no ")));
}

void SessionMonitor::lookUpSession(bool byId)
{
    // The session of this process: by its id when the login manager gave one,
    // else by the process.
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service, login1Path, login1ManagerInterface,
                                       byId ? QStringLiteral("GetSession") : QStringLiteral("GetSessionByPID"));
    if (byId)
        call << id;
    else
        call << quint32(::getpid());
    // The watcher is parented to the monitor and removed in onSessionLookedUp.
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, byId](QDBusPendingCallWatcher *w) { onSessionLookedUp(w, byId); });
}

void SessionMonitor::onSessionLookedUp(QDBusPendingCallWatcher *watcher, bool byId)
{
    // deleteLater, because the watcher is still inside its finished signal.
    watcher->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        // A failed lookup by id retries once by process. A failed lookup by process logs a warning
        // and still emits sessionLookupFinished.
        if (byId) {
            // A stale id (say, inherited from another session): try the process.
            lookUpSession(false);
            return;
        }
        SystemLog::warning(lcSession(),
                           QStringLiteral("Quillfen: no login session found (%1); no pause for a session lock")
                               .arg(reply.error().message()));
        emit sessionLookupFinished();
        return;
    }
    // Lock and Unlock are followed only on the session object that was found.
    m_sessionPath = reply.value().path();
    m_system.connect(login1Service, m_sessionPath, login1SessionInterface, QStringLiteral("Lock"), this,
                     SLOT(onLock()));
    m_system.connect(login1Service, m_sessionPath, login1SessionInterface, QStringLiteral("Unlock"), this,
                     SLOT(onUnlock()));
    emit sessionLookupFinished();
}

bool SessionMonitor::release(bool &cause)
{
    // The flag is cleared before the other causes are checked. With the lock and the screen saver
    // both on, Unlock returns false and the later ActiveChanged(false) returns true, so only one
    // resume is emitted.
    if (!cause)
        return false;
    cause = false;
    return !isHeld();
}

void SessionMonitor::onPrepareForSleep(bool start)
{
    if (start) {
        // willSleep fires on every sleep start, and didWake fires only if neither the lock nor the
        // screen saver still holds.
        m_asleep = true;
        emit willSleep();
    } else if (release(m_asleep)) {
        emit didWake();
    }
}

void SessionMonitor::onLock()
{
    // Each Lock signal emits sessionDidResignActive again, even when another cause already holds.
    m_locked = true;
    emit sessionDidResignActive();
}

void SessionMonitor::onUnlock()
{
    if (release(m_locked))
        emit sessionDidBecomeActive();
}

void SessionMonitor::onScreenSaverActiveChanged(bool active)
{
    if (active) {
        // A repeated ActiveChanged(true) emits the pause signal again.
        m_screenSaverActive = true;
        emit sessionDidResignActive();
    } else if (release(m_screenSaverActive)) {
        emit sessionDidBecomeActive();
    }
}
