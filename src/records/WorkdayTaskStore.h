#pragma once

#include "kanban/KanbanBoardSnapshot.h"
#include "records/WorkdayTask.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class UserDefaults;

// The workday tasks: kept whole in the user defaults as JSON after every
// change; closed tasks go 14 days after they were closed. Main thread only.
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

    // The board is the authority for open tasks and tasks closed today: keeps
    // the tasks closed on earlier days and rebuilds the rest from the cards.
    void applyRemoteBoard(const KanbanBoardSnapshot &board);

    // CR LF and CR become LF, every line and the whole text trimmed.
    static QString clean(const QString &text);
    // The task key: cleaned, white space runs as one blank, lower case.
    static QString normalized(const QString &text);
    // Today at the hour and minute of a "h:mm a" text, seconds 0.
    static std::optional<QDateTime> dateToday(const QString &text);

private:
    // Also used by the board merge, defined in a file of its own.
    void load();
    void save();
    WorkdayTask *findTask(const QUuid &id);

    UserDefaults &m_defaults;
    QString m_applicationSupportFolder;
    QList<WorkdayTask> m_tasks;
};
