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

QString SingleInstance::lockFilePath(const QString &fallbackFolder)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir(usableRuntimeFolder(runtime) ? runtime : fallbackFolder).filePath(QStringLiteral("quillfen.lock"));
}

SingleInstance::SingleInstance(const QString &fallbackFolder)
{
    if (!usableRuntimeFolder(qEnvironmentVariable("XDG_RUNTIME_DIR")))
        PrivateFiles::makeFolder(fallbackFolder);
    m_path = lockFilePath(fallbackFolder);
    const QByteArray path = QFile::encodeName(m_path);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        SystemLog::write(QStringLiteral("Quillfen: cannot open the lock file %1 (%2); not checking for another copy")
                             .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        // Only for the message of a second copy; the lock is what counts.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(m_fd, 0) == 0 && ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            SystemLog::write(QStringLiteral("Quillfen: could not note the process id in %1").arg(m_path));
        return;
    }
    if (errno != EWOULDBLOCK) {
        SystemLog::write(QStringLiteral("Quillfen: cannot lock %1 (%2); not checking for another copy")
                             .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_first = false;
    char buffer[32] = {};
    const ssize_t n = ::pread(m_fd, buffer, sizeof buffer - 1, 0);
    if (n > 0)
        m_otherPid = QByteArray(buffer, int(n)).trimmed().toLongLong();
    ::close(m_fd);
    m_fd = -1;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
