// The edge pulse on two offscreen screens: what a blink repaints, how long the
// gradient windows stay mapped, and which fades a blink's fade-out may end.
#include "app/AppDelegate.h"
#include "app/CountdownPillView.h"
#include "app/EdgeGradientView.h"
#include "app/EndScreenLabels.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Counts paint events on the watched widget. It returns false so that painting itself goes on
// unchanged.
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

class EdgePulse : public ::testing::Test
{
protected:
    // Advanced by hand in tick, so countdown ticks see whole seconds pass without waiting.
    SteppedMonotonicClock monotonic;
    std::unique_ptr<AppDelegate> delegate;

    // One second of the interval's clock and the tick that takes it.
    void tick()
    {
        // The tick before advancing and the tick after it span exactly one second of this clock.
        delegate->countdownTick();
        monotonic.advance(1000);
        delegate->countdownTick();
    }

    void launch(int minutes)
    {
        // The work duration is set before the delegate exists, so the launch reads it.
        Settings::shared().setWorkDurationMinutes(minutes);
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
    }

    void TearDown() override
    {
        // The delegate is destroyed first, then queued events are processed, so nothing from this
        // run reaches the next test.
        delegate.reset();
        QCoreApplication::processEvents();
    }

    // The index is the overlay window's position. Tests use 0 and 1 for the two screens.
    KeyableWindow *window(int i) const { return delegate->views().overlayWindows.at(i); }
    EdgeGradientView *gradient(int i) const { return qobject_cast<EdgeGradientView *>(window(i)->contentView()); }

    // Past the hold and the fade-out: both windows clear, no fade stepping.
    bool blinkOver() const
    {
        // True once both windows sit at opacity 0 and no fade is stepping anywhere. False if
        // waitUntil gives up first.
        return waitUntil([this] {
            return window(0)->windowOpacity() == 0 && window(1)->windowOpacity() == 0 && !WindowFade::isStepping();
        });
    }
};

} // namespace

