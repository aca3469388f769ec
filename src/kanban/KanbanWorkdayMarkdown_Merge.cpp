#include "kanban/KanbanWorkdayMarkdown.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <vector>

#include <algorithm>

namespace
{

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

// More than a millisecond apart, compared to the microsecond as written;
// closer dates decide nothing.
bool clearlyLater(qint64 aMicros, qint64 bMicros)
{
    return aMicros - bMicros > 1000;
}

qint64 updatedMicros(const Markers &m)
{
    return m.updated->toMSecsSinceEpoch() * 1000 + m.updatedMicros;
}

// One identity alias of a card. The kinds keep the namespaces apart, so an
// entry never shares an alias with a task.
struct Alias {
    enum Kind { entry, entryLegacy, id, title } kind;
    QUuid uuid;
    QString text;
};

// At most two aliases: an id and a title, or a single entry alias.
struct Aliases {
    Alias items[2];
    int count = 0;
    void add(Alias a) { items[count++] = std::move(a); }
};

Aliases cardAliases(const KanbanCard &card, const Markers &m)
{
    Aliases aliases;
    if (m.entryID) {
        aliases.add({Alias::entry, *m.entryID, {}});
        return aliases;
    }
    if (m.isWorkLogEntry()) {
        QString text = KanbanText::normalized(card.title) + u'|';
        const QStringList visible = KanbanCardMetadata::visibleNotes(card.notes);
        for (qsizetype i = 0; i < visible.size(); ++i) {
            if (i > 0)
                text.append(u'|');
            text.append(KanbanText::normalized(visible[i]));
        }
        aliases.add({Alias::entryLegacy, {}, std::move(text)});
        return aliases;
    }
    if (m.id)
        aliases.add({Alias::id, *m.id, {}});
    aliases.add({Alias::title, {}, KanbanText::normalized(card.title)});
    return aliases;
}

// True when the newly ingested candidate wins over the stored one.
bool newWins(const Candidate &stored, const Candidate &fresh)
{
    const auto &a = stored.markers.updated;
    const auto &b = fresh.markers.updated;
    if (a && b) {
        if (clearlyLater(updatedMicros(stored.markers), updatedMicros(fresh.markers)))
            return false;
        if (clearlyLater(updatedMicros(fresh.markers), updatedMicros(stored.markers)))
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

template <typename T> const std::optional<T> &either(const std::optional<T> &winner, const std::optional<T> &other)
{
    return winner ? winner : other;
}

struct Joined {
    QStringList notes;
    Markers markers; // what reading `notes` gives, but for `visible`
};

Joined mergedNotes(const KanbanCard &winnerCard, const Markers &winner, const KanbanCard &otherCard,
                   const Markers &other)
{
    Joined joined;
    QStringList &notes = joined.notes;
    Markers &m = joined.markers;
    const QStringList visible[2] = {KanbanCardMetadata::visibleNotes(winnerCard.notes),
                                    KanbanCardMetadata::visibleNotes(otherCard.notes)};
    notes.reserve(visible[0].size() + visible[1].size() + 5);
    // Cards carry few visible notes: a linear search beats a hash set.
    QVarLengthArray<QString, 8> seen;
    QSet<QString> seenMany;
    const bool many = visible[0].size() + visible[1].size() > 16;
    for (const QStringList &source : visible) {
        for (const QString &n : source) {
            QString key = KanbanText::normalized(n);
            if (many ? seenMany.contains(key) : std::find(seen.cbegin(), seen.cend(), key) != seen.cend())
                continue;
            if (many)
                seenMany.insert(std::move(key));
            else
                seen.append(std::move(key));
            notes.append(n);
        }
    }
    // A dropped note reads like the kept one it duplicates.
    m.hasEntryNote = winner.hasEntryNote || other.hasEntryNote;

    const auto uuidNote = [&notes](QStringView name, std::optional<QUuid> &field, const std::optional<QUuid> &id) {
        field = id;
        if (id)
            notes.append(KanbanCardMetadata::note(name, *id));
    };
    const auto dateNote = [&notes](QStringView name, std::optional<QDateTime> &field,
                                   const std::optional<QDateTime> &date) {
        field = date;
        if (date)
            notes.append(KanbanCardMetadata::note(name, *date));
    };
    if (winner.isWorkLogEntry() || other.isWorkLogEntry()) {
        uuidNote(u"entry-id", m.entryID, either(winner.entryID, other.entryID));
        dateNote(u"entry-date", m.entryDate, either(winner.entryDate, other.entryDate));
        m.entryDurationSeconds = either(winner.entryDurationSeconds, other.entryDurationSeconds);
        if (m.entryDurationSeconds)
            notes.append(KanbanCardMetadata::entryDurationSecondsNote(*m.entryDurationSeconds));
        m.entryCompleted = either(winner.entryCompleted, other.entryCompleted);
        if (m.entryCompleted)
            notes.append(KanbanCardMetadata::entryCompletedNote(*m.entryCompleted));
        return joined;
    }
    uuidNote(u"id", m.id, either(winner.id, other.id));
    dateNote(u"task-created-at", m.taskCreatedAt, either(winner.taskCreatedAt, other.taskCreatedAt));
    dateNote(u"task-completed-at", m.taskCompletedAt, either(winner.taskCompletedAt, other.taskCompletedAt));
    dateNote(u"task-stopped-at", m.taskStoppedAt, either(winner.taskStoppedAt, other.taskStoppedAt));
    std::optional<QDateTime> updated = either(winner.updated, other.updated);
    if (winner.updated && other.updated && updatedMicros(other) > updatedMicros(winner))
        updated = other.updated;
    // Written to the millisecond, so read back without the rest.
    dateNote(u"updated", m.updated, updated);
    return joined;
}

class Merger
{
public:
    explicit Merger(qsizetype cards)
    {
        m_candidates.reserve(size_t(cards));
        m_titles.reserve(cards);
        m_taskIDs.reserve(cards);
        m_entryIDs.reserve(cards / 2);
    }

    void ingest(const QList<KanbanCard> &cards, Status status, Source source)
    {
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const KanbanCard &card = cards[i];
            Candidate fresh{card, KanbanCardMetadata::markers(card.notes, false), status, source, i, m_counter++};
            const Aliases aliases = cardAliases(card, fresh.markers);
            // A key is the first alias of the first card that took it, and
            // stands for one candidate, so the aliases lead to its index.
            qsizetype key = -1;
            for (int a = 0; a < aliases.count && key < 0; ++a)
                key = find(aliases.items[a]);
            if (key < 0) {
                key = qsizetype(m_candidates.size());
                m_candidates.push_back(std::move(fresh));
            } else {
                Candidate &stored = m_candidates[size_t(key)];
                const bool freshWins = newWins(stored, fresh);
                const Candidate &winner = freshWins ? fresh : stored;
                const Candidate &loser = freshWins ? stored : fresh;
                Joined joined = mergedNotes(winner.card, winner.markers, loser.card, loser.markers);
                const qsizetype firstSeen = std::min(stored.firstSeen, fresh.firstSeen);
                stored = Candidate{KanbanCard{winner.card.title, std::move(joined.notes)},
                                   std::move(joined.markers),
                                   winner.status,
                                   winner.source,
                                   winner.order,
                                   firstSeen};
            }
            for (int a = 0; a < aliases.count; ++a)
                map(aliases.items[a], key);
        }
    }

    // Remote winners first, then local ones, each in their column order. A
    // source and an index name one card of a column, so every candidate has
    // a slot of its own and the column is laid out in one pass.
    QList<KanbanCard> sortedCards(Status status, qsizetype remoteCount, qsizetype localCount) const
    {
        std::vector<const Candidate *> placed(size_t(remoteCount + localCount), nullptr);
        for (const Candidate &c : m_candidates) {
            if (c.status != status)
                continue;
            const qsizetype slot = c.source == Source::remote ? c.order : remoteCount + c.order;
            placed[size_t(slot)] = &c;
        }
        QList<KanbanCard> cards;
        cards.reserve(remoteCount + localCount);
        for (const Candidate *c : placed) {
            if (c)
                cards.append(c->card);
        }
        return cards;
    }

private:
    qsizetype find(const Alias &alias) const
    {
        const auto lookup = [](const auto &table, const auto &k) {
            const auto it = table.constFind(k);
            return it == table.cend() ? qsizetype(-1) : *it;
        };
        switch (alias.kind) {
        case Alias::entry:
            return lookup(m_entryIDs, alias.uuid);
        case Alias::entryLegacy:
            return lookup(m_legacyEntries, alias.text);
        case Alias::id:
            return lookup(m_taskIDs, alias.uuid);
        case Alias::title:
            break;
        }
        return lookup(m_titles, alias.text);
    }

    void map(const Alias &alias, qsizetype key)
    {
        switch (alias.kind) {
        case Alias::entry:
            m_entryIDs.insert(alias.uuid, key);
            return;
        case Alias::entryLegacy:
            m_legacyEntries.insert(alias.text, key);
            return;
        case Alias::id:
            m_taskIDs.insert(alias.uuid, key);
            return;
        case Alias::title:
            m_titles.insert(alias.text, key);
            return;
        }
    }

    qsizetype m_counter = 0;
    QHash<QUuid, qsizetype> m_entryIDs;
    QHash<QString, qsizetype> m_legacyEntries;
    QHash<QUuid, qsizetype> m_taskIDs;
    QHash<QString, qsizetype> m_titles;
    std::vector<Candidate> m_candidates;
};

} // namespace

KanbanBoardSnapshot KanbanWorkdayMarkdown::merge(const KanbanBoardSnapshot &local, const KanbanBoardSnapshot &remote)
{
    const auto count = [](const KanbanBoardSnapshot &b) { return b.doing.size() + b.done.size() + b.stopped.size(); };
    Merger merger(count(local) + count(remote));
    merger.ingest(remote.doing, Status::doing, Source::remote);
    merger.ingest(remote.done, Status::done, Source::remote);
    merger.ingest(remote.stopped, Status::stopped, Source::remote);
    merger.ingest(local.doing, Status::doing, Source::local);
    merger.ingest(local.done, Status::done, Source::local);
    merger.ingest(local.stopped, Status::stopped, Source::local);

    KanbanBoardSnapshot merged;
    merged.doing = merger.sortedCards(Status::doing, remote.doing.size(), local.doing.size());
    merged.done = merger.sortedCards(Status::done, remote.done.size(), local.done.size());
    merged.stopped = merger.sortedCards(Status::stopped, remote.stopped.size(), local.stopped.size());
    merged.control = preferredControl(local.control, remote.control);
    return merged;
}

std::optional<KanbanControlState>
KanbanWorkdayMarkdown::preferredControl(const std::optional<KanbanControlState> &local,
                                        const std::optional<KanbanControlState> &remote)
{
    if (!local || !remote)
        return local ? local : remote;
    if (clearlyLater(remote->issuedAtInMicroseconds(), local->issuedAtInMicroseconds()))
        return remote;
    return local;
}
