#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace
{
constexpr QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

bool PrivateFiles::makeFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makeFolder(parent))
        return false;
    // mkdir applies the mode atomically, so the folder is never open to others.
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0)
        return true;
    return errno == EEXIST && QFileInfo(absolute).isDir();
}

bool PrivateFiles::open(QFile &file, int openMode)
{
    return file.open(QIODevice::OpenMode(openMode), userOnly);
}

bool PrivateFiles::open(QSaveFile &file)
{
    // Unbuffered: a write that fails says why (a buffered one fails in a
    // flush with an "Unknown error").
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.setPermissions(userOnly);
}

QString PrivateFiles::writeNew(const QString &folder, const QString &stem, const QString &suffix,
                               const QByteArray &bytes, QString *error)
{
    QString reason;
    if (!makeFolder(folder)) {
        reason = QStringLiteral("the folder could not be created");
    } else {
        const QDir dir(folder);
        for (int n = 1; n < 1000; ++n) {
            const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, userOnly)) {
                if (file.exists())
                    continue;
                reason = file.errorString();
                break;
            }
            if (file.write(bytes) == bytes.size() && file.flush()) {
                file.close();
                return file.fileName();
            }
            reason = file.errorString();
            file.close();
            file.remove();
            break;
        }
        if (reason.isEmpty())
            reason = QStringLiteral("no free file name");
    }
    if (error)
        *error = reason;
    return {};
}
