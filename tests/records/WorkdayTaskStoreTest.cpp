/*
 * Exercises WorkdayTaskStore, a list of day tasks kept under one key of the fixture's defaults
 * database. It covers title cleaning and the matching key, adding planned and done tasks by that
 * key, stop and completion changes, the local-day views, pruning of old closed tasks, the JSON
 * form and board merges. Each test builds a store through makeStore and drives it with the fixture
 * clock. Each then checks the in-memory tasks() against what reached storage, either through
 * stored(), which reads via a second handle after a flush, or through the raw bytes under
 * WorkdayTaskStore::key.
 */
#include "records/WorkdayTaskStore.h"

#include "RecordsFixture.h"
#include "kanban/KanbanCardMetadata.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace
{

// Members such as defaults, databasePath, supportFolder, clock, local, utc, titles and
// reopenDefaults come from RecordsFixture; this class only adds three helpers on top of them.
class WorkdayTaskStoreTest : public RecordsFixture
{
protected:
    // Gives a new store on each call. The tests that preload the key write it before calling this,
    // because the store reads the list when it is built.
    std::unique_ptr<WorkdayTaskStore> makeStore()
    {
        return std::make_unique<WorkdayTaskStore>(*defaults, supportFolder);
    }
    // Gives an empty list both when the key is absent and when its bytes fail to decode, so a
    // comparison with tasks() cannot tell those two cases apart.
    QList<WorkdayTask> stored()
    {
        // Straight from the database, through a handle of its own, once
        // the writes are in.
        EXPECT_TRUE(defaults->flush());
        // decodeList returns an optional. The outer value_or turns a missing key into empty bytes,
        // and the inner one turns a failed decode into an empty list.
        return WorkdayTask::decodeList(UserDefaults(databasePath).data(WorkdayTaskStore::key).value_or(QByteArray()))
            .value_or(QList<WorkdayTask>{});
    }
    // Builds an open task with a fresh id, created and last updated at the given moment. The two
    // empty optionals leave it neither completed nor stopped.
    static WorkdayTask task(const QString &title, const QDateTime &created)
    {
        return WorkdayTask{QUuid::createUuid(), title, created, std::nullopt, std::nullopt, created};
    }
};

} // namespace

TEST_F(WorkdayTaskStoreTest, CleanAndKey)
{
    // Each CR, whether alone or before an LF, becomes one LF, so the two CRs after b give an empty
    // line. Spaces around each line are dropped, but runs inside a line stay, as the next check
    // with "x  y" shows.
    EXPECT_EQ(WorkdayTaskStore::clean("a\r\n  b  \r\rc"), "a\nb\n\nc");
    // normalized lowercases the text and folds every whitespace run, line breaks and blank lines
    // included, into one space, with none left at either end.
    EXPECT_EQ(WorkdayTaskStore::normalized("a\r\n  b  \r\rc"), "a b c");
    EXPECT_EQ(WorkdayTaskStore::clean("\t x  y \n\n"), "x  y");
    EXPECT_EQ(WorkdayTaskStore::normalized(QString::fromUtf8("Stra\xC3\x9F"
                                                             "e\xC2\xA0\xC3\x84PFEL")),
              QString::fromUtf8("stra\xC3\x9F"
                                "e \xC3\xA4pfel"));
    // A key is the same whether or not the text was cleaned first.
    for (const QString &text :
         {QStringLiteral(" \t Plan\tthe \r\n\r\n Day \n"), QStringLiteral("\r\rA\u2028b\u3000C\r"),
          QStringLiteral("one \n\t\n two"), QStringLiteral("\n\r\t ")}) {
        // This equality lets a raw incoming title and a stored, already cleaned title be compared
        // by the same key.
        EXPECT_EQ(WorkdayTaskStore::normalized(text), WorkdayTaskStore::normalized(WorkdayTaskStore::clean(text)))
            << text.toStdString();
    }
    EXPECT_EQ(WorkdayTaskStore::normalized(QStringLiteral(" \t Plan\tthe \r\n\r\n Day \n")), "plan the day");
    EXPECT_EQ(WorkdayTaskStore::normalized(QStringLiteral("\r\rA\u2028b\u3000C\r")), "a b c");
    // Text made only of whitespace gives an empty key; addPlanned rejects such text and adds
    // nothing.
    EXPECT_EQ(WorkdayTaskStore::normalized(QStringLiteral("\n\r\t ")), "");
}

