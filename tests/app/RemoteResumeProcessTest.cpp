// Running copies of the application, each with its own home, joined to one
// board server: the second takes over the first one's interval. The board
// timer runs at 1 s here (QUILLFEN_TEST_BOARD_PERIOD_MS), the heartbeat hold
// at 6 s in proportion.
#include "BoardServer.h"

#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

const QUuid deviceA("{A0000000-0000-4000-8000-00000000000A}");
const QUuid deviceB("{B0000000-0000-4000-8000-00000000000B}");

struct Device {
    QTemporaryDir home;
    QProcess process;

    QString databasePath() const { return home.filePath(".config/Quillfen/defaults.sqlite3"); }

    void configure(const QUuid &id, const QString &baseURL, int minutes)
    {
        UserDefaults d(databasePath());
        d.setString(KanbanControlSettings::deviceIDKey, KanbanCardMetadata::uuidText(id));
        d.setString(KanbanSyncSettings::baseURLKey, baseURL);
        d.setString(KanbanSyncSettings::boardKeyKey, "team");
        d.setInteger(Settings::workDurationKey, minutes);
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        // Each device its own runtime folder, so neither finds the other's lock.
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLFEN_TEST_BOARD_PERIOD_MS", "1000");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
        ASSERT_TRUE(process.waitForStarted());
    }

    void stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(15000));
    }
};

struct SeenState {
    KanbanControlState state;
    qint64 atMs;
};

// The control states of the pushes so far, in order, with when they came.
class PushWatch
{
public:
    explicit PushWatch(const BoardServer &server) : m_server(server) { m_clock.start(); }

    std::optional<SeenState> firstFrom(const QUuid &device, size_t fromRequest = 0)
    {
        poll();
        for (const SeenState &s : m_seen) {
            if (s.state.deviceID == device && s.atMs >= 0 && m_index.at(&s - m_seen.data()) >= fromRequest)
                return s;
        }
        return std::nullopt;
    }
    std::optional<SeenState> lastFrom(const QUuid &device)
    {
        poll();
        for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it) {
            if (it->state.deviceID == device)
                return *it;
        }
        return std::nullopt;
    }
    size_t requestCount()
    {
        poll();
        return m_server.requests().size();
    }
    size_t getsSince(size_t fromRequest)
    {
        const auto requests = m_server.requests();
        size_t n = 0;
        for (size_t i = fromRequest; i < requests.size(); ++i)
            n += requests[i].method == "GET";
        return n;
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    void poll()
    {
        const auto requests = m_server.requests();
        for (; m_polled < requests.size(); ++m_polled) {
            if (requests[m_polled].method != "PUT")
                continue;
            const auto control = KanbanWorkdayMarkdown::parse(QString::fromStdString(requests[m_polled].body)).control;
            if (control) {
                m_seen.push_back({*control, m_clock.elapsed()});
                m_index.push_back(m_polled);
            }
        }
    }

    const BoardServer &m_server;
    QElapsedTimer m_clock;
    size_t m_polled = 0;
    std::vector<SeenState> m_seen;
    std::vector<size_t> m_index;
};

