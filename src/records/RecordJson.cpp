/*
 * Reads typed fields from a record's JSON object; each reader returns false and leaves the output
 * untouched when the value has the wrong type or does not convert. Ids and dates are delegated to
 * KanbanCardMetadata and RecordDates. The optional readers treat a missing or null key as a
 * successful read that empties the output.
 */
#include "records/RecordJson.h"

#include "kanban/KanbanCardMetadata.h"
#include "records/RecordDates.h"

#include <QJsonValue>

// Records spell ids as the board does.
QString RecordJson::uuidText(const QUuid &id)
{
    return KanbanCardMetadata::uuidText(id);
}

bool RecordJson::readUuid(const QJsonObject &object, const QString &key, QUuid &out)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return false;
    const auto id = KanbanCardMetadata::uuidFromText(v.toString());
    if (!id)
        return false;
    out = *id;
    return true;
}

bool RecordJson::readString(const QJsonObject &object, const QString &key, QString &out)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool RecordJson::readBool(const QJsonObject &object, const QString &key, bool &out)
{
    const QJsonValue v = object.value(key);
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

bool RecordJson::readInteger(const QJsonObject &object, const QString &key, qint64 &out)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return false;
    // Whole numbers that fit 64 bits only: the two defaults differ exactly
    // when the value is not one.
    const qint64 a = v.toInteger(0);
    if (a != v.toInteger(1))
        return false;
    out = a;
    return true;
}

bool RecordJson::readDate(const QJsonObject &object, const QString &key, QDateTime &out)
{
    const QJsonValue v = object.value(key);
    if (!v.isDouble())
        return false;
    const auto date = RecordDates::fromReferenceSeconds(v.toDouble());
    if (!date)
        return false;
    out = *date;
    return true;
}

bool RecordJson::readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    // A present value of another type, such as a number, fails and leaves the output as it was.
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool RecordJson::readOptionalDate(const QJsonObject &object, const QString &key, std::optional<QDateTime> &out)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    QDateTime date;
    // readDate looks the key up again; a present value that is not a number or is out of range
    // fails instead of clearing the output.
    if (!readDate(object, key, date))
        return false;
    out = date;
    return true;
}
