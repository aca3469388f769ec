#include "sync/KanbanBoardSyncTasks.h"

#include "kanban/KanbanSyncSettings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace
{

std::mutex g_limitsMutex;
std::optional<KanbanBoardSync::Limits> g_limits;

KanbanBoardSync::Limits limits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits.value_or(KanbanBoardSync::Limits{});
}

void shutDown();

QThreadPool &pool()
{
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

void shutDown()
{
    KanbanBoardSync::cancelAll();
    pool().waitForDone();
}

template <typename Outcome, typename Work>
void run(QObject *context, Work work, std::function<void(const Outcome &)> done)
{
    QPointer<QObject> guard(context);
    pool().start([guard, work = std::move(work), done = std::move(done), l = limits()]() mutable {
        KanbanBoardSync client(KanbanSyncSettings::shared(), l);
        Outcome outcome = work(client);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QCoreApplication::closingDown())
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, done = std::move(done), outcome = std::move(outcome)] {
                if (guard)
                    done(outcome);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

void KanbanBoardSyncTasks::pull(QObject *context, PullDone done)
{
    run<KanbanSyncOutcome<KanbanBoardSnapshot>>(
        context, [](KanbanBoardSync &client) { return client.pull(); }, std::move(done));
}

void KanbanBoardSyncTasks::syncResult(QObject *context, const QString &markdown, SyncDone done)
{
    run<KanbanSyncOutcome<KanbanBoardSyncResult>>(
        context, [markdown](KanbanBoardSync &client) { return client.syncResult(markdown); }, std::move(done));
}

void KanbanBoardSyncTasks::syncResult(QObject *context, KanbanCloseoutInputs inputs, SyncDone done)
{
    run<KanbanSyncOutcome<KanbanBoardSyncResult>>(
        context,
        [inputs = std::move(inputs)](KanbanBoardSync &client) {
            return client.syncResult(KanbanCloseoutMarkdown::build(inputs));
        },
        std::move(done));
}

void KanbanBoardSyncTasks::setLimitsForTesting(std::optional<KanbanBoardSync::Limits> limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}
