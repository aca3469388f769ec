// The board protocol of one device: coordinators with their own defaults and
// stores against a real board server on 127.0.0.1 that misbehaves on demand.
#include "BoardServer.h"
#include "SyncDevice.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{

using Device = SyncDevice;

std::string board(const QList<KanbanCard> &doing = {}, const std::optional<KanbanControlState> &control = {})
{
    return KanbanWorkdayMarkdown::render("Team", doing, {}, {}, control).toStdString();
}

QStringList titlesOn(const BoardServer &server)
{
    const KanbanBoardSnapshot b = KanbanWorkdayMarkdown::parse(QString::fromStdString(*server.board("team")));
    QStringList out;
    for (const QList<KanbanCard> *column : {&b.doing, &b.done, &b.stopped})
        for (const KanbanCard &c : *column)
            out << c.title;
    out.sort();
    return out;
}

size_t count(const BoardServer &server, const std::string &method)
{
    size_t n = 0;
    for (const auto &r : server.requests())
        n += r.method == method;
    return n;
}

class BoardSyncCoordinatorTest : public ::testing::Test
{
protected:
    BoardServer server;
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.putBoard("team", board());
    }
    QUrl base() const { return QUrl(QString::fromStdString(server.baseURL())); }
};

} // namespace

// Any number of pushes asked for during one push give one more, and the
// heartbeat waits for the pull and the push, for a hold and for work mode.
TEST_F(BoardSyncCoordinatorTest, OnePushAtATimeAndOneFollowUpForEveryChangeMeanwhile)
{
    Device d(base());
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 300, .method = "PUT"});
    d.tasks.addPlanned("First");
    d.sync->push();
    ASSERT_TRUE(d.sync->flags().isPushingKanbanBoard);
    d.tasks.addPlanned("Second");
    d.sync->push();
    d.sync->push();
    EXPECT_TRUE(d.sync->flags().needsKanbanPushAfterCurrentPush);
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    EXPECT_EQ(count(server, "PUT"), 2u);
    EXPECT_EQ(titlesOn(server), (QStringList{"First", "Second"}));

    server.setBehaviour({});
    d.sync->flagsForTesting().suppressRuntimeStatePushUntil = Clock::now().addSecs(60);
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    d.sync->flagsForTesting().suppressRuntimeStatePushUntil = Clock::now();
    d.atWork = false;
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    d.atWork = true;
    EXPECT_TRUE(d.sync->pushHeartbeatIfDue());
    ASSERT_TRUE(d.control.current());
    EXPECT_TRUE(d.control.hasApplied(*d.control.current()));
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
}

