#pragma once

#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QString>

#include <functional>

class KanbanSyncSettings;
class QObject;

// A board and the stores' merges of it, worked out on the worker thread over
// the stores' lists of the moment the operation began.
struct KanbanBoardUpdate {
    KanbanBoardSnapshot board;
    WorkLogStore::BoardMerge workLog;
    WorkdayTaskStore::BoardMerge tasks;
    // The server's clock, when its replies said it.
    std::optional<KanbanServerClockSample> serverClock;

    // Whether both merges were worked out over the stores' lists as they are.
    bool mergedOver(const WorkLogStore &workLog, const WorkdayTaskStore &tasks) const;
    // Main thread: the work log first, then the tasks. A store changed since
    // that moment merges the board again itself.
    void apply(WorkLogStore &workLog, WorkdayTaskStore &tasks) const;
};

struct KanbanBoardPushResult {
    KanbanBoardRecord record;
    KanbanBoardUpdate update;
};

// The board client's operations on worker threads. Each makes its own client
// and network access manager there; `done` runs afterwards on the main thread,
// in the order the operations finish, and not at all when `context` is gone.
namespace KanbanBoardSyncTasks
{

using PullDone = std::function<void(const KanbanSyncOutcome<KanbanBoardUpdate> &)>;
using SyncDone = std::function<void(const KanbanSyncOutcome<KanbanBoardSyncResult> &)>;
using PushDone = std::function<void(const KanbanSyncOutcome<KanbanBoardPushResult> &)>;
using MergeDone = std::function<void(const KanbanBoardUpdate &)>;

// The board of `settings`, merged over these lists of the stores.
void pull(QObject *context, KanbanSyncSettings &settings, QList<WorkLogEntry> entries, QList<WorkdayTask> tasks,
          PullDone done);
void syncResult(QObject *context, KanbanSyncSettings &settings, const QString &markdown, SyncDone done);
// The closeout Markdown of the sources is written on the worker thread, and
// the board that comes back merged over the sources' lists.
void syncResult(QObject *context, KanbanSyncSettings &settings, KanbanWorkdaySources sources, PushDone done);

// The board of `update` merged over these lists, for stores that changed
// while it was merged over earlier ones.
void mergeAgain(QObject *context, const KanbanBoardUpdate &update, QList<WorkLogEntry> entries,
                QList<WorkdayTask> tasks, MergeDone done);

// Tests shorten the time-out and the reply cap; an empty value restores them.
void setLimitsForTesting(std::optional<KanbanBoardSync::Limits> limits);

} // namespace KanbanBoardSyncTasks
