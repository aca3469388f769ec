#pragma once

#include "records/BreakAnswers.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One recorded work interval, completed or cut short.
struct WorkLogEntry {
    QUuid id;
    QDateTime date; // start of the interval
    qint64 durationSeconds = 0;
    std::optional<QString> intent;
    bool completed = false;
    std::optional<QString> reflection;
    // Set by nothing here; kept as found in stored JSON.
    std::optional<QString> additionalNotes;
    std::optional<QString> suggestion;
    std::optional<SuggestionFeedback> suggestionFeedback;
    std::optional<WellnessReflection> wellnessReflection;

    // Absent fields have no key at all.
    QJsonObject toJson() const;
    // Absent when a required key is missing or any value is of the wrong type.
    static std::optional<WorkLogEntry> fromJson(const QJsonObject &object);

    // The stored form of a whole log: a compact JSON array of entry objects.
    static QByteArray encodeList(const QList<WorkLogEntry> &entries);
    // Absent when the text is no JSON array or any one entry does not decode.
    static std::optional<QList<WorkLogEntry>> decodeList(const QByteArray &json);
    // Mends what the types hold but no interval is: a negative duration
    // becomes 0, and of entries stored under one id only one keeps it.
    // Returns a line for each mend.
    static QStringList mendList(QList<WorkLogEntry> &entries);
};
