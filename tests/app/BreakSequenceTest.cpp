// A whole break on two offscreen screens, and the recording of intervals.
#include "app/AppDelegate.h"
#include "app/EndScreenStyle.h"
#include "platform/StandardLocations.h"
#include "platform/UserDefaults.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "records/SuggestionManager.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Returns the first button, in findChildren order, whose text matches exactly and that would be
// shown with the window. isVisibleTo judges against the window, so it works before the offscreen
// window is shown. A null result is what the tests use to prove that a screen has no such answer,
// such as "Success!" on the secondary.
QAbstractButton *button(QWidget *window, const QString &title)
{
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->text() == title && b->isVisibleTo(window))
            return b;
    return nullptr;
}

// Prefers a label's accessible name to its text. The suggestion label's text carries line breaks
// while its accessible name holds the whole suggestion, so contains(suggestion) matches only
// through the name.
QStringList labelTexts(QWidget *window)
{
    QStringList texts;
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisibleTo(window))
            texts << (label->accessibleName().isEmpty() ? label->text() : label->accessibleName());
    return texts;
}

// The ASSERTs here end only this helper. A missing or disabled button records a fatal failure, but
// the calling test carries on after it. The enabled check matters because a click on a disabled
// button is silently ignored, and the test would then fail later with a less clear message.
void click(QWidget *window, const QString &title)
{
    QAbstractButton *b = button(window, title);
    ASSERT_NE(b, nullptr) << title.toStdString();
    ASSERT_TRUE(b->isEnabled()) << title.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// The records as a fresh store reads them from the process's user defaults.
QList<WorkLogEntry> storedEntries()
{
    // A new store is built on every call, so each call sees exactly what has been written so far.
    // The quit test relies on this to count the records that build up across its cases.
    WorkLogStore store(UserDefaults::standard(), StandardLocations::applicationSupport(),
                       StandardLocations::documents());
    return store.entries();
}

// Members are built in the order they are declared, so the stepped clock exists before the
// delegate and outlives it. The helpers move the clock in milliseconds.
class BreakSequence : public ::testing::Test
{
protected:
    SteppedMonotonicClock monotonic;
    AppDelegate d;

    // Every test starts from a work interval of 25 minutes at scale 1. The interval is set as if
    // it had run in full: 1500 seconds remain, and it began 1500 seconds ago.
    void SetUp() override
    {
        Settings::shared().setUiScale(1.0);
        Settings::shared().setWorkDurationMinutes(25);
        d.setupWindows();
        // The 1500 seconds are 25 minutes times 60, which matches the work duration set just
        // above, so the state and the settings agree.
        d.stateForTesting().activeWorkTimerDuration = 1500;
        d.stateForTesting().remainingSeconds = 1500;
        // The start is placed 1500 seconds in the past, so a full 1500-second record fits the wall
        // clock as well as the countdown.
        d.stateForTesting().currentIntervalStartDate = QDateTime::currentDateTimeUtc().addSecs(-1500);
        // This intent is what the first interval's record must carry back as its intent.
        d.stateForTesting().currentIntent = QStringLiteral("Write the parser");
    }

    // at() holds only while at least two overlay windows exist. The tests check that count first.
    // Window 0 is the one that carries the answers and takes the mouse.
    KeyableWindow *primary() const { return d.views().overlayWindows.at(0); }
    KeyableWindow *secondary() const { return d.views().overlayWindows.at(1); }

    // The last second of the interval.
    void endInterval()
    {
        // The first tick runs with one second left. Only after the clock has moved a full 1000 ms
        // does the second tick count that last second and switch to the break.
        d.stateForTesting().remainingSeconds = 1;
        d.countdownTick();
        monotonic.advance(1000);
        d.countdownTick();
    }

    // A second of the break passes, and its timer fires.
    void breakSecond()
    {
        // The clock must move before the tick. A tick with no time passed counts no second, which
        // the pause test uses on purpose.
        monotonic.advance(1000);
        d.breakTimerTick();
    }

    void typeAndEnter(QLineEdit *input, const QString &text)
    {
        // A null field ends only this helper. The keys go to the field itself, so no window focus
        // is needed.
        ASSERT_NE(input, nullptr);
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    }
};

} // namespace

