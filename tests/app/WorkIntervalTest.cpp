// The work interval on two offscreen screens: windows, status item, the tick
// and its pulse, pauses, duration changes and display changes.
#include "app/AppDelegate.h"
#include "app/CountdownPillView.h"
#include "app/EdgeGradientView.h"
#include "platform/gui/IcnsImage.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <gtest/gtest.h>

// Putting PrintTo in Qt's namespace lets googletest find it by argument-dependent lookup, so a
// failed QString comparison prints the text in quotes rather than raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace
{

// Each test builds its own AppDelegate with launch() and drives the countdown by hand through
// tick() instead of waiting on the real timer. TearDown destroys the delegate. The test without
// launch() leaves delegate null, so it must not use gradient() or the other helpers that read it.
class WorkInterval : public ::testing::Test
{
protected:
    // Advanced only by tick(), 1000 per call; nothing else in this fixture moves it.
    SteppedMonotonicClock monotonic;
    // Null until launch(); reset in TearDown.
    std::unique_ptr<AppDelegate> delegate;

    // One second of the interval's clock and the tick that takes it; the
    // first tick takes in a pause changed since the last one.
    void tick()
    {
        delegate->countdownTick();
        // With one 1000 step per call, each tick() on a running interval takes remainingSeconds
        // down by one. tickDown's loop and the 600-tick lock case count on this.
        monotonic.advance(1000);
        delegate->countdownTick();
    }

    // The duration is written to the shared settings before the delegate is built, so each test
    // starts from its own value rather than one left by an earlier test. The default 25 gives 1500
    // seconds.
    void launch(int minutes = 25)
    {
        Settings::shared().setWorkDurationMinutes(minutes);
        delegate = std::make_unique<AppDelegate>();
        // Every test reads the windows, status item and countdown timer only after this call.
        delegate->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        // The delegate goes first, then processEvents handles whatever its teardown posted, before
        // the next test builds a new one.
        delegate.reset();
        QCoreApplication::processEvents();
    }

    // Index i follows AppDelegate::orderedScreens(), where 0 is the primary screen. qobject_cast
    // yields null once an end screen or other widget has replaced the gradient as content view;
    // the restart test asserts that it is back.
    EdgeGradientView *gradient(int i) const
    {
        return qobject_cast<EdgeGradientView *>(delegate->views().overlayWindows.at(i)->contentView());
    }

    // Ticks down to `until` seconds left and reports the seconds at which the
    // gradient blinked: each blink writes its own peak into the view.
    QList<int> tickDown(int until, QList<double> *peaks = nullptr)
    {
        // Each entry is the second left after the tick that changed the intensity.
        QList<int> blinks;
        while (delegate->state().remainingSeconds > until) {
            // Only screen 0 is watched; the 25-minute test checks separately that screen 1 carries
            // the same peak.
            const double before = gradient(0)->intensity;
            const bool wasSolid = delegate->state().isSolid;
            tick();
            // The tick that turns the interval solid also changes the intensity (to 0.75) but
            // flips isSolid, so it is not counted as a blink. A plain tick leaves the intensity
            // unchanged and is skipped too.
            if (gradient(0)->intensity != before && wasSolid == delegate->state().isSolid) {
                blinks.append(delegate->state().remainingSeconds);
                if (peaks)
                    peaks->append(gradient(0)->intensity);
            }
        }
        return blinks;
    }

    // The offscreen platform's integration hands out setConfiguration as a function pointer;
    // calling it replaces the set of virtual screens. Qt then adds, moves or removes QScreens, and
    // the delegate rebuilds its windows in response. If the pointer is null, the ASSERT records a
    // fatal failure and returns from this helper only.
    static void setScreens(const QJsonArray &screens)
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        auto setConfiguration = reinterpret_cast<void (*)(const QJsonObject &, QPlatformNativeInterface *)>(
            native->nativeResourceForIntegration("setConfiguration"));
        ASSERT_NE(setConfiguration, nullptr);
        QJsonObject config;
        config.insert(QStringLiteral("screens"), screens);
        setConfiguration(config, native);
    }

    // 96 dpi with a device pixel ratio of 1 keeps logical and device pixels equal, so tests can
    // compare these rectangles directly with widget geometry.
    static QJsonObject screen(const char *name, int x, int y, int w, int h)
    {
        return QJsonObject{{"name", name},         {"x", x},  {"y", y}, {"width", w}, {"height", h}, {"logicalDpi", 96},
                           {"logicalBaseDpi", 96}, {"dpr", 1}};
    }
};

} // namespace

