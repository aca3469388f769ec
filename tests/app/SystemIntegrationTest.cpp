// The delegate's contact with the system services: the "Launch at Login"
// item over the real autostart folder, and the cycle-started notifications at
// their callers, posted to a notification service on a private bus.
#include "app/Alert.h"
#include "app/AppDelegate.h"
#include "app/StorageNotice.h"
#include "platform/PrivateDBus.h"
#include "platform/UserDefaults.h"
#include "platform/gui/StatusItem.h"
#include "settings/AppConfig.h"
#include "settings/Settings.h"
#include "settings/TimerPersistence.h"
#include "support/TestSupport.h"
#include "system/FakeNotifications.h"
#include "system/LaunchAgent.h"
#include "system/NotificationManager.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

void openMenu(AppDelegate &d)
{
    // The item's action is parented to its menu. Emitting aboutToShow does what opening the menu
    // does: the delegate reads the entry file again and sets the tick.
    auto *menu = qobject_cast<QMenu *>(d.views().launchAtLoginMenuItem->parent());
    ASSERT_TRUE(menu);
    emit menu->aboutToShow();
}

} // namespace

TEST(SystemIntegration, LaunchAtLoginIsTickedFromTheFileAndTogglesIt)
{
    // As a copy in the updater's folder.
    LaunchAgent::setRunningExecutableForTesting(AppConfig::installedExecutablePath());
    const QString entry = LaunchAgent::plistURL().toLocalFile();
    AppDelegate d;
    d.applicationDidFinishLaunching();
    QAction *item = d.views().launchAtLoginMenuItem;
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    // The item starts unticked because no entry file exists yet.
    EXPECT_FALSE(item->isChecked());

    item->trigger();
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(item->isChecked());

    // Removed by hand: the next opening of the menu shows it, and the next
    // toggle installs again.
    ASSERT_TRUE(QFile::remove(entry));
    openMenu(d);
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(item->isChecked());

    // Put there by hand: ticked, and the toggle removes it.
    {
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A minimal desktop entry written by hand is enough for the item to show as ticked.
        file.write("[Desktop Entry]\nType=Application\nName=Quillfen\nExec=quillfen\n");
    }
    openMenu(d);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(item->isChecked());

    // A failed install keeps the item as it was.
    const QString folder = QFileInfo(entry).absolutePath();
    // A plain file put where the autostart folder belongs makes creating that folder fail on the
    // next install.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    LogCapture log;
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(log.contains(QStringLiteral("Quillfen: failed to create LaunchAgents directory: ")));
    LaunchAgent::setRunningExecutableForTesting({});
}

// From a build tree the item says it cannot, and writes nothing.
TEST(SystemIntegration, LaunchAtLoginFromABuildTreeSaysItCannot)
{
    // Each alert is recorded as "message|text". The previous presenter is put back before any
    // check, so a failed assertion cannot leave the recorder in place.
    QStringList alerts;
    const Alert::Presenter previous =
        Alert::setPresenter([&](const QString &message, const QString &text) { alerts << message + u'|' + text; });
    AppDelegate d;
    d.applicationDidFinishLaunching();
    d.views().launchAtLoginMenuItem->trigger();
    Alert::setPresenter(previous);
    EXPECT_FALSE(d.views().launchAtLoginMenuItem->isChecked());
    EXPECT_FALSE(QFileInfo::exists(LaunchAgent::plistURL().toLocalFile()));
    // Exactly one alert is expected for a single trigger.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Launch at Login|This copy of Quillfen runs from its build "
                                                         "folder")))
        << alerts.first().toStdString();
}

