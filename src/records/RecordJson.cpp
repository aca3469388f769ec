#include "records/RecordJson.h"

#include "records/RecordDates.h"

#include <QJsonValue>
#include <QRegularExpression>

QString RecordJson::uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool RecordJson::readUuid(const QJsonObject &object, const QString &key, QUuid &out)
{
    // Only the plain hyphenated form, in either case; QUuid alone would also
    // take braces and report the nil UUID as a failure.
    static const QRegularExpression form(
        QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    const QJsonValue v = object.value(key);
    if (!v.isString() || !form.match(v.toString()).hasMatch())
        return false;
    out = QUuid::fromString(v.toString());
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
    if (!readDate(object, key, date))
        return false;
    out = date;
    return true;
}
