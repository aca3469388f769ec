// A real writer process through random runs, with random SIGKILLs, deletions,
// full disks and locks in between: after each one, every change that the
// store said it had stored is in the file at its path.
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace
{

// The cast Fault(random.bounded(7)) maps numbers straight onto these seven values, so the bound
// and the final seenFaults count must follow this enum.
enum class Fault { Kill, DeleteFile, DeleteWithJournal, DeleteFolder, FullDisk, FileSizeLimit, Lock };

// "?" comes back only for a value outside the enum.
const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::Kill:
        return "kill";
    case Fault::DeleteFile:
        return "delete the file";
    case Fault::DeleteWithJournal:
        return "delete it with -wal and -shm";
    case Fault::DeleteFolder:
        return "delete its folder";
    case Fault::FullDisk:
        return "full disk";
    case Fault::FileSizeLimit:
        return "file-size limit";
    case Fault::Lock:
        return "lock";
    }
    return "?";
}

// The writer child and the confirmations it has printed.
class Writer
{
public:
    explicit Writer(const QString &db)
    {
        // Runs the helper in "confirmed" mode on db; USERDEFAULTS_WRITER is the helper's path,
        // supplied as a macro.
        m_process.start(QStringLiteral(USERDEFAULTS_WRITER), {QStringLiteral("confirmed"), db});
    }
    ~Writer() { kill(); }

    // The counter it started from, or -1.
    qint64 waitUntilReady()
    {
        // A process that fails to start, 20 s without a line, or a first line other than "ready
        // <n>" gives -1; for example "ready 42" gives 42 through mid(6).
        if (!m_process.waitForStarted())
            return -1;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(20000))
                return -1;
        const QByteArray line = m_process.readLine().trimmed();
        return line.startsWith("ready ") ? line.mid(6).toLongLong() : -1;
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    qint64 confirmed() const { return m_confirmed; }
    // Reads what has been printed; waits up to the time for more.
    void read(int waitMs)
    {
        // Waits once, then takes every complete line; m_confirmed keeps the largest "confirmed
        // <n>" seen (e.g. "confirmed 17" gives 17 through mid(10)), so repeated or reordered lines
        // never lower it.
        m_process.waitForReadyRead(waitMs);
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("confirmed "))
                m_confirmed = std::max(m_confirmed, line.mid(10).toLongLong());
        }
    }
    // Counts how far the counter advances from its value at the call; it gives up after 2000 reads
    // of at most 10 ms each. For example, from 40 with count 3, it is true once 43 has been
    // confirmed.
    bool waitForConfirmations(int count)
    {
        const qint64 from = m_confirmed;
        int seen = 0;
        for (int waited = 0; waited < 20000 && seen < count; waited += 10) {
            const qint64 before = m_confirmed;
            read(10);
            if (m_confirmed > before)
                seen += int(m_confirmed - before);
        }
        return m_confirmed >= from + count;
    }
    // SIGKILL gives the writer no chance to finish anything; read(0) afterwards still collects
    // what it printed before it died.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid(), SIGKILL);
        m_process.waitForFinished();
        read(0);
    }

private:
    QProcess m_process;
    qint64 m_confirmed = 0;
};

// No limit: the hard one.
void setFileSizeLimit(pid_t pid, std::optional<rlim_t> bytes)
{
    // Reads the current limits first so that only the soft limit changes: to bytes, or back to the
    // hard maximum for nullopt. A limit of 0 keeps the process from extending any file.
    rlimit limit{};
    ::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit);
    limit.rlim_cur = bytes.value_or(limit.rlim_max);
    ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr);
}