TEST_F(BreakSequence, WholeBreakOnTwoScreensIsRecordedWithItsAnswers)
{
    // The whole test needs exactly two screens, one per overlay window.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(d.views().overlayWindows.size(), 2);

    endInterval();
    EXPECT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
    EXPECT_TRUE(d.state().intervalCompleted);
    const QString suggestion = d.state().currentSuggestion;
    ASSERT_FALSE(suggestion.isEmpty());
    ASSERT_NE(d.views().breakTimer, nullptr);
    // The break countdown runs on a precise timer.
    EXPECT_EQ(d.views().breakTimer->timerType(), Qt::PreciseTimer);
    ASSERT_EQ(d.views().breakCountdownLabels.size(), 2);
    // Both screens start the break at 05:00, which is 300 seconds.
    for (QLabel *label : d.views().breakCountdownLabels)
        EXPECT_EQ(label->text(), QStringLiteral("05:00"));

    // Both screens show the suggestion; only the primary has the answers and takes the mouse.
    EXPECT_TRUE(labelTexts(primary()).contains(suggestion));
    EXPECT_TRUE(labelTexts(secondary()).contains(suggestion));
    EXPECT_NE(button(primary(), QStringLiteral("Success!")), nullptr);
    EXPECT_EQ(button(secondary(), QStringLiteral("Success!")), nullptr);
    EXPECT_FALSE(primary()->ignoresMouseEvents());
    EXPECT_TRUE(secondary()->ignoresMouseEvents());
    // The windows fade in, so the test polls until both are fully opaque.
    EXPECT_TRUE(waitUntil([&] { return primary()->windowOpacity() >= 1.0 && secondary()->windowOpacity() >= 1.0; }));

    // "Success!" later appears in the record as the feedback didIt.
    click(primary(), QStringLiteral("Success!"));
    EXPECT_EQ(d.state().currentMode, TallywickMode::breakReflection);
    EXPECT_TRUE(labelTexts(primary()).contains(QStringLiteral("How ready do you feel now?")));
    // The secondary screen only tells the user where to answer. It never shows the question
    // itself.
    EXPECT_TRUE(labelTexts(secondary()).contains(QStringLiteral("Answer on your main display to continue.")));
    EXPECT_FALSE(labelTexts(primary()).contains(QStringLiteral("Answer on your main display to continue.")));
    EXPECT_TRUE(labelTexts(primary()).contains(QStringLiteral("Completed: ") + suggestion));

    // "More Ready" later appears in the record as the wellness reflection great.
    click(primary(), QStringLiteral("More Ready"));
    EXPECT_EQ(d.state().currentMode, TallywickMode::readyForNextInterval);
    ASSERT_TRUE(d.views().readyDoneField);
    ASSERT_TRUE(d.views().readyPlanField);
    EXPECT_TRUE(labelTexts(primary()).contains(QStringLiteral("Nothing logged yet.")));
    EXPECT_TRUE(labelTexts(secondary()).contains(QStringLiteral("Ready when you are")));
    // As with the suggestion answers, only the primary window gets the "Start Next" button.
    EXPECT_EQ(button(secondary(), QStringLiteral("Start Next")), nullptr);

    // A draft in "Next focus" survives entering a done item.
    QTest::keyClicks(d.views().readyPlanField, QStringLiteral("half-typed"));
    typeAndEnter(d.views().readyDoneField, QStringLiteral("Parsed the header"));
    EXPECT_EQ(d.views().readyPlanField->text(), QStringLiteral("half-typed"));
    // Entering a done item keeps the focus target on the done input. Entering a plan item then
    // moves it to plan.
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::done);
    d.views().readyPlanField->clear();
    typeAndEnter(d.views().readyPlanField, QStringLiteral("Review the tests"));
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::plan);
    // A plan item that has been entered empties its field, and focus stays there for the next
    // item.
    EXPECT_TRUE(d.views().readyPlanField->text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == d.views().readyPlanField.data(); }));
    EXPECT_TRUE(labelTexts(primary()).contains(QStringLiteral("Parsed the header")));
    EXPECT_TRUE(labelTexts(primary()).contains(QStringLiteral("Review the tests")));
    // Only the done entry joins this interval's items. The planned "Review the tests" does not.
    EXPECT_EQ(d.state().currentIntervalDoneItems, QStringList{QStringLiteral("Parsed the header")});

    // "Start Next" waits for 00:00.
    ASSERT_EQ(d.views().readyStartNextButtons.size(), 1);
    // The button is taken before the timer ends, so the same object must become enabled. The
    // screen is not rebuilt with a new one.
    QAbstractButton *startNext = d.views().readyStartNextButtons.first();
    EXPECT_FALSE(startNext->isEnabled());
    EXPECT_EQ(startNext->toolTip(), QStringLiteral("Available when the break timer reaches 00:00"));
    // One second left, then one break second, brings the break to 0. The timer is then gone, and
    // every label reads 00:00.
    d.stateForTesting().breakRemainingSeconds = 1;
    breakSecond();
    EXPECT_TRUE(startNext->isEnabled());
    EXPECT_EQ(startNext->toolTip(), QStringLiteral("Start the next focus interval"));
    EXPECT_EQ(d.views().breakTimer, nullptr);
    for (QLabel *label : d.views().breakCountdownLabels)
        EXPECT_EQ(label->text(), QStringLiteral("00:00"));

    // The next intent is the planned item, and the break labels are cleared with the break.
    click(primary(), QStringLiteral("Start Next"));
    EXPECT_EQ(d.state().currentMode, TallywickMode::work);
    EXPECT_EQ(d.state().remainingSeconds, 1500);
    EXPECT_FALSE(d.state().intervalCompleted);
    EXPECT_EQ(d.state().currentIntent, std::optional(QStringLiteral("Review the tests")));
    EXPECT_TRUE(d.views().breakCountdownLabels.isEmpty());

    // Exactly one record exists, the finished first interval. Its reflection is the done item, and
    // its feedback and wellness come from the two answers given.
    const QList<WorkLogEntry> entries = storedEntries();
    ASSERT_EQ(entries.size(), 1);
    const WorkLogEntry &entry = entries.first();
    EXPECT_EQ(entry.durationSeconds, 1500);
    EXPECT_TRUE(entry.completed);
    EXPECT_EQ(entry.intent, std::optional(QStringLiteral("Write the parser")));
    EXPECT_EQ(entry.reflection, std::optional(QStringLiteral("Parsed the header")));
    EXPECT_EQ(entry.suggestion, std::optional(suggestion));
    EXPECT_EQ(entry.suggestionFeedback, std::optional(SuggestionFeedback::didIt));
    EXPECT_EQ(entry.wellnessReflection, std::optional(WellnessReflection::great));
}

TEST_F(BreakSequence, TheControlListsLetGoOfWidgetsThatAnotherScreenDeleted)
{
    // reflectionDone goes straight to the ready screen, which holds the two countdown labels and
    // the one Start Next button.
    endInterval();
    d.reflectionDone();
    ASSERT_EQ(d.views().breakCountdownLabels.size(), 2);
    ASSERT_EQ(d.views().readyStartNextButtons.size(), 1);
    // Another screen takes the windows without emptying the lists.
    for (KeyableWindow *window : d.views().overlayWindows)
        window->setContentView(new QWidget);
    // Replacing the content leaves the old widgets for deferred deletion. Flushing those events
    // deletes them, so the guarded pointers in the lists read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QLabel> &label : d.views().breakCountdownLabels)
        EXPECT_TRUE(label.isNull());
    EXPECT_TRUE(d.views().readyStartNextButtons.first().isNull());
    // The break timer goes on writing into the lists: nothing is touched.
    d.stateForTesting().breakRemainingSeconds = 1;
    // A tick and then a paused label update both run over lists made only of null pointers. The
    // count still reaches 0, which shows the null entries are skipped rather than used.
    breakSecond();
    d.stateForTesting().isUserPaused = true;
    d.updateBreakCountdownLabels();
    EXPECT_EQ(d.state().breakRemainingSeconds, 0);
}

