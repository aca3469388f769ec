// Two devices, each with its own defaults, stores and board link, edit tasks
// at random against one board server (with ETags) that fails, delays and
// reorders its replies at random. Each device syncs as the application does:
// one pull and one push at a time, a push asked for during a push made once
// after it, a pull older than a successful push not taken for the tasks, the
// changes not yet taken pushed after a pull. Once the server has recovered
// and both devices have synced twice, both hold every task with the state of
// its latest edit, each once, and nothing else.
#include "BoardServer.h"

#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "support/TestSupport.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace
{

const bool berlin = useTimeZone("Europe/Berlin");

using PullOutcome = KanbanSyncOutcome<KanbanBoardSnapshot>;
using PushOutcome = KanbanSyncOutcome<KanbanBoardSyncResult>;

template <typename T> bool ready(const std::future<T> &f)
{
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct Device {
    explicit Device(const QString &baseURL)
    {
        settings.setBaseURL(QUrl(baseURL));
        defaults.setString(KanbanSyncSettings::boardKeyKey, "team");
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath("defaults.sqlite3")};
    KanbanSyncSettings settings{defaults};
    WorkLogStore log{defaults, home.filePath("support"), home.filePath("documents")};
    WorkdayTaskStore tasks{defaults, home.filePath("support")};
    // Never publishes: the closeout carries no control column here.
    KanbanControlSettings control{defaults};

    std::future<PullOutcome> pulling;
    quint64 pushesAtPull = 0;
    std::future<PushOutcome> pushing;
    KanbanWorkdaySources pushed;
    bool needsPushAfterCurrentPush = false;
    quint64 pushesApplied = 0;

    KanbanBoardSync::Limits limits{.timeoutMs = 2000, .maxReplyBytes = 1 << 20};

    void pull()
    {
        if (pulling.valid())
            return;
        pushesAtPull = pushesApplied;
        pulling = std::async(std::launch::async, [this] { return KanbanBoardSync(settings, limits).pull(); });
    }
    void push()
    {
        if (pushing.valid()) {
            needsPushAfterCurrentPush = true;
            return;
        }
        pushed = KanbanCloseoutMarkdown::sources(std::nullopt, log, tasks, control);
        const QString markdown = KanbanCloseoutMarkdown::build(KanbanCloseoutMarkdown::inputs(pushed));
        pushing = std::async(std::launch::async,
                             [this, markdown] { return KanbanBoardSync(settings, limits).syncResult(markdown); });
    }
    // The results of what has finished, taken as the delegate takes them.
    void takeResults()
    {
        if (ready(pulling)) {
            const PullOutcome outcome = pulling.get();
            if (outcome.ok()) {
                if (pushesApplied == pushesAtPull)
                    tasks.applyRemoteBoard(outcome.value());
                if (tasks.hasPendingPush())
                    push();
            }
        }
        if (ready(pushing)) {
            const PushOutcome outcome = pushing.get();
            if (outcome.ok()) {
                if (!needsPushAfterCurrentPush)
                    tasks.applyRemoteBoard(outcome.value().snapshot);
                tasks.confirmPushed(pushed.tasks, pushed.now.toLocalTime().date());
                ++pushesApplied;
                if (std::exchange(needsPushAfterCurrentPush, false))
                    push();
            }
        }
    }
    bool busy() const { return pulling.valid() || pushing.valid(); }
    void settle()
    {
        while (busy()) {
            takeResults();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// What the latest edit of each task left it as.
struct Truth {
    QString title;
    bool completed = false, stopped = false;
    QDateTime updatedAt;
};

} // namespace

TEST(KanbanTwoDevices, EveryEditReachesBothDevicesOnceWhateverTheServerDid)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.setETags(true);
    server.putBoard("team", "# Team\n\n## Doing\n\n- No items\n");
    FixedClock clock(QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::LocalTime));

    const unsigned seed = 20261217;
    std::mt19937 random(seed);
    std::mt19937 serverRandom(seed + 1);
    server.setBehaviourChooser([&](const std::string &) {
        using A = BoardServer::Answer;
        const int roll = int(serverRandom() % 100);
        const int delay = 5 + int(serverRandom() % 120);
        if (roll < 45)
            return BoardServer::Behaviour{};
        if (roll < 65)
            return BoardServer::Behaviour{.answer = A::slowReply, .delayMs = delay};
        if (roll < 75)
            return BoardServer::Behaviour{.answer = A::slow, .delayMs = delay};
        if (roll < 85)
            return BoardServer::Behaviour{.answer = A::status, .status = 500, .body = "trouble"};
        if (roll < 93)
            return BoardServer::Behaviour{.answer = A::lostReply};
        return BoardServer::Behaviour{.answer = A::closeConnection};
    });

    const QString base = QString::fromStdString(server.baseURL());
    Device devices[2] = {Device(base), Device(base)};
    std::map<QUuid, Truth> truth;
    int added = 0;
    const auto remember = [&](Device &d, const QUuid &id) {
        for (const WorkdayTask &t : d.tasks.tasks()) {
            if (t.id == id)
                truth[id] = {t.title, t.isCompleted(), t.isStopped(), *t.updatedAt};
        }
    };
    const auto edit = [&](Device &d, int which) {
        clock.advance(1);
        const QList<WorkdayTask> list = d.tasks.tasks();
        const int kind = list.isEmpty() ? 0 : int(random() % 4);
        if (kind == 0) {
            const auto t = d.tasks.addPlanned(QStringLiteral("Device %1 task %2").arg(which).arg(++added));
            remember(d, t->id);
        } else {
            const WorkdayTask &t = list.at(qsizetype(random() % list.size()));
            if (kind == 1)
                d.tasks.setCompleted(t.id, true);
            else if (kind == 2)
                d.tasks.stop(t.id);
            else
                d.tasks.setCompleted(t.id, false);
            remember(d, t.id);
        }
        // Every task edit of the ready screen pushes.
        d.push();
    };

    for (int round = 0; round < 200; ++round) {
        for (int which = 0; which < 2; ++which) {
            Device &d = devices[which];
            const int roll = int(random() % 10);
            if (roll < 4)
                edit(d, which);
            else if (roll < 7)
                d.pull();
            d.takeResults();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(int(random() % 15)));
    }
    for (Device &d : devices)
        d.settle();

    server.setBehaviourChooser({});
    for (int pass = 0; pass < 2; ++pass) {
        for (Device &d : devices) {
            d.push();
            d.settle();
        }
        for (Device &d : devices) {
            d.pull();
            d.settle();
        }
    }

    ASSERT_GE(truth.size(), 20u);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        const Device &d = devices[which];
        QHash<QUuid, int> seen;
        for (const WorkdayTask &t : d.tasks.tasks()) {
            ++seen[t.id];
            const auto expected = truth.find(t.id);
            ASSERT_NE(expected, truth.end()) << "a task nobody made: " << t.title.toStdString();
            EXPECT_EQ(t.title, expected->second.title);
            EXPECT_EQ(t.isCompleted(), expected->second.completed) << t.title.toStdString();
            EXPECT_EQ(t.isStopped(), expected->second.stopped) << t.title.toStdString();
            EXPECT_EQ(t.updatedAt, expected->second.updatedAt) << t.title.toStdString();
        }
        for (const auto &[id, t] : truth)
            EXPECT_EQ(seen.value(id), 1) << t.title.toStdString();
        EXPECT_FALSE(d.tasks.hasPendingPush());
    }
}
