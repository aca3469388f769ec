/*
 * Checks the store's single-process behaviour: values of each kind round-trip, reads across kinds,
 * registered defaults, remove, concurrent threads, grouped changes, and values that survive a
 * SIGKILLed writer. Further cases cover damaged or cut files, locks held by other connections,
 * full disks, read-only files, and the file modes the store sets. Most tests use a fixture that
 * gives each test its own temporary folder. RawDatabase stands in for another process's
 * connection, and wholeValue checks the self-hashing values that the helper writer produces.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Each test gets its own QTemporaryDir, removed along with the fixture, so path() never reaches
// another test's database.
class UserDefaultsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.sqlite3")); }
};

// The low twelve mode bits, e.g. 0600, or -1 when stat fails.
int modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Another connection to the database, doing what another process would.
struct RawDatabase {
    sqlite3 *db = nullptr;
    explicit RawDatabase(const QString &path) { sqlite3_open(QFile::encodeName(path).constData(), &db); }
    ~RawDatabase() { sqlite3_close(db); }
    // Returns SQLite's result code so callers can assert SQLITE_OK; several statements in one
    // string run in order.
    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// Passes only when the text after the last '|' is the lowercase hex SHA-256 of everything before
// it, so a value cut short or pieced together from two writes fails; a value with no bar fails at
// once.
bool wholeValue(const QByteArray &value)
{
    const int bar = value.lastIndexOf('|');
    if (bar < 0)
        return false;
    const QByteArray payload = value.left(bar);
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex() == value.mid(bar + 1);
}

} // namespace

// Tests edge values for each setter: the lowest qint64, 0.1 (not exact in binary), non-ASCII text
// with a newline, bytes including 0 and 0xff, and a nested list. A null QString reads back as an
// empty string, not as absent.
TEST_F(UserDefaultsTest, EveryKindReadsBackWithItsTypeAfterReopening)
{
    const QVariantList list{qlonglong(7), QStringLiteral("seven"),   7.5,
                            true,         QByteArray("\x00\x01", 2), QVariantList{qlonglong(1), qlonglong(2)}};
    {
        UserDefaults d(path());
        d.setInteger("i", std::numeric_limits<qint64>::min());
        d.setDouble("d", 0.1);
        d.setBool("b", true);
        d.setString("s", QStringLiteral("ünï\ncode"));
        d.setData("data", QByteArray("\x00\xff\x10", 3));
        d.setArray("a", list);
        d.setString("empty", QString());
    }
    UserDefaults d(path());
    EXPECT_EQ(d.integer("i"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(d.kind("i"), UserDefaults::Kind::Integer);
    EXPECT_DOUBLE_EQ(d.doubleValue("d"), 0.1);
    EXPECT_EQ(d.kind("d"), UserDefaults::Kind::Double);
    EXPECT_TRUE(d.boolValue("b"));
    EXPECT_EQ(d.kind("b"), UserDefaults::Kind::Bool);
    EXPECT_EQ(d.string("s"), QStringLiteral("ünï\ncode"));
    EXPECT_EQ(d.data("data"), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(d.array("a"), list);
    EXPECT_EQ(d.string("empty"), QString(""));
}

// Text, numbers and bytes are never converted into one another: "42" stored as text reads as 0,
// bytes do not read as text, and a missing key gives the same 0 or nullopt.
TEST_F(UserDefaultsTest, WrongKindReadsAsAbsent)
{
    UserDefaults d(path());
    d.setString("n", QStringLiteral("42"));
    d.setInteger("i", 42);
    d.setData("bytes", "42");
    EXPECT_EQ(d.integer("n"), 0);
    EXPECT_EQ(d.doubleValue("n"), 0);
    EXPECT_FALSE(d.boolValue("n"));
    EXPECT_FALSE(d.string("i").has_value());
    EXPECT_FALSE(d.data("i").has_value());
    EXPECT_FALSE(d.array("i").has_value());
    EXPECT_FALSE(d.string("bytes").has_value());
    EXPECT_FALSE(d.data("n").has_value());
    EXPECT_FALSE(d.string("missing").has_value());
    EXPECT_EQ(d.integer("missing"), 0);
}

// Once a key's kind is known, from a registered default or from expectKinds, a stored value of an
// incompatible kind is moved to a defaults-row-unreadable-*.json copy and logged; a number of
// another number kind is read through instead.
TEST_F(UserDefaultsTest, ValueOfAKindItsKeyDoesNotUseIsKeptAsideAndLogged)
{
    {
        UserDefaults d(path());
        d.setString("minutes", QStringLiteral("twenty"));
        d.setData("start", "x");
        d.setInteger("scale", 2);
        d.setArray("name", {qlonglong(1)});
    }
    // Reads every JSON copy and indexes it by its "key" field; text is copied under "value" and
    // bytes under "valueBase64".
    const auto copies = [this] {
        QMap<QString, QJsonObject> kept;
        for (const QString &name :
             QDir(dir.path()).entryList({QStringLiteral("defaults-row-unreadable-*.json")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QJsonObject copy = QJsonDocument::fromJson(file.readAll()).object();
            kept.insert(copy.value("key").toString(), copy);
        }
        return kept;
    };
    {
        LogCapture log;
        UserDefaults d(path());
        // A registered number, a declared one, and two that fit: numbers read
        // as each other.
        d.registerDefaults({{"minutes", 25}, {"scale", 1.15}});
        d.expectKinds({{"start", UserDefaults::Kind::Double}, {"name", UserDefaults::Kind::Array}});
        EXPECT_EQ(d.integer("minutes"), 25);
        EXPECT_EQ(d.kind("minutes"), UserDefaults::Kind::Integer);
        // "start" holds bytes where a Double is expected, so it reads as absent and is copied;
        // "scale" holds the integer 2 against a double default and still reads 2; "name" matches
        // its declared Array.
        EXPECT_FALSE(d.data("start"));
        EXPECT_EQ(d.integer("scale"), 2);
        EXPECT_EQ(d.array("name"), QVariantList{qlonglong(1)});
        EXPECT_TRUE(log.contains("minutes (kind 4, stored as text) is a text, where the key holds a number"));
        EXPECT_TRUE(log.contains("it was kept in"));

        const QMap<QString, QJsonObject> kept = copies();
        EXPECT_EQ(kept.keys(), QStringList({"minutes", "start"}));
        EXPECT_EQ(kept.value("minutes").value("value").toString(), QStringLiteral("twenty"));
        EXPECT_EQ(kept.value("start").value("valueBase64").toString(), QStringLiteral("eA=="));
        // The key's old value is gone from the database, so this write is stored like any other.
        d.setInteger("minutes", 60);
    }
    // Kept once: the value left the database, and the next write is the user's.
    LogCapture log;
    // On the second run nothing new is copied or logged, because the mismatched row already left
    // and "minutes" now holds an integer.
    UserDefaults d(path());
    d.registerDefaults({{"minutes", 25}});
    EXPECT_EQ(d.integer("minutes"), 60);
    EXPECT_EQ(copies().size(), 2);
    EXPECT_FALSE(log.contains("kept in"));
}

// The number kinds convert when read: 2.9 reads as 2, 1e300 clamps to the qint64 maximum, true
// reads as 1, and 3 reads as 3.0 and as true.
TEST_F(UserDefaultsTest, NumbersReadAcrossIntegerDoubleAndBool)
{
    UserDefaults d(path());
    d.setDouble("d", 2.9);
    d.setDouble("huge", 1e300);
    d.setBool("b", true);
    d.setInteger("i", 3);
    EXPECT_EQ(d.integer("d"), 2);
    EXPECT_EQ(d.integer("huge"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d.integer("b"), 1);
    EXPECT_DOUBLE_EQ(d.doubleValue("i"), 3.0);
    EXPECT_TRUE(d.boolValue("i"));
}

// Registered defaults live only in memory: a stored value hides them, remove brings them back, and
// a store reopened on the same file contains none of them.
TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerReadsAndAreNeverWritten)
{
    {
        UserDefaults d(path());
        d.registerDefaults({{"minutes", 25}, {"scale", 1.15}, {"flag", true}});
        EXPECT_EQ(d.integer("minutes"), 25);
        EXPECT_DOUBLE_EQ(d.doubleValue("scale"), 1.15);
        EXPECT_TRUE(d.boolValue("flag"));
        d.setInteger("minutes", 60);
        EXPECT_EQ(d.integer("minutes"), 60);
        d.remove("minutes");
        EXPECT_EQ(d.integer("minutes"), 25);
    }
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("minutes"));
    EXPECT_FALSE(d.contains("scale"));
}

TEST_F(UserDefaultsTest, RemoveIsKeptAcrossReopening)
{
    {
        UserDefaults d(path());
        d.setInteger("a", 1);
        d.setInteger("b", 2);
        d.remove("a");
    }
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("a"));
    EXPECT_EQ(d.integer("b"), 2);
}

// Eight threads each write 250 keys of their own and read another thread's keys in between. Every
// one of the 2000 values (thread 3's key 17 holds 300017) must be in the file after the store
// closes and reopens.
TEST_F(UserDefaultsTest, EightThreadsWritingAtOnceLoseNoWrite)
{
    constexpr int threads = 8, perThread = 250;
    {
        UserDefaults d(path());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&d, t] {
                for (int i = 0; i < perThread; ++i) {
                    d.setInteger(QStringLiteral("t%1.k%2").arg(t).arg(i), t * 100000 + i);
                    (void)d.integer(QStringLiteral("t%1.k%2").arg((t + 1) % threads).arg(i));
                }
            });
        for (auto &w : workers)
            w.join();
    }
    UserDefaults d(path());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(d.integer(QStringLiteral("t%1.k%2").arg(t).arg(i)), t * 100000 + i);
}

// The helper, in "values" mode, is killed 5 to 64 ms after its first output. Whatever data, text
// or array values survive must be whole; an array holds the hash at index 1 and its payload at
// index 2.
TEST_F(UserDefaultsTest, WriterKilledMidWriteLeavesWholeValues)
{
    QRandomGenerator random(20261216);
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(USERDEFAULTS_WRITER), {QStringLiteral("values"), path()});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(5 + random.bounded(60));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();

        UserDefaults d(path());
        const qint64 counter = d.integer("counter");
        // Each round expects the file to hold a counter of at least 1.
        EXPECT_GE(counter, 1) << "round " << round;
        for (int key = 0; key < 64; ++key) {
            if (auto data = d.data(QStringLiteral("data.%1").arg(key))) {
                ASSERT_TRUE(wholeValue(*data)) << "round " << round << " key " << key;
            }
            if (auto text = d.string(QStringLiteral("text.%1").arg(key))) {
                ASSERT_TRUE(wholeValue(text->toLatin1())) << "round " << round << " key " << key;
            }
            if (auto array = d.array(QStringLiteral("array.%1").arg(key))) {
                ASSERT_EQ(array->size(), 3);
                const QByteArray payload = (*array)[2].toByteArray();
                EXPECT_EQ(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex(),
                          (*array)[1].toString().toLatin1());
            }
        }
    }
}

// An 8192-byte file that is no database leaves the store empty; it logs "moved it to", keeps the
// bytes in one defaults.sqlite3.unreadable-* copy, and stores new values in a fresh file.
TEST_F(UserDefaultsTest, GarbageFileIsMovedAsideAndTheStoreStartsEmpty)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray garbage(8192, 0);
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) % 251);
        file.write(garbage);
    }
    LogCapture log;
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("anything"));
    d.setInteger("after", 5);
    EXPECT_EQ(d.integer("after"), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("moved it to")));

    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.sqlite3.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.size(), 8192);

    ASSERT_TRUE(d.flush());
    UserDefaults reopened(path());
    EXPECT_EQ(reopened.integer("after"), 5);
}

// With a regular file where the folder should be, the store keeps values in memory and answers
// reads from them; flush fails until the blocker is removed, then the folder and file are made and
// the value is stored.
TEST_F(UserDefaultsTest, UnopenableLocationKeepsValuesInMemoryAndStoresThemOnceItCanBeMade)
{
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    LogCapture log;
    // A path under a regular file cannot be created while the file is there.
    const QString db = blocker + QStringLiteral("/defaults.sqlite3");
    {
        UserDefaults d(db);
        d.setString("k", QStringLiteral("v"));
        EXPECT_EQ(d.string("k"), QStringLiteral("v"));
        EXPECT_TRUE(log.contains(QStringLiteral("cannot be written for now")));
        EXPECT_FALSE(d.flush(200));
        ASSERT_TRUE(QFile::remove(blocker));
        EXPECT_TRUE(d.flush(20000));
    }
    EXPECT_EQ(UserDefaults(db).string("k"), QStringLiteral("v"));
}

TEST(UserDefaultsStandard, LivesInTheConfigFolder)
{
    // The standard store's path lies under XDG_CONFIG_HOME, and its file exists after the first
    // write.
    EXPECT_TRUE(UserDefaults::standardDatabasePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    EXPECT_TRUE(UserDefaults::standardDatabasePath().endsWith(QStringLiteral("/Quillfen/defaults.sqlite3")));
    UserDefaults::standard().setInteger("x", 1);
    EXPECT_TRUE(QFile::exists(UserDefaults::standardDatabasePath()));
}

// One thread applies grouped changes while this thread takes snapshots of the same three keys; any
// snapshot that mixes two groups counts as torn.
TEST_F(UserDefaultsTest, ChangesAppliedTogetherAreNeverSeenHalfDone)
{
    constexpr int rounds = 5000;
    const QStringList keys{"remaining", "paused", "start"};
    UserDefaults d(path());
    std::atomic<bool> done = false;
    std::atomic<int> seen = 0;
    std::thread writer([&] {
        // On past the rounds until the reader has seen enough, however the
        // threads are scheduled.
        for (int i = 1; i <= rounds || (seen < 500 && i < 100 * rounds); ++i) {
            UserDefaults::Changes changes;
            // Every fifth group removes all three keys; the others set all three from i.
            if (i % 5 == 0)
                changes.remove("remaining").remove("paused").remove("start");
            else
                changes.setInteger("remaining", i).setBool("paused", i % 2).setDouble("start", i + 0.5);
            d.apply(changes);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const UserDefaults::Snapshot s = d.snapshot(keys);
        // A snapshot without "remaining" comes from a removal, so the other two keys must be
        // missing as well.
        if (!s.contains("remaining")) {
            torn += s.contains("paused") || s.contains("start");
            continue;
        }
        const qint64 i = s.integer("remaining");
        ++seen;
        // A full snapshot must agree with i: for i = 7, paused is true and start is 7.5.
        torn += !s.contains("paused") || s.boolValue("paused") != bool(i % 2) || s.doubleValue("start") != i + 0.5;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(seen, 500);
    ASSERT_TRUE(d.flush());
    UserDefaults reopened(path());
    // After the flush, a new store on the file agrees with the last snapshot.
    const UserDefaults::Snapshot last = d.snapshot(keys);
    EXPECT_EQ(reopened.integer("remaining"), last.integer("remaining"));
    EXPECT_EQ(reopened.contains("start"), last.contains("start"));
}

// The helper, in "states" mode, is killed 5 to 84 ms in. The interval.* keys must be all present
// and consistent with one i, or all absent, and every control.* key must come from the same i.
TEST_F(UserDefaultsTest, WriterKilledMidStateLeavesTheOldOrTheNewStateWhole)
{
    QRandomGenerator random(20261217);
    for (int round = 0; round < 20; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(USERDEFAULTS_WRITER), {QStringLiteral("states"), path()});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(5 + random.bounded(80));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();

        UserDefaults d(path());
        EXPECT_GE(d.integer("counter"), 2) << "round " << round;
        if (d.contains("interval.remaining")) {
            const qint64 i = d.integer("interval.remaining");
            EXPECT_EQ(d.boolValue("interval.paused"), bool(i % 2)) << "round " << round;
            EXPECT_EQ(d.doubleValue("interval.start"), i + 0.5) << "round " << round;
        } else {
            EXPECT_FALSE(d.contains("interval.paused") || d.contains("interval.start")) << "round " << round;
        }
        const auto id = d.string("control.id");
        ASSERT_TRUE(id) << "round " << round;
        // i is the number after the id's first three characters, and every other control key is
        // checked against it.
        const qint64 i = id->mid(3).toLongLong();
        EXPECT_EQ(d.string("control.action"), QStringLiteral("resume-work"));
        EXPECT_EQ(d.string("control.deviceID"), QStringLiteral("device-%1").arg(i)) << "round " << round;
        EXPECT_EQ(d.doubleValue("control.issuedAt"), double(i)) << "round " << round;
        // cycleStartedAt exists only when i is not a multiple of 3, and the padding is i % 2048
        // bytes long.
        EXPECT_EQ(d.contains("control.cycleStartedAt"), i % 3 != 0) << "round " << round;
        if (i % 3 != 0) {
            EXPECT_EQ(d.doubleValue("control.cycleStartedAt"), i + 0.25) << "round " << round;
        }
        EXPECT_EQ(d.integer("control.workDurationSeconds"), i) << "round " << round;
        EXPECT_EQ(d.integer("control.remainingSeconds"), -i) << "round " << round;
        EXPECT_EQ(d.boolValue("control.paused"), bool(i % 2)) << "round " << round;
        EXPECT_EQ(d.data("control.padding").value_or("?").size(), i % 2048) << "round " << round;
    }
}

// With a read-only folder (r-x) or a read-only file (r--), the store reads what is stored, logs
// that it cannot write, and shows its own changes. Once write access returns it stores them and
// logs "are stored again".
TEST_F(UserDefaultsTest, ReadOnlyFolderOrFileStillReadsWhatIsStored)
{
    struct Case {
        const char *name;
        bool folder;
    };
    for (const Case c : {Case{"read-only folder", true}, Case{"read-only file", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        const QString folder = here.filePath("Quillfen");
        const QString db = folder + "/defaults.sqlite3";
        {
            UserDefaults d(db);
            d.setInteger("minutes", 60);
            d.setData("log", "entries");
        }
        const QString locked = c.folder ? folder : db;
        // The folder keeps its execute bit so the database inside can still be reached and read.
        ASSERT_TRUE(QFile::setPermissions(locked, c.folder ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner));
        runBoundByFileModes([&] {
            LogCapture log;
            UserDefaults d(db);
            EXPECT_EQ(d.integer("minutes"), 60);
            EXPECT_EQ(d.data("log"), QByteArray("entries"));
            EXPECT_TRUE(log.contains("cannot be written for now"));
            // The running application still sees its own changes, and they
            // are stored once the database can be written.
            d.setInteger("minutes", 10);
            EXPECT_EQ(d.integer("minutes"), 10);
            EXPECT_FALSE(d.flush(300));
            ASSERT_TRUE(QFile::setPermissions(locked, c.folder ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                               : QFile::ReadOwner | QFile::WriteOwner));
            EXPECT_TRUE(d.flush(20000)) << qPrintable(log.lines().join("\n"));
            EXPECT_TRUE(log.contains("are stored again"));
        });
        UserDefaults d(db);
        EXPECT_EQ(d.integer("minutes"), 10);
        EXPECT_EQ(d.data("log"), QByteArray("entries"));
    }
}

// Another connection holds an IMMEDIATE transaction with an uncommitted row. The store still reads
// the old values and takes its change in memory; the flush succeeds only after COMMIT, and then
// both its 10 and the other connection's 7 are stored.
TEST_F(UserDefaultsTest, LockHeldElsewhereHidesNothingAndWritesWaitForItOffTheCaller)
{
    {
        UserDefaults d(path());
        d.setInteger("minutes", 60);
    }
    RawDatabase other(path());
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT OR REPLACE INTO defaults VALUES ('other', 1, 7)"), SQLITE_OK);
    LogCapture log;
    {
        UserDefaults d(path());
        EXPECT_EQ(d.integer("minutes"), 60);
        EXPECT_TRUE(d.keepsChanges());
        // Taken at once, while the lock is still held elsewhere.
        d.setInteger("minutes", 10);
        EXPECT_EQ(d.integer("minutes"), 10);
        EXPECT_FALSE(d.flush(300));
        ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
        EXPECT_TRUE(d.flush(20000));
    }
    UserDefaults d(path());
    EXPECT_EQ(d.integer("minutes"), 10);
    EXPECT_EQ(d.integer("other"), 7);
}

TEST_F(UserDefaultsTest, LockThatKeepsEvenReadersOutAtTheStartIsWaitedOutAndTheChangesStored)
{
    struct Case {
        const char *name;
        const char *journal;
        const char *lock;
    };
    // Two locks that keep readers out: an exclusive transaction with a rollback journal, and WAL
    // in exclusive locking mode.
    for (const Case c : {Case{"rollback journal, exclusive transaction", "DELETE", "BEGIN EXCLUSIVE;"},
                         Case{"exclusive locking mode", "WAL", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        const QString db = here.filePath("defaults.sqlite3");
        {
            UserDefaults d(db);
            d.setInteger("minutes", 60);
            d.setData("log", "entries");
        }
        auto other = std::make_unique<RawDatabase>(db);
        // The journal mode is switched before the lock is taken, because each lock needs its own
        // mode.
        ASSERT_EQ(other->exec((QByteArray("PRAGMA journal_mode=") + c.journal).constData()), SQLITE_OK);
        ASSERT_EQ(other->exec(c.lock), SQLITE_OK);
        ASSERT_EQ(other->exec("INSERT OR REPLACE INTO defaults VALUES ('other', 1, 7)"), SQLITE_OK);
        LogCapture log;
        {
            // The start does not wait on the lock: the tray item shows at
            // once, and the writer waits. (It waited 3 s here; the bound
            // leaves room for a loaded machine.)
            QElapsedTimer started;
            started.start();
            UserDefaults d(db);
            // The store must be ready in under 1.5 s, although the lock is still held.
            EXPECT_LT(started.elapsed(), 1500);
            EXPECT_EQ(d.integer("minutes"), 60);
            EXPECT_TRUE(d.keepsChanges());
            EXPECT_TRUE(log.contains("cannot be written for now"));
            d.setInteger("minutes", 10);
            d.setData("log", "entries and one more");
            EXPECT_FALSE(d.flush(300));
            ASSERT_EQ(other->exec("COMMIT"), SQLITE_OK);
            // In exclusive locking mode, COMMIT alone keeps the lock, so the connection is also
            // closed.
            other.reset();
            EXPECT_TRUE(d.flush(20000));
        }
        UserDefaults d(db);
        EXPECT_EQ(d.integer("minutes"), 10);
        EXPECT_EQ(d.data("log"), QByteArray("entries and one more"));
        // Only what changed here is written: the other connection's row stays.
        EXPECT_EQ(d.integer("other"), 7);
    }
}

// A full disk at start, with or without an earlier database: the store reads what exists and keeps
// its change in memory. After the disk is freed the change is stored, and earlier values are still
// there.
TEST_F(UserDefaultsTest, FullDiskAtTheStartIsWaitedOutAndTheChangesStored)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "values stored before" : "no database yet");
        QTemporaryDir here;
        const QString folder = here.filePath("disk");
        FillableDisk disk(folder);
        const QString db = folder + "/Quillfen/defaults.sqlite3";
        if (stored) {
            UserDefaults d(db);
            d.setInteger("minutes", 60);
            d.setData("log", "entries");
        }
        disk.fill();
        LogCapture log;
        {
            UserDefaults d(db);
            EXPECT_EQ(d.integer("minutes"), stored ? 60 : 0);
            EXPECT_TRUE(log.contains("cannot be written for now"));
            d.setInteger("paused", 1);
            EXPECT_FALSE(d.flush(300));
            disk.free();
            EXPECT_TRUE(d.flush(20000));
        }
        UserDefaults d(db);
        EXPECT_EQ(d.integer("paused"), 1);
        EXPECT_EQ(d.integer("minutes"), stored ? 60 : 0);
        EXPECT_EQ(d.data("log"), stored ? std::optional<QByteArray>("entries") : std::nullopt);
    }
}

TEST_F(UserDefaultsTest, DatabaseCutShortKeepsTheRowsThatCanStillBeRead)
{
    QMap<QString, QString> written;
    {
        UserDefaults d(path());
        d.setInteger("tallywick.workDurationMinutes", 60);
        d.setDouble("tallywick.uiScale", 1.3);
        d.setInteger("tallywick.persistedRemainingSeconds", 900);
        // Larger than a page: the rest of it is on overflow pages.
        d.setData("tallywick.workLog", QByteArray(10000, 'w'));
        // Stored before the rest, so that its overflow pages lie in the first
        // half of the file: one batch of writes goes in no fixed order.
        ASSERT_TRUE(d.flush());
        // 400 keys with zero-padded numbers, each holding 200 copies of one letter.
        for (int i = 0; i < 400; ++i) {
            const QString key = QStringLiteral("zz.filler.%1").arg(i, 3, 10, QLatin1Char('0'));
            written.insert(key, QString(200, QChar(u'a' + i % 26)));
            d.setString(key, written.value(key));
        }
        d.remove("tallywick.persistedRemainingSeconds");
    }
    QFile file(path());
    // The file is cut to half its size, which must be more than 32768 bytes.
    const qint64 half = file.size() / 2;
    ASSERT_GT(half, 8 * 4096);
    ASSERT_TRUE(file.resize(half));

    LogCapture log;
    {
        UserDefaults d(path());
        EXPECT_EQ(d.integer("tallywick.workDurationMinutes"), 60);
        EXPECT_DOUBLE_EQ(d.doubleValue("tallywick.uiScale"), 1.3);
        EXPECT_EQ(d.data("tallywick.workLog"), QByteArray(10000, 'w'));
        // A row removed before the cut does not come back.
        EXPECT_FALSE(d.contains("tallywick.persistedRemainingSeconds"));
        int kept = 0;
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            if (const auto text = d.string(it.key())) {
                EXPECT_EQ(*text, it.value()) << qPrintable(it.key());
                ++kept;
            }
        }
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 400);
        EXPECT_TRUE(log.contains("moved it to"));
        // The count is the surviving filler keys plus the three earlier keys still present; the
        // removed key is not among them.
        EXPECT_TRUE(log.contains(QStringLiteral("%1 values could still be read").arg(kept + 3)));
        ASSERT_TRUE(d.flush());
    }
    // The cut file is kept aside as it was; the new database holds the rows.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.sqlite3.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    // The copy kept aside is exactly the cut file, at half the original size.
    EXPECT_EQ(QFileInfo(dir.filePath(aside.first())).size(), half);
    UserDefaults d(path());
    EXPECT_EQ(d.integer("tallywick.workDurationMinutes"), 60);
    EXPECT_DOUBLE_EQ(d.doubleValue("tallywick.uiScale"), 1.3);
}

// Each of 30 rounds cuts the file somewhere after its 100-byte header and overwrites 200 random
// bytes past the header. The store must still start, write, and read back the round number.
TEST_F(UserDefaultsTest, ScrambledPagesNeverKeepTheStoreFromStarting)
{
    {
        UserDefaults d(path());
        d.setData("log", QByteArray(10000, 'w'));
        for (int i = 0; i < 200; ++i)
            d.setString(QStringLiteral("k%1").arg(i), QString(100, QChar(u'a' + i % 26)));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    QRandomGenerator random(20261217);
    for (int round = 0; round < 30; ++round) {
        // The header stays; bytes anywhere after it, pointers and sizes
        // included, are overwritten, and the file may end anywhere.
        QByteArray damaged = whole.left(100 + random.bounded(int(whole.size()) - 100));
        for (int i = 0; i < 200; ++i)
            damaged[100 + random.bounded(int(damaged.size()) - 100)] = char(random.bounded(256));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        // Read under the sanitizers: whatever the pages say, the reading
        // stays inside the file, and the store starts and stores.
        UserDefaults d(path());
        d.setInteger("after", round);
        ASSERT_TRUE(d.flush()) << "round " << round;
        EXPECT_EQ(UserDefaults(path()).integer("after"), round);
    }
}

// A flush of 300 ms gives up on the full disk; the destructor must not wait for the same changes
// again, so only one "could not be stored in time" line appears.
TEST_F(UserDefaultsTest, ClosingAfterAFlushThatGaveUpWaitsNoMore)
{
    QTemporaryDir here;
    FillableDisk disk(here.filePath("disk"));
    LogCapture log;
    {
        UserDefaults d(here.filePath("disk/defaults.sqlite3"));
        d.setInteger("minutes", 60);
        ASSERT_TRUE(d.flush());
        disk.fill();
        d.setInteger("minutes", 10);
        EXPECT_FALSE(d.flush(300));
    }
    disk.free();
    // One wait, one line: the closing store does not wait for the same again.
    EXPECT_EQ(log.lines().filter("could not be stored in time").size(), 1);
}

TEST_F(UserDefaultsTest, RowOfTheWrongTypeIsKeptAsideAndReadsAsAbsent)
{
    {
        UserDefaults d(path());
        d.setInteger("fine", 1);
    }
    {
        RawDatabase raw(path());
        // Rows inserted directly, bypassing the store, each with a kind that does not fit its
        // value.
        ASSERT_EQ(raw.exec("INSERT INTO defaults VALUES ('minutes', 1, 'twenty'), ('log', 5, 42),"
                           " ('list', 6, x'ff00'), ('odd', 9, 2.5)"),
                  SQLITE_OK);
    }
    LogCapture log;
    {
        UserDefaults d(path());
        d.registerDefaults({{"minutes", 25}});
        EXPECT_EQ(d.integer("minutes"), 25);
        EXPECT_FALSE(d.data("log"));
        EXPECT_FALSE(d.contains("list"));
        EXPECT_FALSE(d.contains("odd"));
        EXPECT_EQ(d.integer("fine"), 1);
    }
    const auto copies = [this] {
        return QDir(dir.path()).entryList({QStringLiteral("defaults-row-unreadable-*.json")}, QDir::Files);
    };
    // Each of the four rows goes to its own JSON copy, which is 0600 and named in the log; text,
    // number and double values are copied as they are, bytes as base64.
    ASSERT_EQ(copies().size(), 4);
    QMap<QString, QJsonObject> kept;
    for (const QString &name : copies()) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject copy = QJsonDocument::fromJson(file.readAll()).object();
        kept.insert(copy.value("key").toString(), copy);
        EXPECT_EQ(modeOf(file.fileName()), 0600);
        EXPECT_TRUE(log.contains(file.fileName()));
    }
    EXPECT_EQ(kept.value("minutes").value("value").toString(), QStringLiteral("twenty"));
    EXPECT_EQ(kept.value("minutes").value("kind").toInt(), 1);
    EXPECT_EQ(kept.value("log").value("value").toInt(), 42);
    EXPECT_EQ(kept.value("list").value("valueBase64").toString(), QStringLiteral("/wA="));
    EXPECT_EQ(kept.value("odd").value("value").toDouble(), 2.5);

    // Kept safe in their copies, the rows have left the database.
    UserDefaults d(path());
    EXPECT_EQ(copies().size(), 4);
    EXPECT_EQ(d.integer("fine"), 1);
}

TEST_F(UserDefaultsTest, DatabaseAndTheFoldersItMakesAreForTheUserAlone)
{
    // The parent is opened to 0755 so that the modes checked below come from the store itself.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString config = dir.filePath("config");
    const QString db = config + "/Quillfen/defaults.sqlite3";
    UserDefaults d(db);
    d.setInteger("x", 1);
    ASSERT_TRUE(d.flush());
    // Folders the store creates are 0700, and the database, -wal and -shm files are 0600.
    EXPECT_EQ(modeOf(config), 0700);
    EXPECT_EQ(modeOf(config + "/Quillfen"), 0700);
    EXPECT_EQ(modeOf(db), 0600);
    EXPECT_EQ(modeOf(db + "-wal"), 0600);
    EXPECT_EQ(modeOf(db + "-shm"), 0600);
    // A folder that was there already keeps its mode.
    EXPECT_EQ(modeOf(dir.path()), 0755);
}

TEST_F(UserDefaultsTest, LooseModesAreClosedAtTheStartAndALinkAtThePathMakesNoFile)
{
    const QString folder = dir.filePath("Quillfen");
    const QString db = folder + "/defaults.sqlite3";
    {
        UserDefaults d(db);
        d.setInteger("x", 1);
    }
    // Empty -wal and -shm files are created so their modes can be loosened as well.
    for (const QString &journal : {db + "-wal", db + "-shm"}) {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const std::initializer_list<std::pair<QString, int>> loose{
        {folder, 0777}, {db, 0666}, {db + "-wal", 0644}, {db + "-shm", 0666}};
    for (const auto &[path, mode] : loose)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    LogCapture log;
    {
        UserDefaults d(db);
        EXPECT_EQ(d.integer("x"), 1);
        d.setInteger("y", 2);
        ASSERT_TRUE(d.flush());
    }
    // Starting the store tightens the folder to 0700 and the file to 0600, and logs the old mode.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(db), 0600);
    EXPECT_TRUE(log.contains(db + " was open to others (mode 0666); it is now 0600"));

    // Through a link to a database that is there, the store works as ever;
    // a link that leads nowhere makes no file where it leads.
    const QString linked = dir.filePath("linked.sqlite3");
    ASSERT_TRUE(QFile::link(db, linked));
    // Through a link to an existing database the store reads the value stored there.
    EXPECT_EQ(UserDefaults(linked).integer("y"), 2);
    const QString target = dir.filePath("elsewhere/target.sqlite3");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere")));
    const QString dangling = dir.filePath("dangling.sqlite3");
    ASSERT_TRUE(QFile::link(target, dangling));
    {
        UserDefaults d(dangling);
        d.setInteger("z", 3);
        // Through a link that leads nowhere the flush fails, and no file appears at the target.
        EXPECT_FALSE(d.flush(300));
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
}