// addPlanned stores the cleaned title and stamps createdAt and updatedAt from the clock. A later
// add whose normalised title matches an open task returns that task instead of adding a new one.
TEST_F(WorkdayTaskStoreTest, AddPlannedFindsTheOpenTaskByKey)
{
    auto store = makeStore();
    const auto first = store->addPlanned("  Write report ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Write report");
    EXPECT_EQ(first->createdAt, clock.now());
    EXPECT_EQ(first->updatedAt, clock.now());
    EXPECT_TRUE(first->isOpen());

    // Moving the clock on makes the equality below prove the task comes back untouched. A new or
    // updated task would carry the later time.
    clock.advance(60);
    const auto second = store->addPlanned("write   REPORT");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(store->tasks().size(), 1);
    EXPECT_EQ(stored(), store->tasks());

    // Whitespace-only text gives an empty optional, and the list keeps its single task.
    EXPECT_FALSE(store->addPlanned(" \r\n\t "));
    EXPECT_EQ(store->tasks().size(), 1);
}

// addDone completes the open task with the same key. It keeps that task's id, creation time and
// stored title rather than the casing it was given, and sets completedAt and updatedAt to now.
TEST_F(WorkdayTaskStoreTest, AddDoneCompletesReusesOrAdds)
{
    auto store = makeStore();
    const WorkdayTask planned = *store->addPlanned("Write report");
    clock.advance(300);
    const auto done = store->addDone("write report");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->id, planned.id);
    EXPECT_EQ(done->createdAt, planned.createdAt);
    EXPECT_EQ(done->completedAt, clock.now());
    EXPECT_EQ(done->updatedAt, clock.now());
    EXPECT_EQ(done->title, "Write report");

    // Twice on one day: the same task, nothing written.
    defaults->remove(WorkdayTaskStore::key);
    // With the key removed from storage, any write would bring it back. Its absence after the call
    // proves that a repeat addDone for a task completed today returns the task without writing.
    clock.advance(60);
    const auto again = store->addDone("WRITE report");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *done);
    EXPECT_FALSE(defaults->contains(WorkdayTaskStore::key));

    // A stopped task is never reused, nor one completed yesterday.
    const WorkdayTask dropped = *store->addPlanned("Call Anna");
    // A stopped task with the same key is not reused. addDone adds a new task that is created and
    // completed at the same instant.
    store->stop(dropped.id);
    const auto fresh = store->addDone("call anna");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->id, dropped.id);
    EXPECT_EQ(fresh->createdAt, fresh->completedAt);

    // On the next local day, the task completed earlier no longer counts as today's, so addDone
    // adds a fourth task. The four are the report, the stopped one, the fresh done one and this
    // one, and completedToday lists only the newest.
    clock.set(local(2026, 3, 11, 9));
    const auto nextDay = store->addDone("Write report");
    ASSERT_TRUE(nextDay);
    EXPECT_NE(nextDay->id, planned.id);
    EXPECT_EQ(store->tasks().size(), 4);
    EXPECT_EQ(titles(store->completedToday()), QStringList{"Write report"});
}

// openTasks leaves out closed tasks and sorts the rest by createdAt. The sort is stable: stored
// order is late, Tie A, closed, Tie B, and the two tasks created at the same moment stay in that
// order ahead of Late.
TEST_F(WorkdayTaskStoreTest, OpenTasksSortByCreationKeepingStoredOrderOnTies)
{
    const QDateTime t0 = local(2026, 3, 10, 8);
    WorkdayTask late = task("Late", t0.addSecs(60));
    WorkdayTask tieA = task("Tie A", t0);
    WorkdayTask tieB = task("Tie B", t0);
    WorkdayTask closed = task("Closed", t0.addSecs(-60));
    closed.completedAt = t0;
    // This is written before makeStore so the store loads exactly this order when it is built.
    defaults->setData(WorkdayTaskStore::key, WorkdayTask::encodeList({late, tieA, closed, tieB}));
    auto store = makeStore();
    EXPECT_EQ(titles(store->openTasks()), (QStringList{"Tie A", "Tie B", "Late"}));

    // Reopened, a task takes the place its creation date gives it.
    store->setCompleted(closed.id, false);
    // Reopening clears completedAt, and the task created 60 s before the others now sorts first.
    EXPECT_EQ(titles(store->openTasks()), (QStringList{"Closed", "Tie A", "Tie B", "Late"}));
    // tasks() keeps the stored order rather than the sorted one, so the reopened task is still at
    // index 2 and now carries the current clock time.
    EXPECT_EQ(store->tasks().at(2).updatedAt, clock.now());
}

