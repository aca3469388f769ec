// What the break screens leave behind: the private dirty memory of the
// process (its own pages, as /proc counts them) on two offscreen 1440 x 900
// screens, at idle in work mode, after one whole break and after six, each
// break through the suggestion, the reflection, the ready screen with a done
// item typed in, the closeout and "Back to Work". Figures are in MB; the
// offscreen platform keeps each shown window's image in the process, where
// X11 keeps the gradient's picture on the server.
#include "OffscreenBenchEnvironment.h"
#include "app/AppDelegate.h"
#include "app/EndScreenStyle.h"
#include "core/Clock.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{

// Private_Dirty of /proc/self/smaps_rollup, in MB; -1 where there is none.
double privateDirtyMegabytes()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Private_Dirty:"))
            return line.mid(14).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Runs the event loop for that long, as the application's loop runs it:
// fades end, deferred deletions run and then what waits for them (the
// delegate lets the freed memory go a second after a screen closes).
void settle(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        // Posted here outside any event loop, they wait for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(50);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } while (clock.elapsed() < milliseconds);
}

void BM_BreakMemory(benchmark::State &state)
{
    qint64 now = 0;
    Clock::setMonotonicSourceForTesting([&now] { return now; });
    for (auto _ : state) {
        AppDelegate d;
        d.setupStatusBar();
        d.setupWindows();
        d.stateForTesting().activeWorkTimerDuration = 60;
        d.stateForTesting().remainingSeconds = 60;
        d.stateForTesting().currentIntervalStartDate = QDateTime::currentDateTimeUtc().addSecs(-60);
        settle(1500);
        const double idle = privateDirtyMegabytes();
        double afterOne = 0;
        for (int cycle = 1; cycle <= 6; ++cycle) {
            // The interval's last second, then the break.
            d.stateForTesting().remainingSeconds = 1;
            d.countdownTick();
            now += 1000;
            d.countdownTick();
            settle(400);
            d.didSuccess();
            settle(200);
            d.reflectionGreat();
            settle(200);
            if (QLineEdit *done = d.views().readyDoneField) {
                done->setText(QStringLiteral("Finished part %1").arg(cycle));
                d.addReadyDoneItem();
            }
            settle(200);
            d.finishDayAndShowWorkLog();
            settle(300);
            d.dismissWorkLogAndResume();
            settle(1500);
            if (cycle == 1)
                afterOne = privateDirtyMegabytes();
        }
        state.counters["idle_MB"] = idle;
        state.counters["after_one_break_MB"] = afterOne;
        state.counters["after_six_breaks_MB"] = privateDirtyMegabytes();
    }
    Clock::setMonotonicSourceForTesting({});
}

} // namespace

BENCHMARK(BM_BreakMemory)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!setUpOffscreenBenchEnvironment(home, QUILLFEN_TWO_SCREENS))
        return 2;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    EndScreenStyle::registerBundledFonts();
    Settings::shared().setUiScale(1.0);
    Settings::shared().setWorkDurationMinutes(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
