/*
 * Keeps the workday's tasks in the user defaults and tracks which carry a change not yet pushed to
 * the board. Each change stamps the task through changeDate, marks it and saves the whole list.
 * m_marked counts the marked tasks so hasPendingPush and confirmPushed can return early, and each
 * path that replaces or drops tasks recounts it. A push is confirmed per task only when the pushed
 * copy still matches the stored one. Board merges run over a list of one moment on any thread;
 * take installs the tasks, encoding and count only when the merge changed the list.
 */
#include "records/WorkdayTaskStore.h"

#include "core/Clock.h"
#include "platform/StandardLocations.h"
#include "platform/UserDefaults.h"
#include "records/RecordDates.h"
#include "records/UnreadableRecords.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace
{

QDateTime now()
{
    return Clock::now();
}

template <typename Keep, typename SortDate>
QList<WorkdayTask> query(const QList<WorkdayTask> &tasks, Keep keep, SortDate sortDate)
{
    QList<WorkdayTask> result;
    for (const WorkdayTask &t : tasks)
        if (keep(t))
            result.append(t);
    std::stable_sort(result.begin(), result.end(),
                     [&](const WorkdayTask &a, const WorkdayTask &b) { return sortDate(a) < sortDate(b); });
    return result;
}

} // namespace

WorkdayTaskStore &WorkdayTaskStore::shared()
{
    static WorkdayTaskStore store(UserDefaults::standard(), StandardLocations::applicationSupport());
    return store;
}

WorkdayTaskStore::WorkdayTaskStore(UserDefaults &defaults, const QString &applicationSupportFolder)
    : m_defaults(defaults), m_applicationSupportFolder(applicationSupportFolder)
{
    load();
}

void WorkdayTaskStore::load()
{
    m_tasks = UnreadableRecords::loadStoredList<WorkdayTask>(
        m_defaults, key, m_applicationSupportFolder, QStringLiteral("workdayTasks"), QStringLiteral("workday tasks"));
    clearOldClosed();
    // Recounted because the list was just replaced, whatever clearOldClosed dropped.
    m_marked = countMarked(m_tasks);
}

QDateTime WorkdayTaskStore::changeDate(const WorkdayTask *changed) const
{
    // Two milliseconds after the task's last change: the board merge takes
    // dates a millisecond apart for the same.
    QDateTime at = now().addMSecs(m_clockOffsetMs);
    if (changed) {
        // Counted from createdAt when the task was never updated: last change at 10:00:00.000 and
        // the offset now at 09:59:59.500 gives 10:00:00.002.
        const QDateTime last = changed->updatedAt.value_or(changed->createdAt).addMSecs(2);
        if (at < last)
            at = last;
    }
    return at;
}

qsizetype WorkdayTaskStore::countMarked(const QList<WorkdayTask> &tasks)
{
    return std::count_if(tasks.cbegin(), tasks.cend(), [](const WorkdayTask &t) { return t.pendingPush; });
}

void WorkdayTaskStore::mark(WorkdayTask &task)
{
    // Counts only a change from unmarked, so marking twice counts once.
    if (!task.pendingPush)
        ++m_marked;
    task.pendingPush = true;
}

void WorkdayTaskStore::save()
{
    m_defaults.setData(key, m_encoding.encode(m_tasks));
}

WorkdayTask *WorkdayTaskStore::findTask(const QUuid &id)
{
    // The first task with the id, or null.
    for (WorkdayTask &t : m_tasks)
        if (t.id == id)
            return &t;
    return nullptr;
}

QList<WorkdayTask> WorkdayTaskStore::openTasks(const QList<WorkdayTask> &tasks)
{
    return query(
        tasks, [](const WorkdayTask &t) { return t.isOpen(); }, [](const WorkdayTask &t) { return t.createdAt; });
}

QList<WorkdayTask> WorkdayTaskStore::completedOn(const QList<WorkdayTask> &tasks, const QDate &day)
{
    return query(
        tasks, [&](const WorkdayTask &t) { return t.completedAt && t.completedAt->toLocalTime().date() == day; },
        [](const WorkdayTask &t) { return *t.completedAt; });
}

