/*
 * Checks KanbanSyncSettings and KanbanControlSettings, which keep sync addresses, a device id and
 * the current control state in a UserDefaults store held in a file under a temporary directory.
 * The fixture puts one store and both settings objects on it. A test can then write raw keys
 * through defaults and watch how the settings read, repair or clear them. Cases cover URL checks
 * and the tie between the base URL and the board key, setting aside rows of the wrong kind, a
 * device id made once under concurrent reads, and control-state round trips, rejection and
 * tearing.
 */
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Members are built in declaration order: the directory, then the store on a file inside it, then
// both settings objects on that store. Reordering them would build on an object not yet made.
class KanbanSettingsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.sqlite3")};
    KanbanSyncSettings sync{defaults};
    KanbanControlSettings control{defaults};

    // Returns a valid state with fresh random ids on each call. The 250 ms in issuedAt checks that
    // milliseconds survive storage, and the cycle start lies 60 s earlier.
    KanbanControlState state() const
    {
        KanbanControlState s;
        s.id = QUuid::createUuid();
        s.deviceID = QUuid::createUuid();
        s.issuedAt = QDateTime(QDate(2026, 3, 9), QTime(9, 5, 0, 250), Qt::UTC);
        s.cycleStartedAt = s.issuedAt.addSecs(-60);
        s.workDurationSeconds = 1500;
        s.remainingSeconds = 1440;
        s.paused = true;
        return s;
    }
};

} // namespace

TEST_F(KanbanSettingsTest, BaseAddressAndTheBoardItLeadsTo)
{
    // A missing, empty or unparsable base address, such as one with a blank in the host, reads as
    // none.
    EXPECT_FALSE(sync.baseURL());
    defaults.setString(KanbanSyncSettings::baseURLKey, "");
    EXPECT_FALSE(sync.baseURL());
    defaults.setString(KanbanSyncSettings::baseURLKey, "http://exa mple.com");
    EXPECT_FALSE(sync.baseURL());

    sync.setBaseURL(QUrl("https://boards.example/"));
    defaults.setString(KanbanSyncSettings::boardKeyKey, "k-1");
    sync.setBoardURL(QUrl("https://boards.example/b/k-1"));
    // Changing the base address to another one keeps the stored board key and board URL.
    sync.setBaseURL(QUrl("https://other.example/"));
    EXPECT_EQ(sync.baseURL(), QUrl("https://other.example/"));
    EXPECT_EQ(defaults.string(KanbanSyncSettings::baseURLKey), "https://other.example/");
    EXPECT_EQ(defaults.string(KanbanSyncSettings::boardKeyKey), "k-1");
    EXPECT_EQ(sync.boardURL(), QUrl("https://boards.example/b/k-1"));

    // Clearing the base address also clears the board URL and removes the board key.
    sync.setBaseURL(std::nullopt);
    EXPECT_FALSE(sync.baseURL());
    EXPECT_FALSE(sync.boardURL());
    EXPECT_FALSE(defaults.contains(KanbanSyncSettings::boardKeyKey));

    sync.setBoardURL(QUrl("https://x.example/"));
    sync.setBoardURL(std::nullopt);
    EXPECT_FALSE(defaults.contains(KanbanSyncSettings::boardURLKey));
}

