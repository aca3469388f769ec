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

namespace
{

// Read-back rounds in a row that may find the board without this device's
// changes before the next timer tick or user action tries again.
constexpr int readBackRounds = 3;
constexpr int dealtWithKept = 64;

} // namespace

QDateTime BoardSyncCoordinator::boardNow() const
{
    return Clock::now().addMSecs(boardClockOffsetMs());
}

void BoardSyncCoordinator::setClockSkewForTesting(qint64 milliseconds)
{
    m_skewMs = milliseconds;
    m_offsetBounds.reset();
    m_serverOffsetMs = 0;
    m_tasks.setClockOffset(boardClockOffsetMs());
}

void BoardSyncCoordinator::noteServerClock(const std::optional<KanbanServerClockSample> &sample)
{
    if (!sample)
        return;
    // The Date header tells the whole second of some moment between the
    // request's leaving and the reply's coming; each reply narrows where
    // the offset lies. Bounds that no longer meet (a clock was set) start anew.
    const qint64 date = sample->serverDate.toMSecsSinceEpoch();
    const qint64 sent = sample->sentAt.toMSecsSinceEpoch() + m_skewMs;
    const qint64 received = sample->receivedAt.toMSecsSinceEpoch() + m_skewMs;
    std::pair<qint64, qint64> bounds{date - received, date + 999 - sent};
    if (m_offsetBounds && m_offsetBounds->first <= bounds.second && bounds.first <= m_offsetBounds->second)
        bounds = {std::max(bounds.first, m_offsetBounds->first), std::min(bounds.second, m_offsetBounds->second)};
    m_offsetBounds = bounds;
    m_serverOffsetMs = (bounds.first + bounds.second) / 2;
    m_tasks.setClockOffset(boardClockOffsetMs());
}

KanbanControlState BoardSyncCoordinator::onLocalClock(const KanbanControlState &control) const
{
    KanbanControlState local = control;
    const qint64 shift = -boardClockOffsetMs();
    local.issuedAt = control.issuedAt.addMSecs(shift);
    if (control.cycleStartedAt)
        local.cycleStartedAt = control.cycleStartedAt->addMSecs(shift);
    return local;
}

void BoardSyncCoordinator::applyBoard(const KanbanBoardUpdate &update)
{
    noteServerClock(update.serverClock);
    update.apply(m_workLog, m_tasks);
    consider(update.board.control);
}

void BoardSyncCoordinator::pull(bool refreshVisibleUI, bool reportStatus)
{
    // A pull asked for while one runs is dropped, not queued.
    if (!isJoined() || m_flags.isPullingKanbanBoard)
        return;
    m_flags.isPullingKanbanBoard = true;
    const quint64 link = m_settings.linkGeneration();
    const quint64 pushes = m_flags.pushesApplied;
    // This pull reads back what the last push sent.
    const bool readBack = std::exchange(m_readBackDue, false);
    KanbanBoardSyncTasks::pull(
        this, m_settings, m_workLog.entries(), m_tasks.tasks(),
        [this, pull = PullAsked{refreshVisibleUI, reportStatus, link, pushes, readBack}](const auto &outcome) {
            if (!outcome.ok()) {
                m_flags.isPullingKanbanBoard = false;
                emit status(QStringLiteral("Board pull failed: ") + outcome.error().localizedDescription());
                return;
            }
            takePulled(outcome.value(), pull);
        });
}

void BoardSyncCoordinator::takePulled(const KanbanBoardUpdate &update, const PullAsked &pull)
{
    // A board dropped or joined since is not this device's board any more.
    const bool sameBoard = m_settings.linkGeneration() == pull.link;
    // The stores changed while the board was merged: it is merged again over
    // their lists as they are now, away from the main thread, which a merge
    // of thousands of cards would hold.
    if (sameBoard && !update.mergedOver(m_workLog, m_tasks)) {
        KanbanBoardSyncTasks::mergeAgain(this, update, m_workLog.entries(), m_tasks.tasks(),
                                         [this, pull](const KanbanBoardUpdate &fresh) { takePulled(fresh, pull); });
        return;
    }
    m_flags.isPullingKanbanBoard = false;
    if (sameBoard)
        pulledBoard(update, pull.readBack, pull.pushes);
    emit pulled(pull.refreshVisibleUI);
    if (pull.reportStatus)
        emit status(QStringLiteral("Board pulled"));
}

void BoardSyncCoordinator::pulledBoard(const KanbanBoardUpdate &update, bool readBack, quint64 pushes)
{
    if (m_flags.pushesApplied != pushes) {
        // A push that succeeded meanwhile brought a newer board, and the
        // changes it carried no longer stand against this one; what it sent
        // is read back by a pull of its own.
        noteServerClock(update.serverClock);
        m_workLog.applyBoardMerge(update.workLog, update.board);
        consider(update.board.control);
        if (m_tasks.hasPendingPush()) {
            m_readBackDue = true;
            pull(false, false);
        }
        return;
    }
    applyBoard(update);
    if (!m_tasks.hasPendingPush()) {
        m_unconfirmedRounds = 0;
        return;
    }
    // Changes the board does not hold go to it now, unless the server
    // has lost them round after round: then the timer tries again.
    if (readBack && ++m_unconfirmedRounds >= readBackRounds)
        return;
    if (!readBack)
        m_unconfirmedRounds = 0;
    push();
}