// The two default screens are the primary at 1440x900 and a 1280x800 screen at (1440, 100), as the
// pill frames below and the later setScreens calls show.
TEST_F(WorkInterval, OneOverlayAndOnePillPerScreenInScreenOrderNeverTakingInput)
{
    // The layout below depends on exactly this pair of screens, primary first.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    launch();
    const QList<QScreen *> screens = AppDelegate::orderedScreens();
    ASSERT_EQ(screens.first(), QGuiApplication::primaryScreen());
    ASSERT_EQ(delegate->views().overlayWindows.size(), 2);
    ASSERT_EQ(delegate->views().countdownWindows.size(), 2);
    ASSERT_EQ(delegate->views().countdownLabels.size(), 2);
    // A pill is 200x80, centred horizontally and 40 px above the screen's bottom. Primary: x =
    // (1440 - 200) / 2 = 620, y = 900 - 40 - 80 = 780. Second: x = 1440 + (1280 - 200) / 2 = 1440
    // + 540, y = 100 + 800 - 40 - 80.
    const QList<QRect> pillFrames{QRect(620, 900 - 40 - 80, 200, 80), QRect(1440 + 540, 100 + 800 - 120, 200, 80)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        KeyableWindow *overlay = delegate->views().overlayWindows.at(i);
        QWidget *pill = delegate->views().countdownWindows.at(i);
        ASSERT_NE(overlay->windowHandle(), nullptr);
        EXPECT_EQ(overlay->windowHandle()->screen(), screens.at(i));
        EXPECT_EQ(overlay->geometry(), screens.at(i)->geometry());
        EXPECT_EQ(pill->windowHandle()->screen(), screens.at(i));
        EXPECT_EQ(pill->geometry(), pillFrames.at(i));
        for (QWidget *window : {static_cast<QWidget *>(overlay), pill}) {
            const Qt::WindowFlags flags = window->windowFlags();
            EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
            EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
            EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
            // The window type must be exactly Tool; the flags above make it stay on top, take no
            // focus and let clicks pass through.
            EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
            // The flag must also reach the native window handle, not just the widget's flags.
            EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
            // Invisible outside the pulse: not even mapped.
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(WindowFade::target(window), 0.0);
        }
        ASSERT_NE(gradient(i), nullptr);
        // The resting intensity before any blink.
        EXPECT_DOUBLE_EQ(gradient(i)->intensity, 0.4);
        EXPECT_EQ(gradient(i)->color, Settings::shared().gradientColor());
        // The label holds this text from launch, before the pills are ever shown.
        EXPECT_EQ(delegate->views().countdownLabels.at(i)->text(), QStringLiteral("00:10"));
        EXPECT_EQ(delegate->views().countdownLabels.at(i)->geometry(), QRect(0, 16, 200, 50));
    }
}

// No delegate is launched here; a bare view is rendered into an image and its per-pixel alpha is
// read back.
TEST_F(WorkInterval, EdgeGradientDrawsFourBandsAndLeavesTheMiddleClear)
{
    EdgeGradientView view;
    view.resize(1000, 700);
    // With these arguments the edge alpha comes out near 0.5 * 255 = 127. The middle checks place
    // the end of the top band between 110 and 221 px on this 1000x700 view.
    view.setAppearance(0.5, QColor(0, 0, 255), 0.5);
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::DrawChildren);
    auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    EXPECT_NEAR(alpha(500, 0), 127, 3);    // top edge
    EXPECT_NEAR(alpha(500, 699), 127, 3);  // bottom edge
    EXPECT_NEAR(alpha(0, 350), 127, 3);    // left edge
    EXPECT_NEAR(alpha(999, 350), 127, 3);  // right edge
    EXPECT_NEAR(alpha(500, 110), 63, 4);   // half-way into the top band
    EXPECT_EQ(alpha(500, 350), 0);         // the middle
    EXPECT_EQ(alpha(500, 221), 0);         // just past the band
    // A corner pixel carries both the top and the left band, so its alpha exceeds the edge's
    // middle.
    EXPECT_GT(alpha(0, 0), alpha(500, 0)); // a corner carries two bands
    EXPECT_EQ(qBlue(image.pixel(500, 0)), 255);
}

