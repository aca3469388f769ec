// The delegate's board traffic against a real board server on 127.0.0.1:
// pulls, pushes, the board timer, the heartbeat, remote resume and the board
// actions. The suite runs with a 300 ms board timer (QUILLFEN_TEST_BOARD_PERIOD_MS).
#include "BoardServer.h"

#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "platform/gui/StatusItem.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardSyncTasks.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// Drives a real AppDelegate against a local BoardServer and checks what its board traffic does to
// the shared stores, settings, sync flags and status texts. Each test either launches the
// delegate, which starts the board timer and the launch pull and heartbeat, or only constructs it
// so that nothing runs unless the test asks. Outcomes are read from the server's recorded
// requests, the delegate's sync flags, a closeout status label that the fixture hands in, and the
// alerts collected by the fixture's presenter. waitUntil keeps events flowing while background
// requests finish, so most checks come after a wait on the flags or on request counts.
const QUuid otherDevice("{0B3C2F6E-8D1A-4E55-9C7B-1A2B3C4D5E6F}");

// A stand-in xdg-open first on PATH while it lives: it notes the addresses
// that the delegate hands to the desktop.
class UrlRecorder
{
public:
    // PATH is saved before anything is prepended so that the destructor can put back exactly the
    // value the test started with.
    UrlRecorder() : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath("xdg-open"));
        script.open(QIODevice::WriteOnly);
        // The script appends its first argument, verbatim and followed by a newline, to the
        // "opened" file, so each call the delegate makes adds one line.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_dir.filePath("opened")) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending the temporary directory means this script is found before any system xdg-open
        // for as long as the recorder lives.
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ":" + m_path);
    }
    ~UrlRecorder() { qputenv("PATH", m_path); }
    // Reads the log back as URLs. If nothing has been opened yet the file does not exist and the
    // list is empty. The empty piece after the final newline is skipped.
    QList<QUrl> opened() const
    {
        QFile file(m_dir.filePath("opened"));
        QList<QUrl> urls;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    urls << QUrl::fromEncoded(line);
        return urls;
    }

private:
    // Removing the directory with the recorder also deletes the script and its log.
    QTemporaryDir m_dir;
    QByteArray m_path;
};

class BoardSync : public ::testing::Test
{
protected:
    // Each test gets its own server, so boards and recorded requests never carry over from one
    // test to the next.
    BoardServer server;
    std::unique_ptr<AppDelegate> delegate;
    QStringList alerts;
    // Holds the presenter that was active before SetUp, so TearDown can restore it.
    Alert::Presenter previousPresenter;

