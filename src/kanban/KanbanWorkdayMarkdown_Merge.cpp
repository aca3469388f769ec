#include "kanban/KanbanWorkdayMarkdown.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanCardPrefetch.h"
#include "kanban/KanbanText.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>

#include <array>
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
    enum Kind { entry, entryLegacy, id, title } kind = title;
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
    // A date keeps the microseconds it was read with for the comparisons; it
    // is written to the millisecond.
    using Date = std::optional<QDateTime> Markers::*;
    using Micros = int Markers::*;
    const auto dateNote = [&notes, &m](QStringView name, Date date, Micros micros, const Markers &from) {
        m.*date = from.*date;
        m.*micros = from.*micros;
        if (m.*date)
            notes.append(KanbanCardMetadata::note(name, *(m.*date)));
    };
    const auto eitherDate = [&](QStringView name, Date date, Micros micros) {
        dateNote(name, date, micros, winner.*date ? winner : other);
    };
    if (winner.isWorkLogEntry() || other.isWorkLogEntry()) {
        uuidNote(u"entry-id", m.entryID, either(winner.entryID, other.entryID));
        eitherDate(u"entry-date", &Markers::entryDate, &Markers::entryDateMicros);
        m.entryDurationSeconds = either(winner.entryDurationSeconds, other.entryDurationSeconds);
        if (m.entryDurationSeconds)
            notes.append(KanbanCardMetadata::entryDurationSecondsNote(*m.entryDurationSeconds));
        m.entryCompleted = either(winner.entryCompleted, other.entryCompleted);
        if (m.entryCompleted)
            notes.append(KanbanCardMetadata::entryCompletedNote(*m.entryCompleted));
        return joined;
    }
    uuidNote(u"id", m.id, either(winner.id, other.id));
    eitherDate(u"task-created-at", &Markers::taskCreatedAt, &Markers::taskCreatedAtMicros);
    eitherDate(u"task-completed-at", &Markers::taskCompletedAt, &Markers::taskCompletedAtMicros);
    eitherDate(u"task-stopped-at", &Markers::taskStoppedAt, &Markers::taskStoppedAtMicros);
    const bool otherLater = winner.updated && other.updated && updatedMicros(other) > updatedMicros(winner);
    dateNote(u"updated", &Markers::updated, &Markers::updatedMicros, otherLater || !winner.updated ? other : winner);
    return joined;
}

// The candidates in blocks of a fixed size. One array for a board of 100,000
// cards would take tens of megabytes, which the allocator maps afresh for every
// merge and the kernel then faults in page by page; blocks are reused.
class CandidateStore
{
public:
    explicit CandidateStore(qsizetype expected) { m_blocks.reserve(size_t(expected / blockSize + 1)); }

    qsizetype size() const { return m_size; }
    Candidate &operator[](qsizetype i) { return m_blocks[size_t(i / blockSize)][size_t(i % blockSize)]; }

    void append(Candidate &&c)
    {
        if (m_size % blockSize == 0) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(blockSize);
        }
        m_blocks.back().push_back(std::move(c));
        ++m_size;
    }

    template <typename F> void forEach(F &&f)
    {
        for (std::vector<Candidate> &block : m_blocks) {
            for (Candidate &c : block)
                f(c);
        }
    }

private:
    static constexpr qsizetype blockSize = 1024;
    std::vector<std::vector<Candidate>> m_blocks;
    qsizetype m_size = 0;
};

