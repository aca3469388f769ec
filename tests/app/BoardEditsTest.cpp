// What the board sync must never lose: task edits the server has not taken,
// a joining device's tasks, tasks closed on earlier days, the stores against
// a web page, the break screens, the closeout screen's inputs, a dropped
// board and the work log's retention. A delegate against a real board server
// on 127.0.0.1 that fails on demand; the other device is a board client of
// its own with its own defaults. Board timer at 300 ms (QUILLFEN_TEST_BOARD_PERIOD_MS).
#include "BoardServer.h"

#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanBoardSyncTasks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace
{

const QUuid otherDevice("{0B3C2F6E-8D1A-4E55-9C7B-1A2B3C4D5E6F}");

QString idNote(const QUuid &id)
{
    return KanbanCardMetadata::note(u"id", id);
}

class BoardEdits : public ::testing::Test
{
protected:
    BoardServer server;
    std::unique_ptr<AppDelegate> delegate;
    Alert::Presenter previousPresenter;

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        previousPresenter = Alert::setPresenter([](const QString &, const QString &) {});
        Settings::shared().setWorkDurationMinutes(25);
    }
    void TearDown() override
    {
        delegate.reset();
        QCoreApplication::processEvents();
        Alert::setPresenter(previousPresenter);
        KanbanBoardSyncTasks::setLimitsForTesting(std::nullopt);
    }

    QUrl base() const { return QUrl(QString::fromStdString(server.baseURL())); }
    void join(const QString &key)
    {
        KanbanSyncSettings::shared().setBaseURL(base());
        UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, key);
    }
    // A delegate without its timer and launch pull; the test says when to sync.
    void makeDelegate() { delegate = std::make_unique<AppDelegate>(); }
    // Launched, with its windows, its timer stopped and the launch's syncs over.
    void launch()
    {
        makeDelegate();
        delegate->applicationDidFinishLaunching();
        delegate->views().kanbanSyncTimer->stop();
        QTest::qWait(200);
        settle();
    }
    void pull(bool refresh = false)
    {
        delegate->pullKanbanBoardInBackground(refresh, false);
        ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    }
    void push()
    {
        delegate->pushKanbanBoardInBackground();
        ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }));
    }
    // The syncs a pull set off (a push of the changes not yet taken) are over.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] {
            return !delegate->boardSync().flags().isPullingKanbanBoard &&
                   !delegate->boardSync().flags().isPushingKanbanBoard;
        }));
    }
    static WorkdayTaskStore &tasks() { return WorkdayTaskStore::shared(); }
    static std::optional<WorkdayTask> taskTitled(const QString &title)
    {
        for (const WorkdayTask &t : tasks().tasks())
            if (t.title == title)
                return t;
        return std::nullopt;
    }
    std::string board() const { return server.board("team").value_or(std::string()); }
    static std::string rendered(const QList<KanbanCard> &doing, const QList<KanbanCard> &done = {},
                                const std::optional<KanbanControlState> &control = {})
    {
        return KanbanWorkdayMarkdown::render("Team", doing, done, {}, control).toStdString();
    }
    size_t count(const std::string &method) const
    {
        size_t n = 0;
        for (const auto &r : server.requests())
            n += r.method == method;
        return n;
    }
};

} // namespace

