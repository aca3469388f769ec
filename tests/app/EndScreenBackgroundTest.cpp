// The end-screen background: painted once per size, and what a tick of the
// break countdown repaints of it, on two offscreen screens.
#include "app/AppDelegate.h"
#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "app/ReadyScreenViews.h"
#include "platform/gui/KeyableWindow.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QBackingStore>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <qpa/qplatformbackingstore.h>

#include <gtest/gtest.h>

namespace
{

// Collects the areas a widget is asked to paint.
class PaintRegions : public QObject
{
public:
    // Each paint event's region is appended in arrival order, so callers clear the list between
    // steps or compare its size before and after forcing an update.
    QList<QRegion> regions;

protected:
    // Returning false lets the paint still reach the widget; the filter only records and never
    // consumes the event.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
};

// The last second of a 25-minute interval passes on the delegate's windows:
// the break begins.
void endAnInterval(AppDelegate &d, SteppedMonotonicClock &monotonic)
{
    // The scale and the 25-minute duration are set before setupWindows, so the windows are built
    // with them.
    Settings::shared().setUiScale(1.0);
    Settings::shared().setWorkDurationMinutes(25);
    d.setupWindows();
    // 1500 seconds is 25 × 60, so the active duration agrees with the work-duration setting.
    d.stateForTesting().activeWorkTimerDuration = 1500;
    d.stateForTesting().remainingSeconds = 1;
    // The first tick runs on the unmoved clock; only after the stepped clock advances 1000 ms does
    // the second tick see the last second pass, which the caller then checks as the switch to the
    // break.
    d.countdownTick();
    monotonic.advance(1000);
    d.countdownTick();
}

} // namespace

TEST(EndScreenBackground, TheStoredPictureIsTheDirectPaintAtEverySize)
{
    // Beside a common size, 801 by 603 is an odd one, so the check also covers widths and heights
    // that are not round numbers.
    for (const QSize size : {QSize(1440, 900), QSize(801, 603)}) {
        SCOPED_TRACE(size.width());
        // The reference is painted with the static paint function alone, with no widget involved.
        QImage direct(size, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&direct);
            EndScreenRootView::paintBackground(painter, size.width(), size.height());
        }
        EndScreenRootView root(size);
        // The second pass checks that whatever the root keeps after its first render still gives
        // exactly the same pixels.
        for (int pass = 0; pass < 2; ++pass) {
            QImage shown(size, QImage::Format_ARGB32_Premultiplied);
            // The green fill makes any pixel the root leaves unpainted show up as a mismatch.
            shown.fill(Qt::green);
            root.render(&shown);
            EXPECT_EQ(shown, direct);
        }
        // A second root of the size takes the same picture.
        EndScreenRootView second(size);
        QImage secondShown(size, QImage::Format_ARGB32_Premultiplied);
        second.render(&secondShown);
        EXPECT_EQ(secondShown, direct);
        // A part drawn alone matches the same part of the whole.
        QImage part(QSize(200, 100), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::green);
        // The source region at (300, 400) is drawn at the origin of a 200 by 100 target, so this
        // checks that painting with an offset lines up with the same cut from the reference.
        root.render(&part, {}, QRegion(300, 400, 200, 100));
        EXPECT_EQ(part, direct.copy(300, 400, 200, 100));
    }
}