// Completed and stopped exclude each other: completing clears stoppedAt, and stopping clears
// completedAt. Reopening a stopped task moves only updatedAt.
TEST_F(WorkdayTaskStoreTest, StateChanges)
{
    auto store = makeStore();
    const QUuid id = store->addPlanned("Task")->id;
    // Re-reads the single task after each change instead of holding a copy of it.
    const auto current = [&] { return store->tasks().first(); };

    clock.advance(10);
    store->stop(id);
    EXPECT_TRUE(current().isStopped());
    EXPECT_EQ(current().stoppedAt, clock.now());
    EXPECT_EQ(titles(store->stoppedToday()), QStringList{"Task"});

    clock.advance(10);
    store->setCompleted(id, false); // stopped stays stopped, only updatedAt moves
    EXPECT_TRUE(current().isStopped());
    // stoppedAt still holds the time of the stop, taken 10 s before the reopen.
    EXPECT_EQ(current().stoppedAt, clock.now().addSecs(-10));
    EXPECT_EQ(current().updatedAt, clock.now());

    clock.advance(10);
    store->setCompleted(id, true);
    EXPECT_TRUE(current().isCompleted());
    EXPECT_FALSE(current().stoppedAt);
    EXPECT_EQ(current().completedAt, clock.now());
    // Once completed, the task drops out of stoppedToday.
    EXPECT_TRUE(store->stoppedToday().isEmpty());

    clock.advance(10);
    store->stop(id); // a completed task becomes a stopped one
    EXPECT_TRUE(current().isStopped());
    EXPECT_FALSE(current().completedAt);
    EXPECT_EQ(stored(), store->tasks());

    // Unknown ids change nothing. With the key removed, any write would recreate it, and none
    // does.
    defaults->remove(WorkdayTaskStore::key);
    store->stop(QUuid::createUuid());
    store->setCompleted(QUuid::createUuid(), true);
    EXPECT_FALSE(defaults->contains(WorkdayTaskStore::key));
}

// completedToday and stoppedToday count only times within the current local calendar day. Tasks
// closed one minute before midnight leave both views at midnight, while tasks() still holds them.
TEST_F(WorkdayTaskStoreTest, TodayEndsAtLocalMidnight)
{
    clock.set(local(2026, 3, 9, 23, 59));
    auto store = makeStore();
    const QUuid id = store->addDone("Late work")->id;
    store->addPlanned("Dropped");
    // The done task is already closed, so the first open task is the one just planned.
    store->stop(store->openTasks().first().id);
    EXPECT_EQ(store->completedToday().size(), 1);
    EXPECT_EQ(store->stoppedToday().size(), 1);

    clock.set(local(2026, 3, 10, 0, 0));
    EXPECT_TRUE(store->completedToday().isEmpty());
    EXPECT_TRUE(store->stoppedToday().isEmpty());
    // Only the day views change; the list itself is unchanged and still starts with the done task.
    EXPECT_EQ(store->tasks().first().id, id);
}

