/*
 * Builds reproducible random boards for the property tests from one seeded QRandomGenerator. below
 * and chance draw numbers, anyText strings together pieces and line breaks, and cleanText runs
 * that through KanbanText::cleanedLine. control, cleanBoard and distinctBoard assemble
 * KanbanControlState and KanbanBoardSnapshot values from these draws. Every draw goes through
 * m_random, so the same seed and the same order of calls give the same boards, while an added or
 * moved call changes everything drawn after it.
 */
#pragma once

#include "kanban/KanbanBoardSnapshot.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanText.h"

#include <QRandomGenerator>

// Seeded random boards for the property tests. Texts are built from pieces
// that look like the board's own syntax, so they exercise the reader.
class BoardGenerator
{
public:
    explicit BoardGenerator(quint32 seed) : m_random(seed) {}

    // Returns 0 to n - 1; QRandomGenerator::bounded needs n greater than zero.
    int below(int n) { return int(m_random.bounded(n)); }
    // Draws 0 to 99, so chance(15) is true for the 15 draws 0 to 14.
    bool chance(int percent) { return below(100) < percent; }

    // Any text, line breaks and blanks anywhere.
    QString anyText(bool withLineBreaks)
    {
        static const QStringList pieces = {"a",
                                           "Write",
                                           "report",
                                           "  ",
                                           " ",
                                           "\t",
                                           QStringLiteral("\u00A0"),
                                           QStringLiteral("\u3000"),
                                           "#",
                                           "## ",
                                           "- ",
                                           "> ",
                                           "<!--",
                                           "-->",
                                           "<!-- quillfen:id ",
                                           "No",
                                           "items",
                                           QStringLiteral("é"),
                                           QStringLiteral("\U0001F642"),
                                           "*",
                                           "25m completed at 9:05 AM",
                                           "|"};
        static const QStringList breaks = {"\n",
                                           "\r",
                                           "\r\n",
                                           "\v",
                                           "\f",
                                           QStringLiteral("\u0085"),
                                           QStringLiteral("\u2028"),
                                           QStringLiteral("\u2029")};
        QString text;
        // Zero to six slots; a draw of 0 gives an empty text.
        const int n = below(7);
        for (int i = 0; i < n; ++i)
            text += (withLineBreaks && chance(15)) ? breaks[below(breaks.size())] : pieces[below(pieces.size())];
        return text;
    }

    // A title or note that the writer passes through unchanged.
    QString cleanText() { return KanbanText::cleanedLine(anyText(true)); }

    QDateTime date()
    {
        // A fixed base in milliseconds plus up to 999,999,999 ms, a window of about 11.6 days,
        // held in UTC.
        return QDateTime::fromMSecsSinceEpoch(1'770'000'000'000LL + qint64(m_random.bounded(1'000'000'000)), Qt::UTC);
    }

    KanbanControlState control()
    {
        KanbanControlState s;
        // Name-based version 5 UUIDs made from a drawn number, so the ids repeat with the seed.
        s.id = QUuid::createUuidV5(QUuid(), QString::number(m_random.generate()));
        s.deviceID = QUuid::createUuidV5(QUuid(), QString::number(m_random.generate()));
        s.issuedAt = date();
        if (chance(50))
            s.cycleStartedAt = date();
        // A random 64-bit value shifted right by 0 to 63 bits gives durations of every size,
        // negative ones included.
        s.workDurationSeconds = qint64(m_random.generate64()) >> below(64);
        // bounded(3000) gives 0 to 2999, so the remaining seconds run from 1000 down to -1999.
        s.remainingSeconds = -qint64(m_random.bounded(3000)) + 1000;
        s.paused = chance(50);
        return s;
    }

    // A board whose titles and notes are all clean; "No items" cards and empty
    // notes are left out because the reader skips them by design.
    KanbanBoardSnapshot cleanBoard()
    {
        KanbanBoardSnapshot b;
        for (QList<KanbanCard> *column : {&b.doing, &b.done, &b.stopped}) {
            const int cards = below(6);
            for (int i = 0; i < cards; ++i) {
                KanbanCard card{cleanText(), {}};
                // A skipped card is not redrawn, so a column may hold fewer cards than were drawn.
                if (QStringView(card.title).trimmed().compare(u"no items", Qt::CaseInsensitive) == 0)
                    continue;
                const int notes = below(4);
                for (int j = 0; j < notes; ++j) {
                    const QString note = cleanText();
                    if (!note.isEmpty())
                        card.notes << note;
                }
                column->append(card);
            }
        }
        // About 40 percent of clean boards carry a control state; distinctBoard never sets one.
        if (chance(40))
            b.control = control();
        return b;
    }

    // A board whose cards all stand for different tasks or entries, with the
    // markers the closeout writes.
    KanbanBoardSnapshot distinctBoard(int cardsPerColumn)
    {
        KanbanBoardSnapshot b;
        int serial = 0;
        for (QList<KanbanCard> *column : {&b.doing, &b.done, &b.stopped}) {
            for (int i = 0; i < cardsPerColumn; ++i) {
                // The serial runs on across all three columns, so the "cN " prefixes are unique on
                // the whole board even when the drawn text is empty.
                const int n = serial++;
                KanbanCard card{QStringLiteral("c%1 ").arg(n) + cleanText(), {}};
                const int visible = below(3);
                for (int j = 0; j < visible; ++j)
                    card.notes << QStringLiteral("n%1 ").arg(j) + cleanText();
                // Ids come from a kind letter and the serial, so card 3's task id ("t3") differs
                // from its entry id ("e3"), and each card gets the same ids on every run.
                const auto uuid = [n](const char *kind) {
                    return KanbanCardMetadata::uuidText(
                        QUuid::createUuidV5(QUuid(), QStringLiteral("%1%2").arg(kind).arg(n)));
                };
                // The four kinds are equally likely. Entry cards carry the visible completed note
                // and four entry markers. Older entry cards carry only the visible "Nm partial at
                // 9:05 AM" text, with N from 0 to 89, which KanbanCardMetadata still counts as a
                // work log entry.
                switch (below(4)) {
                case 0: // task card
                    card.notes << KanbanCardMetadata::note(u"id", uuid("t"))
                               << KanbanCardMetadata::note(u"task-created-at", KanbanCardMetadata::dateText(date()));
                    if (chance(50))
                        card.notes << KanbanCardMetadata::note(u"updated", KanbanCardMetadata::dateText(date()));
                    break;
                case 1: // entry card
                    card.notes << "25m completed at 9:05 AM" << KanbanCardMetadata::note(u"entry-id", uuid("e"))
                               << KanbanCardMetadata::note(u"entry-date", KanbanCardMetadata::dateText(date()))
                               << KanbanCardMetadata::entryDurationSecondsNote(1500)
                               << KanbanCardMetadata::entryCompletedNote(true);
                    break;
                case 2: // older entry card
                    card.notes << QStringLiteral("%1m partial at 9:05 AM").arg(below(90));
                    break;
                default: // plain card, such as "Current focus"
                    break;
                }
                column->append(card);
            }
        }
        return b;
    }

private:
    QRandomGenerator m_random;
};
