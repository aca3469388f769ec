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

// No device removes a card: a board without today's tasks was written over
// one that had them. They stay, marked for the next push.
TEST_F(StoreBoardMergeTest, TasksTheBoardLacksStayAndGoToTheBoardAgain)
{
    WorkdayTask yesterday = task("Closed yesterday", local(2026, 3, 9, 8));
    yesterday.completedAt = local(2026, 3, 9, 9);
    WorkdayTask today = task("Closed today", local(2026, 3, 10, 8));
    today.stoppedAt = local(2026, 3, 10, 9);
    const WorkdayTask open = task("Open", local(2026, 3, 10, 7));
    storeTasks({open, yesterday, today});
    auto tasks = makeTasks();
    ASSERT_FALSE(tasks->hasPendingPush());
    tasks->applyRemoteBoard({});
    EXPECT_EQ(titles(tasks->tasks()), (QStringList{"Closed yesterday", "Open", "Closed today"}));
    EXPECT_EQ(tasks->tasks()[0], yesterday);
    EXPECT_TRUE(tasks->tasks()[1].pendingPush);
    EXPECT_TRUE(tasks->tasks()[1].sameContent(open));
    EXPECT_TRUE(tasks->tasks()[2].pendingPush);
    EXPECT_TRUE(makeTasks()->hasPendingPush());
}

// A card closed on an earlier day is that day's task: it matches by id only,
// and today's task of the same title, pushed or not, stays as it is.
TEST_F(StoreBoardMergeTest, AnEarlierDaysCardLeavesTodaysTaskOfTheSameTitleAlone)
{
    WorkdayTask report = task("Write report", local(2026, 3, 10, 8));
    report.completedAt = local(2026, 3, 10, 10);
    report.updatedAt = report.completedAt;
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        report.pendingPush = pending;
        storeTasks({report});
        auto tasks = makeTasks();
        const QUuid earlier = QUuid::createUuid();
        const KanbanCard yesterdays{"Write report",
                                    {marker(u"id", KanbanCardMetadata::uuidText(earlier)),
                                     dateMarker(u"task-completed-at", local(2026, 3, 9, 16)),
                                     dateMarker(u"updated", local(2026, 3, 9, 16))}};
        const KanbanCard todays{"Write report",
                                {marker(u"id", KanbanCardMetadata::uuidText(report.id)),
                                 dateMarker(u"task-completed-at", *report.completedAt),
                                 dateMarker(u"updated", *report.updatedAt)}};
        for (int pass = 0; pass < 2; ++pass)
            tasks->applyRemoteBoard(doneBoard({yesterdays, todays}));
        ASSERT_EQ(tasks->tasks().size(), 2);
        EXPECT_EQ(tasks->tasks()[0].id, earlier);
        EXPECT_EQ(tasks->tasks()[0].completedAt, local(2026, 3, 9, 16));
        EXPECT_EQ(tasks->tasks()[1].id, report.id);
        EXPECT_EQ(tasks->tasks()[1].completedAt, report.completedAt);
        EXPECT_EQ(tasks->completedToday().size(), 1);
    }
}