TEST(KanbanSettingsStored, AValueOfAnotherKindIsKeptAsideAndTheLogShowsNoValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.sqlite3");
    {
        // These rows are written before the settings exist: a blob where a text key is expected, a
        // text where the paused key takes another kind, and one well-formed text.
        UserDefaults d(path);
        d.setData(KanbanSyncSettings::boardKeyKey, "Kq7secret");
        d.setString(KanbanControlSettings::currentPausedKey, "yes");
        d.setString(KanbanControlSettings::deviceIDKey, "fine");
    }
    // Capture starts before the store reopens, so messages logged while the rows are checked are
    // caught.
    LogCapture log;
    UserDefaults d(path);
    KanbanSyncSettings sync(d);
    KanbanControlSettings control(d);
    // Each wrong-kind row is removed from the store and copied to its own defaults-row-unreadable
    // file, two in all. The well-formed row stays.
    EXPECT_FALSE(d.contains(KanbanSyncSettings::boardKeyKey));
    EXPECT_FALSE(d.contains(KanbanControlSettings::currentPausedKey));
    EXPECT_EQ(d.string(KanbanControlSettings::deviceIDKey), QStringLiteral("fine"));
    EXPECT_EQ(QDir(dir.path()).entryList({"defaults-row-unreadable-*.json"}).size(), 2);
    EXPECT_TRUE(log.contains(KanbanSyncSettings::boardKeyKey +
                             " (kind 5, stored as blob) is data, where the key holds a text"));
    // The board key is a secret: its copy is for the user alone, and the log names only where it went.
    EXPECT_EQ(log.lines().filter("Kq7secret").size(), 0);
}

