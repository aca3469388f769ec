// The workday closeout screen as built: its layout in the screen's own
// bottom-left coordinates, the summary line and the three panels, the board
// controls, and the ways in and out of it on three offscreen screens.
#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "app/EdgeGradientView.h"
#include "app/WorkLogViewBuilder.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardAddress.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// These PrintTo overloads sit in Qt's namespace so that gtest finds them by argument-dependent
// lookup. Failure messages then show QString and QRectF values as readable text rather than
// gtest's byte dump.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
// Prints in x, y, width, height order, the same order the LayoutCase rectangles are written in.
inline void PrintTo(const QRectF &r, std::ostream *out)
{
    *out << '(' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
QT_END_NAMESPACE

namespace
{

// Searches every descendant button, nested ones included, and returns the first whose title
// matches exactly. It returns nullptr when none matches, so callers either assert on the result or
// use it as a fallback lookup.
QAbstractButton *button(QWidget *root, const QString &title)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->text() == title)
            return b;
    return nullptr;
}

// The widget's frame in the root's coordinates with the origin at the bottom left.
QRectF partFrame(const QWidget *widget, const QWidget *root)
{
    // mapTo gives the widget's top-left corner in the root's top-left coordinates. The size
    // carries over unchanged.
    const QRect r(widget->mapTo(root, QPoint(0, 0)), widget->size());
    // Flips y so the origin is the root's bottom left: y = rootHeight - top - height. For example,
    // in a 900-tall root a 36-tall button whose top sits at 24 gets y = 900 - 24 - 36 = 840, which
    // is the Close button's expected y at 1440x900.
    return QRectF(r.x(), root->height() - r.y() - r.height(), r.width(), r.height());
}

QString panelText(QWidget *root, const char *panel)
{
    // Finds the panel by object name anywhere under root and reads the text of its first
    // QPlainTextEdit. A missing panel yields a marker string, so the string checks fail instead of
    // the test crashing.
    auto *widget = root->findChild<QWidget *>(QLatin1String(panel));
    return widget ? widget->findChild<QPlainTextEdit *>()->toPlainText() : QStringLiteral("<no panel>");
}

QDateTime todayAt(int hour, int minute)
{
    // Uses the current local date with seconds at zero, so the records built from it count as
    // today's and their clock times are predictable.
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

// The reflection and the intent are separate optionals, so cases can tell an absent text from an
// empty one. Each entry gets a fresh UUID and defaults to 09:05 today.
WorkLogEntry entry(std::optional<QString> reflection, std::optional<QString> intent, qint64 seconds, bool completed,
                   QDateTime date = todayAt(9, 5))
{
    WorkLogEntry e;
    e.id = QUuid::createUuid();
    e.date = date;
    e.durationSeconds = seconds;
    e.completed = completed;
    e.reflection = std::move(reflection);
    e.intent = std::move(intent);
    return e;
}

// The task is created 600 s before at, and at goes in the fourth field, which the done panel
// prints as "completed". The fifth field, which holds the stopped time (see stoppedPreview below),
// stays empty.
WorkdayTask completedTask(const QString &title, QDateTime at = todayAt(10, 30))
{
    return WorkdayTask{QUuid::createUuid(), title, at.addSecs(-600), at, {}, at};
}

// Expected times go through the same clockTime formatter the markdown uses, so no test hardcodes a
// time format.
QString clock(int hour, int minute)
{
    return KanbanCloseoutMarkdown::clockTime(todayAt(hour, minute));
}

// Builds the closeout into one standalone window at a chosen size, using a delegate that is never
// launched.
class CloseoutLayout : public ::testing::Test
{
protected:
    AppDelegate delegate;
    KeyableWindow window;

    QWidget *build(int W, int H, bool isPrimary = true)
    {
        // The window is resized before the build because the layout derives every frame from the
        // window size; the 1440 and 1024 tables differ.
        window.resize(W, H);
        // As the delegate keeps the primary screen's inputs.
        const WorkLogViewBuilder::CloseoutInputs inputs = WorkLogViewBuilder::build(&window, isPrimary, delegate);
        // Only a primary build has inputs to store. The secondary test checks that the delegate's
        // fields stay null.
        if (isPrimary) {
            delegate.viewsForTesting().kanbanBaseURLField = inputs.baseURL;
            delegate.viewsForTesting().kanbanBoardKeyField = inputs.boardKey;
            delegate.viewsForTesting().closeoutStatusLabel = inputs.status;
        }
        // The content view is the root whose coordinates partFrame measures against.
        return window.contentView();
    }
};

struct LayoutCase {
    const char *element; // object name, or a button's title
    // Frames are x, y, width, height in the root's bottom-left coordinates.
    QRectF at1440x900;
    QRectF at1024x768;
};

} // namespace

