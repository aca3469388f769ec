// Window fades on the shared clock, with real top-level widgets.
#include "platform/gui/WindowFade.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

TEST(WindowFade, FadesOfSeveralWindowsRunOnOneClockForTheirWholeDurationAndTheClockStops)
{
    auto a = std::make_unique<QWidget>();
    auto b = std::make_unique<QWidget>();
    a->resize(40, 40);
    b->resize(40, 40);
    WindowFade::set(a.get(), 0, true);
    WindowFade::set(b.get(), 0.8);
    ASSERT_FALSE(a->isVisible());
    ASSERT_FALSE(WindowFade::isStepping());

    QElapsedTimer clock;
    clock.start();
    qint64 aEnded = -1, bEnded = -1;
    WindowFade::fade(a.get(), 1.0, 0.3, [&] { aEnded = clock.elapsed(); });
    WindowFade::fade(
        b.get(), 0.0, 0.6, [&] { bEnded = clock.elapsed(); }, true);
    // Fading in shows a hidden window first, from opacity 0.
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(WindowFade::isStepping());
    EXPECT_TRUE(WindowFade::isFading(a.get()) && WindowFade::isFading(b.get()));
    EXPECT_EQ(WindowFade::target(a.get()), 1.0);
    EXPECT_EQ(WindowFade::target(b.get()), 0.0);

    ASSERT_TRUE(waitUntil([&] { return aEnded >= 0 && bEnded >= 0; }));
    // Never cut short by the coarse step.
    EXPECT_GE(aEnded, 300);
    EXPECT_GE(bEnded, 600);
    EXPECT_EQ(a->windowOpacity(), 1.0);
    EXPECT_EQ(b->windowOpacity(), 0.0);
    EXPECT_FALSE(b->isVisible()); // hidden once clear
    EXPECT_FALSE(WindowFade::isStepping());
}

// A step that comes late (a busy machine) must not make the fade end early:
// each fade here has its thread stalled before its first step, and is timed
// on the nanosecond clock from before it starts to its end.
TEST(WindowFade, AFadeWithLateStepsStillLastsItsWholeDuration)
{
    auto w = std::make_unique<QWidget>();
    w->resize(40, 40);
    for (int run = 0; run < 8; ++run) {
        QElapsedTimer clock;
        bool ended = false;
        qint64 lasted = 0;
        clock.start();
        WindowFade::fade(w.get(), run % 2 ? 0.0 : 1.0, 0.08, [&] {
            lasted = clock.nsecsElapsed();
            ended = true;
        });
        // Late by a part of a millisecond that differs from run to run.
        QTimer::singleShot(40, Qt::PreciseTimer, [run] { QThread::usleep(20'000 + run * 83); });
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_GE(lasted, 80'000'000) << "run " << run;
    }
}

TEST(WindowFade, ANewerFadeOrSetTakesOverAndTheEndOfTheOlderFadeStillRuns)
{
    auto w = std::make_unique<QWidget>();
    w->resize(40, 40);
    int firstEnded = 0, secondEnded = 0;
    WindowFade::fade(w.get(), 1.0, 5.0, [&] { ++firstEnded; });
    WindowFade::fade(w.get(), 0.25, 0.1, [&] { ++secondEnded; });
    EXPECT_EQ(firstEnded, 1);
    EXPECT_EQ(WindowFade::target(w.get()), 0.25);
    ASSERT_TRUE(waitUntil([&] { return secondEnded == 1; }));
    // The older fade no longer steps the window.
    waitUntil([] { return false; }, 200);
    EXPECT_NEAR(w->windowOpacity(), 0.25, 1.0 / 255);
    EXPECT_EQ(WindowFade::target(w.get()), 0.25);
    EXPECT_EQ(firstEnded, 1);

    int thirdEnded = 0;
    WindowFade::fade(w.get(), 1.0, 5.0, [&] { ++thirdEnded; });
    WindowFade::set(w.get(), 0.5);
    EXPECT_EQ(thirdEnded, 1);
    EXPECT_FALSE(WindowFade::isStepping());
    EXPECT_EQ(WindowFade::target(w.get()), 0.5);

    // A window that goes away mid-fade ends nothing and leaves the clock.
    int lostEnded = 0;
    WindowFade::fade(w.get(), 0.0, 5.0, [&] { ++lostEnded; });
    w.reset();
    ASSERT_TRUE(waitUntil([] { return !WindowFade::isStepping(); }));
    EXPECT_EQ(lostEnded, 0);
}
