#pragma once

#include "kanban/KanbanCard.h"
#include "kanban/KanbanControlState.h"
#include "records/WorkLogEntry.h"
#include "records/WorkdayTask.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

class KanbanControlSettings;
class WorkLogStore;
class WorkdayTaskStore;

// What the closeout Markdown is made of, read at the moment of the call.
struct KanbanCloseoutInputs {
    QDateTime now;
    std::optional<QString> currentIntent;
    QList<WorkdayTask> openTasks; // ascending creation time
    std::optional<QString> lastTodayIntent;
    QList<WorkLogEntry> todayEntries;  // stored order
    QList<WorkdayTask> completedToday; // ascending completion time
    QList<WorkdayTask> stoppedToday;   // ascending stop time
    std::optional<KanbanControlState> control;
};

// The stores' lists and the control state of one moment. Cheap to take (the
// lists are shared, not copied) and read on any thread afterwards.
struct KanbanWorkdaySources {
    QDateTime now;
    std::optional<QString> currentIntent;
    QList<WorkLogEntry> entries;
    QList<WorkdayTask> tasks;
    std::optional<KanbanControlState> control;
};

// This device's workday as board Markdown: open tasks (or the current focus)
// in Doing, today's completed tasks and intervals in Done, today's stopped
// tasks in Stopped / Abandoned, and the stored control state. Every task and
// interval card carries the markers by which it is recognised later.
class KanbanCloseoutMarkdown
{
public:
    KanbanCloseoutMarkdown() = delete;

    // A stop requested meanwhile ends it early, with part of the Markdown.
    static QString build(const KanbanCloseoutInputs &inputs, std::stop_token stop = {});
    // Reads the inputs from the stores, the control settings and the clock.
    static KanbanCloseoutInputs inputs(const std::optional<QString> &currentIntent, const WorkLogStore &workLog,
                                       const WorkdayTaskStore &tasks, const KanbanControlSettings &control);
    static KanbanWorkdaySources sources(const std::optional<QString> &currentIntent, const WorkLogStore &workLog,
                                        const WorkdayTaskStore &tasks, const KanbanControlSettings &control);
    // The inputs of the sources' moment.
    static KanbanCloseoutInputs inputs(const KanbanWorkdaySources &sources);

    static QList<KanbanCard> doingCards(const QList<WorkdayTask> &openTasks, const QStringList &fallbackTitles);
    static QList<KanbanCard> doneCards(const QList<WorkLogEntry> &entries, const QList<WorkdayTask> &completedTasks);
    static QList<KanbanCard> stoppedCards(const QList<WorkdayTask> &tasks);
    static QStringList taskNotes(const WorkdayTask &task, const QString &visibleNote);
    static QStringList entryNotes(const WorkLogEntry &entry, const QString &visibleNote);
    // The first card of each trimmed, lower-cased title stays.
    static QList<KanbanCard> deduplicatedByTitle(const QList<KanbanCard> &cards);

    // "h:mm AP" in the user's locale and time zone.
    static QString clockTime(const QDateTime &instant);
};