TEST_F(CloseoutLayout, EveryElementStandsWhereTheLayoutPutsItAt1440x900And1024x768)
{
    // The panel width at 1024x768 is the 904-wide content column less two 16-point gaps, split
    // three ways: (904 - 32) / 3 = 290 2/3. At 1440 the same rule gives (920 - 32) / 3 = 296.
    const double P2 = 290 + 2.0 / 3;
    // The content column starts at x 260 (width 920) at 1440 and at x 60 (width 904) at 1024. The
    // bottom row's 132-wide buttons step by 144, as in 294 + 132 + 12 = 438.
    const LayoutCase cases[] = {
        {"Close", {1300, 840, 120, 36}, {884, 708, 120, 36}},
        {"kanbanURLLabel", {260, 724, 120, 20}, {60, 592, 120, 20}},
        {"kanbanBaseURLField", {380, 719, 800, 28}, {180, 587, 784, 28}},
        {"boardIDLabel", {260, 687, 120, 20}, {60, 555, 120, 20}},
        {"kanbanBoardKeyField", {380, 682, 564, 28}, {180, 550, 548, 28}},
        {"Join Board", {954, 681, 106, 30}, {738, 549, 106, 30}},
        {"Drop Board", {1070, 681, 110, 30}, {854, 549, 110, 30}},
        {"boardLine", {260, 653, 920, 18}, {60, 521, 904, 18}},
        {"doingPanel", {260, 315, 296, 300}, {60, 183, P2, 300}},
        {"donePanel", {572, 315, 296, 300}, {60 + P2 + 16, 183, P2, 300}},
        {"stoppedPanel", {884, 315, 296, 300}, {60 + 2 * (P2 + 16), 183, P2, 300}},
        {"closeoutStatusLabel", {260, 82, 920, 18}, {60, 82, 904, 18}},
        {"Pull Now", {294, 36, 132, 42}, {86, 36, 132, 42}},
        {"Push Now", {438, 36, 132, 42}, {230, 36, 132, 42}},
        {"Open Board", {582, 36, 132, 42}, {374, 36, 132, 42}},
        {"Copy Markdown", {726, 36, 132, 42}, {518, 36, 132, 42}},
        {"Back to Work", {870, 36, 132, 42}, {662, 36, 132, 42}},
        {"Quit", {1014, 36, 132, 42}, {806, 36, 132, 42}},
    };
    // Both sizes reuse the same fixture window. Each build replaces the previous content.
    for (const auto &[W, H] : {std::pair{1440, 900}, std::pair{1024, 768}}) {
        QWidget *root = build(W, H);
        // The test stops here if the window did not take the requested size, since every expected
        // frame depends on it.
        ASSERT_EQ(root->size(), QSize(W, H));
        for (const LayoutCase &c : cases) {
            SCOPED_TRACE(std::string(c.element) + " at " + std::to_string(W));
            // Most elements are keyed by object name. Buttons are keyed by title, so the title
            // search is the fallback.
            QWidget *widget = root->findChild<QWidget *>(QLatin1String(c.element));
            if (!widget)
                widget = button(root, QLatin1String(c.element));
            ASSERT_NE(widget, nullptr);
            const QRectF expected = W == 1440 ? c.at1440x900 : c.at1024x768;
            const QRectF actual = partFrame(widget, root);
            // Whole pixels: a third of a point rounds either way.
            EXPECT_NEAR(actual.x(), expected.x(), 1.0) << testing::PrintToString(actual);
            EXPECT_NEAR(actual.y(), expected.y(), 1.0) << testing::PrintToString(actual);
            EXPECT_NEAR(actual.width(), expected.width(), 1.0) << testing::PrintToString(actual);
            EXPECT_NEAR(actual.height(), expected.height(), 1.0) << testing::PrintToString(actual);
        }
        // The title and the summary are centred on their base lines.
        for (const auto &[name, y] : {std::pair{"closeoutTitle", H - 112}, std::pair{"closeoutSummary", H - 146}}) {
            SCOPED_TRACE(name);
            auto *label = root->findChild<QLabel *>(QLatin1String(name));
            ASSERT_NE(label, nullptr);
            const QRectF frame = partFrame(label, root);
            EXPECT_NEAR(frame.y(), y, 1.0);
            EXPECT_NEAR(frame.x() + frame.width() / 2, W / 2.0, 1.0);
            EXPECT_GE(frame.width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
        EXPECT_EQ(root->findChild<QLabel *>(QStringLiteral("closeoutTitle"))->font().pixelSize(), 46);
        EXPECT_EQ(root->findChild<QLabel *>(QStringLiteral("closeoutTitle"))->text(),
                  QStringLiteral("Workday Closeout"));
        // Every button title fits its fixed width, whatever the system font.
        for (QPushButton *b : root->findChildren<QPushButton *>())
            EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), b->width() - 16) << b->text().toStdString();
        // The bottom row's titles are set in one size.
        const int rowSize = button(root, QStringLiteral("Pull Now"))->font().pixelSize();
        for (const char *title : {"Push Now", "Open Board", "Copy Markdown", "Back to Work", "Quit"})
            EXPECT_EQ(button(root, QLatin1String(title))->font().pixelSize(), rowSize) << title;
        // The panels' texts are read-only but selectable.
        for (QPlainTextEdit *text : root->findChildren<QPlainTextEdit *>()) {
            EXPECT_TRUE(text->isReadOnly());
            EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        }
    }
}

