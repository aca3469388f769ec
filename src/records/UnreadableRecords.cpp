#include "records/UnreadableRecords.h"

#include "core/Clock.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>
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
    const QByteArray bytes = bytesOf(value);
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString error;
    if (QDir().mkpath(folder)) {
        const QDir dir(folder);
        for (int n = 1; n < 1000; ++n) {
            const QString name = n == 1 ? QStringLiteral("%1-unreadable-%2.json").arg(baseName, stamp)
                                        : QStringLiteral("%1-unreadable-%2-%3.json").arg(baseName, stamp).arg(n);
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                if (file.exists())
                    continue;
                error = file.errorString();
                break;
            }
            if (file.write(bytes) == bytes.size() && file.flush()) {
                file.close();
                SystemLog::write(QStringLiteral("Quillfen: the stored %1 could not be read; it starts empty, "
                                                "and the unreadable value was kept in %2")
                                     .arg(what, file.fileName()));
                return file.fileName();
            }
            error = file.errorString();
            file.close();
            file.remove();
            break;
        }
        if (error.isEmpty())
            error = QStringLiteral("no free file name");
    } else {
        error = QStringLiteral("the folder could not be created");
    }
    SystemLog::write(QStringLiteral("Quillfen: the stored %1 could not be read, and keeping a copy in %2 failed: %3")
                         .arg(what, folder, error));
    return {};
}