// Launching at 120 minutes shows the minutes can pass 99 without wrapping.
TEST_F(WorkInterval, StatusTitlesAndStateTexts)
{
    launch(120);
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 120:00"));
    EXPECT_EQ(delegate->views().statusItem->accessibilityValue(), QStringLiteral("Running, 120:00"));
    EXPECT_EQ(delegate->views().statusItem->accessibilityLabel(), QStringLiteral("Quillfen timer"));

    // Each row sets the interval, pause flags, flow setting and mode, then gives the expected
    // title, state text and pause item. A system pause outranks a user pause in the state text,
    // and either pause turns the item into "Resume". Flow hides the time only in work mode and
    // outside the pulse phase. At 0 left the flow title returns.
    struct Case {
        int length, remaining;
        bool user, system, flow;
        TallywickMode mode;
        const char *title, *state, *pauseItem;
    };
    const Case cases[] = {
        {1500, 1499, false, false, false, TallywickMode::work, " 24:59", "Running", "Pause"},
        {1500, 1499, true, false, false, TallywickMode::work, " 24:59 paused", "Paused", "Resume"},
        {1500, 1499, false, true, false, TallywickMode::work, " 24:59 paused", "Paused by system", "Resume"},
        {1500, 1499, true, true, false, TallywickMode::work, " 24:59 paused", "Paused by system", "Resume"},
        {1500, 1499, false, false, true, TallywickMode::work, " flow", "Running", "Pause"},
        {1500, 1499, true, false, true, TallywickMode::work, " flow paused", "Paused", "Resume"},
        {1500, 1499, false, true, true, TallywickMode::work, " flow paused", "Paused by system", "Resume"},
        // Inside the pulse phase the time shows, flow or not.
        {1500, 300, false, false, true, TallywickMode::work, " 05:00", "Running", "Pause"},
        {1500, 0, false, false, true, TallywickMode::work, " flow", "Running", "Pause"},
        {1500, 0, false, false, false, TallywickMode::work, " 00:00", "Running", "Pause"},
        // Away from work mode the time shows.
        {1500, 1499, false, false, true, TallywickMode::workLog, " 24:59", "Running", "Pause"},
        {1500, 1499, false, false, true, TallywickMode::breakSuggestion, " 24:59", "Running", "Pause"},
        // An interval shorter than the pulse window is all pulse phase.
        {60, 59, false, false, true, TallywickMode::work, " 00:59", "Running", "Pause"},
        {10800, 10800, false, false, false, TallywickMode::work, " 180:00", "Running", "Pause"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // First: the change reaction would rescale the interval set below.
        Settings::shared().setFlowStatusBarEnabled(c.flow);
        // Fields are written straight into the state, bypassing the delegate's own reactions, so
        // updateStatusBar must be called to render them.
        delegate->stateForTesting().activeWorkTimerDuration = c.length;
        delegate->stateForTesting().remainingSeconds = c.remaining;
        delegate->stateForTesting().isUserPaused = c.user;
        delegate->stateForTesting().isSystemPaused = c.system;
        delegate->stateForTesting().currentMode = c.mode;
        delegate->updateStatusBar();
        EXPECT_EQ(delegate->views().statusItem->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(delegate->views().statusMenuItem->text(), QStringLiteral("Quillfen: ") + c.state);
        EXPECT_EQ(delegate->views().pauseMenuItem->text(), QString::fromUtf8(c.pauseItem));
        EXPECT_EQ(delegate->views().flowStatusMenuItem->isChecked(), c.flow);
        // The accessibility value is "<state>, <time>", as at launch: "Running, 120:00".
        EXPECT_TRUE(delegate->views().statusItem->accessibilityValue().startsWith(QString::fromUtf8(c.state) + ", "));
        // The whole title reaches the user through the tool tip.
        EXPECT_TRUE(delegate->views().statusItem->shownToolTip().contains(QString::fromUtf8(c.title).trimmed()));
    }
}

// The menu order is fixed; the indices below name the actions the delegate keeps handles to.
TEST_F(WorkInterval, MenuItemsInOrderWithShortcutsAndStates)
{
    launch();
    const QList<QAction *> actions = delegate->views().statusItem->menu()->actions();
    struct Item {
        const char *text;
        const char *shortcut;
        bool enabled;
    };
    const Item expected[] = {
        {"Quillfen: Running", "", false},
        {"", "", true},
        {"Pause", "Ctrl+P", true},
        {"Restart Timer", "Ctrl+R", true},
        {"Flow Mode", "Ctrl+F", true},
        {"", "", true},
        {"Settings", "Ctrl+,", true},
        {"", "", true},
        {"Workday Closeout", "Ctrl+W", true},
        {"Open Kanban Board", "Ctrl+B", true},
        {"", "", true},
        {"Launch at Login", "Ctrl+L", true},
        {"", "", true},
        {"Update Local", "Ctrl+U", true},
        {"Quit Quillfen", "Ctrl+Q", true},
    };
    ASSERT_EQ(actions.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        // An empty expected text, `*text == 0`, marks a separator.
        EXPECT_EQ(actions[i]->isSeparator(), *expected[i].text == 0);
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].text));
        // PortableText renders shortcuts in a fixed form such as "Ctrl+P", whatever the platform.
        EXPECT_EQ(actions[i]->shortcut().toString(QKeySequence::PortableText), QString::fromUtf8(expected[i].shortcut));
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
    }
    EXPECT_EQ(actions[0], delegate->views().statusMenuItem);
    EXPECT_EQ(actions[2], delegate->views().pauseMenuItem);
    EXPECT_EQ(actions[4], delegate->views().flowStatusMenuItem);
    EXPECT_EQ(actions[11], delegate->views().launchAtLoginMenuItem);

    // Triggering the actions runs the same slots as a click. With the pause on, turning flow on
    // yields " flow paused".
    delegate->views().pauseMenuItem->trigger();
    EXPECT_TRUE(delegate->state().isUserPaused);
    EXPECT_EQ(delegate->views().pauseMenuItem->text(), QStringLiteral("Resume"));
    delegate->views().flowStatusMenuItem->trigger();
    EXPECT_TRUE(Settings::shared().flowStatusBarEnabled());
    EXPECT_TRUE(delegate->views().flowStatusMenuItem->isChecked());
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" flow paused"));
    // A second trigger turns the setting back off, so this test does not leave flow on in the
    // shared settings.
    delegate->views().flowStatusMenuItem->trigger();
    EXPECT_FALSE(Settings::shared().flowStatusBarEnabled());
    EXPECT_FALSE(delegate->views().flowStatusMenuItem->isChecked());
}

