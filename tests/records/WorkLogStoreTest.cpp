#include "records/WorkLogStore.h"

#include "RecordsFixture.h"

#include <gtest/gtest.h>

namespace
{

WorkLogEntry entryAt(const QDateTime &date, std::optional<QString> intent = std::nullopt, qint64 seconds = 1500)
{
    WorkLogEntry e;
    e.id = QUuid::createUuid();
    e.date = date;
    e.durationSeconds = seconds;
    e.completed = true;
    e.intent = std::move(intent);
    return e;
}

class WorkLogStoreTest : public RecordsFixture
{
protected:
    std::unique_ptr<WorkLogStore> makeStore()
    {
        return std::make_unique<WorkLogStore>(*defaults, supportFolder, legacyFolder);
    }
    void storeEntries(const QList<WorkLogEntry> &entries)
    {
        defaults->setData(WorkLogStore::key, WorkLogEntry::encodeList(entries));
    }
    QList<WorkLogEntry> storedEntries()
    {
        // Straight from the database, through a handle of its own, once
        // the writes are in.
        EXPECT_TRUE(defaults->flush());
        return WorkLogEntry::decodeList(UserDefaults(databasePath).data(WorkLogStore::key).value_or(QByteArray()))
            .value_or(QList<WorkLogEntry>{});
    }
};

} // namespace

TEST_F(WorkLogStoreTest, AddedEntriesAreStoredAndSurviveARestart)
{
    auto store = makeStore();
    EXPECT_TRUE(store->entries().isEmpty());
    const WorkLogEntry a = entryAt(local(2026, 3, 10, 9), "Plan");
    const WorkLogEntry b = entryAt(local(2026, 3, 10, 8), "Earlier start, added later");
    store->addEntry(a);
    store->addEntry(b);
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries().at(1).id, b.id);

    const QList<WorkLogEntry> stored = storedEntries();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).id, a.id);
    EXPECT_EQ(stored.at(1).id, b.id);
    auto again = makeStore();
    EXPECT_EQ(again->entries().size(), 2);
}

TEST_F(WorkLogStoreTest, AdditionalNotesSurviveLoadAndSave)
{
    WorkLogEntry old = entryAt(local(2026, 3, 9, 10));
    old.additionalNotes = "written by hand";
    storeEntries({old});
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 10, 10)));
    const QList<WorkLogEntry> stored = storedEntries();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).additionalNotes, "written by hand");
    EXPECT_FALSE(stored.at(1).additionalNotes);
}

TEST_F(WorkLogStoreTest, TodayQueriesFollowTheLocalDay)
{
    clock.set(local(2026, 3, 10, 0, 30));
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 9, 23, 59, 59), "Yesterday's plan", 600));
    EXPECT_TRUE(store->todayEntries().isEmpty());
    EXPECT_EQ(store->todaySummary().intervals, 0);
    EXPECT_EQ(store->todaySummary().totalSeconds, 0);
    EXPECT_FALSE(store->lastTodayIntent());

    WorkLogEntry partial = entryAt(local(2026, 3, 10, 0, 0), "Plan", 100);
    partial.completed = false;
    store->addEntry(partial);
    store->addEntry(entryAt(local(2026, 3, 10, 0, 5), std::nullopt, 200));
    store->addEntry(entryAt(local(2026, 3, 10, 0, 10), QString(), 300));
    ASSERT_EQ(store->todayEntries().size(), 3);
    EXPECT_EQ(store->todayEntries().first().intent, "Plan");
    EXPECT_EQ(store->lastTodayIntent(), "Plan");
    EXPECT_EQ(store->todaySummary().intervals, 3);
    EXPECT_EQ(store->todaySummary().totalSeconds, 600);

    store->addEntry(entryAt(local(2026, 3, 10, 0, 15), "  "));
    EXPECT_EQ(store->lastTodayIntent(), "  ");

    // Past midnight the same store answers for the new day.
    clock.set(local(2026, 3, 11, 0, 0));
    EXPECT_TRUE(store->todayEntries().isEmpty());
    EXPECT_FALSE(store->lastTodayIntent());
}

// 29 March 2026 has 23 hours in Berlin.
TEST_F(WorkLogStoreTest, TodayOnADaylightSavingDay)
{
    clock.set(local(2026, 3, 29, 23, 30));
    auto store = makeStore();
    store->addEntry(entryAt(utc(2026, 3, 28, 22, 59), "Saturday"));
    store->addEntry(entryAt(utc(2026, 3, 28, 23, 0), "Sunday, first minute"));
    store->addEntry(entryAt(utc(2026, 3, 29, 21, 59), "Sunday, last minute"));
    const QList<WorkLogEntry> today = store->todayEntries();
    ASSERT_EQ(today.size(), 2);
    EXPECT_EQ(today.first().intent, "Sunday, first minute");
    EXPECT_EQ(store->lastTodayIntent(), "Sunday, last minute");
}

TEST_F(WorkLogStoreTest, SummaryDoesNotOverflow)
{
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 10, 9), {}, std::numeric_limits<qint64>::max()));
    store->addEntry(entryAt(local(2026, 3, 10, 10), {}, 10));
    EXPECT_EQ(store->todaySummary().intervals, 2);
    EXPECT_EQ(store->todaySummary().totalSeconds, std::numeric_limits<qint64>::max());
}

// 29 March 2026 moves Berlin from +1 to +2: seven calendar days before
// 31 March 12:00 CEST is 24 March 12:00 CET, which is 11:00 UTC, not 10:00.
TEST_F(WorkLogStoreTest, ClearOldEntriesCountsCalendarDaysAcrossDaylightSaving)
{
    clock.set(local(2026, 3, 31, 12));
    ASSERT_EQ(clock.now(), utc(2026, 3, 31, 10));
    const WorkLogEntry atCutoff = entryAt(utc(2026, 3, 24, 11));
    const WorkLogEntry justBefore = entryAt(utc(2026, 3, 24, 10, 59, 59, 999));
    const WorkLogEntry hourBefore = entryAt(utc(2026, 3, 24, 10, 30));
    const WorkLogEntry recent = entryAt(local(2026, 3, 30, 9));
    storeEntries({recent, justBefore, atCutoff, hourBefore});

    auto store = makeStore();
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries().at(0).id, recent.id);
    EXPECT_EQ(store->entries().at(1).id, atCutoff.id);
    EXPECT_EQ(storedEntries().size(), 2);

    // Later in the process the cut-off moves with the clock.
    clock.set(local(2026, 4, 6, 8));
    store->clearOldEntries();
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries().first().id, recent.id);
}

TEST_F(WorkLogStoreTest, ClearOldEntriesWithNothingToDropDoesNotWrite)
{
    auto store = makeStore();
    EXPECT_FALSE(defaults->contains(WorkLogStore::key));
    store->clearOldEntries();
    EXPECT_FALSE(defaults->contains(WorkLogStore::key));
}
