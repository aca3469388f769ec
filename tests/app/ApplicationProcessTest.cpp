// The real executable, started as a child process with its own home.
#include "../platform/PrivateDBus.h"
#include "BoardServer.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanSyncSettings.h"
#include "kanban/KanbanWorkdayMarkdown.h"
#include "platform/UserDefaults.h"
#include "platform/gui/DBusMenuExporter.h"
#include "platform/gui/FakeWatcher.h"
#include "platform/gui/StatusNotifierItem.h"
#include "records/WorkdayTaskStore.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"
#include "system/FakeNotifications.h"
#include "system/NotificationManager.h"

#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace
{

// Runs the built executable in a child process whose HOME and XDG folders all point into a
// temporary directory, so each test starts from an empty store and can read what the child wrote.
class ApplicationProcess : public ::testing::Test
{
protected:
    QTemporaryDir home;
    // A bus of the test's own, or none.
    QString sessionBusAddress;

    // Starts from the test's own environment and redirects only what decides where the child keeps
    // its data and how it draws.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Removed first, so the child reaches no session bus unless a test set its own address.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        if (!sessionBusAddress.isEmpty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress);
        return env;
    }
    // The store the child writes under XDG_CONFIG_HOME; tests open it directly to seed values
    // before a launch and to read them back after.
    QString databasePath() const { return home.filePath(".config/Quillfen/defaults.sqlite3"); }

    void startApplication(QProcess &app)
    {
        app.setProcessEnvironment(environment());
        // The child's error output goes straight to the test's, while its standard output stays
        // captured.
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted());
        // Running on with no window to close.
        EXPECT_FALSE(app.waitForFinished(1500));
        ASSERT_EQ(app.state(), QProcess::Running);
    }

    // The signal is sent directly; a normal exit with code 0 shows that the child handled it and
    // quit by itself rather than being ended by the signal.
    void terminate(QProcess &app, int sig)
    {
        ::kill(pid_t(app.processId()), sig);
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }
};

} // namespace

TEST_F(ApplicationProcess, SignalStoresTheRunningIntervalAndTheNextLaunchRestoresIt)
{
    // Taken before the launch so the start the child stores can be compared with it, within 5
    // seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    {
        QProcess app;
        startApplication(app);
        terminate(app, SIGTERM);
    }
    double start = 0;
    {
        UserDefaults d(databasePath());
        ASSERT_GT(d.integer(TimerPersistence::remainingSecondsKey), 0);
        EXPECT_FALSE(d.boolValue(TimerPersistence::isUserPausedKey));
        start = d.doubleValue(TimerPersistence::intervalStartKey);
        // The start is stored as seconds since 1970 in a double, so milliseconds are divided by
        // 1000.0.
        EXPECT_NEAR(start, before.toMSecsSinceEpoch() / 1000.0, 5);
        // Pretend the interval began 100 seconds before the first launch.
        d.setDouble(TimerPersistence::intervalStartKey, start - 100);
    }
    // Each signal ends a run that restored the interval; the start must survive both runs
    // unchanged.
    for (int sig : {SIGINT, SIGHUP}) {
        QProcess app;
        startApplication(app);
        terminate(app, sig);
        UserDefaults d(databasePath());
        // The restored interval keeps its start, and its remaining time is the
        // configured 25 minutes less the whole seconds since that start.
        EXPECT_DOUBLE_EQ(d.doubleValue(TimerPersistence::intervalStartKey), start - 100);
        // The whole seconds since the pretended start, truncated: 103.7 seconds gives 103, and an
        // expected remaining time of 1397.
        const qint64 elapsed = qint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0 - (start - 100));
        EXPECT_NEAR(double(d.integer(TimerPersistence::remainingSecondsKey)), double(1500 - elapsed), 4);
        // At least the 100 pretended seconds plus the 1.5 s of startup have passed, so the value
        // is below 1400.
        EXPECT_LT(d.integer(TimerPersistence::remainingSecondsKey), 1400);
    }
}

TEST_F(ApplicationProcess, IntervalPausedByTheUserStaysPausedWithItsTime)
{
    {
        UserDefaults d(databasePath());
        d.setInteger(TimerPersistence::remainingSecondsKey, 321);
        d.setBool(TimerPersistence::isUserPausedKey, true);
        // A start this far back would use up a running interval; a paused one keeps its 321
        // seconds regardless.
        d.setDouble(TimerPersistence::intervalStartKey, 1000);
    }
    QProcess app;
    startApplication(app);
    terminate(app, SIGTERM);
    UserDefaults d(databasePath());
    EXPECT_EQ(d.integer(TimerPersistence::remainingSecondsKey), 321);
    EXPECT_TRUE(d.boolValue(TimerPersistence::isUserPausedKey));
}