TEST_F(BreakSequence, BreakTimerHoldsWhilePaused)
{
    endInterval();
    // 212 seconds is 3 minutes and 32 seconds, hence 03:32.
    d.stateForTesting().breakRemainingSeconds = 212;
    d.updateBreakCountdownLabels();
    EXPECT_EQ(d.views().breakCountdownLabels.first()->text(), QStringLiteral("03:32"));
    d.systemWillPauseForLockOrSleep();
    // While the system is paused, a full second passes on the clock and the timer fires, yet the
    // count stays at 212 and every label reads PAUSE.
    breakSecond();
    EXPECT_EQ(d.state().breakRemainingSeconds, 212);
    for (QLabel *label : d.views().breakCountdownLabels)
        EXPECT_EQ(label->text(), QStringLiteral("PAUSE"));
    d.systemDidResumeFromLockOrSleep();
    // After resuming, one second counts again, so the count is 211 and the label reads 03:31.
    breakSecond();
    EXPECT_EQ(d.state().breakRemainingSeconds, 211);
    EXPECT_EQ(d.views().breakCountdownLabels.first()->text(), QStringLiteral("03:31"));

    // A pause set behind the timer's back is met by its next tick.
    d.stateForTesting().isUserPaused = true;
    // This tick comes with no time passed, so it only sees the pause. The second after it is then
    // not counted, and the count stays at 211.
    d.breakTimerTick();
    breakSecond();
    EXPECT_EQ(d.state().breakRemainingSeconds, 211);
    EXPECT_EQ(d.views().breakCountdownLabels.first()->text(), QStringLiteral("03:31"));
}

TEST_F(BreakSequence, SuggestionScreenLayoutAtScaleOne)
{
    endInterval();
    // 1440 x 900: text 1040 wide, answers 190 wide in a centred row at y = H/2 - 174 - 48 from the top.
    QLabel *text = nullptr;
    // The suggestion label is found by its accessible name, because its text may contain line
    // breaks.
    for (QLabel *label : primary()->findChildren<QLabel *>())
        if (label->accessibleName() == d.state().currentSuggestion)
            text = label;
    ASSERT_NE(text, nullptr);
    // The label is centred: x = (1440 - 1040) / 2 = 200. Its lower edge sits at 900 - 392 = 508,
    // which is 58 below the middle at 450. Its top is 508 - 132 = 376.
    EXPECT_EQ(text->geometry(), QRect(200, 900 - (450 - 58) - 132, 1040, 132));
    QAbstractButton *success = button(primary(), QStringLiteral("Success!"));
    QAbstractButton *dismiss = button(primary(), QStringLiteral("Don't Suggest"));
    // The left answer starts at x = 720 - 285 - 16 = 419. Its top is at 900 - 276 - 48 = 576, so
    // its lower edge at 624 is 174 below the middle.
    EXPECT_EQ(success->geometry(), QRect(720 - 285 - 16, 900 - (450 - 174) - 48, 190, 48));
    EXPECT_EQ(dismiss->geometry().right() + 1, 720 + 285 + 16);
    // The close button ends at x 1420, 20 from the right edge, and starts 24 from the top.
    EXPECT_EQ(button(primary(), QStringLiteral("Close"))->geometry(), QRect(1300, 24, 120, 36));
    // The countdown is centred above the middle.
    QLabel *countdown = d.views().breakCountdownLabels.first();
    EXPECT_NEAR(countdown->x() + countdown->width() / 2.0, 720, 1);
    // bottom() + 1 = 322 places the countdown's lower edge 128 above the middle at 450.
    EXPECT_EQ(countdown->geometry().bottom() + 1, 900 - (450 + 128));
}

TEST_F(BreakSequence, ReadyPanelsFitTheWindowHeight)
{
    // 900 high: 900 - 321 = 579, capped at 390.
    endInterval();
    d.reflectionDone();
    // The primary window holds two scroll areas, the done list and the plan list, in that order.
    QList<QScrollArea *> scrolls = primary()->findChildren<QScrollArea *>();
    ASSERT_EQ(scrolls.size(), 2);
    EXPECT_EQ(scrolls.first()->parentWidget()->height(), 390);
    // The list inside a panel is 122 shorter than the panel, so 390 - 122 = 268.
    EXPECT_EQ(scrolls.first()->height(), 390 - 122);
    EXPECT_TRUE(secondary()->findChildren<QScrollArea *>().isEmpty());

    const struct {
        int height;
        int panel;
    } cases[] = {{600, 279}, {520, 220}};
    for (const auto &c : cases) {
        primary()->resize(1440, c.height);
        // The screen is built again after the resize. Only visible areas are considered, and the
        // last visible one found is kept.
        d.showReadyForNextIntervalScreen();
        QScrollArea *scroll = nullptr;
        for (QScrollArea *s : primary()->findChildren<QScrollArea *>())
            if (s->isVisibleTo(primary()))
                scroll = s;
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->parentWidget()->height(), c.panel) << c.height;
    }
}

TEST_F(BreakSequence, TaskRowsToggleRemoveAndScroll)
{
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    // The eight planned tasks exist before the break, so the plan list is built with them.
    for (int i = 0; i < 8; ++i)
        tasks.addPlanned(QStringLiteral("Open task %1").arg(i));
    endInterval();
    d.reflectionDone();

    // at(1) is the plan list. Index 0 is the done list.
    QScrollArea *plan = primary()->findChildren<QScrollArea *>().at(1);
    // Eight rows of 42 with their gaps do not fit the 268 of the list: it scrolls.
    EXPECT_GT(plan->widget()->height(), plan->height());
    // Eight rows of 42 plus eight gaps of 8 come to 400, which is more than the list's 268, so the
    // scroll bar has a range.
    EXPECT_EQ(plan->widget()->height(), 8 * 42 + 8 * 8);
    EXPECT_GT(plan->verticalScrollBar()->maximum(), 0);

    // Marking one done moves it to the done panel and into this interval's items.
    QCheckBox *box = plan->widget()->findChildren<QCheckBox *>().first();
    // The first check box belongs to "Open task 0". Ticking it marks the task complete today and
    // adds its title to this interval's done items.
    box->click();
    EXPECT_EQ(d.state().currentIntervalDoneItems, QStringList{QStringLiteral("Open task 0")});
    EXPECT_EQ(tasks.completedToday().size(), 1);
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::plan);

    // Removing the completed row stops it, drops it from the items and focuses the done input.
    QScrollArea *done = nullptr;
    // The screen is rebuilt after the tick, so the done list is looked up again as the first
    // visible scroll area.
    for (QScrollArea *s : primary()->findChildren<QScrollArea *>())
        if (s->isVisibleTo(primary())) {
            done = s;
            break;
        }
    ASSERT_NE(done, nullptr);
    QAbstractButton *remove = nullptr;
    for (QAbstractButton *b : done->widget()->findChildren<QAbstractButton *>())
        if (b->text() == QStringLiteral("×"))
            remove = b;
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove"));
    // Removing the completed row undoes the completion. Because the task is also stopped, the open
    // count is 8 - 1 = 7 rather than 8.
    remove->click();
    EXPECT_TRUE(d.state().currentIntervalDoneItems.isEmpty());
    EXPECT_TRUE(tasks.completedToday().isEmpty());
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::done);
    EXPECT_EQ(tasks.openTasks().size(), 7);

    // A button whose identifier is no UUID does nothing.
    QCheckBox stray;
    // toggleReadyTaskDone reads the "identifier" property. A value that does not parse as a UUID
    // leaves the task store untouched.
    stray.setProperty("identifier", QStringLiteral("not-a-uuid"));
    stray.setChecked(true);
    d.toggleReadyTaskDone(&stray);
    EXPECT_EQ(tasks.openTasks().size(), 7);
}

