/*
 * Checks KanbanWorkdayMarkdown::merge, which folds a local and a remote board snapshot into one.
 * Each test builds snapshots of cards, each a title plus note lines, merges them, and compares
 * whole columns or the control state with an exact expectation. Together the cases fix how cards
 * join (by id, by entry-id, or by a title compared without case or extra blanks), which joined
 * card wins, how notes and markers combine, the output order, and how the control state is chosen.
 */
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"

#include <gtest/gtest.h>

namespace
{

// Tests also pass lower-case forms of these ids. A join rewrites them in upper case, while an
// unjoined card keeps them as read.
const QString idX = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString idY = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString idZ = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

QString m(QStringView name, const QString &value)
{
    return KanbanCardMetadata::note(name, value);
}

// Returns a fixed UTC instant at 9:00 plus the given offset. at(0, 1) is one millisecond after
// at(0), and merge treats a gap that small as no gap at all.
QString at(int seconds, int ms = 0)
{
    return KanbanCardMetadata::dateText(
        QDateTime(QDate(2026, 3, 9), QTime(9, 0), Qt::UTC).addMSecs(seconds * 1000 + ms));
}

KanbanBoardSnapshot board(QList<KanbanCard> doing, QList<KanbanCard> done = {}, QList<KanbanCard> stopped = {})
{
    return {std::move(doing), std::move(done), std::move(stopped), std::nullopt};
}

} // namespace

TEST(KanbanMerge, TitleAliasJoinsACardWithoutIdToTheRemoteCardWithOne)
{
    const KanbanBoardSnapshot remote = board({{"Other", {}}, {"Write  Report", {"remote note", m(u"id", idX)}}});
    const KanbanBoardSnapshot local = board({{"Local first", {}}, {" write report", {"local note", "Remote NOTE"}}});
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);
    // The remote-only card comes first, then the local cards. The joined card keeps the local
    // title and notes, because with no dates and the same column the local card wins. It gains the
    // remote id and drops the remote note that equals a local one except for case.
    EXPECT_EQ(merged.doing, (QList<KanbanCard>{{"Other", {}},
                                               {"Local first", {}},
                                               {" write report", {"local note", "Remote NOTE", m(u"id", idX)}}}));
}

TEST(KanbanMerge, WinnerRules)
{
    // Read together, the cases give the order of rules. Dates more than a millisecond apart decide
    // first; then a done card beats a doing card; then the only dated card wins; then the local
    // card wins. The winner's column, title and notes come first and the loser's notes follow. The
    // updated marker takes the later date, as case two shows.
    struct Case {
        const char *name;
        KanbanBoardSnapshot local;
        KanbanBoardSnapshot remote;
        KanbanBoardSnapshot expected;
    } cases[] = {
        {"a later updated date wins over the column", board({{"Task", {m(u"updated", at(5))}}}),
         board({}, {{"Task", {m(u"updated", at(0))}}}), board({{"Task", {m(u"updated", at(5))}}})},
        {"dates a millisecond apart decide nothing: done beats doing", board({{"Task", {m(u"updated", at(0, 1))}}}),
         board({}, {{"task", {m(u"updated", at(0))}}}), board({}, {{"task", {m(u"updated", at(0, 1))}}})},
        {"done beats doing without dates", board({}, {{"Task", {}}}), board({{"Task", {}}}), board({}, {{"Task", {}}})},
        {"with one updated date, that card wins", board({{"Task", {}}}), board({{"TASK", {m(u"updated", at(0))}}}),
         board({{"TASK", {m(u"updated", at(0))}}})},
        {"otherwise the local card wins", board({}, {}, {{"Task", {"l"}}}), board({}, {}, {{"Task", {"r"}}}),
         board({}, {}, {{"Task", {"l", "r"}}})},
        {"within one board the later card wins", board({{"Task", {"first"}}, {"task", {"second"}}}), board({}),
         board({{"task", {"second", "first"}}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KanbanWorkdayMarkdown::merge(c.local, c.remote), c.expected);
    }
}

TEST(KanbanMerge, IdsAndTitlesChainIntoOneKey)
{
    // Different ids, same title: joined under the first card's key, with the winner's id;
    // the loser's id then leads to the same key.
    const KanbanBoardSnapshot remote = board({{"Plan", {m(u"id", idX)}}});
    const KanbanBoardSnapshot local = board({{"plan", {m(u"id", idY)}}, {"Renamed", {"x", m(u"id", idY)}}});
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);
    // Plan joins plan by title and the local card wins, keeping idY. Renamed shares idY, so it
    // joins the same key, and as the later local card it wins again, leaving a single card.
    EXPECT_EQ(merged.doing, (QList<KanbanCard>{{"Renamed", {"x", m(u"id", idY)}}}));
}

TEST(KanbanMerge, EntryCardsJoinOnlyEntryCards)
{
    const QString entryNote = "25m completed at 9:05 AM";
    const KanbanBoardSnapshot remote =
        board({}, {{"Email", {entryNote, m(u"entry-id", idX)}}, {"Legacy", {"1m partial at 8:00 AM"}}});
    const KanbanBoardSnapshot local = board(
        {},
        {{"Email", {"Completed at 9:30 AM", m(u"id", idY)}},
         {"Renamed", {entryNote, m(u"entry-id", idX.toLower()), KanbanCardMetadata::entryDurationSecondsNote(1500)}},
         {" legacy", {"1M  PARTIAL at 8:00 AM"}},
         {"Legacy", {"2m partial at 8:00 AM"}}});
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);
    // Remote Email joins local Renamed through its entry-id, which is matched without case and
    // rewritten in upper case; it does not join the local Email task card. Remote Legacy joins "
    // legacy" because both title and log note match without case or extra blanks. The 2m card
    // stays apart.
    EXPECT_EQ(merged.done,
              (QList<KanbanCard>{
                  {"Email", {"Completed at 9:30 AM", m(u"id", idY)}},
                  {"Renamed", {entryNote, m(u"entry-id", idX), KanbanCardMetadata::entryDurationSecondsNote(1500)}},
                  {" legacy", {"1M  PARTIAL at 8:00 AM"}},
                  {"Legacy", {"2m partial at 8:00 AM"}},
              }));
}