    // An ASSERT here ends the test before it runs if the server cannot start. The presenter joins
    // message and text with " | ", which is why the alert checks read "Quillfen | …". Twenty-five
    // minutes gives the 1500 s work duration that several tests expect.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        previousPresenter = Alert::setPresenter(
            [this](const QString &message, const QString &text) { alerts << message + QStringLiteral(" | ") + text; });
        Settings::shared().setWorkDurationMinutes(25);
    }
    // The delegate is destroyed first, and pending events are then processed while this fixture's
    // presenter is still installed. Only after that are the presenter, the sync limits and the
    // clock source put back.
    void TearDown() override
    {
        delegate.reset();
        QCoreApplication::processEvents();
        Alert::setPresenter(previousPresenter);
        KanbanBoardSyncTasks::setLimitsForTesting(std::nullopt);
        Clock::setSourceForTesting({});
    }

    QUrl base() const { return QUrl(QString::fromStdString(server.baseURL())); }
    // Writes a base URL and a board key straight into the settings, as if the user had joined. No
    // request is sent.
    void join(const QString &key)
    {
        KanbanSyncSettings::shared().setBaseURL(base());
        UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, key);
    }
    static QString storedKey()
    {
        // A key that was never stored reads as an empty string, so the tests can compare against
        // "".
        return UserDefaults::standard().string(KanbanSyncSettings::boardKeyKey).value_or(QString());
    }
    void launch()
    {
        delegate = std::make_unique<AppDelegate>();
        // Launching starts the board timer and the launch pull, unlike makeDelegate.
        delegate->applicationDidFinishLaunching();
    }
    // The launch's pull and heartbeat (80 ms after it here) are over.
    void settleAfterLaunch()
    {
        // The 600 ms floor gives the heartbeat that follows launch time to start. Without it, both
        // flags could read idle before that push has begun.
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(waitUntil([&] {
            return since.elapsed() > 600 && !delegate->boardSync().flags().isPullingKanbanBoard &&
                   !delegate->boardSync().flags().isPushingKanbanBoard;
        }));
    }
    // A delegate that has not launched: no timer, no launch pull.
    void makeDelegate() { delegate = std::make_unique<AppDelegate>(); }
    // The label belongs to the fixture's labels vector, not to the delegate. Its starting text
    // "old" lets a test see that no report was written.
    QLabel *giveStatusLabel()
    {
        auto *label = new QLabel(QStringLiteral("old"));
        label->setParent(nullptr);
        labels.emplace_back(label);
        delegate->viewsForTesting().closeoutStatusLabel = label;
        return label;
    }
    // The fixture owns these fields too, for the same reason as the status label.
    QLineEdit *field(const QString &text)
    {
        auto *edit = new QLineEdit(text);
        edits.emplace_back(edit);
        return edit;
    }
    // Counts recorded requests by HTTP method. For example, two PUTs and one GET give count("PUT")
    // == 2.
    size_t count(const std::string &method) const
    {
        size_t n = 0;
        for (const auto &r : server.requests())
            n += r.method == method;
        return n;
    }
    // Renders a board named Team with one card per title and, if given, an embedded control state.
    // A pull of this board therefore brings in both tasks and a remote control.
    static std::string remoteBoard(const QStringList &doing, const std::optional<KanbanControlState> &control = {})
    {
        QList<KanbanCard> cards;
        for (const QString &title : doing)
            cards.append({title, {}});
        return KanbanWorkdayMarkdown::render("Team", cards, {}, {}, control).toStdString();
    }
    // Builds a control state from otherDevice with a fresh id, so the delegate treats it as
    // remote. A fractional cycle start is turned into milliseconds, for example 1000.7 s becomes
    // 1'000'700 ms before Clock::now(). With no cycle start, cycleStartedAt stays unset.
    static KanbanControlState foreignState(qint64 issuedSecondsAgo, bool paused, qint64 work, qint64 remaining,
                                           std::optional<double> cycleStartSecondsAgo = {})
    {
        const QDateTime now = Clock::now();
        KanbanControlState s;
        s.id = QUuid::createUuid();
        s.deviceID = otherDevice;
        s.issuedAt = now.addSecs(-issuedSecondsAgo);
        if (cycleStartSecondsAgo)
            s.cycleStartedAt = now.addMSecs(-qint64(*cycleStartSecondsAgo * 1000));
        s.workDurationSeconds = work;
        s.remainingSeconds = remaining;
        s.paused = paused;
        return s;
    }
    QStringList taskTitles() const
    {
        QStringList titles;
        for (const auto &t : WorkdayTaskStore::shared().openTasks())
            titles << t.title;
        return titles;
    }

    // Because TearDown resets the delegate first, these widgets, which the delegate points at, are
    // destroyed only after it is gone.
    std::vector<std::unique_ptr<QLabel>> labels;
    std::vector<std::unique_ptr<QLineEdit>> edits;
};

} // namespace

TEST_F(BoardSync, APullAppliesTheBoardAndAPullDuringAPullIsDropped)
{
    server.putBoard("team", remoteBoard({"Remote task"}));
    join("team");
    makeDelegate();
    QLabel *label = giveStatusLabel();
    // The slow answer holds the first GET for 800 ms, so the second call arrives while
    // isPullingKanbanBoard is still set.
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 800});
    delegate->pullKanbanBoardInBackground(false, false);
    EXPECT_TRUE(delegate->boardSync().flags().isPullingKanbanBoard);
    // This call differs from the first only in its second argument. It is dropped as a whole: no
    // second GET is sent and nothing is written to the label.
    delegate->pullKanbanBoardInBackground(false, true);
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    EXPECT_EQ(count("GET"), 1u);
    EXPECT_EQ(taskTitles(), QStringList({"Remote task"}));
    // The dropped pull's report never comes.
    EXPECT_EQ(label->text(), "old");

    // Clearing the behaviour restores normal answers. In workLog mode the closeout label shows the
    // pull's report.
    server.setBehaviour({});
    delegate->stateForTesting().currentMode = TallywickMode::workLog;
    delegate->pullKanbanBoardInBackground(true, true);
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), "Board pulled");
}