// The full run: quiet until 301 left, then blinks, the solid phase at 5 left, and the break at 0.
TEST_F(WorkInterval, TwentyFiveMinutesBlinkGoSolidShowPillsAndBreakOnce)
{
    launch(25);
    ASSERT_EQ(delegate->state().remainingSeconds, 1500);
    ASSERT_TRUE(delegate->views().countdownTimer && delegate->views().countdownTimer->isActive());
    // A precise 1000 ms timer; tick() stands in for it in these tests.
    EXPECT_EQ(delegate->views().countdownTimer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(delegate->views().countdownTimer->interval(), 1000);

    // From 1500 down to 301, nothing blinks and the overlays stay unmapped.
    EXPECT_TRUE(tickDown(301).isEmpty());
    EXPECT_FALSE(delegate->views().overlayWindows[0]->isVisible());
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 05:01"));

    QList<double> peaks;
    const QList<int> blinks = tickDown(6, &peaks);
    // This is the whole schedule from 300 down to 6. The gaps shrink from 60 s to 2 s toward the
    // end.
    EXPECT_EQ(blinks, (QList<int>{300, 240, 180, 150, 120, 90, 60, 50, 40, 30, 25, 20, 14, 12, 10, 8, 6}));
    EXPECT_NEAR(peaks.first(), 0.15, 1e-9);
    // Each peak is 0.15 + 0.6 * (window - left) / window, where the window is 300 s here. At 300
    // left that gives 0.15. At 6 left it gives 0.15 + 0.6 * 294 / 300 = 0.738.
    EXPECT_NEAR(peaks.last(), 0.15 + 0.6 * 294.0 / 300.0, 1e-9);
    // Both screens blink.
    EXPECT_DOUBLE_EQ(gradient(1)->intensity, peaks.last());
    EXPECT_TRUE(delegate->views().overlayWindows[1]->isVisible());
    // The window's opacity carries the peak over the picture of the solid phase.
    EXPECT_DOUBLE_EQ(gradient(1)->paintedIntensity(), 0.75);
    // The view always paints at the solid 0.75. The window's fade target scales that down to the
    // peak: 0.738 / 0.75 = 0.984.
    EXPECT_DOUBLE_EQ(WindowFade::target(delegate->views().overlayWindows[1]), peaks.last() / 0.75);
    EXPECT_FALSE(delegate->state().isSolid);
    for (QWidget *pill : delegate->views().countdownWindows)
        EXPECT_EQ(WindowFade::target(pill), 1.0);
    // At 6 left the pills are already up on both screens.
    EXPECT_EQ(delegate->views().countdownLabels[1]->text(), QStringLiteral("00:06"));

    // The tick from 6 to 5 turns the gradient solid at 0.75, and no blink is counted from then on.
    tick();
    EXPECT_TRUE(delegate->state().isSolid);
    EXPECT_DOUBLE_EQ(gradient(0)->intensity, 0.75);
    EXPECT_TRUE(tickDown(1).isEmpty());
    EXPECT_EQ(delegate->views().countdownLabels[0]->text(), QStringLiteral("00:01"));
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_FALSE(delegate->state().intervalCompleted);

    // The last tick reaches 0, marks the interval complete and moves to the break suggestion.
    tick();
    EXPECT_EQ(delegate->state().remainingSeconds, 0);
    EXPECT_TRUE(delegate->state().intervalCompleted);
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    // The break stops the countdown: no second start of the break.
    EXPECT_FALSE(delegate->views().countdownTimer->isActive());
}

// Starting at 12 left: the tick to 11 shows no pill, and the tick to 10 shows both.
TEST_F(WorkInterval, PillsAppearAtTenSecondsAndFadeInOnce)
{
    launch(25);
    delegate->stateForTesting().remainingSeconds = 12;
    tick();
    for (QWidget *pill : delegate->views().countdownWindows)
        EXPECT_FALSE(pill->isVisible());
    tick();
    ASSERT_EQ(delegate->state().remainingSeconds, 10);
    for (QWidget *pill : delegate->views().countdownWindows) {
        EXPECT_TRUE(pill->isVisible());
        EXPECT_EQ(WindowFade::target(pill), 1.0);
    }
    EXPECT_EQ(delegate->views().countdownLabels[0]->text(), QStringLiteral("00:10"));
    // This waits for the real fade animation, up to 10 s, before checking that a further tick
    // starts none.
    ASSERT_TRUE(waitUntil([&] { return delegate->views().countdownWindows[0]->windowOpacity() == 1.0; }, 10000));
    tick();
    // Already shown: no second fade.
    EXPECT_FALSE(WindowFade::isFading(delegate->views().countdownWindows[0]));
    EXPECT_EQ(delegate->views().countdownLabels[0]->text(), QStringLiteral("00:09"));
}

// For a 60 s interval, the 60 s pulse window covers it all. The list starts at 50 because the
// start value 60 is never a value left after a tick.
TEST_F(WorkInterval, OneMinuteIntervalIsAllPulse)
{
    launch(1);
    ASSERT_EQ(delegate->state().remainingSeconds, 60);
    QList<double> peaks;
    const QList<int> blinks = tickDown(6, &peaks);
    EXPECT_EQ(blinks, (QList<int>{50, 40, 30, 25, 20, 14, 12, 10, 8, 6}));
    // Using the peak formula above: 0.15 + 0.6 * 30 / 60 = 0.45.
    EXPECT_NEAR(peaks[2], 0.45, 1e-9); // 30 s left of a 60 s window
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 00:06"));
}

TEST_F(WorkInterval, BlinkPeaksFollowTheIntensitySettingAndTheBlinkFadesInHoldsAndOut)
{
    launch(1);
    // The intensity scale multiplies the peak: 2 * 0.45 = 0.9.
    Settings::shared().setIntensityScale(2.0);
    delegate->triggerBlink(30, 60);
    EXPECT_NEAR(gradient(0)->intensity, 0.9, 1e-9);
    // 2 * 0.738 = 1.476, and the intensity is capped at 1.0.
    delegate->triggerBlink(6, 300);
    EXPECT_DOUBLE_EQ(gradient(0)->intensity, 1.0);

    // A quarter-length blink lets both waits below finish within their 10 s limits.
    Settings::shared().setBlinkDurationScale(0.25);
    KeyableWindow *window = delegate->views().overlayWindows[0];
    delegate->triggerBlink(12, 60);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window->windowOpacity() == 1.0; }, 10000));
    // Clear, the fade clock stopped, and the window still mapped for the
    // next blink of the pulse phase.
    ASSERT_TRUE(waitUntil([&] { return window->windowOpacity() == 0.0 && !WindowFade::isStepping(); }, 10000));
    EXPECT_TRUE(window->isVisible());
}

