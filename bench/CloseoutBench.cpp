/*
 * Seeds the settings store with a day of 5,000 intervals and 3,000 tasks, then times how long the
 * work-log screen takes to build on a 1440 x 900 window: once as the primary window, with counters
 * of what the stores hold, and once as a secondary one. main points the home and config paths at a
 * temporary directory and writes the records before any benchmark constructs a delegate, so every
 * build reads the same seeded day.
 */
#include "app/AppDelegate.h"
#include "app/WorkLogViewBuilder.h"
#include "platform/UserDefaults.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

// A day far beyond a real one: thousands of intervals and tasks, all today.
namespace
{

constexpr int entryCount = 5000;
constexpr int tasksPerKind = 1000;

QDateTime today(int second)
{
    // Wraps at 86,000 seconds, under a day's 86,400, so every time stays on today's date: second
    // 90,000 becomes 4,000, which is 1:06:40 AM.
    return QDateTime(QDate::currentDate(), QTime(0, 0)).addSecs(second % 86000);
}

void seedRecords()
{
    QList<WorkLogEntry> entries;
    for (int i = 0; i < entryCount; ++i) {
        WorkLogEntry e;
        e.id = QUuid::createUuid();
        e.date = today(i * 17);
        // Lengths run from 60 to 1,559 s. Two of every three entries are completed, and the even
        // ones carry a reflection.
        e.durationSeconds = 60 + i % 1500;
        e.completed = i % 3 != 0;
        e.intent = QStringLiteral("Write the quarterly report, part %1").arg(i);
        if (i % 2 == 0)
            e.reflection = QStringLiteral("Review pull request number %1; Draft %2").arg(i).arg(i + 1);
        entries.append(e);
    }
    QList<WorkdayTask> tasks;
    for (int i = 0; i < 3 * tasksPerKind; ++i) {
        const QDateTime created = today(i * 20);
        WorkdayTask t{QUuid::createUuid(), QStringLiteral("Review pull request number %1").arg(i), created, {}, {}, {}};
        // i % 3 splits the 3,000 tasks into 1,000 open, 1,000 completed and 1,000 stopped, each
        // finished five minutes after it was created.
        if (i % 3 == 1)
            t.completedAt = created.addSecs(300);
        else if (i % 3 == 2)
            t.stoppedAt = created.addSecs(300);
        tasks.append(t);
    }
    UserDefaults::standard().setData(WorkLogStore::key, WorkLogEntry::encodeList(entries));
    UserDefaults::standard().setData(WorkdayTaskStore::key, WorkdayTask::encodeList(tasks));
}

// One build of the primary window's screen, as each refresh makes it.
void closeoutBuildPrimary(benchmark::State &state)
{
    AppDelegate delegate;
    KeyableWindow window;
    window.resize(1440, 900);
    for (auto _ : state)
        WorkLogViewBuilder::build(&window, true, delegate);
    // These are read after the loop, to show how many records the builds saw.
    state.counters["entries"] = double(WorkLogStore::shared().todayEntries().size());
    state.counters["tasks"] = double(WorkdayTaskStore::shared().tasks().size());
}
BENCHMARK(closeoutBuildPrimary)->Unit(benchmark::kMillisecond);

void closeoutBuildSecondary(benchmark::State &state)
{
    AppDelegate delegate;
    KeyableWindow window;
    window.resize(1440, 900);
    for (auto _ : state)
        WorkLogViewBuilder::build(&window, false, delegate);
}
BENCHMARK(closeoutBuildSecondary)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A throw-away home: the stores are the process's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillfen-bench-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    // A platform the caller has already set is kept, so a real display can still be chosen.
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    seedRecords();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
