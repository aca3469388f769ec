#pragma once

// Stands in for systemd-logind's manager object on a test bus: it answers the
// session look-ups with one session object.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

class FakeLogin1Manager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
    QString askedId;
    quint32 askedPid = 0;

public slots:
    QDBusObjectPath GetSession(const QString &id)
    {
        askedId = id;
        if (id != QLatin1String("31")) {
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("No such session"));
            return {};
        }
        return QDBusObjectPath(sessionPath);
    }
    QDBusObjectPath GetSessionByPID(quint32 pid)
    {
        askedPid = pid;
        return QDBusObjectPath(sessionPath);
    }
};