TEST_F(CloseoutLayout, SecondaryWindowsShowTheTitleAndSummaryOnly)
{
    // The label is cleared first, so the null check below proves a secondary build never writes
    // it.
    delegate.viewsForTesting().closeoutStatusLabel = nullptr;
    QWidget *root = build(1440, 900, false);
    // A secondary screen has no controls at all: no buttons and no input fields.
    EXPECT_TRUE(root->findChildren<QAbstractButton *>().isEmpty());
    EXPECT_TRUE(root->findChildren<QLineEdit *>().isEmpty());
    QStringList names;
    for (QLabel *label : root->findChildren<QLabel *>())
        names << label->objectName();
    // These are exactly two labels, in this order. The status label and the board line must be
    // absent.
    EXPECT_EQ(names, (QStringList{QStringLiteral("closeoutTitle"), QStringLiteral("closeoutSummary")}));
    // views() is the read-only accessor; this confirms that nothing reached the delegate through
    // the testing accessor.
    EXPECT_EQ(delegate.views().closeoutStatusLabel, nullptr);
    EXPECT_EQ(delegate.views().kanbanBaseURLField, nullptr);
    // The gradient colour at 0.92 behind it.
    QColor expected = Settings::shared().gradientColor();
    // The secondary background is the settings gradient colour with its alpha forced to 0.92.
    expected.setAlphaF(0.92f);
    // Without autoFillBackground the palette's Window colour would never be painted behind the
    // labels.
    EXPECT_TRUE(root->autoFillBackground());
    EXPECT_EQ(root->palette().color(QPalette::Window), expected);
}

TEST(CloseoutText, SummaryLineCountsIntervalsCompletedAndFocusedTime)
{
    const struct {
        qint64 totalSeconds;
        const char *focused;
    } times[] = {{0, "0m"}, {59, "0m"}, {3599, "59m"}, {3600, "1h 0m"}, {4500, "1h 15m"}, {36000 + 61, "10h 1m"}};
    for (const auto &t : times) {
        SCOPED_TRACE(t.totalSeconds);
        // With no entries the completed count is 0, and the focused text comes from the pair's
        // seconds.
        EXPECT_EQ(WorkLogViewBuilder::summaryText({}, {0, t.totalSeconds}),
                  QStringLiteral("0 intervals | 0 completed | %1 focused").arg(QLatin1String(t.focused)));
    }
    // Three entries: 1500 s completed, 300 s partial and 60 s completed. They total 1860 s, and
    // two are completed.
    const QList<WorkLogEntry> entries{entry({}, {}, 1500, true), entry({}, {}, 300, false), entry({}, {}, 60, true)};
    EXPECT_EQ(WorkLogViewBuilder::summaryText(entries.mid(0, 1), {1, 1500}),
              QStringLiteral("1 intervals | 1 completed | 25m focused"));
    // 1860 s floors to 31 minutes. The completed count 2 comes from the entries' completed flags.
    EXPECT_EQ(WorkLogViewBuilder::summaryText(entries, {3, 1860}),
              QStringLiteral("3 intervals | 2 completed | 31m focused"));
}