// The database as the next launch finds it, read without a connection that
// writes: closing one would checkpoint the log that the killed run left.
class StoredRows
{
public:
    explicit StoredRows(const QString &db)
    {
        const QByteArray uri = "file:" + QFile::encodeName(db) + "?mode=ro";
        // Opened read-only through a URI, so "?mode=ro" is honoured.
        sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    ~StoredRows() { sqlite3_close(m_db); }
    std::optional<QByteArray> value(const QString &key) const
    {
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT value FROM defaults WHERE key = ?1", -1, &s, nullptr);
        const QByteArray name = key.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the key, so the local name can go away before the
        // statement ends.
        sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        std::optional<QByteArray> found;
        // No row leaves found empty, which callers treat as a missing key.
        if (sqlite3_step(s) == SQLITE_ROW)
            found = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        sqlite3_finalize(s);
        return found;
    }
    // A stored integer read through sqlite3_column_blob arrives as its decimal text, e.g. "57",
    // and toLongLong turns it back into 57; a missing row reads as 0.
    qint64 integer(const QString &key) const { return value(key).value_or("0").toLongLong(); }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

TEST(UserDefaultsKillAndFault, EveryConfirmedChangeOutlivesKillsDeletionsFullDisksAndLocks)
{
    QTemporaryDir here;
    // Room for the log that the writes build up between checkpoints.
    FillableDisk disk(here.filePath("disk"), "16m");
    const QString folder = here.filePath("disk/Quillfen");
    const QString db = folder + "/defaults.sqlite3";
    // A fixed seed, so every run meets the same sequence of faults and delays.
    QRandomGenerator random(20261217);
    qint64 confirmed = 0;
    QMap<int, int> seenFaults;
    for (int round = 0; round < 30; ++round) {
        auto fault = Fault(random.bounded(7));
        // A full disk needs tmpfs; on other filesystems the size limit takes its place, which is
        // why only six distinct faults are expected there.
        if (fault == Fault::FullDisk && !disk.isTmpfs())
            fault = Fault::FileSizeLimit;
        SCOPED_TRACE(QStringLiteral("round %1: %2").arg(round).arg(faultName(fault)).toStdString());
        ++seenFaults[int(fault)];
        Writer writer(db);
        const qint64 start = writer.waitUntilReady();
        // What the last run confirmed is what this one starts from.
        ASSERT_GE(start, confirmed);
        // Lets the writer run for 20 to 139 ms before the fault.
        writer.read(20 + int(random.bounded(120)));
        // About one round in three kills the writer while a full disk, size limit or lock is still
        // in force.
        const bool killDuringFault = random.bounded(3) == 0;
        switch (fault) {
        case Fault::Kill:
            break;
        case Fault::DeleteFile:
        case Fault::DeleteWithJournal:
        case Fault::DeleteFolder:
            // Takes in what was already printed, so the three confirmations awaited below all come
            // after the deletion.
            writer.read(0);
            if (fault == Fault::DeleteFolder) {
                QDir(folder).removeRecursively();
            } else {
                QFile::remove(db);
                if (fault == Fault::DeleteWithJournal) {
                    QFile::remove(db + "-wal");
                    QFile::remove(db + "-shm");
                }
            }
            // The third change confirmed after it was certainly stored after.
            ASSERT_TRUE(writer.waitForConfirmations(3));
            break;
        case Fault::FullDisk:
        case Fault::FileSizeLimit:
        case Fault::Lock: {
            // Holds the second connection only for Lock; a null pointer is never passed to
            // sqlite3_close.
            std::unique_ptr<sqlite3, int (*)(sqlite3 *)> other(nullptr, sqlite3_close);
            if (fault == Fault::FullDisk) {
                disk.fill();
            } else if (fault == Fault::FileSizeLimit) {
                setFileSizeLimit(writer.pid(), 0);
            } else {
                sqlite3 *handle = nullptr;
                sqlite3_open(QFile::encodeName(db).constData(), &handle);
                other.reset(handle);
                // BEGIN IMMEDIATE takes the write lock and keeps it, so the writer's commits wait
                // until other is reset.
                ASSERT_EQ(sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            }
            // The writer runs under the fault for 50 to 749 ms.
            writer.read(50 + int(random.bounded(700)));
            if (killDuringFault)
                writer.kill();
            // Every condition is lifted whatever the fault was, so the next round starts clean.
            disk.free();
            other.reset();
            if (!killDuringFault) {
                // A writer that is still alive gets its size limit back and must confirm one more
                // change, which shows it recovered by itself.
                setFileSizeLimit(writer.pid(), std::nullopt);
                ASSERT_TRUE(writer.waitForConfirmations(1));
            }
            break;
        }
        }
        writer.read(0);
        writer.kill();
        // confirmed keeps the highest value seen over all rounds, so no later round may lose a
        // change that an earlier run confirmed.
        confirmed = std::max(confirmed, writer.confirmed());

        // Read back as the next launch reads it.
        const StoredRows stored(db);
        // The stored counter may run ahead of the last confirmation but never fall behind it.
        ASSERT_GE(stored.integer("counter"), confirmed);
        for (int key = 0; key < 16; ++key) {
            // last is the largest n ≤ confirmed with n ≡ key (mod 16). For confirmed 37 and key 3:
            // (37−3)%16 = 2, so last = 35. The added 16 keeps the remainder non-negative when
            // confirmed < key: for confirmed 2 and key 5, last = −11, which is skipped.
            const qint64 last = confirmed - ((confirmed - key) % 16 + 16) % 16;
            if (last >= 1) {
                ASSERT_GE(stored.integer(QStringLiteral("k%1").arg(key)), last) << "key " << key;
            }
        }
        for (int key = 0; key < 4; ++key) {
            const std::optional<QByteArray> blob = stored.value(QStringLiteral("blob%1").arg(key));
            // From the fourth confirmation on, all four blobs must exist.
            if (confirmed >= 4) {
                ASSERT_TRUE(blob) << "blob " << key;
            }
            if (blob) {
                // Every byte must equal the first, so a value mixed from two writes fails.
                EXPECT_EQ(blob->count(blob->front()), blob->size()) << "blob " << key;
            }
        }
    }
    // The seed reaches every fault.
    EXPECT_EQ(seenFaults.size(), disk.isTmpfs() ? 7 : 6);
}
