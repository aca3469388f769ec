// The ready screen's lists at every interface scale, and the break and
// closeout screens on small logical screens.
#include "app/AppDelegate.h"
#include "app/ReadyScreenViews.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <qpa/qplatformnativeinterface.h>

#include <gtest/gtest.h>

namespace
{

// Each test gets its own stepped clock and delegate, set up at scale 1.0 with a 25-minute
// interval.
class EndScreenFit : public ::testing::Test
{
protected:
    SteppedMonotonicClock monotonic;
    AppDelegate d;

    void SetUp() override
    {
        Settings::shared().setUiScale(1.0);
        Settings::shared().setWorkDurationMinutes(25);
        d.setupWindows();
        d.stateForTesting().activeWorkTimerDuration = 1500;
        d.stateForTesting().remainingSeconds = 1500;
        // The start is put 1500 seconds back, so it agrees with the 25-minute interval set above.
        d.stateForTesting().currentIntervalStartDate = QDateTime::currentDateTimeUtc().addSecs(-1500);
    }

    KeyableWindow *primary() const { return d.views().overlayWindows.at(0); }

    void endInterval()
    {
        // Like endAnInterval in the background test: one second left, then two ticks around a 1000
        // ms step of the clock.
        d.stateForTesting().remainingSeconds = 1;
        d.countdownTick();
        monotonic.advance(1000);
        d.countdownTick();
    }

    // Screens of that size in logical pixels, at twice as many device pixels.
    static void setScreens(const QList<QSize> &sizes)
    {
        QJsonArray screens;
        // x is the running sum of the widths, so screens sit side by side; {960×540, 640×512}
        // gives x 0 and 960, and names S0 and S960.
        int x = 0;
        for (const QSize &size : sizes) {
            screens.append(QJsonObject{{"name", QStringLiteral("S%1").arg(x)},
                                       {"x", x},
                                       {"y", 0},
                                       {"width", size.width()},
                                       {"height", size.height()},
                                       {"logicalDpi", 96},
                                       {"logicalBaseDpi", 96},
                                       {"dpr", 2}});
            x += size.width();
        }
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        // The configuration setter is looked up by name from the platform integration; if the
        // running platform offers none, the assert ends this helper.
        auto setConfiguration = reinterpret_cast<void (*)(const QJsonObject &, QPlatformNativeInterface *)>(
            native->nativeResourceForIntegration("setConfiguration"));
        ASSERT_NE(setConfiguration, nullptr);
        setConfiguration(QJsonObject{{"screens", screens}}, native);
    }

    // Only scroll areas visible within the primary window count, so lists of screens that are
    // hidden are left out.
    QList<QScrollArea *> readyLists() const
    {
        QList<QScrollArea *> shown;
        for (QScrollArea *s : primary()->findChildren<QScrollArea *>())
            if (s->isVisibleTo(primary()))
                shown << s;
        return shown;
    }
};

} // namespace

TEST_F(EndScreenFit, ReadyListsShowAScrollBarOnlyWhenTheirRowsDoNotFitAtEveryInterfaceScale)
{
    endInterval();
    d.reflectionDone();
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    // No rows, two rows, then twelve: only twelve overflow the list.
    for (const int rows : {0, 2, 12}) {
        // The store is never cleared, so counts build up across the outer loop: 0 adds nothing, 2
        // adds two of each, and 12 adds ten more.
        while (tasks.openTasks().size() < rows) {
            tasks.addPlanned(QStringLiteral("Planned %1").arg(tasks.openTasks().size()));
            tasks.addDone(QStringLiteral("Done %1").arg(tasks.completedToday().size()));
        }
        for (int step = 0; step <= 12; ++step) {
            // Steps 0 to 12 give scales 1.0, 1.05 and so on up to 1.6.
            const double scale = 1.0 + 0.05 * step;
            SCOPED_TRACE(testing::Message() << rows << " rows at " << scale);
            Settings::shared().setUiScale(scale);
            d.showReadyForNextIntervalScreen();
            const QList<QScrollArea *> lists = readyLists();
            ASSERT_EQ(lists.size(), 2);
            for (QScrollArea *list : lists) {
                // Only the twelve-row case should overflow, checked three ways: scroll bar shown,
                // a scroll range above zero, and content taller than the viewport.
                const bool overflows = rows == 12;
                EXPECT_EQ(list->verticalScrollBar()->isVisibleTo(list), overflows);
                EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, overflows);
                EXPECT_EQ(list->widget()->height() > list->viewport()->height(), overflows)
                    << list->widget()->height() << " in " << list->viewport()->height();
            }
        }
    }
}

