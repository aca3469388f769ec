/*
 * Tests TimerPersistence, which saves and restores a countdown in UserDefaults: the remaining
 * seconds, a user-paused flag and the interval start, plus an older paused key cleared along with
 * them. For a running interval, restore derives the time left from the start. For a paused one, it
 * keeps the stored figure, capped at the length given. Missing, wrongly typed or out-of-range
 * values make restore clear every key and return an empty optional. The last test writes on one
 * thread while reading on another, to check that a reader never mixes fields from two saves.
 */
#include "settings/TimerPersistence.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace TimerPersistence;

namespace
{
// A fixed moment, so every expected figure below is exact.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

class TimerPersistenceTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    UserDefaults d{dir.filePath(QStringLiteral("d.sqlite3"))};
    // True if any of the four keys remains; the clearing paths must leave none.
    bool anyKey() const
    {
        return d.contains(remainingSecondsKey) || d.contains(isUserPausedKey) || d.contains(intervalStartKey) ||
               d.contains(legacyIsPausedKey);
    }
};
} // namespace

TEST_F(TimerPersistenceTest, NothingToStoreClearsEveryKeyIncludingTheOldOne)
{
    // Zero seconds left, or no start time, counts as nothing to store. Saving either one removes
    // all keys, including the legacy key set just before.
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
    // A running interval ignores the stored 600: remaining is the length less the elapsed time,
    // floored at zero, so 1500 − 2000 gives 0 and 1500 − 1000 gives 500.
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
    // 999.9 s elapsed counts as 999, leaving 501; the stored 100 again plays no part.
    save(d, 100, false, now.addMSecs(-999'900));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 1500 - 999);
}

TEST_F(TimerPersistenceTest, PausedIntervalKeepsItsRemainingSecondsCappedAtTheLength)
{
    // A paused interval keeps its stored 600 however old its start is, but the figure is capped at
    // the length passed to restore: a length of 300 gives 300, and a length of 0 still leaves 1.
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
    // A start later than now counts as no time elapsed.
    save(d, 10, false, now.addSecs(3600));
    auto r = restore(d, 1500, now);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remainingSeconds, 1500);
}

TEST_F(TimerPersistenceTest, UnusableValuesClearEverything)
{
    // Remaining seconds without a start time fail, and all keys are cleared.
    d.setInteger(remainingSecondsKey, 600);
    d.setBool(legacyIsPausedKey, true);
    EXPECT_FALSE(restore(d, 1500, now));
    EXPECT_FALSE(anyKey());

    // A start at zero, a negative one, a far too large one or NaN is rejected.
    for (double start : {0.0, -5.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        d.setInteger(remainingSecondsKey, 600);
        d.setDouble(intervalStartKey, start);
        EXPECT_FALSE(restore(d, 1500, now)) << start;
        EXPECT_FALSE(anyKey());
    }
    // Negative remaining seconds are rejected; the second restore, with nothing stored, also
    // returns an empty optional.
    d.setInteger(remainingSecondsKey, -3);
    d.setDouble(intervalStartKey, 1000);
    EXPECT_FALSE(restore(d, 1500, now));
    EXPECT_FALSE(anyKey());
    EXPECT_FALSE(restore(d, 1500, now));

    // A value of another kind is logged and kept aside before it is cleared.
    LogCapture log;
    d.setString(remainingSecondsKey, QStringLiteral("600"));
    d.setDouble(intervalStartKey, 1000);
    EXPECT_FALSE(restore(d, 1500, now));
    EXPECT_FALSE(anyKey());
    EXPECT_TRUE(
        log.contains(remainingSecondsKey + " (kind 4, stored as text) is a text, where the key holds a number"));
}

TEST_F(TimerPersistenceTest, ReaderOnAnotherThreadNeverSeesHalfAnInterval)
{
    // Round i stores i seconds left, paused on odd rounds, started i seconds
    // after the epoch's first day; every fifth round clears.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(86'400, Qt::UTC);
    // At least 5000 rounds. If fewer than 500 good reads have been seen by then, the writer goes
    // on, up to 100,000 rounds.
    constexpr int rounds = 5000;
    std::atomic<bool> done = false;
    std::atomic<int> seen = 0;
    std::thread writer([&] {
        for (int i = 1; i <= rounds || (seen < 500 && i < 20 * rounds); ++i)
            save(d, i % 5 == 0 ? 0 : i, i % 2, base.addSecs(i));
        done = true;
    });
    int torn = 0;
    constexpr qint64 laterSeconds = 40 * rounds;
    const QDateTime later = base.addSecs(laterSeconds);
    while (!done) {
        // Reads the three keys at once. With remaining absent the save was a clear, so any other
        // key present means a torn write.
        const UserDefaults::Snapshot s = d.snapshot({remainingSecondsKey, isUserPausedKey, intervalStartKey});
        if (!s.contains(remainingSecondsKey)) {
            torn += s.contains(isUserPausedKey) || s.contains(intervalStartKey);
            continue;
        }
        // With a length of 1,000,000 and a moment 200,000 s after the base, a paused read must
        // give i and a running one must give 1,000,000 − (200,000 − i). Anything else mixes fields
        // from different saves.
        const auto r = restore(d, 1'000'000, later);
        if (!r)
            continue;
        ++seen;
        const qint64 i = r->intervalStartDate->toSecsSinceEpoch() - base.toSecsSinceEpoch();
        torn += r->isUserPaused != bool(i % 2) ||
                r->remainingSeconds != (r->isUserPaused ? i : 1'000'000 - (laterSeconds - i));
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(seen, 500);
}