// A copy in the updater's folder, as an update leaves it, while the login
// entry still starts the copy that ran before: once the new copy has lived a
// while, the entry starts it instead.
TEST_F(ApplicationProcess, ACopyInTheUpdatersFolderTakesOverTheLoginEntry)
{
    // The copy is placed under ~/.local/opt/quillfen, with a bin folder and an empty menu entry
    // beside it.
    const QString prefix = home.filePath(".local/opt/quillfen");
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    ASSERT_TRUE(QDir().mkpath(prefix + "/share/applications"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLFEN_EXECUTABLE), prefix + "/bin/quillfen"));
    QFile menuEntry(prefix + "/share/applications/quillfen.desktop");
    ASSERT_TRUE(menuEntry.open(QIODevice::WriteOnly));
    menuEntry.close();
    // The login entry in XDG_CONFIG_HOME/autostart still names the copy in /usr/local/bin.
    const QString entryPath = home.filePath(".config/autostart/com.quillfen.app.desktop");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath).path()));
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Quillfen\nExec=/usr/local/bin/quillfen\n");
    entry.close();

    QProcess app;
    app.setProcessEnvironment(environment());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started from the copy in the updater's folder, not from the build's executable.
    app.start(prefix + "/bin/quillfen", {});
    ASSERT_TRUE(app.waitForStarted());
    // Reads the entry again on each call; an unreadable file gives an empty array, which matches
    // nothing.
    auto exec = [&entryPath] {
        QFile file(entryPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Not while the new copy may still fail and be rolled back.
    EXPECT_FALSE(app.waitForFinished(5000));
    EXPECT_TRUE(exec().contains("\nExec=/usr/local/bin/quillfen\n"));
    QElapsedTimer waited;
    waited.start();
    // Polls every 100 ms for up to 20 s. The newlines on both sides keep a longer Exec line that
    // merely starts with the path from matching.
    while (!exec().contains("\nExec=" + (prefix + "/bin/quillfen").toUtf8() + "\n") && waited.elapsed() < 20000)
        QThread::msleep(100);
    EXPECT_TRUE(exec().contains("\nExec=" + (prefix + "/bin/quillfen").toUtf8() + "\n")) << exec().constData();
    terminate(app, SIGTERM);
}

namespace
{

// One read of the three persisted values: remaining seconds, the pause flag and the interval's
// start in seconds since 1970.
struct StoredInterval {
    qint64 remaining = 0;
    bool paused = false;
    double start = 0;
};

// The application run under a tray on a private session bus: the test uses
// its menu over dbusmenu as a tray host does.
class ApplicationUnderTray : public ApplicationProcess
{
protected:
    // Declared before the tray connection because members are built in declaration order and the
    // connection needs the bus.
    PrivateDBus bus;
    QDBusConnection tray = bus.connect(QStringLiteral("tray"));
    QObject watcherObject;
    // Owned by watcherObject through its QObject parent; it records the service names of items
    // that register with it.
    FakeWatcher *watcher = new FakeWatcher(&watcherObject);
    // The child's item service, the destination of every menu and property call.
    QString item;

    // The watcher must be on the bus before any launch, so the child's item finds it and
    // registers; the address then reaches the child through environment().
    void SetUp() override
    {
        ASSERT_TRUE(tray.isConnected());
        ASSERT_TRUE(tray.registerObject(StatusNotifierItem::watcherPath, &watcherObject));
        ASSERT_TRUE(tray.registerService(StatusNotifierItem::watcherService));
        // Needed before menu() can turn the GetLayout reply into DBusMenuLayoutItem values.
        DBusMenuExporter::registerTypes();
        sessionBusAddress = bus.address();
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("tray")); }

    void launch(QProcess &app)
    {
        // Cleared so the item taken below belongs to this process, not to one killed earlier.
        watcher->items.clear();
        startApplication(app);
        ASSERT_TRUE(waitUntil([&] { return !watcher->items.isEmpty(); }));
        item = watcher->items.first();
    }
    // SIGKILL leaves the child no chance to store anything on exit, so only what it wrote while
    // running survives.
    void kill(QProcess &app)
    {
        ::kill(pid_t(app.processId()), SIGKILL);
        ASSERT_TRUE(app.waitForFinished(10000));
    }

    QList<DBusMenuLayoutItem> menu()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item, StatusNotifierItem::menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        // Parent id 0 (the root), depth -1 for all levels and no property filter; the reply's
        // second argument is the layout, after the revision.
        call.setArguments({0, -1, QStringList()});
        const QDBusMessage reply = tray.call(call, QDBus::BlockWithGui, 5000);
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1)).children;
    }
    // The menu's first line: "Quillfen: Running", "Quillfen: Paused", ...
    QString stateLine() { return menu().value(0).properties.value(QStringLiteral("label")).toString(); }
    // Submenus included: "Reset to Defaults" sits under "Settings".
    int menuID(const QString &label)
    {
        int id = -1;
        // A std::function so the lambda can call itself for submenus; a later match overwrites an
        // earlier one, and -1 stays when no label matches.
        std::function<void(const QList<DBusMenuLayoutItem> &)> find = [&](const QList<DBusMenuLayoutItem> &entries) {
            for (const DBusMenuLayoutItem &entry : entries) {
                if (entry.properties.value(QStringLiteral("label")).toString() == label)
                    id = entry.id;
                find(entry.children);
            }
        };
        find(menu());
        return id;
    }
    void click(const QString &label)
    {
        const int id = menuID(label);
        ASSERT_NE(id, -1) << qPrintable(label);
        QDBusMessage call = QDBusMessage::createMethodCall(
            item, StatusNotifierItem::menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        // The item id, the "clicked" event, empty data and a timestamp of 0; an error reply fails
        // the click.
        call.setArguments({id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
        ASSERT_EQ(tray.call(call, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    }

    StoredInterval stored() const
    {
        // Opened on each call, so every read sees what the child has committed so far.
        UserDefaults d(databasePath());
        return {d.integer(TimerPersistence::remainingSecondsKey), d.boolValue(TimerPersistence::isUserPausedKey),
                d.doubleValue(TimerPersistence::intervalStartKey)};
    }
    // Waits until the running process has stored what the test expects.
    StoredInterval storedOnce(const std::function<bool(const StoredInterval &)> &condition)
    {
        // Returns the last values read, which meet the condition unless the wait ran out, and then
        // the expectation has already failed.
        StoredInterval seen;
        EXPECT_TRUE(waitUntil([&] {
            seen = stored();
            return condition(seen);
        }));
        return seen;
    }
};

} // namespace

TEST_F(ApplicationUnderTray, EachChangeOfTheIntervalSurvivesASigkill)
{
    // The start of a fresh interval.
    double start = 0;
    {
        QProcess app;
        launch(app);
        // A fresh interval: a start stored and the full 1500 seconds.
        start = storedOnce([](const StoredInterval &s) { return s.start > 0 && s.remaining == 1500; }).start;
        kill(app);
    }
    struct Change {
        const char *menuItem; // none: only a relaunch
        bool paused;
        bool newStart;
        const char *stateAfterRelaunch;
    };
    // The changes run in order on the same home, so each one starts from what the previous one
    // stored.
    for (const Change &change :
         {Change{nullptr, false, false, "Quillfen: Running"}, Change{"Pause", true, false, "Quillfen: Paused"},
          Change{"Resume", false, false, "Quillfen: Running"},
          Change{"Restart Timer", false, true, "Quillfen: Running"}}) {
        SCOPED_TRACE(change.menuItem ? change.menuItem : "relaunch");
        QProcess app;
        launch(app);
        if (change.menuItem)
            click(QString::fromUtf8(change.menuItem));
        const StoredInterval after = storedOnce([&](const StoredInterval &s) {
            // Pause and Resume keep the start; only Restart Timer stores a later one.
            return s.paused == change.paused && (change.newStart ? s.start > start : s.start == start);
        });
        kill(app);
        // The start just stored becomes the reference for the next change.
        start = after.start;

        QProcess relaunched;
        launch(relaunched);
        EXPECT_EQ(stateLine(), QString::fromUtf8(change.stateAfterRelaunch));
        const StoredInterval restored = stored();
        // A relaunch restores the interval and stores the same start rather than beginning a new
        // one.
        EXPECT_EQ(restored.start, start);
        EXPECT_EQ(restored.paused, change.paused);
        // A running interval's remaining time depends on how long the runs took, so only a paused
        // one is compared exactly.
        if (change.paused) {
            EXPECT_EQ(restored.remaining, after.remaining);
        }
        kill(relaunched);
    }
}

TEST_F(ApplicationUnderTray, ANewLengthSurvivesASigkill)
{
    // A 60-minute interval paused after 10 minutes of work.
    {
        UserDefaults d(databasePath());
        d.setInteger(Settings::workDurationKey, 60);
        TimerPersistence::save(d, 3000, true, QDateTime::currentDateTimeUtc().addSecs(-1000));
    }
    {
        QProcess app;
        launch(app);
        // Back to 25 minutes: the 10 worked stay counted.
        click(QStringLiteral("Reset to Defaults"));
        // The 3600 − 3000 = 600 seconds worked are subtracted from the default 1500, leaving 900,
        // and the interval stays paused.
        storedOnce([](const StoredInterval &s) { return s.remaining == 900 && s.paused; });
        kill(app);
    }
    QProcess relaunched;
    launch(relaunched);
    EXPECT_EQ(stateLine(), QStringLiteral("Quillfen: Paused"));
    EXPECT_EQ(stored().remaining, 900);
    kill(relaunched);
}

TEST_F(ApplicationUnderTray, TheCloseoutScreensPauseSurvivesASigkill)
{
    {
        QProcess app;
        launch(app);
        click(QStringLiteral("Workday Closeout"));
        // The closeout screen pauses the interval and stores the pause.
        const StoredInterval paused = storedOnce([](const StoredInterval &s) { return s.paused && s.start > 0; });
        // The closeout time does not count as work.
        QThread::msleep(1500);
        kill(app);
        // 1.5 s on the closeout screen and then SIGKILL change nothing that was stored.
        EXPECT_EQ(stored().remaining, paused.remaining);
    }
    QProcess relaunched;
    launch(relaunched);
    EXPECT_EQ(stateLine(), QStringLiteral("Quillfen: Paused"));
    kill(relaunched);
}

TEST_F(ApplicationUnderTray, ALockHeldAtTheStartKeepsNothingFromBeingStoredOnceItGoes)
{
    {
        UserDefaults d(databasePath());
        // The 60-minute length tells the setting apart from the 25-minute default once the
        // interval is read back.
        d.setInteger(Settings::workDurationKey, 60);
    }
    // Another process's exclusive transaction on a rollback-journal database
    // keeps even readers out while the application starts.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(databasePath()).constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    {
        QProcess app;
        launch(app);
        click(QStringLiteral("Pause"));
        // The pause shows in the menu while the store is still locked.
        EXPECT_EQ(stateLine(), QStringLiteral("Quillfen: Paused"));
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // Above 3500 only with the 60-minute length set before the lock; the 25-minute default
        // would leave at most 1500.
        const StoredInterval paused =
            storedOnce([](const StoredInterval &s) { return s.paused && s.remaining > 3500 && s.start > 0; });
        EXPECT_LE(paused.remaining, 3600);
        kill(app);
    }
    QProcess relaunched;
    launch(relaunched);
    EXPECT_EQ(stateLine(), QStringLiteral("Quillfen: Paused"));
    kill(relaunched);
}

TEST_F(ApplicationUnderTray, UnderAFileSizeLimitWritesWaitAndTheTerminationStoresThemOnceItIsLifted)
{
    QProcess app;
    launch(app);
    storedOnce([](const StoredInterval &s) { return s.start > 0 && !s.paused; });
    const pid_t pid = pid_t(app.processId());
    rlimit limit{};
    // The child's current file size limit is saved so it can be put back as it was.
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlimit lifted = limit;
    // A limit of 0 bytes makes every write that would grow a file fail for the child only.
    limit.rlim_cur = 0;
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    // The pause cannot be stored, and the application runs on.
    click(QStringLiteral("Pause"));
    EXPECT_EQ(stateLine(), QStringLiteral("Quillfen: Paused"));
    // The menu shows the pause, but the store does not have it yet.
    EXPECT_FALSE(stored().paused);
    ::kill(pid, SIGTERM);
    // Lifted while the termination waits for its writes.
    EXPECT_FALSE(app.waitForFinished(500));
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &lifted, nullptr), 0);
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Once the limit is lifted, the termination stores the pause and exits with code 0.
    EXPECT_TRUE(stored().paused);
}

