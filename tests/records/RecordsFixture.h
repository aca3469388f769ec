#pragma once

#include "platform/UserDefaults.h"
#include "records/WorkdayTask.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QDateTime &d, std::ostream *os)
{
    *os << d.toString(Qt::ISODateWithMs).toStdString();
}

// This executable runs in Berlin's time zone, also when started outside ctest:
// CET (+1) in winter, CEST (+2) from 29 March 2026 02:00 to 25 October 2026 03:00.
inline const bool berlinTime = useTimeZone("Europe/Berlin");

inline QDateTime local(int y, int mo, int d, int h = 12, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

inline QDateTime utc(int y, int mo, int d, int h, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A user-defaults database and the application folders in a temporary place.
class RecordsFixture : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString databasePath = dir.filePath(QStringLiteral("defaults.sqlite3"));
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(databasePath);
    QString supportFolder = dir.filePath(QStringLiteral("support/Tallywick"));
    QString legacyFolder = dir.filePath(QStringLiteral("Documents/tallywick"));
    FixedClock clock{local(2026, 3, 10, 12)};

    // A new handle onto the same database, as after a restart; no store may
    // hold the old one.
    void reopenDefaults()
    {
        defaults.reset();
        defaults = std::make_unique<UserDefaults>(databasePath);
    }

    QStringList filesIn(const QString &folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
};

// The titles of tasks in their order, for comparing lists at a glance.
inline QStringList titles(const QList<WorkdayTask> &tasks)
{
    QStringList out;
    for (const WorkdayTask &t : tasks)
        out << t.title;
    return out;
}
