#include "records/WorkLogFile.h"
#include "records/RecordJson.h"
#include "records/WorkLogStore.h"

#include "RecordsFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

WorkLogEntry entryAt(const QDateTime &date, qint64 seconds = 1500, bool completed = true)
{
    WorkLogEntry e;
    e.id = QUuid::createUuid();
    e.date = date;
    e.durationSeconds = seconds;
    e.completed = completed;
    return e;
}

class WorkLogFileTest : public RecordsFixture
{
protected:
    std::unique_ptr<WorkLogStore> makeStore()
    {
        return std::make_unique<WorkLogStore>(*defaults, supportFolder, legacyFolder);
    }
    QString filePath() const { return QDir(supportFolder).filePath("worklog.log"); }
    QString fileText() const { return QString::fromUtf8(readAll(filePath())); }
};

} // namespace

TEST_F(WorkLogFileTest, LineForm)
{
    WorkLogEntry e = entryAt(local(2026, 3, 2, 9, 5, 7, 42));
    e.intent = "Write\nthe report\t";
    e.suggestion = "Drink some water";
    e.suggestionFeedback = SuggestionFeedback::didIt;
    e.additionalNotes = "never shown";
    EXPECT_EQ(WorkLogFile::entryLine(e, true), "2026-03-02T09:05:07.042+01:00  25m  completed  intent: Write the "
                                               "report  suggestion: Drink some water  feedback: didIt");

    WorkLogEntry summer = entryAt(local(2026, 7, 1, 23, 30), 119, false);
    summer.reflection = QString::fromUtf8("\xE2\x80\x83 done \r");
    summer.wellnessReflection = WellnessReflection::notReally;
    EXPECT_EQ(WorkLogFile::entryLine(summer, true),
              "2026-07-01T23:30:00.000+02:00  1m  partial  reflection: done \r  wellness: notReally");
    EXPECT_EQ(WorkLogFile::entryLine(entryAt(local(2026, 7, 1), 59), true).section("  ", 1, 1), "0m");
}

// The appended line writes a present label even when empty; the rewrite leaves it out.
TEST_F(WorkLogFileTest, PresenceRule)
{
    WorkLogEntry e = entryAt(local(2026, 3, 2, 9), 60);
    e.intent = "";
    e.reflection = "   ";
    EXPECT_TRUE(WorkLogFile::entryLine(e, true).endsWith("1m  completed  intent:   reflection: "));
    EXPECT_TRUE(WorkLogFile::entryLine(e, false).endsWith("1m  completed  reflection: "));
}

TEST_F(WorkLogFileTest, DayHeadersAndBlankLinesAcrossDaysAndRestarts)
{
    clock.set(local(2026, 3, 9, 23, 50));
    {
        auto store = makeStore();
        store->addEntry(entryAt(local(2026, 3, 9, 23, 0)));
        EXPECT_EQ(fileText(), "--- 2026-03-09 ---\n" + WorkLogFile::entryLine(store->entries().at(0), true) + "\n");
        store->addEntry(entryAt(local(2026, 3, 9, 23, 25)));
        clock.set(local(2026, 3, 10, 0, 30));
        store->addEntry(entryAt(local(2026, 3, 10, 0, 1)));
    }
    // A restart knows the day of the last stored entry.
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 10, 8)));
    clock.set(local(2026, 3, 11, 8));
    store->addEntry(entryAt(local(2026, 3, 11, 7, 30)));

    const QList<WorkLogEntry> &e = store->entries();
    ASSERT_EQ(e.size(), 5);
    const QString expected = "--- 2026-03-09 ---\n" + WorkLogFile::entryLine(e[0], true) + "\n" +
                             WorkLogFile::entryLine(e[1], true) + "\n\n--- 2026-03-10 ---\n" +
                             WorkLogFile::entryLine(e[2], true) + "\n" + WorkLogFile::entryLine(e[3], true) +
                             "\n\n--- 2026-03-11 ---\n" + WorkLogFile::entryLine(e[4], true) + "\n";
    EXPECT_EQ(fileText(), expected);
}