// Two devices add tasks at the same moment while the server holds every
// replace: a server without ETags, one that ignores If-Match, and one that
// stores a replace but drops its answer. Every task ends on the server and
// on both devices, none marked.
TEST_F(BoardSyncCoordinatorTest, ConcurrentEditsSurviveAServerWithoutWorkingETags)
{
    struct Case {
        const char *name;
        bool etags;
        BoardServer::Behaviour put;
    };
    const Case cases[] = {
        {"no ETags", false, {.answer = BoardServer::Answer::slow, .delayMs = 300, .method = "PUT"}},
        {"If-Match ignored",
         true,
         {.answer = BoardServer::Answer::slow, .delayMs = 300, .method = "PUT", .ignoreIfMatch = true}},
        {"answers dropped", false, {.answer = BoardServer::Answer::lostReply, .method = "PUT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.putBoard("team", board());
        server.setETags(c.etags);
        server.setBehaviour(c.put);
        Device a(base()), b(base());
        QStringList all;
        for (int i = 0; i < 4; ++i) {
            for (Device *d : {&a, &b}) {
                const QString title = QStringLiteral("%1 task %2").arg(d == &a ? "A" : "B").arg(i);
                d->tasks.addPlanned(title);
                all << title;
                d->sync->push();
            }
        }
        all.sort();
        ASSERT_TRUE(waitUntil([&] { return a.idle() && b.idle(); }, 30000));
        server.setBehaviour({});
        // Each pull reads back, and pushes what the board lacks.
        for (int round = 0; round < 3; ++round) {
            for (Device *d : {&a, &b}) {
                d->sync->pull(false, false);
                ASSERT_TRUE(waitUntil([&] { return d->idle(); }, 30000));
            }
        }
        EXPECT_EQ(titlesOn(server), all);
        for (Device *d : {&a, &b}) {
            EXPECT_EQ(d->titles(), all);
            EXPECT_FALSE(d->tasks.hasPendingPush());
        }
    }
}

// A task written while a pull runs: the pull's board, merged over the list of
// its start, is merged again over the list with the task, so the pull ends
// with the board's cards and the task, which then goes to the board.
TEST_F(BoardSyncCoordinatorTest, ATaskWrittenWhileAPullRunsIsKeptWithThePulledBoard)
{
    const QDateTime at = Clock::now().addSecs(-60);
    server.putBoard("team", board({KanbanCard{"On the board",
                                              {KanbanCardMetadata::note(u"id", QUuid::createUuid()),
                                               KanbanCardMetadata::note(u"updated", at)}}}));
    Device d(base());
    server.setBehaviour({.answer = BoardServer::Answer::slowReply, .delayMs = 300, .method = "GET"});
    QSignalSpy pulled(d.sync.get(), &BoardSyncCoordinator::pulled);
    d.sync->pull(false, false);
    d.tasks.addPlanned("Written meanwhile");
    ASSERT_TRUE(waitUntil([&] { return pulled.count() == 1; }));
    EXPECT_EQ(d.titles(), (QStringList{"On the board", "Written meanwhile"}));
    EXPECT_TRUE(d.tasks.hasPendingPush());
    server.setBehaviour({});
    ASSERT_TRUE(waitUntil([&] { return d.idle() && !d.tasks.hasPendingPush(); }));
    EXPECT_EQ(titlesOn(server), (QStringList{"On the board", "Written meanwhile"}));
    EXPECT_EQ(d.titles(), (QStringList{"On the board", "Written meanwhile"}));
}

// "Drop Board" while a push runs and a follow-up is due: the follow-up and
// every later edit create no board until the user joins or pushes.
TEST_F(BoardSyncCoordinatorTest, AfterADropNothingCreatesABoard)
{
    Device d(base());
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 300, .method = "PUT"});
    d.tasks.addPlanned("First");
    d.sync->push();
    d.tasks.addPlanned("Second");
    d.sync->push();
    ASSERT_TRUE(d.sync->flags().needsKanbanPushAfterCurrentPush);
    d.sync->drop();
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    d.tasks.addPlanned("Third");
    d.sync->push();
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    EXPECT_EQ(count(server, "POST"), 0u);
    EXPECT_TRUE(d.settings.boardKey().isEmpty());
    EXPECT_FALSE(d.settings.boardURL());

    // The user's own push creates one.
    QSignalSpy synced(d.sync.get(), &BoardSyncCoordinator::synced);
    d.sync->pushNow(base());
    ASSERT_TRUE(waitUntil([&] { return synced.count() == 1; }));
    EXPECT_EQ(count(server, "POST"), 1u);
    EXPECT_FALSE(d.settings.boardKey().isEmpty());
}

// Another device's interval: one that has run out takes nobody over, one
// with time left does, and a state dealt with once is never taken again,
// even when the board brings it back after this device published its own.
TEST_F(BoardSyncCoordinatorTest, OnlyAnIntervalWithTimeLeftTakesOverAndOnlyOnce)
{
    Device d(base());
    QSignalSpy takeOvers(d.sync.get(), &BoardSyncCoordinator::takeOver);
    const QDateTime now = Clock::now();
    KanbanControlState over;
    over.id = QUuid::createUuid();
    over.deviceID = QUuid::createUuid();
    over.issuedAt = now.addSecs(-20);
    over.cycleStartedAt = now.addSecs(-1520);
    over.workDurationSeconds = 1500;
    d.sync->consider(over);
    EXPECT_EQ(takeOvers.count(), 0);
    EXPECT_TRUE(d.control.hasApplied(over));

    KanbanControlState running = over;
    running.id = QUuid::createUuid();
    running.cycleStartedAt = now.addSecs(-100);
    d.sync->consider(running);
    ASSERT_EQ(takeOvers.count(), 1);
    EXPECT_EQ(takeOvers[0][0].value<KanbanControlState>().remainingSecondsAt(Clock::now()), 1400);
    EXPECT_TRUE(d.sync->flags().suppressRuntimeStatePushUntil);

    d.sync->publishRunningInterval();
    for (const KanbanControlState &again : {over, running})
        d.sync->consider(again);
    EXPECT_EQ(takeOvers.count(), 1);
}