QList<WorkdayTask> WorkdayTaskStore::stoppedOn(const QList<WorkdayTask> &tasks, const QDate &day)
{
    return query(
        tasks, [&](const WorkdayTask &t) { return t.stoppedAt && t.stoppedAt->toLocalTime().date() == day; },
        [](const WorkdayTask &t) { return *t.stoppedAt; });
}

QList<WorkdayTask> WorkdayTaskStore::openTasks() const
{
    return openTasks(m_tasks);
}

QList<WorkdayTask> WorkdayTaskStore::completedToday() const
{
    return completedOn(m_tasks, now().toLocalTime().date());
}

QList<WorkdayTask> WorkdayTaskStore::stoppedToday() const
{
    return stoppedOn(m_tasks, now().toLocalTime().date());
}

std::optional<WorkdayTask> WorkdayTaskStore::addPlanned(const QString &text)
{
    const QString title = clean(text);
    // Text of white space only cleans to empty and adds nothing.
    if (title.isEmpty())
        return std::nullopt;
    const QString k = normalized(title);
    for (const WorkdayTask &t : m_tasks)
        if (t.isOpen() && normalized(t.title) == k)
            return t;
    const QDateTime at = changeDate(nullptr);
    // Created and updated at one date, and marked, as no board has it yet.
    WorkdayTask task{QUuid::createUuid(), title, at, std::nullopt, std::nullopt, at, true};
    m_tasks.append(task);
    ++m_marked;
    save();
    return task;
}

std::optional<WorkdayTask> WorkdayTaskStore::addDone(const QString &text)
{
    const QString title = clean(text);
    if (title.isEmpty())
        return std::nullopt;
    const QString k = normalized(title);
    for (WorkdayTask &t : m_tasks) {
        // An open task with the same words is completed rather than added again.
        if (t.isOpen() && normalized(t.title) == k) {
            const QDateTime at = changeDate(&t);
            t.completedAt = at;
            t.stoppedAt.reset();
            t.updatedAt = at;
            mark(t);
            const WorkdayTask changed = t;
            save();
            return changed;
        }
    }
    // A task already completed today under the same words is returned as it is; one completed on
    // an earlier day does not count.
    for (const WorkdayTask &t : completedToday())
        if (normalized(t.title) == k)
            return t;
    const QDateTime at = changeDate(nullptr);
    WorkdayTask task{QUuid::createUuid(), title, at, at, std::nullopt, at, true};
    m_tasks.append(task);
    ++m_marked;
    save();
    return task;
}

void WorkdayTaskStore::setCompleted(const QUuid &id, bool completed)
{
    WorkdayTask *t = findTask(id);
    // An unknown id changes nothing.
    if (!t)
        return;
    const QDateTime at = changeDate(t);
    if (completed) {
        t->completedAt = at;
        t->stoppedAt.reset();
    } else {
        // stoppedAt is kept, so a stopped task stays stopped and a completed one becomes open.
        t->completedAt.reset();
    }
    t->updatedAt = at;
    mark(*t);
    save();
}

void WorkdayTaskStore::stop(const QUuid &id)
{
    WorkdayTask *t = findTask(id);
    if (!t)
        return;
    const QDateTime at = changeDate(t);
    // Stopping clears completion so that isStopped holds.
    t->completedAt.reset();
    t->stoppedAt = at;
    t->updatedAt = at;
    mark(*t);
    save();
}

namespace
{

// What the closeout of `day` carries: the open tasks and those closed that day.
bool onBoardOf(const WorkdayTask &t, const QDate &day)
{
    // Open tasks always; a task completed yesterday is not on today's board.
    return t.isOpen() || (t.completedAt && t.completedAt->toLocalTime().date() == day) ||
           (t.stoppedAt && t.stoppedAt->toLocalTime().date() == day);
}

} // namespace

bool WorkdayTaskStore::hasPendingPush() const
{
    // The count spares the scan when nothing is marked; a marked task off today's board does not
    // count.
    if (m_marked == 0)
        return false;
    const QDate today = now().toLocalTime().date();
    return std::any_of(m_tasks.cbegin(), m_tasks.cend(),
                       [&](const WorkdayTask &t) { return t.pendingPush && onBoardOf(t, today); });
}

void WorkdayTaskStore::markForPush()
{
    const QDate today = now().toLocalTime().date();
    bool changed = false;
    for (WorkdayTask &t : m_tasks) {
        // Marks each task on today's board that is not marked yet, so the next push sends them
        // all.
        if (!t.pendingPush && onBoardOf(t, today)) {
            mark(t);
            changed = true;
        }
    }
    if (changed)
        save();
}

