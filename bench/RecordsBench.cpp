/*
 * Times the two record stores at sizes far above real use: building a store from a stored list,
 * recording one more interval, encoding alone, saving one task change, and adding a planned item.
 * Each benchmark writes the encoded list straight into a fresh defaults database with the type's
 * own encodeList, then builds the store from it, so the store's construction always starts from a
 * known stored value. The stores only read and write through the Folders they are given, and no
 * two benchmarks share a Folders.
 */
#include "core/Clock.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// Sizes well beyond a real week of intervals or a real task list.
namespace
{

constexpr int logEntries = 10000;
constexpr int taskCount = 2000;

// Members are built in declaration order, so dir exists before defaults and the two paths are
// derived from its path; moving dir below them would build them from a directory that is not made
// yet.
struct Folders {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("bench.sqlite3"))};
    QString support = dir.filePath(QStringLiteral("support"));
    QString legacy = dir.filePath(QStringLiteral("Documents/tallywick"));
};

QList<WorkLogEntry> recentEntries()
{
    // Spread over the last six days so that none is old enough to be dropped.
    const QDateTime now = Clock::now();
    QList<WorkLogEntry> entries;
    for (int i = 0; i < logEntries; ++i) {
        WorkLogEntry e;
        e.id = QUuid::createUuid();
        // Entries start six days (518 400 s) back and step 50 s, so the last of the 10 000 sits at
        // -518 400 + 9 999 × 50 = -18 450 s, about five hours before now.
        e.date = now.addSecs(-qint64(6 * 86400) + i * 50);
        e.durationSeconds = 1500;
        // Every third entry, starting with the first, is left not completed, so the list mixes
        // both states.
        e.completed = i % 3 != 0;
        e.intent = QStringLiteral("Write the quarterly report, part %1").arg(i);
        e.reflection = QStringLiteral("Drafted the summary; checked the figures");
        e.suggestion = QStringLiteral("Drink some water");
        e.suggestionFeedback = SuggestionFeedback::didIt;
        e.wellnessReflection = WellnessReflection::great;
        entries.append(e);
    }
    return entries;
}

// Tasks start ten days back and step one minute, so all 2 000 fall within 10 and about 8.6 days
// ago; every even-indexed one is completed ten minutes after it was created, half the list.
QList<WorkdayTask> recentTasks()
{
    const QDateTime now = Clock::now();
    QList<WorkdayTask> tasks;
    for (int i = 0; i < taskCount; ++i) {
        const QDateTime created = now.addSecs(-qint64(10 * 86400) + i * 60);
        WorkdayTask t{
            QUuid::createUuid(), QStringLiteral("Review pull request number %1").arg(i), created, {}, {}, created};
        if (i % 2 == 0)
            t.completedAt = created.addSecs(600);
        tasks.append(t);
    }
    return tasks;
}

// Creating the store: read, decode, drop nothing, look for the older file.
void workLogLoad10k(benchmark::State &state)
{
    Folders f;
    // The list is seeded once, outside the loop; each iteration builds and destroys a store over
    // the same stored bytes, so store construction is what is timed.
    f.defaults.setData(WorkLogStore::key, WorkLogEntry::encodeList(recentEntries()));
    for (auto _ : state) {
        WorkLogStore store(f.defaults, f.support, f.legacy);
        benchmark::DoNotOptimize(store.entries().size());
    }
}
BENCHMARK(workLogLoad10k)->Unit(benchmark::kMillisecond);

// One recorded interval: the whole list encoded and written, one line appended.
void workLogAddEntry10k(benchmark::State &state)
{
    Folders f;
    f.defaults.setData(WorkLogStore::key, WorkLogEntry::encodeList(recentEntries()));
    WorkLogStore store(f.defaults, f.support, f.legacy);
    // The last loaded entry serves as a template; only its id changes per iteration, so every add
    // is a distinct entry and the list grows by one each time, which the entries counter reports
    // at the end.
    WorkLogEntry e = store.entries().last();
    for (auto _ : state) {
        e.id = QUuid::createUuid();
        store.addEntry(e);
    }
    state.counters["entries"] = double(store.entries().size());
}
BENCHMARK(workLogAddEntry10k)->Unit(benchmark::kMillisecond);

// The encoding part of the save alone.
void workLogEncode10k(benchmark::State &state)
{
    const QList<WorkLogEntry> entries = recentEntries();
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkLogEntry::encodeList(entries));
}
BENCHMARK(workLogEncode10k)->Unit(benchmark::kMillisecond);

void taskListLoad2k(benchmark::State &state)
{
    Folders f;
    f.defaults.setData(WorkdayTaskStore::key, WorkdayTask::encodeList(recentTasks()));
    for (auto _ : state) {
        WorkdayTaskStore store(f.defaults, f.support);
        benchmark::DoNotOptimize(store.tasks().size());
    }
}
BENCHMARK(taskListLoad2k)->Unit(benchmark::kMillisecond);

// One task change: the whole list encoded and written.
void taskListSave2k(benchmark::State &state)
{
    Folders f;
    f.defaults.setData(WorkdayTaskStore::key, WorkdayTask::encodeList(recentTasks()));
    WorkdayTaskStore store(f.defaults, f.support);
    const QUuid id = store.tasks().first().id;
    bool completed = false;
    for (auto _ : state) {
        // Flipping the same first task each iteration means every call sets a value different from
        // the one stored before it.
        completed = !completed;
        store.setCompleted(id, completed);
    }
}
BENCHMARK(taskListSave2k)->Unit(benchmark::kMillisecond);

// Adding a planned item also compares its key with every task's.
void taskListAddPlanned2k(benchmark::State &state)
{
    Folders f;
    f.defaults.setData(WorkdayTaskStore::key, WorkdayTask::encodeList(recentTasks()));
    WorkdayTaskStore store(f.defaults, f.support);
    int n = 0;
    // The running number keeps each planned item's text distinct, for example "New item 0", then
    // "New item 1".
    for (auto _ : state)
        benchmark::DoNotOptimize(store.addPlanned(QStringLiteral("New item %1").arg(n++)));
}
BENCHMARK(taskListAddPlanned2k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
