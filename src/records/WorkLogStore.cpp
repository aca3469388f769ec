/*
 * Keeps the work log of the recent days in the user defaults and mirrors each new entry into the
 * text file, keeping the two in step across failed writes and restarts. The constructor loads the
 * stored list, drops entries past the retention, takes over a legacy file, then resumes whatever
 * an earlier run recorded under fileBehindKey as missing from the file. addEntry saves the whole
 * list before it appends to the file, so the stored log is always ahead when a write fails.
 * keepFileCaughtUp then stores the file's marker and runs a retry timer that writes from the
 * stored entries until the file has caught up.
 */
#include "records/WorkLogStore.h"

#include "core/Clock.h"
#include "platform/StandardLocations.h"
#include "platform/UserDefaults.h"
#include "records/RecordDates.h"
#include "records/UnreadableRecords.h"

#include <QCoreApplication>
#include <QDir>

#include <limits>

WorkLogStore &WorkLogStore::shared()
{
    // Made on the first call; the legacy folder is "tallywick" inside the documents folder.
    static WorkLogStore store(UserDefaults::standard(), StandardLocations::applicationSupport(),
                              QDir(StandardLocations::documents()).filePath(QStringLiteral("tallywick")));
    return store;
}

WorkLogStore::WorkLogStore(UserDefaults &defaults, const QString &applicationSupportFolder, const QString &legacyFolder)
    : m_defaults(defaults), m_applicationSupportFolder(applicationSupportFolder),
      m_file(applicationSupportFolder, legacyFolder)
{
    // The order matters: load sets the last logged day before the file is written, and old entries
    // go before resume so the file is brought up to date from the kept entries only.
    load();
    clearOldEntries();
    m_file.migrateFromDocumentsIfNeeded();
    m_file.restrictToOwner();
    // An absent key reads as empty, the marker of a file that is not behind.
    m_fileBehind = m_defaults.string(fileBehindKey).value_or(QString());
    m_file.resume(m_entries, m_fileBehind);
    // Starts the retry timer at once when resume could not write everything.
    keepFileCaughtUp();
}

WorkLogStore::~WorkLogStore()
{
    // One last try and no timer, since the store is going away; noteFileBehind then keeps what is
    // still missing for the next start.
    if (m_file.isBehind())
        m_file.catchUp(m_entries);
    noteFileBehind();
}

void WorkLogStore::noteFileBehind()
{
    const QString behind = m_file.behindMarker();
    // Compared with the cached copy so the defaults are written only on a change.
    if (behind == m_fileBehind)
        return;
    m_fileBehind = behind;
    // An empty marker removes the key, so the next start finds nothing to resume.
    if (behind.isEmpty())
        m_defaults.remove(fileBehindKey);
    else
        m_defaults.setString(fileBehindKey, behind);
}

void WorkLogStore::appendEntryToFile(const WorkLogEntry &entry)
{
    m_file.appendEntryToFile(entry);
    keepFileCaughtUp();
}

void WorkLogStore::keepFileCaughtUp()
{
    // The marker is stored before any retry, so a run that ends before a retry succeeds still
    // leaves the next start what it needs.
    noteFileBehind();
    if (!m_file.isBehind()) {
        if (m_fileRetry)
            m_fileRetry->stop();
        return;
    }
    // The stored log has every entry; the file is written from it once the
    // disk takes writes again, whether or not another interval is recorded.
    if (!QCoreApplication::instance())
        return;
    // Made once and reused; with no application object there is no event loop for a timer, and
    // only the stored marker carries the gap to the next start.
    if (!m_fileRetry) {
        m_fileRetry = std::make_unique<QTimer>();
        m_fileRetry->setInterval(fileRetryMs);
        // The timer is the connection's context, so the lambda capturing this goes with the timer
        // that the store owns.
        QObject::connect(m_fileRetry.get(), &QTimer::timeout, m_fileRetry.get(), [this] {
            // The marker is updated after each tick, whether or not the write succeeded.
            if (m_file.catchUp(m_entries))
                m_fileRetry->stop();
            noteFileBehind();
        });
        // A last try, and no timer left running once the event loop is gone.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_fileRetry.get(), [this] {
            m_fileRetry->stop();
            m_file.catchUp(m_entries);
            noteFileBehind();
        });
    }
    // start() on an active timer would restart it, so appends during a run of failures would keep
    // pushing the next retry back.
    if (!m_fileRetry->isActive())
        m_fileRetry->start();
}

void WorkLogStore::load()
{
    m_entries = UnreadableRecords::loadStoredList<WorkLogEntry>(m_defaults, key, m_applicationSupportFolder,
                                                                QStringLiteral("workLog"), QStringLiteral("work log"));
    // The last stored entry's day decides whether the next appended line needs a day header.
    if (!m_entries.isEmpty())
        m_file.setLastLoggedDay(RecordDates::dayText(m_entries.last().date));
}

void WorkLogStore::save()
{
    m_defaults.setData(key, WorkLogEntry::encodeList(m_entries));
}

QDateTime WorkLogStore::retentionCutoff()
{
    // Same clock time seven calendar days back: at 14:30 on the 10th the cutoff is 14:30 on the
    // 3rd.
    return RecordDates::calendarDaysBefore(Clock::now(), 7);
}

void WorkLogStore::clearOldEntries()
{
    const QDateTime cutoff = retentionCutoff();
    const auto removed = m_entries.removeIf([&](const WorkLogEntry &e) { return e.date < cutoff; });
    // Written back only when something was dropped.
    if (removed > 0)
        save();
}

void WorkLogStore::addEntry(const WorkLogEntry &entry)
{
    m_entries.append(entry);
    // Saved before the file write: the stored list is what the file is caught up from.
    save();
    appendEntryToFile(entry);
}

QList<WorkLogEntry> WorkLogStore::todayEntries() const
{
    // Entries are matched by the local calendar date of their start.
    return entriesOn(m_entries, Clock::now().toLocalTime().date());
}

QList<WorkLogEntry> WorkLogStore::entriesOn(const QList<WorkLogEntry> &entries, const QDate &day)
{
    QList<WorkLogEntry> result;
    for (const WorkLogEntry &e : entries)
        if (e.date.toLocalTime().date() == day)
            result.append(e);
    return result;
}

std::optional<QString> WorkLogStore::lastTodayIntent() const
{
    return lastIntentOf(todayEntries());
}

std::optional<QString> WorkLogStore::lastIntentOf(const QList<WorkLogEntry> &today)
{
    // Walks from the end so the latest wins; a present but empty intent is skipped, so "plan", "",
    // absent gives "plan".
    for (auto it = today.crbegin(); it != today.crend(); ++it)
        if (it->intent && !it->intent->isEmpty())
            return it->intent;
    return std::nullopt;
}

WorkLogSummary WorkLogStore::summaryOf(const QList<WorkLogEntry> &entries)
{
    WorkLogSummary summary;
    for (const WorkLogEntry &e : entries) {
        ++summary.intervals;
        qint64 sum = 0;
        // On overflow the total pins to the limit in the direction of the duration: max minus 10
        // plus 25 gives max, and a negative duration pins to min.
        if (__builtin_add_overflow(summary.totalSeconds, e.durationSeconds, &sum))
            sum = e.durationSeconds > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        summary.totalSeconds = sum;
    }
    return summary;
}