TEST(CloseoutText, DonePanelHidesIntervalsWhoseTitlesTheCompletedTasksShow)
{
    const struct {
        const char *name;
        std::optional<QString> reflection;
        std::optional<QString> intent;
        QStringList completed;
        std::optional<QString> shownTitle; // absent: the entry is hidden
    } cases[] = {
        {"every piece completed", "Email; Report", {}, {"email", "Report "}, {}},
        {"one piece open", "Email; Report", {}, {"Email"}, "Email; Report"},
        {"lone semicolon", ";", {}, {"x"}, ";"},
        {"semicolon among blanks", " ; ", {}, {" "}, " ; "},
        {"blanks around the pieces", "  Email ;;\tReport\n", {}, {"REPORT", "email"}, {}},
        {"intent when no reflection", {}, "Write tests", {"write tests"}, {}},
        {"empty reflection falls to the intent", "", "Plan", {}, "Plan"},
        {"neither", {}, {}, {"Focus interval"}, "Focus interval"},
        {"neither, empty texts", "", "", {}, "Focus interval"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<WorkdayTask> tasks;
        QStringList taskBlocks;
        // The completed-task blocks come first, each stamped at 10:30.
        for (const QString &title : c.completed) {
            tasks << completedTask(title);
            taskBlocks << title + QStringLiteral("\n  completed ") + clock(10, 30);
        }
        QStringList expected = taskBlocks;
        // 1500 s shows as 25m, followed by the entry's 09:05 time.
        if (c.shownTitle)
            expected << *c.shownTitle + QStringLiteral("\n  25m completed, ") + clock(9, 5);
        EXPECT_EQ(WorkLogViewBuilder::donePreview({entry(c.reflection, c.intent, 1500, true)}, tasks),
                  expected.join(QStringLiteral("\n\n")));
    }
}

TEST(CloseoutText, DonePanelBlocksKeepEveryTaskAndRoundIntervalMinutes)
{
    // With no intervals and no tasks the panel is an empty string, not a placeholder message.
    EXPECT_EQ(WorkLogViewBuilder::donePreview({}, {}), QString());
    // Two tasks of one title are two blocks; minutes are whole, at least 1.
    const QString done = WorkLogViewBuilder::donePreview(
        {entry({}, QStringLiteral("A"), 119, false, todayAt(8, 0)), entry({}, QStringLiteral("B"), 179, false),
         entry({}, QStringLiteral("C"), 0, true)},
        {completedTask(QStringLiteral("Review")), completedTask(QStringLiteral("Review"), todayAt(11, 45))});
    // Tasks come before intervals, and same-titled tasks are not merged.
    EXPECT_EQ(done, QStringList({QStringLiteral("Review\n  completed ") + clock(10, 30),
                                 QStringLiteral("Review\n  completed ") + clock(11, 45),
                                 QStringLiteral("A\n  1m partial, ") + clock(8, 0),
                                 QStringLiteral("B\n  2m partial, ") + clock(9, 5),
                                 QStringLiteral("C\n  1m completed, ") + clock(9, 5)})
                        .join(QStringLiteral("\n\n")));
}

TEST(CloseoutText, DoingAndStoppedPanels)
{
    // Without tasks, the doing panel shows the given focus text, or nothing when it is absent.
    EXPECT_EQ(WorkLogViewBuilder::doingText({}, std::nullopt), QString());
    EXPECT_EQ(WorkLogViewBuilder::doingText({}, QStringLiteral("Last focus")), QStringLiteral("Last focus"));
    const WorkdayTask a{QUuid::createUuid(), QStringLiteral("Draft"), todayAt(9, 0), {}, {}, {}};
    const WorkdayTask b{QUuid::createUuid(), QStringLiteral("Send"), todayAt(14, 20), {}, {}, {}};
    // Once there are open tasks, the focus text is dropped and each task shows its creation time.
    EXPECT_EQ(WorkLogViewBuilder::doingText({a, b}, QStringLiteral("Last focus")),
              QStringLiteral("Draft\n  created ") + clock(9, 0) + QStringLiteral("\n\nSend\n  created ") +
                  clock(14, 20));

    // With no stopped tasks the panel is empty.
    EXPECT_EQ(WorkLogViewBuilder::stoppedPreview({}), QString());
    WorkdayTask stopped = a;
    stopped.stoppedAt = todayAt(15, 7);
    EXPECT_EQ(WorkLogViewBuilder::stoppedPreview({stopped}), QStringLiteral("Draft\n  stopped ") + clock(15, 7));
}

TEST_F(CloseoutLayout, PanelsAndSummaryComeFromTodaysRecords)
{
    // These records go through the shared stores, which the real build reads.
    WorkLogStore::shared().addEntry(entry(QStringLiteral("Email"), QStringLiteral("Inbox"), 1500, true));
    // This entry is two days old, so it is left out of the summary; only one interval counts.
    WorkLogStore::shared().addEntry(entry({}, {}, 1500, true, QDateTime::currentDateTime().addDays(-2)));
    // The lower-case done task still matches the reflection "Email", so that interval is hidden.
    WorkdayTaskStore::shared().addDone(QStringLiteral("email"));
    WorkdayTaskStore::shared().addPlanned(QStringLiteral("Plan the week"));
    const std::optional<WorkdayTask> stopped = WorkdayTaskStore::shared().addPlanned(QStringLiteral("Old idea"));
    ASSERT_TRUE(stopped);
    // Stopping by id moves this task to the stopped panel, while "Plan the week" stays in the
    // doing panel.
    WorkdayTaskStore::shared().stop(stopped->id);

    QWidget *root = build(1440, 900);
    EXPECT_EQ(root->findChild<QLabel *>(QStringLiteral("closeoutSummary"))->text(),
              QStringLiteral("1 intervals | 1 completed | 25m focused"));
    EXPECT_TRUE(panelText(root, "doingPanel").startsWith(QStringLiteral("Plan the week\n  created ")));
    // The interval's reflection is the completed task: only the task shows.
    EXPECT_TRUE(panelText(root, "donePanel").startsWith(QStringLiteral("email\n  completed ")));
    EXPECT_FALSE(panelText(root, "donePanel").contains(QStringLiteral("Email")));
    EXPECT_TRUE(panelText(root, "stoppedPanel").startsWith(QStringLiteral("Old idea\n  stopped ")));
    // The first label inside each panel is its heading. The ternary maps the panel's name to its
    // heading's index.
    for (const char *panel : {"doingPanel", "donePanel", "stoppedPanel"})
        EXPECT_EQ(root->findChild<QWidget *>(QLatin1String(panel))->findChild<QLabel *>()->text(),
                  QStringList({"Doing", "Done", "Stopped / Abandoned"})
                      .at(std::string_view(panel) == "doingPanel"  ? 0
                          : std::string_view(panel) == "donePanel" ? 1
                                                                   : 2));
}

TEST_F(CloseoutLayout, BoardLineAndInputsWithAndWithoutAStoredBoard)
{
    QWidget *root = build(1440, 900);
    auto *line = root->findChild<QLabel *>(QStringLiteral("boardLine"));
    // With no stored board, the line shows placeholder text and has no tooltip, and only Join
    // Board is enabled.
    EXPECT_EQ(line->text(), QStringLiteral("Board: No board linked yet"));
    EXPECT_TRUE(line->toolTip().isEmpty());
    EXPECT_FALSE(button(root, QStringLiteral("Drop Board"))->isEnabled());
    EXPECT_TRUE(button(root, QStringLiteral("Join Board"))->isEnabled());
    ASSERT_NE(delegate.views().kanbanBaseURLField, nullptr);
    // The base URL field starts at the default server, which is https with an empty path.
    EXPECT_EQ(delegate.views().kanbanBaseURLField->text(), KanbanBoardAddress::defaultBoardServer().toString());
    EXPECT_EQ(KanbanBoardAddress::defaultBoardServer().scheme(), QStringLiteral("https"));
    EXPECT_TRUE(KanbanBoardAddress::defaultBoardServer().path().isEmpty());
    EXPECT_EQ(delegate.views().kanbanBoardKeyField->text(), QString());
    EXPECT_EQ(delegate.views().kanbanBoardKeyField->placeholderText(), QStringLiteral("Paste board ID or /board URL"));

    // The 200 repeated characters make the URL far too wide for the line, which forces elision.
    const QString page =
        QStringLiteral("https://boards.example.net:8443/board/") + QString(200, u'k') + QStringLiteral("/end");
    KanbanSyncSettings::shared().setBaseURL(QUrl(QStringLiteral("https://boards.example.net:8443")));
    // The board key is written straight to the defaults under its key, without going through a
    // setter.
    KanbanSyncSettings::shared().defaults().setString(KanbanSyncSettings::boardKeyKey, QStringLiteral("abc123"));
    KanbanSyncSettings::shared().setBoardURL(QUrl(page));
    // The second build replaces the first, and the new line and fields reflect the stored
    // settings.
    root = build(1440, 900);
    line = root->findChild<QLabel *>(QStringLiteral("boardLine"));
    // Cut in the middle to the line's width: both ends stay.
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Board: https://boards.example.net")));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("kkk/end")));
    // The ellipsis character marks where the middle of the URL was cut.
    EXPECT_TRUE(line->text().contains(QChar(0x2026)));
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    // The full URL survives in the tooltip and the accessible name even though the visible text is
    // cut.
    EXPECT_EQ(line->toolTip(), page);
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Board: ") + page);
    EXPECT_TRUE(button(root, QStringLiteral("Drop Board"))->isEnabled());
    EXPECT_EQ(delegate.views().kanbanBaseURLField->text(), QStringLiteral("https://boards.example.net:8443"));
    EXPECT_EQ(delegate.views().kanbanBoardKeyField->text(), QStringLiteral("abc123"));
}

TEST_F(CloseoutLayout, OutOfRangeStoredSettingsBuildWithClampedValues)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Red 7.5 must clamp to 255, green -3 to 0, and the non-numeric blue and UI scale must not
    // stop the build.
    defaults.setDouble(Settings::redKey, 7.5);
    defaults.setDouble(Settings::greenKey, -3);
    defaults.setString(Settings::blueKey, QStringLiteral("blue"));
    defaults.setString(Settings::uiScaleKey, QStringLiteral("big"));
    QWidget *root = build(1024, 768);
    const QColor background = root->palette().color(QPalette::Window);
    // The colour is checked as plain RGB, so its channels read as 0-255 integers.
    EXPECT_EQ(background.spec(), QColor::Rgb);
    EXPECT_EQ(background.red(), 255);
    EXPECT_EQ(background.green(), 0);
    // A text is no number: the registered default's blue applies.
    EXPECT_EQ(background.blue(), Settings::systemTeal().blue());
}