// 14 calendar days before 5 April 12:00 CEST is 22 March 12:00 CET (11:00 UTC).
TEST_F(WorkdayTaskStoreTest, RetentionCountsCalendarDaysAcrossDaylightSaving)
{
    // Building the store prunes closed tasks whose closing time falls before a cutoff 14 local
    // calendar days back. Completion exactly at the cutoff survives, while one a minute earlier is
    // dropped. Stops are judged the same way: 30 minutes before the cutoff is dropped and 30
    // minutes after is kept.
    clock.set(local(2026, 4, 5, 12));
    WorkdayTask completedAtCutoff = task("At cutoff", utc(2026, 3, 1, 9));
    completedAtCutoff.completedAt = utc(2026, 3, 22, 11);
    WorkdayTask completedBefore = task("Minute before", utc(2026, 3, 1, 9));
    completedBefore.completedAt = utc(2026, 3, 22, 10, 59);
    WorkdayTask stoppedBefore = task("Stopped before", utc(2026, 3, 1, 9));
    stoppedBefore.stoppedAt = utc(2026, 3, 22, 10, 30);
    WorkdayTask stoppedAfter = task("Stopped after", utc(2026, 3, 1, 9));
    stoppedAfter.stoppedAt = utc(2026, 3, 22, 11, 30);
    // Both set: the completion decides.
    WorkdayTask bothSet = task("Both", utc(2026, 3, 1, 9));
    bothSet.completedAt = utc(2026, 3, 25, 9);
    bothSet.stoppedAt = utc(2026, 3, 1, 9);
    // An open task is kept however old it is, since it has no closing time to compare.
    const WorkdayTask ancientOpen = task("Open for a year", utc(2025, 4, 1, 9));
    defaults->setData(WorkdayTaskStore::key, WorkdayTask::encodeList({completedAtCutoff, completedBefore, stoppedBefore,
                                                                      stoppedAfter, bothSet, ancientOpen}));

    auto store = makeStore();
    EXPECT_EQ(titles(store->tasks()), (QStringList{"At cutoff", "Stopped after", "Both", "Open for a year"}));
    // The pruning done on load is also written back, so storage already lacks the removed tasks.
    EXPECT_EQ(stored(), store->tasks());

    // Three days later the cutoff passes the at-cutoff and stopped-after tasks, which
    // clearOldClosed drops. The task completed after the new cutoff and the open one stay.
    clock.set(local(2026, 4, 8, 9));
    store->clearOldClosed();
    EXPECT_EQ(titles(store->tasks()), (QStringList{"Both", "Open for a year"}));
}

// toJson writes only the fields that are present. Times are stored as fractional seconds from a
// fixed reference moment: 1.5 s after it gives 1.5, and one minute before it gives -60.
TEST_F(WorkdayTaskStoreTest, JsonForm)
{
    WorkdayTask t = task("Line one\nline two", QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));
    // With updatedAt reset, the object has no updatedAt key at all rather than a null.
    t.updatedAt.reset();
    t.stoppedAt = QDateTime(QDate(2000, 12, 31), QTime(23, 59), Qt::UTC);
    const QJsonObject o = t.toJson();
    QStringList keys = o.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"createdAt", "id", "stoppedAt", "title"}));
    EXPECT_EQ(o.value("createdAt").toDouble(), 1.5);
    EXPECT_EQ(o.value("stoppedAt").toDouble(), -60.0);
    // The id is written in upper case.
    EXPECT_EQ(o.value("id").toString(), o.value("id").toString().toUpper());
    // The round trip restores an equal task, the half second included.
    const auto back = WorkdayTask::decodeList(WorkdayTask::encodeList({t}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first(), t);

    const QByteArray id = R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
    // Decoding accepts null for an optional time and ignores unknown keys such as "x".
    EXPECT_TRUE(WorkdayTask::decodeList("[{" + id + R"(,"title":"a","createdAt":0,"completedAt":null,"x":1}])"));
    // Each entry is unreadable in one way: not JSON, no createdAt, no title, no id, a numeric
    // title, a text updatedAt or a short id. Each must make decodeList return an empty optional.
    const QList<QByteArray> bad{
        "not json",
        "[{" + id + R"(,"title":"a"}])",
        "[{" + id + R"(,"createdAt":0}])",
        R"([{"title":"a","createdAt":0}])",
        "[{" + id + R"(,"title":5,"createdAt":0}])",
        "[{" + id + R"(,"title":"a","createdAt":0,"updatedAt":"today"}])",
        R"([{"id":"0f8fad5b","title":"a","createdAt":0}])",
    };
    for (const QByteArray &json : bad)
        EXPECT_FALSE(WorkdayTask::decodeList(json)) << json.constData();
}

