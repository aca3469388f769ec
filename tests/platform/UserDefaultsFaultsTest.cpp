// The store under what users and their systems do to its file while it runs:
// deleted or replaced, unopenable, a full disk.
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace
{

// What the store's write state said, in order, as it said it.
class TroubleLog
{
public:
    // Qt::DirectConnection runs the lambda on whatever thread emits changed, so reports are
    // recorded even while the test thread blocks in flush or sleeps and runs no event loop; that
    // is why m_seen is guarded by a mutex.
    explicit TroubleLog(const UserDefaults &defaults)
    {
        QObject::connect(
            defaults.writeState(), &UserDefaultsWriteState::changed, defaults.writeState(),
            [this](bool failing, const QString &, const QString &reason) {
                std::lock_guard lock(m_mutex);
                m_seen.append({failing, reason});
            },
            Qt::DirectConnection);
    }
    // Returns a copy taken under the lock, so a caller compares against a fixed list while further
    // reports may still be appended.
    QList<std::pair<bool, QString>> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    // Mutable so that the const seen() can take the lock.
    mutable std::mutex m_mutex;
    QList<std::pair<bool, QString>> m_seen;
};

// Polls every 10 ms and only sleeps in between, processing no events; with the default 20000 ms
// that is 2000 checks plus one final check, so a condition that turns true right at the deadline
// still counts.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return condition();
}

// Keeps the permission bits along with setuid, setgid and sticky (mask 07777), so a file expected
// at 0600 matches only 0600; a failed stat gives -1, which never equals an expected mode.
int modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// For each way the file can vanish under a running store, the next change makes the store write
// every value it holds back at the same path, log the loss once, and keep writing there
// afterwards.
TEST(UserDefaultsFaults, DatabaseDeletedOrReplacedWhileItRunsGetsEveryValueAtItsPath)
{
    enum class Fault { Deleted, DeletedWithJournal, FolderDeleted, RenamedOver };
    struct Case {
        const char *name;
        Fault fault;
    };
    for (const Case c :
         {Case{"deleted alone", Fault::Deleted}, Case{"deleted with -wal and -shm", Fault::DeletedWithJournal},
          Case{"its folder deleted", Fault::FolderDeleted},
          Case{"another database renamed over it", Fault::RenamedOver}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        const QString folder = here.filePath("Quillfen");
        const QString db = folder + "/defaults.sqlite3";
        const QString other = here.filePath("other.sqlite3");
        // For RenamedOver a second database with its own rows is built first, in its own scope;
        // its "minutes" of 99 clashes with the store's 60 and must lose to it.
        if (c.fault == Fault::RenamedOver) {
            UserDefaults theirs(other);
            theirs.setInteger("theirs", 7);
            theirs.setInteger("minutes", 99);
        }
        LogCapture log;
        {
            // Values of several kinds, including a 5000-byte blob, are flushed before the fault so
            // the fault strikes a file that already holds them.
            UserDefaults d(db);
            d.setInteger("minutes", 60);
            d.setData("log", QByteArray(5000, 'w'));
            d.setBool("paused", true);
            ASSERT_TRUE(d.flush());
            switch (c.fault) {
            case Fault::Deleted:
                ASSERT_TRUE(QFile::remove(db));
                break;
            case Fault::DeletedWithJournal:
                ASSERT_TRUE(QFile::remove(db));
                ASSERT_TRUE(QFile::remove(db + "-wal"));
                ASSERT_TRUE(QFile::remove(db + "-shm"));
                break;
            case Fault::FolderDeleted:
                ASSERT_TRUE(QDir(folder).removeRecursively());
                break;
            case Fault::RenamedOver:
                ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(db).constData()), 0);
                break;
            }
            // This change after the fault is what makes the store find its file gone, and the
            // flush must still succeed.
            d.setBool("paused", false);
            ASSERT_TRUE(d.flush());
            EXPECT_TRUE(log.contains("was deleted or replaced while Quillfen ran"));
            // Read back by another connection, as the next launch reads it.
            UserDefaults next(db);
            // The new file holds every value the running store had, the latest "paused" included;
            // after RenamedOver the intruder's "theirs" row stays at 7, while other faults leave
            // no such key, so it reads 0.
            EXPECT_EQ(next.integer("minutes"), 60);
            EXPECT_EQ(next.data("log"), QByteArray(5000, 'w'));
            EXPECT_TRUE(next.contains("paused"));
            EXPECT_FALSE(next.boolValue("paused"));
            EXPECT_EQ(next.integer("theirs"), c.fault == Fault::RenamedOver ? 7 : 0);
            // Later changes go there too, without another rewrite.
            d.setInteger("later", 1);
            ASSERT_TRUE(d.flush());
        }
        // One log line across both flushes: the write of "later" went into the rewritten file
        // without a second recovery.
        EXPECT_EQ(log.lines().filter("was deleted or replaced").size(), 1);
        EXPECT_EQ(UserDefaults(db).integer("later"), 1);
        // The rewritten file is 0600, and a folder the store had to create again is 0700.
        EXPECT_EQ(modeOf(db), 0600);
        if (c.fault == Fault::FolderDeleted) {
            EXPECT_EQ(modeOf(folder), 0700);
        }
    }
}