TEST(EndScreenBackground, ABreakTickRepaintsOnlyTheCountdownLabelOfEachScreen)
{
    SteppedMonotonicClock monotonic;
    AppDelegate d;
    endAnInterval(d, monotonic);
    ASSERT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
    ASSERT_EQ(d.views().breakCountdownLabels.size(), 2);

    PaintRegions painted[2];
    QWidget *roots[2];
    for (int i = 0; i < 2; ++i) {
        // Each screen's content view must be the end-screen root, or the filters below would watch
        // the wrong widget.
        roots[i] = d.views().overlayWindows[i]->contentView();
        ASSERT_NE(qobject_cast<EndScreenRootView *>(roots[i]), nullptr);
    }
    // The first paint of each screen, whole.
    ASSERT_TRUE(waitUntil([&] {
        // Both roots must be fully visible before the first whole paint counts as done.
        return roots[0]->visibleRegion() == roots[0]->rect() && roots[1]->visibleRegion() == roots[1]->rect();
    }));
    // A predicate that is never true turns waitUntil into a 300 ms pause, so the initial full
    // paints finish before the filters start recording.
    waitUntil([] { return false; }, 300);
    for (int i = 0; i < 2; ++i)
        roots[i]->installEventFilter(&painted[i]);

    // 05:00 to 04:59 changes four characters, 04:59 to 04:58 one: the
    // second tick repaints the last character's part of the label only.
    for (const char *shown : {"04:59", "04:58"}) {
        SCOPED_TRACE(shown);
        // Regions are cleared per tick, so each tick's checks see only the paints that tick
        // caused.
        for (PaintRegions &p : painted)
            p.regions.clear();
        monotonic.advance(1000);
        d.breakTimerTick();
        ASSERT_EQ(d.views().breakCountdownLabels[0]->text(), QString::fromLatin1(shown));
        // Both screens must have painted at least once, because the test then reads the regions of
        // each.
        ASSERT_TRUE(waitUntil([&] { return !painted[0].regions.isEmpty() && !painted[1].regions.isEmpty(); }));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const QRect label = d.views().breakCountdownLabels[i]->geometry();
            for (const QRegion &region : painted[i].regions) {
                // Every painted area must lie within the countdown label's geometry; a paint of
                // the background outside it fails here.
                EXPECT_TRUE(label.contains(region.boundingRect()));
                if (QString::fromLatin1(shown) == QStringLiteral("04:58")) {
                    // From 04:59 to 04:58 only the last character changes, so each region must be
                    // narrower than half the label.
                    EXPECT_LT(region.boundingRect().width(), label.width() / 2);
                }
            }
            // What the window shows is what a repaint of the whole label gives.
            QBackingStore *store = d.views().overlayWindows[i]->backingStore();
            ASSERT_NE(store, nullptr);
            // The label's pixels after the partial repaint are taken from the window's backing
            // store.
            const QImage partly = store->handle()->toImage().copy(label);
            // The count is taken before the forced update, so the wait below can tell when a new
            // paint has arrived.
            const qsizetype paints = painted[i].regions.size();
            d.views().breakCountdownLabels[i]->update();
            ASSERT_TRUE(waitUntil([&] { return painted[i].regions.size() > paints; }));
            EXPECT_EQ(painted[i].regions.last().boundingRect(), label);
            // If the partial repaint left the same pixels as a full repaint of the label, the
            // backing store is unchanged.
            EXPECT_EQ(store->handle()->toImage().copy(label), partly);
        }
    }
}

TEST(EndScreenBackground, ABreakCountdownShowsThePixelsOfItsTextDrawnDirectly)
{
    const QSize size(1440, 900);
    // Each pair is a font pixel size and a text alpha; 115.2 is 72 × 1.6, the top of the
    // interface-scale clamp checked in the kit test.
    for (const auto &[pixels, alpha] : {std::pair{72.0, 1.0}, std::pair{36.0, 0.7}, std::pair{115.2, 1.0}}) {
        SCOPED_TRACE(pixels);
        const QFont font = EndScreenStyle::monospacedFont(pixels, QFont::Bold);
        EndScreenRootView cachedRoot(size), directRoot(size);
        QLabel *cached = EndScreenLabels::makeCountdown(&cachedRoot, QStringLiteral("05:00"), font, alpha, 578);
        // The label as a plain one draws it, at the same place.
        auto *direct = new QLabel(&directRoot);
        direct->setTextFormat(Qt::PlainText);
        direct->setFont(font);
        direct->setPalette(cached->palette());
        direct->setAlignment(Qt::AlignCenter);
        direct->setGeometry(cached->geometry());
        cachedRoot.show();
        directRoot.show();
        // 00:00 appears twice, so setting the text the countdown already shows is checked as well.
        for (const char *text : {"05:00", "04:59", "04:58", "03:32", "PAUSE", "00:00", "00:00"}) {
            SCOPED_TRACE(text);
            EndScreenLabels::setCountdownText(cached, QString::fromLatin1(text));
            direct->setText(QString::fromLatin1(text));
            const QRect area = cached->geometry();
            // b starts as a shared copy of a; filling each detaches them, so the two renders do
            // not share pixels.
            QImage a(area.size(), QImage::Format_ARGB32_Premultiplied), b = a;
            a.fill(Qt::green);
            b.fill(Qt::green);
            // Only the label's area of each root is rendered, into an image of the same size.
            cachedRoot.render(&a, {}, QRegion(area));
            directRoot.render(&b, {}, QRegion(area));
            EXPECT_EQ(a, b);
            // Some text is there at all.
            EXPECT_NE(a, directRoot.grab(QRect(area.topLeft() + QPoint(0, area.height()), area.size())).toImage());
        }
    }
}