// The header state comes from the last stored entry, not the newest one.
TEST_F(WorkLogFileTest, LoadTakesTheDayOfTheLastStoredEntry)
{
    clock.set(local(2026, 3, 3, 12));
    defaults->setData(WorkLogStore::key,
                      WorkLogEntry::encodeList({entryAt(local(2026, 3, 3, 9)), entryAt(local(2026, 3, 2, 9))}));
    auto store = makeStore();
    const WorkLogEntry late = entryAt(local(2026, 3, 2, 23));
    store->addEntry(late);
    EXPECT_EQ(fileText(), WorkLogFile::entryLine(late, true) + "\n");
}

TEST_F(WorkLogFileTest, DeletedFileStartsAgainWithoutHeaderTheSameDay)
{
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 10, 9)));
    ASSERT_TRUE(QFile::remove(filePath()));
    store->addEntry(entryAt(local(2026, 3, 10, 10)));
    EXPECT_EQ(fileText(), WorkLogFile::entryLine(store->entries().at(1), true) + "\n");
}

TEST_F(WorkLogFileTest, UnwritableFolderHoldsTheLinesBackAndIsLoggedOnce)
{
    writeFile(dir.filePath("support"), "a file where the folder should be");
    LogCapture log;
    auto store = makeStore();
    store->addEntry(entryAt(local(2026, 3, 10, 9)));
    store->addEntry(entryAt(local(2026, 3, 10, 10)));
    EXPECT_EQ(store->entries().size(), 2);
    EXPECT_EQ(log.lines().filter("could not be written").size(), 1);
    EXPECT_TRUE(log.contains(filePath()));

    // Once it can be written again, the lines held back come first, and a
    // later failure is news again.
    ASSERT_TRUE(QFile::remove(dir.filePath("support")));
    store->addEntry(entryAt(local(2026, 3, 10, 11)));
    EXPECT_EQ(fileText(), "--- 2026-03-10 ---\n" + WorkLogFile::entryLine(store->entries().at(0), true) + "\n" +
                              WorkLogFile::entryLine(store->entries().at(1), true) + "\n" +
                              WorkLogFile::entryLine(store->entries().at(2), true) + "\n");
    EXPECT_TRUE(log.contains("is written again and has caught up"));
    ASSERT_TRUE(QDir(dir.filePath("support")).removeRecursively());
    writeFile(dir.filePath("support"), "in the way again");
    store->addEntry(entryAt(local(2026, 3, 10, 12)));
    EXPECT_EQ(log.lines().filter("could not be written").size(), 2);

    store.reset();
    reopenDefaults();
    EXPECT_EQ(WorkLogEntry::decodeList(defaults->data(WorkLogStore::key).value_or(""))->size(), 4);
}

TEST_F(WorkLogFileTest, FullDiskNamesTheCauseOfTheLostLine)
{
    QTemporaryDir here;
    FillableDisk disk(here.filePath("disk"));
    WorkLogStore store(*defaults, here.filePath("disk/appended"), legacyFolder);
    WorkLogFile rewritten(here.filePath("disk/rewritten"), legacyFolder);
    disk.fill();
    LogCapture log;
    store.addEntry(entryAt(local(2026, 3, 10, 10)));
    rewritten.rewriteWorkLogFile({entryAt(local(2026, 3, 10, 10))});
    disk.free();
    const QStringList lines = log.lines().filter("work log file");
    ASSERT_EQ(lines.size(), 2);
    const QString cause = QStringLiteral("(%1)").arg(QString::fromLocal8Bit(std::strerror(disk.fullError())));
    for (const QString &line : lines)
        EXPECT_TRUE(line.contains(cause)) << qPrintable(line);
}

