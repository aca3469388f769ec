#pragma once

// A private dbus-daemon for a test: no service directory, so nothing is
// started on demand, and any connection may own any name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

class PrivateDBus
{
public:
    PrivateDBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                       QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateDBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    PrivateDBus(const PrivateDBus &) = delete;
    PrivateDBus &operator=(const PrivateDBus &) = delete;

    QString address() const { return m_address; }

    // A new connection of its own to this bus.
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(m_address, name); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// Sends a signal from the connection.
inline bool emitSignal(QDBusConnection &connection, const QString &path, const QString &interface, const QString &name,
                       const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    return connection.send(message);
}

// Returns once `receiver` has taken in every message that `sender` sent
// before: a bus delivers one sender's messages in order, and the receiver
// answers the ping only after it has dispatched the ones before it.
inline bool takeIn(QDBusConnection &sender, const QDBusConnection &receiver)
{
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(receiver.baseService(), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const bool answered = sender.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    QCoreApplication::processEvents();
    return answered;
}

// Returns once the bus daemon has handled every message the connection sent
// before, such as the match rules of a signal connection, which Qt sends
// without waiting: a signal emitted earlier could miss them.
inline bool syncWithBus(const QDBusConnection &connection)
{
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return connection.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}