// An end screen is put in place of screen 0's gradient at full opacity. A blink and the solid
// phase must then change neither its content nor its opacity, while screen 1 still goes solid.
TEST_F(WorkInterval, BlinkAndSolidLeaveAnEndScreenAlone)
{
    launch(1);
    auto *screen = new QWidget;
    delegate->views().overlayWindows[0]->setContentView(screen);
    WindowFade::set(delegate->views().overlayWindows[0], 1);
    delegate->triggerBlink(30, 60);
    delegate->makeSolid();
    EXPECT_TRUE(delegate->state().isSolid);
    EXPECT_EQ(delegate->views().overlayWindows[0]->contentView(), screen);
    EXPECT_EQ(delegate->views().overlayWindows[0]->windowOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(gradient(1)->intensity, 0.75);
}

// For each pause combination, a tick must move neither the count nor the title. 301 is just
// outside the pulse phase.
TEST_F(WorkInterval, TicksWhilePausedChangeNothing)
{
    launch(25);
    for (auto [user, system] : {std::pair{true, false}, {false, true}, {true, true}}) {
        delegate->stateForTesting().isUserPaused = user;
        delegate->stateForTesting().isSystemPaused = system;
        delegate->stateForTesting().remainingSeconds = 301;
        delegate->updateStatusBar();
        const QString title = delegate->views().statusItem->title();
        tick();
        EXPECT_EQ(delegate->state().remainingSeconds, 301);
        EXPECT_EQ(delegate->views().statusItem->title(), title);
    }
}

// Each row gives the pause flags before and after togglePause. Toggling clears a system pause that
// has no user pause beneath it. With both set, only the user pause is cleared.
TEST_F(WorkInterval, PauseAndResumeAgainstTheSystemPause)
{
    launch(25);
    struct Case {
        bool user, system;
        bool userAfter, systemAfter;
    };
    for (const Case &c : {Case{false, false, true, false}, Case{true, false, false, false},
                          Case{false, true, false, false}, Case{true, true, false, true}}) {
        delegate->stateForTesting().isUserPaused = c.user;
        delegate->stateForTesting().isSystemPaused = c.system;
        // This mirrors what a system pause records: it resumes on its own only when the user had
        // not paused.
        delegate->stateForTesting().shouldResumeAfterSystemPause = c.system && !c.user;
        delegate->togglePause();
        EXPECT_EQ(delegate->state().isUserPaused, c.userAfter);
        EXPECT_EQ(delegate->state().isSystemPaused, c.systemAfter);
        if (!c.systemAfter) {
            EXPECT_FALSE(delegate->state().shouldResumeAfterSystemPause);
        }
    }

    // Lock with 12:00 left, unlock later: still 12:00, "Paused by system" between.
    delegate->stateForTesting().isUserPaused = delegate->stateForTesting().isSystemPaused = false;
    // 720 s is 12:00. The 600 ticks while locked must not take it down.
    delegate->stateForTesting().remainingSeconds = 720;
    delegate->systemWillPauseForLockOrSleep();
    EXPECT_TRUE(delegate->state().shouldResumeAfterSystemPause);
    EXPECT_EQ(delegate->views().statusMenuItem->text(), QStringLiteral("Quillfen: Paused by system"));
    for (int i = 0; i < 600; ++i)
        tick();
    // A second system pause while one is active keeps the resume flag, so the unlock resumes.
    delegate->systemWillPauseForLockOrSleep(); // sleep after the lock: one pause
    delegate->systemDidResumeFromLockOrSleep();
    EXPECT_EQ(delegate->state().remainingSeconds, 720);
    EXPECT_FALSE(delegate->state().isSystemPaused);
    EXPECT_FALSE(delegate->state().shouldResumeAfterSystemPause);
    EXPECT_EQ(delegate->views().statusMenuItem->text(), QStringLiteral("Quillfen: Running"));

    // A user pause survives a lock and an unlock.
    delegate->togglePause();
    delegate->systemWillPauseForLockOrSleep();
    EXPECT_FALSE(delegate->state().shouldResumeAfterSystemPause);
    delegate->systemDidResumeFromLockOrSleep();
    EXPECT_TRUE(delegate->state().isUserPaused);
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 12:00 paused"));
}

// Waking runs the display logic for the time left, without waiting for a tick.
TEST_F(WorkInterval, WakingInTheLastSecondsShowsPillsAndTheSolidGradientAtOnce)
{
    launch(25);
    // At 8 left, the pills show, but the overlays stay unmapped because the interval is not solid.
    delegate->stateForTesting().remainingSeconds = 8;
    delegate->systemDidResumeFromLockOrSleep();
    EXPECT_EQ(WindowFade::target(delegate->views().countdownWindows[1]), 1.0);
    EXPECT_EQ(delegate->views().countdownLabels[1]->text(), QStringLiteral("00:08"));
    EXPECT_FALSE(delegate->views().overlayWindows[0]->isVisible());

    // Solid with 4 left: both gradients come back at 0.75 and at full window opacity.
    delegate->stateForTesting().isSolid = true;
    delegate->stateForTesting().remainingSeconds = 4;
    delegate->systemDidResumeFromLockOrSleep();
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(gradient(i)->intensity, 0.75);
        EXPECT_EQ(WindowFade::target(delegate->views().overlayWindows[i]), 1.0);
    }

    // 200 left is outside the pill range, so waking hides them.
    delegate->stateForTesting().remainingSeconds = 200;
    delegate->systemDidResumeFromLockOrSleep();
    for (QWidget *pill : delegate->views().countdownWindows)
        EXPECT_FALSE(pill->isVisible());
}

