#pragma once

#include "kanban/KanbanCard.h"

// The texts of a board's cards lie scattered over the heap. On a board too big
// for the cache, a walk over the cards would wait on memory for each text in
// turn; asking for the texts of the cards a few places ahead lets those waits
// overlap. Everything here is forced inline: the optimizer drops a call to a
// function that does nothing but prefetch, as one without effect.
namespace KanbanCardPrefetch
{

constexpr qsizetype distance = 4;

Q_ALWAYS_INLINE void line(const void *p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    Q_UNUSED(p);
#endif
}

// Every cache line of the bytes.
Q_ALWAYS_INLINE void lines(const void *data, qsizetype bytes)
{
    constexpr quintptr lineSize = 64;
    const quintptr begin = quintptr(data) & ~(lineSize - 1);
    const quintptr end = quintptr(data) + quintptr(bytes);
    for (quintptr p = begin; p < end; p += lineSize)
        line(reinterpret_cast<const void *>(p));
}

Q_ALWAYS_INLINE void text(const QString &s)
{
    lines(s.constData(), s.size() * qsizetype(sizeof(QChar)));
}

Q_ALWAYS_INLINE void noteList(const QStringList &notes)
{
    lines(notes.constData(), notes.size() * qsizetype(sizeof(QString)));
}

// Called at card i of a walk: the note list of the card twice the distance
// ahead, and the texts of the card at the distance, whose list came earlier.
Q_ALWAYS_INLINE void ahead(const QList<KanbanCard> &cards, qsizetype i)
{
    if (i + 2 * distance < cards.size())
        noteList(cards[i + 2 * distance].notes);
    if (i + distance < cards.size()) {
        const KanbanCard &card = cards[i + distance];
        text(card.title);
        for (const QString &n : card.notes)
            text(n);
    }
}

// The note list alone, for walks that read only the notes' sizes.
Q_ALWAYS_INLINE void noteListAhead(const QList<KanbanCard> &cards, qsizetype i)
{
    if (i + distance < cards.size())
        noteList(cards[i + distance].notes);
}

} // namespace KanbanCardPrefetch
