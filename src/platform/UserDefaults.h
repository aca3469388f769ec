#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// Typed key-value settings and records, kept in one SQLite database.
//
// Every write is its own transaction, so a value is either stored whole or
// not at all, even when the process is killed in the middle. Registered
// defaults answer reads where nothing is stored and are never written.
// All members may be called from any thread.
class UserDefaults {
public:
    enum class Kind { Integer = 1, Double = 2, Bool = 3, String = 4, Data = 5, Array = 6 };

    // The process's store: $XDG_CONFIG_HOME/Quillfen/defaults.sqlite3.
    static UserDefaults &standard();
    static QString standardDatabasePath();

    explicit UserDefaults(const QString &databasePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString databasePath() const { return m_path; }

    // Values are taken by their QVariant type: integers (any width), double,
    // bool, QString, QByteArray and QVariantList.
    void registerDefaults(const QVariantMap &defaults);

    // Numbers read across integer, double and bool; anything else, or nothing,
    // reads as 0 / false.
    qint64 integer(const QString &key) const;
    double doubleValue(const QString &key) const;
    bool boolValue(const QString &key) const;
    // Absent when nothing is stored or the stored value is of another kind.
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QVariantList> array(const QString &key) const;
    // The stored (or registered) value as it is; invalid when absent.
    QVariant object(const QString &key) const;
    std::optional<Kind> kind(const QString &key) const;
    bool contains(const QString &key) const;

    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setArray(const QString &key, const QVariantList &value);
    void remove(const QString &key);

private:
    struct Value {
        Kind kind;
        QVariant value;
    };

    enum class OpenResult { Ok, Unreadable, Failed };

    struct Number {
        bool isDouble;
        qint64 integer;
        double real;
    };
    std::optional<Number> number(const QString &key) const;

    void open();
    OpenResult openAt(const QString &path);
    void closeDatabase();
    void moveAsideUnreadable(const QString &reason);
    int loadAll();
    void store(const QString &key, Value value);
    const Value *lookup(const QString &key) const;
    static std::optional<Value> normalized(const QVariant &v);

    QString m_path;
    mutable std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    QHash<QString, Value> m_values;
    QHash<QString, Value> m_registered;
};