void WorkdayTaskStore::confirmPushed(const QList<WorkdayTask> &pushed, const QDate &day)
{
    if (m_marked == 0)
        return;
    // Points into pushed, valid for this call only.
    QHash<QUuid, const WorkdayTask *> sent;
    for (const WorkdayTask &t : pushed)
        if (t.pendingPush && onBoardOf(t, day))
            sent.insert(t.id, &t);
    if (sent.isEmpty())
        return;
    bool changed = false;
    for (WorkdayTask &t : m_tasks) {
        // A task changed again since the push took it stays marked.
        const auto it = sent.constFind(t.id);
        // Compared with the copy that was pushed, ignoring the mark.
        if (t.pendingPush && it != sent.cend() && t.sameContent(**it)) {
            t.pendingPush = false;
            --m_marked;
            changed = true;
        }
    }
    if (changed)
        save();
}

namespace
{

// Tasks closed before the same clock time 14 calendar days ago.
qsizetype dropOldClosed(QList<WorkdayTask> &tasks)
{
    // Same clock time fourteen calendar days back.
    const QDateTime cutoff = RecordDates::calendarDaysBefore(now(), 14);
    return tasks.removeIf([&](const WorkdayTask &t) {
        // A completed task goes by completedAt even when stoppedAt is set; open tasks are never
        // dropped.
        if (t.completedAt)
            return *t.completedAt < cutoff;
        return t.stoppedAt && *t.stoppedAt < cutoff;
    });
}

} // namespace

void WorkdayTaskStore::clearOldClosed()
{
    if (dropOldClosed(m_tasks) > 0) {
        // Dropped tasks may have been marked.
        m_marked = countMarked(m_tasks);
        save();
    }
}

WorkdayTaskStore::BoardMerge WorkdayTaskStore::mergeBoard(const QList<WorkdayTask> &basis,
                                                          const KanbanBoardSnapshot &board, BoardOrigin origin,
                                                          std::stop_token stop)
{
    // The merge works on basis and may be cut short by stop.
    BoardMerge merge{basis, mergedWithBoard(basis, board, origin, stop), {}};
    merge.origin = origin;
    if (stop.stop_requested())
        return merge;
    // Retention holds for the merged list too, so closed board tasks past it are not kept.
    dropOldClosed(merge.tasks);
    // An unchanged list is not written again.
    if (merge.tasks != basis)
        merge.stored = merge.encoding.encode(merge.tasks);
    // Counted here so take can install it without a scan.
    merge.marked = countMarked(merge.tasks);
    return merge;
}

void WorkdayTaskStore::applyRemoteBoard(const KanbanBoardSnapshot &board, BoardOrigin origin)
{
    take(mergeBoard(m_tasks, board, origin));
}

void WorkdayTaskStore::applyBoardMerge(const BoardMerge &merge, const KanbanBoardSnapshot &board)
{
    // Shared means untouched since the merge's moment: any change copies first.
    if (isBasisOf(merge))
        take(merge);
    else
        applyRemoteBoard(board, merge.origin);
}

void WorkdayTaskStore::take(const BoardMerge &merge)
{
    if (merge.stored.isNull())
        return;
    m_tasks = merge.tasks;
    // The store's previous encoding goes back in merge.replaced.
    merge.replaced = std::exchange(m_encoding, merge.encoding);
    m_marked = merge.marked;
    m_defaults.setData(key, merge.stored);
}

QString WorkdayTaskStore::clean(const QString &text)
{
    QString unified = text;
    // "\r\n" goes first so it becomes one break, not two: "a \r\n b\r" cleans to "a\nb".
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = unified.split(u'\n');
    for (QString &line : lines)
        line = line.trimmed();
    // Empty lines at either end go; empty lines inside stay.
    return lines.join(u'\n').trimmed();
}

QString WorkdayTaskStore::normalized(const QString &text)
{
    // Cleaning only drops or turns white space into line breaks, so the words
    // of the cleaned text are those of the text itself.
    return text.simplified().toLower();
}

std::optional<QDateTime> WorkdayTaskStore::dateToday(const QString &text)
{
    return RecordDates::dateToday(text);
}
