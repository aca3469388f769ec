// The board protocol of one device: coordinators with their own defaults and
// stores against a real board server on 127.0.0.1 that misbehaves on demand.
#include "BoardServer.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "support/TestSupport.h"
#include "sync/BoardSyncCoordinator.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// One device: its own defaults, stores and coordinator.
struct Device {
    explicit Device(const QUrl &base, const QString &key = QStringLiteral("team"))
    {
        settings.setBaseURL(base);
        if (!key.isEmpty())
            defaults.setString(KanbanSyncSettings::boardKeyKey, key);
        BoardSyncCoordinator::Device hooks;
        hooks.workday = [this] { return KanbanCloseoutMarkdown::sources(std::nullopt, log, tasks, control); };
        hooks.runningInterval = [this](const QUuid &id, const QDateTime &issuedAt) {
            KanbanControlState s;
            s.id = id;
            s.issuedAt = issuedAt;
            s.deviceID = control.deviceID();
            s.workDurationSeconds = 1500;
            s.remainingSeconds = remaining;
            s.cycleStartedAt = issuedAt.addSecs(-(1500 - remaining));
            return s;
        };
        hooks.atWork = [this] { return atWork; };
        sync = std::make_unique<BoardSyncCoordinator>(std::move(hooks), settings, control, log, tasks);
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath("defaults.sqlite3")};
    KanbanSyncSettings settings{defaults};
    KanbanControlSettings control{defaults};
    WorkLogStore log{defaults, home.filePath("support"), home.filePath("documents")};
    WorkdayTaskStore tasks{defaults, home.filePath("support")};
    bool atWork = true;
    int remaining = 900;
    std::unique_ptr<BoardSyncCoordinator> sync;

    bool idle() const { return !sync->flags().isPullingKanbanBoard && !sync->flags().isPushingKanbanBoard; }
    QStringList titles() const
    {
        QStringList out;
        for (const WorkdayTask &t : tasks.tasks())
            out << t.title;
        out.sort();
        return out;
    }
};

std::string board(const QList<KanbanCard> &doing = {}, const std::optional<KanbanControlState> &control = {})
{
    return KanbanWorkdayMarkdown::render("Team", doing, {}, {}, control).toStdString();
}

QStringList titlesOn(const BoardServer &server)
{
    const KanbanBoardSnapshot b = KanbanWorkdayMarkdown::parse(QString::fromStdString(*server.board("team")));
    QStringList out;
    for (const QList<KanbanCard> *column : {&b.doing, &b.done, &b.stopped})
        for (const KanbanCard &c : *column)
            out << c.title;
    out.sort();
    return out;
}

size_t count(const BoardServer &server, const std::string &method)
{
    size_t n = 0;
    for (const auto &r : server.requests())
        n += r.method == method;
    return n;
}

class BoardSyncCoordinatorTest : public ::testing::Test
{
protected:
    BoardServer server;
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.putBoard("team", board());
    }
    QUrl base() const { return QUrl(QString::fromStdString(server.baseURL())); }
};

} // namespace

// Any number of pushes asked for during one push give one more, and the
// heartbeat waits for the pull and the push, for a hold and for work mode.
TEST_F(BoardSyncCoordinatorTest, OnePushAtATimeAndOneFollowUpForEveryChangeMeanwhile)
{
    Device d(base());
    server.setBehaviour({.answer = BoardServer::Answer::slow, .delayMs = 300, .method = "PUT"});
    d.tasks.addPlanned("First");
    d.sync->push();
    ASSERT_TRUE(d.sync->flags().isPushingKanbanBoard);
    d.tasks.addPlanned("Second");
    d.sync->push();
    d.sync->push();
    EXPECT_TRUE(d.sync->flags().needsKanbanPushAfterCurrentPush);
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
    EXPECT_EQ(count(server, "PUT"), 2u);
    EXPECT_EQ(titlesOn(server), (QStringList{"First", "Second"}));

    server.setBehaviour({});
    d.sync->flagsForTesting().suppressRuntimeStatePushUntil = Clock::now().addSecs(60);
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    d.sync->flagsForTesting().suppressRuntimeStatePushUntil = Clock::now();
    d.atWork = false;
    EXPECT_FALSE(d.sync->pushHeartbeatIfDue());
    d.atWork = true;
    EXPECT_TRUE(d.sync->pushHeartbeatIfDue());
    ASSERT_TRUE(d.control.current());
    EXPECT_TRUE(d.control.hasApplied(*d.control.current()));
    ASSERT_TRUE(waitUntil([&] { return d.idle(); }));
}
