/*
 * Converts a work log entry to and from its stored JSON object and mends loaded lists. fromJson()
 * rejects an object when a read key has the wrong type or an answer field names no known value;
 * encodeList() and decodeList() apply this to whole arrays, and mendList() fixes entries that read
 * fine but break the log's rules.
 */
#include "records/WorkLogEntry.h"

#include "records/RecordDates.h"
#include "records/RecordJson.h"

using namespace RecordJson;

QJsonObject WorkLogEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(id));
    o.insert(QStringLiteral("date"), RecordDates::toReferenceSeconds(date));
    o.insert(QStringLiteral("durationSeconds"), durationSeconds);
    o.insert(QStringLiteral("completed"), completed);
    // Absent optionals leave no key, and a missing key reads back as absent.
    if (intent)
        o.insert(QStringLiteral("intent"), *intent);
    if (reflection)
        o.insert(QStringLiteral("reflection"), *reflection);
    if (additionalNotes)
        o.insert(QStringLiteral("additionalNotes"), *additionalNotes);
    if (suggestion)
        o.insert(QStringLiteral("suggestion"), *suggestion);
    if (suggestionFeedback)
        o.insert(QStringLiteral("suggestionFeedback"), toText(*suggestionFeedback));
    if (wellnessReflection)
        o.insert(QStringLiteral("wellnessReflection"), toText(*wellnessReflection));
    return o;
}

std::optional<WorkLogEntry> WorkLogEntry::fromJson(const QJsonObject &o)
{
    WorkLogEntry e;
    // The readers stop at the first failure, and one wrong key rejects the whole entry.
    if (!readUuid(o, QStringLiteral("id"), e.id) || !readDate(o, QStringLiteral("date"), e.date) ||
        !readInteger(o, QStringLiteral("durationSeconds"), e.durationSeconds) ||
        !readBool(o, QStringLiteral("completed"), e.completed) ||
        !readOptionalString(o, QStringLiteral("intent"), e.intent) ||
        !readOptionalString(o, QStringLiteral("reflection"), e.reflection) ||
        !readOptionalString(o, QStringLiteral("additionalNotes"), e.additionalNotes) ||
        !readOptionalString(o, QStringLiteral("suggestion"), e.suggestion))
        return std::nullopt;

    // Reused for both answer fields: a missing wellness key must set it back to absent, or the
    // feedback text would be read again.
    std::optional<QString> text;
    if (!readOptionalString(o, QStringLiteral("suggestionFeedback"), text))
        return std::nullopt;
    if (text) {
        // An unknown answer text rejects the entry instead of dropping the field.
        e.suggestionFeedback = suggestionFeedbackFromText(*text);
        if (!e.suggestionFeedback)
            return std::nullopt;
    }
    if (!readOptionalString(o, QStringLiteral("wellnessReflection"), text))
        return std::nullopt;
    if (text) {
        e.wellnessReflection = wellnessReflectionFromText(*text);
        if (!e.wellnessReflection)
            return std::nullopt;
    }
    return e;
}

QByteArray WorkLogEntry::encodeList(const QList<WorkLogEntry> &entries)
{
    return encodeArray(entries);
}

std::optional<QList<WorkLogEntry>> WorkLogEntry::decodeList(const QByteArray &json)
{
    return decodeArray<WorkLogEntry>(json);
}

QStringList WorkLogEntry::mendList(QList<WorkLogEntry> &entries)
{
    QStringList lines;
    for (WorkLogEntry &e : entries) {
        // Durations reach 0 before ids are compared, so two copies of one id that differed only in
        // durations of -30 and -45 then match and the later is dropped.
        if (e.durationSeconds >= 0)
            continue;
        lines.append(
            QStringLiteral("entry %1 held %2 seconds; it now holds 0").arg(uuidText(e.id)).arg(e.durationSeconds));
        e.durationSeconds = 0;
    }
    lines += mendDuplicateIds(entries, QStringLiteral("entry"),
                              [](const WorkLogEntry &a, const WorkLogEntry &b) { return a.toJson() == b.toJson(); });
    return lines;
}
