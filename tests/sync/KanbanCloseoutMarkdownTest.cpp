/*
 * Tests how KanbanCloseoutMarkdown turns a day's open, completed and stopped tasks, its work-log
 * entries and an optional control state into a Markdown workday board. `build` is checked as a
 * whole, while `doingCards`, `doneCards` and `taskNotes` are checked alone for fallbacks,
 * deduplication and duration rounding. Visible times are local Berlin times, and the HTML-comment
 * markers carry UTC. The helpers below build tasks and entries from fixed ids and local times.
 */
#include "sync/KanbanCloseoutMarkdown.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

// In Berlin's time zone, also when started outside ctest.
namespace
{

// A namespace-scope initializer runs before any test body, so every local time below is read in
// Berlin's zone.
const bool berlin = useTimeZone("Europe/Berlin");

QDateTime local(int y, int mo, int d, int h, int mi = 0)
{
    // Qt::LocalTime makes, for example, 9:00 on 2026-03-09 become the 08:00:00.000Z marker that
    // WholeDay expects.
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

const QString idA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString idB = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString idC = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

QUuid uuid(const QString &text)
{
    return *KanbanCardMetadata::uuidFromText(text);
}

WorkdayTask task(const QString &id, const QString &title, QDateTime created)
{
    // The last field starts as the creation time, so a card with no later change shows creation
    // time in its quillfen:updated marker.
    return WorkdayTask{uuid(id), title, created, std::nullopt, std::nullopt, created};
}

WorkLogEntry entry(const QString &id, QDateTime start, qint64 seconds, bool completed = true)
{
    WorkLogEntry e;
    e.id = uuid(id);
    e.date = start;
    e.durationSeconds = seconds;
    e.completed = completed;
    return e;
}

QStringList titles(const QList<KanbanCard> &cards)
{
    QStringList out;
    for (const KanbanCard &c : cards)
        out << c.title;
    return out;
}

} // namespace

// `currentIntent` is set but does not show up in Doing, because an open task exists.
TEST(KanbanCloseoutMarkdown, WholeDay)
{
    KanbanCloseoutInputs in;
    in.now = local(2026, 3, 9, 17);
    in.currentIntent = "ignored while tasks are open";
    in.openTasks = {task(idA, "Write report", local(2026, 3, 9, 9))};
    WorkdayTask email = task(idB, "Email", local(2026, 3, 9, 8));
    email.completedAt = local(2026, 3, 9, 10, 15);
    // With updatedAt cleared, the Done card's updated marker falls back to the completion time, so
    // both markers read 09:15Z.
    email.updatedAt.reset();
    in.completedToday = {email};
    // 1500 seconds renders as 25m, and the intent becomes the card title.
    WorkLogEntry interval = entry(idC, local(2026, 3, 9, 9, 5), 1500);
    interval.intent = "Deep work";
    in.todayEntries = {interval};
    // This reuses idB from the Done task, yet both cards appear, so sections are not deduplicated
    // against each other by id.
    WorkdayTask dropped = task(idB, "Old plan", local(2026, 3, 9, 7));
    dropped.stoppedAt = local(2026, 3, 9, 11);
    in.stoppedToday = {dropped};

    EXPECT_EQ(KanbanCloseoutMarkdown::build(in),
              QStringLiteral("# Quillfen Workday \u2014 2026-03-09\n\n"
                             "## Doing\n- Write report\n  > Created at 9:00 AM\n"
                             "  > <!-- quillfen:id 6F9619FF-8B86-D011-B42D-00C04FC964FF -->\n"
                             "  > <!-- quillfen:task-created-at 2026-03-09T08:00:00.000Z -->\n"
                             "  > <!-- quillfen:updated 2026-03-09T08:00:00.000Z -->\n\n"
                             "## Done\n- Email\n  > Completed at 10:15 AM\n"
                             "  > <!-- quillfen:id 11111111-2222-3333-4444-555555555555 -->\n"
                             "  > <!-- quillfen:task-created-at 2026-03-09T07:00:00.000Z -->\n"
                             "  > <!-- quillfen:updated 2026-03-09T09:15:00.000Z -->\n"
                             "  > <!-- quillfen:task-completed-at 2026-03-09T09:15:00.000Z -->\n"
                             "- Deep work\n  > 25m completed at 9:05 AM\n"
                             "  > <!-- quillfen:entry-id AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE -->\n"
                             "  > <!-- quillfen:entry-date 2026-03-09T08:05:00.000Z -->\n"
                             "  > <!-- quillfen:entry-duration-seconds 1500 -->\n"
                             "  > <!-- quillfen:entry-completed true -->\n\n"
                             "## Stopped / Abandoned\n- Old plan\n  > Stopped at 11:00 AM\n"
                             "  > <!-- quillfen:id 11111111-2222-3333-4444-555555555555 -->\n"
                             "  > <!-- quillfen:task-created-at 2026-03-09T06:00:00.000Z -->\n"
                             "  > <!-- quillfen:updated 2026-03-09T06:00:00.000Z -->\n"
                             "  > <!-- quillfen:task-stopped-at 2026-03-09T10:00:00.000Z -->\n\n"));
}

// With no open tasks, the focus strings become Doing cards noted "Current focus". Duplicates are
// matched ignoring case and surrounding spaces, and the first spelling is kept. Empty strings are
// skipped, a whitespace-only title is kept verbatim, and any open task replaces the focus
// entirely.
TEST(KanbanCloseoutMarkdown, DoingColumnFallsBackToTheFocus)
{
    using Cards = QList<KanbanCard>;
    const QList<WorkdayTask> none;
    EXPECT_TRUE(KanbanCloseoutMarkdown::doingCards(none, {}).isEmpty());
    EXPECT_EQ(KanbanCloseoutMarkdown::doingCards(none, {"Write report", "write report "}),
              (Cards{{"Write report", {"Current focus"}}}));
    EXPECT_EQ(KanbanCloseoutMarkdown::doingCards(none, {"", "Plan"}), (Cards{{"Plan", {"Current focus"}}}));
    EXPECT_EQ(titles(KanbanCloseoutMarkdown::doingCards(none, {"  "})), QStringList{"  "});
    EXPECT_EQ(titles(KanbanCloseoutMarkdown::doingCards({task(idA, "Task", local(2026, 3, 9, 9))}, {"Other"})),
              QStringList{"Task"});
}

TEST(KanbanCloseoutMarkdown, EntryCards)
{
    struct Case {
        qint64 seconds;
        const char *minutes;
    } cases[] = {{-5, "1m"}, {0, "1m"}, {59, "1m"}, {119, "1m"}, {120, "2m"}, {1500, "25m"}, {3661, "61m"}};
    for (const Case &c : cases) {
        const auto cards =
            KanbanCloseoutMarkdown::doneCards({entry(idC, local(2026, 3, 9, 21, 7), c.seconds, false)}, {});
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards[0].notes.first(), QString(c.minutes) + " partial at 9:07 PM") << c.seconds;
        EXPECT_EQ(KanbanCardMetadata::workLogEntryDurationSeconds(cards[0].notes), c.seconds);
        EXPECT_TRUE(KanbanCardMetadata::isWorkLogEntry(cards[0]));
    }