// A list of hundreds of tasks is laid out whole, but only the rows in sight
// are made; the others come as they scroll in.
TEST_F(BreakSequence, ALongListMakesTheRowsInSightAndTheOthersAsTheyScrollIn)
{
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    // With 300 tasks, the list's full height is known up front: 300 × 42 + 300 × 8 = 15000.
    for (int i = 0; i < 300; ++i)
        tasks.addPlanned(QStringLiteral("Open task %1").arg(i));
    endInterval();
    d.reflectionDone();

    QScrollArea *plan = primary()->findChildren<QScrollArea *>().at(1);
    EXPECT_EQ(plan->widget()->height(), 300 * 42 + 300 * 8);
    const auto rows = [&] { return plan->widget()->findChildren<QCheckBox *>(); };
    // At the top, only a window's worth of rows exists: at least six, and fewer than forty of the
    // three hundred.
    EXPECT_GE(rows().size(), 6);
    EXPECT_LT(rows().size(), 40);
    const auto titled = [&](const QString &text) -> QLabel * {
        for (QLabel *label : plan->widget()->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return nullptr;
    };
    EXPECT_TRUE(titled(QStringLiteral("Open task 0")));
    // The last task has no label until it has been scrolled into sight.
    EXPECT_FALSE(titled(QStringLiteral("Open task 299")));

    // Scrolling to the end makes the rows there. The count stays under eighty, so the rows in the
    // middle are still not made.
    plan->verticalScrollBar()->setValue(plan->verticalScrollBar()->maximum());
    QLabel *last = titled(QStringLiteral("Open task 299"));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisibleTo(plan->widget()));
    const QRect shown(last->parentWidget()->mapTo(plan->viewport(), QPoint(0, 0)), last->parentWidget()->size());
    EXPECT_TRUE(plan->viewport()->rect().contains(shown)) << shown.y();
    EXPECT_LT(rows().size(), 80);
    // A row made late works as any other.
    rows().last()->click();
    EXPECT_EQ(tasks.completedToday().size(), 1);
}

// Rows whose titles wrap are as tall as their titles wherever the list is
// scrolled to, and a new row scrolled into sight stays in sight while the
// rows above it are measured.
TEST_F(BreakSequence, ALongListOfWrappedTitlesKeepsItsRowsWholeAndTheNewRowInSight)
{
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    const QString wrapped = QStringLiteral("Read the whole quarterly report again, mark every figure that changed, and "
                                           "write to each of the owners about what their part now says");
    // Every third title, those with i % 3 == 1, is long enough to wrap, so row heights differ from
    // the fixed 42.
    for (int i = 0; i < 300; ++i)
        tasks.addPlanned(i % 3 == 1 ? QStringLiteral("%1 %2").arg(wrapped).arg(i)
                                    : QStringLiteral("Open task %1").arg(i));
    endInterval();
    d.reflectionDone();

    // Only visible scroll areas count, so hidden ones left over from earlier builds are skipped.
    // Index 1 is the plan list.
    const auto planList = [&] {
        QList<QScrollArea *> shown;
        for (QScrollArea *s : primary()->findChildren<QScrollArea *>())
            if (s->isVisibleTo(primary()))
                shown << s;
        return shown.at(1);
    };
    // The rows made so far: none overlaps the next, and each holds its whole title.
    const auto expectWholeRows = [&](QScrollArea *plan) {
        QList<QWidget *> rows;
        for (QCheckBox *box : plan->widget()->findChildren<QCheckBox *>())
            rows << box->parentWidget();
        // The rows are sorted by y because findChildren does not return them in layout order.
        std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i > 0)
                EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << i;
            QLabel *title = rows[i]->findChild<QLabel *>();
            // The height needed is measured by wrapping the title at the label's own width. One
            // pixel of slack covers rounding between the float metrics and the integer geometry.
            const double needed =
                QFontMetricsF(title->font())
                    .boundingRect(QRectF(0, 0, title->width(), INT_MAX), Qt::TextWordWrap, title->text())
                    .height();
            EXPECT_GE(title->height(), needed - 1) << title->text().toStdString();
            EXPECT_LE(title->geometry().bottom(), rows[i]->height()) << title->text().toStdString();
        }
        EXPECT_LE(rows.last()->geometry().bottom(), plan->widget()->height());
    };
    expectWholeRows(planList());

    // Added at once, before the event loop measures the rows above it.
    d.views().readyPlanField->setText(QStringLiteral("The next one"));
    // The item is added directly, so the first check runs before the event loop has measured any
    // of the rows above the new one.
    d.addReadyPlannedItem();
    QScrollArea *plan = planList();
    const auto newRowInSight = [&] {
        for (QLabel *label : plan->widget()->findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("The next one")) {
                const QRect row(label->parentWidget()->mapTo(plan->viewport(), QPoint(0, 0)),
                                label->parentWidget()->size());
                return plan->viewport()->rect().contains(row);
            }
        }
        return false;
    };
    EXPECT_TRUE(newRowInSight());
    // Until the document's height holds still: every row is measured.
    int sameFor = 0, last = -1;
    ASSERT_TRUE(waitUntil([&] {
        const int height = plan->widget()->height();
        sameFor = height == last ? sameFor + 1 : 0;
        last = height;
        return sameFor >= 3;
    }));
    EXPECT_TRUE(newRowInSight());
    expectWholeRows(plan);

    QScrollBar *bar = plan->verticalScrollBar();
    // The loop steps a viewport height at a time, so every page of the list is checked once.
    for (int value = 0; value < bar->maximum(); value += plan->viewport()->height()) {
        bar->setValue(value);
        expectWholeRows(plan);
    }
}

