#include "sync/BoardSyncCoordinator.h"

#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanBoardSyncTasks.h"

qint64 BoardSyncCoordinator::scaled(qint64 ms)
{
    static const double factor = [] {
        bool ok = false;
        const int period = qEnvironmentVariableIntValue("QUILLFEN_TEST_BOARD_PERIOD_MS", &ok);
        return ok && period > 0 ? period / double(boardTimerMs) : 1.0;
    }();
    return qint64(double(ms) * factor);
}

BoardSyncCoordinator::BoardSyncCoordinator(Device device, KanbanSyncSettings &settings, KanbanControlSettings &control,
                                           WorkLogStore &workLog, WorkdayTaskStore &tasks, QObject *parent)
    : QObject(parent), m_device(std::move(device)), m_settings(settings), m_control(control), m_workLog(workLog),
      m_tasks(tasks)
{
}

BoardSyncCoordinator::~BoardSyncCoordinator() = default;

bool BoardSyncCoordinator::isJoined() const
{
    return m_settings.baseURL() && !m_settings.boardKey().isEmpty();
}

void BoardSyncCoordinator::applyBoard(const KanbanBoardUpdate &update)
{
    update.apply(m_workLog, m_tasks);
    consider(update.board.control);
}

void BoardSyncCoordinator::confirmPush(const KanbanWorkdaySources &pushed)
{
    m_tasks.confirmPushed(pushed.tasks, pushed.now.toLocalTime().date());
    ++m_flags.pushesApplied;
}

void BoardSyncCoordinator::pull(bool refreshVisibleUI, bool reportStatus)
{
    // A pull asked for while one runs is dropped, not queued.
    if (!isJoined() || m_flags.isPullingKanbanBoard)
        return;
    m_flags.isPullingKanbanBoard = true;
    const quint64 link = m_settings.linkGeneration();
    const quint64 pushes = m_flags.pushesApplied;
    KanbanBoardSyncTasks::pull(this, m_settings, m_workLog.entries(), m_tasks.tasks(),
                               [this, refreshVisibleUI, reportStatus, link, pushes](const auto &outcome) {
                                   if (!outcome.ok()) {
                                       m_flags.isPullingKanbanBoard = false;
                                       emit status(QStringLiteral("Board pull failed: ") +
                                                   outcome.error().localizedDescription());
                                       return;
                                   }
                                   const KanbanBoardUpdate &update = outcome.value();
                                   // A board dropped or joined since is not this device's board any more.
                                   const bool sameBoard = m_settings.linkGeneration() == link;
                                   if (sameBoard) {
                                       if (m_flags.pushesApplied == pushes) {
                                           applyBoard(update);
                                       } else {
                                           // A push that succeeded meanwhile brought a newer board, and
                                           // the changes it carried no longer stand against this one.
                                           m_workLog.applyBoardMerge(update.workLog, update.board);
                                           consider(update.board.control);
                                       }
                                   }
                                   m_flags.isPullingKanbanBoard = false;
                                   emit pulled(refreshVisibleUI);
                                   if (reportStatus)
                                       emit status(QStringLiteral("Board pulled"));
                                   // Changes the board has not taken yet go to it now.
                                   if (sameBoard && m_tasks.hasPendingPush())
                                       push();
                               });
}

void BoardSyncCoordinator::push()
{
    if (!m_settings.baseURL())
        return;
    if (m_flags.isPushingKanbanBoard) {
        m_flags.needsKanbanPushAfterCurrentPush = true;
        return;
    }
    m_flags.isPushingKanbanBoard = true;
    const quint64 link = m_settings.linkGeneration();
    KanbanWorkdaySources workday = m_device.workday();
    const KanbanWorkdaySources sent = workday;
    // The workday of this moment, written out on the worker thread.
    KanbanBoardSyncTasks::syncResult(this, m_settings, std::move(workday), [this, link, sent](const auto &outcome) {
        if (!outcome.ok()) {
            // A follow-up asked for meanwhile waits for the next push that succeeds.
            m_flags.isPushingKanbanBoard = false;
            emit status(QStringLiteral("Board update failed: ") + outcome.error().localizedDescription());
            return;
        }
        // Nothing of a board dropped or joined since is taken or reported.
        const bool sameBoard = m_settings.linkGeneration() == link;
        if (sameBoard) {
            // With a follow-up due, the workday changed while this push ran:
            // its board would undo those changes in the stores, and the
            // follow-up brings the server's board merged with them.
            if (m_flags.needsKanbanPushAfterCurrentPush)
                consider(outcome.value().update.board.control);
            else
                applyBoard(outcome.value().update);
            confirmPush(sent);
        }
        m_flags.isPushingKanbanBoard = false;
        if (!sameBoard && !m_flags.needsKanbanPushAfterCurrentPush)
            return;
        if (sameBoard)
            emit status(QStringLiteral("Board updated"));
        if (std::exchange(m_flags.needsKanbanPushAfterCurrentPush, false)) {
            push();
            return;
        }
        emit pushed(outcome.value().record.url);
    });
}

