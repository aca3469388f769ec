#include "platform/SingleInstance.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum class Lock { Held, HeldElsewhere, Unavailable };

Lock lockExclusively(int fd, QString *error)
{
    if (fd < 0)
        return Lock::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Lock::Held;
    if (errno == EWOULDBLOCK)
        return Lock::HeldElsewhere;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return Lock::Unavailable;
}

int openLockFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return fd;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Only for the message of a second copy; the locks are what counts.
void notePid(int fd, const QString &path)
{
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        SystemLog::warning(lcSession(), QStringLiteral("Quillfen: could not note the process id in %1").arg(path));
}

// The runtime folder counts only when it is the user's own, as the base
// directory rules ask; another user's folder could hold a lock against us.
bool usableRuntimeFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    struct stat st = {};
    const QByteArray path = QFile::encodeName(folder);
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           ::access(path.constData(), W_OK | X_OK) == 0;
}

} // namespace

QString SingleInstance::lockFilePath(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("quillfen.lock"));
}

SingleInstance::SingleInstance(const QString &dataFolder)
{
    // One copy per login session, over every home it may be given. Taken
    // first, so that a second copy of the session touches nothing of its data.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimePath;
    if (usableRuntimeFolder(runtime)) {
        runtimePath = QDir(runtime).filePath(QStringLiteral("quillfen.lock"));
        QString runtimeError;
        m_runtimeFd = openLockFile(runtimePath, &runtimeError);
        switch (lockExclusively(m_runtimeFd, &runtimeError)) {
        case Lock::Held:
            break;
        case Lock::HeldElsewhere:
            giveWay(runtimePath);
            return;
        case Lock::Unavailable:
            closeFd(m_runtimeFd);
            break;
        }
    }

    // And one copy per data, whatever the environment: the folder of the data
    // is the lock, in one place, and nothing put at a file's name can keep it
    // from being taken.
    PrivateFiles::makeFolder(dataFolder);
    m_path = lockFilePath(dataFolder);
    QString folderError = QStringLiteral("cannot open it");
    m_folderFd = ::open(QFile::encodeName(dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Lock data = lockExclusively(m_folderFd, &folderError);
    QString fileError;
    m_fileFd = openLockFile(m_path, &fileError);
    // Where a folder cannot be locked (NFS), the file beside the data is.
    if (data == Lock::Unavailable)
        data = lockExclusively(m_fileFd, &fileError);
    if (data == Lock::HeldElsewhere) {
        giveWay(m_path);
        return;
    }
    if (data == Lock::Unavailable)
        SystemLog::warning(lcSession(),
                           QStringLiteral("Quillfen: cannot lock %1 (%2, %3); not checking for another copy")
                               .arg(dataFolder, folderError, fileError));
    else if (m_fileFd >= 0)
        notePid(m_fileFd, m_path);
    if (m_runtimeFd >= 0)
        notePid(m_runtimeFd, runtimePath);
}

void SingleInstance::giveWay(const QString &notePath)
{
    m_first = false;
    QFile note(notePath);
    if (note.open(QIODevice::ReadOnly))
        m_otherPid = note.read(32).trimmed().toLongLong();
    closeFd(m_folderFd);
    closeFd(m_fileFd);
    closeFd(m_runtimeFd);
}

SingleInstance::~SingleInstance()
{
    closeFd(m_folderFd);
    closeFd(m_fileFd);
    closeFd(m_runtimeFd);
}