TEST_F(EdgePulse, BlinksPaintTheGradientOnceAndCarryTheirPeakInTheWindowOpacity)
{
    launch(1);
    PaintCounter counter[2];
    for (int i = 0; i < 2; ++i)
        gradient(i)->installEventFilter(&counter[i]);

    // The first blink is allowed to paint the gradient picture. The loop below then checks that
    // later blinks reuse that picture.
    delegate->triggerBlink(12, 60);
    ASSERT_TRUE(blinkOver());
    ASSERT_TRUE(waitUntil([&] { return counter[0].paints > 0 && counter[1].paints > 0; }));

    for (int blink : {10, 8, 6}) {
        SCOPED_TRACE(blink);
        counter[0].paints = counter[1].paints = 0;
        delegate->triggerBlink(blink, 60);
        // Blink 10 of 60 gives 0.15 + 0.6 × 50 / 60 = 0.65. The window target is 0.65 / 0.75 ≈
        // 0.867, because the picture is painted at 0.75.
        const double peak = 0.15 + 0.6 * (60 - blink) / 60.0;
        for (int i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(gradient(i)->intensity, peak);
            EXPECT_DOUBLE_EQ(WindowFade::target(window(i)), peak / 0.75);
        }
        // At the peak the edge shows the peak's opacity.
        ASSERT_TRUE(waitUntil([&] { return window(0)->windowOpacity() > 0 && !WindowFade::isFading(window(0)); }));
        const double shownOpacity = window(0)->windowOpacity();
        ASSERT_TRUE(blinkOver());
        EXPECT_TRUE(window(0)->isVisible() && window(1)->isVisible());
        // No paint event during the whole blink: only window opacity changed.
        EXPECT_EQ(counter[0].paints, 0);
        EXPECT_EQ(counter[1].paints, 0);

        QImage picture(gradient(0)->size(), QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        gradient(0)->render(&picture, {}, {}, QWidget::DrawChildren);
        // At pixel (700, 0) on the top edge, painted alpha times window opacity must land within
        // 1.5 of peak × 255.
        EXPECT_NEAR(qAlpha(picture.pixel(700, 0)) * shownOpacity, peak * 255, 1.5);
    }
    counter[0].paints = 0;

    // The solid phase shows the painted picture at full opacity.
    delegate->makeSolid();
    // The solid phase targets full opacity over the same picture, again with no repaint.
    EXPECT_DOUBLE_EQ(WindowFade::target(window(0)), 1.0);
    ASSERT_TRUE(waitUntil([&] { return window(0)->windowOpacity() == 1.0; }));
    EXPECT_EQ(counter[0].paints, 0);

    // A new intensity setting paints the picture once more, at the next blink.
    delegate->stateForTesting().isSolid = false;
    Settings::shared().setIntensityScale(0.5);
    delegate->triggerBlink(30, 60);
    EXPECT_DOUBLE_EQ(gradient(0)->paintedIntensity(), 0.375);
    // Blink 30 gives a peak of 0.45, scaled by 0.5 to 0.225. Against the 0.375 painted intensity,
    // the target is 0.6.
    EXPECT_DOUBLE_EQ(WindowFade::target(window(0)), 0.45 * 0.5 / 0.375);
    ASSERT_TRUE(waitUntil([&] { return counter[0].paints == 1; }));
}

TEST_F(EdgePulse, ABlinkFadesOutAlsoWhenANewerFadeTookOverItsFadeIn)
{
    launch(1);
    KeyableWindow *w = window(0);
    delegate->triggerBlink(12, 60); // 0.5 s in, 0.4 s hold, 0.6 s out
    // This short fade toward 0.5 replaces the blink's fade-in while that fade-in is still running.
    WindowFade::fade(w, 0.5, 0.05);
    ASSERT_TRUE(waitUntil([&] { return w->windowOpacity() > 0.45; }));
    // The blink's scheduled fade-out must still bring the window to 0 and leave 0 as its target.
    ASSERT_TRUE(waitUntil([&] { return w->windowOpacity() == 0.0 && !WindowFade::isFading(w); }));
    EXPECT_EQ(WindowFade::target(w), 0.0);
}

TEST_F(EdgePulse, TheSolidPhaseAndAnEndScreenOutlastAPendingBlinkFadeOut)
{
    for (bool endScreen : {false, true}) {
        SCOPED_TRACE(endScreen);
        launch(1);
        KeyableWindow *w = window(0);
        delegate->triggerBlink(6, 300); // 0.3 s in, 0.3 s hold, 0.4 s out
        ASSERT_TRUE(waitUntil([&] { return w->windowOpacity() > 0 && !WindowFade::isFading(w); }));
        if (endScreen) {
            // A new content view plus a fade to full opacity stand for the end screen taking the
            // window.
            w->setContentView(new QWidget);
            WindowFade::fade(w, 1.0, 0.05);
        } else {
            delegate->makeSolid();
        }
        // Past the hold and the fade-out the blink had scheduled.
        waitUntil([] { return false; }, 1500);
        EXPECT_EQ(w->windowOpacity(), 1.0);
        EXPECT_TRUE(w->isVisible());
        // Called by hand so that each pass starts from a fresh delegate.
        TearDown();
    }
}

TEST_F(EdgePulse, AClearGradientIsHiddenOnceThePulsePhaseIsOver)
{
    launch(25);
    // Starting from 13, the tick reaches 12 and fires a blink.
    delegate->stateForTesting().remainingSeconds = 13;
    tick(); // blinks at 12
    ASSERT_TRUE(blinkOver());
    EXPECT_TRUE(window(0)->isVisible());

    // A longer interval takes the time left out of the pulse phase.
    Settings::shared().setWorkDurationMinutes(60);
    // Over 300 seconds remaining is asserted to be outside the pulse phase, and the next tick must
    // unmap both windows.
    ASSERT_GT(delegate->state().remainingSeconds, 300);
    tick();
    EXPECT_FALSE(window(0)->isVisible());
    EXPECT_FALSE(window(1)->isVisible());

    // A fade-out that ends outside the pulse phase hides its window too.
    delegate->triggerBlink(12, 60);
    // A blink maps the window even outside the phase. Its fade-out then hides it again.
    EXPECT_TRUE(window(1)->isVisible());
    ASSERT_TRUE(blinkOver());
    EXPECT_FALSE(window(1)->isVisible());
}

TEST_F(EdgePulse, ThePulsePhaseMapsTheGradientsClearFromItsFirstTick)
{
    launch(25);
    // Before the pulse phase the gradients stay hidden.
    delegate->stateForTesting().remainingSeconds = 302;
    tick();
    EXPECT_FALSE(window(0)->isVisible());
    // Its first tick maps them, clear, also on a second without a blink
    // (as after a launch into the phase).
    delegate->stateForTesting().remainingSeconds = 299;
    tick();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(window(i)->isVisible());
        EXPECT_EQ(window(i)->windowOpacity(), 0.0);
        EXPECT_FALSE(WindowFade::isFading(window(i)));
    }
}

