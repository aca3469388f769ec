#include "kanban/BoardGenerator.h"

#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "support/TestSupport.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// Runs under TZ=Europe/Berlin in an English locale.
namespace
{

constexpr int rounds = 300;

class StoreBoardProperties : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 3, 10), QTime(16, 0), Qt::LocalTime)};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WorkLogStore> log;
    std::unique_ptr<WorkdayTaskStore> tasks;
    int serial = 0;

    void freshStores()
    {
        const QString folder = dir.filePath(QString::number(serial++));
        defaults = std::make_unique<UserDefaults>(folder + "/defaults.sqlite3");
        log = std::make_unique<WorkLogStore>(*defaults, folder + "/support", folder + "/documents");
        tasks = std::make_unique<WorkdayTaskStore>(*defaults, folder + "/support");
    }

    void apply(const KanbanBoardSnapshot &board,
               WorkdayTaskStore::BoardOrigin origin = WorkdayTaskStore::BoardOrigin::pulled)
    {
        log->applyRemoteBoard(board);
        tasks->applyRemoteBoard(board, origin);
    }

    static QList<WorkdayTask> byId(QList<WorkdayTask> list)
    {
        std::sort(list.begin(), list.end(), [](const WorkdayTask &a, const WorkdayTask &b) { return a.id < b.id; });
        return list;
    }

    static bool idsUnique(const QList<WorkdayTask> &list)
    {
        const QList<WorkdayTask> sorted = byId(list);
        return std::adjacent_find(sorted.begin(), sorted.end(), [](const WorkdayTask &a, const WorkdayTask &b) {
                   return a.id == b.id;
               }) == sorted.end();
    }

    // A day of work made through the stores' own operations: tasks planned,
    // done and stopped today and on earlier days, and recorded intervals.
    void fillStores(BoardGenerator &gen)
    {
        const QDateTime now = clock.now();
        for (int i = 0, n = gen.below(8); i < n; ++i) {
            clock.set(now.addSecs(-86400 * gen.below(4) - 60 * gen.below(600)));
            clock.set(QDateTime::fromMSecsSinceEpoch(clock.now().toMSecsSinceEpoch() + gen.below(1000), Qt::UTC));
            const QString title = QStringLiteral("Task %1 ").arg(i) + gen.cleanText().remove(u'\n');
            const auto planned = tasks->addPlanned(title);
            if (!planned)
                continue;
            clock.advance(60 * gen.below(100));
            if (clock.now() > now)
                clock.set(now);
            switch (gen.below(3)) {
            case 0:
                tasks->setCompleted(planned->id, true);
                break;
            case 1:
                tasks->stop(planned->id);
                break;
            default:
                break;
            }
        }
        for (int i = 0, n = gen.below(5); i < n; ++i) {
            WorkLogEntry e;
            e.id = QUuid::createUuid();
            e.date = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch() - 1000LL * gen.below(40000), Qt::UTC);
            e.durationSeconds = gen.below(4000);
            e.completed = gen.chance(50);
            if (gen.chance(50))
                e.intent = gen.cleanText();
            if (gen.chance(50))
                e.reflection = gen.cleanText();
            log->addEntry(e);
        }
        clock.set(now);
    }
};

} // namespace

TEST_F(StoreBoardProperties, ABoardBackFromThisDevicesOwnPushChangesNeitherStore)
{
    BoardGenerator gen(4242);
    for (int round = 0; round < rounds; ++round) {
        freshStores();
        fillStores(gen);
        // With no open task the Doing column carries the current focus instead,
        // which the merge turns into an open task by design.
        tasks->addPlanned(QStringLiteral("Open %1").arg(round));
        const QList<WorkLogEntry> entries = log->entries();
        const QList<WorkdayTask> before = tasks->tasks();
        KanbanControlSettings control(*defaults);
        const QString text = KanbanCloseoutMarkdown::build(KanbanCloseoutMarkdown::inputs(
            gen.chance(50) ? std::optional<QString>(gen.cleanText()) : std::nullopt, *log, *tasks, control));
        // As the push made and sent it: the server's reading back would confirm the marks.
        apply(KanbanWorkdayMarkdown::parse(text), WorkdayTaskStore::BoardOrigin::pushed);
        ASSERT_EQ(log->entries().size(), entries.size()) << "round " << round << "\n" << text.toStdString();
        for (qsizetype i = 0; i < entries.size(); ++i)
            EXPECT_EQ(log->entries()[i].id, entries[i].id);
        // Kept tasks move to the head of the list; the tasks themselves stay.
        ASSERT_EQ(byId(tasks->tasks()), byId(before)) << "round " << round << "\n" << text.toStdString();
    }
}

TEST_F(StoreBoardProperties, ApplyingTheSameBoardTwiceAddsNothingTheSecondTime)
{
    BoardGenerator gen(777);
    for (int round = 0; round < rounds; ++round) {
        freshStores();
        fillStores(gen);
        KanbanBoardSnapshot board = gen.distinctBoard(gen.below(5));
        // Cards of tasks closed on earlier days, as the server keeps returning them.
        for (const WorkdayTask &t : tasks->tasks()) {
            if (!t.isOpen() && gen.chance(70)) {
                KanbanCard card{t.title, KanbanCloseoutMarkdown::taskNotes(t, "Completed at 9:00 AM")};
                (t.completedAt ? board.done : board.stopped).append(card);
            }
        }
        apply(board);
        const QList<WorkLogEntry> entries = log->entries();
        const QList<WorkdayTask> once = tasks->tasks();
        EXPECT_TRUE(idsUnique(once));
        apply(board);
        ASSERT_EQ(log->entries().size(), entries.size()) << "round " << round;
        ASSERT_EQ(byId(tasks->tasks()), byId(once)) << "round " << round;
    }
}