void handOver(bool paused)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.putBoard("team", "# Team\n\n## Doing\n\n- No items\n");
    const QString baseURL = QString::fromStdString(server.baseURL());
    Device a, b;
    a.configure(deviceA, baseURL, 25);
    b.configure(deviceB, baseURL, 60);
    if (paused) {
        UserDefaults d(a.databasePath());
        d.setInteger(TimerPersistence::remainingSecondsKey, 700);
        d.setBool(TimerPersistence::isUserPausedKey, true);
        d.setDouble(TimerPersistence::intervalStartKey, QDateTime::currentSecsSinceEpoch() - 800.0);
    }
    PushWatch watch(server);
    a.start();
    ASSERT_TRUE(waitUntil([&] { return watch.firstFrom(deviceA).has_value(); }, 20000));
    b.start();
    // A beats every second; B takes each state over as it pulls and so keeps
    // its own heartbeat held back.
    waitUntil([] { return false; }, 4000);
    EXPECT_FALSE(watch.firstFrom(deviceB));
    a.stop();
    const size_t afterA = watch.requestCount();
    const qint64 stoppedAt = watch.elapsedMs();
    const KanbanControlState last = watch.lastFrom(deviceA)->state;
    EXPECT_EQ(last.workDurationSeconds, 1500);
    EXPECT_EQ(last.paused, paused);

    // Quiet for the hold while it pulls, then B's own heartbeat describes the
    // interval it took over.
    ASSERT_TRUE(waitUntil([&] { return watch.firstFrom(deviceB, afterA).has_value(); }, 30000));
    const SeenState fromB = *watch.firstFrom(deviceB, afterA);
    EXPECT_GE(fromB.atMs - stoppedAt, 3500);
    EXPECT_GE(watch.getsSince(afterA), 3u);
    const KanbanControlState &s = fromB.state;
    EXPECT_EQ(s.workDurationSeconds, 1500);
    EXPECT_EQ(s.paused, paused);
    if (paused) {
        EXPECT_EQ(s.remainingSeconds, 700);
    } else {
        const qint64 expected = 1500 - last.cycleStartedAt->msecsTo(s.issuedAt) / 1000;
        EXPECT_LE(std::abs(s.remainingSeconds - expected), 1) << s.remainingSeconds << " vs " << expected;
    }
    b.stop();
    UserDefaults d(b.databasePath());
    EXPECT_EQ(d.boolValue(TimerPersistence::isUserPausedKey), paused);
    // The interval B ran is A's: it started when A's did.
    EXPECT_NEAR(d.doubleValue(TimerPersistence::intervalStartKey), last.cycleStartedAt->toMSecsSinceEpoch() / 1000.0,
                paused ? 1.0 : 0.01);
    if (paused) {
        EXPECT_EQ(d.integer(TimerPersistence::remainingSecondsKey), 700);
    }
}

} // namespace

TEST(RemoteResumeProcesses, ARunningIntervalMovesToTheOtherDevice)
{
    handOver(false);
}

TEST(RemoteResumeProcesses, APausedIntervalMovesOverPaused)
{
    handOver(true);
}

// A task added while the board server hangs is in the database when the copy
// is killed in the middle of its push; the next launch's pull keeps it and
// the push that follows brings it to the board.
TEST(BoardProcesses, ATaskNotYetPushedOutlivesAKillDuringAHangingPush)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    server.putBoard("team", "# Team\n\n## Doing\n\n- Already on the board\n");
    Device a;
    a.configure(deviceA, QString::fromStdString(server.baseURL()), 25);
    {
        UserDefaults d(a.databasePath());
        WorkdayTaskStore tasks(d, a.home.filePath("support"));
        ASSERT_TRUE(tasks.addPlanned("Typed before the kill"));
    }
    server.setBehaviour({.answer = BoardServer::Answer::silent, .method = "PUT"});
    a.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto requests = server.requests();
            return !requests.empty() && requests.back().method == "PUT";
        },
        20000));
    ::kill(pid_t(a.process.processId()), SIGKILL);
    ASSERT_TRUE(a.process.waitForFinished(15000));
    server.setBehaviour({});
    server.clearRequests();

    a.start();
    // A second push starts only once the first one's answer is taken.
    const auto puts = [&] {
        size_t n = 0;
        for (const auto &r : server.requests())
            n += r.method == "PUT";
        return n;
    };
    ASSERT_TRUE(waitUntil(
        [&] { return puts() >= 2 && server.board("team")->find("Typed before the kill") != std::string::npos; },
        20000));
    a.stop();
    UserDefaults d(a.databasePath());
    WorkdayTaskStore tasks(d, a.home.filePath("support"));
    QStringList titles;
    for (const WorkdayTask &t : tasks.openTasks())
        titles << t.title;
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Already on the board", "Typed before the kill"}));
    EXPECT_FALSE(tasks.hasPendingPush());
}
