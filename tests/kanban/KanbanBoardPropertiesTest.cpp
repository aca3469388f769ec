/*
 * Property tests that run 3000 generated boards each, every test with its own fixed seed. A clean
 * board survives render and parse unchanged, and raw text in titles and notes comes back as the
 * cleaned board with the same cards in the same columns. Merging a board with itself keeps each
 * card once and changes nothing when repeated. A failure names the board index and prints the
 * rendered text.
 */
#include "BoardGenerator.h"

#include "kanban/KanbanWorkdayMarkdown.h"

#include <gtest/gtest.h>

namespace
{

constexpr int boards = 3000;

// Builds the board that parse should give for raw input. Each title goes through cleanedLine and
// is kept even if empty, each note is cleaned and dropped when empty, and the control is copied as
// it is.
KanbanBoardSnapshot cleaned(const KanbanBoardSnapshot &b)
{
    KanbanBoardSnapshot out;
    out.control = b.control;
    const auto column = [](const QList<KanbanCard> &cards) {
        QList<KanbanCard> result;
        for (const KanbanCard &c : cards) {
            KanbanCard card{KanbanText::cleanedLine(c.title), {}};
            for (const QString &n : c.notes) {
                if (const QString note = KanbanText::cleanedLine(n); !note.isEmpty())
                    card.notes << note;
            }
            result << card;
        }
        return result;
    };
    out.doing = column(b.doing);
    out.done = column(b.done);
    out.stopped = column(b.stopped);
    return out;
}

} // namespace

TEST(KanbanBoardProperties, ParseGivesBackEveryCleanBoard)
{
    BoardGenerator gen(20260309);
    for (int i = 0; i < boards; ++i) {
        const KanbanBoardSnapshot b = gen.cleanBoard();
        const QString text = KanbanWorkdayMarkdown::render(gen.cleanText(), b.doing, b.done, b.stopped, b.control);
        const KanbanBoardSnapshot back = KanbanWorkdayMarkdown::parse(text);
        ASSERT_EQ(back, b) << "board " << i << ":\n" << text.toStdString();
    }
}

TEST(KanbanBoardProperties, HostileTitlesAndNotesNeverChangeTheBoardsShape)
{
    BoardGenerator gen(7);
    for (int i = 0; i < boards; ++i) {
        KanbanBoardSnapshot b;
        for (QList<KanbanCard> *column : {&b.doing, &b.done, &b.stopped}) {
            for (int c = gen.below(5); c > 0; --c) {
                // The "c " start keeps the drawn text from ever being the whole title, so a drawn
                // "No items" cannot make the reader skip the card.
                KanbanCard card{QStringLiteral("c ") + gen.anyText(true), {}};
                for (int n = gen.below(4); n > 0; --n)
                    card.notes << gen.anyText(true);
                column->append(card);
            }
        }
        const QString text = KanbanWorkdayMarkdown::render(gen.anyText(true), b.doing, b.done, b.stopped, std::nullopt);
        ASSERT_EQ(KanbanWorkdayMarkdown::parse(text), cleaned(b)) << "board " << i << ":\n" << text.toStdString();
    }
}

TEST(KanbanBoardProperties, MergingABoardWithItselfKeepsEveryCardOnce)
{
    BoardGenerator gen(99);
    for (int i = 0; i < boards; ++i) {
        const KanbanBoardSnapshot b = gen.distinctBoard(gen.below(6));
        const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(b, b);
        // Only titles, visible notes and the id, updated, entry id and entry date markers are
        // compared, so the merge may write other markers anew. An ASSERT here leaves only the
        // lambda, so the other columns are still checked.
        const auto same = [&](const QList<KanbanCard> &in, const QList<KanbanCard> &out) {
            ASSERT_EQ(out.size(), in.size()) << "board " << i;
            for (qsizetype c = 0; c < in.size(); ++c) {
                EXPECT_EQ(out[c].title, in[c].title);
                EXPECT_EQ(KanbanCardMetadata::visibleNotes(out[c].notes),
                          KanbanCardMetadata::visibleNotes(in[c].notes));
                const auto before = KanbanCardMetadata::markers(in[c].notes);
                const auto after = KanbanCardMetadata::markers(out[c].notes);
                EXPECT_EQ(after.id, before.id);
                EXPECT_EQ(after.updated, before.updated);
                EXPECT_EQ(after.entryID, before.entryID);
                EXPECT_EQ(after.entryDate, before.entryDate);
            }
        };
        same(b.doing, merged.doing);
        same(b.done, merged.done);
        same(b.stopped, merged.stopped);
        // Merging the result again changes nothing more.
        ASSERT_EQ(KanbanWorkdayMarkdown::merge(merged, merged), merged) << "board " << i;
    }
}