// The server fails while the user adds a task and completes another; once it
// is back, the next pull keeps both changes and pushes them.
TEST_F(BoardEdits, ChangesMadeWhileTheServerFailsAreKeptByTheNextPullAndPushed)
{
    const QUuid open = QUuid::createUuid(), toComplete = QUuid::createUuid();
    server.putBoard("team", rendered({{"Stays open", {idNote(open)}}, {"To complete", {idNote(toComplete)}}}));
    join("team");
    makeDelegate();
    pull();
    ASSERT_TRUE(taskTitled("To complete"));
    EXPECT_FALSE(tasks().hasPendingPush());

    server.setBehaviour({.answer = BoardServer::Answer::status, .status = 500, .body = "down"});
    tasks().addPlanned("Added while down");
    tasks().setCompleted(toComplete, true);
    push();
    pull();
    server.setBehaviour({});
    server.clearRequests();
    pull();
    settle();
    ASSERT_TRUE(taskTitled("Added while down"));
    ASSERT_TRUE(taskTitled("To complete"));
    EXPECT_TRUE(taskTitled("To complete")->isCompleted());
    EXPECT_TRUE(taskTitled("Stays open")->isOpen());
    // Pushed by the pull, and no longer marked once the push went through.
    EXPECT_EQ(count("PUT"), 1u);
    const KanbanBoardSnapshot onServer = KanbanWorkdayMarkdown::parse(QString::fromStdString(board()));
    ASSERT_EQ(onServer.done.size(), 1);
    EXPECT_EQ(onServer.done[0].title, "To complete");
    EXPECT_NE(board().find("Added while down"), std::string::npos);
    EXPECT_FALSE(tasks().hasPendingPush());
    pull();
    EXPECT_EQ(tasks().openTasks().size(), 2);
}

// A reply that trickles in holds the sync no longer than the deadline, and
// the edit it carried waits for the next push.
TEST_F(BoardEdits, ATrickledReplyFailsAtTheDeadlineAndTheEditStaysPending)
{
    server.putBoard("team", rendered({{"On the board", {idNote(QUuid::createUuid())}}}));
    join("team");
    makeDelegate();
    pull();
    auto *label = new QLabel;
    const std::unique_ptr<QLabel> owned(label);
    delegate->viewsForTesting().closeoutStatusLabel = label;
    KanbanBoardSyncTasks::setLimitsForTesting(KanbanBoardSync::Limits{.timeoutMs = 1200, .maxReplyBytes = 1 << 20});
    tasks().addPlanned("Added meanwhile");
    for (const std::string method : {"GET", "PUT"}) {
        SCOPED_TRACE(method);
        server.setBehaviour({.answer = BoardServer::Answer::trickle, .delayMs = 100, .method = method});
        QElapsedTimer took;
        took.start();
        push();
        EXPECT_LT(took.elapsed(), 6000);
        EXPECT_EQ(label->text(), "Board update failed: The request timed out after 1.2 seconds");
        EXPECT_TRUE(tasks().hasPendingPush());
    }
    server.setBehaviour({});
    pull();
    settle();
    EXPECT_NE(board().find("Added meanwhile"), std::string::npos);
    EXPECT_FALSE(tasks().hasPendingPush());
}

// A fresh board that a server exports as its title alone is an empty board.
TEST_F(BoardEdits, ABoardOfATitleAloneTakesTheEdits)
{
    server.putBoard("team", "# Team\n");
    join("team");
    makeDelegate();
    tasks().addPlanned("First task");
    pull();
    settle();
    EXPECT_NE(board().find("First task"), std::string::npos);
    EXPECT_FALSE(tasks().hasPendingPush());
    ASSERT_TRUE(taskTitled("First task"));
}

// A pull that began before a push succeeded brings an older board: it does
// not take back what that push carried.
TEST_F(BoardEdits, APullOlderThanASuccessfulPushDoesNotUndoIt)
{
    server.putBoard("team", rendered({}));
    join("team");
    makeDelegate();
    tasks().addPlanned("Pushed meanwhile");
    server.setBehaviour({.answer = BoardServer::Answer::slowReply, .delayMs = 700, .method = "GET"});
    delegate->pullKanbanBoardInBackground(false, false);
    ASSERT_TRUE(waitUntil([&] { return count("GET") == 1; }));
    server.setBehaviour({});
    push();
    ASSERT_TRUE(board().find("Pushed meanwhile") != std::string::npos);
    ASSERT_TRUE(delegate->boardSync().flags().isPullingKanbanBoard);
    // Marked until a pull begun after the push reads the board back.
    EXPECT_TRUE(tasks().hasPendingPush());
    settle();
    EXPECT_TRUE(taskTitled("Pushed meanwhile"));
    EXPECT_FALSE(tasks().hasPendingPush());
}

