#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One task of the workday: open while neither completed nor stopped.
struct WorkdayTask {
    QUuid id;
    QString title; // cleaned, never empty
    QDateTime createdAt;
    std::optional<QDateTime> completedAt;
    std::optional<QDateTime> stoppedAt;
    std::optional<QDateTime> updatedAt;

    bool isOpen() const { return !completedAt && !stoppedAt; }
    bool isCompleted() const { return completedAt.has_value(); }
    bool isStopped() const { return stoppedAt && !completedAt; }

    bool operator==(const WorkdayTask &other) const = default;

    // Absent dates have no key at all.
    QJsonObject toJson() const;
    static std::optional<WorkdayTask> fromJson(const QJsonObject &object);

    // The stored form of the whole list: a compact JSON array of task objects.
    static QByteArray encodeList(const QList<WorkdayTask> &tasks);
    // Absent when the text is no JSON array or any one task does not decode.
    static std::optional<QList<WorkdayTask>> decodeList(const QByteArray &json);
};
