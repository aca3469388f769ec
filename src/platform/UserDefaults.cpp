/*
 * Keeps typed user settings in memory and stores them in an SQLite table from a writer thread.
 * Setters change the in-memory hash and mark keys dirty under one mutex; the writer wakes, takes
 * every dirty key at once and writes them in one transaction, and while the file cannot be opened
 * or written it retries with growing pauses. Reads combine the stored value with a registered
 * default according to kind. Opening salvages what rows it can from an unreadable file, falls back
 * to read-only or immutable reads, and moves aside or copies any file it would otherwise overwrite
 * unseen.
 */
#include "platform/UserDefaults.h"

#include "platform/DatabasePages.h"
#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"

#include <QCborArray>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Value = UserDefaults::Value;
using Kind = UserDefaults::Kind;

// WITHOUT ROWID keeps the rows in the primary-key index itself, and the value column has no
// declared type, so it holds whatever storage class each kind binds.
constexpr const char *schema = "CREATE TABLE defaults ("
                               " key TEXT PRIMARY KEY NOT NULL,"
                               " kind INTEGER NOT NULL,"
                               " value) WITHOUT ROWID";

// How long one attempt waits for another connection's lock. At open this runs
// before anything is shown, so it waits only for a lock that is ending (a
// commit, a closing copy's checkpoint); the writer thread waits out the rest.
constexpr int openBusyTimeoutMs = 200;
// The wait for a connection that can write, set only once its open has fully succeeded;
// busyHandler enforces both limits.
constexpr int writeBusyTimeoutMs = 1000;
// How long the destructor's flush waits for the writer before it gives up.
constexpr int destructorFlushMs = 3000;
// Between two attempts to store, growing with each failure up to the longest.
constexpr int retryStepMs = 50;
// The cap on the pause between attempts; the pause grows by one step per failure until it reaches
// this.
constexpr int longestRetryMs = 500;

bool isUnreadable(int rc)
{
    // Extended result codes keep the primary code in the low byte, so extended corrupt codes also
    // count as unreadable.
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

qint64 toInteger(double d)
{
    // NaN reads as 0, and values at or beyond plus or minus 2^63 clamp to the qint64 limits, where
    // a plain cast would be undefined; for example 1e19 gives the maximum and 3.9 truncates to 3.
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

QByteArray encodeArray(const QVariantList &list)
{
    // Arrays are stored as CBOR bytes, and decodeArray reads them back.
    return QCborValue::fromVariant(list).toCbor();
}

std::optional<QVariantList> decodeArray(const QByteArray &bytes)
{
    QCborParserError error;
    const QCborValue v = QCborValue::fromCbor(bytes, &error);
    // Bytes that do not parse, or that parse to something other than an array, give nothing, so
    // that row does not decode.
    if (error.error != QCborError::NoError || !v.isArray())
        return std::nullopt;
    return v.toArray().toVariantList();
}

// Owns one prepared statement; a failed prepare leaves stmt null, which the bool test reports and
// which sqlite3_finalize accepts.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
};

QString errorText(sqlite3 *db, int rc)
{
    // Without a connection, only the generic text for the code is available.
    if (!db)
        return QString::fromUtf8(sqlite3_errstr(rc));
    QString text = QString::fromUtf8(sqlite3_errmsg(db));
    // What the system said is what the user can act on ("Permission denied").
    switch (sqlite3_errcode(db) & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        // sqlite3_system_errno gives the operating system's errno for the last failure; when it is
        // 0, nothing is appended.
        if (const int system = sqlite3_system_errno(db))
            text += QStringLiteral(": ") + qt_error_string(system);
        break;
    default:
        break;
    }
    return text;
}

using FileId = std::pair<quint64, quint64>;

// The device and inode of the file at the path; nothing when there is none,
// and `unknown` set when the path cannot be looked at.
std::optional<FileId> fileIdAt(const QString &path, bool *unknown = nullptr)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return FileId{quint64(st.st_dev), quint64(st.st_ino)};
    // Any failure other than a missing path, such as EACCES on a folder, means the file may exist
    // but cannot be seen.
    if (unknown)
        *unknown = errno != ENOENT && errno != ENOTDIR;
    return std::nullopt;
}

// Why a file that cannot be opened may stay so: one left behind by a run as
// another user (sudo) cannot be opened by its owner's later runs.
QString ownerNote(const QString &path)
{
    // The file is checked first, then its folder; the first one found owned by someone other than
    // the effective user is the one named.
    for (const QString &each : {path, QFileInfo(path).absolutePath()}) {
        struct stat st = {};
        if (::stat(QFile::encodeName(each).constData(), &st) == 0 && st.st_uid != ::geteuid())
            return QStringLiteral("; %1 belongs to another user").arg(each);
    }
    return {};
}

// What answers a read: the stored value when it is of a fitting kind, else
// the registered default when that is. A value of another kind under a key is
// as good as none, so the registered default still applies.
struct Reading {
    const Value *stored = nullptr;
    const Value *registered = nullptr;

    // A stored value of an unfitting kind falls through to the registered default: stored text
    // under a key with an integer default reads as that default in integer().
    template <typename Fits> const Value *pick(Fits fits) const
    {
        if (stored && fits(stored->kind))
            return stored;
        if (registered && fits(registered->kind))
            return registered;
        return nullptr;
    }
    // any() ignores kind, so object() and kind() report whatever is stored, and otherwise the
    // default.
    const Value *any() const { return stored ? stored : registered; }
    const Value *number() const
    {
        // Integers, doubles and bools all answer every numeric reader.
        return pick([](Kind k) { return k == Kind::Integer || k == Kind::Double || k == Kind::Bool; });
    }
    const Value *ofKind(Kind wanted) const
    {
        return pick([wanted](Kind k) { return k == wanted; });
    }