// A device that has seen a task's card dated in its future dates its own
// later changes of that task after it: its clock may be behind, the change
// is still the later one.
TEST_F(StoreBoardMergeTest, AChangeAfterSeeingALaterDateIsDatedAfterIt)
{
    const WorkdayTask mine = task("Shared", local(2026, 3, 10, 11));
    storeTasks({mine});
    auto tasks = makeTasks();
    const QDateTime ahead = clock.now().addSecs(300);
    tasks->applyRemoteBoard(
        {{{"Shared", {marker(u"id", KanbanCardMetadata::uuidText(mine.id)), dateMarker(u"updated", ahead)}}},
         {},
         {},
         std::nullopt});
    tasks->setCompleted(mine.id, true);
    ASSERT_EQ(tasks->tasks().size(), 1);
    EXPECT_EQ(tasks->tasks()[0].updatedAt, ahead.addMSecs(2));
    tasks->setCompleted(mine.id, false);
    EXPECT_EQ(tasks->tasks()[0].updatedAt, ahead.addMSecs(4));
    // Other tasks keep the clock's own dates.
    const auto added = tasks->addPlanned("Next");
    EXPECT_EQ(added->updatedAt, clock.now());
    // A restart keeps it: the date is the task's own.
    tasks = makeTasks();
    tasks->stop(mine.id);
    EXPECT_EQ(tasks->tasks()[0].updatedAt, ahead.addMSecs(6));
    // Once the clock has passed it, the clock's own date again.
    clock.set(ahead.addSecs(60));
    tasks->setCompleted(mine.id, true);
    EXPECT_EQ(tasks->tasks()[0].updatedAt, ahead.addSecs(60));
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
    // Pushed: the board's card now speaks for the task.
    tasks->confirmPushed(tasks->tasks(), clock.now().date());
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
// card with its id reopens that task in its place. A card of the same title
// without that id is another task.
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
    const KanbanBoardSnapshot board{
        {{"Reopened", {"Created at 8:00 AM", marker(u"id", KanbanCardMetadata::uuidText(reopened.id))}}},
        {cardOf(done, "Completed at 9:00 AM"), {"shipped", {"Completed at 11:00 AM"}}},
        {cardOf(stopped, "Stopped at 9:00 AM")},
        std::nullopt};
    for (int pass = 0; pass < 3; ++pass) {
        tasks->applyRemoteBoard(board);
        ASSERT_EQ(titles(tasks->tasks()), (QStringList{"Shipped", "Dropped", "Reopened", "shipped"})) << pass;
        EXPECT_EQ(tasks->tasks()[0], done);
        EXPECT_EQ(tasks->tasks()[1], stopped);
        EXPECT_EQ(tasks->tasks()[2].id, reopened.id);
        EXPECT_TRUE(tasks->tasks()[2].isOpen());
        EXPECT_NE(tasks->tasks()[3].id, done.id);
        EXPECT_EQ(tasks->tasks()[3].completedAt, local(2026, 3, 10, 11));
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

    // The tasks alike: a task reopened meanwhile is merged with the board
    // again, and stays, as a change not yet pushed.
    WorkdayTask yesterday = task("Closed yesterday", local(2026, 3, 9, 8));
    yesterday.completedAt = local(2026, 3, 9, 9);
    storeTasks({yesterday});
    auto tasks = makeTasks();
    const KanbanBoardSnapshot taskBoard{{{"Remote task", {}}}, {}, {}, std::nullopt};
    const WorkdayTaskStore::BoardMerge taskMerge = WorkdayTaskStore::mergeBoard(tasks->tasks(), taskBoard);
    tasks->setCompleted(yesterday.id, false);
    tasks->applyBoardMerge(taskMerge, taskBoard);
    ASSERT_EQ(titles(tasks->tasks()), (QStringList{"Remote task", "Closed yesterday"}));
    EXPECT_TRUE(tasks->tasks()[1].isOpen());
    EXPECT_EQ(makeTasks()->tasks(), tasks->tasks());

    // Unchanged since its moment, the merge is what the store takes.
    const KanbanBoardSnapshot moved{{}, {{"Remote task", {"Completed at 11:00 AM"}}}, {}, std::nullopt};
    const WorkdayTaskStore::BoardMerge done = WorkdayTaskStore::mergeBoard(tasks->tasks(), moved);
    tasks->applyBoardMerge(done, moved);
    EXPECT_EQ(tasks->tasks(), done.tasks);
    EXPECT_EQ(tasks->completedToday().size(), 1);
    EXPECT_EQ(makeTasks()->tasks(), tasks->tasks());
}

// A merge stopped part-way, as a process that ends stops it, stores nothing.
TEST_F(StoreBoardMergeTest, AStoppedMergeLeavesTheStoresAsTheyWere)
{
    auto log = makeLog();
    auto tasks = makeTasks();
    tasks->addPlanned("Local task");
    const QList<WorkdayTask> before = tasks->tasks();
    const KanbanBoardSnapshot board{
        {{"Remote task", {}}}, {entryCard("Remote", local(2026, 3, 10, 8), 600, idB)}, {}, std::nullopt};
    std::stop_source source;
    source.request_stop();
    const WorkLogStore::BoardMerge logMerge = WorkLogStore::mergeBoard(log->entries(), board, source.get_token());
    const WorkdayTaskStore::BoardMerge taskMerge =
        WorkdayTaskStore::mergeBoard(tasks->tasks(), board, WorkdayTaskStore::BoardOrigin::pulled, source.get_token());
    EXPECT_TRUE(logMerge.stored.isNull());
    EXPECT_TRUE(taskMerge.stored.isNull());
    log->applyBoardMerge(logMerge, board);
    tasks->applyBoardMerge(taskMerge, board);
    EXPECT_TRUE(log->entries().isEmpty());
    EXPECT_EQ(tasks->tasks(), before);
    EXPECT_EQ(makeTasks()->tasks(), before);
}

// A title comes back on another day for another task: only an id marker
// makes a card the task that was closed before today.
TEST_F(StoreBoardMergeTest, TasksClosedOnEarlierDaysMatchACardByIdOnly)
{
    WorkdayTask standup = task("Standup", local(2026, 3, 9, 8));
    standup.completedAt = local(2026, 3, 9, 9);
    WorkdayTask email = task("Email", local(2026, 3, 7, 8));
    email.completedAt = local(2026, 3, 7, 9);
    storeTasks({standup, email});
    auto tasks = makeTasks();
    const QUuid newStandup = QUuid::createUuid();
    tasks->applyRemoteBoard({{{"Standup", {marker(u"id", KanbanCardMetadata::uuidText(newStandup))}}},
                             {{"email", {"Completed at 11:00 AM"}}},
                             {},
                             std::nullopt});
    ASSERT_EQ(titles(tasks->tasks()), (QStringList{"Standup", "Email", "Standup", "email"}));
    EXPECT_EQ(tasks->tasks()[0], standup);
    EXPECT_EQ(tasks->tasks()[1], email);
    EXPECT_EQ(tasks->tasks()[2].id, newStandup);
    EXPECT_TRUE(tasks->tasks()[2].isOpen());
    EXPECT_NE(tasks->tasks()[3].id, email.id);
    EXPECT_EQ(tasks->tasks()[3].completedAt, local(2026, 3, 10, 11));
}

// A change not yet pushed is not undone by a board without it, also after a
// restart; a card changed later elsewhere wins, and a push that took the
// change clears the mark.
TEST_F(StoreBoardMergeTest, AChangeNotYetPushedStandsAgainstTheBoard)
{
    WorkdayTask pushed = task("On the board", local(2026, 3, 10, 8));
    WorkdayTask later = task("Stopped elsewhere later", local(2026, 3, 10, 8));
    storeTasks({pushed, later});
    auto tasks = makeTasks();
    const auto cardOf = [](const WorkdayTask &t, const QDateTime &updated) {
        return KanbanCard{t.title,
                          {marker(u"id", KanbanCardMetadata::uuidText(t.id)), dateMarker(u"updated", updated)}};
    };
    clock.set(local(2026, 3, 10, 10));
    const auto added = tasks->addPlanned("Added while the server failed");
    tasks->setCompleted(pushed.id, true);
    tasks->setCompleted(later.id, true);
    ASSERT_TRUE(added && tasks->hasPendingPush());

    // The board still has both open, one of them changed after the completion.
    KanbanBoardSnapshot board{
        {cardOf(pushed, local(2026, 3, 10, 8)), cardOf(later, local(2026, 3, 10, 11))}, {}, {}, std::nullopt};
    board.stopped = {board.doing.takeLast()};
    board.stopped[0].notes << dateMarker(u"task-stopped-at", local(2026, 3, 10, 11));
    tasks.reset();
    reopenDefaults();
    tasks = makeTasks();
    tasks->applyRemoteBoard(board);
    const auto byTitle = [&](const QString &title) {
        for (const WorkdayTask &t : tasks->tasks())
            if (t.title == title)
                return t;
        return WorkdayTask{};
    };
    ASSERT_EQ(tasks->tasks().size(), 3);
    EXPECT_TRUE(byTitle("On the board").isCompleted());
    EXPECT_TRUE(byTitle("On the board").pendingPush);
    EXPECT_TRUE(byTitle("Stopped elsewhere later").isStopped());
    EXPECT_FALSE(byTitle("Stopped elsewhere later").pendingPush);
    EXPECT_EQ(byTitle("Added while the server failed").id, added->id);
    EXPECT_TRUE(tasks->hasPendingPush());
    EXPECT_TRUE(makeTasks()->hasPendingPush());

    // A push of this moment succeeded; a change made meanwhile stays marked.
    const QList<WorkdayTask> sent = tasks->tasks();
    tasks->stop(added->id);
    tasks->confirmPushed(sent, clock.now().date());
    EXPECT_FALSE(byTitle("On the board").pendingPush);
    EXPECT_TRUE(byTitle("Added while the server failed").pendingPush);
    EXPECT_TRUE(makeTasks()->hasPendingPush());
    tasks->confirmPushed(tasks->tasks(), clock.now().date());
    EXPECT_FALSE(tasks->hasPendingPush());
    EXPECT_FALSE(makeTasks()->hasPendingPush());

    // A board read back holding a change confirms it; one without it marks it again.
    tasks->applyRemoteBoard({});
    EXPECT_EQ(tasks->tasks().size(), 3);
    EXPECT_TRUE(byTitle("On the board").pendingPush);
}

// Joining a board: every task the closeout carries is marked, those closed
// on earlier days are not.
TEST_F(StoreBoardMergeTest, MarkingForAJoinKeepsTheDevicesTasks)
{
    WorkdayTask yesterday = task("Closed yesterday", local(2026, 3, 9, 8));
    yesterday.completedAt = local(2026, 3, 9, 9);
    storeTasks({task("Mine", local(2026, 3, 10, 8)), yesterday});
    auto tasks = makeTasks();
    EXPECT_FALSE(tasks->hasPendingPush());
    tasks->markForPush();
    EXPECT_TRUE(makeTasks()->hasPendingPush());
    tasks->applyRemoteBoard({{{"Theirs", {}}}, {}, {}, std::nullopt});
    EXPECT_EQ(titles(tasks->tasks()), (QStringList{"Closed yesterday", "Theirs", "Mine"}));
    EXPECT_FALSE(tasks->tasks()[0].pendingPush);
}

TEST_F(StoreBoardMergeTest, WorkLogTakesInNoIntervalOlderThanItsRetention)
{
    auto log = makeLog();
    log->applyRemoteBoard(doneBoard({entryCard("Too old", local(2026, 3, 3, 11, 59), 600, idA),
                                     entryCard("Just kept", local(2026, 3, 3, 12), 600, idB)}));
    ASSERT_EQ(log->entries().size(), 1);
    EXPECT_EQ(log->entries()[0].intent, "Just kept");
}

// A change loses its mark only when a board read back from the server holds
// it as it is; the board a push made and sent shows nothing of what the
// server kept, and a board holding it in an older state marks it again.
TEST_F(StoreBoardMergeTest, AChangeIsConfirmedByABoardReadBackHoldingIt)
{
    auto tasks = makeTasks();
    const auto planned = tasks->addPlanned("Plan");
    tasks->setCompleted(planned->id, true);
    const WorkdayTask changed = tasks->tasks()[0];
    const auto cardOf = [&](const WorkdayTask &t) {
        QStringList notes{marker(u"id", KanbanCardMetadata::uuidText(t.id)), dateMarker(u"updated", *t.updatedAt)};
        if (t.completedAt)
            notes << dateMarker(u"task-completed-at", *t.completedAt);
        return KanbanCard{t.title, notes};
    };
    const KanbanBoardSnapshot holding = doneBoard({cardOf(changed)});
    tasks->applyRemoteBoard(holding, WorkdayTaskStore::BoardOrigin::pushed);
    EXPECT_TRUE(tasks->hasPendingPush());
    const KanbanBoardSnapshot older{{cardOf(*planned)}, {}, {}, std::nullopt};
    tasks->applyRemoteBoard(older);
    EXPECT_TRUE(tasks->hasPendingPush());
    EXPECT_TRUE(tasks->tasks()[0].isCompleted());
    tasks->applyRemoteBoard(holding);
    EXPECT_FALSE(tasks->hasPendingPush());
    EXPECT_FALSE(makeTasks()->hasPendingPush());
    EXPECT_TRUE(tasks->tasks()[0].sameContent(changed));
}