// One alias table: open addressing with linear probing over a single array,
// so that the place where a coming card's alias will be looked up can be
// fetched from memory ahead of time, which a QHash does not offer. Seeded like
// a QHash, so that texts from the server cannot be made to collide.
template <typename Key> class AliasTable
{
public:
    explicit AliasTable(qsizetype expected)
    {
        size_t capacity = 16;
        while (capacity < 2 * size_t(expected))
            capacity *= 2;
        m_entries.resize(capacity);
    }

    size_t hash(const Key &key) const { return hashOf(key, m_seed); }
    Q_ALWAYS_INLINE void prefetch(size_t h) const { KanbanCardPrefetch::line(&m_entries[h & (m_entries.size() - 1)]); }

    // The index the key maps to, or -1 when the key was just added. The
    // reference holds until the next call on this table.
    qsizetype &slot(const Key &key, size_t h)
    {
        // At most half full, so that probe runs stay short.
        if (2 * (m_used + 1) > m_entries.size())
            grow();
        const size_t mask = m_entries.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Entry &e = m_entries[i];
            if (e.index == vacant) {
                e = Entry{h, -1, key};
                ++m_used;
                return e.index;
            }
            if (e.hash == h && e.key == key)
                return e.index;
        }
    }

private:
    static constexpr qsizetype vacant = -2;
    struct Entry {
        size_t hash = 0;
        qsizetype index = vacant;
        Key key;
    };

    static size_t hashOf(const QUuid &id, size_t seed) { return qHashBits(&id, sizeof(id), seed); }
    static size_t hashOf(const QString &text, size_t seed) { return qHash(text, seed); }

    void grow()
    {
        std::vector<Entry> old(m_entries.size() * 2);
        old.swap(m_entries);
        const size_t mask = m_entries.size() - 1;
        for (Entry &e : old) {
            if (e.index == vacant)
                continue;
            size_t i = e.hash & mask;
            while (m_entries[i].index != vacant)
                i = (i + 1) & mask;
            m_entries[i] = std::move(e);
        }
    }

    std::vector<Entry> m_entries;
    size_t m_used = 0;
    size_t m_seed = QHashSeed::globalSeed();
};

class Merger
{
public:
    explicit Merger(qsizetype cards)
        : m_entryIDs(cards / 2), m_legacyEntries(0), m_taskIDs(cards), m_titles(cards), m_candidates(cards)
    {
    }

    void ingest(const QList<KanbanCard> &cards, Status status, Source source, const std::stop_token &stop)
    {
        // Each card is read and its aliases hashed a few cards before it is
        // joined, and the table places of those aliases fetched meanwhile.
        constexpr qsizetype lookahead = 4;
        std::array<Pending, lookahead> pending;
        const auto prepare = [&](qsizetype j) {
            KanbanCardPrefetch::ahead(cards, j);
            const KanbanCard &card = cards[j];
            Pending &p = pending[size_t(j % lookahead)];
            p.fresh = Candidate{card, KanbanCardMetadata::markers(card.notes, false), status, source, j, m_counter++};
            p.aliases = cardAliases(card, p.fresh.markers);
            for (int a = 0; a < p.aliases.count; ++a) {
                p.hashes[a] = hash(p.aliases.items[a]);
                prefetch(p.aliases.items[a], p.hashes[a]);
            }
        };
        for (qsizetype j = 0; j < std::min(lookahead, cards.size()); ++j)
            prepare(j);
        for (qsizetype i = 0; i < cards.size(); ++i) {
            if ((i & 1023) == 1023 && stop.stop_requested())
                return;
            join(pending[size_t(i % lookahead)]);
            if (i + lookahead < cards.size())
                prepare(i + lookahead);
        }
    }

    // Remote winners first, then local ones, each in their column order. A
    // source and an index name one card of a column, so every candidate has
    // a slot of its own and the column is laid out in one pass. The cards
    // move out: each candidate stands in one column only.
    QList<KanbanCard> takeSortedCards(Status status, qsizetype remoteCount, qsizetype localCount)
    {
        std::vector<Candidate *> placed(size_t(remoteCount + localCount), nullptr);
        m_candidates.forEach([&](Candidate &c) {
            if (c.status != status)
                return;
            const qsizetype slot = c.source == Source::remote ? c.order : remoteCount + c.order;
            placed[size_t(slot)] = &c;
        });
        QList<KanbanCard> cards;
        cards.reserve(remoteCount + localCount);
        for (Candidate *c : placed) {
            if (c)
                cards.append(std::move(c->card));
        }
        return cards;
    }

private:
    struct Pending {
        Candidate fresh{};
        Aliases aliases;
        size_t hashes[2] = {};
    };

