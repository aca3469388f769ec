#include "platform/UserDefaults.h"

#include "platform/SystemLog.h"

#include <QCborArray>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace {

constexpr const char *schema = "CREATE TABLE IF NOT EXISTS defaults ("
                               " key TEXT PRIMARY KEY NOT NULL,"
                               " kind INTEGER NOT NULL,"
                               " value) WITHOUT ROWID";

bool isUnreadable(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

qint64 toInteger(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

QByteArray encodeArray(const QVariantList &list) { return QCborValue::fromVariant(list).toCbor(); }

std::optional<QVariantList> decodeArray(const QByteArray &bytes)
{
    QCborParserError error;
    const QCborValue v = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !v.isArray())
        return std::nullopt;
    return v.toArray().toVariantList();
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    explicit operator bool() const { return stmt != nullptr; }
};

} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults instance(standardDatabasePath());
    return instance;
}

QString UserDefaults::standardDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Quillfen/defaults.sqlite3");
}

UserDefaults::UserDefaults(const QString &databasePath) : m_path(databasePath) { open(); }

UserDefaults::~UserDefaults() { closeDatabase(); }

void UserDefaults::closeDatabase()
{
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_delete);
    m_insert = m_delete = nullptr;
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
}

void UserDefaults::open()
{
    if (m_path != QLatin1String(":memory:"))
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    OpenResult result = openAt(m_path);
    if (result == OpenResult::Ok)
        return;
    if (result == OpenResult::Unreadable && m_path != QLatin1String(":memory:")) {
        moveAsideUnreadable(QStringLiteral("not a readable database"));
        if (openAt(m_path) == OpenResult::Ok)
            return;
    }
    // The application runs on with what it can keep in memory.
    SystemLog::write(QStringLiteral("Quillfen: settings database %1 could not be opened; "
                                    "changes will not be kept")
                         .arg(m_path));
    openAt(QStringLiteral(":memory:"));
}

UserDefaults::OpenResult UserDefaults::openAt(const QString &path)
{
    closeDatabase();
    m_values.clear();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(m_db, 2000);
        // WAL with NORMAL sync keeps every committed write across a killed process.
        rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = loadAll();
    if (rc == SQLITE_OK) {
        sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO defaults (key, kind, value) VALUES (?1, ?2, ?3)", -1,
                           &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "DELETE FROM defaults WHERE key = ?1", -1, &m_delete, nullptr);
        if (m_insert && m_delete)
            return OpenResult::Ok;
        rc = SQLITE_ERROR;
    }
    closeDatabase();
    m_values.clear();
    return isUnreadable(rc) ? OpenResult::Unreadable : OpenResult::Failed;
}

void UserDefaults::moveAsideUnreadable(const QString &reason)
{
    const QString aside =
        m_path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const bool moved = QFile::rename(m_path, aside);
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
    if (moved)
        SystemLog::write(QStringLiteral("Quillfen: settings database %1 is %2; moved it to %3 and started empty")
                             .arg(m_path, reason, aside));
    else
        SystemLog::write(QStringLiteral("Quillfen: settings database %1 is %2 and could not be moved aside")
                             .arg(m_path, reason));
}

int UserDefaults::loadAll()
{
    Statement select(m_db, "SELECT key, kind, value FROM defaults");
    if (!select)
        return sqlite3_errcode(m_db);
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        const auto *keyText = reinterpret_cast<const char *>(sqlite3_column_text(select.stmt, 0));
        const QString key = QString::fromUtf8(keyText, sqlite3_column_bytes(select.stmt, 0));
        const int kind = sqlite3_column_int(select.stmt, 1);
        const int type = sqlite3_column_type(select.stmt, 2);
        const auto blob = [&] {
            return QByteArray(static_cast<const char *>(sqlite3_column_blob(select.stmt, 2)),
                              sqlite3_column_bytes(select.stmt, 2));
        };
        // Rows whose stored type does not match their kind are skipped, not guessed at.
        switch (static_cast<Kind>(kind)) {
        case Kind::Integer:
        case Kind::Bool:
            if (type == SQLITE_INTEGER) {
                const qint64 v = sqlite3_column_int64(select.stmt, 2);
                m_values.insert(key, kind == int(Kind::Bool) ? Value{Kind::Bool, QVariant(v != 0)}
                                                              : Value{Kind::Integer, QVariant(qlonglong(v))});
            }
            break;
        case Kind::Double:
            if (type == SQLITE_FLOAT || type == SQLITE_INTEGER)
                m_values.insert(key, {Kind::Double, QVariant(sqlite3_column_double(select.stmt, 2))});
            break;
        case Kind::String:
            if (type == SQLITE_TEXT) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select.stmt, 2));
                m_values.insert(key, {Kind::String,
                                      QVariant(QString::fromUtf8(text, sqlite3_column_bytes(select.stmt, 2)))});
            }
            break;
        case Kind::Data:
            if (type == SQLITE_BLOB || type == SQLITE_NULL)
                m_values.insert(key, {Kind::Data, QVariant(blob())});
            break;
        case Kind::Array:
            if (type == SQLITE_BLOB) {
                if (auto list = decodeArray(blob()))
                    m_values.insert(key, {Kind::Array, QVariant(*list)});
            }
            break;
        }
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::optional<UserDefaults::Value> UserDefaults::normalized(const QVariant &v)
{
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
        return Value{Kind::Integer, QVariant(qlonglong(std::min<qulonglong>(
                                        v.toULongLong(), std::numeric_limits<qint64>::max())))};
    case QMetaType::Double:
    case QMetaType::Float:
        return Value{Kind::Double, QVariant(v.toDouble())};
    case QMetaType::QString:
        return Value{Kind::String, v};
    case QMetaType::QByteArray:
        return Value{Kind::Data, v};
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Value{Kind::Array, QVariant(v.toList())};
    default:
        return std::nullopt;
    }
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (auto value = normalized(it.value()))
            m_registered.insert(it.key(), *value);
    }
}