// Each task's object is kept from one write to the next: whatever the
// changes, what is stored is the whole list written afresh, byte for byte.
TEST_F(WorkdayTaskStoreTest, EveryWriteStoresTheListAsAFreshEncodingDoes)
{
    auto store = makeStore();
    const auto storedBytes = [&] { return defaults->data(WorkdayTaskStore::key).value_or(QByteArray()); };
    // Checks both directions: the stored bytes must equal a fresh encodeList of tasks() and decode
    // back to it, so a write that left any task's object stale would fail here.
    const auto matches = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(storedBytes(), WorkdayTask::encodeList(store->tasks()));
        EXPECT_EQ(WorkdayTask::decodeList(storedBytes()), store->tasks());
    };
    // Forty tasks, so each later change touches one entry among many.
    for (int i = 0; i < 40; ++i)
        store->addPlanned(QStringLiteral("Task %1").arg(i));
    matches("added");
    const QUuid first = store->tasks().first().id;
    store->setCompleted(first, true);
    matches("completed");
    store->setCompleted(first, false);
    matches("reopened");
    store->stop(store->tasks().at(1).id);
    matches("stopped");
    // Confirming the whole list for today must still leave storage matching a fresh encoding.
    store->confirmPushed(store->tasks(), clock.now().date());
    matches("confirmed");
    store->addDone(QStringLiteral("Task 3"));
    matches("done by title");

    // A board taken in with a task of the same id in another state and
    // without most of the others, then the day moving past the closed ones.
    const WorkdayTask &moved = store->tasks().at(5);
    // One card carries the sixth task's id, a changed title and an updated note a minute ahead.
    // The other three board fields are left empty, so most stored tasks are absent from the board.
    const KanbanBoardSnapshot board{{KanbanCard{moved.title + QStringLiteral(" renamed"),
                                                {KanbanCardMetadata::note(u"id", moved.id),
                                                 KanbanCardMetadata::note(u"updated", clock.now().addSecs(60))}}},
                                    {},
                                    {},
                                    std::nullopt};
    store->applyRemoteBoard(board);
    matches("board taken");
    store->applyBoardMerge(WorkdayTaskStore::mergeBoard(store->tasks(), board), board);
    matches("merge taken");
    store->addPlanned(QStringLiteral("After the board"));
    matches("added after the board");
    // Twenty days ahead puts every closed task past the 14-day cutoff before clearOldClosed runs.
    clock.set(clock.now().addDays(20));
    store->clearOldClosed();
    matches("old ones cleared");
    store->addPlanned(QStringLiteral("Later"));
    matches("added later");

    // The next start reads the list as it was left.
    const QList<WorkdayTask> before = store->tasks();
    // Destroying the store and reopening the defaults makes the next store read from the database
    // rather than from an in-process copy.
    store.reset();
    reopenDefaults();
    EXPECT_EQ(makeStore()->tasks(), before);
}

// A list that fails to decode loads as empty, and the store writes an empty array in its place.
// The next change then stores only the new task.
TEST_F(WorkdayTaskStoreTest, UnreadableListLoadsEmptyAndIsReplacedByTheNextChange)
{
    // This entry lacks createdAt, which the JSON test shows decoding requires.
    defaults->setData(WorkdayTaskStore::key, R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"a"}])");
    auto store = makeStore();
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_EQ(defaults->data(WorkdayTaskStore::key), "[]"); // the unreadable task was kept aside
    store->addPlanned("New");
    EXPECT_EQ(titles(stored()), QStringList{"New"});
}

// dateToday reads an h:mm AM/PM text as that time on the clock's current local day. 12 PM is noon
// and 12 AM is the half hour after midnight. A word or a 24-hour form gives an empty optional.
TEST_F(WorkdayTaskStoreTest, DateTodayReadsTwelveHourTimes)
{
    clock.set(local(2026, 3, 10, 15));
    EXPECT_EQ(WorkdayTaskStore::dateToday("9:05 AM"), local(2026, 3, 10, 9, 5));
    EXPECT_EQ(WorkdayTaskStore::dateToday("12:30 PM"), local(2026, 3, 10, 12, 30));
    EXPECT_EQ(WorkdayTaskStore::dateToday("12:30 AM"), local(2026, 3, 10, 0, 30));
    EXPECT_FALSE(WorkdayTaskStore::dateToday("noon"));
    EXPECT_FALSE(WorkdayTaskStore::dateToday("13:05"));
}
