#pragma once

#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// A stored collection that cannot be read is loaded as empty and replaced at
// the next save; before that happens its value is copied to a file of its
// own, so that the user's records can still be recovered by hand.
namespace UnreadableRecords
{

// Writes the value to "<baseName>-unreadable-<UTC time stamp>[-n].json" in
// the folder (created when missing), never replacing an existing file, and
// logs where it went. Returns the path, or an empty text when nothing could
// be written (that is logged as well).
QString keepAside(const QString &folder, const QString &baseName, const QVariant &value, const QString &what);

// The list stored under the key as Record::decodeList reads it; empty when
// nothing is stored, and also when the value cannot be read, which is then
// kept aside first.
template <typename Record>
QList<Record> loadStoredList(UserDefaults &defaults, const QString &key, const QString &folder, const QString &baseName,
                             const QString &what)
{
    if (!defaults.contains(key))
        return {};
    std::optional<QList<Record>> decoded;
    if (const std::optional<QByteArray> data = defaults.data(key))
        decoded = Record::decodeList(*data);
    if (!decoded) {
        keepAside(folder, baseName, defaults.object(key), what);
        return {};
    }
    return std::move(*decoded);
}

} // namespace UnreadableRecords