// Hundreds of legacy work-log cards: their table grows several times while
// many of them still wait for their twins from the other board.
TEST(KanbanMerge, EveryOneOfManyLegacyCardsJoinsItsTwin)
{
    const auto card = [](int n, bool remote) {
        return remote ? KanbanCard{QStringLiteral(" session %1 ").arg(n), {"25M completed at 9:05 AM"}}
                      : KanbanCard{QStringLiteral("Session %1").arg(n), {"25m completed at 9:05 AM"}};
    };
    QList<KanbanCard> remoteDone;
    QList<KanbanCard> localDone;
    // Remote holds sessions 0 to 299 and local holds 150 to 449, so 150 pairs overlap.
    for (int n = 0; n < 300; ++n)
        remoteDone << card(n, true);
    for (int n = 150; n < 450; ++n)
        localDone << card(n, false);
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(board({}, localDone), board({}, remoteDone));
    // Remote-only sessions 0 to 149 come first, then all 300 local cards unchanged, because each
    // joined pair keeps the local card.
    EXPECT_EQ(merged.done, remoteDone.first(150) + localDone);
}

TEST(KanbanMerge, JoinedCardsGetRewrittenMarkersOfTheirKind)
{
    const KanbanBoardSnapshot remote =
        board({}, {{"Task",
                    {m(u"id", idX.toLower()), m(u"task-created-at", "2026-03-09T08:00:00Z"), m(u"updated", at(9)),
                     m(u"entry-id", "junk"), "<!-- other -->"}}});
    const KanbanBoardSnapshot local =
        board({}, {{"Task", {m(u"task-completed-at", at(3)), m(u"updated", at(3)), m(u"id", "bad"), "note"}}});
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(local, remote);
    ASSERT_EQ(merged.done.size(), 1);
    // Remote wins on its later updated date, so its plain note comes first. Markers follow in the
    // order id, created, completed, updated. The valid id is upper-cased and the bad one dropped.
    // The entry-id marker is dropped on this task card, created-at gains milliseconds, and updated
    // takes the later date.
    EXPECT_EQ(merged.done[0].notes,
              (QStringList{"<!-- other -->", "note", m(u"id", idX), m(u"task-created-at", "2026-03-09T08:00:00.000Z"),
                           m(u"task-completed-at", at(3)), m(u"updated", at(9))}));
}

TEST(KanbanMerge, UnjoinedCardsStayExactlyAsRead)
{
    const KanbanCard odd{"  Odd title ", {m(u"id", idZ.toLower()), m(u"updated", "2026-03-09T09:00:00Z"), "n", "n"}};
    const KanbanBoardSnapshot merged = KanbanWorkdayMarkdown::merge(board({odd}), board({}));
    // With no join, nothing is rewritten: the outer blanks, the lower-case id, the date form and
    // the repeated note all stay.
    EXPECT_EQ(merged.doing, QList<KanbanCard>{odd});
}

TEST(KanbanMerge, OutputOrderIsRemoteThenLocal)
{
    const KanbanBoardSnapshot remote = board({{"R1", {}}, {"Shared", {}}, {"R2", {}}});
    const KanbanBoardSnapshot local = board({{"L1", {}}, {"shared", {}}, {"L2", {}}});
    QStringList titles;
    for (const KanbanCard &c : KanbanWorkdayMarkdown::merge(local, remote).doing)
        titles << c.title;
    // Remote-only cards keep their order and come first. The joined pair sits at its local place
    // and carries the local title.
    EXPECT_EQ(titles, (QStringList{"R1", "R2", "L1", "shared", "L2"}));
}

TEST(KanbanMerge, ControlStateChoice)
{
    KanbanControlState a;
    a.issuedAt = QDateTime(QDate(2026, 3, 9), QTime(9, 0), Qt::UTC);
    a.remainingSeconds = 1;
    KanbanControlState b = a;
    b.remainingSeconds = 2;
    const auto choose = [](std::optional<KanbanControlState> l, std::optional<KanbanControlState> r) {
        KanbanBoardSnapshot local, remote;
        local.control = l;
        remote.control = r;
        return KanbanWorkdayMarkdown::merge(local, remote).control;
    };
    KanbanControlState closeLater = b;
    closeLater.issuedAt = a.issuedAt.addMSecs(1);
    // Issue times one millisecond apart count as equal, so the local state stays even though the
    // remote one is later.
    EXPECT_EQ(choose(a, closeLater), a);
    KanbanControlState later = b;
    later.issuedAt = a.issuedAt.addSecs(2);
    // At two seconds apart, the later state wins from either side.
    EXPECT_EQ(choose(a, later), later);
    EXPECT_EQ(choose(later, a), later);
    EXPECT_EQ(choose(std::nullopt, b), b);
    EXPECT_EQ(choose(a, std::nullopt), a);
    EXPECT_EQ(choose(std::nullopt, std::nullopt), std::nullopt);
}
