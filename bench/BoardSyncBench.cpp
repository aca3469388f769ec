// Pull and push of large boards, and an edit on the ready screen, against the
// tests' board server on 127.0.0.1. `stall_ms` is the longest the main thread
// went without turning its event loop during any one operation (a 1 ms timer
// notes each turn). `main_ms` is the processor time the main thread spends per operation, from
// taking the stores' lists to the stores having taken the merged board, its
// event loop included; of it, `apply_ms` is the stores taking the board (with,
// as the delegate does, the look for changes not yet pushed after a pull and
// their confirmation after a push) and `build_ms` taking the workday for the
// Markdown (push only). The Markdown,
// the request and the merges run on a worker thread. The wall time is the
// whole operation.
#include "BoardServer.h"

#include "app/AppDelegate.h"
#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/KanbanBoardSyncTasks.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace
{

BoardServer *g_server = nullptr;

// Processor time of the calling thread: a worker that the scheduler runs on
// the main thread's core in the meantime does not count.
qint64 threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A workday scaled up: three open tasks for each recorded interval, all today.
// Cards from `first` on: another `first` makes other cards, all new.
std::string boardMarkdown(int cards, int first = 0)
{
    const QDateTime now = Clock::now();
    QList<KanbanCard> doing, done;
    for (int i = first; i < first + cards; ++i) {
        const QUuid id = QUuid::createUuidV5(QUuid(), QString::number(i));
        const QDateTime at = now.addSecs(-(i % 3600));
        if (i % 4 == 3) {
            done << KanbanCard{QStringLiteral("Interval %1").arg(i),
                               {QStringLiteral("25m completed at 9:05 AM"), KanbanCardMetadata::note(u"entry-id", id),
                                KanbanCardMetadata::note(u"entry-date", at),
                                KanbanCardMetadata::entryDurationSecondsNote(1500),
                                KanbanCardMetadata::entryCompletedNote(true)}};
        } else {
            doing << KanbanCard{QStringLiteral("Task number %1 of the day").arg(i),
                                {QStringLiteral("Created at 9:05 AM"), KanbanCardMetadata::note(u"id", id),
                                 KanbanCardMetadata::note(u"task-created-at", at),
                                 KanbanCardMetadata::note(u"updated", at)}};
        }
    }
    return KanbanWorkdayMarkdown::render(QStringLiteral("Bench"), doing, done, {}, std::nullopt).toStdString();
}

// The longest gap between two turns of the main thread's event loop while
// it runs.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Also the gap up to this moment.
    qint64 stop()
    {
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        m_timer.stop();
        return m_longest;
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Boards beyond the reply limit are measured too: the limit is raised here.
void raiseReplyLimit()
{
    KanbanBoardSyncTasks::setLimitsForTesting(KanbanBoardSync::Limits{.maxReplyBytes = qint64(1) << 30});
}

void prepare(int cards)
{
    raiseReplyLimit();
    g_server->putBoard("bench", boardMarkdown(cards));
    KanbanSyncSettings::shared().setBaseURL(QUrl(QString::fromStdString(g_server->baseURL())));
    UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, "bench");
}

void applyBoard(const KanbanBoardUpdate &update)
{
    update.apply(WorkLogStore::shared(), WorkdayTaskStore::shared());
}

void pull(QObject &context, KanbanBoardSyncTasks::PullDone done)
{
    KanbanBoardSyncTasks::pull(&context, KanbanSyncSettings::shared(), WorkLogStore::shared().entries(),
                               WorkdayTaskStore::shared().tasks(), std::move(done));
}

void report(benchmark::State &state, qint64 mainNs, qint64 applyNs, qint64 buildNs, const StallProbe &probe)
{
    const double n = double(state.iterations());
    state.counters["stall_ms"] = probe.longestMs();
    state.counters["main_ms"] = double(mainNs) / 1e6 / n;
    state.counters["apply_ms"] = double(applyNs) / 1e6 / n;
    state.counters["build_ms"] = double(buildNs) / 1e6 / n;
}

// The stores take the board once before the timing, as they have on a joined
// device before each periodic pull.
void warmUp(QObject &context)
{
    bool pulled = false;
    pull(context, [&](const auto &outcome) {
        if (outcome.ok())
            applyBoard(outcome.value());
        pulled = true;
    });
    while (!pulled)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_Pull(benchmark::State &state)
{
    prepare(int(state.range(0)));
    QObject context;
    warmUp(context);
    qint64 mainNs = 0, applyNs = 0;
    StallProbe probe;
    for (auto _ : state) {
        bool done = false;
        probe.start();
        const qint64 start = threadNs();
        pull(context, [&](const KanbanSyncOutcome<KanbanBoardUpdate> &outcome) {
            const qint64 apply = threadNs();
            if (outcome.ok()) {
                applyBoard(outcome.value());
                benchmark::DoNotOptimize(WorkdayTaskStore::shared().hasPendingPush());
            }
            applyNs += threadNs() - apply;
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        mainNs += threadNs() - start;
        probe.stop();
    }
    report(state, mainNs, applyNs, 0, probe);
}

void BM_Push(benchmark::State &state)
{
    prepare(int(state.range(0)));
    // The stores hold the workday first, so the push sends all of it.
    QObject context;
    warmUp(context);
    qint64 mainNs = 0, applyNs = 0, buildNs = 0;
    StallProbe probe;
    for (auto _ : state) {
        bool done = false;
        probe.start();
        const qint64 start = threadNs();
        KanbanWorkdaySources workday = KanbanCloseoutMarkdown::sources(
            std::nullopt, WorkLogStore::shared(), WorkdayTaskStore::shared(), KanbanControlSettings::shared());
        const QList<WorkdayTask> pushed = workday.tasks;
        const QDate day = workday.now.toLocalTime().date();
        buildNs += threadNs() - start;
        KanbanBoardSyncTasks::syncResult(&context, KanbanSyncSettings::shared(), std::move(workday),
                                         [&](const KanbanSyncOutcome<KanbanBoardPushResult> &outcome) {
                                             const qint64 apply = threadNs();
                                             if (outcome.ok()) {
                                                 applyBoard(outcome.value().update);
                                                 WorkdayTaskStore::shared().confirmPushed(pushed, day);
                                             }
                                             applyNs += threadNs() - apply;
                                             done = true;
                                         });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        mainNs += threadNs() - start;
        probe.stop();
    }
    report(state, mainNs, applyNs, buildNs, probe);
}

// A task planned on the ready screen of a launched delegate: the screen is
// built again and the board pushed, merged and taken in.
void BM_ReadyEdit(benchmark::State &state)
{
    prepare(int(state.range(0)));
    {
        QObject context;
        warmUp(context);
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.viewsForTesting().kanbanSyncTimer->stop();
    const auto idle = [&] {
        return !delegate.boardSync().flags().isPullingKanbanBoard && !delegate.boardSync().flags().isPushingKanbanBoard;
    };
    const auto settle = [&] {
        do
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        while (!idle());
    };
    settle();
    delegate.showReadyForNextIntervalScreen();
    StallProbe probe;
    int n = 0;
    for (auto _ : state) {
        QLineEdit *plan = delegate.views().readyPlanField;
        if (!plan) {
            state.SkipWithError("no ready screen");
            break;
        }
        plan->setText(QStringLiteral("Planned on the ready screen %1").arg(++n));
        probe.start();
        delegate.addReadyPlannedItem();
        settle();
        probe.stop();
    }
    state.counters["stall_ms"] = probe.longestMs();
    state.counters["open_tasks"] = double(WorkdayTaskStore::shared().openTasks().size());
}

// The ready screen of a launched delegate built for the first time: its
// lists' heights are measured at none of their widths yet, so the one
// iteration. The stall counts the event loop's turns for half a second after.
void BM_ReadyFirstBuild(benchmark::State &state)
{
    prepare(int(state.range(0)));
    {
        QObject context;
        warmUp(context);
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.viewsForTesting().kanbanSyncTimer->stop();
    do
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    while (delegate.boardSync().flags().isPullingKanbanBoard || delegate.boardSync().flags().isPushingKanbanBoard);
    StallProbe probe;
    for (auto _ : state) {
        probe.start();
        delegate.showReadyForNextIntervalScreen();
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe.stop();
    }
    state.counters["stall_ms"] = probe.longestMs();
    state.counters["open_tasks"] = double(WorkdayTaskStore::shared().openTasks().size());
}

// A pull while the ready screen is shown that brings a board of as many
// cards, all new to the device: the screen is built again with new titles.
void BM_ReadyPull(benchmark::State &state)
{
    const int cards = int(state.range(0));
    prepare(cards);
    {
        QObject context;
        warmUp(context);
    }
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.viewsForTesting().kanbanSyncTimer->stop();
    const auto settle = [&] {
        do
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        while (delegate.boardSync().flags().isPullingKanbanBoard || delegate.boardSync().flags().isPushingKanbanBoard);
    };
    settle();
    delegate.showReadyForNextIntervalScreen();
    StallProbe probe;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_server->putBoard("bench", boardMarkdown(cards, ++n * cards));
        state.ResumeTiming();
        probe.start();
        delegate.pullKanbanBoardInBackground(true, false);
        settle();
        probe.stop();
    }
    state.counters["stall_ms"] = probe.longestMs();
    state.counters["open_tasks"] = double(WorkdayTaskStore::shared().openTasks().size());
}

BENCHMARK(BM_Pull)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Push)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadyEdit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadyFirstBuild)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadyPull)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // A throw-away home: the stores write their files there.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillfen-bench-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    BoardServer server;
    if (!server.start())
        return 1;
    g_server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
