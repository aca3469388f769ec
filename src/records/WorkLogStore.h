#pragma once

#include "kanban/KanbanBoardSnapshot.h"
#include "records/WorkLogEntry.h"
#include "records/WorkLogFile.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <stop_token>

class UserDefaults;

struct WorkLogSummary {
    qint64 intervals = 0;
    qint64 totalSeconds = 0;
};

// The work log of the recent days: kept whole in the user defaults as JSON,
// mirrored line by line into "worklog.log". Main thread only.
class WorkLogStore
{
public:
    static inline const QString key = QStringLiteral("tallywick.workLog");
    // Where the text file stopped when it could not be written (see
    // WorkLogFile::behindMarker()), so that a later start brings it up to date.
    static inline const QString fileBehindKey = QStringLiteral("quillfen.workLogFile.behind");
    // How often a text file that missed lines (a full disk) is tried again.
    static constexpr int fileRetryMs = 2000;

    // Over the standard user defaults and folders; made on first use.
    static WorkLogStore &shared();

    // Loads, drops old entries and migrates the text file from legacyFolder.
    WorkLogStore(UserDefaults &defaults, const QString &applicationSupportFolder, const QString &legacyFolder);
    // A last try to bring the text file up to date.
    ~WorkLogStore();
    WorkLogStore(const WorkLogStore &) = delete;
    WorkLogStore &operator=(const WorkLogStore &) = delete;

    // In stored order: the order of adding, or by start date after a board merge.
    const QList<WorkLogEntry> &entries() const { return m_entries; }
    QString workLogFilePath() const { return m_file.path(); }

    // Stores the entry and appends its line to the text file; no checks.
    void addEntry(const WorkLogEntry &entry);
    // Drops entries that began before the same clock time 7 calendar days ago.
    void clearOldEntries();
    static QDateTime retentionCutoff();

    // Entries that began on the local calendar day of now, in stored order.
    QList<WorkLogEntry> todayEntries() const;
    // The latest non-empty intent of today, untrimmed.
    std::optional<QString> lastTodayIntent() const;
    // The latest non-empty intent of the entries, untrimmed.
    static std::optional<QString> lastIntentOf(const QList<WorkLogEntry> &entries);
    // Saturates instead of overflowing on absurd durations from a board.
    WorkLogSummary todaySummary() const { return summaryOf(todayEntries()); }
    static WorkLogSummary summaryOf(const QList<WorkLogEntry> &entries);

    // Adds the intervals on the board's done cards that the log does not know
    // yet, by id or by fingerprint, and that are within the retention; never
    // changes or removes an entry.
    void applyRemoteBoard(const KanbanBoardSnapshot &board);

    // A board merge worked out away from the store, on any thread, over the
    // entries of one moment (`basis`, shared, not copied).
    struct BoardMerge {
        QList<WorkLogEntry> basis;
        QList<WorkLogEntry> entries; // by start date once any is added
        QByteArray stored;           // their stored form when any is added
        WorkLogFile::Rewrite file;
    };
    // A stop requested meanwhile ends it early, with a merge to be thrown away.
    static BoardMerge mergeBoard(const QList<WorkLogEntry> &basis, const KanbanBoardSnapshot &board,
                                 std::stop_token stop = {});
    // Whether the merge was worked out over the list as it is now.
    bool isBasisOf(const BoardMerge &merge) const { return merge.basis.isSharedWith(m_entries); }
    // Takes the merge when the entries are still its basis, else merges the
    // board again over the entries as they now are.
    void applyBoardMerge(const BoardMerge &merge, const KanbanBoardSnapshot &board);

    // Entries of `entries` that began on the local calendar day `day`.
    static QList<WorkLogEntry> entriesOn(const QList<WorkLogEntry> &entries, const QDate &day);

private:
    // Also used by the board merge, defined in a file of its own.
    void load();
    void save();
    void appendEntryToFile(const WorkLogEntry &entry);
    // While the text file is behind, it is tried again every fileRetryMs.
    void keepFileCaughtUp();
    void noteFileBehind();
    void take(const BoardMerge &merge);

    UserDefaults &m_defaults;
    QString m_applicationSupportFolder;
    WorkLogFile m_file; // holds lastLoggedDay
    QList<WorkLogEntry> m_entries;
    std::unique_ptr<QTimer> m_fileRetry;
    QString m_fileBehind; // as stored under fileBehindKey
};
