#include "kanban/KanbanWorkdayMarkdown.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

using Markers = KanbanCardMetadata::Markers;

enum class Status { doing, done, stopped };
enum class Source { remote, local };

struct Candidate {
    KanbanCard card;
    Markers markers;
    Status status;
    Source source;
    qsizetype order;
    qsizetype firstSeen;
};

// More than a millisecond apart; closer dates decide nothing.
bool clearlyLater(const QDateTime &a, const QDateTime &b)
{
    return b.msecsTo(a) > 1;
}

QString lowerUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

QStringList cardAliases(const KanbanCard &card, const Markers &m)
{
    if (m.entryID)
        return {QStringLiteral("entry:") + lowerUuid(*m.entryID)};
    if (m.isWorkLogEntry()) {
        QString alias = QStringLiteral("entry-legacy:") + KanbanText::normalized(card.title) + u'|';
        for (qsizetype i = 0; i < m.visible.size(); ++i) {
            if (i > 0)
                alias.append(u'|');
            alias.append(KanbanText::normalized(m.visible[i]));
        }
        return {alias};
    }
    QStringList aliases;
    if (m.id)
        aliases.append(QStringLiteral("id:") + lowerUuid(*m.id));
    aliases.append(QStringLiteral("title:") + KanbanText::normalized(card.title));
    return aliases;
}

// True when the newly ingested candidate wins over the stored one.
bool newWins(const Candidate &stored, const Candidate &fresh)
{
    const auto &a = stored.markers.updated;
    const auto &b = fresh.markers.updated;
    if (a && b) {
        if (clearlyLater(*a, *b))
            return false;
        if (clearlyLater(*b, *a))
            return true;
    }
    if ((stored.status == Status::doing) != (fresh.status == Status::doing))
        return stored.status == Status::doing;
    if (bool(a) != bool(b))
        return bool(b);
    if (stored.source != fresh.source)
        return fresh.source == Source::local;
    return fresh.firstSeen > stored.firstSeen;
}

template <typename T>
const std::optional<T> &either(const std::optional<T> &winner, const std::optional<T> &other)
{
    return winner ? winner : other;
}

QStringList mergedNotes(const Markers &winner, const Markers &other)
{
    QStringList notes;
    notes.reserve(winner.visible.size() + other.visible.size() + 5);
    QSet<QString> seen;
    for (const Markers *m : {&winner, &other}) {
        for (const QString &n : m->visible) {
            QString key = KanbanText::normalized(n);
            if (seen.contains(key))
                continue;
            seen.insert(std::move(key));
            notes.append(n);
        }
    }
    const auto uuidNote = [&notes](QStringView name, const std::optional<QUuid> &id) {
        if (id)
            notes.append(KanbanCardMetadata::note(name, KanbanCardMetadata::uuidText(*id)));
    };
    const auto dateNote = [&notes](QStringView name, const std::optional<QDateTime> &date) {
        if (date)
            notes.append(KanbanCardMetadata::note(name, KanbanCardMetadata::dateText(*date)));
    };
    if (winner.isWorkLogEntry() || other.isWorkLogEntry()) {
        uuidNote(u"entry-id", either(winner.entryID, other.entryID));
        dateNote(u"entry-date", either(winner.entryDate, other.entryDate));
        if (const auto &seconds = either(winner.entryDurationSeconds, other.entryDurationSeconds))
            notes.append(KanbanCardMetadata::entryDurationSecondsNote(*seconds));
        if (const auto &completed = either(winner.entryCompleted, other.entryCompleted))
            notes.append(KanbanCardMetadata::entryCompletedNote(*completed));
        return notes;
    }
    uuidNote(u"id", either(winner.id, other.id));
    dateNote(u"task-created-at", either(winner.taskCreatedAt, other.taskCreatedAt));
    dateNote(u"task-completed-at", either(winner.taskCompletedAt, other.taskCompletedAt));
    dateNote(u"task-stopped-at", either(winner.taskStoppedAt, other.taskStoppedAt));
    std::optional<QDateTime> updated = either(winner.updated, other.updated);
    if (winner.updated && other.updated && *other.updated > *winner.updated)
        updated = other.updated;
    dateNote(u"updated", updated);
    return notes;
}

class Merger {
public:
    void ingest(const QList<KanbanCard> &cards, Status status, Source source)
    {
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const KanbanCard &card = cards[i];
            Candidate fresh{card, KanbanCardMetadata::markers(card.notes), status, source, i, m_counter++};
            const QStringList aliases = cardAliases(card, fresh.markers);
            QString key = aliases.first();
            for (const QString &alias : aliases) {
                const auto found = m_aliases.constFind(alias);
                if (found != m_aliases.cend()) {
                    key = *found;
                    break;
                }
            }
            auto existing = m_candidates.find(key);
            if (existing == m_candidates.end()) {
                m_candidates.insert(key, std::move(fresh));
            } else {
                Candidate &stored = *existing;
                const bool freshWins = newWins(stored, fresh);
                const Candidate &winner = freshWins ? fresh : stored;
                const Candidate &loser = freshWins ? stored : fresh;
                KanbanCard joined{winner.card.title, mergedNotes(winner.markers, loser.markers)};
                Markers joinedMarkers = KanbanCardMetadata::markers(joined.notes);
                const qsizetype firstSeen = std::min(stored.firstSeen, fresh.firstSeen);
                stored = Candidate{std::move(joined), std::move(joinedMarkers), winner.status,
                                   winner.source,     winner.order,           firstSeen};
            }
            for (const QString &alias : aliases)
                m_aliases.insert(alias, key);
        }
    }

    QList<KanbanCard> sortedCards(Status status) const
    {
        std::vector<const Candidate *> picked;
        for (const Candidate &c : m_candidates) {
            if (c.status == status)
                picked.push_back(&c);
        }
        std::sort(picked.begin(), picked.end(), [](const Candidate *a, const Candidate *b) {
            if (a->source != b->source)
                return a->source == Source::remote;
            return a->order < b->order;
        });
        QList<KanbanCard> cards;
        cards.reserve(qsizetype(picked.size()));
        for (const Candidate *c : picked)
            cards.append(c->card);
        return cards;
    }

private:
    qsizetype m_counter = 0;
    QHash<QString, QString> m_aliases;
    QHash<QString, Candidate> m_candidates;
};

} // namespace

KanbanBoardSnapshot KanbanWorkdayMarkdown::merge(const KanbanBoardSnapshot &local, const KanbanBoardSnapshot &remote)
{
    Merger merger;
    merger.ingest(remote.doing, Status::doing, Source::remote);
    merger.ingest(remote.done, Status::done, Source::remote);
    merger.ingest(remote.stopped, Status::stopped, Source::remote);
    merger.ingest(local.doing, Status::doing, Source::local);
    merger.ingest(local.done, Status::done, Source::local);
    merger.ingest(local.stopped, Status::stopped, Source::local);

    KanbanBoardSnapshot merged;
    merged.doing = merger.sortedCards(Status::doing);
    merged.done = merger.sortedCards(Status::done);
    merged.stopped = merger.sortedCards(Status::stopped);
    merged.control = preferredControl(local.control, remote.control);
    return merged;
}

std::optional<KanbanControlState> KanbanWorkdayMarkdown::preferredControl(const std::optional<KanbanControlState> &local,
                                                                          const std::optional<KanbanControlState> &remote)
{
    if (!local || !remote)
        return local ? local : remote;
    if (clearlyLater(remote->issuedAt, local->issuedAt))
        return remote;
    return local;
}
