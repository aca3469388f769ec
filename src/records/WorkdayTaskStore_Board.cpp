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

QList<WorkdayTask> WorkdayTaskStore::mergedWithBoard(const QList<WorkdayTask> &preMerge,
                                                     const KanbanBoardSnapshot &board)
{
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
    // Marked tasks that a card stood for.
    QSet<QUuid> placed;

    // A closed date is read only for a card that becomes a task.
    using ClosedDate = std::optional<QDateTime> (*)(const KanbanCard &, const KanbanCardMetadata::Markers &);
    const auto append = [&](const KanbanCard &card, ClosedDate completedDate, ClosedDate stoppedDate) {
        const KanbanCardMetadata::Markers markers = KanbanCardMetadata::markers(card.notes, false);
        if (markers.isWorkLogEntry())
            return;
        const QString t = clean(card.title);
        if (t.isEmpty())
            return;
        const QString k = normalized(t);
        if (seenKeys.contains(k))
            return;

        const std::optional<QUuid> cardID = markers.id;
        const WorkdayTask *existing = nullptr;
        if (cardID) {
            if (const auto found = byID.constFind(*cardID); found != byID.cend())
                existing = &preMerge.at(*found);
        }
        if (!existing) {
            if (const auto found = byKey.constFind(k); found != byKey.cend())
                existing = &preMerge.at(*found);
        }
        if (existing && existing->pendingPush) {
            // A change the board has not taken yet stands, unless the card
            // was changed later elsewhere (the board merge decides alike).
            const QDateTime localChange = existing->updatedAt.value_or(existing->createdAt);
            const bool changedLater = markers.updated && localChange.msecsTo(*markers.updated) > 1;
            if (!changedLater) {
                if (placed.contains(existing->id))
                    return;
                placed.insert(existing->id);
                seenKeys.insert(k);
                if (!keptIDs.contains(existing->id))
                    accepted.append(*existing);
                return;
            }
            placed.insert(existing->id);
        }
        const std::optional<QDateTime> completedAt = completedDate ? completedDate(card, markers) : std::nullopt;
        const std::optional<QDateTime> stoppedAt = stoppedDate ? stoppedDate(card, markers) : std::nullopt;
        if (existing && keptIDs.contains(existing->id)) {
            // A task closed on an earlier day stays as it was kept: its done or
            // stopped card, which the server keeps returning, adds no copy. A
            // doing card reopens it, in its place, so no two tasks share an id.
            if (completedAt || stoppedAt)
                return;
            const QUuid reopened = existing->id;
            kept.removeIf([&](const WorkdayTask &task) { return task.id == reopened; });
            keptIDs.remove(reopened);
        }
        seenKeys.insert(k);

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
        append(card, nullptr, nullptr);
    for (const KanbanCard &card : board.done) {
        append(
            card,
            [](const KanbanCard &c, const KanbanCardMetadata::Markers &m) -> std::optional<QDateTime> {
                return firstDate([&] { return m.taskCompletedAt; },
                                 [&] { return dateFromNotes(c.notes, {QStringLiteral("Completed at")}); },
                                 [&] { return dateFromTrailingAt(c.notes); })
                    .value_or(Clock::now());
            },
            nullptr);
    }
    for (const KanbanCard &card : board.stopped) {
        append(card, nullptr,
               [](const KanbanCard &c, const KanbanCardMetadata::Markers &m) -> std::optional<QDateTime> {
                   return firstDate([&] { return m.taskStoppedAt; },
                                    [&] { return dateFromNotes(c.notes, {QStringLiteral("Stopped at")}); },
                                    [&] { return dateFromTrailingAt(c.notes); })
                       .value_or(Clock::now());
               });
    }

    // Marked tasks that the board lacks are kept: the next push brings them.
    for (const WorkdayTask &t : preMerge) {
        if (t.pendingPush && !placed.contains(t.id) && !keptIDs.contains(t.id)) {
            placed.insert(t.id);
            accepted.append(t);
        }
    }
    return kept + accepted;
}