namespace
{

// The area a label's lines take, as its alignment puts them, in its parent.
QRect textArea(const QLabel *label)
{
    // The area measures the text, not the label's frame, so two frames may overlap where their
    // text does not.
    const QFontMetricsF metrics(label->font());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    double width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The width is the widest line capped at the label's width; the height is one line's height
    // plus a line spacing for each further line, so three lines take 2 × lineSpacing + height.
    const QSizeF size(std::min(width, double(label->width())),
                      double(lines.size() - 1) * metrics.lineSpacing() + metrics.height());
    QRectF area(QPointF(), size);
    const QRectF frame = label->geometry();
    // A label with AlignHCenter has its text centred on the frame, any other is taken as
    // left-aligned; vertically, only AlignTop puts it at the top, and all others are centred.
    area.moveLeft(label->alignment() & Qt::AlignHCenter ? frame.center().x() - size.width() / 2 : frame.left());
    area.moveTop(label->alignment() & Qt::AlignTop ? frame.top() : frame.center().y() - size.height() / 2);
    // Intersecting with the geometry keeps the area inside the label's own frame.
    return area.toRect().intersected(label->geometry());
}

// Every part of a screen lies inside its window and apart from the others; the
// texts that do not change from break to break show whole.
void expectPartsApartAndWhole(QWidget *root, const QString &suggestion)
{
    SCOPED_TRACE(root->window()->objectName().toStdString());
    QList<std::pair<QRect, QString>> parts;
    for (QWidget *child : root->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Hidden children and card shadows are left out of the checks.
        if (!child->isVisibleTo(root) || qobject_cast<ReadyCardShadow *>(child))
            continue;
        auto *label = qobject_cast<QLabel *>(child);
        // Empty labels draw nothing and would add zero-size parts.
        if (label && label->text().isEmpty())
            continue;
        QString name = label ? label->text() : child->metaObject()->className();
        if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            name = button->text();
            // A button's title must fit within the button's width.
            EXPECT_LE(QFontMetricsF(button->font()).horizontalAdvance(button->text()), button->width())
                << name.toStdString();
        }
        const QString whole = label ? label->accessibleName() : QString();
        // The accessible name holds a label's full text; except where it contains the current
        // suggestion, which changes from break to break, the shown lines joined with spaces must
        // equal it, so nothing is cut off.
        if (!whole.isEmpty() && !whole.contains(suggestion)) {
            EXPECT_EQ(label->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), whole);
        }
        parts.append({label ? textArea(label) : child->geometry(), name});
    }
    ASSERT_GE(parts.size(), 2);
    // Starting j at i + 1 checks each pair once, and every part must also lie inside the root.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(root->rect().contains(parts[i].first))
            << parts[i].second.toStdString() << " at " << QDebug::toString(parts[i].first).toStdString();
        for (qsizetype j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].first.intersects(parts[j].first))
                << parts[i].second.toStdString() << " over " << parts[j].second.toStdString();
    }
}

} // namespace

TEST_F(EndScreenFit, OnSmallLogicalScreensEveryScreenZoomsOutUntilItsPartsStandApart)
{
    // These are logical sizes; setScreens gives each a device pixel ratio of 2.
    setScreens({QSize(960, 540), QSize(640, 512)});
    // The overlay windows are rebuilt so they pick up the new screen configuration.
    d.rebuildOverlayWindows();
    ASSERT_EQ(d.views().overlayWindows.size(), 2);
    ASSERT_EQ(primary()->size(), QSize(960, 540));
    ASSERT_EQ(d.views().overlayWindows.at(1)->size(), QSize(640, 512));
    WorkdayTaskStore::shared().addPlanned(QStringLiteral("Write the parser"));
    WorkdayTaskStore::shared().addDone(QStringLiteral("Read the grammar"));

    auto expectEveryWindow = [&](const char *screen) {
        SCOPED_TRACE(screen);
        for (KeyableWindow *window : d.views().overlayWindows)
            expectPartsApartAndWhole(window->contentView(), d.state().currentSuggestion);
    };
    for (const double scale : {1.0, 1.15, 1.6}) {
        SCOPED_TRACE(scale);
        Settings::shared().setUiScale(scale);
        endInterval();
        ASSERT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
        expectEveryWindow("suggestion");
        // The calls step the screens in order: suggestion, reflection, ready, closeout, then back
        // to work.
        d.didSuccess();
        expectEveryWindow("reflection");
        d.reflectionGreat();
        ASSERT_EQ(d.state().currentMode, TallywickMode::readyForNextInterval);
        expectEveryWindow("ready");
        d.finishDayAndShowWorkLog();
        ASSERT_EQ(d.state().currentMode, TallywickMode::workLog);
        expectEveryWindow("closeout");
        // Returning to work lets the next scale's endInterval end a fresh interval.
        d.dismissWorkLogAndResume();
        ASSERT_EQ(d.state().currentMode, TallywickMode::work);
    }
}
