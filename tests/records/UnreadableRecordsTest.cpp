#include "records/UnreadableRecords.h"
#include "records/RecordDates.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include "RecordsFixture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace
{

class UnreadableRecordsTest : public RecordsFixture
{
protected:
    QStringList asideFiles(const QString &prefix) const
    {
        return QDir(supportFolder).entryList({prefix + "-unreadable-*.json"}, QDir::Files, QDir::Name);
    }
};

} // namespace

namespace
{

// An entry object of this morning; `fields` replaces its duration and outcome.
QByteArray entryJson(char idDigit, const QByteArray &fields)
{
    const QByteArray date = QByteArray::number(RecordDates::toReferenceSeconds(local(2026, 3, 10, 9)), 'f', 3);
    return R"({"id":")" + QByteArray(1, idDigit) + R"(F8FAD5B-D9CB-469F-A165-70867728950E","date":)" + date + "," +
           fields + "}";
}

const QByteArray goodA = entryJson('0', R"("durationSeconds":60,"completed":true)");
const QByteArray goodB = entryJson('1', R"("durationSeconds":30,"completed":false)");

QList<WorkLogEntry> storedEntries(UserDefaults &defaults)
{
    return WorkLogEntry::decodeList(defaults.data(WorkLogStore::key).value_or("not stored"))
        .value_or(QList<WorkLogEntry>{});
}

} // namespace

// Only what cannot be read goes aside; the readable entries load, and the
// stored value becomes what was loaded.
TEST_F(UnreadableRecordsTest, OneBadEntryKeepsEveryReadableOne)
{
    const QByteArray missingCompleted = entryJson('2', R"("durationSeconds":9)");
    defaults->setData(WorkLogStore::key, "[null," + goodA + "," + missingCompleted + ",7," + goodB + "]");
    LogCapture log;
    {
        WorkLogStore store(*defaults, supportFolder, legacyFolder);
        ASSERT_EQ(store.entries().size(), 2);
        EXPECT_EQ(store.entries().at(0).durationSeconds, 60);
        EXPECT_EQ(store.entries().at(1).durationSeconds, 30);
    }
    const QStringList files = asideFiles("workLog");
    ASSERT_EQ(files.size(), 1);
    const QString aside = QDir(supportFolder).filePath(files.first());
    EXPECT_EQ(files.first(), "workLog-unreadable-20260310T110000Z.json");
    EXPECT_EQ(QJsonDocument::fromJson(readAll(aside)), QJsonDocument::fromJson("[null," + missingCompleted + ",7]"));
    // The user's records, for the user alone.
    EXPECT_EQ(QFileInfo(aside).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(
        log.lines().first().startsWith("Quillfen: 3 of the 5 elements of the stored work log could not be read"));
    EXPECT_TRUE(log.contains(aside));

    ASSERT_TRUE(defaults->flush());
    reopenDefaults();
    ASSERT_EQ(storedEntries(*defaults).size(), 2);
    LogCapture again;
    WorkLogStore store(*defaults, supportFolder, legacyFolder);
    EXPECT_EQ(store.entries().size(), 2);
    EXPECT_TRUE(again.lines().isEmpty());
    EXPECT_EQ(asideFiles("workLog").size(), 1);
}

TEST_F(UnreadableRecordsTest, NegativeDurationsAndRepeatedIdsAreMendedAndLogged)
{
    QByteArray copyOfA = goodA;
    QByteArray otherUnderA = goodA;
    otherUnderA.replace(R"("completed":true)", R"("completed":true,"intent":"other")");
    QByteArray negative = goodB;
    negative.replace(R"("durationSeconds":30)", R"("durationSeconds":-45)");
    defaults->setData(WorkLogStore::key, "[" + goodA + "," + negative + "," + copyOfA + "," + otherUnderA + "]");
    LogCapture log;
    {
        WorkLogStore store(*defaults, supportFolder, legacyFolder);
        const QList<WorkLogEntry> &e = store.entries();
        ASSERT_EQ(e.size(), 3);
        EXPECT_EQ(e.at(0).id.toString(QUuid::WithoutBraces).toUpper(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
        EXPECT_FALSE(e.at(0).intent);
        EXPECT_EQ(e.at(1).durationSeconds, 0);
        EXPECT_EQ(e.at(2).intent, "other");
        EXPECT_NE(e.at(2).id, e.at(0).id);
        EXPECT_FALSE(e.at(2).id.isNull());
    }
    ASSERT_EQ(log.lines().size(), 3) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("entry 1F8FAD5B-D9CB-469F-A165-70867728950E held -45 seconds; it now holds 0"));
    EXPECT_TRUE(log.contains("entry 0F8FAD5B-D9CB-469F-A165-70867728950E was stored twice; the copy was dropped"));
    EXPECT_TRUE(log.contains("entry 0F8FAD5B-D9CB-469F-A165-70867728950E was stored twice with different content; "
                             "the later one now has the id "));
    // Nothing was unreadable, so nothing went aside; the mended list is stored.
    EXPECT_TRUE(asideFiles("workLog").isEmpty());
    const QList<WorkLogEntry> stored = storedEntries(*defaults);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.at(1).durationSeconds, 0);

    // The same for tasks stored under one id.
    const QByteArray task = R"({"id":"3F8FAD5B-D9CB-469F-A165-70867728950E","title":"a","createdAt":0})";
    QByteArray pending = task;
    pending.replace(R"("createdAt":0)", R"("createdAt":0,"pendingPush":true)");
    defaults->setData(WorkdayTaskStore::key, "[" + task + "," + pending + "]");
    WorkdayTaskStore tasks(*defaults, supportFolder);
    ASSERT_EQ(tasks.tasks().size(), 1);
    EXPECT_TRUE(tasks.tasks().first().pendingPush);
    EXPECT_TRUE(log.contains("task 3F8FAD5B-D9CB-469F-A165-70867728950E was stored twice"));
}

// A megabyte of garbage goes aside once: the store then holds the empty list,
// and a value met again, as when that could not be stored, finds its copy.
TEST_F(UnreadableRecordsTest, AnUnreadableValueIsKeptAsideOnce)
{
    const QByteArray garbage = QByteArray(1 << 20, '\x9c');
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE(start);
        if (start == 0 || start == 3)
            defaults->setData(WorkLogStore::key, garbage);
        clock.advance(60);
        LogCapture log;
        WorkLogStore store(*defaults, supportFolder, legacyFolder);
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_EQ(defaults->data(WorkLogStore::key), "[]");
        EXPECT_EQ(log.lines().size(), start == 0 || start == 3 ? 1 : 0);
    }
    const QStringList files = asideFiles("workLog");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(readAll(QDir(supportFolder).filePath(files.first())), garbage);
}