// When the duration changes, the time worked is kept and remaining becomes the new length minus
// that.
TEST_F(WorkInterval, ChangingTheDurationRescalesTheRunningInterval)
{
    launch(25);
    delegate->stateForTesting().remainingSeconds = 600;
    Settings::shared().setWorkDurationMinutes(60);
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 3600);
    // 1500 - 600 = 900 s worked, and 3600 - 900 = 2700 s, which is 45:00.
    EXPECT_EQ(delegate->state().remainingSeconds, 2700);
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 45:00"));

    // 40 minutes worked of 60, then 25: done; the break starts on the next tick.
    delegate->stateForTesting().remainingSeconds = 1200;
    // 3600 - 1200 = 2400 s worked is already past 1500 s, so remaining goes to 0 and the interval
    // completes, still in work mode.
    Settings::shared().setWorkDurationMinutes(25);
    EXPECT_TRUE(delegate->state().intervalCompleted);
    EXPECT_EQ(delegate->state().remainingSeconds, 0);
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    tick();
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);

    // During the break nothing changes until the next interval starts.
    Settings::shared().setWorkDurationMinutes(10);
    // During the break the running length stays at 1500; restartTimer then takes up the new 600.
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 1500);
    EXPECT_EQ(delegate->state().remainingSeconds, 0);
    delegate->restartTimer();
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 600);
}