TEST(EndScreenBackground, TheReadyInputsShowAPlainInputOverTheirCardAndTheCursorRepaintsTheInputAlone)
{
    SteppedMonotonicClock monotonic;
    AppDelegate d;
    endAnInterval(d, monotonic);
    // The ready inputs are read straight after this call, so this test depends on it leading to
    // the ready screen.
    d.reflectionDone();
    KeyableWindow *primary = d.views().overlayWindows.at(0);
    QWidget *root = primary->contentView();
    QList<QLineEdit *> inputs{d.views().readyDoneField, d.views().readyPlanField};
    ASSERT_TRUE(inputs[0] && inputs[1]);
    // Giving the plan input text means one filled input is compared as well.
    inputs[1]->setText(QStringLiteral("A draft"));

    // The same screen with plain inputs in their place, drawn over the card directly.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        Settings::shared().setUiScale(scale);
        d.showReadyForNextIntervalScreen();
        // The root and the inputs are read again after each showReadyForNextIntervalScreen call,
        // which may rebuild them.
        root = primary->contentView();
        inputs = {d.views().readyDoneField, d.views().readyPlanField};
        const QImage shown = root->grab().toImage();
        QList<QRect> areas;
        for (QLineEdit *input : inputs) {
            // The area is in root coordinates and widened by 4 pixels on each side, so the card
            // edge around the input is compared too.
            areas << QRect(input->mapTo(root, QPoint()), input->size()).adjusted(-4, -4, 4, 4);
            auto *plain = new QLineEdit(input->parentWidget());
            plain->setGeometry(input->geometry());
            auto *ready = qobject_cast<ReadyInput *>(input);
            ASSERT_TRUE(ready);
            plain->setStyleSheet(ready->fieldStyleSheet());
            plain->setFont(input->font());
            plain->setPlaceholderText(ready->placeholder());
            plain->setText(input->text());
            // stackUnder places the plain input just below the real one among its siblings; once
            // the real one is hidden, the plain one shows in its place.
            plain->stackUnder(input);
            plain->show();
            input->hide();
        }
        const QImage plainShown = root->grab().toImage();
        for (const QRect &area : areas)
            EXPECT_EQ(plainShown.copy(area), shown.copy(area));
        for (QLineEdit *input : inputs)
            input->show();
    }

    // Shown and focused, the done input's cursor blinks; nothing under it paints again.
    Settings::shared().setUiScale(1.0);
    d.showReadyForNextIntervalScreen();
    root = primary->contentView();
    QLineEdit *input = d.views().readyDoneField;
    // The window must be exposed and the input focused before the cursor blinks.
    ASSERT_TRUE(waitUntil([&] { return primary->windowHandle()->isExposed() && input->hasFocus(); }));
    // The 300 ms pause lets the paints of showing the screen finish before the filters go on.
    waitUntil([] { return false; }, 300);
    PaintRegions under, own;
    // Every widget except the done input and its own children reports to the under collector, and
    // the root is added after the loop, so any repaint beneath the cursor is caught.
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w != input && !input->isAncestorOf(w))
            w->installEventFilter(&under);
    root->installEventFilter(&under);
    input->installEventFilter(&own);
    // Two input paints are at least one on and one off phase of the blink.
    ASSERT_TRUE(waitUntil([&] { return own.regions.size() >= 2; }));
    for (const QRegion &region : own.regions)
        EXPECT_LT(region.boundingRect().width(), input->width() / 4);
    EXPECT_TRUE(under.regions.isEmpty()) << under.regions.size();
}