// The lines a full disk kept out, day header included, follow once it takes
// writes again, in their order, without another interval to carry them.
TEST_F(WorkLogFileTest, FileCatchesUpOnceTheDiskTakesWritesAgain)
{
    QTemporaryDir here;
    FillableDisk disk(here.filePath("disk"));
    const QString file = here.filePath("disk/support/worklog.log");
    WorkLogStore store(*defaults, here.filePath("disk/support"), legacyFolder);
    const WorkLogEntry a = entryAt(local(2026, 3, 9, 9));
    const WorkLogEntry b = entryAt(local(2026, 3, 10, 9));
    const WorkLogEntry c = entryAt(local(2026, 3, 10, 10));
    // Full from the start: a page of the file that is there could take a
    // few more lines even on a full tmpfs.
    disk.fill();
    for (const WorkLogEntry &e : {a, b, c})
        store.addEntry(e);
    EXPECT_EQ(readAll(file), QByteArray());
    disk.free();
    const QString expected = "--- 2026-03-09 ---\n" + WorkLogFile::entryLine(a, true) + "\n\n--- 2026-03-10 ---\n" +
                             WorkLogFile::entryLine(b, true) + "\n" + WorkLogFile::entryLine(c, true) + "\n";
    EXPECT_TRUE(waitUntil([&] { return readAll(file) == expected.toUtf8(); }, 4 * WorkLogStore::fileRetryMs));
    EXPECT_EQ(QString::fromUtf8(readAll(file)), expected);

    // Nothing twice afterwards: the next line follows the last.
    const WorkLogEntry d = entryAt(local(2026, 3, 10, 11));
    store.addEntry(d);
    EXPECT_EQ(QString::fromUtf8(readAll(file)), expected + WorkLogFile::entryLine(d, true) + "\n");
}

// A run that ends with its disk still full leaves a note, and the next start
// writes what is missing from the stored log.
TEST_F(WorkLogFileTest, TheNextStartCatchesUpWhatTheLastRunCouldNotWrite)
{
    QTemporaryDir here;
    FillableDisk disk(here.filePath("disk"));
    const QString folder = here.filePath("disk/support");
    const QString file = folder + "/worklog.log";
    const WorkLogEntry a = entryAt(local(2026, 3, 9, 9));
    const WorkLogEntry b = entryAt(local(2026, 3, 10, 9));
    const WorkLogEntry c = entryAt(local(2026, 3, 10, 10));
    {
        WorkLogStore store(*defaults, folder, legacyFolder);
        disk.fill();
        for (const WorkLogEntry &e : {a, b, c})
            store.addEntry(e);
    }
    disk.free();
    ASSERT_TRUE(defaults->flush());
    reopenDefaults();
    EXPECT_EQ(defaults->string(WorkLogStore::fileBehindKey), RecordJson::uuidText(a.id));
    ASSERT_EQ(readAll(file), QByteArray());
    {
        WorkLogStore store(*defaults, folder, legacyFolder);
        EXPECT_EQ(QString::fromUtf8(readAll(file)), "--- 2026-03-09 ---\n" + WorkLogFile::entryLine(a, true) +
                                                        "\n\n--- 2026-03-10 ---\n" + WorkLogFile::entryLine(b, true) +
                                                        "\n" + WorkLogFile::entryLine(c, true) + "\n");
        EXPECT_FALSE(defaults->contains(WorkLogStore::fileBehindKey));
    }

    // Where the note names an entry the store no longer has, the file is
    // written anew from the store.
    defaults->setString(WorkLogStore::fileBehindKey, "0F8FAD5B-D9CB-469F-A165-70867728950E");
    WorkLogStore store(*defaults, folder, legacyFolder);
    EXPECT_EQ(QString::fromUtf8(readAll(file)), WorkLogFile::formatEntriesAsText({a, b, c}, true) + "\n");
}

