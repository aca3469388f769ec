#pragma once

#include "kanban/KanbanBoardSnapshot.h"
#include "records/RecordJson.h"
#include "records/WorkdayTask.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>

class UserDefaults;

// The workday tasks: kept whole in the user defaults as JSON after every
// change (each task's object kept for the next write, so a change of one task
// encodes that one alone); closed tasks go 14 days after they were closed.
// Main thread only.
class WorkdayTaskStore
{
public:
    static inline const QString key = QStringLiteral("quillfen.workdayTasks");

    static WorkdayTaskStore &shared();
    // applicationSupportFolder receives a copy of a stored list that cannot be read.
    WorkdayTaskStore(UserDefaults &defaults, const QString &applicationSupportFolder);
    WorkdayTaskStore(const WorkdayTaskStore &) = delete;
    WorkdayTaskStore &operator=(const WorkdayTaskStore &) = delete;

    // In stored order.
    const QList<WorkdayTask> &tasks() const { return m_tasks; }

    // Oldest createdAt first; the first one is "the oldest open task".
    QList<WorkdayTask> openTasks() const;
    // Closed on the local calendar day of now, earliest first.
    QList<WorkdayTask> completedToday() const;
    QList<WorkdayTask> stoppedToday() const;

    // The open task with the same key, else a new open task; none for empty text.
    std::optional<WorkdayTask> addPlanned(const QString &text);
    // Completes the open task with the same key, else returns today's
    // completed one with that key, else adds a completed task.
    std::optional<WorkdayTask> addDone(const QString &text);
    void setCompleted(const QUuid &id, bool completed);
    void stop(const QUuid &id);
    // Removes tasks closed before the same clock time 14 calendar days ago.
    void clearOldClosed();

    // Changes that no board read back yet has shown carry a mark (`pendingPush`).
    // Whether any marked task is one the closeout Markdown carries.
    bool hasPendingPush() const;
    // Marks every task the closeout carries, so that a board joined next
    // takes them instead of replacing them.
    void markForPush();
    // The marks of the tasks of `pushed` (the closeout of `day`) unchanged
    // since are cleared, for a list known to be on the board; the board sync
    // itself waits for a pull to show the board holding them.
    void confirmPushed(const QList<WorkdayTask> &pushed, const QDate &day);

    // Where a board comes from: read back from the server, or the board a
    // push made and sent, which shows nothing of what the server kept.
    enum class BoardOrigin { pulled, pushed };
    // Keeps the tasks closed on earlier days and rebuilds the rest from the
    // cards, the later change of each task winning: a card changed later
    // replaces the task; a task changed later, or one the board lacks,
    // stands and is marked again. A marked change that a pulled board shows
    // as it is loses its mark. Cards closed on earlier days match by id only.
    void applyRemoteBoard(const KanbanBoardSnapshot &board, BoardOrigin origin = BoardOrigin::pulled);

    // A board merge worked out away from the store, on any thread, over the
    // task list of one moment (`basis`, shared, not copied).
    struct BoardMerge {
        QList<WorkdayTask> basis;
        QList<WorkdayTask> tasks; // the merged list, closed tasks past 14 days dropped
        QByteArray stored;        // its stored form when it differs from the basis
        qsizetype marked = 0;     // its tasks that carry the mark
        BoardOrigin origin = BoardOrigin::pulled;
        // The tasks' objects of `stored`, kept for the store's next writes.
        RecordJson::ArrayEncoding<WorkdayTask> encoding;
        // Those the store held before it took the merge: let go of with the
        // merge, as its basis is, not by the store on the main thread.
        mutable RecordJson::ArrayEncoding<WorkdayTask> replaced;
    };
    // A stop requested meanwhile ends it early, with a merge to be thrown away.
    static BoardMerge mergeBoard(const QList<WorkdayTask> &basis, const KanbanBoardSnapshot &board,
                                 BoardOrigin origin = BoardOrigin::pulled, std::stop_token stop = {});
    // Whether the merge was worked out over the list as it is now.
    bool isBasisOf(const BoardMerge &merge) const { return merge.basis.isSharedWith(m_tasks); }
    // Takes the merge when the list is still its basis, else merges the board
    // again over the list as it now is.
    void applyBoardMerge(const BoardMerge &merge, const KanbanBoardSnapshot &board);

    // Dates of this device's changes follow the board's clock: the server's
    // time by this offset from Clock::now(), and never before the changed
    // task's own last change (a hybrid logical clock), so that a change made
    // after seeing another's is dated after it whatever the clocks say.
    void setClockOffset(qint64 milliseconds) { m_clockOffsetMs = milliseconds; }
    QDateTime changeDate(const WorkdayTask *changed) const;

    // The queries above over any list, for a copy taken at one moment.
    static QList<WorkdayTask> openTasks(const QList<WorkdayTask> &tasks);
    static QList<WorkdayTask> completedOn(const QList<WorkdayTask> &tasks, const QDate &day);
    static QList<WorkdayTask> stoppedOn(const QList<WorkdayTask> &tasks, const QDate &day);

    // CR LF and CR become LF, every line and the whole text trimmed.
    static QString clean(const QString &text);
    // The task key: cleaned, white space runs as one blank, lower case.
    static QString normalized(const QString &text);
    // Today at the hour and minute of a "h:mm a" text, seconds 0.
    static std::optional<QDateTime> dateToday(const QString &text);

private:
    // The tasks closed on earlier days, then the board's cards as tasks;
    // defined in a file of its own.
    static QList<WorkdayTask> mergedWithBoard(const QList<WorkdayTask> &tasks, const KanbanBoardSnapshot &board,
                                              BoardOrigin origin, const std::stop_token &stop);
    void load();
    void save();
    void take(const BoardMerge &merge);
    WorkdayTask *findTask(const QUuid &id);

    static qsizetype countMarked(const QList<WorkdayTask> &tasks);
    // Marks a changed task; counts it when it had none.
    void mark(WorkdayTask &task);

    UserDefaults &m_defaults;
    QString m_applicationSupportFolder;
    QList<WorkdayTask> m_tasks;
    RecordJson::ArrayEncoding<WorkdayTask> m_encoding;
    // How many tasks carry the mark: most of the time none, and then a pull
    // need not look through the list.
    qsizetype m_marked = 0;
    qint64 m_clockOffsetMs = 0;
};