TEST_F(UnreadableRecordsTest, EarlierCopiesAreNeverOverwritten)
{
    defaults->setData(WorkdayTaskStore::key, "first");
    {
        WorkdayTaskStore store(*defaults, supportFolder);
    }
    defaults->setData(WorkdayTaskStore::key, "second");
    {
        WorkdayTaskStore store(*defaults, supportFolder);
    }
    defaults->setString(WorkdayTaskStore::key, "a text, not data");
    {
        WorkdayTaskStore store(*defaults, supportFolder);
    }

    const QStringList files = asideFiles("workdayTasks");
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files.at(0), "workdayTasks-unreadable-20260310T110000Z-2.json");
    EXPECT_EQ(readAll(QDir(supportFolder).filePath("workdayTasks-unreadable-20260310T110000Z.json")), "first");
    EXPECT_EQ(readAll(QDir(supportFolder).filePath("workdayTasks-unreadable-20260310T110000Z-2.json")), "second");
    EXPECT_EQ(readAll(QDir(supportFolder).filePath("workdayTasks-unreadable-20260310T110000Z-3.json")),
              "a text, not data");
}

TEST_F(UnreadableRecordsTest, NothingStoredOrReadableKeepsNothingAside)
{
    {
        WorkLogStore store(*defaults, supportFolder, legacyFolder);
    }
    defaults->setData(WorkdayTaskStore::key, "[]");
    {
        WorkdayTaskStore store(*defaults, supportFolder);
    }
    EXPECT_FALSE(QFileInfo::exists(supportFolder));
}

TEST_F(UnreadableRecordsTest, AFailedCopyIsLogged)
{
    writeFile(dir.filePath("support"), "a file where the folder should be");
    defaults->setData(WorkLogStore::key, "garbage");
    LogCapture log;
    WorkLogStore store(*defaults, supportFolder, legacyFolder);
    EXPECT_TRUE(store.entries().isEmpty());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("Quillfen: the stored work log could not be read, and keeping"));
    // With no copy elsewhere, the stored value is the only one: it stays.
    EXPECT_EQ(defaults->data(WorkLogStore::key), "garbage");
}
