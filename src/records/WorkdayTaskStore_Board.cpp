#include "records/WorkdayTaskStore.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "records/RecordDates.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace
{

// The first note that begins with one of the prefixes and whose rest reads as
// a time of day today.
std::optional<QDateTime> dateFromNotes(const QStringList &notes, const QStringList &prefixes)
{
    for (const QString &note : notes) {
        for (const QString &prefix : prefixes) {
            if (!note.startsWith(prefix))
                continue;
            if (auto date = WorkdayTaskStore::dateToday(note.mid(prefix.size()).trimmed()))
                return date;
        }
    }
    return std::nullopt;
}

// The first note whose text after its last " at " reads as a time of day today.
std::optional<QDateTime> dateFromTrailingAt(const QStringList &notes)
{
    for (const QString &note : notes) {
        const qsizetype at = note.lastIndexOf(QLatin1String(" at "), -1, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        if (auto date = WorkdayTaskStore::dateToday(note.mid(at + 4).trimmed()))
            return date;
    }
    return std::nullopt;
}

// The first of the readings that gives a date.
template <typename... Readers> std::optional<QDateTime> firstDate(Readers... readers)
{
    std::optional<QDateTime> date;
    ((date = date ? date : readers()), ...);
    return date;
}

bool closedToday(const WorkdayTask &t)
{
    return (t.completedAt && RecordDates::isToday(*t.completedAt)) ||
           (t.stoppedAt && RecordDates::isToday(*t.stoppedAt));
}

} // namespace

namespace
{

// To the millisecond, as the board writes dates.
bool later(const QDateTime &a, const QDateTime &b)
{
    return b.msecsTo(a) > 0;
}

enum class Column { doing, done, stopped };

bool inColumn(const WorkdayTask &t, Column column)
{
    switch (column) {
    case Column::doing:
        return t.isOpen();
    case Column::done:
        return t.isCompleted();
    case Column::stopped:
        return t.isStopped();
    }
    return false;
}

} // namespace

QList<WorkdayTask> WorkdayTaskStore::mergedWithBoard(const QList<WorkdayTask> &preMerge,
                                                     const KanbanBoardSnapshot &board, BoardOrigin origin,
                                                     const std::stop_token &stop)
{
    const QDate today = Clock::now().toLocalTime().date();
    QList<WorkdayTask> kept;
    // The first task of the list with each id and each key, looked up once per
    // card. Tasks closed on earlier days are found by id only: a title is
    // used again on another day for another task.
    QHash<QUuid, qsizetype> byID;
    QHash<QString, qsizetype> byKey;
    byID.reserve(preMerge.size());
    byKey.reserve(preMerge.size());
    QSet<QUuid> keptIDs;
    for (qsizetype i = 0; i < preMerge.size(); ++i) {
        const WorkdayTask &t = preMerge.at(i);
        if (!byID.contains(t.id))
            byID.insert(t.id, i);
        if (!t.isOpen() && !closedToday(t)) {
            kept.append(t);
            keptIDs.insert(t.id);
        } else if (QString k = normalized(t.title); !byKey.contains(k)) {
            byKey.insert(std::move(k), i);
        }
    }
    QList<WorkdayTask> accepted;
    QSet<QString> seenKeys;
    // Local tasks that a card stood for, and ids of cards closed on earlier days.
    QSet<QUuid> placed;
    QSet<QUuid> earlierIDs;

    // A closed date is read only for a card that becomes a task.
    using ClosedDate = std::optional<QDateTime> (*)(const KanbanCard &, const KanbanCardMetadata::Markers &);
    const auto append = [&](const KanbanCard &card, Column column, ClosedDate closedDate) {
        if (stop.stop_requested())
            return;
        const KanbanCardMetadata::Markers markers = KanbanCardMetadata::markers(card.notes, false);
        if (markers.isWorkLogEntry())
            return;
        const QString t = clean(card.title);
        if (t.isEmpty())
            return;
        const QString k = normalized(t);
        const std::optional<QDateTime> closedAt = closedDate ? closedDate(card, markers) : std::nullopt;
        // A card closed on an earlier day is that day's task: it matches by
        // id only and leaves today's task of the same title alone.
        const bool earlier = closedAt && closedAt->toLocalTime().date() < today;
        if (!earlier && seenKeys.contains(k))
            return;
        const std::optional<QUuid> cardID = markers.id;
        if (earlier && cardID && earlierIDs.contains(*cardID))
            return;
        const WorkdayTask *existing = nullptr;
        if (cardID) {
            if (const auto found = byID.constFind(*cardID); found != byID.cend())
                existing = &preMerge.at(*found);
        }
        if (!existing && !earlier) {
            if (const auto found = byKey.constFind(k); found != byKey.cend())
                existing = &preMerge.at(*found);
        }
        if (existing && placed.contains(existing->id))
            return;
        if (existing && !keptIDs.contains(existing->id)) {
            // The later change wins. A local one the board lacks or holds in
            // an older state stands and goes to the board again; one the
            // board was read back holding is confirmed there.
            const QDateTime localChange = existing->updatedAt.value_or(existing->createdAt);
            const std::optional<QDateTime> &cardChange = markers.updated;
            const bool cardLater = cardChange && later(*cardChange, localChange);
            const bool localLater = cardChange && later(localChange, *cardChange);
            const bool same = cardChange && !cardLater && !localLater && inColumn(*existing, column);
            if (localLater || same || (!cardChange && existing->pendingPush)) {
                placed.insert(existing->id);
                seenKeys.insert(k);
                WorkdayTask standing = *existing;
                if (same)
                    standing.title = t;
                if (localLater)
                    standing.pendingPush = true;
                else if (same && origin == BoardOrigin::pulled)
                    standing.pendingPush = false;
                accepted.append(standing);
                return;
            }
            placed.insert(existing->id);
        }
        const std::optional<QDateTime> completedAt = column == Column::done ? closedAt : std::nullopt;
        const std::optional<QDateTime> stoppedAt = column == Column::stopped ? closedAt : std::nullopt;
        if (existing && keptIDs.contains(existing->id)) {
            // A task closed on an earlier day stays as it was kept: its done or
            // stopped card, which the server keeps returning, adds no copy. A
            // doing card reopens it, in its place, so no two tasks share an id.
            if (completedAt || stoppedAt)
                return;
            const QUuid reopened = existing->id;
            kept.removeIf([&](const WorkdayTask &task) { return task.id == reopened; });
            keptIDs.remove(reopened);
            placed.insert(reopened);
        }
        if (earlier) {
            if (cardID)
                earlierIDs.insert(*cardID);
        } else {
            seenKeys.insert(k);
        }

        const QDateTime createdAt = firstDate([&] { return markers.taskCreatedAt; },
                                              [&] { return dateFromNotes(card.notes, {QStringLiteral("Created at")}); })
                                        .value_or(existing ? existing->createdAt : Clock::now());
        std::optional<QDateTime> updatedAt = markers.updated;
        if (!updatedAt)
            updatedAt = completedAt ? completedAt : stoppedAt;
        if (!updatedAt && existing)
            updatedAt = existing->updatedAt;
        if (!updatedAt)
            updatedAt = createdAt;
        const QUuid id = cardID ? *cardID : existing ? existing->id : QUuid::createUuid();
        accepted.append(WorkdayTask{id, t, createdAt, completedAt, stoppedAt, updatedAt});
    };

    for (const KanbanCard &card : board.doing)
        append(card, Column::doing, nullptr);
    for (const KanbanCard &card : board.done) {
        append(card, Column::done,
               [](const KanbanCard &c, const KanbanCardMetadata::Markers &m) -> std::optional<QDateTime> {
                   return firstDate([&] { return m.taskCompletedAt; },
                                    [&] { return dateFromNotes(c.notes, {QStringLiteral("Completed at")}); },
                                    [&] { return dateFromTrailingAt(c.notes); })
                       .value_or(Clock::now());
               });
    }
    for (const KanbanCard &card : board.stopped) {
        append(card, Column::stopped,
               [](const KanbanCard &c, const KanbanCardMetadata::Markers &m) -> std::optional<QDateTime> {
                   return firstDate([&] { return m.taskStoppedAt; },
                                    [&] { return dateFromNotes(c.notes, {QStringLiteral("Stopped at")}); },
                                    [&] { return dateFromTrailingAt(c.notes); })
                       .value_or(Clock::now());
               });
    }

    // No device removes a card: a board without one of this device's tasks
    // was written over one that had it, by a replace built on an older
    // board. The task stays and goes to the board again, unless a card of
    // its title stands for it.
    for (const WorkdayTask &t : preMerge) {
        if (placed.contains(t.id) || keptIDs.contains(t.id) || seenKeys.contains(normalized(t.title)))
            continue;
        placed.insert(t.id);
        WorkdayTask standing = t;
        standing.pendingPush = true;
        accepted.append(standing);
    }
    return kept + accepted;
}
