#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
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
    // Changed here and not yet taken by a board push that succeeded: a board
    // that lacks the change must not undo it. Stored only when set.
    bool pendingPush = false;

    bool isOpen() const { return !completedAt && !stoppedAt; }
    bool isCompleted() const { return completedAt.has_value(); }
    bool isStopped() const { return stoppedAt && !completedAt; }

    bool operator==(const WorkdayTask &other) const = default;
    // The same task in the same state, whatever its mark.
    bool sameContent(const WorkdayTask &other) const
    {
        return id == other.id && title == other.title && createdAt == other.createdAt &&
               completedAt == other.completedAt && stoppedAt == other.stoppedAt && updatedAt == other.updatedAt;
    }

    // Absent dates have no key at all.
    QJsonObject toJson() const;
    static std::optional<WorkdayTask> fromJson(const QJsonObject &object);

    // The stored form of the whole list: a compact JSON array of task objects.
    static QByteArray encodeList(const QList<WorkdayTask> &tasks);
    // Absent when the text is no JSON array or any one task does not decode.
    static std::optional<QList<WorkdayTask>> decodeList(const QByteArray &json);
    // Of tasks stored under one id only one keeps it (searches by id find
    // the first only). Returns a line for each mend.
    static QStringList mendList(QList<WorkdayTask> &tasks);
};
