#include "records/WorkdayTaskStore.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "records/RecordDates.h"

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

void WorkdayTaskStore::applyRemoteBoard(const KanbanBoardSnapshot &board)
{
    const QList<WorkdayTask> preMerge = m_tasks;
    QList<WorkdayTask> kept;
    for (const WorkdayTask &t : preMerge) {
        if (!t.isOpen() && !closedToday(t))
            kept.append(t);
    }
    QList<WorkdayTask> accepted;
    QSet<QString> seenKeys;

    const auto isKept = [&kept](const WorkdayTask &t) {
        return std::any_of(kept.cbegin(), kept.cend(), [&](const WorkdayTask &k) { return k.id == t.id; });
    };

    const auto append = [&](const KanbanCard &card, const std::optional<QDateTime> &completedAt,
                            const std::optional<QDateTime> &stoppedAt) {
        if (KanbanCardMetadata::isWorkLogEntry(card))
            return;
        const QString t = clean(card.title);
        if (t.isEmpty())
            return;
        const QString k = normalized(t);
        if (seenKeys.contains(k))
            return;

        const std::optional<QUuid> cardID = KanbanCardMetadata::taskID(card.notes);
        const WorkdayTask *existing = nullptr;
        if (cardID) {
            for (const WorkdayTask &task : preMerge) {
                if (task.id == *cardID) {
                    existing = &task;
                    break;
                }
            }
        }
        if (!existing) {
            for (const WorkdayTask &task : preMerge) {
                if (normalized(task.title) == k) {
                    existing = &task;
                    break;
                }
            }
        }
        if (existing && isKept(*existing)) {
            // A task closed on an earlier day stays as it was kept: its done or
            // stopped card, which the server keeps returning, adds no copy. A
            // doing card reopens it, in its place, so no two tasks share an id.
            if (completedAt || stoppedAt)
                return;
            const QUuid reopened = existing->id;
            kept.removeIf([&](const WorkdayTask &task) { return task.id == reopened; });
        }
        seenKeys.insert(k);

        const QDateTime createdAt = firstDate([&] { return KanbanCardMetadata::taskCreatedAt(card.notes); },
                                              [&] { return dateFromNotes(card.notes, {QStringLiteral("Created at")}); })
                                        .value_or(existing ? existing->createdAt : Clock::now());
        std::optional<QDateTime> updatedAt = KanbanCardMetadata::updatedAt(card.notes);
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
        append(card, std::nullopt, std::nullopt);
    for (const KanbanCard &card : board.done) {
        const QDateTime completedAt =
            firstDate([&] { return KanbanCardMetadata::taskCompletedAt(card.notes); },
                      [&] { return dateFromNotes(card.notes, {QStringLiteral("Completed at")}); },
                      [&] { return dateFromTrailingAt(card.notes); })
                .value_or(Clock::now());
        append(card, completedAt, std::nullopt);
    }
    for (const KanbanCard &card : board.stopped) {
        const QDateTime stoppedAt = firstDate([&] { return KanbanCardMetadata::taskStoppedAt(card.notes); },
                                              [&] { return dateFromNotes(card.notes, {QStringLiteral("Stopped at")}); },
                                              [&] { return dateFromTrailingAt(card.notes); })
                                        .value_or(Clock::now());
        append(card, std::nullopt, stoppedAt);
    }

    m_tasks = kept + accepted;
    clearOldClosed();
    save();
}
