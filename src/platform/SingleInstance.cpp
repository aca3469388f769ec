#include "platform/SingleInstance.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

enum class Lock { Held, HeldElsewhere, Unavailable };

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Lock lockExclusively(int fd, QString *error)
{
    if (fd < 0)
        return Lock::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Lock::Held;
    if (errno == EWOULDBLOCK)
        return Lock::HeldElsewhere;
    *error = errnoText(errno);
    return Lock::Unavailable;
}

int openLockFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        *error = errnoText(errno);
    return fd;
}

// Only for the message of a second copy and for the updater; the locks are
// what counts.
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

// The same for every copy that means the same folder, through whatever
// links, and whether or not the folder is there now: its deepest part that
// is there, resolved, with the rest as given.
QByteArray nameOf(const QString &folder)
{
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList rest;
    QString resolved;
    while ((resolved = QFileInfo(existing).canonicalFilePath()).isEmpty()) {
        const QFileInfo info(existing);
        if (info.path() == existing)
            break;
        rest.prepend(info.fileName());
        existing = info.path();
    }
    const QString path = QDir::cleanPath(resolved + u'/' + rest.join(u'/'));
    return "quillfen-" + QByteArray::number(qint64(::getuid())) + '-' +
           QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex();
}

#ifdef __linux__
// A socket bound to the name in the abstract namespace: the name is taken
// for exactly as long as the socket lives, and no file stands for it.
Lock lockByName(const QByteArray &name, int *fdOut, qint64 *holderPid, QString *error)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(size_t(name.size()), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.constData(), length);
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    const auto *generic = reinterpret_cast<const sockaddr *>(&address);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText(errno);
        return Lock::Unavailable;
    }
    if (::bind(fd, generic, size) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        *fdOut = fd;
        return Lock::Held;
    }
    const int bindError = errno;
    ::close(fd);
    if (bindError != EADDRINUSE) {
        *error = errnoText(bindError);
        return Lock::Unavailable;
    }
    // Anyone may bind any name: the holder is a copy of ours only when it
    // runs as this user.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool connected = fd >= 0 && ::connect(fd, generic, size) == 0;
    const int connectError = errno;
    ucred peer = {};
    socklen_t peerSize = sizeof peer;
    const bool known = connected && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0;
    if (fd >= 0)
        ::close(fd);
    if (known && peer.uid == ::getuid()) {
        *holderPid = peer.pid;
        return Lock::HeldElsewhere;
    }
    // A queue that many second copies have filled.
    if (!connected && connectError == EAGAIN)
        return Lock::HeldElsewhere;
    *error = known ? QStringLiteral("held by user %1").arg(peer.uid) : errnoText(connectError);
    return Lock::Unavailable;
}
#else
Lock lockByName(const QByteArray &, int *, qint64 *, QString *)
{
    return Lock::Unavailable;
}
#endif

} // namespace

QString SingleInstance::lockFilePath(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("quillfen.lock"));
}

SingleInstance::SingleInstance(const QStringList &folders)
{
    if (!folders.isEmpty())
        m_path = lockFilePath(folders.first());
    // The session's and the names first: neither needs the folders, which a
    // second copy then leaves as it found them.
    if (!lockRuntimeFolder() || !lockNames(folders))
        return;
    for (const QString &folder : folders)
        if (!lockFolder(folder))
            return;
    if (m_runtimeFd >= 0)
        notePid(m_runtimeFd, m_runtimePath);
}

bool SingleInstance::lockRuntimeFolder()
{
    // One copy per login session, over every home it may be given.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!usableRuntimeFolder(runtime))
        return true;
    const QString path = QDir(runtime).filePath(QStringLiteral("quillfen.lock"));
    QString error;
    const int fd = openLockFile(path, &error);
    switch (lockExclusively(fd, &error)) {
    case Lock::Held:
        m_fds.push_back(fd);
        m_runtimeFd = fd;
        m_runtimePath = path;
        PrivateFiles::restrictToOwner(path);
        return true;
    case Lock::HeldElsewhere:
        m_fds.push_back(fd);
        giveWay(path);
        return false;
    case Lock::Unavailable:
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    return true;
}

bool SingleInstance::lockNames(const QStringList &folders)
{
    for (const QString &folder : folders) {
        int fd = -1;
        qint64 holder = 0;
        QString error;
        switch (lockByName(nameOf(folder), &fd, &holder, &error)) {
        case Lock::Held:
            m_fds.push_back(fd);
            break;
        case Lock::HeldElsewhere:
            m_otherPid = holder;
            giveWay(lockFilePath(folder));
            return false;
        case Lock::Unavailable:
            if (!error.isEmpty())
                SystemLog::warning(lcSession(), QStringLiteral("Quillfen: cannot take the lock named after %1 (%2); "
                                                               "only the folder's own lock is checked")
                                                    .arg(folder, error));
            break;
        }
    }
    return true;
}

bool SingleInstance::lockFolder(const QString &folder)
{
    // The folder is the lock, and nothing put at a file's name can keep it
    // from being taken.
    PrivateFiles::makeFolder(folder);
    PrivateFiles::restrictToOwner(folder);
    QString folderError = QStringLiteral("cannot open it");
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
        m_fds.push_back(folderFd);
    Lock lock = lockExclusively(folderFd, &folderError);
    const QString path = lockFilePath(folder);
    QString fileError;
    const int fileFd = openLockFile(path, &fileError);
    if (fileFd >= 0)
        m_fds.push_back(fileFd);
    // Where a folder cannot be locked (NFS), the file beside the data is.
    if (lock == Lock::Unavailable)
        lock = lockExclusively(fileFd, &fileError);
    if (lock == Lock::HeldElsewhere) {
        giveWay(path);
        return false;
    }
    if (lock == Lock::Unavailable)
        SystemLog::warning(lcSession(),
                           QStringLiteral("Quillfen: cannot lock %1 (%2, %3); not checking for another copy there")
                               .arg(folder, folderError, fileError));
    else if (fileFd >= 0)
        notePid(fileFd, path);
    PrivateFiles::restrictToOwner(path);
    return true;
}

void SingleInstance::giveWay(const QString &notePath)
{
    m_first = false;
    if (m_otherPid == 0) {
        QFile note(notePath);
        if (note.open(QIODevice::ReadOnly))
            m_otherPid = note.read(32).trimmed().toLongLong();
    }
    closeAll();
}

void SingleInstance::closeAll()
{
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

SingleInstance::~SingleInstance()
{
    closeAll();
}
