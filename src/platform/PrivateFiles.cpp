/*
 * Creates, opens and tightens the user's files and folders so that only the owner can use them.
 * makeFolder builds any missing parents first, each with mode 0700. The open overloads and
 * writeNew pass owner read and write for newly created files. restrictToOwner removes group and
 * other bits through a descriptor of the path itself, and findCopy finds an existing file whose
 * bytes already match.
 */
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Owner read and write only, so files Qt creates with it get mode 0600.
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
    // Parents are made before the child. The recursion ends at the root, whose parent path is the
    // root itself.
    if (parent != absolute && !makeFolder(parent))
        return false;
    // mkdir applies the mode atomically, so the folder is never open to others.
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) == 0)
        return true;
    // If another process made the folder after the isDir check, this still succeeds, as long as a
    // folder is what now stands there.
    return errno == EEXIST && QFileInfo(absolute).isDir();
}

bool PrivateFiles::restrictToOwner(const QString &path)
{
    // Through a descriptor of the thing itself: a link put at the name is
    // not followed, and nothing can be swapped in between the look and the change.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP || errno == EACCES;
    struct stat st = {};
    bool closed = true;
    // Acts only on a folder or regular file owned by the effective user that has group or other
    // bits set. Only the owner bits are kept, so 0755 becomes 0700 and 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
        (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        const mode_t mode = st.st_mode & 0700;
        closed = ::fchmod(fd, mode) == 0;
        const QString change =
            QStringLiteral("%1 was open to others (mode %2)").arg(path).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if (closed)
            SystemLog::info(lcDefaults(),
                            QStringLiteral("Quillfen: %1; it is now %2").arg(change).arg(mode, 4, 8, QLatin1Char('0')));
        else
            SystemLog::warning(lcDefaults(), QStringLiteral("Quillfen: %1 and could not be made private: %2")
                                                 .arg(change, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
    // True also when nothing needed changing; false only when fchmod failed.
    return closed;
}

bool PrivateFiles::open(QFile &file, int openMode)
{
    // The permissions take effect only when this open creates the file.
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
        // Tries up to 999 names. NewOnly makes the open fail on any name that already exists, so
        // no file is overwritten.
        for (int n = 1; n < 1000; ++n) {
            const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, userOnly)) {
                // A name that is taken moves on to the next number, while any other failure ends
                // the search with its reason.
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
            // A short write or a failed flush removes the partial file, so no truncated copy keeps
            // the name.
            file.remove();
            break;
        }
        // The reason is still empty here only when every name was taken.
        if (reason.isEmpty())
            reason = QStringLiteral("no free file name");
    }
    if (error)
        *error = reason;
    return {};
}

QString PrivateFiles::findCopy(const QString &folder, const QString &namePattern, const QByteArray &bytes)
{
    // Hidden files are included and the list is sorted by name, so the first full match wins.
    // Symbolic links and files of another size are skipped without being read.
    const QFileInfoList candidates = QDir(folder).entryInfoList({namePattern}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : candidates) {
        if (info.size() != bytes.size() || info.isSymLink())
            continue;
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return info.filePath();
    }
    return {};
}