TEST_F(ApplicationUnderTray, AFullDiskIsToldInTheToolTipAndANotificationAndSoIsItsEnd)
{
    FillableDisk disk(home.filePath(".config"));
    // Filling the disk needs a tmpfs mounted on the config folder; without one the test is
    // skipped.
    if (!disk.isTmpfs())
        GTEST_SKIP() << "needs a tmpfs of its own (root)";
    FakeNotifications service;
    // A connection of its own on the private bus answers as the notification service, so the calls
    // the child makes are recorded.
    QDBusConnection notifications = bus.connect(QStringLiteral("notifications"));
    ASSERT_TRUE(notifications.registerService(NotificationManager::service));
    ASSERT_TRUE(notifications.registerObject(NotificationManager::path, &service, QDBusConnection::ExportAllSlots));
    // Needed before the ToolTip property can be turned into an SniToolTip value.
    StatusNotifierItem::registerTypes();
    const auto toolTip = [&] {
        QDBusMessage get =
            QDBusMessage::createMethodCall(item, StatusNotifierItem::itemPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
        const QDBusMessage reply = tray.call(get, QDBus::BlockWithGui, 5000);
        // Properties.Get returns a variant that wraps the tool tip struct; title and text are
        // joined so one search covers both.
        const auto tip = qdbus_cast<SniToolTip>(reply.arguments().value(0).value<QDBusVariant>().variant());
        return tip.title + QLatin1Char('\n') + tip.text;
    };
    // True once any recorded notification's body contains the text.
    const auto told = [&](const QString &text) {
        return std::any_of(service.calls.cbegin(), service.calls.cend(),
                           [&](const NotifyCall &call) { return call.body.contains(text); });
    };
    const QString failing = QStringLiteral("Changes cannot be saved to ") + databasePath();
    const QString again = QStringLiteral("Changes are saved to %1 again.").arg(databasePath());

    QProcess app;
    launch(app);
    storedOnce([](const StoredInterval &s) { return s.start > 0; });
    disk.fill();
    // The pause forces a write on the full disk.
    click(QStringLiteral("Pause"));
    ASSERT_TRUE(waitUntil([&] { return told(failing); }));
    EXPECT_TRUE(toolTip().contains(failing)) << qPrintable(toolTip());
    EXPECT_FALSE(stored().paused);

    disk.free();
    ASSERT_TRUE(waitUntil([&] { return told(again); }));
    // Once writes succeed again, the warning leaves the tool tip, and the pause that failed is
    // stored.
    EXPECT_FALSE(toolTip().contains(failing)) << qPrintable(toolTip());
    EXPECT_TRUE(stored().paused);
    // Once each.
    EXPECT_EQ(service.calls.size(), 2);
    kill(app);
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

TEST_F(ApplicationProcess, TerminationDuringTheBreakRecordsTheFinishedIntervalOnce)
{
    // A running interval started 2000 seconds ago with 900 seconds stored: more than 1500 have
    // passed, so it has run out.
    const double start = double(QDateTime::currentSecsSinceEpoch() - 2000);
    {
        UserDefaults d(databasePath());
        TimerPersistence::save(d, 900, false, QDateTime::fromSecsSinceEpoch(qint64(start), Qt::UTC));
    }
    auto workLogLines = [&] {
        // Searches the whole home, hidden folders included, for worklog.log; an empty list when
        // there is none or it cannot be read.
        QDirIterator files(home.path(), {QStringLiteral("worklog.log")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        if (!files.hasNext())
            return QStringList();
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // The interval ran out while the application was gone: the break shows at
    // once, and the session ends on its suggestion screen.
    for (int run = 0; run < 2; ++run) {
        QProcess app;
        startApplication(app);
        terminate(app, SIGTERM);
        // Entries carry a duration in minutes followed by two spaces, as in "25m  completed".
        const QStringList entries = workLogLines().filter(QStringLiteral("m  "));
        // One entry after both runs: the second run's fresh interval has not finished, so it adds
        // nothing.
        ASSERT_EQ(entries.size(), 1) << "run " << run;
        EXPECT_TRUE(entries.first().contains(QStringLiteral("  25m  completed"))) << qPrintable(entries.first());
        // Nothing is carried over but the next launch's fresh interval.
        UserDefaults d(databasePath());
        // The second launch starts a fresh interval at its launch time, about 2000 seconds after
        // the seeded start, hence more than start + 1000.
        if (run == 0)
            EXPECT_FALSE(d.contains(TimerPersistence::intervalStartKey));
        else
            EXPECT_GT(d.doubleValue(TimerPersistence::intervalStartKey), start + 1000);
    }
}

namespace
{

// A valid board of today's open tasks, of about `bytes` as the server sends it.
std::string largeBoard(qsizetype bytes)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<KanbanCard> doing;
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        // Name-based UUIDs from the index give each card a distinct id that is the same on every
        // call.
        const QUuid id = QUuid::createUuidV5(QUuid(), QString::number(i));
        // Creation times spread over the last hour, i % 3600 seconds back.
        const QDateTime at = now.addSecs(-(i % 3600));
        doing << KanbanCard{QStringLiteral("Task number %1 of the day").arg(i),
                            {QStringLiteral("Created at 9:05 AM"), KanbanCardMetadata::note(u"id", id),
                             KanbanCardMetadata::note(u"task-created-at", at),
                             KanbanCardMetadata::note(u"updated", at)}};
        // An estimate per card: the title plus about 200 bytes for its notes and the markdown
        // around them.
        size += doing.last().title.size() + 200;
    }
    return KanbanWorkdayMarkdown::render(QStringLiteral("Team"), doing, {}, {}, std::nullopt).toStdString();
}

} // namespace

// Quit and SIGTERM end the process while a board of tens of thousands of
// cards is being fetched, read and merged, and while the push that follows
// taking it sends this device's change; what was stored stays.
TEST_F(ApplicationUnderTray, QuitEndsTheProcessPromptlyDuringTheSyncOfALargeBoard)
{
    BoardServer server;
    ASSERT_TRUE(server.start());
    // Built once, about 15 MiB, and reused by every case.
    static const std::string board = largeBoard(15 << 20);
    ASSERT_LT(board.size(), size_t(16) << 20);
    // More than 50,000 cards, so reading and merging the board takes the child a long time.
    ASSERT_GT(KanbanWorkdayMarkdown::parse(QString::fromStdString(board)).doing.size(), 50'000);
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-60);
    const WorkdayTask local{
        QUuid::createUuid(), QStringLiteral("Written here"), at, std::nullopt, std::nullopt, at, true};
    const QList<WorkdayTask> localTasks{local};

    enum class Ask { signal, menu };
    struct Case {
        Ask ask;
        const char *moment; // the first request of that method
        const char *method;
    };
    for (const Case c :
         {Case{Ask::signal, "the pull's export", "GET"}, Case{Ask::menu, "the pull's export", "GET"},
          Case{Ask::signal, "the push's replace", "PUT"}, Case{Ask::menu, "the push's replace", "PUT"}}) {
        SCOPED_TRACE(std::string(c.ask == Ask::signal ? "SIGTERM after " : "Quit after ") + c.moment);
        // Each case puts back the full board and clears the request log, so the counts only see
        // this run.
        server.putBoard("team", board);
        server.clearRequests();
        {
            UserDefaults d(databasePath());
            d.setString(KanbanSyncSettings::baseURLKey, QString::fromStdString(server.baseURL()));
            d.setString(KanbanSyncSettings::boardKeyKey, QStringLiteral("team"));
            // Seeded before the launch, so the child syncs this board on its own and holds one
            // local task to push.
            d.setData(WorkdayTaskStore::key, WorkdayTask::encodeList(localTasks));
        }
        QProcess app;
        launch(app);
        // The menu id is read before the child gets busy with the board.
        const int quit = menuID(QStringLiteral("Quit Quillfen"));
        ASSERT_NE(quit, -1);
        // True once the first request with this case's method has reached the server, the moment
        // the quit is asked for.
        const auto seen = [&] { return server.requestCount(c.method) > 0; };
        ASSERT_TRUE(waitUntil(seen, 60000));
        QElapsedTimer ending;
        ending.start();
        if (c.ask == Ask::signal) {
            ::kill(pid_t(app.processId()), SIGTERM);
        } else {
            // Not waited for: a main thread that is busy answers late.
            QDBusMessage call = QDBusMessage::createMethodCall(
                item, StatusNotifierItem::menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
            call.setArguments({quit, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
            tray.asyncCall(call);
        }
        // Ending is what is checked: a copy busy with a board this size never
        // ended. The time is only printed, since a loaded machine stretches it.
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        std::printf("ended %lld ms after it was asked to\n", qint64(ending.elapsed()));
        UserDefaults d(databasePath());
        // A missing value decodes from an empty array; the local task must be among the tasks
        // stored after the exit.
        const auto stored = WorkdayTask::decodeList(d.data(WorkdayTaskStore::key).value_or(QByteArray()));
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(std::any_of(stored->cbegin(), stored->cend(),
                                [&](const WorkdayTask &t) { return t.id == local.id && t.title == local.title; }));
    }
}