namespace
{

// Runs the full launched delegate over its three overlay windows, one per offscreen screen. Both
// clocks come from the test support. The tests compare interval start dates with clock.now() and
// move time by advancing monotonic, so the delegate's timing follows these two clocks.
class CloseoutFlow : public ::testing::Test
{
protected:
    SteppedMonotonicClock monotonic;
    std::unique_ptr<AppDelegate> delegate;

    // One second of the interval's clock and the tick that takes it.
    void tick()
    {
        // The first call sees no elapsed time and the second sees one full second. A running
        // countdown of 1000 therefore ends at 999.
        delegate->countdownTick();
        monotonic.advance(1000);
        delegate->countdownTick();
    }
    // The members are constructed before SetUp creates the delegate, and TearDown destroys the
    // delegate before the clocks go.
    FixedClock clock{QDateTime::currentDateTime()};

    void SetUp() override
    {
        // The 25-minute duration is set before the delegate exists, so every fresh interval below
        // starts at 1500 s.
        Settings::shared().setWorkDurationMinutes(25);
        delegate = std::make_unique<AppDelegate>();
        // Launching builds the overlay windows. The test stops here unless there are three.
        delegate->applicationDidFinishLaunching();
        ASSERT_EQ(delegate->views().overlayWindows.size(), 3);
    }
    void TearDown() override
    {
        delegate.reset();
        // This drains events queued while the delegate tore down, before the next test starts.
        QCoreApplication::processEvents();
    }

    QWidget *primary() const { return delegate->views().overlayWindows.at(0)->contentView(); }
    bool showsCloseout(int i) const
    {
        QWidget *content = delegate->views().overlayWindows.at(i)->contentView();
        // The closeout is recognised by its root's object name, since the gradient view and the
        // other screens use different content.
        return content && content->objectName() == QLatin1String("closeoutRoot");
    }
    void expectCloseoutOnEveryWindow() const
    {
        EXPECT_EQ(delegate->state().currentMode, TallywickMode::workLog);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(showsCloseout(i));
            // Only the first window takes the mouse; the others let clicks pass through.
            EXPECT_EQ(delegate->views().overlayWindows.at(i)->ignoresMouseEvents(), i != 0);
            EXPECT_TRUE(delegate->views().overlayWindows.at(i)->isVisible());
        }
        // The status label must live on the first window, where the controls are.
        EXPECT_EQ(delegate->views().closeoutStatusLabel->window(), delegate->views().overlayWindows.at(0));
    }
    void expectGradientOnEveryWindow() const
    {
        for (KeyableWindow *window : delegate->views().overlayWindows) {
            // After leaving the closeout, every window shows the edge gradient again and passes
            // clicks through.
            EXPECT_NE(qobject_cast<EdgeGradientView *>(window->contentView()), nullptr);
            EXPECT_TRUE(window->ignoresMouseEvents());
        }
    }
    void click(const QString &title)
    {
        // Buttons exist only on the primary window, so every click is looked up there.
        QAbstractButton *b = button(primary(), title);
        ASSERT_NE(b, nullptr) << title.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void startBreak()
    {
        // With one second left, a single tick runs the work interval out, which moves the delegate
        // into the break suggestion.
        delegate->stateForTesting().remainingSeconds = 1;
        tick();
        ASSERT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    }
};

} // namespace

