/*
 * Sends desktop notifications over D-Bus to the freedesktop notification service. shared() builds
 * one process-wide instance on the session bus, enabled only for an installed layout, unless a
 * test has put its own in place. Cycle-start notices wait postDelayMs before notify() sends them
 * with a sound hint, while postNotice() sends at once and ignores the enabled flag. Every call is
 * asynchronous and reports through a signal or callback once a reply, an error or the timeout
 * arrives.
 */
#include "system/NotificationManager.h"

#include "platform/StandardLocations.h"
#include "platform/SystemLog.h"
#include "system/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace
{
// When set, shared() hands this out instead of its own instance; it is not owned here.
NotificationManager *sharedOverride = nullptr;
}

NotificationManager &NotificationManager::shared()
{
    if (sharedOverride)
        return *sharedOverride;
    // Created once on first use and never deleted, so it stays valid until the process ends.
    static NotificationManager *instance =
        new NotificationManager(QDBusConnection::sessionBus(), StandardLocations::runsFromInstalledLayout());
    return *instance;
}

void NotificationManager::setSharedForTesting(NotificationManager *instance)
{
    sharedOverride = instance;
}

NotificationManager::NotificationManager(QDBusConnection bus, bool runsFromInstalledLayout, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_enabled(runsFromInstalledLayout)
{
}

QString NotificationManager::cycleStartedBody(int durationMinutes)
{
    return QStringLiteral("Cycle started \u2014 %1 minutes").arg(durationMinutes);
}

void NotificationManager::requestPermission()
{
    if (!m_enabled) {
        SystemLog::info(lcSystem(),
                        QStringLiteral("Quillfen: skipping notification permission (not running from .app bundle)"));
        return;
    }
    const QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // The watcher is parented to this object; deleteLater frees it once its call finishes, whether
    // with a reply, an error or the timeout.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError())
            SystemLog::warning(lcSystem(),
                               QStringLiteral("Quillfen: notification permission error: ") + reply.error().message());
        // The capability list is discarded; only whether the service answered is reported.
        emit permissionRequestFinished(!reply.isError());
    });
}

void NotificationManager::postCycleStarted(int durationMinutes)
{
    if (!m_enabled)
        return;
    // The timer has this object as context, so a manager destroyed within the delay never sends.
    QTimer::singleShot(postDelayMs, this, [this, durationMinutes] { sendCycleStarted(durationMinutes); });
}

void NotificationManager::sendCycleStarted(int durationMinutes)
{
    const QVariantMap hints{
        {QStringLiteral("sound-name"), soundName},
        {QStringLiteral("desktop-entry"), QStringLiteral("quillfen")},
    };
    notify(cycleStartedBody(durationMinutes), hints, [this](bool posted) { emit postFinished(posted); });
}

void NotificationManager::postNotice(const QString &body, std::function<void(bool posted)> answered)
{
    notify(body, {{QStringLiteral("desktop-entry"), QStringLiteral("quillfen")}}, std::move(answered));
}

void NotificationManager::notify(const QString &body, const QVariantMap &hints,
                                 std::function<void(bool posted)> answered)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // Replaces id 0: every call gets a notification of its own.
    message << QStringLiteral("Quillfen") << quint32(0) << QStringLiteral("quillfen") << QStringLiteral("Quillfen")
            << body << QStringList() << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answered](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<quint32> reply = *call;
        if (reply.isError())
            SystemLog::warning(lcSystem(),
                               QStringLiteral("Quillfen: failed to post notification: ") + reply.error().message());
        // An empty callback is allowed and skipped.
        if (answered)
            answered(!reply.isError());
    });
}