namespace
{

// The notification service is a fake registered on a private bus under the manager's service name
// and object path. The manager talks to it over a second, separate client connection.
class CycleNotifications : public ::testing::Test
{
protected:
    PrivateDBus bus;
    // The connection is made from bus while the fixture is constructed, so bus must be declared
    // before it.
    QDBusConnection serviceConnection = bus.connect(QStringLiteral("fake-notifications"));
    FakeNotifications service;
    std::unique_ptr<NotificationManager> manager;

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        ASSERT_TRUE(serviceConnection.registerService(NotificationManager::service));
        ASSERT_TRUE(
            serviceConnection.registerObject(NotificationManager::path, &service, QDBusConnection::ExportAllSlots));
        manager = std::make_unique<NotificationManager>(bus.connect(QStringLiteral("client")), true);
        // Code under test that reaches for the shared manager gets this one.
        NotificationManager::setSharedForTesting(manager.get());
    }
    void TearDown() override
    {
        // The shared pointer is cleared before the manager is destroyed, so nothing can reach a
        // deleted manager. The named connections are then closed so the next test can open them
        // again.
        NotificationManager::setSharedForTesting(nullptr);
        manager.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    QStringList bodies() const
    {
        QStringList result;
        for (const NotifyCall &call : service.calls)
            result << call.body;
        return result;
    }
    // body(25) gives "Cycle started — 25 minutes".
    static QString body(int minutes) { return QStringLiteral("Cycle started \u2014 %1 minutes").arg(minutes); }
};

} // namespace

TEST_F(CycleNotifications, LaunchRestartAndStartNextPostTheirIntervalsPauseDoesNot)
{
    // The launch notification carries the work duration set before launch.
    Settings::shared().setWorkDurationMinutes(25);
    AppDelegate d;
    d.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    EXPECT_EQ(service.capabilityRequests, 1);
    EXPECT_EQ(bodies(), QStringList{body(25)});

    Settings::shared().setWorkDurationMinutes(10);
    d.restartTimer();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    EXPECT_EQ(bodies().last(), body(10));

    // "Start Next" after the break, with a new duration set meanwhile.
    Settings::shared().setWorkDurationMinutes(1);
    // No time left and a completed interval put the delegate where "Start Next" applies, so
    // resuming starts a new interval with the 1-minute duration.
    d.stateForTesting().remainingSeconds = 0;
    d.stateForTesting().intervalCompleted = true;
    d.resumeTallywick();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 3; }));
    EXPECT_EQ(bodies().last(), body(1));

    // The ready screen's "Pause" starts a paused interval without a word.
    d.stateForTesting().remainingSeconds = 0;
    d.stateForTesting().intervalCompleted = true;
    d.pauseFromOverlay();
    // The wait gives any wrongly posted notification time to reach the fake service before the
    // count is checked.
    QTest::qWait(1500);
    EXPECT_EQ(service.calls.size(), 3);
}

TEST_F(CycleNotifications, ALaunchWithNoTimeLeftAsksButPostsNothing)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The saved timer is dated 5000 s in the past, and the test expects the launch to find the
    // interval already completed.
    TimerPersistence::save(60, false, now.addSecs(-5000));
    AppDelegate d;
    d.applicationDidFinishLaunching();
    ASSERT_TRUE(d.state().intervalCompleted);
    // Permission is still asked once, yet no "Cycle started" notification follows.
    ASSERT_TRUE(waitUntil([&] { return service.capabilityRequests == 1; }));
    QTest::qWait(1500);
    EXPECT_TRUE(service.calls.isEmpty());
}

TEST_F(CycleNotifications, WithoutAServiceTheLaunchLogsTheErrorsAndTheIntervalRuns)
{
    // With the name unregistered, both the capability request and the post fail, and the test
    // expects only logged errors while the timer keeps running.
    ASSERT_TRUE(serviceConnection.unregisterService(NotificationManager::service));
    LogCapture log;
    AppDelegate d;
    d.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(QStringLiteral("Quillfen: notification permission error: ")) &&
               log.contains(QStringLiteral("Quillfen: failed to post notification: "));
    }));
    EXPECT_TRUE(d.views().countdownTimer && d.views().countdownTimer->isActive());
    EXPECT_FALSE(d.state().isUserPaused);
    EXPECT_FALSE(d.state().intervalCompleted);
    EXPECT_EQ(d.state().currentMode, TallywickMode::work);
}