TEST_F(BreakSequence, TabGoesFromTheDoneInputToTheNextFocusInputAndTheCheckBoxesFollowTheScale)
{
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    tasks.addPlanned(QStringLiteral("Open task"));
    // Both lists have one row, so the rows can be checked against the tab order of the inputs.
    ASSERT_TRUE(d.addDoneItem(QStringLiteral("Done task")));
    endInterval();
    d.reflectionDone();
    ASSERT_TRUE(d.views().readyDoneField && d.views().readyPlanField);
    // The window is activated first, so that setFocus can make the done field the application's
    // focus widget.
    primary()->activateWindow();
    d.views().readyDoneField->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == d.views().readyDoneField.data(); }));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), d.views().readyPlanField.data());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
    EXPECT_EQ(d.views().readyPlanField->text(), QStringLiteral("typed"));
    // Shift+Tab goes back; the rows come after both inputs.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), d.views().readyDoneField.data());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Two tabs from the done input pass the plan input and land on something else, so the rows
    // follow both inputs in the tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *afterInputs = QApplication::focusWidget();
    ASSERT_NE(afterInputs, nullptr);
    EXPECT_TRUE(afterInputs != d.views().readyDoneField.data() && afterInputs != d.views().readyPlanField.data());

    // The open task's check box is drawn 24 points wide at every scale.
    for (double scale : {1.0, 1.5}) {
        Settings::shared().setUiScale(scale);
        d.showReadyForNextIntervalScreen();
        QList<QCheckBox *> boxes;
        for (QCheckBox *box : primary()->findChildren<QCheckBox *>())
            if (box->isVisibleTo(primary()))
                boxes << box;
        ASSERT_EQ(boxes.size(), 1);
        QStyleOptionButton option;
        option.initFrom(boxes.first());
        const QRect indicator =
            boxes.first()->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, boxes.first());
        // The indicator is 24 × scale, rounded: 24 at scale 1.0 and 36 at scale 1.5.
        EXPECT_EQ(indicator.size(), QSize(qRound(24 * scale), qRound(24 * scale))) << scale;
    }
}

TEST_F(BreakSequence, BlankReturnChangesNothing)
{
    endInterval();
    d.reflectionDone();
    QLineEdit *before = d.views().readyDoneField;
    // A Return on blank text leaves the same field object in place, so the screen was not rebuilt,
    // and no task is completed.
    typeAndEnter(d.views().readyDoneField, QStringLiteral("   "));
    EXPECT_EQ(d.views().readyDoneField, before); // not rebuilt
    EXPECT_TRUE(WorkdayTaskStore::shared().completedToday().isEmpty());
}

TEST_F(BreakSequence, ScreensFollowTheInterfaceScale)
{
    Settings::shared().setUiScale(1.6);
    endInterval();
    QAbstractButton *success = button(primary(), QStringLiteral("Success!"));
    // 48 × 1.6 = 76.8, rounded to 77. The font's 16 × 1.6 = 25.6 is rounded to 26.
    EXPECT_EQ(success->height(), qRound(48 * 1.6));
    // The static_cast relies on the "Success!" button being an EndScreenButton.
    EXPECT_EQ(static_cast<EndScreenButton *>(success)->buttonFont().pixelSize(), qRound(16 * 1.6));
}

// The end screens in a window that it does not show.
QList<QWidget *> hiddenEndScreens(KeyableWindow *window)
{
    QList<QWidget *> hidden;
    // Only direct children of the window are searched. The one that is the current content is left
    // out, and so are any that are visible.
    for (EndScreenRootView *root : window->findChildren<EndScreenRootView *>(Qt::FindDirectChildrenOnly))
        if (root != window->contentView() && !root->isVisibleTo(window))
            hidden.append(root);
    return hidden;
}

