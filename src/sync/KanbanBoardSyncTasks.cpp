/*
 * Runs the board client's operations on a shared pool of worker threads and hands their outcomes
 * back to the main thread. run() records the link generation and the current limits, builds a
 * fresh KanbanBoardSync on the worker, and passes the work's outcome to deliver(), which queues
 * the callback on the application object. Pull and push merge the returned board into the work log
 * and task lists through merged(), checking for cancellation between steps. The pool is made on
 * first use and registers shutDown, so requests under way are cancelled and drained when the
 * application ends.
 */
#include "sync/KanbanBoardSyncTasks.h"

#include "kanban/KanbanSyncSettings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace
{

// Guards g_limits, which tests set from one thread while workers read it through limits() on
// others.
std::mutex g_limitsMutex;
std::optional<KanbanBoardSync::Limits> g_limits;

// Gives the test override when one is set, else the defaults of 30 seconds and 16 MiB; run() reads
// it once per operation.
KanbanBoardSync::Limits limits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits.value_or(KanbanBoardSync::Limits{});
}

// Declared ahead because pool() registers it as a post routine before its definition.
void shutDown();

QThreadPool &pool()
{
    // A function-local static, so it is made once with thread-safe initialisation and is never
    // deleted here, since shutDown still reaches it at exit.
    static QThreadPool *instance = [] {
        auto *p = new QThreadPool;
        // Operations wait on the network, not on the processor.
        p->setMaxThreadCount(4);
        // A request may wait a minute on a silent server: the process must
        // not, so the pool's requests are cancelled when the application ends.
        qAddPostRoutine(shutDown);
        return p;
    }();
    return *instance;
}

// Cancelling first makes blocked requests return; otherwise waitForDone could wait out each
// request's full time-out.
void shutDown()
{
    KanbanBoardSync::cancelAll();
    pool().waitForDone();
}

// `done` with the outcome on the main thread, unless `context` is gone.
template <typename Outcome>
void deliver(const QPointer<QObject> &guard, std::function<void(const Outcome &)> done,
             std::shared_ptr<const Outcome> outcome)
{
    // Once the application is gone or closing, nothing is delivered and the outcome is released on
    // the worker that called.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown())
        return;
    // Queued to the application object's thread, so callbacks run on the main thread one after
    // another, in the order the operations finished.
    QMetaObject::invokeMethod(
        app,
        [guard, done = std::move(done), outcome = std::move(outcome)]() mutable {
            // The guard turns null when the context is destroyed: `done` is skipped, but the
            // outcome is still passed back to the pool so its last reference drops off the main
            // thread.
            if (guard)
                done(*outcome);
            // Tens of thousands of cards and list items are let go of
            // on a worker thread, not on the main one.
            if (!QCoreApplication::closingDown())
                pool().start([outcome = std::move(outcome)] {});
        },
        Qt::QueuedConnection);
}

template <typename Outcome, typename Work>
void run(QObject *context, KanbanSyncSettings &settings, Work work, std::function<void(const Outcome &)> done)
{
    // A QPointer, checked only on the main thread, so a context deleted meanwhile is never called.
    QPointer<QObject> guard(context);
    // The board link of the moment the operation is asked for.
    const quint64 link = settings.linkGeneration();
    // The settings outlive the pool: the shared ones live for the process,
    // and the pool is drained at its end.
    pool().start([guard, &settings, work = std::move(work), done = std::move(done), l = limits(), link]() mutable {
        // Made on the worker so that its network access manager belongs to this thread.
        KanbanBoardSync client(settings, l);
        client.setLinkGeneration(link);
        deliver(guard, std::move(done), std::make_shared<const Outcome>(work(client)));
    });
}

// A cancellation is reported as a transport error with status 0 and an empty body, so callers
// handle it like any failed request.
KanbanSyncError cancelled()
{
    return KanbanSyncError{KanbanSyncError::Kind::transport, 0, {}, QStringLiteral("The request was cancelled")};
}

// Both merges take the stop token and may break off early, so every caller checks cancelled()
// after calling this.
KanbanBoardUpdate merged(KanbanBoardSnapshot board, const QList<WorkLogEntry> &entries, const QList<WorkdayTask> &tasks,
                         WorkdayTaskStore::BoardOrigin origin)
{
    KanbanBoardUpdate update{std::move(board), {}, {}, {}};
    update.workLog = WorkLogStore::mergeBoard(entries, update.board, KanbanBoardSync::stopToken());
    update.tasks = WorkdayTaskStore::mergeBoard(tasks, update.board, origin, KanbanBoardSync::stopToken());
    return update;
}

} // namespace