    WorkLogEntry e = entry(idC, local(2026, 3, 9, 9), 60);
    // With no intent or reflection, the title falls back to "Focus interval".
    EXPECT_EQ(KanbanCloseoutMarkdown::doneCards({e}, {})[0].title, "Focus interval");
    e.reflection = "";
    e.intent = "Deep work";
    // An empty reflection does not count, so the intent is used.
    EXPECT_EQ(KanbanCloseoutMarkdown::doneCards({e}, {})[0].title, "Deep work");
    // A non-empty reflection is used as written, leading space included, ahead of the intent.
    e.reflection = " Email";
    WorkdayTask t = task(idA, "Email", local(2026, 3, 9, 8));
    t.completedAt = local(2026, 3, 9, 9);
    // Entries are never folded into tasks of the same title, nor into each other.
    EXPECT_EQ(titles(KanbanCloseoutMarkdown::doneCards({e, e}, {t})), (QStringList{"Email", " Email", " Email"}));
}

// Tasks whose titles match after trimming and ignoring case become one card. The first task's
// title and its 9:00 completion are kept, and its updated marker falls back to completedAt.
TEST(KanbanCloseoutMarkdown, TaskCardsAreDeduplicatedByTitleAndCarryTheirDates)
{
    WorkdayTask first = task(idA, "Email", local(2026, 3, 9, 8));
    first.completedAt = local(2026, 3, 9, 9);
    first.updatedAt.reset();
    WorkdayTask second = task(idB, " email", local(2026, 3, 9, 8));
    second.completedAt = local(2026, 3, 9, 10);
    const auto cards = KanbanCloseoutMarkdown::doneCards({}, {first, second});
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].title, "Email");
    EXPECT_EQ(cards[0].notes[0], "Completed at 9:00 AM");
    EXPECT_EQ(KanbanCardMetadata::updatedAt(cards[0].notes), first.completedAt);

    WorkdayTask bare = task(idC, "Bare", local(2026, 3, 9, 8));
    bare.updatedAt.reset();
    // With neither updatedAt nor a completion time, the updated marker falls back to createdAt.
    EXPECT_EQ(KanbanCardMetadata::updatedAt(KanbanCloseoutMarkdown::taskNotes(bare, "x")), bare.createdAt);
}

TEST(KanbanCloseoutMarkdown, VisibleTimesAreLocalAndMarkersUtc)
{
    // Berlin is two hours ahead of UTC in June.
    const auto cards = KanbanCloseoutMarkdown::doingCards({task(idA, "Late", local(2026, 6, 15, 23, 30))}, {});
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].notes[0], "Created at 11:30 PM");
    EXPECT_EQ(cards[0].notes[2], "<!-- quillfen:task-created-at 2026-06-15T21:30:00.000Z -->");
}

TEST(KanbanCloseoutMarkdown, ControlColumnOnlyWithAStoredState)
{
    KanbanCloseoutInputs in;
    in.now = local(2026, 3, 9, 17);
    // Without a stored control state, no "## Quillfen Sync" section is written.
    EXPECT_FALSE(KanbanCloseoutMarkdown::build(in).contains("## Quillfen Sync"));
    KanbanControlState s;
    s.id = uuid(idA);
    s.deviceID = uuid(idB);
    s.issuedAt = local(2026, 3, 9, 16).toUTC();
    in.control = s;
    // Parsing the built board gives back the same id, device and issue time.
    EXPECT_EQ(KanbanWorkdayMarkdown::parse(KanbanCloseoutMarkdown::build(in)).control, s);
}
