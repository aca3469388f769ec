#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// Strict readers for the stored record objects. Each returns false when the
// key is required and missing, or present with a value of the wrong type;
// an optional key that is missing or null reads as absent.
namespace RecordJson
{

// Upper case, 36 characters with hyphens.
QString uuidText(const QUuid &id);

bool readUuid(const QJsonObject &object, const QString &key, QUuid &out);
bool readString(const QJsonObject &object, const QString &key, QString &out);
bool readBool(const QJsonObject &object, const QString &key, bool &out);
// An integral number that fits 64 bits.
bool readInteger(const QJsonObject &object, const QString &key, qint64 &out);
bool readDate(const QJsonObject &object, const QString &key, QDateTime &out);

bool readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out);
bool readOptionalDate(const QJsonObject &object, const QString &key, std::optional<QDateTime> &out);

// A compact JSON array of Record::toJson() objects.
template <typename Record> QByteArray encodeArray(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &r : records)
        array.append(r.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// encodeArray()'s text, with each record's object kept from the call before:
// a long list written again after a change of one record encodes that one
// alone. Records are told apart by their id.
template <typename Record> class ArrayEncoding
{
public:
    QByteArray encode(const QList<Record> &records)
    {
        QByteArray text;
        text.reserve(m_lastSize);
        text += '[';
        for (const Record &r : records) {
            if (text.size() > 1)
                text += ',';
            // Looked up without a copy of a table shared with a merge's.
            auto it = m_objects.constFind(r.id);
            if (it == m_objects.cend() || !(it->record == r))
                it = m_objects.insert(r.id, {r, QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact)});
            text += it->json;
        }
        text += ']';
        m_lastSize = text.size();
        // Records gone from the list are let go of now and then, not at every call.
        if (m_objects.size() > 2 * records.size() + 64) {
            QHash<QUuid, Object> kept;
            kept.reserve(records.size());
            for (const Record &r : records)
                if (const auto found = m_objects.constFind(r.id); found != m_objects.cend())
                    kept.insert(r.id, *found);
            m_objects = std::move(kept);
        }
        return text;
    }

private:
    struct Object {
        Record record;
        QByteArray json;
    };
    QHash<QUuid, Object> m_objects;
    qsizetype m_lastSize = 0;
};

// Absent when the text is no JSON array or any one element is not a record.
template <typename Record> std::optional<QList<Record>> decodeArray(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (!v.isObject())
            return std::nullopt;
        auto r = Record::fromJson(v.toObject());
        if (!r)
            return std::nullopt;
        records.append(std::move(*r));
    }
    return records;
}

// Records that share an id stand for one: of a later one with the same
// content (same(earlier, later)) nothing is kept, a later one that differs is
// kept under a fresh id. Returns a line for each, naming it as `what` does.
template <typename Record, typename Same>
QStringList mendDuplicateIds(QList<Record> &records, const QString &what, Same same)
{
    QStringList lines;
    QHash<QUuid, qsizetype> first;
    for (qsizetype i = 0; i < records.size();) {
        const auto found = first.constFind(records.at(i).id);
        if (found == first.constEnd()) {
            first.insert(records.at(i).id, i);
            ++i;
            continue;
        }
        const QString id = uuidText(records.at(i).id);
        if (same(records[*found], records.at(i))) {
            records.removeAt(i);
            lines.append(QStringLiteral("%1 %2 was stored twice; the copy was dropped").arg(what, id));
            continue;
        }
        records[i].id = QUuid::createUuid();
        lines.append(QStringLiteral("%1 %2 was stored twice with different content; the later one now has the id %3")
                         .arg(what, id, uuidText(records.at(i).id)));
        first.insert(records.at(i).id, i);
        ++i;
    }
    return lines;
}

} // namespace RecordJson