TEST_F(CloseoutFlow, ThreeScreensShowTheCloseoutAndOnlyTheFirstTakesTheMouse)
{
    delegate->showWorkLog();
    expectCloseoutOnEveryWindow();
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(delegate->views().overlayWindows.at(i)->contentView()->findChildren<QAbstractButton *>().isEmpty());
    EXPECT_EQ(button(primary(), QStringLiteral("Back to Work"))->window(), delegate->views().overlayWindows.at(0));
}

TEST_F(CloseoutFlow, FromAWorkIntervalAndBackRunningPausedOrByClose)
{
    const struct {
        const char *name;
        bool paused;
        const char *exit;
    } cases[] = {{"running, Back to Work", false, "Back to Work"},
                 {"running, Close", false, "Close"},
                 {"user-paused, Back to Work", true, "Back to Work"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the timer, so it begins from a fresh interval rather than from the
        // last case's closeout.
        delegate->restartTimer();
        delegate->stateForTesting().remainingSeconds = 1000;
        delegate->stateForTesting().isUserPaused = c.paused;
        const std::optional<QDateTime> start = delegate->state().currentIntervalStartDate;

        // Opening the closeout records the mode it came from and the pause flags, then forces a
        // user pause. The status menu shows the paused state.
        delegate->showWorkLog();
        ASSERT_TRUE(delegate->state().workLogPresentationMode);
        EXPECT_EQ(delegate->state().workLogPresentationMode->kind, WorkLogPresentationMode::Kind::passive);
        EXPECT_EQ(delegate->state().workLogPresentationMode->wasUserPaused, c.paused);
        EXPECT_FALSE(delegate->state().workLogPresentationMode->wasSystemPaused);
        EXPECT_EQ(delegate->state().workLogPresentationMode->previousMode, TallywickMode::work);
        EXPECT_TRUE(delegate->state().isUserPaused);
        EXPECT_EQ(delegate->views().statusMenuItem->text(), QStringLiteral("Quillfen: Paused"));
        expectCloseoutOnEveryWindow();
        // The countdown keeps its timer and its seconds while the screen is up.
        ASSERT_NE(delegate->views().countdownTimer, nullptr);
        // While the closeout is up, a full second does not change the 1000 remaining seconds.
        tick();
        EXPECT_EQ(delegate->state().remainingSeconds, 1000);

        // QPointer goes null if the old timer is deleted, so the comparison below never reads a
        // dangling pointer.
        QPointer<QTimer> timerBefore = delegate->views().countdownTimer;
        click(QLatin1String(c.exit));
        // Either exit restores the recorded pause flag, the seconds left and the interval's start
        // date.
        EXPECT_FALSE(delegate->state().workLogPresentationMode);
        EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
        EXPECT_EQ(delegate->state().isUserPaused, c.paused);
        EXPECT_EQ(delegate->state().remainingSeconds, 1000);
        EXPECT_EQ(delegate->state().currentIntervalStartDate, start);
        expectGradientOnEveryWindow();
        // The countdown is started anew.
        ASSERT_NE(delegate->views().countdownTimer, nullptr);
        EXPECT_NE(delegate->views().countdownTimer, timerBefore.data());
        EXPECT_TRUE(delegate->views().countdownTimer->isActive());
        tick();
        // After returning, a running interval loses a second while a user-paused one keeps its
        // 1000.
        EXPECT_EQ(delegate->state().remainingSeconds, c.paused ? 1000 : 999);
    }
}

TEST_F(CloseoutFlow, FromTheBreakSuggestionAndBackTheBreakGoesOn)
{
    startBreak();
    // One second into the break leaves 299, so the break suggestion starts at 300 seconds.
    monotonic.advance(1000);
    delegate->breakTimerTick();
    const int breakLeft = delegate->state().breakRemainingSeconds;
    ASSERT_EQ(breakLeft, 299);
    delegate->showWorkLog();
    expectCloseoutOnEveryWindow();
    monotonic.advance(30'000);
    // The closeout pauses the break, so 30 seconds pass without effect.
    delegate->breakTimerTick(); // paused: nothing
    EXPECT_EQ(delegate->state().breakRemainingSeconds, breakLeft);

    click(QStringLiteral("Back to Work"));
    // Back to Work returns to the break suggestion unpaused, even though the closeout had forced a
    // pause.
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::breakSuggestion);
    EXPECT_FALSE(delegate->state().isUserPaused);
    ASSERT_EQ(delegate->views().breakCountdownLabels.size(), 3);
    for (QLabel *label : delegate->views().breakCountdownLabels)
        EXPECT_EQ(label->text(), QStringLiteral("04:59"));
    EXPECT_NE(button(primary(), QStringLiteral("Success!")), nullptr);
    ASSERT_NE(delegate->views().breakTimer, nullptr);
    monotonic.advance(1000);
    delegate->breakTimerTick();
    // The break resumes counting from where it stopped.
    EXPECT_EQ(delegate->state().breakRemainingSeconds, breakLeft - 1);
}

TEST_F(CloseoutFlow, WorkdayCloseoutTwiceShowsItAgainThenStartsAFreshInterval)
{
    delegate->stateForTesting().remainingSeconds = 900;
    delegate->showWorkLog();
    // The second call stacks on the first. It records the closeout itself as the previous mode,
    // with the forced pause as wasUserPaused.
    delegate->showWorkLog();
    ASSERT_TRUE(delegate->state().workLogPresentationMode);
    EXPECT_TRUE(delegate->state().workLogPresentationMode->wasUserPaused);
    EXPECT_EQ(delegate->state().workLogPresentationMode->previousMode, TallywickMode::workLog);

    // The first Back to Work only returns to the first closeout, still paused.
    click(QStringLiteral("Back to Work"));
    EXPECT_FALSE(delegate->state().workLogPresentationMode);
    EXPECT_TRUE(delegate->state().isUserPaused);
    expectCloseoutOnEveryWindow();

    // The clock is moved 42 seconds, so the start-date check proves the new interval is stamped at
    // the moment of the click.
    clock.advance(42);
    // Leaving the first closeout, whose recorded mode is the closeout itself, starts a fresh
    // 25-minute interval.
    click(QStringLiteral("Back to Work"));
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_FALSE(delegate->state().isUserPaused);
    EXPECT_EQ(delegate->state().remainingSeconds, 25 * 60);
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 25 * 60);
    EXPECT_EQ(delegate->state().currentIntervalStartDate, clock.now());
    expectGradientOnEveryWindow();
}

