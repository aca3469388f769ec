// Three devices, each with its own defaults, stores and coordinator and a
// clock up to five minutes off, edit tasks at random against one board
// server that, at random, sends no ETag, ignores If-Match, holds a replace,
// delays or drops its answer, or fails; its Date header gives the time.
// Once the server has recovered and every device has synced, every edit is
// on every device and on the server exactly once, in the state of the edit
// made last in real time.
#include "BoardServer.h"
#include "SyncDevice.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{

const bool berlin = useTimeZone("Europe/Berlin");

// What the latest edit of each task left it as.
struct Truth {
    QString title;
    bool completed = false, stopped = false;
};

std::chrono::system_clock::time_point systemTime(const QDateTime &date)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

BoardServer::Behaviour randomBehaviour(std::mt19937 &random, const std::string &method)
{
    using A = BoardServer::Answer;
    const int roll = int(random() % 100);
    const int delay = 5 + int(random() % 150);
    BoardServer::Behaviour b;
    b.withoutETag = random() % 3 == 0;
    b.ignoreIfMatch = random() % 3 == 0;
    if (roll < 40)
        return b;
    if (roll < 60 && method == "PUT")
        b.answer = A::slow; // held, then stored over whatever came meanwhile
    else if (roll < 70)
        b.answer = A::slowReply;
    else if (roll < 80)
        b.answer = A::lostReply;
    else if (roll < 90)
        b = {.answer = A::status, .status = 500, .body = "trouble"};
    else
        b.answer = A::closeConnection;
    b.delayMs = delay;
    return b;
}

} // namespace

TEST(KanbanDevices, EveryEditReachesEveryDeviceAndTheServerOnceInItsLatestState)
{
    FixedClock clock(QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::LocalTime));
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.setETags(true);
    server.setDateSource([&] { return systemTime(clock.now()); });
    server.putBoard("team", "# Team\n\n## Doing\n\n- No items\n");

    const unsigned seed = 20261217;
    std::mt19937 random(seed);
    std::mt19937 serverRandom(seed + 1);
    std::mutex serverRandomMutex;

    const QUrl base(QString::fromStdString(server.baseURL()));
    SyncDevice devices[3] = {SyncDevice(base), SyncDevice(base), SyncDevice(base)};
    const qint64 skews[3] = {-5 * 60'000, 2 * 60'000 + 417, 5 * 60'000};
    for (int i = 0; i < 3; ++i)
        devices[i].sync->setClockSkewForTesting(skews[i]);

    // Each device has pulled once, as the application does at launch: its
    // clock is set by the server's before the first edit.
    for (SyncDevice &d : devices) {
        d.sync->pull(false, false);
        ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    }
    server.setBehaviourChooser([&](const std::string &method) {
        std::lock_guard lock(serverRandomMutex);
        return randomBehaviour(serverRandom, method);
    });

    std::map<QUuid, Truth> truth;
    int added = 0;
    const auto remember = [&](SyncDevice &d, const QUuid &id) {
        for (const WorkdayTask &t : d.tasks.tasks()) {
            if (t.id == id)
                truth[id] = {t.title, t.isCompleted(), t.isStopped()};
        }
    };
    const auto edit = [&](SyncDevice &d, int which) {
        // Edits lie seconds apart in real time: the Date header gives whole seconds.
        clock.set(clock.now().addMSecs(2000 + qint64(random() % 1000)));
        const QList<WorkdayTask> list = d.tasks.tasks();
        const int kind = list.isEmpty() ? 0 : int(random() % 4);
        if (kind == 0) {
            const auto t = d.tasks.addPlanned(QStringLiteral("Device %1 task %2").arg(which).arg(++added));
            remember(d, t->id);
        } else {
            const WorkdayTask &t = list.at(qsizetype(random() % list.size()));
            if (kind == 1)
                d.tasks.setCompleted(t.id, true);
            else if (kind == 2)
                d.tasks.stop(t.id);
            else
                d.tasks.setCompleted(t.id, false);
            remember(d, t.id);
        }
        // Every task edit of the ready screen pushes.
        d.sync->push();
    };

    for (int round = 0; round < 150; ++round) {
        for (int which = 0; which < 3; ++which) {
            SyncDevice &d = devices[which];
            const int roll = int(random() % 10);
            if (roll < 4)
                edit(d, which);
            else if (roll < 7)
                d.sync->pull(false, false);
        }
        spin(int(random() % 15));
    }
    const auto settle = [&](SyncDevice &d) { ASSERT_TRUE(waitUntil([&] { return d.idle(); }, 60000)); };
    for (SyncDevice &d : devices)
        settle(d);

    server.setBehaviourChooser({});
    for (int pass = 0; pass < 3; ++pass) {
        for (SyncDevice &d : devices) {
            d.sync->push();
            settle(d);
        }
        for (SyncDevice &d : devices) {
            d.sync->pull(false, false);
            settle(d);
        }
    }

    ASSERT_GE(truth.size(), 30u);
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        const SyncDevice &d = devices[which];
        QHash<QUuid, int> seen;
        for (const WorkdayTask &t : d.tasks.tasks()) {
            ++seen[t.id];
            const auto expected = truth.find(t.id);
            ASSERT_NE(expected, truth.end()) << "a task nobody made: " << t.title.toStdString();
            EXPECT_EQ(t.title, expected->second.title);
            EXPECT_EQ(t.isCompleted(), expected->second.completed) << t.title.toStdString();
            EXPECT_EQ(t.isStopped(), expected->second.stopped) << t.title.toStdString();
        }
        for (const auto &[id, t] : truth)
            EXPECT_EQ(seen.value(id), 1) << t.title.toStdString();
        EXPECT_FALSE(d.tasks.hasPendingPush());
    }
    const KanbanBoardSnapshot onServer = KanbanWorkdayMarkdown::parse(QString::fromStdString(*server.board("team")));
    QHash<QUuid, int> onBoard;
    const auto check = [&](const QList<KanbanCard> &cards, bool completed, bool stopped) {
        for (const KanbanCard &card : cards) {
            const std::optional<QUuid> id = KanbanCardMetadata::taskID(card.notes);
            ASSERT_TRUE(id) << card.title.toStdString();
            ++onBoard[*id];
            const auto expected = truth.find(*id);
            ASSERT_NE(expected, truth.end()) << card.title.toStdString();
            EXPECT_EQ(expected->second.completed, completed) << card.title.toStdString();
            EXPECT_EQ(expected->second.stopped, stopped) << card.title.toStdString();
        }
    };
    check(onServer.doing, false, false);
    check(onServer.done, true, false);
    check(onServer.stopped, false, true);
    for (const auto &[id, t] : truth)
        EXPECT_EQ(onBoard.value(id), 1) << t.title.toStdString();
}
