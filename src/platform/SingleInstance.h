#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One running copy per set of settings and records: the first copy locks
// every folder that holds them (the database's folder and the data folder),
// whatever the environment says, by the folder itself and, where the system
// has them (Linux), by a name that the folder's path gives and that lives
// with the process, so that a folder deleted and made anew is still taken;
// and, where there is a usable runtime folder ($XDG_RUNTIME_DIR), a lock file
// there too, one copy per login session. The locks go with the process,
// however it ends.
class SingleInstance
{
public:
    // The folders are made (for the user alone) when missing; the first one's
    // lock file is lockPath().
    explicit SingleInstance(const QStringList &folders);
    explicit SingleInstance(const QString &folder) : SingleInstance(QStringList{folder}) {}
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False only when another copy holds a lock. Where no lock can be taken
    // at all, this copy runs (that is logged).
    bool isFirst() const { return m_first; }
    // The file beside the data in which the running copy notes its process id.
    QString lockPath() const { return m_path; }
    // That file for the data in the given folder, where a copy started now
    // will note its process id.
    static QString lockFilePath(const QString &dataFolder);
    // The process id of the running copy; 0 when unknown.
    qint64 otherProcessId() const { return m_otherPid; }

private:
    bool lockRuntimeFolder();
    bool lockNames(const QStringList &folders);
    bool lockFolder(const QString &folder);
    void giveWay(const QString &notePath);
    void closeAll();

    QString m_path;
    QString m_runtimePath;
    int m_runtimeFd = -1;
    std::vector<int> m_fds; // every descriptor held, the locks among them
    bool m_first = true;
    qint64 m_otherPid = 0;
};
