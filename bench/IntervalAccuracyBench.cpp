// How far from its length an interval ends, fresh and restored, with every
// core kept busy by spinning child processes, and with the main thread
// stalled for 2.5 s in the middle. Prints one line per run and a summary;
// measures, never fails.
//
//   build/bench/bench_interval_accuracy [seconds per interval, default 6]
#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// Runs the event loop until the break starts; the moment it is seen, in
// milliseconds since 1970. The loop looks each time it is about to wait, so
// the moment comes once the tick that ends the interval has been handled, and
// the process sleeps between events as the application does: polling would
// keep it as busy as the spinners, and its ticks would wait for their turn.
qint64 waitForBreak(const AppDelegate &delegate, int timeoutMs)
{
    QEventLoop loop;
    qint64 seen = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (!seen && delegate.state().currentMode != TallywickMode::work) {
            seen = QDateTime::currentMSecsSinceEpoch();
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return seen ? seen : QDateTime::currentMSecsSinceEpoch();
}

// When the fresh interval began, as the application counts it.
qint64 startOf(const AppDelegate &delegate)
{
    return delegate.state().currentIntervalStartDate->toMSecsSinceEpoch();
}

struct Run {
    const char *kind;
    qint64 errorMs;
};

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(".local/share").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system");
    QApplication app(argc, argv);
    const int length = argc > 1 ? std::max(atoi(argv[1]), 3) : 6;
    Settings::shared().setWorkDurationMinutes(25);

    std::vector<std::unique_ptr<QProcess>> spinners;
    const int cores = QThread::idealThreadCount();
    for (int i = 0; i < cores; ++i) {
        auto spinner = std::make_unique<QProcess>();
        spinner->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        spinners.push_back(std::move(spinner));
    }
    std::printf("%d cores busy, intervals of %d s\n", cores, length);

    std::vector<Run> runs;
    for (int round = 0; round < 4; ++round) {
        // Fresh: the interval begins now and is given `length` seconds.
        {
            TimerPersistence::clear();
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            const qint64 started = startOf(delegate);
            delegate.stateForTesting().remainingSeconds = length;
            const qint64 ended = waitForBreak(delegate, length * 3000);
            runs.push_back({"fresh", ended - started - length * 1000});
        }
        // Restored: stored with `length` seconds left and a random part of a
        // second gone, as after a termination.
        {
            const qint64 fraction = QRandomGenerator::global()->bounded(1000);
            const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(-(1500 - length) * 1000 - fraction);
            TimerPersistence::save(1, false, start);
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            const qint64 ended = waitForBreak(delegate, length * 3000);
            runs.push_back({"restored", ended - (start.toMSecsSinceEpoch() + 1500 * 1000)});
            delegate.closeTallywick();
        }
        // Stalled: the main thread blocks for 2.5 s in the middle.
        {
            TimerPersistence::clear();
            AppDelegate delegate;
            delegate.applicationDidFinishLaunching();
            const qint64 started = startOf(delegate);
            delegate.stateForTesting().remainingSeconds = length;
            QTimer::singleShot(1200, [] { QThread::msleep(2500); });
            const qint64 ended = waitForBreak(delegate, length * 3000);
            runs.push_back({"stalled", ended - started - length * 1000});
            delegate.closeTallywick();
        }
    }
    for (auto &spinner : spinners) {
        spinner->kill();
        spinner->waitForFinished();
    }

    qint64 worst = 0;
    for (const Run &run : runs) {
        std::printf("%-9s ends %+5lld ms from its length\n", run.kind, static_cast<long long>(run.errorMs));
        worst = std::max(worst, std::abs(run.errorMs));
    }
    std::printf("worst: %lld ms over %zu intervals\n", static_cast<long long>(worst), runs.size());
    return 0;
}