// A non-database file renamed over the live database is moved to a defaults.sqlite3.unreadable-*
// copy with all 8192 of its bytes, and both the earlier and the new value go into a fresh file.
TEST(UserDefaultsFaults, GarbageRenamedOverTheDatabaseGoesAsideAndTheValuesGoIn)
{
    QTemporaryDir here;
    const QString db = here.filePath("defaults.sqlite3");
    UserDefaults d(db);
    d.setInteger("minutes", 60);
    ASSERT_TRUE(d.flush());
    const QString garbage = here.filePath("garbage");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'g'));
    }
    ASSERT_EQ(::rename(QFile::encodeName(garbage).constData(), QFile::encodeName(db).constData()), 0);
    d.setInteger("later", 2);
    ASSERT_TRUE(d.flush());
    UserDefaults next(db);
    EXPECT_EQ(next.integer("minutes"), 60);
    EXPECT_EQ(next.integer("later"), 2);
    const QStringList aside = QDir(here.path()).entryList({QStringLiteral("defaults.sqlite3.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(here.filePath(aside.first())).size(), 8192);
}

// A database this process cannot open at start is read as empty but still takes changes; the
// reason is reported at once, and once access returns the change is stored and the old contents
// are kept in a 0600 defaults.sqlite3.unseen-* copy.
TEST(UserDefaultsFaults, DatabaseThatCannotBeOpenedIsToldRetriedAndCopiedAsideBeforeItIsWritten)
{
    struct Case {
        const char *name;
        bool otherOwner;
    };
    for (const Case c : {Case{"mode 0000", false}, Case{"owned by another user", true}}) {
        SCOPED_TRACE(c.name);
        // Giving the file to another user needs root, so without it that case prints a skip line
        // and moves on rather than failing.
        if (c.otherOwner && ::geteuid() != 0) {
            std::printf("[  SKIPPED ] %s: needs root to give the file away\n", c.name);
            continue;
        }
        QTemporaryDir here;
        const QString db = here.filePath("defaults.sqlite3");
        {
            UserDefaults d(db);
            d.setInteger("minutes", 60);
            d.setData("log", "entries");
        }
        const QByteArray file = QFile::encodeName(db);
        if (c.otherOwner)
            ASSERT_EQ(::chown(file.constData(), 54321, 54321), 0);
        else
            ASSERT_TRUE(QFile::setPermissions(db, {}));
        runBoundByFileModes([&] {
            LogCapture log;
            UserDefaults d(db);
            TroubleLog told(d);
            EXPECT_TRUE(d.keepsChanges());
            // The stored 60 cannot be read, so "minutes" reads as absent, that is 0.
            EXPECT_EQ(d.integer("minutes"), 0);
            // Told at once which file and why.
            const std::optional<QString> trouble = d.writeTrouble();
            ASSERT_TRUE(trouble);
            EXPECT_TRUE(trouble->contains("Permission denied")) << qPrintable(*trouble);
            EXPECT_EQ(trouble->contains("belongs to another user"), c.otherOwner) << qPrintable(*trouble);
            EXPECT_TRUE(log.contains(db));
            d.setInteger("minutes", 10);
            // While the file is still closed to this process, a flush bounded to 300 ms gives up
            // and returns false.
            EXPECT_FALSE(d.flush(300));
            if (c.otherOwner)
                ASSERT_EQ(::chown(file.constData(), ::geteuid(), ::getegid()), 0);
            else
                ASSERT_TRUE(QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner));
            // After access is restored the pending change goes through and the trouble clears.
            EXPECT_TRUE(d.flush(20000));
            EXPECT_FALSE(d.writeTrouble());
            // TroubleLog was connected only after construction, when the trouble found at opening
            // already existed, so the one report it sees is the clearing: false with an empty
            // reason.
            EXPECT_EQ(told.seen(), (QList<std::pair<bool, QString>>{{false, QString()}}));
        });
        // This run's change went in; what it never saw stayed, and all that
        // the file held first is in a copy of its own.
        UserDefaults d(db);
        // "minutes" holds this run's 10, and "log", which this run never read, keeps "entries".
        EXPECT_EQ(d.integer("minutes"), 10);
        EXPECT_EQ(d.data("log"), QByteArray("entries"));
        const QStringList aside = QDir(here.path()).entryList({QStringLiteral("defaults.sqlite3.unseen-*")});
        ASSERT_EQ(aside.size(), 1);
        // The unseen copy is 0600 and opens as a database holding the original 60 and "entries".
        EXPECT_EQ(modeOf(here.filePath(aside.first())), 0600);
        UserDefaults before(here.filePath(aside.first()));
        EXPECT_EQ(before.integer("minutes"), 60);
        EXPECT_EQ(before.data("log"), QByteArray("entries"));
    }
}

// With setTroubleDelay(2000), a failure that ends sooner is never reported, while a lasting one is
// reported once; further failures add nothing, and recovery adds one clearing report.
TEST(UserDefaultsFaults, FullDiskIsToldOnceItLastsAndAgainWhenTheChangesAreStored)
{
    QTemporaryDir here;
    FillableDisk disk(here.filePath("disk"));
    const QString db = here.filePath("disk/defaults.sqlite3");
    UserDefaults d(db);
    d.setTroubleDelay(2000);
    TroubleLog told(d);
    d.setInteger("minutes", 60);
    ASSERT_TRUE(d.flush());

    // A moment's failure is not worth a word.
    disk.fill();
    d.setData("log", QByteArray(20000, 'x'));
    EXPECT_FALSE(d.flush(200));
    disk.free();
    ASSERT_TRUE(d.flush(20000));
    EXPECT_TRUE(told.seen().isEmpty());

    disk.fill();
    d.setData("log", QByteArray(20000, 'y'));
    // Waits, up to 20 s, for the failure to outlast the delay and show up as writeTrouble.
    ASSERT_TRUE(eventually([&] { return d.writeTrouble().has_value(); }));
    const QString reason = *d.writeTrouble();
    // The expected reason text depends on whether the disk is tmpfs.
    EXPECT_TRUE(reason.contains(disk.isTmpfs() ? "full" : "File too large")) << qPrintable(reason);
    // More failures say nothing more.
    d.setInteger("minutes", 25);
    EXPECT_FALSE(d.flush(500));
    disk.free();
    ASSERT_TRUE(d.flush(20000));
    EXPECT_FALSE(d.writeTrouble());
    // Exactly two reports: the failure, with the same reason read above, and then the clearing.
    EXPECT_EQ(told.seen(), (QList<std::pair<bool, QString>>{{true, reason}, {false, QString()}}));
    // Both the 'y' blob and the 25 set during the failure reach the file.
    UserDefaults next(db);
    EXPECT_EQ(next.data("log"), QByteArray(20000, 'y'));
    EXPECT_EQ(next.integer("minutes"), 25);
}
