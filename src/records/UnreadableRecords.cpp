#include "records/UnreadableRecords.h"

#include "core/Clock.h"
#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"
#include "records/LogCategories.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{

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

} // namespace

QString UnreadableRecords::keepAside(const QString &folder, const QString &baseName, const QVariant &value,
                                     const QString &what)
{
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString error;
    // The copy holds the user's records: for the user's eyes alone.
    const QString written = PrivateFiles::writeNew(folder, QStringLiteral("%1-unreadable-%2").arg(baseName, stamp),
                                                   QStringLiteral(".json"), bytesOf(value), &error);
    if (!written.isEmpty()) {
        SystemLog::warning(lcRecords(), QStringLiteral("Quillfen: the stored %1 could not be read; it starts empty, "
                                                       "and the unreadable value was kept in %2")
                                            .arg(what, written));
        return written;
    }
    SystemLog::critical(lcRecords(),
                        QStringLiteral("Quillfen: the stored %1 could not be read, and keeping a copy in %2 failed: %3")
                            .arg(what, folder, error));
    return {};
}