TEST_F(BreakSequence, TheLastSecondBuildsTheSuggestionScreensThatTheEndShows)
{
    enum class Meanwhile { nothing, newScale, restart };
    // The three variants are: the break comes as prepared, the scale changes before the last
    // second ends, or the timer is restarted before it ends.
    for (const Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::newScale, Meanwhile::restart}) {
        SCOPED_TRACE(int(meanwhile));
        // Restarting at the top of each pass lets every variant start from a fresh work interval,
        // whatever the previous pass left behind.
        d.restartTimer();
        Settings::shared().setUiScale(1.0);
        d.stateForTesting().remainingSeconds = 2;
        monotonic.advance(1000);
        // From 2 seconds left, one second of clock and one tick leave the last second, which is
        // the moment the test inspects.
        d.countdownTick();
        ASSERT_EQ(d.state().remainingSeconds, 1);
        // The last break's screens are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // peekNext is read again further down and must return the same value, so building the
        // screens does not use up the suggestion.
        const QString coming = SuggestionManager::shared().peekNext();
        QList<QPointer<QWidget>> prepared;
        for (KeyableWindow *window : d.views().overlayWindows) {
            const QList<QWidget *> hidden = hiddenEndScreens(window);
            ASSERT_EQ(hidden.size(), 1);
            prepared.append(hidden.first());
            EXPECT_NE(window->contentView(), hidden.first());
            // Nothing of the break shows before its time, not even when the
            // window is shown again.
            window->show();
            EXPECT_FALSE(hidden.first()->isVisibleTo(window));
        }
        EXPECT_EQ(SuggestionManager::shared().peekNext(), coming);
        EXPECT_EQ(d.state().currentMode, TallywickMode::work);

        if (meanwhile == Meanwhile::newScale)
            Settings::shared().setUiScale(1.6);
        if (meanwhile == Meanwhile::restart) {
            // A restart before the break drops the prepared screens. Once deferred deletions run,
            // their guarded pointers are null, and this variant has no break to check.
            d.restartTimer();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (const QPointer<QWidget> &root : prepared)
                EXPECT_TRUE(root.isNull());
            continue;
        }
        monotonic.advance(1000);
        // This tick counts the last second. The break then shows the suggestion that was peeked
        // earlier.
        d.countdownTick();
        ASSERT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
        EXPECT_EQ(d.state().currentSuggestion, coming);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (qsizetype i = 0; i < prepared.size(); ++i) {
            KeyableWindow *window = d.views().overlayWindows.at(i);
            // Shown as built, or built anew at the new scale.
            if (meanwhile == Meanwhile::nothing)
                EXPECT_EQ(window->contentView(), prepared.at(i).data());
            else
                EXPECT_TRUE(prepared.at(i).isNull());
            EXPECT_TRUE(window->contentView()->isVisibleTo(window));
            EXPECT_TRUE(hiddenEndScreens(window).isEmpty());
            EXPECT_TRUE(labelTexts(window).contains(coming));
        }
        ASSERT_EQ(d.views().breakCountdownLabels.size(), 2);
        for (QLabel *label : d.views().breakCountdownLabels)
            EXPECT_EQ(label->text(), QStringLiteral("05:00"));
        QAbstractButton *success = button(primary(), QStringLiteral("Success!"));
        ASSERT_NE(success, nullptr);
        // Only the new-scale variant shows the break at 1.6, so its button is 77 high rather than
        // 48.
        EXPECT_EQ(success->height(), qRound(48 * (meanwhile == Meanwhile::newScale ? 1.6 : 1.0)));
        EXPECT_EQ(button(secondary(), QStringLiteral("Success!")), nullptr);
        // "Next Time" leads to the ready screen.
        click(primary(), QStringLiteral("Next Time"));
        EXPECT_EQ(d.state().currentMode, TallywickMode::readyForNextInterval);
    }
}

// ---- Recording and starting intervals ----

TEST_F(BreakSequence, StartNextTakesTheTypedFocusTrimmedAndPlansIt)
{
    endInterval();
    // skipSuggestion leaves no wellness answer, so the record has none.
    d.skipSuggestion();
    QTest::keyClicks(d.views().readyPlanField, QStringLiteral("  Ship the release  "));
    // With the break at 0, resumeTallywick may start the next interval. The typed focus is trimmed
    // and added as an open task.
    d.stateForTesting().breakRemainingSeconds = 0;
    d.resumeTallywick();
    EXPECT_EQ(d.state().currentIntent, std::optional(QStringLiteral("Ship the release")));
    ASSERT_EQ(WorkdayTaskStore::shared().openTasks().size(), 1);
    EXPECT_EQ(WorkdayTaskStore::shared().openTasks().first().title, QStringLiteral("Ship the release"));
    const QList<WorkLogEntry> entries = storedEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().durationSeconds, 1500);
    EXPECT_TRUE(entries.first().completed);
    EXPECT_EQ(entries.first().suggestionFeedback, std::optional(SuggestionFeedback::skipped));
    EXPECT_FALSE(entries.first().wellnessReflection.has_value());
}

TEST_F(BreakSequence, NextIntentIsTheOldestOpenTaskOrNone)
{
    // "Older" is added first, so it is the oldest open task when the next interval starts.
    WorkdayTaskStore::shared().addPlanned(QStringLiteral("Older"));
    WorkdayTaskStore::shared().addPlanned(QStringLiteral("Newer"));
    endInterval();
    d.skipSuggestion();
    d.resumeTallywick();
    EXPECT_EQ(d.state().currentIntent, std::optional(QStringLiteral("Older")));

    for (const WorkdayTask &task : WorkdayTaskStore::shared().openTasks())
        WorkdayTaskStore::shared().stop(task.id);
    // endInterval sets the remaining time to one second itself, so the second interval needs no
    // new setup.
    endInterval();
    d.skipSuggestion();
    d.resumeTallywick();
    EXPECT_FALSE(d.state().currentIntent.has_value());
}

TEST_F(BreakSequence, ReflectionListsDoneItemsInOrderWithLeftoverTextLast)
{
    endInterval();
    d.skipSuggestion();
    typeAndEnter(d.views().readyDoneField, QStringLiteral("First"));
    typeAndEnter(d.views().readyDoneField, QStringLiteral("Second"));
    // A done item that is already listed is not added again.
    typeAndEnter(d.views().readyDoneField, QStringLiteral("First")); // already there: not twice
    // Text left in the field without a Return is still recorded, after the listed items, joined
    // with "; ".
    QTest::keyClicks(d.views().readyDoneField, QStringLiteral("Left over"));
    d.pauseFromOverlay();
    const QList<WorkLogEntry> entries = storedEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().reflection, std::optional(QStringLiteral("First; Second; Left over")));
    // "Pause" starts the next interval held by the user.
    EXPECT_TRUE(d.state().isUserPaused);
    EXPECT_EQ(d.state().currentMode, TallywickMode::work);
    EXPECT_EQ(d.state().remainingSeconds, 1500);
    EXPECT_FALSE(d.state().intervalCompleted);
    ASSERT_TRUE(d.state().currentIntervalStartDate.has_value());
}

TEST_F(BreakSequence, ContinueWorkingRecordsTheSuggestionWithoutFeedbackOnce)
{
    endInterval();
    const QString suggestion = d.state().currentSuggestion;
    // "Continue Working" records the suggestion that was shown, with no feedback and no
    // reflection.
    click(primary(), QStringLiteral("Continue Working"));
    EXPECT_EQ(d.state().currentMode, TallywickMode::work);
    QList<WorkLogEntry> entries = storedEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().suggestion, std::optional(suggestion));
    EXPECT_FALSE(entries.first().suggestionFeedback.has_value());
    EXPECT_FALSE(entries.first().reflection.has_value());
    // The next record is the new interval's.
    d.stateForTesting().remainingSeconds = 1500 - 30;
    // 1500 - 30 means 30 seconds of the new interval have counted. The first save records them. A
    // second save at once records nothing and returns false.
    EXPECT_TRUE(d.saveCurrentInterval(0));
    EXPECT_FALSE(d.saveCurrentInterval(0));
    entries = storedEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.last().durationSeconds, 30);
    EXPECT_FALSE(entries.last().completed);
    EXPECT_FALSE(entries.last().suggestion.has_value());
}