// The state is set to a paused, solid, completed break with an end screen that takes mouse input.
// Restart must clear all of it except the intent.
TEST_F(WorkInterval, RestartFromABreakStartsARunningIntervalWithFreshGradients)
{
    launch(25);
    delegate->stateForTesting().currentIntent = QStringLiteral("write the report");
    delegate->stateForTesting().remainingSeconds = 3;
    delegate->stateForTesting().isSolid = true;
    delegate->stateForTesting().isUserPaused = delegate->stateForTesting().isSystemPaused = true;
    delegate->stateForTesting().currentMode = TallywickMode::readyForNextInterval;
    delegate->stateForTesting().intervalCompleted = true;
    delegate->stateForTesting().currentSuggestion = QStringLiteral("Stretch");
    auto *endScreen = new QWidget;
    delegate->views().overlayWindows[0]->setContentView(endScreen);
    delegate->views().overlayWindows[0]->setIgnoresMouseEvents(false);

    delegate->restartTimer();
    EXPECT_EQ(delegate->state().remainingSeconds, 1500);
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_FALSE(delegate->state().intervalCompleted || delegate->state().isSolid || delegate->state().isUserPaused ||
                 delegate->state().isSystemPaused);
    EXPECT_TRUE(delegate->state().currentSuggestion.isEmpty());
    EXPECT_EQ(delegate->state().currentIntent, QStringLiteral("write the report"));
    EXPECT_TRUE(delegate->views().countdownTimer->isActive());
    ASSERT_NE(gradient(0), nullptr);
    // The overlay takes no input again, both on the window and on its native handle.
    EXPECT_TRUE(delegate->views().overlayWindows[0]->ignoresMouseEvents());
    EXPECT_TRUE(delegate->views().overlayWindows[0]->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral(" 25:00"));
}

TEST_F(WorkInterval, ColourChangeReachesGradientsAndPills)
{
    launch(25);
    // One setting change recolours every screen's gradient and pill label.
    Settings::shared().setGradientColor(QColor(200, 30, 40));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(gradient(i)->color, QColor(200, 30, 40));
        EXPECT_EQ(delegate->views().countdownLabels[i]->palette().color(QPalette::WindowText), QColor(200, 30, 40));
    }
}