TEST_F(KanbanSettingsTest, DeviceIdIsMadeOnceAndReplacesJunk)
{
    defaults.setString(KanbanControlSettings::deviceIDKey, "not a uuid");
    // Junk in the key is replaced by a fresh id, stored in upper case without braces, and later
    // reads return that same id.
    const QUuid id = control.deviceID();
    EXPECT_FALSE(id.isNull());
    EXPECT_EQ(defaults.string(KanbanControlSettings::deviceIDKey), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(control.deviceID(), id);

    defaults.remove(KanbanControlSettings::deviceIDKey);
    // Eight threads read the missing id at once. All must get the same value, so only one id is
    // made, and it differs from the earlier one.
    std::vector<QUuid> seen(8);
    std::vector<std::thread> threads;
    for (auto &slot : seen)
        threads.emplace_back([this, &slot] { slot = control.deviceID(); });
    for (auto &t : threads)
        t.join();
    for (const QUuid &s : seen)
        EXPECT_EQ(s, seen.front());
    EXPECT_NE(seen.front(), id);
}

TEST_F(KanbanSettingsTest, CurrentStateRoundTripsAndIsClearedWhole)
{
    const KanbanControlState s = state();
    control.setCurrent(s);
    EXPECT_EQ(control.current(), s);
    // issuedAt is stored as seconds since the epoch with a fraction, so 250 ms becomes .25.
    EXPECT_DOUBLE_EQ(defaults.doubleValue(KanbanControlSettings::currentIssuedAtKey),
                     double(s.issuedAt.toMSecsSinceEpoch()) / 1000.0);

    KanbanControlState noStart = s;
    noStart.cycleStartedAt.reset();
    control.setCurrent(noStart);
    EXPECT_FALSE(defaults.contains(KanbanControlSettings::currentCycleStartedAtKey));
    EXPECT_EQ(control.current(), noStart);

    control.setCurrent(std::nullopt);
    EXPECT_FALSE(control.current());
    for (const QString &key :
         {KanbanControlSettings::currentIDKey, KanbanControlSettings::currentActionKey,
          KanbanControlSettings::currentDeviceIDKey, KanbanControlSettings::currentIssuedAtKey,
          KanbanControlSettings::currentWorkDurationSecondsKey, KanbanControlSettings::currentRemainingSecondsKey,
          KanbanControlSettings::currentPausedKey})
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();
}

TEST_F(KanbanSettingsTest, CurrentStateIsRaisedOrRejectedWhenRead)
{
    KanbanControlState s = state();
    s.workDurationSeconds = -3;
    s.remainingSeconds = -5;
    control.setCurrent(s);
    ASSERT_TRUE(control.current());
    // A negative work duration reads back as 1 and a negative remaining time as 0. A remaining
    // time above the work duration is kept as written.
    EXPECT_EQ(control.current()->workDurationSeconds, 1);
    EXPECT_EQ(control.current()->remainingSeconds, 0);

    s = state();
    s.remainingSeconds = 99999;
    control.setCurrent(s);
    EXPECT_EQ(control.current()->remainingSeconds, 99999);

    defaults.setDouble(KanbanControlSettings::currentCycleStartedAtKey, 0);
    ASSERT_TRUE(control.current());
    EXPECT_FALSE(control.current()->cycleStartedAt);

    // Each spoiler corrupts one key of a freshly written state: the action text in another case,
    // an issue time that is 0, missing or infinite, or an unparsable id. Any one of them makes the
    // whole state read as none.
    const std::vector<std::function<void()>> spoilers = {
        [&] { defaults.setString(KanbanControlSettings::currentActionKey, "Resume-Work"); },
        [&] { defaults.setDouble(KanbanControlSettings::currentIssuedAtKey, 0); },
        [&] { defaults.remove(KanbanControlSettings::currentIssuedAtKey); },
        [&] { defaults.setDouble(KanbanControlSettings::currentIssuedAtKey, std::numeric_limits<double>::infinity()); },
        [&] { defaults.setString(KanbanControlSettings::currentIDKey, "x"); },
        [&] { defaults.setString(KanbanControlSettings::currentDeviceIDKey, "x"); },
    };
    for (size_t i = 0; i < spoilers.size(); ++i) {
        control.setCurrent(state());
        spoilers[i]();
        EXPECT_FALSE(control.current()) << i;
    }
}

TEST_F(KanbanSettingsTest, HasAppliedComparesTheIdText)
{
    const KanbanControlState s = state();
    EXPECT_FALSE(control.hasApplied(s));
    const QString text = s.id.toString(QUuid::WithoutBraces);
    // The stored last-applied id is compared as text, so the lower-case form does not match and
    // the upper-case form does.
    defaults.setString(KanbanControlSettings::lastAppliedIDKey, text.toLower());
    EXPECT_FALSE(control.hasApplied(s));
    defaults.setString(KanbanControlSettings::lastAppliedIDKey, text.toUpper());
    EXPECT_TRUE(control.hasApplied(s));
}

TEST_F(KanbanSettingsTest, ReaderOnAnotherThreadNeverSeesHalfAControlState)
{
    // Every field of round i is derived from i, so a mix of two rounds shows.
    const auto stateOfRound = [](int i) {
        KanbanControlState s;
        s.id = QUuid(quint32(i), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
        s.deviceID = QUuid(quint32(i), 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
        s.issuedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        if (i % 3)
            s.cycleStartedAt = s.issuedAt.addSecs(-i);
        s.workDurationSeconds = 60 + i;
        s.remainingSeconds = i;
        s.paused = i % 2;
        return s;
    };
    constexpr int rounds = 4000;
    std::atomic<bool> done = false;
    std::atomic<int> seen = 0;
    std::thread writer([&] {
        // The writer runs at least 4000 rounds and goes on until the reader has seen 500 states or
        // 400000 rounds have passed. Every 11th round clears the state.
        for (int i = 1; i <= rounds || (seen < 500 && i < 100 * rounds); ++i)
            control.setCurrent(i % 11 == 0 ? std::nullopt : std::optional(stateOfRound(i)));
        done = true;
    });
    int torn = 0;
    while (!done) {
        const auto current = control.current();
        if (!current)
            continue;
        ++seen;
        // remainingSeconds equals the round number, so the expected state is rebuilt from it. Any
        // field taken from another round counts as torn.
        const KanbanControlState expected = stateOfRound(int(current->remainingSeconds));
        torn += current->id != expected.id || current->deviceID != expected.deviceID ||
                current->issuedAt != expected.issuedAt || current->cycleStartedAt != expected.cycleStartedAt ||
                current->workDurationSeconds != expected.workDurationSeconds || current->paused != expected.paused;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(seen, 500);
}