    qint64 integer() const
    {
        const Value *v = number();
        if (!v)
            return 0;
        switch (v->kind) {
        case Kind::Double:
            // A double of 2.9 reads as the integer 2, and a bool of true reads as 1.
            return toInteger(v->value.toDouble());
        case Kind::Bool:
            return v->value.toBool() ? 1 : 0;
        default:
            return v->value.toLongLong();
        }
    }
    double real() const
    {
        const Value *v = number();
        if (!v)
            return 0;
        switch (v->kind) {
        case Kind::Double:
            return v->value.toDouble();
        case Kind::Bool:
            return v->value.toBool() ? 1 : 0;
        default:
            return double(v->value.toLongLong());
        }
    }
    bool flag() const
    {
        const Value *v = number();
        if (!v)
            return false;
        // A double is true whenever it is non-zero, so 0.5 reads as true; integers and bools
        // follow the same non-zero test.
        return v->kind == Kind::Double ? v->value.toDouble() != 0 : v->value.toLongLong() != 0;
    }
    std::optional<QString> string() const
    {
        const Value *v = ofKind(Kind::String);
        return v ? std::optional(v->value.toString()) : std::nullopt;
    }
    std::optional<QByteArray> data() const
    {
        const Value *v = ofKind(Kind::Data);
        return v ? std::optional(v->value.toByteArray()) : std::nullopt;
    }
    std::optional<QVariantList> array() const
    {
        const Value *v = ofKind(Kind::Array);
        return v ? std::optional(v->value.toList()) : std::nullopt;
    }
};

const Value *find(const QHash<QString, Value> &values, const QString &key)
{
    const auto it = values.constFind(key);
    // The pointer points into the hash and stays valid only until the hash changes.
    return it == values.constEnd() ? nullptr : &it.value();
}

const char *typeName(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

// The kind's reader takes the stored kind: numbers read as each other.
bool readsAs(Kind stored, Kind wanted)
{
    // A stored Bool wanted as a Double reads fine, but a stored String wanted as an Integer does
    // not, and keepAsideForeign then moves it away.
    const auto isNumber = [](Kind k) { return k == Kind::Integer || k == Kind::Double || k == Kind::Bool; };
    return stored == wanted || (isNumber(stored) && isNumber(wanted));
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Integer:
    case Kind::Double:
    case Kind::Bool:
        return "a number";
    case Kind::String:
        return "a text";
    case Kind::Data:
        return "data";
    case Kind::Array:
        return "a list";
    }
    // Reached only for a kind value outside the enum.
    return "unknown";
}

// One row as the statement holds it: its key, kind and raw value, and the
// value when the row is whole.
struct Row {
    QString key;
    // The integer column as stored; it may name no Kind at all, and decode then leaves value
    // empty.
    int kind = 0;
    int type = SQLITE_NULL;
    QVariant raw;
    std::optional<Value> value;
};

// Declared here because readRow, defined above decode, calls it.
void decode(Row &row);

Row readRow(sqlite3_stmt *s)
{
    Row row;
    // The text is fetched before its byte count, so the count is the length of the UTF-8 form just
    // returned, and a key with embedded NULs is read whole.
    const auto *keyText = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    row.key = QString::fromUtf8(keyText, sqlite3_column_bytes(s, 0));
    row.kind = sqlite3_column_int(s, 1);
    // This is the storage class, not the declared kind; decode checks that the two agree.
    row.type = sqlite3_column_type(s, 2);
    switch (row.type) {
    case SQLITE_INTEGER:
        row.raw = qlonglong(sqlite3_column_int64(s, 2));
        break;
    case SQLITE_FLOAT:
        row.raw = sqlite3_column_double(s, 2);
        break;
    case SQLITE_TEXT:
        row.raw =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 2)), sqlite3_column_bytes(s, 2));
        break;
    case SQLITE_BLOB:
        row.raw = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 2)), sqlite3_column_bytes(s, 2));
        break;
    // A NULL leaves raw invalid, and only a Data row accepts it, as empty bytes.
    default:
        break;
    }
    decode(row);
    return row;
}

// The value of a whole row, by the kind it was stored as.
void decode(Row &row)
{
    const int type = row.type;
    const QVariant &raw = row.raw;
    switch (static_cast<Kind>(row.kind)) {
    // Each kind accepts only the storage class that writeBatch binds for it; any mismatch leaves
    // value empty, and loadAll then keeps the row aside.
    case Kind::Integer:
        if (type == SQLITE_INTEGER)
            row.value = Value{Kind::Integer, raw};
        break;
    // A Bool is normalised, so any non-zero stored integer reads as true.
    case Kind::Bool:
        if (type == SQLITE_INTEGER)
            row.value = Value{Kind::Bool, QVariant(raw.toLongLong() != 0)};
        break;
    // A Double also accepts an integer-stored value and converts it to a double.
    case Kind::Double:
        if (type == SQLITE_FLOAT || type == SQLITE_INTEGER)
            row.value = Value{Kind::Double, QVariant(raw.toDouble())};
        break;
    case Kind::String:
        if (type == SQLITE_TEXT)
            row.value = Value{Kind::String, raw};
        break;
    case Kind::Data:
        // A NULL value reads as empty data rather than as unreadable.
        if (type == SQLITE_BLOB || type == SQLITE_NULL)
            row.value = Value{Kind::Data, QVariant(raw.toByteArray())};
        break;
    case Kind::Array:
        if (type == SQLITE_BLOB) {
            if (auto list = decodeArray(raw.toByteArray()))
                row.value = Value{Kind::Array, QVariant(*list)};
        }
        break;
    }
}

} // namespace

// --- Changes and Snapshot ---------------------------------------------------

