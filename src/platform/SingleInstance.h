#pragma once

#include <QString>

// One running copy per set of settings and records: the first copy locks the
// folder that holds them, whatever the environment says, and, where there is
// a usable runtime folder ($XDG_RUNTIME_DIR), a lock file there too, one copy
// per login session. The locks go with the process, however it ends.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &dataFolder);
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
    // The process id the running copy noted; 0 when unknown.
    qint64 otherProcessId() const { return m_otherPid; }

private:
    void giveWay(const QString &notePath);

    QString m_path;
    int m_folderFd = -1;
    int m_fileFd = -1;
    int m_runtimeFd = -1;
    bool m_first = true;
    qint64 m_otherPid = 0;
};