TEST_F(WorkLogFileTest, FileAndTheFoldersItMakesAreForTheUserAlone)
{
    const auto modeOf = [](const QString &path) { return int(QFileInfo(path).permissions()); };
    const int userOnlyFile = int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const int userOnlyFolder = userOnlyFile | int(QFile::ExeOwner | QFile::ExeUser);
    {
        auto store = makeStore();
        store->addEntry(entryAt(local(2026, 3, 10, 9)));
    }
    EXPECT_EQ(modeOf(dir.filePath("support")), userOnlyFolder);
    EXPECT_EQ(modeOf(supportFolder), userOnlyFolder);
    EXPECT_EQ(modeOf(filePath()), userOnlyFile);

    // A file an older version left readable by all is private once rewritten.
    ASSERT_TRUE(QFile::setPermissions(filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    WorkLogFile file(supportFolder, legacyFolder);
    file.rewriteWorkLogFile({entryAt(local(2026, 3, 10, 9))});
    EXPECT_EQ(modeOf(filePath()), userOnlyFile);

    // Left open to all, the folder and the file are closed at the start.
    const auto all = QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(supportFolder, QFile::Permissions(userOnlyFolder) | all | QFile::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(filePath(), QFile::Permissions(userOnlyFile) | all));
    makeStore();
    EXPECT_EQ(modeOf(supportFolder), userOnlyFolder);
    EXPECT_EQ(modeOf(filePath()), userOnlyFile);
}

TEST_F(WorkLogFileTest, RewriteSortsAcrossDays)
{
    WorkLogFile file(supportFolder, legacyFolder);
    writeFile(filePath(), "old content that goes\n");
    WorkLogEntry emptyIntent = entryAt(local(2026, 3, 9, 22));
    emptyIntent.intent = "";
    const WorkLogEntry a = entryAt(local(2026, 3, 10, 9));
    const WorkLogEntry b = entryAt(local(2026, 3, 8, 12));
    const WorkLogEntry sameStartAsA = entryAt(local(2026, 3, 10, 9), 60);
    file.rewriteWorkLogFile({a, emptyIntent, b, sameStartAsA});

    const QString expected = "--- 2026-03-08 ---\n" + WorkLogFile::entryLine(b, false) + "\n\n--- 2026-03-09 ---\n" +
                             WorkLogFile::entryLine(emptyIntent, false) + "\n\n--- 2026-03-10 ---\n" +
                             WorkLogFile::entryLine(a, false) + "\n" + WorkLogFile::entryLine(sameStartAsA, false) +
                             "\n";
    EXPECT_EQ(fileText(), expected);
    EXPECT_FALSE(fileText().contains("intent:"));
    EXPECT_EQ(file.lastLoggedDay(), "2026-03-10");

    EXPECT_EQ(WorkLogFile::formatEntriesAsText({a, b}, false),
              WorkLogFile::entryLine(a, false) + "\n" + WorkLogFile::entryLine(b, false));

    // The next appended line follows the newest day: no header.
    const WorkLogEntry later = entryAt(local(2026, 3, 10, 11));
    file.appendEntryToFile(later);
    EXPECT_EQ(fileText(), expected + WorkLogFile::entryLine(later, true) + "\n");
}

TEST_F(WorkLogFileTest, MigrationMovesTheOlderFileAndRemovesItsEmptyFolder)
{
    writeFile(QDir(legacyFolder).filePath("worklog.log"), "older line\n");
    QFile::setPermissions(QDir(legacyFolder).filePath("worklog.log"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    auto store = makeStore();
    EXPECT_EQ(fileText(), "older line\n");
    EXPECT_EQ(QFileInfo(filePath()).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_FALSE(QFileInfo::exists(legacyFolder));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Documents")));
}

TEST_F(WorkLogFileTest, MigrationAppendsToAnExistingFileAndKeepsAFolderInUse)
{
    writeFile(filePath(), "current line\n");
    writeFile(QDir(legacyFolder).filePath("worklog.log"), "older line\n");
    writeFile(QDir(legacyFolder).filePath("notes.txt"), "the user's own\n");
    auto store = makeStore();
    EXPECT_EQ(fileText(), "current line\nolder line\n");
    EXPECT_FALSE(QFileInfo::exists(QDir(legacyFolder).filePath("worklog.log")));
    EXPECT_TRUE(QFileInfo::exists(QDir(legacyFolder).filePath("notes.txt")));

    // Once moved, a later start has nothing to take over.
    store = makeStore();
    EXPECT_EQ(fileText(), "current line\nolder line\n");
}