// A device whose clock is five minutes off takes over another's interval
// with the time it really has left, measured on the server's clock (its
// Date header), and dates what it publishes on that clock; without a Date
// header it goes by its own clock.
TEST_F(BoardSyncCoordinatorTest, AHandOverBetweenSkewedClocksGoesByTheServersClock)
{
    const qint64 fiveMinutes = 5 * 60 * 1000;
    for (const qint64 skew : {-fiveMinutes, fiveMinutes}) {
        SCOPED_TRACE(skew);
        server.setDateSource([] { return std::chrono::system_clock::now(); });
        Device d(base());
        d.sync->setClockSkewForTesting(skew);
        // The issuing device, on the server's clock: 583 seconds left 10 seconds ago.
        const QDateTime serverNow = QDateTime::currentDateTimeUtc();
        KanbanControlState handed;
        handed.id = QUuid::createUuid();
        handed.deviceID = QUuid::createUuid();
        handed.issuedAt = serverNow.addSecs(-10);
        handed.workDurationSeconds = 1500;
        handed.remainingSeconds = 583;
        handed.cycleStartedAt = handed.issuedAt.addSecs(-(1500 - 583));
        server.putBoard("team", board({}, handed));
        QSignalSpy takeOvers(d.sync.get(), &BoardSyncCoordinator::takeOver);
        d.sync->pull(false, false);
        ASSERT_TRUE(waitUntil([&] { return takeOvers.count() == 1; }));
        const qint64 left = takeOvers[0][0].value<KanbanControlState>().remainingSecondsAt(Clock::now());
        EXPECT_NEAR(double(left), 573.0, 1.5);

        d.sync->publishRunningInterval();
        ASSERT_TRUE(d.control.current());
        EXPECT_NEAR(double(d.control.current()->issuedAt.msecsTo(QDateTime::currentDateTimeUtc())), 0.0, 1500.0);
        ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    }
}

// One device's clock five minutes ahead or behind, and no Date header to set
// it by: each edit made after seeing the other's still wins, on both
// devices and on the server.
TEST_F(BoardSyncCoordinatorTest, TheEditMadeAfterSeeingAnotherWinsWhateverTheClocksSay)
{
    const qint64 fiveMinutes = 5 * 60 * 1000;
    for (const qint64 skew : {fiveMinutes, -fiveMinutes}) {
        SCOPED_TRACE(skew);
        server.putBoard("team", board());
        Device a(base()), b(base());
        a.sync->setClockSkewForTesting(skew);
        const auto sync = [&](Device &d) {
            d.sync->push();
            ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
            d.sync->pull(false, false);
            ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
        };
        const auto shared = a.tasks.addPlanned("Shared");
        sync(a);
        sync(b);
        ASSERT_EQ(b.titles(), QStringList{"Shared"});
        b.tasks.setCompleted(shared->id, true);
        sync(b);
        sync(a);
        ASSERT_TRUE(a.tasks.tasks()[0].isCompleted());
        a.tasks.setCompleted(shared->id, false);
        sync(a);
        sync(b);
        for (Device *d : {&a, &b})
            EXPECT_TRUE(d->tasks.tasks()[0].isOpen());
        const KanbanBoardSnapshot onServer =
            KanbanWorkdayMarkdown::parse(QString::fromStdString(*server.board("team")));
        EXPECT_EQ(onServer.doing.size(), 1);
        EXPECT_TRUE(onServer.done.isEmpty());
    }
}
