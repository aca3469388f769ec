// What the last minute and the break cost the application on two offscreen
// 1440 x 900 screens: each second of the last minute with all it causes, one
// whole blink of the edge gradient, one full paint of the gradient (what a
// blink would cost if it repainted), one tick of the break countdown with
// its repaint, and one blink of the ready screen's text cursor; the tray icon
// of a second of the last minute.
#include "OffscreenBenchEnvironment.h"
#include "app/AppDelegate.h"
#include "app/EdgeGradientView.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "core/Clock.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

namespace
{

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

template <typename F> bool runUntil(F &&done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU time of one blink on both screens, from its start to the end of its
// fade-out, at the shortest blink-duration setting (0.125 s in, 0.1 s hold,
// 0.15 s out); `paints` counts the gradient repaints a blink causes.
void BM_Blink(benchmark::State &state)
{
    Settings::shared().setBlinkDurationScale(0.25);
    AppDelegate d;
    d.setupWindows();
    // Inside the pulse phase of a one-minute interval.
    d.stateForTesting().activeWorkTimerDuration = 60;
    d.stateForTesting().remainingSeconds = 12;
    PaintCounter counter;
    for (KeyableWindow *w : d.views().overlayWindows)
        w->contentView()->installEventFilter(&counter);
    const auto over = [&] {
        for (KeyableWindow *w : d.views().overlayWindows)
            if (w->windowOpacity() > 0)
                return false;
        return !WindowFade::isStepping();
    };
    const auto blink = [&] {
        d.triggerBlink(12, 60);
        return runUntil([&] { return d.views().overlayWindows[0]->windowOpacity() > 0; }) && runUntil(over);
    };
    // The first blink maps the windows and paints them.
    if (!blink()) {
        state.SkipWithError("the blink did not end");
        return;
    }
    counter.paints = 0;
    for (auto _ : state) {
        if (!blink()) {
            state.SkipWithError("the blink did not end");
            break;
        }
    }
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}

qint64 processCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The last minute of a one-minute interval, second by second, on a clock the
// benchmark moves: each tick as the countdown timer gives it, the tray's
// 22-pixel picture as a tray asks for it, and the event loop run until that
// second's fades and holds are over. Counts CPU and voluntary context
// switches (wake-ups) per second of the interval, all threads together.
void BM_LastMinute(benchmark::State &state)
{
    qint64 now = 0;
    Clock::setMonotonicSourceForTesting([&now] { return now; });
    for (auto _ : state) {
        AppDelegate d;
        d.setupStatusBar();
        d.setupWindows();
        d.stateForTesting().activeWorkTimerDuration = 60;
        d.stateForTesting().remainingSeconds = 61;
        d.countdownTick(); // starts the interval's clock
        const qint64 cpu = processCpuNanoseconds();
        const long switches = voluntarySwitches();
        for (int second = 0; second < 60; ++second) {
            now += 1000;
            d.countdownTick();
            benchmark::DoNotOptimize(d.views().statusItem->icon().pixmap(QSize(22, 22)));
            // The second, and then what of its blink still fades.
            QEventLoop loop;
            QTimer over;
            over.setSingleShot(true);
            QObject::connect(&over, &QTimer::timeout, &loop, [&] {
                if (WindowFade::isStepping())
                    over.start(100);
                else
                    loop.quit();
            });
            over.start(1000);
            loop.exec();
        }
        state.counters["cpu_ms_per_second"] = double(processCpuNanoseconds() - cpu) / 60e6;
        state.counters["wakeups_per_second"] = double(voluntarySwitches() - switches) / 60.0;
    }
    Clock::setMonotonicSourceForTesting({});
}

// One full paint of a 1440 x 900 edge gradient.
void BM_EdgeGradientPaint(benchmark::State &state)
{
    EdgeGradientView view;
    view.resize(1440, 900);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        view.render(&target, {}, {}, QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// One tick of the break countdown on both screens, with the repaint it causes.
void BM_BreakCountdownTick(benchmark::State &state)
{
    AppDelegate d;
    d.setupWindows();
    d.stateForTesting().activeWorkTimerDuration = 1500;
    d.stateForTesting().remainingSeconds = 0;
    d.stateForTesting().intervalCompleted = true;
    d.showFullOverlay();
    runUntil([] { return !WindowFade::isStepping(); });
    QCoreApplication::processEvents();
    PaintCounter counter;
    for (KeyableWindow *w : d.views().overlayWindows)
        w->contentView()->installEventFilter(&counter);
    for (auto _ : state) {
        if (d.state().breakRemainingSeconds < 2)
            d.stateForTesting().breakRemainingSeconds = 300;
        d.breakTimerTick();
        QCoreApplication::sendPostedEvents();
    }
    state.counters["root_paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}

// One blink of the text cursor in the ready screen's empty "Completed work"
// input, with its repaint; with state.range(0) == 1, the same input drawn as
// a plain QLineEdit with the field's style sheet and placeholder, for
// comparison.
void BM_ReadyCursorBlink(benchmark::State &state)
{
    AppDelegate d;
    d.setupWindows();
    d.stateForTesting().activeWorkTimerDuration = 1500;
    d.stateForTesting().remainingSeconds = 0;
    d.stateForTesting().intervalCompleted = true;
    d.showFullOverlay();
    d.reflectionDone();
    runUntil([] { return !WindowFade::isStepping(); });
    QCoreApplication::processEvents();
    QLineEdit *input = d.views().readyDoneField;
    if (!input) {
        state.SkipWithError("no ready input");
        return;
    }
    if (state.range(0) == 1) {
        auto *ready = qobject_cast<ReadyInput *>(input);
        auto *plain = new QLineEdit(input->parentWidget());
        plain->setGeometry(input->geometry());
        plain->setStyleSheet(ready->fieldStyleSheet());
        plain->setFont(input->font());
        plain->setPlaceholderText(ready->placeholder());
        plain->show();
        input->hide();
        input = plain;
    }
    input->setFocus();
    QCoreApplication::processEvents();
    PaintCounter counter;
    input->installEventFilter(&counter);
    const QRect cursor = input->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    for (auto _ : state) {
        input->update(cursor);
        QCoreApplication::sendPostedEvents();
    }
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kAvgIterations);
}

// What painting the gradients directly under a countdown label costs (the way
// the background was drawn before it was kept in an image), for comparison.
void BM_BreakLabelAreaDirectPaint(benchmark::State &state)
{
    QImage target(QSize(1440, 900), QImage::Format_ARGB32_Premultiplied);
    const QRect label(620, 240, 200, 90);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setClipRect(label);
        EndScreenRootView::paintBackground(painter, 1440, 900);
        painter.setClipRect(label);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// The tray icon's picture of one second of the last minute, at one size.
void BM_StatusIconRender(benchmark::State &state)
{
    const int side = int(state.range(0));
    int seconds = 59;
    for (auto _ : state) {
        const StatusItem::Display display{QStringLiteral("00:%1").arg(seconds), seconds, false, false};
        benchmark::DoNotOptimize(StatusItem::renderIcon(QImage(), display, side).constBits());
        seconds = seconds > 0 ? seconds - 1 : 59;
    }
}

} // namespace

BENCHMARK(BM_StatusIconRender)->Arg(22)->Arg(44)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LastMinute)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Blink)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(20);
BENCHMARK(BM_EdgeGradientPaint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BreakCountdownTick)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ReadyCursorBlink)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BreakLabelAreaDirectPaint)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!setUpOffscreenBenchEnvironment(home, QUILLFEN_TWO_SCREENS))
        return 2;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