TEST_F(BoardSync, ABrokenReplyLeavesStoresIntervalAndSettingsAloneAndSaysWhy)
{
    server.putBoard("team", remoteBoard({"Remote task"}));
    join("team");
    launch();
    // Stopping the timer means that only the explicit pulls and pushes below reach the server.
    delegate->views().kanbanSyncTimer->stop();
    settleAfterLaunch();
    ASSERT_EQ(taskTitles().size(), 1);
    // The 1.5 s timeout and the 1 << 20 byte cap are where the texts "1.5 seconds" and "larger
    // than 1 MB" come from. The huge case sends 4 << 20 bytes, four times the cap.
    KanbanBoardSyncTasks::setLimitsForTesting(KanbanBoardSync::Limits{.timeoutMs = 1500, .maxReplyBytes = 1 << 20});
    QLabel *label = giveStatusLabel();
    // A second server with a different board would make a followed redirect visible, because
    // "Another host's task" would then appear in the stores.
    BoardServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.putBoard("team", remoteBoard({"Another host's task"}));
    // This snapshot of tasks, log size, key, board URL, timer duration and interval start must
    // come through every broken reply unchanged.
    const auto before = std::tuple(taskTitles(), WorkLogStore::shared().entries().size(), storedKey(),
                                   KanbanSyncSettings::shared().boardURL(), delegate->state().activeWorkTimerDuration,
                                   delegate->state().currentIntervalStartDate);
    struct Case {
        BoardServer::Behaviour behaviour;
        QString pullText;
    };
    // The status body has two lines, but only the first one appears in the report. In the trickle
    // case the reply keeps dribbling past the 1.5 s timeout.
    const Case cases[] = {
        {{.answer = BoardServer::Answer::status, .status = 500, .body = "Server on fire\nat line 3"},
         "Board pull failed: The server answered with status 500: Server on fire"},
        {{.answer = BoardServer::Answer::garbage}, "Board pull failed: The server sent a web page, not the board"},
        {{.answer = BoardServer::Answer::huge, .hugeBytes = 4 << 20},
         "Board pull failed: The server's reply is larger than 1 MB"},
        {{.answer = BoardServer::Answer::nonUtf8}, "Board pull failed: The server's reply could not be read"},
        {{.answer = BoardServer::Answer::redirect, .location = elsewhere.baseURL() + "/board/team/export"},
         QStringLiteral("Board pull failed: The server redirected the request elsewhere (%1); it was not followed")
             .arg(QString::fromStdString(elsewhere.baseURL()))},
        {{.answer = BoardServer::Answer::trickle, .delayMs = 100},
         "Board pull failed: The request timed out after 1.5 seconds"},
    };
    for (const Case &c : cases) {
        server.setBehaviour(c.behaviour);
        delegate->pullKanbanBoardInBackground(false, false);
        ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
        if (!c.pullText.isEmpty()) {
            EXPECT_EQ(label->text(), c.pullText);
        }
        // A push against the same broken behaviour must also fail with an "update failed" text and
        // leave the snapshot untouched.
        delegate->pushKanbanBoardInBackground();
        ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }));
        EXPECT_TRUE(label->text().startsWith("Board update failed: ")) << label->text().toStdString();
        EXPECT_EQ(std::tuple(taskTitles(), WorkLogStore::shared().entries().size(), storedKey(),
                             KanbanSyncSettings::shared().boardURL(), delegate->state().activeWorkTimerDuration,
                             delegate->state().currentIntervalStartDate),
                  before);
    }
}

TEST_F(BoardSync, TheCountdownGoesOnWhileTheServerIsSilent)
{
    server.putBoard("team", remoteBoard({}));
    join("team");
    launch();
    // The timer is stopped so that the only outstanding request is the push below.
    delegate->views().kanbanSyncTimer->stop();
    settleAfterLaunch();
    server.setBehaviour({.answer = BoardServer::Answer::silent});
    delegate->pushKanbanBoardInBackground();
    // The remaining time must drop by at least 3 s while the silent server holds the push open.
    // This shows that the countdown does not wait for the request.
    const int start = delegate->state().remainingSeconds;
    ASSERT_TRUE(waitUntil([&] { return delegate->state().remainingSeconds <= start - 3; }, 15000));
    EXPECT_TRUE(delegate->boardSync().flags().isPushingKanbanBoard);
    server.setBehaviour({});
    // Once answers are normal again, the pending push must end within 20 s.
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }, 20000));
}

