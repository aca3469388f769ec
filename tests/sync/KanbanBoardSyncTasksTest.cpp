// The client's operations on worker threads, their results on the main thread.
#include "BoardServer.h"

#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardSyncTasks.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

// The pull's export is held 1.5 s, and the create starts 300 ms later at normal speed. The
// create's result therefore arrives first, and both results run on the test's thread. The 100 ms
// ticker can only count while that thread's event loop keeps running.
TEST(BoardSyncTasks, WorkRunsOffTheMainThreadWhichKeepsTurningAndResultsComeBackInFinishingOrder)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.putBoard("k1", "# Board\n\n## Doing\n\n- Remote task\n");
    KanbanSyncSettings::shared().setBaseURL(QUrl(QString::fromStdString(server.baseURL())));
    UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, "k1");
    // Only GET is slowed, so the later create's POST is answered at once.
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 1500, .method = "GET"});

    QObject context;
    QThread *const mainThread = QThread::currentThread();
    QStringList order;
    QList<QThread *> deliveredOn;
    KanbanBoardSyncTasks::pull(
        &context, KanbanSyncSettings::shared(), {}, {}, [&](const KanbanSyncOutcome<KanbanBoardUpdate> &outcome) {
            deliveredOn << QThread::currentThread();
            order << (outcome.ok() && outcome.value().board.doing.size() == 1 ? "pull" : "pull failed");
        });
    // The create does not wait for the slow export.
    KanbanSyncSettings::shared().setBaseURL(QUrl(QString::fromStdString(server.baseURL())));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    // With no key stored, syncResult is a single create request rather than an export and a
    // replace.
    QTimer::singleShot(300, [&] {
        UserDefaults::standard().remove(KanbanSyncSettings::boardKeyKey);
        KanbanBoardSyncTasks::syncResult(&context, KanbanSyncSettings::shared(), "# New\n",
                                         [&](const KanbanSyncOutcome<KanbanBoardSyncResult> &o) {
                                             deliveredOn << QThread::currentThread();
                                             order << (o.ok() ? "create" : "create failed");
                                         });
    });
    // Both callbacks append to order, so a size of two means both results have come back.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }, 20000));
    EXPECT_EQ(order, QStringList({"create", "pull"}));
    EXPECT_EQ(deliveredOn, QList<QThread *>({mainThread, mainThread}));
    // The main thread went on while the export waited.
    EXPECT_GE(ticks, 8);
}

// The first pull's context is destroyed when its block ends, while its slowed request is still
// running. The second pull, on a live context, shows that results still arrive. The extra wait
// after it gives the first result time to come back.
TEST(BoardSyncTasks, NoResultReachesAContextThatIsGone)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.putBoard("k1", "# Board\n\n## Doing\n\n- No items\n");
    KanbanSyncSettings::shared().setBaseURL(QUrl(QString::fromStdString(server.baseURL())));
    UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, "k1");
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 500});
    bool called = false;
    bool otherCalled = false;
    QObject other;
    {
        QObject context;
        KanbanBoardSyncTasks::pull(&context, KanbanSyncSettings::shared(), {}, {},
                                   [&](const auto &) { called = true; });
    }
    KanbanBoardSyncTasks::pull(&other, KanbanSyncSettings::shared(), {}, {}, [&](const auto &) { otherCalled = true; });
    ASSERT_TRUE(waitUntil([&] { return otherCalled; }, 20000));
    // Time for the first result to arrive, were it delivered.
    waitUntil([&] { return called; }, 1500);
    EXPECT_FALSE(called);
}
