#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class NotificationManager;
class StatusItem;
class UserDefaults;

// Tells the user when changes cannot be stored: once in the tray item's tool
// tip and one notification (an alert where no notification service takes it),
// and once more when they are stored again.
class StorageNotice : public QObject
{
    Q_OBJECT
public:
    StorageNotice(UserDefaults &defaults, StatusItem *item, NotificationManager &notifications,
                  QObject *parent = nullptr);

    static QString failingText(const QString &path, const QString &reason);
    static QString storedAgainText(const QString &path);
    bool isTelling() const { return m_failing; }

private:
    void show(bool failing, const QString &path, const QString &reason);
    void tell(const QString &text);

    QPointer<StatusItem> m_item;
    NotificationManager &m_notifications;
    bool m_failing = false;
};