// Once the screens have closed, the fonts and pictures only they used are
// dropped; the next break makes them again and looks as the first did. (Glyph
// edges drawn by a fresh font engine may differ from a used one's by a few
// levels.)
TEST_F(BreakSequence, TheNextBreakAfterTheScreensCachesWentLooksAsTheFirst)
{
    const auto pictures = [&] {
        QList<QImage> images;
        for (QLabel *label : d.views().breakCountdownLabels)
            images << label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The pictures are the two countdown labels and the "Continue Working" button, three in
        // all.
        if (QAbstractButton *b = button(primary(), QStringLiteral("Continue Working")))
            images << b->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return images;
    };
    const auto alike = [](const QImage &a, const QImage &b) {
        if (a.size() != b.size())
            return false;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                // Each channel may differ by up to 8 levels, the margin for glyph edges drawn by a
                // fresh font engine.
                if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                    std::abs(qBlue(p) - qBlue(q)) > 8 || std::abs(qAlpha(p) - qAlpha(q)) > 8)
                    return false;
            }
        }
        return true;
    };
    endInterval();
    const QList<QImage> first = pictures();
    ASSERT_EQ(first.size(), 3);

    // A picture in the cache tells when it has been dropped.
    QPixmap probe(8, 8);
    probe.fill(Qt::red);
    // The probe is inserted while the break is still shown, so it can only disappear when the
    // screens' caches are dropped after they close.
    QPixmapCache::insert(QStringLiteral("quillfen-test-probe"), probe);
    click(primary(), QStringLiteral("Continue Working"));
    ASSERT_EQ(d.state().currentMode, TallywickMode::work);
    // The test polls because the cache may be dropped some time after the click rather than during
    // it.
    EXPECT_TRUE(waitUntil([] {
        QPixmap found;
        return !QPixmapCache::find(QStringLiteral("quillfen-test-probe"), &found);
    }));

    endInterval();
    ASSERT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
    const QList<QImage> second = pictures();
    ASSERT_EQ(second.size(), first.size());
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_TRUE(alike(second[i], first[i])) << i;
}

TEST_F(BreakSequence, DontSuggestDismissesAndGoesToTheReadyScreen)
{
    endInterval();
    const QString suggestion = d.state().currentSuggestion;
    click(primary(), QStringLiteral("Don't Suggest"));
    EXPECT_EQ(d.state().currentMode, TallywickMode::readyForNextInterval);
    EXPECT_EQ(d.state().currentSuggestionFeedback, std::optional(SuggestionFeedback::dismissed));
    const QVariantList dismissed =
        UserDefaults::standard().array(SuggestionManager::dismissedKey).value_or(QVariantList());
    ASSERT_EQ(dismissed.size(), 1);
    // The dismissed list stores an index into the suggestion list, and that index points at the
    // suggestion that was shown.
    EXPECT_EQ(SuggestionManager::suggestions().at(dismissed.first().toInt()), suggestion);
}

TEST_F(BreakSequence, QuitRecordsAtLeastOneCountedSecond)
{
    const struct {
        const char *name;
        int remaining;
        bool completed;
        qsizetype records;
        qint64 duration;
    } cases[] = {
        {"before the first tick", 1500, false, 0, 0},
        {"after 42 seconds", 1458, false, 1, 42},
        {"during the break", 0, true, 1, 1500},
    };
    qsizetype expected = 0;
    for (const auto &c : cases) {
        // The start is set to now, yet the second case records 42 seconds, so the duration comes
        // from the remaining seconds and not from the clock.
        d.stateForTesting().currentIntervalStartDate = QDateTime::currentDateTimeUtc();
        d.stateForTesting().remainingSeconds = c.remaining;
        d.stateForTesting().intervalCompleted = c.completed;
        d.stateForTesting().currentSuggestion = QStringLiteral("shown");
        d.closeTallywick();
        EXPECT_FALSE(d.state().currentIntervalStartDate.has_value()) << c.name;
        EXPECT_TRUE(d.state().currentSuggestion.isEmpty()) << c.name;
        // Records build up across the cases, so the expected count is a running total.
        expected += c.records;
        const QList<WorkLogEntry> entries = storedEntries();
        ASSERT_EQ(entries.size(), expected) << c.name;
        if (c.records) {
            EXPECT_EQ(entries.last().durationSeconds, c.duration) << c.name;
            EXPECT_EQ(entries.last().completed, c.completed) << c.name;
        }
    }
}

TEST(BreakLaunch, ALaunchWithNoTimeLeftShowsTheBreakAndQuitForgetsTheInterval)
{
    Settings::shared().setWorkDurationMinutes(25);
    // 600 seconds were left two hours ago, so at launch no time remains and the interval counts as
    // completed.
    TimerPersistence::save(600, false, QDateTime::currentDateTimeUtc().addSecs(-2 * 3600));
    AppDelegate d;
    d.applicationDidFinishLaunching();
    EXPECT_TRUE(d.state().intervalCompleted);
    EXPECT_EQ(d.state().currentMode, TallywickMode::breakSuggestion);
    ASSERT_FALSE(d.views().overlayWindows.isEmpty());
    EXPECT_NE(button(d.views().overlayWindows.first(), QStringLiteral("Success!")), nullptr);
    ASSERT_NE(d.views().statusItem, nullptr);
    EXPECT_EQ(d.views().statusItem->title(), QStringLiteral("🍅 Time's Up!"));

    d.closeTallywick();
    // After quit and terminate, the stored timer state restores nothing, yet the completed
    // interval is recorded once at its full 1500 seconds.
    d.applicationWillTerminate();
    const QList<WorkLogEntry> entries = storedEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().durationSeconds, 1500);
    EXPECT_TRUE(entries.first().completed);
    EXPECT_FALSE(TimerPersistence::restore(1500, QDateTime::currentDateTimeUtc()).has_value());
}

