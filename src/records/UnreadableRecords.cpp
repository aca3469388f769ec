/*
 * Keeps a file copy of whatever a stored record list held that could not be read, before that list
 * is replaced by its mended form. settle() logs the mend lines and has keepUnreadable() copy,
 * through keepAside(), either the whole stored value or only its failed elements; the write-back
 * is allowed only once that copy exists.
 */
#include "records/UnreadableRecords.h"

#include "core/Clock.h"
#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"
#include "records/LogCategories.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace
{

// Turns the stored value into bytes for the copy, whatever kind the defaults return: lists become
// compact JSON text, other kinds their text form.
QByteArray bytesOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QString:
        return value.toString().toUtf8();
    case QMetaType::QVariantList:
        return QJsonDocument(QJsonArray::fromVariantList(value.toList())).toJson(QJsonDocument::Compact);
    default:
        return value.toString().toUtf8();
    }
}

// True when nothing had to be kept aside or it was kept safely.
bool keepUnreadable(UserDefaults &defaults, const QString &key, const QString &folder, const QString &baseName,
                    const UnreadableRecords::Findings &f)
{
    // Without an array (elements absent) the whole value is copied; with one, only the failed
    // elements, so an array that read fully needs no copy.
    const bool whole = !f.elements;
    if (!whole && f.unreadable.isEmpty())
        return true;
    const QByteArray bytes =
        whole ? bytesOf(defaults.object(key)) : QJsonDocument(f.unreadable).toJson(QJsonDocument::Compact);
    QString error;
    const QString written = UnreadableRecords::keepAside(folder, baseName, bytes, &error);
    // For example, 2 failed elements out of 10 give "2 of the 10 elements of the stored work log".
    const QString part = whole ? QStringLiteral("the stored %1").arg(f.what)
                               : QStringLiteral("%1 of the %2 elements of the stored %3")
                                     .arg(f.unreadable.size())
                                     .arg(f.elements->size())
                                     .arg(f.what);
    // Returning false keeps the stored value untouched, so the next load meets it and tries the
    // copy again.
    if (written.isEmpty()) {
        SystemLog::critical(lcRecords(), QStringLiteral("Quillfen: %1 could not be read, and keeping a copy in %2 "
                                                        "failed: %3; the stored value is left as it is")
                                             .arg(part, folder, error));
        return false;
    }
    if (whole)
        SystemLog::warning(lcRecords(), QStringLiteral("Quillfen: the stored %1 could not be read; it starts empty, "
                                                       "and the unreadable value was kept in %2")
                                            .arg(f.what, written));
    else
        SystemLog::warning(lcRecords(),
                           QStringLiteral("Quillfen: %1 could not be read and were kept in %2; the rest were loaded")
                               .arg(part, written));
    return true;
}

} // namespace

std::optional<QJsonArray> UnreadableRecords::storedArray(const UserDefaults &defaults, const QString &key)
{
    // Also absent when the text parses but is an object; an empty array is returned as an array.
    const std::optional<QByteArray> data = defaults.data(key);
    if (!data)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return doc.array();
}

bool UnreadableRecords::settle(UserDefaults &defaults, const QString &key, const QString &folder,
                               const QString &baseName, const Findings &findings)
{
    for (const QString &line : findings.mended)
        SystemLog::warning(lcRecords(), QStringLiteral("Quillfen: in the stored %1, %2").arg(findings.what, line));
    // The stored value is replaced only once what it held beyond the mended
    // list is safe in a file.
    if (!keepUnreadable(defaults, key, folder, baseName, findings))
        return false;
    // False only for an array where nothing failed and nothing was mended, so an intact value is
    // not written again; a value that was no array gives true, so it is replaced by what was
    // loaded.
    return !findings.elements || !findings.unreadable.isEmpty() || !findings.mended.isEmpty();
}

QString UnreadableRecords::keepAside(const QString &folder, const QString &baseName, const QByteArray &bytes,
                                     QString *error)
{
    const QString stem = baseName + QStringLiteral("-unreadable-");
    // A value met again (its mended form could not be stored) is not copied again.
    const QString earlier = PrivateFiles::findCopy(folder, stem + QStringLiteral("*.json"), bytes);
    if (!earlier.isEmpty())
        return earlier;
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The copy holds the user's records: for the user's eyes alone.
    return PrivateFiles::writeNew(folder, stem + stamp, QStringLiteral(".json"), bytes, error);
}