    void join(Pending &p)
    {
        Candidate &fresh = p.fresh;
        const Aliases &aliases = p.aliases;
        // A key is the first alias of the first card that took it, and
        // stands for one candidate, so the aliases lead to its index. Each
        // alias of a card lies in a table of its own, so taking the second
        // entry leaves the first where it is.
        qsizetype *places[2] = {};
        qsizetype key = -1;
        for (int a = 0; a < aliases.count; ++a) {
            places[a] = &slot(aliases.items[a], p.hashes[a]);
            if (key < 0)
                key = *places[a];
        }
        if (key < 0) {
            key = m_candidates.size();
            m_candidates.append(std::move(fresh));
        } else {
            Candidate &stored = m_candidates[key];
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
            *places[a] = key;
    }

    // Calls f with the alias's table and key.
    template <typename F> decltype(auto) withTable(const Alias &alias, F &&f)
    {
        switch (alias.kind) {
        case Alias::entry:
            return f(m_entryIDs, alias.uuid);
        case Alias::entryLegacy:
            return f(m_legacyEntries, alias.text);
        case Alias::id:
            return f(m_taskIDs, alias.uuid);
        case Alias::title:
            break;
        }
        return f(m_titles, alias.text);
    }

    size_t hash(const Alias &alias)
    {
        return withTable(alias, [](const auto &table, const auto &key) { return table.hash(key); });
    }
    // Spelled out and inline: a call that only prefetches would be dropped.
    Q_ALWAYS_INLINE void prefetch(const Alias &alias, size_t h) const
    {
        switch (alias.kind) {
        case Alias::entry:
            return m_entryIDs.prefetch(h);
        case Alias::entryLegacy:
            return m_legacyEntries.prefetch(h);
        case Alias::id:
            return m_taskIDs.prefetch(h);
        case Alias::title:
            break;
        }
        m_titles.prefetch(h);
    }
    qsizetype &slot(const Alias &alias, size_t h)
    {
        return withTable(alias, [h](auto &table, const auto &key) -> qsizetype & { return table.slot(key, h); });
    }

    qsizetype m_counter = 0;
    AliasTable<QUuid> m_entryIDs;
    AliasTable<QString> m_legacyEntries;
    AliasTable<QUuid> m_taskIDs;
    AliasTable<QString> m_titles;
    CandidateStore m_candidates;
};

} // namespace

KanbanBoardSnapshot KanbanWorkdayMarkdown::merge(const KanbanBoardSnapshot &local, const KanbanBoardSnapshot &remote,
                                                 std::stop_token stop)
{
    const auto count = [](const KanbanBoardSnapshot &b) { return b.doing.size() + b.done.size() + b.stopped.size(); };
    Merger merger(count(local) + count(remote));
    merger.ingest(remote.doing, Status::doing, Source::remote, stop);
    merger.ingest(remote.done, Status::done, Source::remote, stop);
    merger.ingest(remote.stopped, Status::stopped, Source::remote, stop);
    merger.ingest(local.doing, Status::doing, Source::local, stop);
    merger.ingest(local.done, Status::done, Source::local, stop);
    merger.ingest(local.stopped, Status::stopped, Source::local, stop);

    KanbanBoardSnapshot merged;
    merged.doing = merger.takeSortedCards(Status::doing, remote.doing.size(), local.doing.size());
    merged.done = merger.takeSortedCards(Status::done, remote.done.size(), local.done.size());
    merged.stopped = merger.takeSortedCards(Status::stopped, remote.stopped.size(), local.stopped.size());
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