TEST_F(BreakSequence, ReflectionWithoutSuggestionAndSkippingIt)
{
    endInterval();
    d.stateForTesting().currentSuggestion.clear();
    // A wellness answer is set, so that skipping can be seen to clear it.
    d.stateForTesting().currentWellnessReflection = WellnessReflection::same;
    d.showBreakReflectionScreen();
    for (const QString &text : labelTexts(primary()))
        EXPECT_FALSE(text.startsWith(QStringLiteral("Completed: "))) << text.toStdString();
    EXPECT_EQ(button(secondary(), QStringLiteral("Skip Reflection")), nullptr);
    click(primary(), QStringLiteral("Skip Reflection"));
    EXPECT_FALSE(d.state().currentWellnessReflection.has_value());
    EXPECT_EQ(d.state().currentMode, TallywickMode::readyForNextInterval);
    EXPECT_EQ(d.state().readyFocusTarget, ReadyFocusTarget::done);
}

TEST_F(BreakSequence, AThreeLineSuggestionShowsWholeBetweenItsButtonAndTheCountdown)
{
    // The fonts are registered first, so the label can use Montserrat.
    ASSERT_TRUE(EndScreenStyle::registerBundledFonts());
    endInterval();
    d.stateForTesting().currentSuggestion =
        QStringLiteral("Stand up, stretch your shoulders, and reset your eyes before the next deep work interval.");
    d.showSuggestionScreen();
    QLabel *text = nullptr;
    for (QLabel *label : primary()->findChildren<QLabel *>())
        if (label->accessibleName() == d.state().currentSuggestion && label->isVisibleTo(primary()))
            text = label;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->font().family(), QStringLiteral("Montserrat"));
    // The text is broken into lines with '\n'. Joining the lines with spaces gives back the whole
    // suggestion, so each break replaced a space and nothing was cut or ellipsized.
    const QStringList lines = text->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 3) << text->text().toStdString();
    EXPECT_FALSE(text->text().contains(QChar(0x2026))) << text->text().toStdString();
    EXPECT_EQ(lines.join(QLatin1Char(' ')), d.state().currentSuggestion);
    // All three lines fit the label, and the label overlaps neither its neighbours.
    EXPECT_GE(text->height(), qCeil(3 * QFontMetricsF(text->font()).lineSpacing()));
    EXPECT_LE(text->geometry().bottom(), button(primary(), QStringLiteral("Continue Working"))->geometry().top());
    QLabel *countdown = nullptr;
    for (QLabel *label : d.views().breakCountdownLabels)
        if (label->window() == primary())
            countdown = label;
    ASSERT_NE(countdown, nullptr);
    EXPECT_GE(text->geometry().top(), countdown->geometry().bottom());
}

TEST_F(BreakSequence, TheReadyListKeepsItsScrollBarClearOfTheRowsAndScrollsToANewItem)
{
    WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    // Seven done items overflow the done list in a 1280 × 720 window, so its scroll bar is shown.
    for (int i = 0; i < 7; ++i)
        tasks.addDone(QStringLiteral("Done item %1").arg(i));
    endInterval();
    d.reflectionDone();
    // The screen is rebuilt after the resize, so the lists are sized for the new height.
    primary()->resize(1280, 720);
    d.showReadyForNextIntervalScreen();

    auto visibleScrolls = [&] {
        QList<QScrollArea *> shown;
        for (QScrollArea *s : primary()->findChildren<QScrollArea *>())
            if (s->isVisibleTo(primary()))
                shown << s;
        return shown;
    };
    ASSERT_EQ(visibleScrolls().size(), 2);
    QScrollArea *done = visibleScrolls().first();
    ASSERT_TRUE(done->verticalScrollBar()->isVisibleTo(done));
    ASSERT_GT(done->verticalScrollBar()->maximum(), 0);
    const QRect viewport = done->viewport()->rect();
    const QList<QAbstractButton *> removes = done->widget()->findChildren<QAbstractButton *>();
    ASSERT_EQ(removes.size(), 7);
    for (QAbstractButton *remove : removes) {
        // Every row, and so its x button, lies left of the scroll bar.
        const QRect row = remove->parentWidget()->geometry();
        EXPECT_LE(row.right(), viewport.right()) << row.right();
        // The x button's lower-right corner, mapped into the list's widget, must lie within the
        // viewport and so left of the bar.
        EXPECT_LE(remove->mapTo(done->widget(), remove->rect().bottomRight()).x(), viewport.right());
    }

    // A new item at the end of the list is scrolled into sight.
    QTest::keyClicks(d.views().readyDoneField, QStringLiteral("The eighth"));
    QTest::keyClick(d.views().readyDoneField, Qt::Key_Return);
    // Entering the item rebuilds the screen, so the done list is looked up again.
    done = visibleScrolls().first();
    QLabel *title = nullptr;
    for (QLabel *label : done->widget()->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("The eighth"))
            title = label;
    ASSERT_NE(title, nullptr);
    const QRect shown(title->parentWidget()->mapTo(done->viewport(), QPoint(0, 0)), title->parentWidget()->size());
    EXPECT_TRUE(done->viewport()->rect().contains(shown)) << shown.y() << " " << shown.height();
    // Because the new item is last in an overflowing list, showing it needs a scroll value above
    // 0.
    EXPECT_GT(done->verticalScrollBar()->value(), 0);

    // The same for a planned item.
    for (int i = 0; i < 7; ++i)
        tasks.addPlanned(QStringLiteral("Open item %1").arg(i));
    // The screen is rebuilt so that it shows the seven new planned items. A Return in the plan
    // field then adds an eighth.
    d.showReadyForNextIntervalScreen();
    QTest::keyClicks(d.views().readyPlanField, QStringLiteral("The next one"));
    QTest::keyClick(d.views().readyPlanField, Qt::Key_Return);
    QScrollArea *plan = visibleScrolls().at(1);
    QLabel *planned = nullptr;
    for (QLabel *label : plan->widget()->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("The next one"))
            planned = label;
    ASSERT_NE(planned, nullptr);
    const QRect plannedRow(planned->parentWidget()->mapTo(plan->viewport(), QPoint(0, 0)),
                           planned->parentWidget()->size());
    EXPECT_TRUE(plan->viewport()->rect().contains(plannedRow)) << plannedRow.y();
}
