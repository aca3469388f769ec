#include "kanban/KanbanCardMetadata.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include "RecordsFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

const QString idA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString idB = QStringLiteral("11111111-2222-3333-4444-555555555555");

QString marker(QStringView name, const QString &value)
{
    return KanbanCardMetadata::note(name, value);
}

QString dateMarker(QStringView name, const QDateTime &date)
{
    return KanbanCardMetadata::note(name, date);
}

QUuid uuid(const QString &text)
{
    return *KanbanCardMetadata::uuidFromText(text);
}

KanbanBoardSnapshot doneBoard(QList<KanbanCard> done)
{
    return {{}, std::move(done), {}, std::nullopt};
}

// The fixture's clock stands at 10 March 2026, 12:00 in Berlin.
class StoreBoardMergeTest : public RecordsFixture
{
protected:
    std::unique_ptr<WorkLogStore> makeLog()
    {
        return std::make_unique<WorkLogStore>(*defaults, supportFolder, legacyFolder);
    }
    std::unique_ptr<WorkdayTaskStore> makeTasks()
    {
        return std::make_unique<WorkdayTaskStore>(*defaults, supportFolder);
    }

    static KanbanCard entryCard(const QString &title, const QDateTime &start, qint64 seconds,
                                std::optional<QString> id = std::nullopt)
    {
        KanbanCard card{title, {"25m completed at 9:05 AM"}};
        if (id)
            card.notes << marker(u"entry-id", *id);
        card.notes << dateMarker(u"entry-date", start) << KanbanCardMetadata::entryDurationSecondsNote(seconds);
        return card;
    }

    static WorkLogEntry entry(const QString &id, const QDateTime &start, qint64 seconds, std::optional<QString> intent)
    {
        WorkLogEntry e;
        e.id = uuid(id);
        e.date = start;
        e.durationSeconds = seconds;
        e.completed = true;
        e.intent = std::move(intent);
        return e;
    }

    static WorkdayTask task(const QString &title, const QDateTime &created)
    {
        return WorkdayTask{QUuid::createUuid(), title, created, std::nullopt, std::nullopt, created};
    }

    void storeTasks(const QList<WorkdayTask> &tasks)
    {
        defaults->setData(WorkdayTaskStore::key, WorkdayTask::encodeList(tasks));
    }
};

} // namespace

TEST_F(StoreBoardMergeTest, WorkLogIgnoresBoardsWithoutIntervals)
{
    auto log = makeLog();
    log->applyRemoteBoard(
        {{{"Doing", {}}}, {{"Email", {"Completed at 9:00 AM", marker(u"id", idA)}}}, {}, std::nullopt});
    EXPECT_TRUE(log->entries().isEmpty());
    EXPECT_FALSE(defaults->contains(WorkLogStore::key));
    EXPECT_FALSE(QFile::exists(log->workLogFilePath()));
}

TEST_F(StoreBoardMergeTest, WorkLogAddsUnknownIntervalsByIdAndFingerprint)
{
    auto log = makeLog();
    log->addEntry(entry(idA, local(2026, 3, 10, 9, 5), 1500, "Write the Report"));

    const KanbanBoardSnapshot board = doneBoard({
        // Known id, other markers: skipped and the stored entry untouched.
        entryCard("Changed", local(2026, 3, 10, 7), 60, idA),
        // No id, same fingerprint as the stored entry: skipped.
        entryCard(" write  the report ", local(2026, 3, 10, 9, 5, 30), 1500),
        // New, twice on the board: added once.
        entryCard("  Write report ", local(2026, 3, 10, 8), 600, idB),
        entryCard("Write report", local(2026, 3, 10, 8), 600, idB),
        // Without intent.
        entryCard(" Focus Interval ", local(2026, 3, 10, 10), 300),
    });
    log->applyRemoteBoard(board);
    ASSERT_EQ(log->entries().size(), 3);
    const WorkLogEntry &added = log->entries()[0];
    EXPECT_EQ(added.id, uuid(idB));
    EXPECT_EQ(added.intent, "Write report");
    EXPECT_EQ(added.durationSeconds, 600);
    EXPECT_TRUE(added.completed);
    EXPECT_EQ(log->entries()[1].intent, "Write the Report");
    EXPECT_EQ(log->entries()[1].durationSeconds, 1500);
    EXPECT_FALSE(log->entries()[2].intent);
    EXPECT_FALSE(log->entries()[2].id.isNull());

    // The log and its text file are in start order; a second pass adds nothing.
    const QByteArray file = readAll(log->workLogFilePath());
    EXPECT_LT(file.indexOf("Write report"), file.indexOf("Write the Report"));
    log->applyRemoteBoard(board);
    EXPECT_EQ(log->entries().size(), 3);
    EXPECT_EQ(makeLog()->entries().size(), 3);
}

