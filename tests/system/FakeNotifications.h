#pragma once

// The desktop's notification service as a test owns it on a private bus:
// it records every Notify call and can be told to hang.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    qint64 atMs = 0;
};

class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<NotifyCall> calls;
    int capabilityRequests = 0;
    // Delayed replies: the call stays unanswered until the test lets it go.
    bool hang = false;
    QList<QDBusMessage> held;
    QElapsedTimer clock;

    FakeNotifications() { clock.start(); }

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityRequests;
        holdIfHanging();
        return {QStringLiteral("body"), QStringLiteral("sound")};
    }
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, clock.elapsed()});
        holdIfHanging();
        return uint(calls.size());
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    void holdIfHanging()
    {
        if (!hang)
            return;
        setDelayedReply(true);
        held.append(message());
    }
};