// The other device exported before this one's push and replaces the board
// after it: with ETags its replace is refused and merged again, so this
// device's task stays on the board and in its store.
TEST_F(BoardEdits, AStaleReplaceOfTheOtherDeviceDoesNotDeleteThisDevicesTask)
{
    server.setETags(true);
    server.putBoard("team", rendered({}));
    join("team");
    makeDelegate();
    tasks().addPlanned("From this device");

    QTemporaryDir otherHome;
    UserDefaults otherDefaults(otherHome.filePath("defaults.sqlite3"));
    KanbanSyncSettings otherSettings(otherDefaults);
    otherSettings.setBaseURL(base());
    otherDefaults.setString(KanbanSyncSettings::boardKeyKey, "team");
    int puts = 0;
    server.setBehaviourChooser([&](const std::string &method) {
        // The other device's replace arrives first and waits there.
        if (method == "PUT" && ++puts == 1)
            return BoardServer::Behaviour{.answer = BoardServer::Answer::slow, .delayMs = 800};
        return BoardServer::Behaviour{};
    });
    std::optional<bool> otherOK;
    std::thread other([&] {
        KanbanBoardSync client(otherSettings);
        otherOK = client.syncResult(QString::fromStdString(rendered({{"From the other device", {}}}))).ok();
    });
    ASSERT_TRUE(waitUntil([&] { return count("PUT") == 1; }));
    push();
    other.join();
    server.setBehaviourChooser({});
    EXPECT_EQ(otherOK, true);
    // The read-back of this device's push, then a pull after the other's replace.
    settle();
    pull();
    settle();
    EXPECT_NE(board().find("From this device"), std::string::npos);
    EXPECT_NE(board().find("From the other device"), std::string::npos);
    EXPECT_TRUE(taskTitled("From this device"));
    EXPECT_TRUE(taskTitled("From the other device"));
}

TEST_F(BoardEdits, JoiningABoardKeepsTheDevicesOwnTasksAndPushesThem)
{
    for (const char *title : {"Mine one", "Mine two", "Mine three"})
        tasks().addPlanned(title);
    // Pushed long ago to a board of its own: no marks left.
    tasks().confirmPushed(tasks().tasks(), Clock::now().toLocalTime().date());
    server.putBoard("team", rendered({{"Theirs", {}}}));
    launch();
    delegate->showWorkLog();
    delegate->views().kanbanBaseURLField->setText(base().toString());
    delegate->views().kanbanBoardKeyField->setText("team");
    delegate->joinKanbanBoard();
    settle();
    ASSERT_TRUE(waitUntil([&] { return board().find("Mine three") != std::string::npos; }));
    settle();
    QStringList titles;
    for (const WorkdayTask &t : tasks().openTasks())
        titles << t.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Mine one", "Mine three", "Mine two", "Theirs"}));
    for (const char *title : {"Mine one", "Mine two", "Theirs"})
        EXPECT_NE(board().find(title), std::string::npos) << title;
}