TEST(EdgeGradientPicture, StripsPaintThePictureOfOneFillPerBand)
{
    // The second size has odd dimensions, so band edges can fall between pixels.
    for (const QSize size : {QSize(1440, 900), QSize(1023, 767)}) {
        SCOPED_TRACE(size.width());
        EdgeGradientView view;
        view.resize(size);
        view.setAppearance(0.6, QColor(30, 180, 200), 0.75);
        QImage strips(size, QImage::Format_ARGB32_Premultiplied);
        strips.fill(Qt::transparent);
        view.render(&strips, {}, {}, QWidget::DrawChildren);

        // Each band as one clipped fill.
        QImage whole(size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        QPainter painter(&whole);
        // b is the band width the view itself uses.
        const double w = size.width(), h = size.height(), b = EdgeGradientView::bandWidth;
        QColor edge(30, 180, 200), clear = edge;
        edge.setAlphaF(0.75);
        clear.setAlphaF(0);
        // Each band is clipped to its strip. Its gradient runs from the full edge colour at the
        // screen edge to transparent at the inner side.
        auto band = [&](const QRectF &clip, QPointF from, QPointF to) {
            painter.save();
            painter.setClipRect(clip);
            QLinearGradient gradient(from, to);
            gradient.setColorAt(0, edge);
            gradient.setColorAt(1, clear);
            painter.fillRect(clip, gradient);
            painter.restore();
        };
        // The four bands are top, bottom, left and right. The side bands overlap the top and
        // bottom bands in the corners.
        band(QRectF(0, 0, w, b), QPointF(w / 2, 0), QPointF(w / 2, b));
        band(QRectF(0, h - b, w, b), QPointF(w / 2, h), QPointF(w / 2, h - b));
        band(QRectF(0, 0, b, h), QPointF(0, h / 2), QPointF(b, h / 2));
        band(QRectF(w - b, 0, b, h), QPointF(w, h / 2), QPointF(w - b, h / 2));
        painter.end();
        // The comparison is exact to the pixel, so the strips must reproduce the corner overlaps
        // too.
        EXPECT_EQ(strips, whole);
    }
}

TEST(CountdownPillPicture, TheStoredPillIsTheDirectPaintAndALabelAreaMatchesIt)
{
    CountdownPillView pill;
    QImage direct(CountdownPillView::size, QImage::Format_ARGB32_Premultiplied);
    direct.fill(Qt::transparent);
    {
        QPainter painter(&direct);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.6));
        // This is the reference pill: a rounded rectangle with 40-pixel radii in black at 0.6
        // alpha.
        painter.drawRoundedRect(QRect(QPoint(), CountdownPillView::size), 40, 40);
    }
    // Two renders must both match the direct paint, so a picture kept after the first render still
    // shows the same pixels.
    for (int pass = 0; pass < 2; ++pass) {
        QImage shown(CountdownPillView::size, QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        pill.render(&shown, {}, {}, QWidget::DrawWindowBackground);
        EXPECT_EQ(shown, direct);
    }
    const QRect area = pill.label()->geometry();
    QImage part(area.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    // Rendering only the label's area must equal the same area cut from the direct paint.
    pill.render(&part, {}, QRegion(area), QWidget::DrawWindowBackground);
    EXPECT_EQ(part, direct.copy(area));
}

TEST(CountdownPillPicture, TheSecondsShowThePixelsOfTheirTextDrawnDirectly)
{
    CountdownPillView pill, reference;
    // The reference pill draws its seconds with a plain label in the same place.
    reference.label()->hide();
    // The plain label copies font, palette, alignment and geometry, so the text should be the only
    // thing that can differ.
    auto *plain = new QLabel(&reference);
    plain->setTextFormat(Qt::PlainText);
    plain->setFont(pill.label()->font());
    plain->setPalette(pill.label()->palette());
    plain->setAlignment(pill.label()->alignment());
    plain->setGeometry(pill.label()->geometry());
    pill.show();
    reference.show();
    // Ending on 00:10 again checks that text shown earlier still renders the same way.
    for (const char *text : {"00:10", "00:09", "00:08", "00:01", "00:00", "00:10"}) {
        SCOPED_TRACE(text);
        EndScreenLabels::setCountdownText(pill.label(), QString::fromLatin1(text));
        plain->setText(QString::fromLatin1(text));
        QImage a(CountdownPillView::size, QImage::Format_ARGB32_Premultiplied), b = a;
        // A green fill under both renders makes any difference in transparency show up in the
        // comparison.
        a.fill(Qt::green);
        b.fill(Qt::green);
        pill.render(&a);
        reference.render(&b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(pill.label()->text(), QString::fromLatin1(text));
    }
}
