#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

// Tells the user through the desktop's notification service
// (org.freedesktop.Notifications) that a work cycle has started. Every call
// to the service is asynchronous: a missing or hung service never holds the
// main thread.
class NotificationManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // The sound theme's name for a new message: the desktop's default sound.
    static inline const QString soundName = QStringLiteral("message-new-instant");
    static constexpr int postDelayMs = 1000;
    static constexpr int callTimeoutMs = 10000;

    // The process's instance over the session bus; posts only when the
    // application runs from its installed layout.
    static NotificationManager &shared();
    // Tests put an instance over a private bus in its place; nullptr restores it.
    static void setSharedForTesting(NotificationManager *instance);

    NotificationManager(QDBusConnection bus, bool runsFromInstalledLayout, QObject *parent = nullptr);

    // Asks the service what it can do, which also tells whether there is one.
    void requestPermission();
    void postCycleStarted(int durationMinutes);
    // A notice of the application's own, posted at once from any layout;
    // `answered` hears whether the service took it.
    void postNotice(const QString &body, std::function<void(bool posted)> answered);

    static QString cycleStartedBody(int durationMinutes);

signals:
    // After each finished call to the service, for tests and diagnostics.
    void permissionRequestFinished(bool serviceAnswered);
    void postFinished(bool posted);

private:
    void sendCycleStarted(int durationMinutes);
    void notify(const QString &body, const QVariantMap &hints, std::function<void(bool posted)> answered);

    QDBusConnection m_bus;
    bool m_enabled;
};