// A title comes back on a later day for another task.
TEST_F(BoardEdits, TasksClosedOnEarlierDaysAreNotTakenForANewCardOfTheSameTitle)
{
    FixedClock clock(Clock::now().addDays(-3));
    const auto email = tasks().addDone("Email");
    clock.advance(2 * 86'400);
    const auto standup = tasks().addDone("Standup");
    clock.advance(86'400);
    tasks().confirmPushed(tasks().tasks(), clock.now().addDays(-1).toLocalTime().date());
    tasks().confirmPushed(tasks().tasks(), clock.now().addDays(-3).toLocalTime().date());
    ASSERT_FALSE(tasks().hasPendingPush());
    server.putBoard("team", rendered({{"Standup", {idNote(QUuid::createUuid())}}},
                                     {{"Email", {"Completed at 9:00 AM", idNote(QUuid::createUuid())}}}));
    join("team");
    makeDelegate();
    pull();
    ASSERT_EQ(tasks().tasks().size(), 4);
    EXPECT_EQ(tasks().tasks()[0].id, email->id);
    EXPECT_EQ(tasks().tasks()[0].completedAt, email->completedAt);
    EXPECT_EQ(tasks().tasks()[1].id, standup->id);
    EXPECT_EQ(tasks().tasks()[1].completedAt, standup->completedAt);
    EXPECT_EQ(tasks().openTasks().size(), 1);
    EXPECT_EQ(tasks().completedToday().size(), 1);
}

TEST_F(BoardEdits, ALoginPageServedAsTheBoardLeavesTheTasksAndSaysWhy)
{
    QList<KanbanCard> cards;
    for (int i = 0; i < 30; ++i)
        cards.append({QStringLiteral("Task %1").arg(i), {}});
    server.putBoard("team", rendered(cards));
    join("team");
    makeDelegate();
    pull();
    ASSERT_EQ(tasks().openTasks().size(), 30);
    auto *label = new QLabel;
    const std::unique_ptr<QLabel> owned(label);
    delegate->viewsForTesting().closeoutStatusLabel = label;
    const std::string page = "<!doctype html><style>\n  #login {\n    margin: 0;\n  }\n</style><form>Sign in</form>\n";
    struct Case {
        std::string contentType;
        QString status;
    };
    for (const Case &c :
         {Case{"text/html; charset=utf-8", "Board pull failed: The server sent a web page, not the board"},
          Case{"text/markdown", "Board pull failed: The server sent a web page, not the board"}}) {
        server.setBehaviour(
            {.answer = BoardServer::Answer::status, .status = 200, .body = page, .contentType = c.contentType});
        pull();
        EXPECT_EQ(tasks().openTasks().size(), 30);
        EXPECT_EQ(label->text(), c.status);
    }
}

// The other device's last heartbeat described an interval that has ended
// since: whatever this device shows, at launch and after a join too, it
// stays where it is and keeps its own interval.
TEST_F(BoardEdits, AStateOfAnIntervalThatHasRunOutTakesOverNoDevice)
{
    const QDateTime now = Clock::now();
    KanbanControlState over;
    over.id = QUuid::createUuid();
    over.deviceID = otherDevice;
    over.issuedAt = now.addSecs(-20);
    over.cycleStartedAt = now.addSecs(-1500 - 20);
    over.workDurationSeconds = 1500;
    over.remainingSeconds = 0;
    // Already on the board at launch.
    server.putBoard("team", rendered({{"A task of the other device", {}}}, {}, over));
    join("team");
    launch();
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_GT(delegate->state().remainingSeconds, 1400);
    delegate->boardForTesting().suppressRuntimeStatePushUntil.reset();
    for (const TallywickMode mode : {TallywickMode::readyForNextInterval, TallywickMode::breakSuggestion,
                                     TallywickMode::work, TallywickMode::workLog}) {
        SCOPED_TRACE(int(mode));
        delegate->stateForTesting().currentMode = mode;
        delegate->stateForTesting().remainingSeconds = 700;
        over.id = QUuid::createUuid();
        server.putBoard("team", rendered({{"A task of the other device", {}}}, {}, over));
        pull();
        EXPECT_EQ(delegate->state().currentMode, mode);
        EXPECT_EQ(delegate->state().remainingSeconds, 700);
        EXPECT_TRUE(KanbanControlSettings::shared().hasApplied(over));
        EXPECT_FALSE(delegate->boardSync().flags().suppressRuntimeStatePushUntil);
    }
    // Right after "Join Board" the closeout screen's return keeps the interval.
    delegate->stateForTesting().currentMode = TallywickMode::work;
    delegate->showWorkLog();
    over.id = QUuid::createUuid();
    server.putBoard("other", rendered({}, {}, over));
    delegate->views().kanbanBaseURLField->setText(base().toString());
    delegate->views().kanbanBoardKeyField->setText("other");
    delegate->joinKanbanBoard();
    settle();
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::workLog);
    EXPECT_FALSE(delegate->state().intervalCompleted);

    // An interval with time left still brings this device back to work.
    KanbanControlState running = over;
    running.id = QUuid::createUuid();
    running.cycleStartedAt = now.addSecs(-100);
    server.putBoard("other", rendered({}, {}, running));
    pull();
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 1500);
}