UserDefaults::Changes &UserDefaults::Changes::setInteger(const QString &key, qint64 value)
{
    // Each setter appends, so a key set twice in one Changes keeps both entries, and apply()
    // leaves the later one in effect.
    m_changes.append({key, Value{Kind::Integer, QVariant(qlonglong(value))}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::setDouble(const QString &key, double value)
{
    m_changes.append({key, Value{Kind::Double, QVariant(value)}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::setBool(const QString &key, bool value)
{
    m_changes.append({key, Value{Kind::Bool, QVariant(value)}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::setString(const QString &key, const QString &value)
{
    m_changes.append({key, Value{Kind::String, QVariant(value)}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::setData(const QString &key, const QByteArray &value)
{
    m_changes.append({key, Value{Kind::Data, QVariant(value)}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::setArray(const QString &key, const QVariantList &value)
{
    m_changes.append({key, Value{Kind::Array, QVariant(value)}});
    return *this;
}

UserDefaults::Changes &UserDefaults::Changes::remove(const QString &key)
{
    // A removal is an entry without a value; apply() deletes the key and still marks it dirty, so
    // the writer deletes its row.
    m_changes.append({key, std::nullopt});
    return *this;
}

qint64 UserDefaults::Snapshot::integer(const QString &key) const
{
    // Snapshot reads work on copies taken under the store's lock and need no lock of their own.
    return Reading{find(m_stored, key), find(m_registered, key)}.integer();
}

double UserDefaults::Snapshot::doubleValue(const QString &key) const
{
    return Reading{find(m_stored, key), find(m_registered, key)}.real();
}

bool UserDefaults::Snapshot::boolValue(const QString &key) const
{
    return Reading{find(m_stored, key), find(m_registered, key)}.flag();
}

std::optional<QString> UserDefaults::Snapshot::string(const QString &key) const
{
    return Reading{find(m_stored, key), find(m_registered, key)}.string();
}

std::optional<QByteArray> UserDefaults::Snapshot::data(const QString &key) const
{
    return Reading{find(m_stored, key), find(m_registered, key)}.data();
}

std::optional<QVariantList> UserDefaults::Snapshot::array(const QString &key) const
{
    return Reading{find(m_stored, key), find(m_registered, key)}.array();
}

bool UserDefaults::Snapshot::contains(const QString &key) const
{
    // True for a stored value of any kind, even one the typed readers would pass over.
    return m_stored.contains(key) || m_registered.contains(key);
}

// --- Opening and loading ----------------------------------------------------

UserDefaults &UserDefaults::standard()
{
    // Built on the first call; as a function-local static its destructor, with its final flush and
    // writer join, runs at process exit.
    static UserDefaults instance(standardDatabasePath());
    return instance;
}

QString UserDefaults::standardDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillfen/defaults.sqlite3");
}

UserDefaults::UserDefaults(const QString &databasePath) : m_path(databasePath)
{
    // As open() stands, only a ":memory:" path leaves m_keepsChanges false; in that case no writer
    // runs and changes stay in memory alone.
    open();
    if (m_keepsChanges)
        m_writer = std::thread([this] { writerLoop(); });
    else
        closeDatabase();
}

UserDefaults::~UserDefaults()
{
    // Without a writer thread there is nothing to flush or stop.
    if (m_writer.joinable()) {
        // A termination waits once: after a flush that gave up, with nothing
        // changed since, another wait would only say the same again.
        bool wait;
        {
            std::lock_guard lock(m_mutex);
            wait = !m_flushGaveUp;
        }
        if (wait)
            flush(destructorFlushMs);
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Set after m_stopping so that a write waiting on a busy lock gives up, returns, and lets
        // the loop see m_stopping.
        m_abandonWaits = true;
        m_wake.notify_all();
        // The writer thread uses this object and its connection, so it is joined before the
        // connection closes.
        m_writer.join();
    }
    closeDatabase();
}

bool UserDefaults::keepsChanges() const
{
    return m_keepsChanges;
}

std::optional<QString> UserDefaults::writeTrouble() const
{
    // Copied out under the lock, because the writer thread sets it.
    std::lock_guard lock(m_mutex);
    return m_trouble;
}

// How long writes must keep failing before trouble is reported; it is set under the lock because
// writerLoop reads it there.
void UserDefaults::setTroubleDelay(int milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_troubleDelayMs = milliseconds;
}

void UserDefaults::closeDatabase()
{
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

namespace
{
// Made here for the user alone; SQLite would make it readable by all, and
// gives its journal files the database's mode.
void createPrivate(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    // With O_EXCL, an existing path is left untouched and a symbolic link at the path is not
    // followed, so the call creates a new 0600 file or nothing.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}
} // namespace

void UserDefaults::open()
{
    // An in-memory store has no file and no writer, and the constructor sees m_keepsChanges false.
    if (m_path == QLatin1String(":memory:"))
        return;
    const QString folder = QFileInfo(m_path).absolutePath();
    PrivateFiles::makeFolder(folder);
    // Made looser by hand or by an older version: ours again, for the user alone.
    PrivateFiles::restrictToOwner(folder);
    // The empty suffix covers the database file itself; the other two cover its journal files.
    for (const char *suffix : {"", "-wal", "-shm"})
        PrivateFiles::restrictToOwner(m_path + QLatin1String(suffix));
    createPrivate(m_path);

    QString reason;
    OpenResult result = openAt(m_path, OpenMode::ReadWrite, true, &reason);
    // The rows that can still be read go into the new database; the file goes
    // aside whole.
    QHash<QString, Value> salvaged;
    // The file is corrupt or not a database. Salvage runs first, because the next openAt with load
    // clears m_values.
    if (result == OpenResult::Unreadable) {
        salvaged = salvageRows();
        moveAsideUnreadable(QStringLiteral("not a readable database"));
        createPrivate(m_path);
        result = openAt(m_path, OpenMode::ReadWrite, true, &reason);
    }
    // Salvaged values are marked dirty, so the first write puts them into the new file.
    const auto takeSalvaged = [&] {
        for (auto it = salvaged.cbegin(); it != salvaged.cend(); ++it) {
            m_values.insert(it.key(), it.value());
            m_dirty.insert(it.key());
        }
    };
    // sqlite3_db_readonly returns 1 for read-only, 0 for writable and -1 for an unknown schema
    // name; only 0 counts as writable here.
    if (result == OpenResult::Ok && sqlite3_db_readonly(m_db, "main") != 1) {
        m_keepsChanges = true;
        takeSalvaged();
        return;
    }
    if (result == OpenResult::Ok) {
        reason = QStringLiteral("the file is read-only");
    } else if (QFileInfo(m_path).isFile()) {
        // What can still be read is better than an empty store: a read-only
        // folder, a full disk or a lock held elsewhere need not hide it. A
        // reader would wait on the lock that kept the writer out.
        const bool locked = result == OpenResult::Busy;
        // ReadOnly honours locks. Immutable reads the file as it is, without locking, so it stays
        // the fallback when a lock held elsewhere blocks a plain read.
        for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::Immutable}) {
            if (locked && mode == OpenMode::ReadOnly)
                continue;
            QString ignored;
            result = openAt(m_path, mode, true, &ignored);
            if (result == OpenResult::Ok)
                break;
        }
    }
    // The writer opens the database itself once it can be written.
    closeDatabase();
    // Also reached when no file exists at the path, where there are no stored rows to overwrite.
    if (result == OpenResult::Ok || !QFileInfo::exists(m_path)) {
        // Either the stored values were read, or there is nothing stored that
        // a later write could replace unseen.
        m_keepsChanges = true;
        m_startedReadOnly = true;
        takeSalvaged();
        SystemLog::warning(lcDefaults(),
                           QStringLiteral("Quillfen: settings database %1 cannot be written for now (%2); "
                                          "changes are kept in memory and stored once it can be")
                               .arg(m_path, reason));
        return;
    }
    // Nothing of it could be read, so nothing may be written over it unseen:
    // the writer keeps trying, and copies the file aside before it writes.
    m_values.clear();
    m_dirty.clear();
    takeSalvaged();
    m_keepsChanges = true;
    m_startedReadOnly = true;
    m_unseen = true;
    m_trouble = reason + ownerNote(m_path);
    SystemLog::critical(lcDefaults(), QStringLiteral("Quillfen: settings database %1 could not be opened (%2); "
                                                     "changes are kept in memory and stored once it can be")
                                          .arg(m_path, *m_trouble));
}

// Returning 0 ends the wait and the statement fails busy, while 1 retries; attempts counts from 0,
// so the 200 ms limit allows 40 sleeps of 5 ms.
int UserDefaults::busyHandler(void *self, int attempts)
{
    // A busy timeout that a closing store can cut short.
    auto *defaults = static_cast<UserDefaults *>(self);
    constexpr int stepMs = 5;
    if (defaults->m_abandonWaits || attempts * stepMs >= defaults->m_busyTimeoutMs)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    return 1;
}

UserDefaults::OpenResult UserDefaults::openAt(const QString &path, OpenMode mode, bool load, QString *error)
{
    // Any earlier connection closes first; with load, the values are cleared so that only this
    // file's rows end up in memory.
    closeDatabase();
    if (load) {
        m_values.clear();
        m_dirty.clear();
    }
    int flags = SQLITE_OPEN_FULLMUTEX;
    QByteArray name = QFile::encodeName(path);
    if (mode == OpenMode::ReadWrite) {
        // The file is made beforehand, for the user alone; SQLite would
        // create the target of a link left at the path, open to all.
        flags |= SQLITE_OPEN_READWRITE;
    } else {
        // Read-only modes go through a URI built from the percent-encoded absolute path, with its
        // slashes kept: "/home/a b/x" becomes "file:/home/a%20b/x?mode=ro".
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        name = "file:" + QUrl::toPercentEncoding(QString::fromLocal8Bit(absolute), "/") +
               (mode == OpenMode::ReadOnly ? "?mode=ro" : "?immutable=1");
    }
    int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    const bool writable = rc == SQLITE_OK && sqlite3_db_readonly(m_db, "main") != 1;
    // The file is open now: this is the one its writes reach.
    if (rc == SQLITE_OK && mode == OpenMode::ReadWrite)
        m_openedFile = fileIdAt(path);
    // Starts at the short open wait and is raised only once a writable open has fully succeeded.
    m_busyTimeoutMs = openBusyTimeoutMs;
    if (rc == SQLITE_OK)
        sqlite3_busy_handler(m_db, &UserDefaults::busyHandler, this);
    if (rc == SQLITE_OK && writable) {
        // WAL with NORMAL sync keeps every committed write across a killed process.
        rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    bool hasTable = false;
    if (rc == SQLITE_OK) {
        Statement probe(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'defaults'");
        // A failed prepare yields the connection's error code, which the end of this method sorts
        // into unreadable, busy or failed.
        rc = probe ? sqlite3_step(probe.stmt) : sqlite3_errcode(m_db);
        hasTable = rc == SQLITE_ROW;
        // SQLITE_ROW means the table exists and SQLITE_DONE means it does not; both count as
        // success.
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    // Only a store that can be written makes its table; a read-only one that
    // has none is simply empty.
    if (rc == SQLITE_OK && !hasTable && writable)
        rc = sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr);
    // A read-only store without the table loads nothing and stays empty.
    if (rc == SQLITE_OK && load && (hasTable || writable))
        rc = loadAll();
    if (rc == SQLITE_OK) {
        if (writable)
            m_busyTimeoutMs = writeBusyTimeoutMs;
        return OpenResult::Ok;
    }
    *error = errorText(m_db, rc);
    closeDatabase();
    // After an unreadable result, values partly loaded before the error stay for the caller; after
    // any other failure they are cleared.
    if (load && !isUnreadable(rc)) {
        m_values.clear();
        m_dirty.clear();
    }
    if (isUnreadable(rc))
        return OpenResult::Unreadable;
    // The primary busy code sets a lock held elsewhere apart from other failures, because open()
    // then skips the read-only attempt.
    return (rc & 0xff) == SQLITE_BUSY ? OpenResult::Busy : OpenResult::Failed;
}

bool UserDefaults::openForWriting(QString *error)
{
    // Repeated at each attempt, because the folder or file may have been removed since the start.
    PrivateFiles::makeFolder(QFileInfo(m_path).absolutePath());
    createPrivate(m_path);
    // SQLite gives the journal files the mode of the database as it was when
    // they were made: made while it was read-only, they would keep it so.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString journal = m_path + QLatin1String(suffix);
        QFileInfo info(journal);
        // Only regular files, not links, that lack the owner's write bit are given owner read and
        // write.
        if (info.isFile() && !info.isSymLink() && !(info.permissions() & QFileDevice::WriteOwner))
            QFile::setPermissions(journal, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    OpenResult result = openAt(m_path, OpenMode::ReadWrite, false, error);
    if (result == OpenResult::Unreadable) {
        // Put there while we ran: the values are all in memory.
        moveAsideUnreadable(QStringLiteral("not a readable database"));
        createPrivate(m_path);
        result = openAt(m_path, OpenMode::ReadWrite, false, error);
    }
    if (result == OpenResult::Ok && sqlite3_db_readonly(m_db, "main") != 1)
        return true;
    // A writable open that reports read-only is a failure too, and every failure gets the owner
    // note appended, such as "; <path> belongs to another user".
    if (result == OpenResult::Ok)
        *error = QStringLiteral("the file is read-only");
    *error += ownerNote(m_path);
    closeDatabase();
    return false;
}

bool UserDefaults::stillAtPath() const
{
    bool unknown = false;
    const std::optional<FileId> now = fileIdAt(m_path, &unknown);
    // An identity that is unknown or was never recorded counts as still in place; only a file seen
    // to be missing or different makes the writer reopen.
    return unknown || !m_openedFile || now == m_openedFile;
}

namespace
{
constexpr const char *journalSuffixes[2] = {"-wal", "-shm"};
}

void UserDefaults::noteJournalFiles()
{
    // Records, after each successful write, which journal files belong to this connection, so that
    // closeMovedDatabase removes only those.
    for (int i = 0; i < 2; ++i)
        m_journalFiles[i] = fileIdAt(m_path + QLatin1String(journalSuffixes[i]));
}

void UserDefaults::closeMovedDatabase()
{
    // SQLite leaves the journal files of a file that is gone from its path;
    // opened with the file now there, they would be taken for its own.
    closeDatabase();
    for (int i = 0; i < 2; ++i) {
        const QString journal = m_path + QLatin1String(journalSuffixes[i]);
        // A journal is removed only if the file at that path is still the one recorded; the
        // journal of a database now at the path is left alone.
        if (m_journalFiles[i] && fileIdAt(journal) == m_journalFiles[i])
            QFile::remove(journal);
        m_journalFiles[i].reset();
    }
}

bool UserDefaults::keepAsideUnseen(QString *error)
{
    qint64 rows = 0;
    {
        Statement count(m_db, "SELECT count(*) FROM defaults");
        // A failure to count makes the whole keep-aside fail, so the writer writes nothing over
        // rows it has not copied.
        if (!count || sqlite3_step(count.stmt) != SQLITE_ROW) {
            *error = errorText(m_db, sqlite3_errcode(m_db));
            return false;
        }
        rows = sqlite3_column_int64(count.stmt, 0);
    }
    // An empty table has nothing to lose, so no copy is made.
    if (rows == 0)
        return true;
    // The name is stamped with UTC time to the millisecond, so two copies get distinct names
    // unless both are made within the same millisecond.
    const QString aside = m_path + QStringLiteral(".unseen-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // VACUUM INTO fills an empty file that is there, keeping its mode.
    createPrivate(aside);
    const QByteArray name = QFile::encodeName(aside);
    Statement vacuum(m_db, "VACUUM INTO ?1");
    // With SQLITE_TRANSIENT, SQLite makes its own copy of the bound name.
    if (vacuum)
        sqlite3_bind_text(vacuum.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    if (!vacuum || sqlite3_step(vacuum.stmt) != SQLITE_DONE) {
        *error = errorText(m_db, sqlite3_errcode(m_db));
        // A partial copy is removed, and the writer retries later.
        QFile::remove(aside);
        return false;
    }
    SystemLog::warning(lcDefaults(),
                       QStringLiteral("Quillfen: settings database %1 could not be read when Quillfen started; "
                                      "the %2 values it holds were copied to %3 before this run's changes go in")
                           .arg(m_path)
                           .arg(rows)
                           .arg(aside));
    return true;
}

void UserDefaults::tellTrouble(const std::optional<QString> &reason, std::unique_lock<std::mutex> &lock)
{
    // Set under the lock and emitted with the lock released, so a slot can call writeTrouble()
    // without deadlock; the lock is taken again before the loop resumes.
    m_trouble = reason;
    lock.unlock();
    emit m_writeState->changed(reason.has_value(), m_path, reason.value_or(QString()));
    lock.lock();
}

QHash<QString, UserDefaults::Value> UserDefaults::salvageRows()
{
    // Read from both ends: a scan stops at the first page it cannot read, and
    // the rows past it may still be whole.
    QHash<QString, Value> rows;
    // ReadOnly is tried first; Immutable is tried only when ReadOnly gave no rows.
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::Immutable}) {
        QString ignored;
        if (openAt(m_path, mode, false, &ignored) != OpenResult::Ok)
            continue;
        for (const char *sql : {"SELECT key, kind, value FROM defaults ORDER BY key",
                                "SELECT key, kind, value FROM defaults ORDER BY key DESC"}) {
            Statement select(m_db, sql);
            // Only rows that decode are kept, and a key met in both scans keeps the same row's
            // value.
            while (select && sqlite3_step(select.stmt) == SQLITE_ROW) {
                Row row = readRow(select.stmt);
                if (row.value)
                    rows.insert(row.key, *row.value);
            }
        }
        closeDatabase();
        // Once rows are found the loop stops, so the immutable open runs only when ReadOnly gave
        // nothing.
        if (!rows.isEmpty())
            break;
    }
    // Leaves that the tree no longer leads to: a file cut short loses the
    // interior pages first made at its end.
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        // Only three-column cells with a text key and an integer kind pass, and rows already found
        // through the scans are not replaced.
        for (const DatabasePages::Row &found : DatabasePages::indexLeafRows(file.readAll())) {
            if (found.columns.size() != 3 || found.types[0] != SQLITE_TEXT || found.types[1] != SQLITE_INTEGER)
                continue;
            Row row;
            row.key = found.columns[0].toString();
            row.kind = int(found.columns[1].toLongLong());
            row.type = found.types[2];
            row.raw = found.columns[2];
            decode(row);
            if (row.value && !rows.contains(row.key))
                rows.insert(row.key, *row.value);
        }
    }
    if (!rows.isEmpty())
        SystemLog::info(lcDefaults(),
                        QStringLiteral("Quillfen: %1 values could still be read from settings database %2")
                            .arg(rows.size())
                            .arg(m_path));
    return rows;
}

void UserDefaults::moveAsideUnreadable(const QString &reason)
{
    const QString aside = m_path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // The file is renamed rather than deleted, and its journal files are removed either way, so a
    // new file at the path is not paired with them.
    const bool moved = QFile::rename(m_path, aside);
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
    if (moved)
        SystemLog::warning(lcDefaults(),
                           QStringLiteral("Quillfen: settings database %1 is %2; moved it to %3 and started anew")
                               .arg(m_path, reason, aside));
    else
        SystemLog::critical(
            lcDefaults(),
            QStringLiteral("Quillfen: settings database %1 is %2 and could not be moved aside").arg(m_path, reason));
}

int UserDefaults::loadAll()
{
    Statement select(m_db, "SELECT key, kind, value FROM defaults");
    if (!select)
        return sqlite3_errcode(m_db);
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        Row row = readRow(select.stmt);
        // A row whose kind and storage class disagree never enters m_values; it is kept aside in a
        // file and, once copied, marked dirty so that it is deleted.
        if (row.value)
            m_values.insert(row.key, *row.value);
        else
            keepAsideRow(row.key, row.kind, row.type, row.raw, QStringLiteral("could not be read"));
    }
    // SQLITE_DONE means success; any other code, such as corruption met partway through, goes back
    // to openAt.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void UserDefaults::keepAsideRow(const QString &key, int kind, int type, const QVariant &raw, const QString &why)
{
    // The row is not guessed at: it reads as absent, and its value goes to a
    // file of its own before a later write under the key replaces it.
    QJsonObject copy{{QStringLiteral("key"), key},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("storedType"), QString::fromLatin1(typeName(type))}};
    // Blobs are not valid JSON, so they go in as base64 under their own key; other values go in as
    // they are, with NULL becoming JSON null.
    if (type == SQLITE_BLOB)
        copy.insert(QStringLiteral("valueBase64"), QString::fromLatin1(raw.toByteArray().toBase64()));
    else
        copy.insert(QStringLiteral("value"), QJsonValue::fromVariant(raw));
    // The stamp is UTC to the second and is used as the stem of the file name.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString folder = QFileInfo(m_path).absolutePath();
    const QByteArray bytes = QJsonDocument(copy).toJson();
    QString error;
    // A row met again (the database could not be written since) keeps its one copy.
    QString written = PrivateFiles::findCopy(folder, QStringLiteral("defaults-row-unreadable-*.json"), bytes);
    if (written.isEmpty())
        written = PrivateFiles::writeNew(folder, QStringLiteral("defaults-row-unreadable-") + stamp,
                                         QStringLiteral(".json"), bytes, &error);
    const QString what =
        QStringLiteral("Quillfen: the stored value of %1 (kind %2, stored as %3) %4 and reads as absent")
            .arg(key)
            .arg(kind)
            .arg(QString::fromLatin1(typeName(type)), why);
    // When no copy could be kept, the key is not marked dirty, so the row stays in the database
    // for a later start to try again.
    if (written.isEmpty()) {
        SystemLog::critical(lcDefaults(), what + QStringLiteral("; keeping a copy failed: ") + error);
        return;
    }
    SystemLog::warning(lcDefaults(), what + QStringLiteral("; it was kept in ") + written);
    // Kept safe in the copy, the row leaves the database, so that it is not
    // copied again at every start.
    m_dirty.insert(key);
}

void UserDefaults::keepAsideForeign(const QString &key, Kind wanted)
{
    const auto it = m_values.constFind(key);
    // Nothing happens when the key holds nothing, or holds a kind that reads as the wanted one,
    // such as an Integer where a Double is expected.
    if (it == m_values.constEnd() || readsAs(it->kind, wanted))
        return;
    const Value stored = *it;
    // Rebuilds the row's raw form as writeBatch would store it: bools as the integers 0 or 1,
    // arrays as CBOR.
    int type = SQLITE_TEXT;
    QVariant raw = stored.value;
    switch (stored.kind) {
    case Kind::Integer:
    case Kind::Bool:
        type = SQLITE_INTEGER;
        raw = stored.value.toLongLong();
        break;
    case Kind::Double:
        type = SQLITE_FLOAT;
        break;
    case Kind::String:
        break;
    case Kind::Data:
        type = SQLITE_BLOB;
        break;
    case Kind::Array:
        type = SQLITE_BLOB;
        raw = encodeArray(stored.value.toList());
        break;
    }
    // Removed from memory first, so reads fall back to the registered default; keepAsideRow marks
    // the key dirty so the writer deletes its row.
    m_values.remove(key);
    keepAsideRow(key, int(stored.kind), type, raw,
                 QStringLiteral("is %1, where the key holds %2")
                     .arg(QLatin1String(kindName(stored.kind)), QLatin1String(kindName(wanted))));
    // Without a writer nothing ever consumes m_dirty, so the mark is taken back.
    if (!m_keepsChanges)
        m_dirty.remove(key);
}

std::optional<UserDefaults::Value> UserDefaults::normalized(const QVariant &v)
{
    // Any other type, such as a map, a date or an invalid QVariant, gives nothing, and
    // registerDefaults skips it.
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return Value{Kind::Bool, v};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Value{Kind::Integer, QVariant(v.toLongLong())};
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned values above the qint64 maximum clamp to it, so 2^64-1 is stored as
        // 9223372036854775807.
        return Value{Kind::Integer,
                     QVariant(qlonglong(std::min<qulonglong>(v.toULongLong(), std::numeric_limits<qint64>::max())))};
    case QMetaType::Double:
    case QMetaType::Float:
        return Value{Kind::Double, QVariant(v.toDouble())};
    case QMetaType::QString:
        return Value{Kind::String, v};
    case QMetaType::QByteArray:
        return Value{Kind::Data, v};
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // A QStringList becomes a list of string QVariants.
        return Value{Kind::Array, QVariant(v.toList())};
    default:
        return std::nullopt;
    }
}

// --- Reading ----------------------------------------------------------------

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    {
        std::lock_guard lock(m_mutex);
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // A default's kind also fixes what the stored value must read as, so a stored value of
            // a foreign kind is moved aside at once.
            if (auto value = normalized(it.value())) {
                m_registered.insert(it.key(), *value);
                keepAsideForeign(it.key(), value->kind);
            }
        }
    }
    // Wakes the writer for any keys that keepAsideForeign marked dirty.
    m_wake.notify_one();
}

void UserDefaults::expectKinds(const QHash<QString, Kind> &kinds)
{
    {
        std::lock_guard lock(m_mutex);
        for (auto it = kinds.begin(); it != kinds.end(); ++it)
            keepAsideForeign(it.key(), it.value());
    }
    m_wake.notify_one();
}

qint64 UserDefaults::integer(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.integer();
}

double UserDefaults::doubleValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.real();
}

bool UserDefaults::boolValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.flag();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.string();
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.data();
}

std::optional<QVariantList> UserDefaults::array(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return Reading{find(m_values, key), find(m_registered, key)}.array();
}

QVariant UserDefaults::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = Reading{find(m_values, key), find(m_registered, key)}.any();
    return v ? v->value : QVariant();
}

std::optional<UserDefaults::Kind> UserDefaults::kind(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = Reading{find(m_values, key), find(m_registered, key)}.any();
    return v ? std::optional(v->kind) : std::nullopt;
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key) || m_registered.contains(key);
}

UserDefaults::Snapshot UserDefaults::snapshot(const QStringList &keys) const
{
    Snapshot snapshot;
    std::lock_guard lock(m_mutex);
    // Keys found in neither hash are simply absent from the snapshot.
    for (const QString &key : keys) {
        if (const Value *v = find(m_values, key))
            snapshot.m_stored.insert(key, *v);
        if (const Value *v = find(m_registered, key))
            snapshot.m_registered.insert(key, *v);
    }
    return snapshot;
}

// --- Writing ----------------------------------------------------------------

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    // Each single setter goes through apply, so it takes the same lock and wakes the writer in the
    // same way.
    apply(Changes().setInteger(key, value));
}

void UserDefaults::setDouble(const QString &key, double value)
{
    apply(Changes().setDouble(key, value));
}

void UserDefaults::setBool(const QString &key, bool value)
{
    apply(Changes().setBool(key, value));
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    apply(Changes().setString(key, value));
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    apply(Changes().setData(key, value));
}

void UserDefaults::setArray(const QString &key, const QVariantList &value)
{
    apply(Changes().setArray(key, value));
}

void UserDefaults::remove(const QString &key)
{
    apply(Changes().remove(key));
}

void UserDefaults::apply(const Changes &changes)
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[key, value] : changes.m_changes) {
            if (value)
                m_values.insert(key, *value);
            else
                m_values.remove(key);
            // The writer takes every dirty key at once under this lock, so the
            // changes of one call never land in two transactions.
            if (m_keepsChanges)
                m_dirty.insert(key);
        }
        // A new change clears the give-up mark, so the destructor waits once more for it.
        m_flushGaveUp = false;
    }
    // Notified after the lock is released, so the writer can take the lock at once.
    m_wake.notify_one();
}

bool UserDefaults::flush(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // Without a writer thread nothing is pending, so there is nothing to wait for.
    if (!m_writer.joinable())
        return true;
    m_wake.notify_one();
    // Done means no dirty key and no batch in flight; the writer notifies m_idle after each
    // success and before each retry pause, so the predicate is checked again then.
    const bool done =
        m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_dirty.isEmpty() && !m_writing; });
    // The count reckons a batch in flight as a single change, so 3 dirty keys plus a batch being
    // written report 4.
    if (!done)
        SystemLog::critical(lcDefaults(), QStringLiteral("Quillfen: %1 changes to %2 could not be stored in time")
                                              .arg(m_dirty.size() + (m_writing ? 1 : 0))
                                              .arg(m_path));
    m_flushGaveUp = !done;
    return done;
}

void UserDefaults::writerLoop()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    // A start that could only read has said so already.
    int failures = m_startedReadOnly ? 1 : 0;
    // Since when changes have waited to be stored, with each attempt failing.
    std::optional<Clock::time_point> failingSince;
    const auto waitBeforeTrying = [&] {
        m_idle.notify_all();
        // Failures 1, 2 and 3 give pauses of 50, 100 and 150 ms; from the tenth failure on, every
        // pause is 500 ms.
        const auto pause = std::chrono::milliseconds(std::min(retryStepMs * failures, longestRetryMs));
        // Only stopping cuts a pause short; new changes wait until it ends.
        m_wake.wait_for(lock, pause, [this] { return m_stopping; });
    };
    const auto failed = [&](const char *what, const QString &error) {
        // Only the first failure in a run of failures is logged, and a later success logs that
        // changes are stored again.
        if (failures++ == 0)
            SystemLog::warning(lcDefaults(), QString::fromLatin1(what).arg(m_path, error));
        if (!failingSince)
            failingSince = Clock::now();
        // A lock or a full disk often passes within moments; a database that
        // could not be opened at all was told of at the start.
        const bool overdue = Clock::now() - *failingSince >= std::chrono::milliseconds(m_troubleDelayMs);
        // Trouble is reported once per run of failures, and only after writes have failed
        // continuously for m_troubleDelayMs.
        if (!m_trouble && overdue)
            tellTrouble(error, lock);
    };
    const auto succeeded = [&] {
        if (failures > 0)
            SystemLog::info(lcDefaults(), QStringLiteral("Quillfen: changes to %1 are stored again").arg(m_path));
        failures = 0;
        failingSince.reset();
        if (m_trouble)
            tellTrouble(std::nullopt, lock);
        m_idle.notify_all();
    };
    for (;;) {
        // m_unseen wakes the writer with no changes pending, so a file that was unreadable at the
        // start is retried and copied aside before anything is written to it.
        m_wake.wait(lock, [this] { return m_stopping || !m_dirty.isEmpty() || m_unseen; });
        // At stop, pending changes still get an attempt, unless there is no connection and an
        // attempt has already failed.
        if (m_stopping && (m_dirty.isEmpty() || (!m_db && failures > 0)))
            return;
        // Writes to a file deleted or replaced at the path would reach only the old file, so the
        // connection is closed and every value is marked dirty for the file now there.
        if (m_db && !stillAtPath()) {
            SystemLog::warning(lcDefaults(), QStringLiteral("Quillfen: settings database %1 was deleted or replaced "
                                                            "while Quillfen ran; storing every value in the file "
                                                            "now at that path")
                                                 .arg(m_path));
            // The lock is released around file work, so readers and setters do not wait on the
            // disk.
            lock.unlock();
            closeMovedDatabase();
            lock.lock();
            for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
                m_dirty.insert(it.key());
        }
        if (!m_db) {
            lock.unlock();
            QString error;
            bool opened = openForWriting(&error);
            // While m_unseen is set, the existing rows are copied aside before the first batch; if
            // that copy fails, the database is closed and the attempt counts as a failure.
            if (opened && m_unseen && !keepAsideUnseen(&error)) {
                closeDatabase();
                opened = false;
            }
            lock.lock();
            if (!opened) {
                failed("Quillfen: could not open %1 for writing (%2); trying again", error);
                // At stop, a failed open ends the loop, and the pending changes remain only in
                // memory.
                if (m_stopping)
                    return;
                waitBeforeTrying();
                continue;
            }
            m_unseen = false;
        }
        // Takes each dirty key's current value, with no value meaning delete; clearing m_dirty
        // under the same lock leaves later changes for the next round.
        QHash<QString, std::optional<Value>> batch;
        for (const QString &key : std::as_const(m_dirty)) {
            const Value *v = find(m_values, key);
            batch.insert(key, v ? std::optional(*v) : std::nullopt);
        }
        m_dirty.clear();
        // m_writing lets flush() tell a batch in flight from an idle writer.
        m_writing = true;
        lock.unlock();
        QString error;
        // An empty batch, as after an m_unseen open with nothing changed, counts as success
        // without touching the file.
        const int rc = batch.isEmpty() ? SQLITE_OK : writeBatch(batch, &error);
        if (rc == SQLITE_OK)
            noteJournalFiles();
        lock.lock();
        m_writing = false;
        if (rc == SQLITE_OK) {
            succeeded();
            continue;
        }
        // Keys changed again meanwhile are dirty already; the others go back,
        // and the next attempt writes their values as they are then.
        for (auto it = batch.cbegin(); it != batch.cend(); ++it)
            m_dirty.insert(it.key());
        failed("Quillfen: could not store changes to %1 (%2); trying again", error);
        // A stop during a failing write ends the loop without the retry pause.
        if (m_stopping)
            return;
        waitBeforeTrying();
    }
}

int UserDefaults::writeBatch(const QHash<QString, std::optional<Value>> &batch, QString *error)
{
    // BEGIN IMMEDIATE takes the write lock up front, so a busy database fails here, before any row
    // changes.
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        *error = errorText(m_db, rc);
        return rc;
    }
    {
        Statement insert(m_db, "INSERT OR REPLACE INTO defaults (key, kind, value) VALUES (?1, ?2, ?3)");
        Statement erase(m_db, "DELETE FROM defaults WHERE key = ?1");
        // A failed prepare fails the whole batch with the connection's error code.
        if (!insert || !erase)
            rc = sqlite3_errcode(m_db);
        for (auto it = batch.cbegin(); rc == SQLITE_OK && it != batch.cend(); ++it) {
            const QByteArray key = it.key().toUtf8();
            // A key with a value is inserted or replaced, and a key without one is deleted.
            sqlite3_stmt *s = it.value() ? insert.stmt : erase.stmt;
            sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
            if (const auto &value = it.value()) {
                // The kind column holds the enum's integer value, which decode casts back.
                sqlite3_bind_int(s, 2, int(value->kind));
                QByteArray bytes;
                switch (value->kind) {
                case Kind::Integer:
                    sqlite3_bind_int64(s, 3, value->value.toLongLong());
                    break;
                case Kind::Bool:
                    sqlite3_bind_int64(s, 3, value->value.toBool() ? 1 : 0);
                    break;
                case Kind::Double:
                    sqlite3_bind_double(s, 3, value->value.toDouble());
                    break;
                case Kind::String:
                    bytes = value->value.toString().toUtf8();
                    sqlite3_bind_text(s, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
                    break;
                case Kind::Data:
                    bytes = value->value.toByteArray();
                    sqlite3_bind_blob(s, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
                    break;
                case Kind::Array:
                    bytes = encodeArray(value->value.toList());
                    sqlite3_bind_blob(s, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
                    break;
                }
            }
            // Extended codes are kept here, and checks elsewhere mask them down to the primary
            // code.
            rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(m_db);
            // Resetting the statement and clearing its bindings lets it serve the next key.
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    // A failed step or COMMIT rolls the transaction back, so a batch is stored whole or not at
    // all, and writerLoop marks its keys dirty again.
    if (rc != SQLITE_OK) {
        *error = errorText(m_db, rc);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return rc;
}