void BoardSyncCoordinator::push()
{
    if (!m_settings.baseURL())
        return;
    // Without a key a push creates a board: not after the user dropped one.
    if (m_dropped && m_settings.boardKey().isEmpty())
        return;
    if (m_flags.isPushingKanbanBoard) {
        m_flags.needsKanbanPushAfterCurrentPush = true;
        return;
    }
    m_flags.isPushingKanbanBoard = true;
    const quint64 link = m_settings.linkGeneration();
    KanbanWorkdaySources workday = m_device.workday();
    // The workday of this moment, written out on the worker thread.
    KanbanBoardSyncTasks::syncResult(this, m_settings, std::move(workday), [this, link](const auto &outcome) {
        if (!outcome.ok()) {
            // A follow-up asked for meanwhile waits for the next push that succeeds.
            m_flags.isPushingKanbanBoard = false;
            if (m_settings.linkGeneration() == link)
                emit status(QStringLiteral("Board update failed: ") + outcome.error().localizedDescription());
            return;
        }
        // Nothing of a board dropped or joined since is taken or reported.
        const bool sameBoard = m_settings.linkGeneration() == link;
        if (sameBoard) {
            // With a follow-up due, the workday changed while this push ran:
            // its board would undo those changes in the stores, and the
            // follow-up brings the server's board merged with them.
            if (m_flags.needsKanbanPushAfterCurrentPush) {
                noteServerClock(outcome.value().update.serverClock);
                consider(outcome.value().update.board.control);
            } else {
                applyBoard(outcome.value().update);
            }
            ++m_flags.pushesApplied;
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
        // The changes it carried stay marked until a pull shows the board
        // holding them: a server may store another device's board over it.
        // The screens stay as they are: the user may be typing there.
        if (sameBoard && m_tasks.hasPendingPush()) {
            m_readBackDue = true;
            pull(false, false);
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
    // Dated on the server's clock, so that another device measures its age
    // whatever its own clock says.
    const KanbanControlState state = m_device.runningInterval(QUuid::createUuid(), boardNow());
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
    if (m_dealtWith.contains(id))
        return;
    m_dealtWith.append(id);
    if (m_dealtWith.size() > dealtWithKept)
        m_dealtWith.removeFirst();
}

void BoardSyncCoordinator::consider(const std::optional<KanbanControlState> &control)
{
    if (!control || m_control.hasApplied(*control) || m_dealtWith.contains(control->id))
        return;
    // Dealt with whatever comes of it, so never looked at again.
    markApplied(control->id);
    if (control->deviceID == m_control.deviceID())
        return;
    const KanbanControlState local = onLocalClock(*control);
    const QDateTime now = Clock::now();
    // A state dated in the future counts as recent. An interval that has run
    // out takes nobody over: its device is in its break, and this one stays
    // where it is, at work, in its own break or on the closeout screen.
    if (local.issuedAt < now.addSecs(-acceptanceWindowSeconds) || local.remainingSecondsAt(now) < 1)
        return;
    emit takeOver(local);
    m_flags.suppressRuntimeStatePushUntil = Clock::now().addMSecs(scaled(heartbeatHoldMs));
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
    m_dropped = false;
    m_unconfirmedRounds = 0;
    m_settings.setBaseURL(base);
    KanbanWorkdaySources workday = m_device.workday();
    const quint64 link = m_settings.linkGeneration();
    emit report(QStringLiteral("Syncing..."));
    // Beside any background push: this action keeps out of the push flags.
    KanbanBoardSyncTasks::syncResult(this, m_settings, std::move(workday), [this, link](const auto &outcome) {
        if (!outcome.ok()) {
            emit report(QStringLiteral("Sync failed: ") + outcome.error().localizedDescription());
            return;
        }
        if (m_settings.linkGeneration() == link) {
            applyBoard(outcome.value().update);
            ++m_flags.pushesApplied;
        }
        emit synced(outcome.value().record.url);
        if (m_settings.linkGeneration() == link && m_tasks.hasPendingPush()) {
            m_readBackDue = true;
            pull(false, false);
        }
    });
}

void BoardSyncCoordinator::join(const KanbanBoardAddress::BoardIdentity &identity)
{
    m_dropped = false;
    m_unconfirmedRounds = 0;
    m_tasks.markForPush();
    m_settings.joinBoard(identity.base, identity.key,
                         KanbanBoardSync::appending(identity.base, {QStringLiteral("board"), identity.key}));
}

void BoardSyncCoordinator::drop()
{
    // Also against the replies of requests under way, and the follow-up of
    // a push under way, which would create a board.
    m_settings.dropBoard();
    m_dropped = true;
    m_flags.needsKanbanPushAfterCurrentPush = false;
}
