#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

struct sqlite3;

// Tells its receivers, on their own threads, when changes have not reached the
// database for a while, and again once they do.
class UserDefaultsWriteState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // reason: why the file cannot be written; empty once it is written again.
    void changed(bool failing, const QString &path, const QString &reason);
};

// Typed key-value settings and records, kept in one SQLite database.
//
// Reads and writes go to a copy in memory, so no caller ever waits on the
// disk or on another process's lock. A writer thread stores changed keys in
// order from that copy, each batch in one transaction, so after a crash the
// database holds a state the store really had; flush() waits for it.
// Registered defaults answer reads where nothing usable is stored and are
// never written. All members may be called from any thread.
class UserDefaults
{
public:
    enum class Kind { Integer = 1, Double = 2, Bool = 3, String = 4, Data = 5, Array = 6 };

    struct Value {
        Kind kind;
        QVariant value;
    };

    // Several changes that are stored together, in one transaction.
    class Changes
    {
    public:
        Changes &setInteger(const QString &key, qint64 value);
        Changes &setDouble(const QString &key, double value);
        Changes &setBool(const QString &key, bool value);
        Changes &setString(const QString &key, const QString &value);
        Changes &setData(const QString &key, const QByteArray &value);
        Changes &setArray(const QString &key, const QVariantList &value);
        Changes &remove(const QString &key);

    private:
        friend class UserDefaults;
        QList<std::pair<QString, std::optional<Value>>> m_changes;
    };

    // The values of several keys as they were at one moment; read like the
    // store itself.
    class Snapshot
    {
    public:
        qint64 integer(const QString &key) const;
        double doubleValue(const QString &key) const;
        bool boolValue(const QString &key) const;
        std::optional<QString> string(const QString &key) const;
        std::optional<QByteArray> data(const QString &key) const;
        std::optional<QVariantList> array(const QString &key) const;
        bool contains(const QString &key) const;

    private:
        friend class UserDefaults;
        QHash<QString, Value> m_stored;
        QHash<QString, Value> m_registered;
    };

    // The process's store: $XDG_CONFIG_HOME/Quillfen/defaults.sqlite3.
    static UserDefaults &standard();
    static QString standardDatabasePath();

    explicit UserDefaults(const QString &databasePath);
    // Flushes what is left, then closes the database.
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString databasePath() const { return m_path; }
    // False only for a store in memory. A store that could only be read at the
    // start (locked, read-only, a full disk) keeps trying to open it for
    // writing and then stores what changed meanwhile; one that could not be
    // read at all does the same, once it has copied what the file held aside.
    bool keepsChanges() const;

    // Why changes have not been stored, once that has lasted the trouble
    // delay (at once for a database that cannot be opened at all); nothing
    // while they are stored.
    std::optional<QString> writeTrouble() const;
    // Emits each change of writeTrouble(); lives as long as the store.
    UserDefaultsWriteState *writeState() const { return m_writeState.get(); }
    void setTroubleDelay(int milliseconds);

    // Values are taken by their QVariant type: integers (any width), double,
    // bool, QString, QByteArray and QVariantList. A stored value that the
    // default's kind cannot read is kept aside, as expectKinds() does.
    void registerDefaults(const QVariantMap &defaults);
    // A stored value that a key's kind cannot read (numbers read as each
    // other) is copied to a file of its own, logged and removed, before a
    // write under the key would replace it unseen.
    void expectKinds(const QHash<QString, Kind> &kinds);

    // Each read takes the stored value when it is of the kind asked for, else
    // the registered default when that is, else nothing. Numbers read across
    // integer, double and bool; nothing reads as 0 / false.
    qint64 integer(const QString &key) const;
    double doubleValue(const QString &key) const;
    bool boolValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QVariantList> array(const QString &key) const;
    // The stored (or registered) value as it is, whatever its kind; invalid
    // when absent.
    QVariant object(const QString &key) const;
    std::optional<Kind> kind(const QString &key) const;
    bool contains(const QString &key) const;
    Snapshot snapshot(const QStringList &keys) const;

    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setArray(const QString &key, const QVariantList &value);
    void remove(const QString &key);
    void apply(const Changes &changes);

    // Waits until every change made so far is in the database; false when
    // that did not happen within the time (it is logged then).
    bool flush(int timeoutMs = 5000);

private:
    enum class OpenMode { ReadWrite, ReadOnly, Immutable };
    enum class OpenResult { Ok, Unreadable, Busy, Failed };

    void open();
    // Loads the rows into m_values when `load` is set.
    OpenResult openAt(const QString &path, OpenMode mode, bool load, QString *error);
    bool openForWriting(QString *error);
    // False when the path no longer names the file that m_db has open.
    bool stillAtPath() const;
    void noteJournalFiles();
    void closeMovedDatabase();
    bool keepAsideUnseen(QString *error);
    void tellTrouble(const std::optional<QString> &reason, std::unique_lock<std::mutex> &lock);
    void closeDatabase();
    void moveAsideUnreadable(const QString &reason);
    QHash<QString, Value> salvageRows();
    int loadAll();
    void keepAsideRow(const QString &key, int kind, int type, const QVariant &raw, const QString &why);
    void keepAsideForeign(const QString &key, Kind wanted);
    void writerLoop();
    static int busyHandler(void *self, int attempts);
    int writeBatch(const QHash<QString, std::optional<Value>> &batch, QString *error);
    static std::optional<Value> normalized(const QVariant &v);

    QString m_path;
    sqlite3 *m_db = nullptr; // used by the writer thread once it runs; it opens it when absent
    bool m_keepsChanges = false;
    bool m_startedReadOnly = false;
    // What the file holds was never read: it goes aside before this run's
    // changes are written into it.
    bool m_unseen = false;
    QString m_startTrouble;
    // Device and inode of the file that m_db has open, and of its journal
    // files as the last write left them.
    std::optional<std::pair<quint64, quint64>> m_openedFile;
    std::optional<std::pair<quint64, quint64>> m_journalFiles[2];
    int m_busyTimeoutMs = 0;
    std::atomic<bool> m_abandonWaits{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    QHash<QString, Value> m_values;
    QHash<QString, Value> m_registered;
    QSet<QString> m_dirty; // keys whose value in memory is newer than the database's
    bool m_writing = false;
    bool m_stopping = false;
    // A flush gave up and nothing changed since: the last one need not wait again.
    bool m_flushGaveUp = false;
    std::optional<QString> m_trouble;
    int m_troubleDelayMs = 3000;
    std::unique_ptr<UserDefaultsWriteState> m_writeState = std::make_unique<UserDefaultsWriteState>();
    std::thread m_writer;
};