TEST_F(BoardSync, PushesAskedForDuringAPushGiveOneFollowUpKeptAcrossAFailure)
{
    server.putBoard("team", remoteBoard({}));
    join("team");
    makeDelegate();
    QLabel *label = giveStatusLabel();
    // Only PUTs are slowed, by 600 ms, so the task below is added while the first push is in
    // flight.
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 600, .method = "PUT"});
    delegate->pushKanbanBoardInBackground();
    WorkdayTaskStore::shared().addPlanned("Added during the push");
    // Three more requests during that push collapse into the single
    // needsKanbanPushAfterCurrentPush flag.
    for (int i = 0; i < 3; ++i)
        delegate->pushKanbanBoardInBackground();
    EXPECT_TRUE(delegate->boardSync().flags().needsKanbanPushAfterCurrentPush);
    // The expected total is one push plus one follow-up, two PUTs in all. The next wait gives a
    // third PUT up to 1.5 s to appear, and none may.
    ASSERT_TRUE(waitUntil([&] { return count("PUT") == 2 && !delegate->boardSync().flags().isPushingKanbanBoard; }));
    waitUntil([&] { return count("PUT") > 2; }, 1500);
    EXPECT_EQ(count("PUT"), 2u);
    const auto requests = server.requests();
    const auto lastPut =
        std::find_if(requests.rbegin(), requests.rend(), [](const auto &r) { return r.method == "PUT"; });
    ASSERT_NE(lastPut, requests.rend());
    // The follow-up reads the stores after the first push ends, so its body carries the task added
    // meanwhile.
    EXPECT_NE(lastPut->body.find("Added during the push"), std::string::npos);
    // The first push's board did not undo the task added meanwhile.
    EXPECT_EQ(taskTitles(), QStringList({"Added during the push"}));
    EXPECT_EQ(label->text(), "Board updated");

    // A push asked for during a failing push waits for the next success.
    server.clearRequests();
    // PUTs now fail with 503. The second call below only sets the follow-up flag.
    server.setBehaviour({.answer = BoardServer::Answer::status, .status = 503, .body = "busy", .method = "PUT"});
    delegate->pushKanbanBoardInBackground();
    delegate->pushKanbanBoardInBackground();
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }));
    EXPECT_EQ(label->text(), "Board update failed: The server answered with status 503: busy");
    // A failed push keeps the follow-up flag but does not retry. Only one PUT is sent.
    EXPECT_TRUE(delegate->boardSync().flags().needsKanbanPushAfterCurrentPush);
    waitUntil([&] { return count("PUT") > 1; }, 1000);
    EXPECT_EQ(count("PUT"), 1u);
    server.setBehaviour({});
    // The next successful push runs the kept follow-up as well: 1 failed + 2 = 3 PUTs, and the
    // flag is then clear.
    delegate->pushKanbanBoardInBackground();
    ASSERT_TRUE(waitUntil([&] { return count("PUT") == 3 && !delegate->boardSync().flags().isPushingKanbanBoard; }));
    EXPECT_FALSE(delegate->boardSync().flags().needsKanbanPushAfterCurrentPush);

    // On the closeout screen the last push names the page.
    delegate->stateForTesting().currentMode = TallywickMode::workLog;
    delegate->pushKanbanBoardInBackground();
    ASSERT_TRUE(waitUntil([&] { return count("PUT") == 4 && !delegate->boardSync().flags().isPushingKanbanBoard; }));
    EXPECT_EQ(delegate->views().closeoutStatusLabel->text(), "Board updated: " + base().toString() + "/board/team");
}