namespace
{

// A store on a disk of its own, which tells of trouble after 0.3 s.
struct StoreOnAFillableDisk {
    // Declaration order matters: the temporary folder comes first, then the disk inside it, then
    // the database path on that disk, and finally the store opened on that path.
    QTemporaryDir here;
    FillableDisk disk{here.filePath("disk")};
    QString db = here.filePath("disk/defaults.sqlite3");
    UserDefaults defaults{db};

    StoreOnAFillableDisk()
    {
        // A small value is written and flushed while the disk still has room, so the store exists
        // before the disk is filled.
        defaults.setTroubleDelay(300);
        defaults.setInteger("minutes", 60);
        defaults.flush();
    }
    // A change that finds no room.
    void fill()
    {
        disk.fill();
        // 20000 bytes cannot fit on the filled disk, so this change becomes write trouble once the
        // 300 ms delay has passed.
        defaults.setData("log", QByteArray(20000, 'x'));
    }
};

} // namespace

TEST_F(CycleNotifications, ChangesThatCannotBeStoredAreToldOnceAndAgainWhenTheyAre)
{
    StoreOnAFillableDisk store;
    StatusItem item;
    item.setToolTip(QStringLiteral("Quillfen"));
    StorageNotice notice(store.defaults, &item, *manager);

    store.fill();
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    // The failure reason reported by the store is the one the notice's text is built from.
    const QString reason = store.defaults.writeTrouble().value_or(QString());
    ASSERT_FALSE(reason.isEmpty());
    const QString failing = StorageNotice::failingText(store.db, reason);
    EXPECT_TRUE(failing.contains(store.db));
    EXPECT_EQ(service.calls.first().body, failing);
    // The failure text is appended on a new line after the item's own tooltip.
    EXPECT_TRUE(item.shownToolTip().startsWith(QStringLiteral("Quillfen\n") + failing))
        << qPrintable(item.shownToolTip());

    // One that starts later is told too; the first says nothing more.
    StatusItem laterItem;
    // A notice created while the trouble is ongoing reports it at once. That brings the count of
    // posts to 2, and a further failing change adds none.
    StorageNotice later(store.defaults, &laterItem, *manager);
    EXPECT_TRUE(later.isTelling());
    EXPECT_TRUE(laterItem.shownToolTip().contains(failing));
    store.defaults.setInteger("minutes", 25);
    QTest::qWait(700);
    EXPECT_EQ(service.calls.size(), 2);

    store.disk.free();
    // Once the disk has room again, each of the two notices posts the stored-again text, bringing
    // the count from 2 to 4.
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 4; }));
    EXPECT_EQ(service.calls.last().body, StorageNotice::storedAgainText(store.db));
    EXPECT_FALSE(item.shownToolTip().contains(failing));
    EXPECT_TRUE(item.shownToolTip().startsWith(QStringLiteral("Quillfen")));
    // Reopening the file shows 25, so the change made during the trouble was kept and written once
    // space came back.
    EXPECT_EQ(UserDefaults(store.db).integer("minutes"), 25);
}

TEST_F(CycleNotifications, WithoutANotificationServiceStorageTroubleIsAnAlert)
{
    ASSERT_TRUE(serviceConnection.unregisterService(NotificationManager::service));
    QStringList alerts;
    const Alert::Presenter previous =
        Alert::setPresenter([&](const QString &, const QString &text) { alerts << text; });
    {
        StoreOnAFillableDisk store;
        StatusItem item;
        StorageNotice notice(store.defaults, &item, *manager);
        store.fill();
        // Without a notification service, the failure and the recovery are each shown as one alert
        // instead.
        EXPECT_TRUE(waitUntil([&] { return alerts.size() == 1; }));
        EXPECT_TRUE(alerts.value(0).contains(store.db));
        store.disk.free();
        EXPECT_TRUE(waitUntil([&] { return alerts.size() == 2; }));
        EXPECT_EQ(alerts.value(1), StorageNotice::storedAgainText(store.db));
    }
    // The presenter is restored only after the block ends, so the notice and store are gone before
    // the recorder is removed.
    Alert::setPresenter(previous);
}
