/*
 * Cleans up what earlier update runs left in the temporary directory, finds a folder the swap
 * could not change, and tells whether a process lives. Removal requires an lstat showing an entry
 * of the effective user that is a real folder or file, so links are never followed. A workspace is
 * removed only when its lock is free.
 */
#include "system/UpdateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateFolders
{

namespace
{

bool ownedByUs(const QString &path, bool folder)
{
    struct stat info {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    return folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

void removeTree(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

int removeEarlierWorkspaces(const QString &temporaryDirectory)
{
    const QDir dir(temporaryDirectory);
    int removed = 0;
    for (const QString &name : dir.entryList({workspacePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (!ownedByUs(path, true))
            continue;
        // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry was replaced by a link after
        // the ownership check.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by a swap script that is still at work.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The lock was free, so no script holds it. Closing the descriptor below releases the
            // lock.
            removeTree(path);
            ++removed;
        }
        ::close(fd);
    }
    // Where earlier versions downloaded before moving into the workspace.
    for (const QString &name : dir.entryList({QStringLiteral("Tallywick-download-*")}, QDir::Files | QDir::Hidden)) {
        if (ownedByUs(dir.filePath(name), false) && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

std::optional<Unwritable> unwritableInstallFolder(const QString &destination)
{
    QStringList folders;
    const QFileInfo install(destination);
    if (install.exists() || install.isSymLink())
        folders << install.absoluteFilePath();
    // Climbs to the nearest existing ancestor: for /opt/a/b with only /opt present, /opt is the
    // folder checked. Reaching root ends the climb.
    QString parent = install.absolutePath();
    while (!QFileInfo::exists(parent) && parent != QDir::rootPath())
        parent = QFileInfo(parent).absolutePath();
    folders << parent;
    for (const QString &folder : folders) {
        // Faithful for root too: a read-only mount or an immutable folder
        // answers EROFS or EPERM.
        if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
            return Unwritable{folder, errorText(errno)};
    }
    return std::nullopt;
}

bool processRuns(qint64 pid)
{
    // EPERM from signal 0 means the process exists but belongs to another user.
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state field follows the last ") ", since the name in parentheses may itself contain ")
    // ". Without a readable /proc entry or a match, the process counts as running.
    const qsizetype end = text.lastIndexOf(") ");
    return end < 0 || text.mid(end + 2, 1) != "Z";
}

} // namespace UpdateFolders
