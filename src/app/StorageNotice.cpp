/*
 * Tracks whether writes to the defaults store are failing and reports each change of that state
 * once. Each report sets the tray item's tool tip and posts a notification, and shows an alert
 * when the notification is not posted. The failing flag filters out repeated signals that report
 * the same state.
 */
#include "app/StorageNotice.h"

#include "app/Alert.h"
#include "platform/UserDefaults.h"
#include "platform/gui/StatusItem.h"
#include "system/NotificationManager.h"

StorageNotice::StorageNotice(UserDefaults &defaults, StatusItem *item, NotificationManager &notifications,
                             QObject *parent)
    : QObject(parent), m_item(item), m_notifications(notifications)
{
    // Connected before the state is read: a change in between is shown twice
    // at most, and the second time changes nothing.
    connect(defaults.writeState(), &UserDefaultsWriteState::changed, this, &StorageNotice::show);
    // A trouble that already exists at construction is shown at once, because no changed signal
    // will announce it.
    if (const auto reason = defaults.writeTrouble())
        show(true, defaults.databasePath(), *reason);
}

QString StorageNotice::failingText(const QString &path, const QString &reason)
{
    return QStringLiteral("Changes cannot be saved to %1 (%2). Quillfen keeps them and tries again.").arg(path, reason);
}

QString StorageNotice::storedAgainText(const QString &path)
{
    return QStringLiteral("Changes are saved to %1 again.").arg(path);
}

void StorageNotice::show(bool failing, const QString &path, const QString &reason)
{
    // A report of "stored" while nothing is failing is dropped, as is any repeat of the current
    // state.
    if (failing == m_failing)
        return;
    m_failing = failing;
    const QString text = failing ? failingText(path, reason) : storedAgainText(path);
    // m_item is a QPointer, so a tray item that has already been destroyed is skipped.
    if (m_item)
        m_item->setToolTip(failing ? QStringLiteral("Quillfen\n") + text : QStringLiteral("Quillfen"));
    tell(text);
}

void StorageNotice::tell(const QString &text)
{
    // The text is captured by value because the callback may run after show has returned.
    m_notifications.postNotice(text, [text](bool posted) {
        if (!posted)
            Alert::show(text);
    });
}
