#pragma once

// The tray's side of the StatusNotifierItem protocol, for tests: takes the
// items that register and says whether a host is there.

#include <QDBusAbstractAdaptor>
#include <QStringList>

// The tray's side of the protocol: takes the items that register.
class FakeWatcher : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    explicit FakeWatcher(QObject *parent) : QDBusAbstractAdaptor(parent) {}

    bool IsStatusNotifierHostRegistered()
    {
        ++hostQueries;
        return hostRegistered;
    }
    QStringList RegisteredStatusNotifierItems() const { return items; }
    int ProtocolVersion() const { return 0; }

    bool hostRegistered = true;
    int hostQueries = 0;
    QStringList items;

public slots:
    void RegisterStatusNotifierItem(const QString &service) { items << service; }

signals:
    void StatusNotifierHostRegistered();
};