TEST_F(StoreBoardMergeTest, WorkLogReadsTheVisibleNoteOfOlderCards)
{
    struct Case {
        QStringList notes;
        std::optional<QDateTime> date;
        qint64 seconds;
        bool completed;
    } cases[] = {
        {{"0m partial at 9:05 AM"}, local(2026, 3, 10, 9, 5), 60, false},
        {{"25M COMPLETED AT 9:05 AM"}, local(2026, 3, 10, 9, 5), 1500, true},
        {{"  3m  partial at  1:15 PM  "}, local(2026, 3, 10, 13, 15), 180, false},
        // A duration marker without a date marker: the note decides.
        {{KanbanCardMetadata::entryDurationSecondsNote(999), "2m completed at 8:00 AM"},
         local(2026, 3, 10, 8),
         120,
         true},
        {{"5m completed at noon", "7m partial at 7:00 AM"}, local(2026, 3, 10, 7), 420, false},
        {{"5m completed at noon"}, std::nullopt, 0, false},
        {{"5 m completed at 9:05 AM"}, std::nullopt, 0, false},
        // Minutes whose seconds overflow are no interval.
        {{QStringLiteral("%1m completed at 9:05 AM").arg(std::numeric_limits<qint64>::max() / 60 + 1)},
         std::nullopt,
         0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notes.join(" / ").toStdString());
        const QString folder = dir.filePath(QString::number(qHash(c.notes.join("|"))));
        UserDefaults own(folder + "/d.sqlite3");
        WorkLogStore log(own, folder, folder + "/docs");
        log.applyRemoteBoard(doneBoard({{"Card", c.notes}}));
        if (!c.date) {
            EXPECT_TRUE(log.entries().isEmpty());
            continue;
        }
        ASSERT_EQ(log.entries().size(), 1);
        EXPECT_EQ(log.entries()[0].date, *c.date);
        EXPECT_EQ(log.entries()[0].durationSeconds, c.seconds);
        EXPECT_EQ(log.entries()[0].completed, c.completed);
    }
}

TEST_F(StoreBoardMergeTest, AnOlderCardReadOnALaterDayIsAddedAgain)
{
    auto log = makeLog();
    const KanbanBoardSnapshot board = doneBoard({{"Plan", {"25m completed at 9:05 AM"}}});
    log->applyRemoteBoard(board);
    log->applyRemoteBoard(board);
    EXPECT_EQ(log->entries().size(), 1);
    clock.set(local(2026, 3, 11, 12));
    log->applyRemoteBoard(board);
    ASSERT_EQ(log->entries().size(), 2);
    EXPECT_EQ(log->entries()[1].date, local(2026, 3, 11, 9, 5));
}

TEST_F(StoreBoardMergeTest, TasksFollowTheBoardAndKeepOnlyThoseClosedEarlier)
{
    WorkdayTask yesterday = task("Closed yesterday", local(2026, 3, 9, 8));
    yesterday.completedAt = local(2026, 3, 9, 9);
    WorkdayTask today = task("Closed today", local(2026, 3, 10, 8));
    today.stoppedAt = local(2026, 3, 10, 9);
    storeTasks({task("Open", local(2026, 3, 10, 7)), yesterday, today});
    auto tasks = makeTasks();
    tasks->applyRemoteBoard({});
    EXPECT_EQ(tasks->tasks(), QList<WorkdayTask>{yesterday});
    EXPECT_EQ(makeTasks()->tasks(), QList<WorkdayTask>{yesterday});
}