// Changing the screens replaces every window but leaves the pause flags and the time left
// untouched.
TEST_F(WorkInterval, DisplayChangeRebuildsTheWindowsAndLeavesTheFlags)
{
    launch(25);
    delegate->stateForTesting().isUserPaused = true;
    delegate->stateForTesting().isSystemPaused = true;
    delegate->stateForTesting().remainingSeconds = 7;
    // The QPointer turns null when the old window is deleted, which shows that it was replaced
    // rather than reused.
    const QPointer<KeyableWindow> old = delegate->views().overlayWindows[0];

    setScreens({screen("A", 0, 0, 1440, 900), screen("B", 1440, 100, 1280, 800), screen("C", 0, 900, 1024, 768)});
    ASSERT_TRUE(waitUntil([&] { return delegate->views().overlayWindows.size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return old.isNull(); }));
    // Screen C is 1024x768 at (0, 900): x = (1024 - 200) / 2 = 412, y = 900 + 768 - 40 - 80.
    EXPECT_EQ(delegate->views().countdownWindows[2]->geometry(), QRect(412, 900 + 768 - 120, 200, 80));
    EXPECT_EQ(delegate->views().overlayWindows[2]->windowHandle()->screen()->geometry(), QRect(0, 900, 1024, 768));
    // The current mode shown again: 7 seconds left show the pills.
    EXPECT_EQ(WindowFade::target(delegate->views().countdownWindows[2]), 1.0);
    EXPECT_TRUE(delegate->state().isUserPaused);
    EXPECT_TRUE(delegate->state().isSystemPaused);
    EXPECT_EQ(delegate->state().remainingSeconds, 7);

    // A moved screen rebuilds too, and a removed one takes its windows along.
    const QPointer<KeyableWindow> before = delegate->views().overlayWindows[1];
    // B moves up from y 100 to 0, and C is dropped.
    setScreens({screen("A", 0, 0, 1440, 900), screen("B", 1440, 0, 1280, 800)});
    ASSERT_TRUE(waitUntil([&] { return delegate->views().overlayWindows.size() == 2 && before.isNull(); }));
    EXPECT_EQ(delegate->views().overlayWindows[1]->geometry(), QRect(1440, 0, 1280, 800));
    EXPECT_TRUE(delegate->state().isUserPaused && delegate->state().isSystemPaused);
}

// Icon loading, the text drawn over the icon, and how often the icon is redrawn.
TEST_F(WorkInterval, TheIconLoadsFromTheWorkingDirectoryAndIsRedrawnOnlyWhenItsPictureChanges)
{
    const QString file = QStringLiteral(QUILLFEN_SOURCE_DIR "/Resources/Tallywick.icns");
    // The smallest image big enough, else the largest.
    EXPECT_EQ(IcnsImage::load(file, 44).size(), QSize(64, 64));
    EXPECT_EQ(IcnsImage::load(file, 64).size(), QSize(64, 64));
    EXPECT_EQ(IcnsImage::load(file, 4000).size(), QSize(1024, 1024));
    EXPECT_EQ(IcnsImage::load(file).size(), QSize(16, 16));
    EXPECT_TRUE(IcnsImage::read("icns\0\0\0\x10"
                                "abcd\0\0\0\x30")
                    .isNull()); // a length past the end

    const QString previous = QDir::currentPath();
    // statusBarIcon looks for its file relative to the working directory, so the test switches to
    // the source tree and switches back before any assertion can return early.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(QUILLFEN_SOURCE_DIR)));
    const QIcon icon = AppDelegate::statusBarIcon();
    QDir::setCurrent(previous);
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(QSize(44, 44)).toImage();
    const QRgb middleOfRim = image.pixel(22, 3);
    EXPECT_GT(qAlpha(middleOfRim), 200);
    EXPECT_GT(qBlue(middleOfRim), qRed(middleOfRim)); // in colour: the teal disc

    // The icon text is the minutes from the title. Under a minute it shows the seconds, 45. It is
    // empty for flow and when no time is left.
    EXPECT_EQ(StatusItem::iconText({QStringLiteral(" 24:59"), 1499, false, false}), QStringLiteral("24"));
    EXPECT_EQ(StatusItem::iconText({QStringLiteral(" 120:00 paused"), 7200, true, false}), QStringLiteral("120"));
    EXPECT_EQ(StatusItem::iconText({QStringLiteral(" 00:45"), 45, false, false}), QStringLiteral("45"));
    EXPECT_EQ(StatusItem::iconText({QStringLiteral(" flow"), 1499, false, true}), QString());
    EXPECT_EQ(StatusItem::iconText({QStringLiteral("🍅 Time's Up!"), std::nullopt, false, false}), QString());

    // launch shows "25"; the first tick turns it to "24", which is one render. The next 58 ticks,
    // down to 24:01, keep "24" and do not redraw.
    launch(25);
    const int renders = delegate->views().statusItem->iconRenderCount();
    for (int i = 0; i < 59; ++i)
        tick(); // 24:01 is still "24"
    EXPECT_EQ(delegate->views().statusItem->iconRenderCount(), renders + 1);
    // Pausing changes the picture without changing the minutes, so it costs one more render.
    delegate->togglePause();
    EXPECT_EQ(delegate->views().statusItem->iconRenderCount(), renders + 2);
    // A title with no time in it is still shown and reaches the tool tip.
    delegate->views().statusItem->setTitle(QStringLiteral("🍅 Time's Up!"));
    EXPECT_EQ(delegate->views().statusItem->title(), QStringLiteral("🍅 Time's Up!"));
    EXPECT_TRUE(delegate->views().statusItem->shownToolTip().contains(QStringLiteral("Time's Up!")));
}
