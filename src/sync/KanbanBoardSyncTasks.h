#pragma once

#include "sync/KanbanBoardSync.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QString>

#include <functional>

class QObject;

// The board client's operations on worker threads. Each makes its own client
// and network access manager there; `done` runs afterwards on the main thread,
// in the order the operations finish, and not at all when `context` is gone.
namespace KanbanBoardSyncTasks
{

using PullDone = std::function<void(const KanbanSyncOutcome<KanbanBoardSnapshot> &)>;
using SyncDone = std::function<void(const KanbanSyncOutcome<KanbanBoardSyncResult> &)>;

void pull(QObject *context, PullDone done);
void syncResult(QObject *context, const QString &markdown, SyncDone done);
// The closeout Markdown of these inputs, taken on the caller's thread at the
// moment of the call, is built on the worker thread too.
void syncResult(QObject *context, KanbanCloseoutInputs inputs, SyncDone done);

// Tests shorten the time-out and the reply cap; an empty value restores them.
void setLimitsForTesting(std::optional<KanbanBoardSync::Limits> limits);

} // namespace KanbanBoardSyncTasks