TEST_F(CloseoutFlow, FinishDayRecordsFromFiveSecondsAndBackToWorkStartsFresh)
{
    // An interval is recorded only from 5 seconds of work, so 4 adds nothing and 5 adds one entry.
    for (const int worked : {4, 5}) {
        SCOPED_TRACE(worked);
        delegate->restartTimer();
        delegate->stateForTesting().currentIntent = QStringLiteral("Write the report");
        delegate->stateForTesting().currentIntervalDoneItems = {QStringLiteral("Outline")};
        // The remaining time is set so the worked time is 1500 minus remaining: 4 or 5 seconds.
        delegate->stateForTesting().remainingSeconds = 25 * 60 - worked;
        delegate->stateForTesting().isUserPaused = true;
        const qsizetype before = WorkLogStore::shared().entries().size();

        delegate->showReadyForNextIntervalScreen();
        // The plan typed on the ready screen becomes the last open workday task when Finish Day is
        // clicked.
        delegate->views().readyPlanField->setText(QStringLiteral("Review the draft"));
        click(QStringLiteral("Finish Day"));
        EXPECT_EQ(WorkLogStore::shared().entries().size(), before + (worked >= 5 ? 1 : 0));
        if (worked >= 5) {
            EXPECT_EQ(WorkLogStore::shared().entries().last().durationSeconds, 5);
        }
        // Whether recorded or not, the interval's capture is gone.
        EXPECT_FALSE(delegate->state().currentIntervalStartDate);
        EXPECT_TRUE(delegate->state().currentIntervalDoneItems.isEmpty());
        EXPECT_EQ(WorkdayTaskStore::shared().openTasks().last().title, QStringLiteral("Review the draft"));
        // Finishing the day tears down both timers and the ready screen's buttons.
        EXPECT_EQ(delegate->views().countdownTimer, nullptr);
        EXPECT_EQ(delegate->views().breakTimer, nullptr);
        EXPECT_TRUE(delegate->views().readyStartNextButtons.isEmpty());
        EXPECT_TRUE(delegate->state().isUserPaused); // left as it was
        ASSERT_TRUE(delegate->state().workLogPresentationMode);
        EXPECT_EQ(delegate->state().workLogPresentationMode->kind, WorkLogPresentationMode::Kind::finishDay);
        expectCloseoutOnEveryWindow();

        // Back to Work starts a fresh unpaused interval but keeps the intent set before the day
        // was finished.
        click(QStringLiteral("Back to Work"));
        EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
        EXPECT_FALSE(delegate->state().isUserPaused);
        EXPECT_FALSE(delegate->state().intervalCompleted);
        EXPECT_EQ(delegate->state().remainingSeconds, 25 * 60);
        EXPECT_EQ(delegate->state().currentIntervalStartDate, clock.now());
        EXPECT_EQ(delegate->state().currentIntent, QStringLiteral("Write the report"));
        ASSERT_NE(delegate->views().countdownTimer, nullptr);
        EXPECT_TRUE(delegate->views().countdownTimer->isActive());
        expectGradientOnEveryWindow();
    }
}