// True only when both stores still stand on the lists the merges were worked out over; otherwise
// the caller merges again.
bool KanbanBoardUpdate::mergedOver(const WorkLogStore &workLog, const WorkdayTaskStore &tasks) const
{
    return workLog.isBasisOf(this->workLog) && tasks.isBasisOf(this->tasks);
}

void KanbanBoardUpdate::apply(WorkLogStore &workLog, WorkdayTaskStore &tasks) const
{
    workLog.applyBoardMerge(this->workLog, board);
    tasks.applyBoardMerge(this->tasks, board);
}

void KanbanBoardSyncTasks::pull(QObject *context, KanbanSyncSettings &settings, QList<WorkLogEntry> entries,
                                QList<WorkdayTask> tasks, PullDone done)
{
    run<KanbanSyncOutcome<KanbanBoardUpdate>>(
        context, settings,
        [entries = std::move(entries),
         tasks = std::move(tasks)](KanbanBoardSync &client) -> KanbanSyncOutcome<KanbanBoardUpdate> {
            auto outcome = client.pull();
            if (!outcome.ok())
                return outcome.error();
            // Checked after the network step so that a shutting-down process does not spend time
            // merging.
            if (KanbanBoardSync::cancelled())
                return cancelled();
            auto update = merged(outcome.value(), entries, tasks, WorkdayTaskStore::BoardOrigin::pulled);
            if (KanbanBoardSync::cancelled())
                return cancelled();
            update.serverClock = client.serverClock();
            return update;
        },
        std::move(done));
}

void KanbanBoardSyncTasks::syncResult(QObject *context, KanbanSyncSettings &settings, const QString &markdown,
                                      SyncDone done)
{
    run<KanbanSyncOutcome<KanbanBoardSyncResult>>(
        context, settings, [markdown](KanbanBoardSync &client) { return client.syncResult(markdown); },
        std::move(done));
}

// The Markdown is built with the stop token; a cancel during building returns the cancellation
// error instead of sending a partial text.
void KanbanBoardSyncTasks::syncResult(QObject *context, KanbanSyncSettings &settings, KanbanWorkdaySources sources,
                                      PushDone done)
{
    run<KanbanSyncOutcome<KanbanBoardPushResult>>(
        context, settings,
        [sources = std::move(sources)](KanbanBoardSync &client) -> KanbanSyncOutcome<KanbanBoardPushResult> {
            const QString markdown =
                KanbanCloseoutMarkdown::build(KanbanCloseoutMarkdown::inputs(sources), KanbanBoardSync::stopToken());
            if (KanbanBoardSync::cancelled())
                return cancelled();
            auto outcome = client.syncResult(markdown);
            if (!outcome.ok())
                return outcome.error();
            if (KanbanBoardSync::cancelled())
                return cancelled();
            KanbanBoardPushResult result{outcome.value().record,
                                         merged(outcome.value().snapshot, sources.entries, sources.tasks,
                                                WorkdayTaskStore::BoardOrigin::pushed)};
            if (KanbanBoardSync::cancelled())
                return cancelled();
            result.update.serverClock = client.serverClock();
            return result;
        },
        std::move(done));
}

// Reuses the update's board, task origin and clock, with no client and no network.
void KanbanBoardSyncTasks::mergeAgain(QObject *context, const KanbanBoardUpdate &update, QList<WorkLogEntry> entries,
                                      QList<WorkdayTask> tasks, MergeDone done)
{
    QPointer<QObject> guard(context);
    pool().start([guard, board = update.board, origin = update.tasks.origin, clock = update.serverClock,
                  entries = std::move(entries), tasks = std::move(tasks), done = std::move(done)]() mutable {
        auto fresh = std::make_shared<KanbanBoardUpdate>(merged(std::move(board), entries, tasks, origin));
        // Unlike pull and push, a cancelled re-merge delivers nothing, not even an error.
        if (KanbanBoardSync::cancelled())
            return;
        fresh->serverClock = clock;
        deliver<KanbanBoardUpdate>(guard, std::move(done), std::move(fresh));
    });
}

// Applies to operations started afterwards; running ones keep the limits they captured.
void KanbanBoardSyncTasks::setLimitsForTesting(std::optional<KanbanBoardSync::Limits> limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}