TEST_F(StoreBoardMergeTest, TaskCardsByKeyIdAndDates)
{
    WorkdayTask plan = task("plan sprint", local(2026, 3, 10, 7));
    plan.updatedAt = local(2026, 3, 10, 7, 30);
    storeTasks({plan});
    auto tasks = makeTasks();
    const QString planID = KanbanCardMetadata::uuidText(plan.id);
    tasks->applyRemoteBoard({
        {
            {"Plan sprint", {marker(u"id", planID)}},
            {"Both", {}},
            {"   ", {}},
            {"Interval", {"25m completed at 9:05 AM"}},
            {"New idea", {"Current focus"}},
        },
        {
            {"both", {"Completed at 9:00 AM"}},
            {"Write report", {"Completed at 9:05 AM"}},
            {"write  report", {"Completed at 10:00 AM"}},
            {"Started", {"Created at 8:00 AM"}},
            {"Lunch", {"Lunch at noon"}},
            {"Ancient", {dateMarker(u"task-completed-at", local(2026, 2, 18, 9))}},
        },
        {{"Dropped", {"Stopped at 11:00 AM", dateMarker(u"updated", local(2026, 3, 10, 11, 30))}}},
        std::nullopt,
    });
    const QList<WorkdayTask> &t = tasks->tasks();
    EXPECT_EQ(titles(t),
              (QStringList{"Plan sprint", "Both", "New idea", "Write report", "Started", "Lunch", "Dropped"}));
    ASSERT_EQ(t.size(), 7);
    // The id marker finds the local task: its id and dates carry over.
    EXPECT_EQ(t[0].id, plan.id);
    EXPECT_EQ(t[0].createdAt, plan.createdAt);
    EXPECT_EQ(t[0].updatedAt, plan.updatedAt);
    EXPECT_TRUE(t[0].isOpen());
    // A card without markers is a new open task made now.
    EXPECT_EQ(t[2].createdAt, clock.now());
    EXPECT_EQ(t[2].updatedAt, clock.now());
    EXPECT_TRUE(t[2].isOpen());
    EXPECT_EQ(t[3].completedAt, local(2026, 3, 10, 9, 5));
    EXPECT_EQ(t[3].updatedAt, local(2026, 3, 10, 9, 5));
    EXPECT_EQ(t[4].createdAt, local(2026, 3, 10, 8));
    EXPECT_EQ(t[4].completedAt, local(2026, 3, 10, 8));
    EXPECT_EQ(t[5].completedAt, clock.now());
    EXPECT_EQ(t[6].stoppedAt, local(2026, 3, 10, 11));
    EXPECT_EQ(t[6].updatedAt, local(2026, 3, 10, 11, 30));
}

TEST_F(StoreBoardMergeTest, ATitleWithALineFeedComesBackWithABlankAndItsId)
{
    auto tasks = makeTasks();
    const auto planned = tasks->addPlanned("First line\nsecond line");
    ASSERT_TRUE(planned);
    const KanbanCard card{"First line second line",
                          {"Created at 9:00 AM", marker(u"id", KanbanCardMetadata::uuidText(planned->id))}};
    tasks->applyRemoteBoard({{card}, {}, {}, std::nullopt});
    ASSERT_EQ(tasks->tasks().size(), 1);
    EXPECT_EQ(tasks->tasks()[0].id, planned->id);
    EXPECT_EQ(tasks->tasks()[0].title, "First line second line");
    EXPECT_EQ(WorkdayTaskStore::normalized(tasks->tasks()[0].title), WorkdayTaskStore::normalized(planned->title));
}

// The server keeps returning the cards of tasks closed on earlier days. Such a
// done or stopped card leaves the kept task as it is and adds no copy; a doing
// card for it reopens that task in its place.
TEST_F(StoreBoardMergeTest, CardsOfTasksClosedOnEarlierDaysAddNoCopies)
{
    WorkdayTask done = task("Shipped", local(2026, 3, 8, 8));
    done.completedAt = local(2026, 3, 8, 9);
    WorkdayTask stopped = task("Dropped", local(2026, 3, 8, 8));
    stopped.stoppedAt = local(2026, 3, 9, 9);
    WorkdayTask reopened = task("Reopened", local(2026, 3, 8, 8));
    reopened.completedAt = local(2026, 3, 9, 10);
    storeTasks({done, stopped, reopened});
    auto tasks = makeTasks();
    const auto cardOf = [](const WorkdayTask &t, const QString &visible) {
        QStringList notes = {visible, marker(u"id", KanbanCardMetadata::uuidText(t.id))};
        if (t.completedAt)
            notes << dateMarker(u"task-completed-at", *t.completedAt);
        return KanbanCard{t.title, notes};
    };
    const KanbanBoardSnapshot board{{{"Reopened", {"Created at 8:00 AM"}}},
                                    {cardOf(done, "Completed at 9:00 AM"), {"shipped", {"Completed at 11:00 AM"}}},
                                    {cardOf(stopped, "Stopped at 9:00 AM")},
                                    std::nullopt};
    for (int pass = 0; pass < 3; ++pass) {
        tasks->applyRemoteBoard(board);
        ASSERT_EQ(titles(tasks->tasks()), (QStringList{"Shipped", "Dropped", "Reopened"})) << pass;
        EXPECT_EQ(tasks->tasks()[0], done);
        EXPECT_EQ(tasks->tasks()[1], stopped);
        EXPECT_EQ(tasks->tasks()[2].id, reopened.id);
        EXPECT_TRUE(tasks->tasks()[2].isOpen());
    }
}