TEST_F(CloseoutFlow, CopyMarkdownOffersExactlyTheCloseoutMarkdownAsPlainText)
{
    // This interval ended 100 seconds before the fixed now, since it started 1600 s back and
    // lasted 1500 s.
    WorkLogStore::shared().addEntry(entry(QStringLiteral("Email"), {}, 1500, true, clock.now().addSecs(-1600)));
    WorkdayTaskStore::shared().addPlanned(QStringLiteral("Plan the week"));
    delegate->stateForTesting().currentIntent = QStringLiteral("Plan the week");
    // The clipboard is pre-filled so the check sees the copy replace the old content.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    delegate->showWorkLog();
    click(QStringLiteral("Copy Markdown"));

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The only format offered is plain text.
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
    // The expectation is built from the same inputs the copy used, so the test checks the wiring
    // rather than the markdown format.
    const QString expected = KanbanCloseoutMarkdown::build(
        KanbanCloseoutMarkdown::inputs(delegate->state().currentIntent, WorkLogStore::shared(),
                                       WorkdayTaskStore::shared(), KanbanControlSettings::shared()));
    EXPECT_EQ(data->text(), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("Plan the week")));
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), QStringLiteral("Markdown copied"));
}

TEST_F(CloseoutFlow, StatusReportsGoToTheStatusLineOnceBuiltElseToTheAlert)
{
    QStringList alerts;
    // The presenter is replaced, so alerts are captured as message|text instead of opening a
    // dialog. It is cleared at the end of the test.
    Alert::setPresenter([&](const QString &message, const QString &text) { alerts << message + u'|' + text; });
    // Before any closeout exists, a report has nowhere to go but the alert, whose message is the
    // app's name.
    delegate->reportStatus(QStringLiteral("Sync first to create a board"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Quillfen|Sync first to create a board")});

    delegate->showWorkLog();
    delegate->reportStatus(QStringLiteral("Joined board abc"));
    // Once the status label exists, reports go to it and no further alert is raised.
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), QStringLiteral("Joined board abc"));
    // A report stays through every build until a newer one replaces it.
    delegate->presentWorkLog();
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), QStringLiteral("Joined board abc"));
    delegate->reportStatus(QStringLiteral("Local board link dropped"));
    delegate->presentWorkLog();
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), QStringLiteral("Local board link dropped"));
    Alert::setPresenter({});
}

TEST(AlertDialog, ShowsQuillfenTheTextAndOneOkButtonAndWaits)
{
    QString message, informative;
    QStringList buttons;
    bool wasModal = false;
    QTimer poll;
    // Alert::show blocks in the modal box's event loop. This timer keeps firing inside that loop,
    // reads the box once it is active, and clicks its first button. Without the click, show would
    // never return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        wasModal = box->isModal();
        message = box->text();
        informative = box->informativeText();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        box->buttons().value(0)->click();
    });
    // The timer polls every 20 ms until the box appears, then stops itself.
    poll.start(20);
    Alert::show(QStringLiteral("Sync first to create a board"));
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(message, QStringLiteral("Quillfen"));
    EXPECT_EQ(informative, QStringLiteral("Sync first to create a board"));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

TEST(CloseoutText, PanelTimesReadAsTheCloseoutMarkdownWritesThem)
{
    QList<WorkdayTask> tasks;
    QStringList expected;
    // Starting at 30 seconds past midnight gives every time a seconds part the formatter must
    // handle.
    const QDateTime start(QDate::currentDate(), QTime(0, 0, 30));
    // Stepping by 7 minutes from 0 to 1435 gives 206 tasks spread across the day, the last stopped
    // at 23:55:30.
    for (int minutes = 0; minutes < 24 * 60; minutes += 7) {
        WorkdayTask task{QUuid::createUuid(), QStringLiteral("T"), start, {}, start.addSecs(minutes * 60), {}};
        tasks << task;
        expected << QStringLiteral("T\n  stopped ") + KanbanCloseoutMarkdown::clockTime(*task.stoppedAt);
    }
    // Each block must read exactly as the markdown's clockTime writes the same stopped time.
    EXPECT_EQ(WorkLogViewBuilder::stoppedPreview(tasks), expected.join(QStringLiteral("\n\n")));
}

TEST_F(CloseoutFlow, WorkdayCloseoutOverAFinishedDayRemembersTheCloseoutItself)
{
    delegate->showReadyForNextIntervalScreen();
    click(QStringLiteral("Finish Day"));
    ASSERT_EQ(delegate->state().workLogPresentationMode->kind, WorkLogPresentationMode::Kind::finishDay);
    // A workday closeout over a finished day records a passive closeout. Its previous mode is the
    // closeout itself, with no user pause.
    delegate->showWorkLog();
    ASSERT_TRUE(delegate->state().workLogPresentationMode);
    EXPECT_EQ(delegate->state().workLogPresentationMode->kind, WorkLogPresentationMode::Kind::passive);
    EXPECT_FALSE(delegate->state().workLogPresentationMode->wasUserPaused);
    EXPECT_EQ(delegate->state().workLogPresentationMode->previousMode, TallywickMode::workLog);

    // Back into the closeout (no countdown started there), then a fresh interval.
    click(QStringLiteral("Close"));
    expectCloseoutOnEveryWindow();
    EXPECT_FALSE(delegate->state().workLogPresentationMode);
    EXPECT_EQ(delegate->views().countdownTimer, nullptr);
    // Closing that closeout starts a fresh 25-minute interval with a countdown timer.
    click(QStringLiteral("Close"));
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_EQ(delegate->state().remainingSeconds, 25 * 60);
    ASSERT_NE(delegate->views().countdownTimer, nullptr);
}