const UserDefaults::Value *UserDefaults::lookup(const QString &key) const
{
    if (auto it = m_values.constFind(key); it != m_values.constEnd())
        return &it.value();
    if (auto it = m_registered.constFind(key); it != m_registered.constEnd())
        return &it.value();
    return nullptr;
}

std::optional<UserDefaults::Number> UserDefaults::number(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    if (!v)
        return std::nullopt;
    switch (v->kind) {
    case Kind::Integer:
        return Number{false, v->value.toLongLong(), 0};
    case Kind::Bool:
        return Number{false, v->value.toBool() ? 1 : 0, 0};
    case Kind::Double:
        return Number{true, 0, v->value.toDouble()};
    default:
        return std::nullopt;
    }
}

qint64 UserDefaults::integer(const QString &key) const
{
    const auto n = number(key);
    return !n ? 0 : n->isDouble ? toInteger(n->real) : n->integer;
}

double UserDefaults::doubleValue(const QString &key) const
{
    const auto n = number(key);
    return !n ? 0 : n->isDouble ? n->real : double(n->integer);
}

bool UserDefaults::boolValue(const QString &key) const
{
    const auto n = number(key);
    return n && (n->isDouble ? n->real != 0 : n->integer != 0);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    if (!v || v->kind != Kind::String)
        return std::nullopt;
    return v->value.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    if (!v || v->kind != Kind::Data)
        return std::nullopt;
    return v->value.toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    if (!v || v->kind != Kind::Array)
        return std::nullopt;
    return v->value.toList();
}

QVariant UserDefaults::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    return v ? v->value : QVariant();
}

std::optional<UserDefaults::Kind> UserDefaults::kind(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const Value *v = lookup(key);
    return v ? std::optional(v->kind) : std::nullopt;
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return lookup(key) != nullptr;
}

void UserDefaults::store(const QString &key, Value value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    if (!m_db)
        return;
    sqlite3_stmt *insert = m_insert;
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_bind_text(insert, 1, keyUtf8.constData(), int(keyUtf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, int(value.kind));
    QByteArray bytes;
    switch (value.kind) {
    case Kind::Integer:
        sqlite3_bind_int64(insert, 3, value.value.toLongLong());
        break;
    case Kind::Bool:
        sqlite3_bind_int64(insert, 3, value.value.toBool() ? 1 : 0);
        break;
    case Kind::Double:
        sqlite3_bind_double(insert, 3, value.value.toDouble());
        break;
    case Kind::String:
        bytes = value.value.toString().toUtf8();
        sqlite3_bind_text(insert, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    case Kind::Data:
        bytes = value.value.toByteArray();
        sqlite3_bind_blob(insert, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    case Kind::Array:
        bytes = encodeArray(value.value.toList());
        sqlite3_bind_blob(insert, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    if (sqlite3_step(insert) != SQLITE_DONE)
        SystemLog::write(QStringLiteral("Quillfen: could not store %1: %2").arg(key, QString::fromUtf8(sqlite3_errmsg(m_db))));
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
}

void UserDefaults::setInteger(const QString &key, qint64 value) { store(key, {Kind::Integer, QVariant(qlonglong(value))}); }
void UserDefaults::setDouble(const QString &key, double value) { store(key, {Kind::Double, QVariant(value)}); }
void UserDefaults::setBool(const QString &key, bool value) { store(key, {Kind::Bool, QVariant(value)}); }
void UserDefaults::setString(const QString &key, const QString &value) { store(key, {Kind::String, QVariant(value)}); }
void UserDefaults::setData(const QString &key, const QByteArray &value) { store(key, {Kind::Data, QVariant(value)}); }
void UserDefaults::setArray(const QString &key, const QVariantList &value) { store(key, {Kind::Array, QVariant(value)}); }

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
    if (!m_db)
        return;
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_bind_text(m_delete, 1, keyUtf8.constData(), int(keyUtf8.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(m_delete) != SQLITE_DONE)
        SystemLog::write(QStringLiteral("Quillfen: could not remove %1: %2").arg(key, QString::fromUtf8(sqlite3_errmsg(m_db))));
    sqlite3_reset(m_delete);
}
