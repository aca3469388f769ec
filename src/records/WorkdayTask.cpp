/*
 * Converts a workday task to and from its stored JSON object and the stored list, and settles
 * duplicate ids. Dates are stored as RecordDates reference seconds, the optional ones only when
 * set, and the push mark only when true. fromJson gives no task when any field read fails.
 * mendList folds a copy under a repeated id into the kept task only when their content matches,
 * keeping a mark of either.
 */
#include "records/WorkdayTask.h"

#include "records/RecordDates.h"
#include "records/RecordJson.h"

using namespace RecordJson;

QJsonObject WorkdayTask::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), uuidText(id));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("createdAt"), RecordDates::toReferenceSeconds(createdAt));
    if (completedAt)
        o.insert(QStringLiteral("completedAt"), RecordDates::toReferenceSeconds(*completedAt));
    if (stoppedAt)
        o.insert(QStringLiteral("stoppedAt"), RecordDates::toReferenceSeconds(*stoppedAt));
    if (updatedAt)
        o.insert(QStringLiteral("updatedAt"), RecordDates::toReferenceSeconds(*updatedAt));
    if (pendingPush)
        o.insert(QStringLiteral("pendingPush"), true);
    return o;
}

std::optional<WorkdayTask> WorkdayTask::fromJson(const QJsonObject &o)
{
    WorkdayTask t;
    if (!readUuid(o, QStringLiteral("id"), t.id) || !readString(o, QStringLiteral("title"), t.title) ||
        !readDate(o, QStringLiteral("createdAt"), t.createdAt) ||
        !readOptionalDate(o, QStringLiteral("completedAt"), t.completedAt) ||
        !readOptionalDate(o, QStringLiteral("stoppedAt"), t.stoppedAt) ||
        !readOptionalDate(o, QStringLiteral("updatedAt"), t.updatedAt))
        return std::nullopt;
    // Written only as true; anything else is no mark.
    t.pendingPush = o.value(QStringLiteral("pendingPush")).toBool(false);
    return t;
}

QByteArray WorkdayTask::encodeList(const QList<WorkdayTask> &tasks)
{
    return encodeArray(tasks);
}

std::optional<QList<WorkdayTask>> WorkdayTask::decodeList(const QByteArray &json)
{
    return decodeArray<WorkdayTask>(json);
}

QStringList WorkdayTask::mendList(QList<WorkdayTask> &tasks)
{
    return mendDuplicateIds(tasks, QStringLiteral("task"), [](WorkdayTask &kept, const WorkdayTask &copy) {
        // Copies that differ in more than the mark are not folded here.
        if (!kept.sameContent(copy))
            return false;
        // A change that one copy waits to push still waits.
        kept.pendingPush = kept.pendingPush || copy.pendingPush;
        // A mark on either copy survives: true with false gives true.
        return true;
    });
}
