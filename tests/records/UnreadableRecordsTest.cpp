#include "records/UnreadableRecords.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"

#include "RecordsFixture.h"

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

TEST_F(UnreadableRecordsTest, UnreadableWorkLogIsKeptAsideBeforeTheNextSaveReplacesIt)
{
    const QByteArray unreadable = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","date":1,"durationSeconds":60}])";
    defaults->setData(WorkLogStore::key, unreadable);
    LogCapture log;
    {
        WorkLogStore store(*defaults, supportFolder, legacyFolder);
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_EQ(defaults->data(WorkLogStore::key), unreadable);

        WorkLogEntry e;
        e.id = QUuid::createUuid();
        e.date = clock.now();
        e.durationSeconds = 60;
        store.addEntry(e);
        ASSERT_TRUE(defaults->flush());
        const auto stored = WorkLogEntry::decodeList(UserDefaults(databasePath).data(WorkLogStore::key).value());
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 1);
        EXPECT_EQ(stored->first().id, e.id);
    }
    const QStringList files = asideFiles("workLog");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first(), "workLog-unreadable-20260310T110000Z.json");
    EXPECT_EQ(readAll(QDir(supportFolder).filePath(files.first())), unreadable);
    // The user's records, for the user alone.
    EXPECT_EQ(QFileInfo(QDir(supportFolder).filePath(files.first())).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("Quillfen: "));
    EXPECT_TRUE(log.contains(QDir(supportFolder).filePath(files.first())));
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
}
