#pragma once

#include <QString>

// One running copy per user: the first copy holds a lock on a file in the
// user's runtime folder ($XDG_RUNTIME_DIR), or, without a usable one, in the
// fallback folder. The lock goes with the process, however it ends.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &fallbackFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False only when another copy holds the lock. Where no lock can be
    // taken at all, this copy runs (that is logged).
    bool isFirst() const { return m_first; }
    QString lockPath() const { return m_path; }
    // The lock file a copy started now would take: in the runtime folder, or
    // in the fallback folder without a usable one.
    static QString lockFilePath(const QString &fallbackFolder);
    // The process id the running copy wrote into the lock file; 0 when unknown.
    qint64 otherProcessId() const { return m_otherPid; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_first = true;
    qint64 m_otherPid = 0;
};