bool BoardSyncCoordinator::heartbeatDue(const QDateTime &now) const
{
    const bool held = m_flags.suppressRuntimeStatePushUntil && *m_flags.suppressRuntimeStatePushUntil > now;
    return isJoined() && !m_flags.isPullingKanbanBoard && !m_flags.isPushingKanbanBoard && !held;
}

void BoardSyncCoordinator::reconcile()
{
    if (m_flags.isPushingKanbanBoard)
        return;
    if (pushHeartbeatIfDue())
        return;
    pull(true, false);
}

bool BoardSyncCoordinator::pushHeartbeatIfDue()
{
    const QDateTime now = Clock::now();
    if (!m_device.atWork() || !heartbeatDue(now))
        return false;
    publishRunningInterval();
    push();
    return true;
}

void BoardSyncCoordinator::publishRunningInterval()
{
    const KanbanControlState state = m_device.runningInterval(QUuid::createUuid(), Clock::now());
    m_control.setCurrent(state);
    // This device never takes its own state back from the board.
    markApplied(state.id);
}

void BoardSyncCoordinator::shareRunningInterval()
{
    m_flags.suppressRuntimeStatePushUntil.reset();
    publishRunningInterval();
    push();
}

void BoardSyncCoordinator::markApplied(const QUuid &id)
{
    m_control.defaults().setString(KanbanControlSettings::lastAppliedIDKey, KanbanCardMetadata::uuidText(id));
}

void BoardSyncCoordinator::consider(const std::optional<KanbanControlState> &control)
{
    if (!control || m_control.hasApplied(*control))
        return;
    if (control->deviceID == m_control.deviceID()) {
        markApplied(control->id);
        return;
    }
    // A state dated in the future counts as recent. An interval that has run
    // out takes nobody over: its device is in its break, and this one is
    // where it is, at work, in its own break or on the closeout screen.
    const QDateTime now = Clock::now();
    const bool recent = control->issuedAt >= now.addSecs(-acceptanceWindowSeconds);
    // Dealt with either way, so never looked at again.
    markApplied(control->id);
    if (recent && control->remainingSecondsAt(now) >= 1) {
        emit takeOver(*control);
        m_flags.suppressRuntimeStatePushUntil = Clock::now().addMSecs(scaled(heartbeatHoldMs));
    }
}

void BoardSyncCoordinator::pullNow()
{
    if (!isJoined()) {
        emit report(QStringLiteral("Join a board first"));
        return;
    }
    emit report(QStringLiteral("Pulling board..."));
    pull(true, true);
}

void BoardSyncCoordinator::pushNow(const QUrl &base)
{
    m_settings.setBaseURL(base);
    KanbanWorkdaySources workday = m_device.workday();
    const KanbanWorkdaySources sent = workday;
    const quint64 link = m_settings.linkGeneration();
    emit report(QStringLiteral("Syncing..."));
    // Beside any background push: this action keeps out of the push flags.
    KanbanBoardSyncTasks::syncResult(this, m_settings, std::move(workday), [this, sent, link](const auto &outcome) {
        if (!outcome.ok()) {
            emit report(QStringLiteral("Sync failed: ") + outcome.error().localizedDescription());
            return;
        }
        if (m_settings.linkGeneration() == link) {
            applyBoard(outcome.value().update);
            confirmPush(sent);
        }
        emit synced(outcome.value().record.url);
    });
}

void BoardSyncCoordinator::join(const KanbanBoardAddress::BoardIdentity &identity)
{
    m_tasks.markForPush();
    m_settings.joinBoard(identity.base, identity.key,
                         KanbanBoardSync::appending(identity.base, {QStringLiteral("board"), identity.key}));
}

void BoardSyncCoordinator::drop()
{
    // Also against the replies of requests under way.
    m_settings.dropBoard();
}
