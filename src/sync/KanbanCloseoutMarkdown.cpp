/*
 * Turns one moment's work log, tasks and control state into workday board Markdown. `sources`
 * takes the snapshot (clock, current intent, both stores' full lists, control state). `inputs`
 * narrows it to the snapshot's local day, and `build` turns the result into Doing, Done and
 * Stopped card lists for `KanbanWorkdayMarkdown::render`. Every task or interval card puts one
 * visible note first, followed by metadata notes from `KanbanCardMetadata`. The calls run in that
 * order, and `build` reads only its inputs, so it can run apart from the stores.
 */
#include "sync/KanbanCloseoutMarkdown.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include <QLocale>
#include <QSet>

// Converts to local time before formatting, so a card shows the user's wall-clock time; in an
// English locale 13:05 local becomes "1:05 PM".
QString KanbanCloseoutMarkdown::clockTime(const QDateTime &instant)
{
    return QLocale::system().toString(instant.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

KanbanCloseoutInputs KanbanCloseoutMarkdown::inputs(const std::optional<QString> &currentIntent,
                                                    const WorkLogStore &workLog, const WorkdayTaskStore &tasks,
                                                    const KanbanControlSettings &control)
{
    // Both overloads share one filtering path; the clock is read once, inside `sources`.
    return inputs(sources(currentIntent, workLog, tasks, control));
}

KanbanWorkdaySources KanbanCloseoutMarkdown::sources(const std::optional<QString> &currentIntent,
                                                     const WorkLogStore &workLog, const WorkdayTaskStore &tasks,
                                                     const KanbanControlSettings &control)
{
    // "Now" is fixed here, so every later "today" comes from this moment and not from when
    // `inputs` or `build` happen to run.
    return {Clock::now(), currentIntent, workLog.entries(), tasks.tasks(), control.current()};
}

KanbanCloseoutInputs KanbanCloseoutMarkdown::inputs(const KanbanWorkdaySources &sources)
{
    // One local date serves every day filter below, so entries, completed tasks and stopped tasks
    // agree on the day even if this runs after midnight.
    const QDate today = sources.now.toLocalTime().date();
    KanbanCloseoutInputs in;
    in.now = sources.now;
    in.currentIntent = sources.currentIntent;
    in.openTasks = WorkdayTaskStore::openTasks(sources.tasks);
    in.todayEntries = WorkLogStore::entriesOn(sources.entries, today);
    // Taken from today's entries only, so an earlier day's intent never becomes a fallback Doing
    // title.
    in.lastTodayIntent = WorkLogStore::lastIntentOf(in.todayEntries);
    in.completedToday = WorkdayTaskStore::completedOn(sources.tasks, today);
    in.stoppedToday = WorkdayTaskStore::stoppedOn(sources.tasks, today);
    in.control = sources.control;
    return in;
}

QString KanbanCloseoutMarkdown::build(const KanbanCloseoutInputs &in, std::stop_token stop)
{
    const QString title =
        QStringLiteral("Quillfen Workday \u2014 ") + in.now.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    QStringList fallbackTitles;
    // The current intent goes before the last logged one; when they match, deduplication keeps a
    // single "Current focus" card.
    if (in.currentIntent)
        fallbackTitles << *in.currentIntent;
    if (in.lastTodayIntent)
        fallbackTitles << *in.lastTodayIntent;
    const QList<KanbanCard> doing = doingCards(in.openTasks, fallbackTitles);
    // A stop seen here gives an empty string; a later stop is left to `render`.
    if (stop.stop_requested())
        return {};
    return KanbanWorkdayMarkdown::render(title, doing, doneCards(in.todayEntries, in.completedToday),
                                         stoppedCards(in.stoppedToday), in.control, stop);
}

QList<KanbanCard> KanbanCloseoutMarkdown::doingCards(const QList<WorkdayTask> &openTasks,
                                                     const QStringList &fallbackTitles)
{
    QList<KanbanCard> cards;
    // Open tasks take precedence: the fallback titles are used only when no task is open, and
    // empty fallback titles are skipped.
    if (!openTasks.isEmpty()) {
        for (const WorkdayTask &task : openTasks)
            cards.append({task.title, taskNotes(task, QStringLiteral("Created at ") + clockTime(task.createdAt))});
    } else {
        for (const QString &title : fallbackTitles) {
            if (!title.isEmpty())
                cards.append({title, {QStringLiteral("Current focus")}});
        }
    }
    return deduplicatedByTitle(cards);
}

QList<KanbanCard> KanbanCloseoutMarkdown::doneCards(const QList<WorkLogEntry> &entries,
                                                    const QList<WorkdayTask> &completedTasks)
{
    QList<KanbanCard> taskCards;
    for (const WorkdayTask &task : completedTasks) {
        const QString note = QStringLiteral("Completed at ") + clockTime(task.completedAt.value_or(task.createdAt));
        taskCards.append({task.title, taskNotes(task, note)});
    }
    // Task cards are deduplicated among themselves only; interval cards are appended afterwards
    // unchecked, so an interval may share a title with a task or with another interval.
    QList<KanbanCard> cards = deduplicatedByTitle(taskCards);
    for (const WorkLogEntry &entry : entries) {
        QString title = QStringLiteral("Focus interval");
        // Title choice: a non-empty reflection, else a non-empty intent, else "Focus interval".
        if (entry.reflection && !entry.reflection->isEmpty())
            title = *entry.reflection;
        else if (entry.intent && !entry.intent->isEmpty())
            title = *entry.intent;
        // Anything under two minutes shows as 1; otherwise whole minutes rounded down: 0 s or 119
        // s gives 1, 150 s gives 2, 3599 s gives 59.
        const qint64 minutes = entry.durationSeconds < 120 ? 1 : entry.durationSeconds / 60;
        const QString note =
            QStringLiteral("%1m %2 at %3")
                .arg(minutes)
                .arg(entry.completed ? QStringLiteral("completed") : QStringLiteral("partial"), clockTime(entry.date));
        cards.append({title, entryNotes(entry, note)});
    }
    return cards;
}

QList<KanbanCard> KanbanCloseoutMarkdown::stoppedCards(const QList<WorkdayTask> &tasks)
{
    QList<KanbanCard> cards;
    for (const WorkdayTask &task : tasks) {
        const QString note = QStringLiteral("Stopped at ") + clockTime(task.stoppedAt.value_or(task.createdAt));
        cards.append({task.title, taskNotes(task, note)});
    }
    return deduplicatedByTitle(cards);
}

QStringList KanbanCloseoutMarkdown::taskNotes(const WorkdayTask &task, const QString &visibleNote)
{
    // The "updated" marker takes the first set of updatedAt, completedAt, stoppedAt, falling back
    // to createdAt.
    const QDateTime updated = task.updatedAt     ? *task.updatedAt
                              : task.completedAt ? *task.completedAt
                              : task.stoppedAt   ? *task.stoppedAt
                                                 : task.createdAt;
    QStringList notes = {visibleNote, KanbanCardMetadata::note(u"id", task.id),
                         KanbanCardMetadata::note(u"task-created-at", task.createdAt),
                         KanbanCardMetadata::note(u"updated", updated)};
    // The completion and stop markers appear only when those times are set.
    if (task.completedAt)
        notes << KanbanCardMetadata::note(u"task-completed-at", *task.completedAt);
    if (task.stoppedAt)
        notes << KanbanCardMetadata::note(u"task-stopped-at", *task.stoppedAt);
    return notes;
}

QStringList KanbanCloseoutMarkdown::entryNotes(const WorkLogEntry &entry, const QString &visibleNote)
{
    // Always the visible note plus four metadata notes, in this order.
    return {visibleNote, KanbanCardMetadata::note(u"entry-id", entry.id),
            KanbanCardMetadata::note(u"entry-date", entry.date),
            KanbanCardMetadata::entryDurationSecondsNote(entry.durationSeconds),
            KanbanCardMetadata::entryCompletedNote(entry.completed)};
}

QList<KanbanCard> KanbanCloseoutMarkdown::deduplicatedByTitle(const QList<KanbanCard> &cards)
{
    QList<KanbanCard> kept;
    QSet<QString> seen;
    for (const KanbanCard &card : cards) {
        // Trimmed and lower-cased, so " Write Report" and "write report " collapse and the earlier
        // card stays; all empty titles share one key, and the input order is kept.
        QString key = card.title.trimmed().toLower();
        if (seen.contains(key))
            continue;
        seen.insert(std::move(key));
        kept.append(card);
    }
    return kept;
}