TEST_F(BoardSync, TheTimerBeatsInWorkModeAndPullsOtherwise)
{
    server.putBoard("team", remoteBoard({}));
    join("team");
    launch();
    // Launch takes the timer interval from the test environment rather than a built-in default.
    ASSERT_EQ(delegate->views().kanbanSyncTimer->interval(), 300);
    // Each beat publishes a new state and pushes it.
    ASSERT_TRUE(waitUntil([&] { return count("PUT") >= 2; }));
    const auto first = KanbanControlSettings::shared().current();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->deviceID, KanbanControlSettings::shared().deviceID());
    EXPECT_NE(server.board("team")->find(KanbanCardMetadata::uuidText(first->id).toStdString()), std::string::npos);
    // Each beat publishes a new state, so the id must change.
    ASSERT_TRUE(waitUntil([&] { return KanbanControlSettings::shared().current()->id != first->id; }));

    // Held back: the ticks pull instead.
    delegate->boardForTesting().suppressRuntimeStatePushUntil = Clock::now().addSecs(60);
    EXPECT_FALSE(delegate->pushRuntimeStateHeartbeatIfNeeded());
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }));
    server.clearRequests();
    ASSERT_TRUE(waitUntil([&] { return count("GET") >= 3; }));
    EXPECT_EQ(count("PUT"), 0u);
    // The timer is stopped and both flags are allowed to clear, so no tick races the direct
    // heartbeat call below.
    delegate->views().kanbanSyncTimer->stop();
    ASSERT_TRUE(waitUntil([&] {
        return !delegate->boardSync().flags().isPullingKanbanBoard &&
               !delegate->boardSync().flags().isPushingKanbanBoard;
    }));
    // A suppression time of now no longer holds the heartbeat back, so it pushes and returns true.
    delegate->boardForTesting().suppressRuntimeStatePushUntil = Clock::now();
    EXPECT_TRUE(delegate->pushRuntimeStateHeartbeatIfNeeded());
    delegate->views().kanbanSyncTimer->start();

    // In a break the ticks pull.
    delegate->stateForTesting().currentMode = TallywickMode::breakSuggestion;
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPushingKanbanBoard; }));
    server.clearRequests();
    ASSERT_TRUE(waitUntil([&] { return count("GET") >= 3; }));
    EXPECT_EQ(count("PUT"), 0u);

    // Without a key the ticks do nothing, but a user's push creates the board.
    delegate->stateForTesting().currentMode = TallywickMode::work;
    // An empty key stops every tick from sending anything. A silent stretch of 1.5 s covers
    // several beats.
    UserDefaults::standard().setString(KanbanSyncSettings::boardKeyKey, "");
    ASSERT_TRUE(waitUntil([&] {
        return !delegate->boardSync().flags().isPushingKanbanBoard &&
               !delegate->boardSync().flags().isPullingKanbanBoard;
    }));
    server.clearRequests();
    waitUntil([&] { return !server.requests().empty(); }, 1500);
    EXPECT_TRUE(server.requests().empty());
    // Toggling pause pushes even without a key. The POST creates a board, and the key it returns
    // is stored.
    delegate->togglePause();
    ASSERT_TRUE(waitUntil([&] { return count("POST") == 1 && !delegate->boardSync().flags().isPushingKanbanBoard; }));
    EXPECT_FALSE(storedKey().isEmpty());
}

TEST_F(BoardSync, TheBoardTimerGoesOnWhileTheStatusMenuIsOpen)
{
    server.putBoard("team", remoteBoard({}));
    join("team");
    launch();
    settleAfterLaunch();
    server.clearRequests();
    QMenu *menu = delegate->views().statusItem->menu();
    // exec() runs the menu's own event loop until the single-shot closes it after 2.5 s. The PUT
    // count shows that the board timer kept firing inside that loop.
    QTimer::singleShot(2500, menu, &QMenu::close);
    menu->exec(QPoint(10, 10));
    EXPECT_GE(count("PUT"), 2u);
}

TEST_F(BoardSync, PublishingClampsTheInterval)
{
    makeDelegate();
    // The fixed clock makes issuedAt and cycleStartedAt exact values that can be compared.
    FixedClock clock(QDateTime(QDate(2026, 3, 9), QTime(10, 0), Qt::UTC));
    struct Case {
        int active, remaining;
        qint64 work, stored;
    };
    // Each case is {active, remaining, expected work, expected stored}. A remaining of 2000 is
    // clamped to 1500, -5 is raised to 0, and an active duration of 0 is published as work 1.
    for (const Case c :
         {Case{1500, 600, 1500, 600}, Case{1500, 2000, 1500, 1500}, Case{1500, -5, 1500, 0}, Case{0, 0, 1, 0}}) {
        delegate->stateForTesting().activeWorkTimerDuration = c.active;
        delegate->stateForTesting().remainingSeconds = c.remaining;
        // Only the zero-duration case is paused, which is what the paused check expects.
        delegate->stateForTesting().isUserPaused = c.active == 0;
        delegate->publishResumeWorkControl();
        const auto s = KanbanControlSettings::shared().current();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->workDurationSeconds, c.work);
        EXPECT_EQ(s->remainingSeconds, c.stored);
        // The cycle start is worked back from the published values. For example, 1500 work with
        // 600 left gives a start 900 s before now.
        EXPECT_EQ(s->cycleStartedAt, clock.now().addSecs(-(c.work - c.stored)));
        EXPECT_EQ(s->issuedAt, clock.now());
        EXPECT_EQ(s->paused, c.active == 0);
        // Publishing marks the device's own state as applied, so a later pull of it is not taken
        // over again.
        EXPECT_TRUE(KanbanControlSettings::shared().hasApplied(*s));
    }
}

