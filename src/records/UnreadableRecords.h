#pragma once

#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// A stored collection is read element by element: what cannot be read is
// copied to a file of its own, so that the user's records can still be
// recovered by hand, and the rest is loaded and written back mended, so that
// the same fault is not met again at the next start.
namespace UnreadableRecords
{

// Writes the bytes to "<baseName>-unreadable-<UTC time stamp>[-n].json" in
// the folder (created when missing), never replacing an existing file; a
// copy of the same bytes that is there already is taken instead. Returns the
// path, or an empty text with the reason in *error.
QString keepAside(const QString &folder, const QString &baseName, const QByteArray &bytes, QString *error);

// What a load found, for the log and for deciding whether the mended list
// replaces the stored value.
struct Findings {
    QString what;                       // "work log", "workday tasks"
    std::optional<QJsonArray> elements; // absent when the value is no JSON array at all
    QJsonArray unreadable;              // the elements that are no record, as found
    QStringList mended;                 // a line for each record that was mended or dropped
};

// Keeps aside what could not be read and logs the findings. True when the
// mended list is to be written back: something was set aside safely, or
// mended.
bool settle(UserDefaults &defaults, const QString &key, const QString &folder, const QString &baseName,
            const Findings &findings);

// The value under the key as a JSON array; absent when it is no data value
// or its text is no JSON array.
std::optional<QJsonArray> storedArray(const UserDefaults &defaults, const QString &key);

// The list stored under the key: every element that Record::fromJson reads,
// mended by Record::mendList. Nothing stored loads as empty.
template <typename Record>
QList<Record> loadStoredList(UserDefaults &defaults, const QString &key, const QString &folder, const QString &baseName,
                             const QString &what)
{
    if (!defaults.contains(key))
        return {};
    Findings findings{what, storedArray(defaults, key), {}, {}};
    QList<Record> records;
    if (findings.elements) {
        records.reserve(findings.elements->size());
        for (const QJsonValue &v : *findings.elements) {
            std::optional<Record> r;
            if (v.isObject())
                r = Record::fromJson(v.toObject());
            if (r)
                records.append(std::move(*r));
            else
                findings.unreadable.append(v);
        }
    }
    findings.mended = Record::mendList(records);
    if (settle(defaults, key, folder, baseName, findings))
        defaults.setData(key, Record::encodeList(records));
    return records;
}

} // namespace UnreadableRecords
