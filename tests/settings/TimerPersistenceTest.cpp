#include "settings/TimerPersistence.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TimerPersistence;

namespace {
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

class TimerPersistenceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults d{dir.filePath(QStringLiteral("d.sqlite3"))};
    bool anyKey() const
    {
        return d.contains(remainingSecondsKey) || d.contains(isUserPausedKey) || d.contains(intervalStartKey)
               || d.contains(legacyIsPausedKey);
    }
};
} // namespace

TEST_F(TimerPersistenceTest, NothingToStoreClearsEveryKeyIncludingTheOldOne)
{
    for (auto [remaining, start] : {std::pair{0, std::optional(now)}, std::pair{600, std::optional<QDateTime>()}}) {
        save(d, 600, true, now);
        d.setBool(legacyIsPausedKey, true);
        ASSERT_TRUE(anyKey());
        save(d, remaining, false, start);
        EXPECT_FALSE(anyKey());
    }
}

TEST_F(TimerPersistenceTest, RunningIntervalCountsFromItsStart)
{
    save(d, 600, false, now.addSecs(-2000));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 0);
    EXPECT_FALSE(r->isUserPaused);

    save(d, 600, false, now.addSecs(-1000));
    r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 500);
    EXPECT_EQ(r->intervalStartDate, now.addSecs(-1000));
    // The stored values stay until the next save or clear.
    EXPECT_TRUE(d.contains(remainingSecondsKey));
}

TEST_F(TimerPersistenceTest, FractionsOfASecondAreCutOff)
{
    save(d, 100, false, now.addMSecs(-999'900));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 1500 - 999);
}

TEST_F(TimerPersistenceTest, PausedIntervalKeepsItsRemainingSecondsCappedAtTheLength)
{
    save(d, 600, true, now.addDays(-30));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 600);
    EXPECT_TRUE(r->isUserPaused);
    r = restore(d, 300, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 300);
    r = restore(d, 0, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 1);
}

TEST_F(TimerPersistenceTest, StartInTheFutureGivesTheFullLength)
{
    save(d, 10, false, now.addSecs(3600));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 1500);
}

TEST_F(TimerPersistenceTest, UnusableValuesClearEverything)
{
    d.setInteger(remainingSecondsKey, 600);
    d.setBool(legacyIsPausedKey, true);
    EXPECT_FALSE(restore(d, 1500, now));
    EXPECT_FALSE(anyKey());

    for (double start : {0.0, -5.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        d.setInteger(remainingSecondsKey, 600);
        d.setDouble(intervalStartKey, start);
        EXPECT_FALSE(restore(d, 1500, now)) << start;
        EXPECT_FALSE(anyKey());
    }
    d.setInteger(remainingSecondsKey, -3);
    d.setDouble(intervalStartKey, 1000);
    EXPECT_FALSE(restore(d, 1500, now));
    EXPECT_FALSE(anyKey());
    EXPECT_FALSE(restore(d, 1500, now));
}