// The user types into the closeout screen's inputs while pulls come in.
TEST_F(BoardEdits, APullOnTheCloseoutScreenLeavesTheInputsAndTheFocusAlone)
{
    server.putBoard("team", rendered({{"First remote task", {}}}));
    join("team");
    launch();
    delegate->showWorkLog();
    settle();
    // Weak: a rebuilt screen would delete them.
    const QPointer<QLineEdit> url = delegate->views().kanbanBaseURLField;
    const QPointer<QLineEdit> key = delegate->views().kanbanBoardKeyField;
    ASSERT_TRUE(url && key);
    url->selectAll();
    QTest::keyClicks(url, "https://other.example");
    key->setFocus();
    key->selectAll();
    QTest::keyClicks(key, "newboard");
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == key; }));

    server.putBoard("team", rendered({{"First remote task", {}}, {"Second remote task", {}}}));
    delegate->views().kanbanSyncTimer->start();
    ASSERT_TRUE(waitUntil([&] { return tasks().openTasks().size() == 2; }));
    settle();
    QWidget *root = delegate->views().overlayWindows[0]->contentView();
    auto *doing = root->findChild<QWidget *>("doingPanel")->findChild<QPlainTextEdit *>();
    ASSERT_TRUE(waitUntil([&] { return doing->toPlainText().contains("Second remote task"); }));
    ASSERT_TRUE(url && key);
    EXPECT_EQ(delegate->views().kanbanBaseURLField, url);
    EXPECT_EQ(url->text(), "https://other.example");
    EXPECT_EQ(key->text(), "newboard");
    EXPECT_EQ(QApplication::focusWidget(), key);
    delegate->views().kanbanSyncTimer->stop();
    settle();

    // "Pull Now" still reports; a later join joins the board typed in.
    delegate->pullWorkdayBoard();
    ASSERT_TRUE(waitUntil([&] { return delegate->views().closeoutStatusLabel->text() == "Board pulled"; }));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text(), "newboard");
}

// The user drops the board while a push to it is under way.
TEST_F(BoardEdits, ADropWinsOverTheReplyOfAPushUnderWay)
{
    server.putBoard("team", rendered({{"Remote task", {}}}));
    join("team");
    launch();
    delegate->showWorkLog();
    settle();
    tasks().addPlanned("Local task");
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 600, .method = "PUT"});
    delegate->pushKanbanBoardInBackground();
    ASSERT_TRUE(waitUntil([&] { return count("PUT") == 1; }));
    delegate->resetKanbanBoard();
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), "Local board link dropped");
    settle();
    EXPECT_FALSE(UserDefaults::standard().string(KanbanSyncSettings::boardKeyKey));
    EXPECT_FALSE(KanbanSyncSettings::shared().boardURL());
    EXPECT_EQ(KanbanSyncSettings::shared().baseURL(), base());
    // Its board is not taken either: the local task is still waiting for a push.
    EXPECT_TRUE(tasks().hasPendingPush());
}

TEST_F(BoardEdits, IntervalsOlderThanTheWorkLogsRetentionAreNotTakenIn)
{
    const auto entryCard = [](const QString &title, const QDateTime &start) {
        return KanbanCard{title,
                          {"25m completed at 9:05 AM", KanbanCardMetadata::note(u"entry-id", QUuid::createUuid()),
                           KanbanCardMetadata::note(u"entry-date", start),
                           KanbanCardMetadata::entryDurationSecondsNote(1500)}};
    };
    const QDateTime now = Clock::now();
    server.putBoard("team", rendered({}, {entryCard("Eight days ago", now.addDays(-8)),
                                          entryCard("Six days ago", now.addDays(-6))}));
    join("team");
    makeDelegate();
    for (int again = 0; again < 2; ++again)
        pull();
    ASSERT_EQ(WorkLogStore::shared().entries().size(), 1);
    EXPECT_EQ(WorkLogStore::shared().entries()[0].intent, "Six days ago");
}