TEST_F(BoardSync, ARemoteStateTakesTheIntervalOverOnceWithinTwelveHours)
{
    // Planned before launch. The older of the two tasks becomes the intent when a remote state
    // takes over.
    WorkdayTaskStore::shared().addPlanned("Oldest open task");
    WorkdayTaskStore::shared().addPlanned("Newer task");
    launch();
    delegate->views().kanbanSyncTimer->stop();
    delegate->stateForTesting().currentIntent = QStringLiteral("Own intent");
    delegate->stateForTesting().currentMode = TallywickMode::readyForNextInterval;

    // 12 h + 1 s old: marked, not applied.
    const auto old = foreignState(43'201, true, 1500, 300);
    // A state that is too old is only marked as applied. The duration stays at the 1500 s from
    // SetUp and the mode is unchanged.
    delegate->applyRemoteKanbanControl(old);
    EXPECT_TRUE(KanbanControlSettings::shared().hasApplied(old));
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 1500);
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::readyForNextInterval);

    // 11 h 59 min old, paused: whatever its dates, 300 of 1500 left, paused.
    const auto recent = foreignState(43'140, true, 3600, 300, 50'000.0);
    // The state travels inside the pulled board. Joining only now gives the pull a key.
    server.putBoard("team", remoteBoard({"Oldest open task", "Newer task"}, recent));
    join("team");
    delegate->pullKanbanBoardInBackground(false, false);
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    // The take-over moves from readyForNextInterval to work, adopts 3600 s with 300 left and
    // paused, replaces "Own intent" with the oldest open task, and uses the remote cycle start as
    // the interval start.
    EXPECT_EQ(delegate->state().currentMode, TallywickMode::work);
    EXPECT_EQ(delegate->state().activeWorkTimerDuration, 3600);
    EXPECT_EQ(delegate->state().remainingSeconds, 300);
    EXPECT_TRUE(delegate->state().isUserPaused);
    EXPECT_EQ(delegate->state().currentIntent, "Oldest open task");
    EXPECT_EQ(delegate->state().currentIntervalStartDate, recent.cycleStartedAt);
    // The suppression window ends more than 1 s from now, so the heartbeat returns false right
    // after the take-over.
    ASSERT_TRUE(delegate->boardSync().flags().suppressRuntimeStatePushUntil);
    EXPECT_GT(*delegate->boardSync().flags().suppressRuntimeStatePushUntil, Clock::now().addMSecs(1000));
    EXPECT_FALSE(delegate->pushRuntimeStateHeartbeatIfNeeded());
    EXPECT_TRUE(KanbanControlSettings::shared().hasApplied(recent));

    // The same state again changes nothing.
    delegate->stateForTesting().remainingSeconds = 42;
    delegate->stateForTesting().isUserPaused = false;
    delegate->applyRemoteKanbanControl(recent);
    EXPECT_EQ(delegate->state().remainingSeconds, 42);
    EXPECT_FALSE(delegate->state().isUserPaused);

    // This device's own state only marks its id.
    auto own = foreignState(10, false, 60, 10);
    own.deviceID = KanbanControlSettings::shared().deviceID();
    delegate->applyRemoteKanbanControl(own);
    EXPECT_TRUE(KanbanControlSettings::shared().hasApplied(own));
    EXPECT_EQ(delegate->state().remainingSeconds, 42);
}