TEST_F(StoreBoardMergeTest, ACardClosedLongAgoIsDroppedByTheRetention)
{
    auto tasks = makeTasks();
    tasks->applyRemoteBoard(doneBoard({{"Ancient", {dateMarker(u"task-completed-at", local(2026, 2, 18, 9))}}}));
    EXPECT_TRUE(tasks->tasks().isEmpty());
}

// A merge worked out on a worker thread over the lists of an earlier moment.
TEST_F(StoreBoardMergeTest, AMergeOfAnEarlierMomentIsTakenOnlyWhileTheStoreIsUnchanged)
{
    const auto ids = [](const QList<WorkLogEntry> &entries) {
        QList<QUuid> out;
        for (const WorkLogEntry &e : entries)
            out << e.id;
        return out;
    };
    auto log = makeLog();
    log->addEntry(entry(idA, local(2026, 3, 10, 9), 1500, "First"));
    const KanbanBoardSnapshot board = doneBoard({entryCard("Remote", local(2026, 3, 10, 8), 600, idB)});

    // Untouched: the merge is taken as it is, stored and written to the file.
    WorkLogStore::BoardMerge merge = WorkLogStore::mergeBoard(log->entries(), board);
    log->applyBoardMerge(merge, board);
    ASSERT_EQ(log->entries().size(), 2);
    EXPECT_EQ(log->entries()[0].id, uuid(idB));
    EXPECT_EQ(ids(makeLog()->entries()), ids(log->entries()));
    EXPECT_TRUE(readAll(log->workLogFilePath()).contains("Remote"));

    // An interval recorded meanwhile is not lost to the older merge.
    const KanbanBoardSnapshot later = doneBoard({entryCard("Later", local(2026, 3, 10, 7), 300)});
    merge = WorkLogStore::mergeBoard(log->entries(), later);
    log->addEntry(entry(QUuid::createUuid().toString(QUuid::WithoutBraces), local(2026, 3, 10, 11), 1500, "Local"));
    log->applyBoardMerge(merge, later);
    ASSERT_EQ(log->entries().size(), 4);
    EXPECT_EQ(log->entries()[0].intent, "Later");
    EXPECT_EQ(log->entries()[3].intent, "Local");
    EXPECT_EQ(ids(makeLog()->entries()), ids(log->entries()));

    // The tasks alike: a task reopened meanwhile is merged with the board again.
    WorkdayTask yesterday = task("Closed yesterday", local(2026, 3, 9, 8));
    yesterday.completedAt = local(2026, 3, 9, 9);
    storeTasks({yesterday});
    auto tasks = makeTasks();
    const KanbanBoardSnapshot taskBoard{{{"Remote task", {}}}, {}, {}, std::nullopt};
    const WorkdayTaskStore::BoardMerge taskMerge = WorkdayTaskStore::mergeBoard(tasks->tasks(), taskBoard);
    tasks->setCompleted(yesterday.id, false);
    tasks->applyBoardMerge(taskMerge, taskBoard);
    ASSERT_EQ(tasks->tasks().size(), 1);
    EXPECT_EQ(tasks->tasks()[0].title, "Remote task");
    EXPECT_EQ(makeTasks()->tasks(), tasks->tasks());

    // Unchanged since its moment, the merge is what the store takes.
    const KanbanBoardSnapshot empty{};
    const WorkdayTaskStore::BoardMerge dropAll = WorkdayTaskStore::mergeBoard(tasks->tasks(), empty);
    tasks->applyBoardMerge(dropAll, empty);
    EXPECT_TRUE(tasks->tasks().isEmpty());
    EXPECT_TRUE(makeTasks()->tasks().isEmpty());
}