TEST_F(BoardSync, TakingOverKeepsEveryValueInRangeWhateverTheState)
{
    launch();
    delegate->views().kanbanSyncTimer->stop();
    // The extreme values check that nothing overflows when the state is narrowed into the
    // delegate's int fields.
    constexpr qint64 big = std::numeric_limits<qint64>::max();
    constexpr qint64 small = std::numeric_limits<qint64>::min();
    struct Case {
        KanbanControlState state;
        int work, remaining;
    };
    const QDateTime farPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime farFuture(QDate(9999, 12, 31), QTime(23, 0), Qt::UTC);
    auto withDates = [](KanbanControlState s, QDateTime issued, std::optional<QDateTime> cycle) {
        s.issuedAt = issued;
        s.cycleStartedAt = cycle;
        return s;
    };
    // From the third case on: qint64 max clamps to int max; qint64 min gives work 1 and remaining
    // 0; work 0 with 7 left becomes work 1 with 1 left; min and max remaining clamp to 0 and 1500;
    // an issue or cycle date far in the future leaves the full 1500; a date far in the past leaves
    // 0.
    const Case cases[] = {
        // A running state started 1000.7 s ago: 1000 whole seconds gone.
        {foreignState(5, false, 1500, 1400, 1000.7), 1500, 500},
        // No cycle start, 200 left when issued 250 s ago: over.
        {foreignState(250, false, 1500, 200), 1500, 0},
        {foreignState(0, true, big, big), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {foreignState(0, true, small, small), 1, 0},
        {foreignState(0, true, 0, 7), 1, 1},
        {foreignState(0, false, 1500, small), 1500, 0},
        {foreignState(0, false, 1500, big), 1500, 1500},
        {withDates(foreignState(0, false, 1500, big), farFuture, std::nullopt), 1500, 1500},
        {withDates(foreignState(0, false, 1500, small), farFuture, farFuture), 1500, 1500},
        {withDates(foreignState(0, false, 1500, 100), farPast, farPast), 1500, 0},
    };
    for (const Case &c : cases) {
        // Whenever the remaining time comes out as 0, the interval counts as completed and the
        // mode is breakSuggestion; otherwise the mode is work.
        delegate->resumeWorkFromRemoteKanbanControl(c.state);
        EXPECT_EQ(delegate->state().activeWorkTimerDuration, c.work);
        EXPECT_EQ(delegate->state().remainingSeconds, c.remaining);
        EXPECT_EQ(delegate->state().intervalCompleted, c.remaining == 0);
        EXPECT_EQ(delegate->state().currentMode,
                  c.remaining == 0 ? TallywickMode::breakSuggestion : TallywickMode::work);
    }
}

TEST_F(BoardSync, EveryBoardActionReportsItsText)
{
    launch();
    delegate->views().kanbanSyncTimer->stop();
    // The recorder lives until the end of the test, so every board page opened below lands in its
    // log.
    UrlRecorder recorder;
    const auto status = [this] { return delegate->views().closeoutStatusLabel->text(); };

    // From the status menu before any closeout screen: the alert.
    QAction *openItem = nullptr;
    // The menu entry is looked up by its visible text.
    for (QAction *a : delegate->views().statusItem->menu()->actions())
        if (a->text() == "Open Kanban Board")
            openItem = a;
    ASSERT_TRUE(openItem);
    ASSERT_TRUE(openItem->isEnabled());
    // With no closeout label yet, reports go to the alert presenter.
    openItem->trigger();
    EXPECT_EQ(alerts, QStringList({"Quillfen | Sync first to create a board"}));
    delegate->pullWorkdayBoard();
    EXPECT_EQ(alerts.last(), "Quillfen | Join a board first");

    // Once a label exists, reports go there instead, and the alert count stays at 2.
    giveStatusLabel();
    openItem->trigger();
    EXPECT_EQ(status(), "Sync first to create a board");
    EXPECT_EQ(alerts.size(), 2);

    // An empty base and a blank key are both rejected. A bare host:port with no scheme is rejected
    // too.
    delegate->viewsForTesting().kanbanBaseURLField = field("");
    delegate->viewsForTesting().kanbanBoardKeyField = field("  ");
    delegate->syncWorkdayBoard();
    EXPECT_EQ(status(), "Enter a valid Kanban URL");
    delegate->views().kanbanBaseURLField->setText("127.0.0.1:8080");
    delegate->syncWorkdayBoard();
    EXPECT_EQ(status(), "Enter a valid Kanban URL");
    delegate->joinKanbanBoard();
    EXPECT_EQ(status(), "Paste a board URL or board ID");
    // A URL whose path is not a board page is not accepted as a key, and the base URL stays unset.
    delegate->views().kanbanBoardKeyField->setText("https://b.example/api/boards/abc123");
    delegate->joinKanbanBoard();
    EXPECT_EQ(status(), "Paste a board URL or board ID");
    EXPECT_FALSE(KanbanSyncSettings::shared().baseURL());

    // Push now creates the board and names its page.
    delegate->views().kanbanBaseURLField->setText(" " + base().toString() + "/ ");
    delegate->syncWorkdayBoard();
    EXPECT_EQ(status(), "Syncing...");
    ASSERT_TRUE(waitUntil([&] { return status() != "Syncing..."; }));
    // The server makes up the key when the board is created, so the expected texts are built from
    // the stored key.
    const QString key = storedKey();
    EXPECT_EQ(status(), "Synced: " + base().toString() + "/board/" + key);
    EXPECT_EQ(KanbanSyncSettings::shared().baseURL(), QUrl(base().toString() + "/"));
    // Now that a key exists, the menu item opens the board page through xdg-open instead of
    // reporting.
    openItem->trigger();
    EXPECT_TRUE(waitUntil([&] { return !recorder.opened().isEmpty(); }));
    EXPECT_EQ(recorder.opened(), QList<QUrl>({QUrl(base().toString() + "/board/" + key)}));

    delegate->pullWorkdayBoard();
    EXPECT_EQ(status(), "Pulling board...");
    ASSERT_TRUE(waitUntil([&] { return status() == "Board pulled"; }));
    // The timer's next pull refreshes the screen and says nothing: the report stays.
    ASSERT_EQ(delegate->state().currentMode, TallywickMode::workLog);
    // With these arguments the pull refreshes the screen but writes no text, so the earlier report
    // stays.
    delegate->pullKanbanBoardInBackground(true, false);
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    EXPECT_EQ(status(), "Board pulled");

    // A failing push now says why and keeps the key; the address it stored stays.
    BoardServer other;
    ASSERT_TRUE(other.start());
    const QUrl otherBase(QString::fromStdString(other.baseURL()));
    // The other server has no board with this key, so its export GET answers 404.
    delegate->views().kanbanBaseURLField->setText(otherBase.toString());
    delegate->syncWorkdayBoard();
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Sync failed: "); }));
    EXPECT_EQ(status(), "Sync failed: The server answered with status 404: Board not found");
    EXPECT_EQ(storedKey(), key);
    EXPECT_EQ(KanbanSyncSettings::shared().baseURL(), otherBase);
    // Only the failing export GET reaches the other server: no push follows it. The new base is
    // stored anyway, while the key is kept.
    EXPECT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/board/" + key.toStdString() + "/export");

    // Join from a page address on the closeout screen: base, key and page;
    // the report stays through the rebuild of the pull that follows.
    delegate->showWorkLog();
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    server.putBoard("abc123", remoteBoard({"Joined task"}));
    // The slow answer keeps the join's pull running while the "Joined board" text is checked.
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 500});
    // Everything before /board/ in the page address becomes the base, server base + "/team", and
    // the segment after it becomes the key, abc123.
    delegate->views().kanbanBoardKeyField->setText(base().toString() + "/team/board/abc123/export");
    delegate->joinKanbanBoard();
    EXPECT_EQ(status(), "Joined board abc123");
    EXPECT_TRUE(delegate->boardSync().flags().isPullingKanbanBoard);
    ASSERT_TRUE(waitUntil([&] { return !delegate->boardSync().flags().isPullingKanbanBoard; }));
    EXPECT_EQ(status(), "Joined board abc123");
    server.setBehaviour({});
    EXPECT_EQ(KanbanSyncSettings::shared().baseURL(), base());
    EXPECT_EQ(storedKey(), "abc123");
    EXPECT_EQ(KanbanSyncSettings::shared().boardURL(), QUrl(base().toString() + "/board/abc123"));
    ASSERT_TRUE(waitUntil([&] { return taskTitles().contains("Joined task"); }));

    // The reset drops the key and board URL but keeps the base, so a pull afterwards asks for a
    // join.
    delegate->resetKanbanBoard();
    EXPECT_EQ(status(), "Local board link dropped");
    EXPECT_EQ(storedKey(), "");
    EXPECT_FALSE(KanbanSyncSettings::shared().boardURL());
    EXPECT_EQ(KanbanSyncSettings::shared().baseURL(), base());
    delegate->pullWorkdayBoard();
    EXPECT_EQ(status(), "Join a board first");
}
