#include "app/AppDelegate.h"

#include "app/Alert.h"
#include "app/WorkLogViewBuilder.h"
#include "core/Clock.h"
#include "kanban/KanbanCardMetadata.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/UserDefaults.h"
#include "platform/WebBrowser.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanBoardSyncTasks.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace
{

constexpr int boardTimerMs = 15'000;
constexpr int launchHeartbeatMs = 4'000;
constexpr qint64 acceptanceWindowSeconds = 43'200;
constexpr qint64 heartbeatHoldMs = 90'000;

// Tests that run two copies of the application against one board server set
// QUILLFEN_TEST_BOARD_PERIOD_MS to shorten the board timer; the launch
// heartbeat and the hold after a remote resume shrink in proportion.
qint64 scaled(qint64 ms)
{
    static const double factor = [] {
        bool ok = false;
        const int period = qEnvironmentVariableIntValue("QUILLFEN_TEST_BOARD_PERIOD_MS", &ok);
        return ok && period > 0 ? period / double(boardTimerMs) : 1.0;
    }();
    return qint64(double(ms) * factor);
}

QString storedBoardKey()
{
    return KanbanSyncSettings::shared().defaults().string(KanbanSyncSettings::boardKey).value_or(QString());
}

bool isBoardJoined()
{
    return KanbanSyncSettings::shared().baseURL() && !storedBoardKey().isEmpty();
}

void markApplied(const QUuid &id)
{
    KanbanControlSettings::shared().defaults().setString(KanbanControlSettings::lastAppliedIDKey,
                                                         KanbanCardMetadata::uuidText(id));
}

} // namespace

QString AppDelegate::buildWorkdayCloseoutMarkdown() const
{
    return KanbanCloseoutMarkdown::build(KanbanCloseoutMarkdown::inputs(closeoutSources()));
}

KanbanWorkdaySources AppDelegate::closeoutSources() const
{
    return KanbanCloseoutMarkdown::sources(state().currentIntent, WorkLogStore::shared(), WorkdayTaskStore::shared(),
                                           KanbanControlSettings::shared());
}

void AppDelegate::applyRemoteKanbanBoard(const KanbanBoardUpdate &update)
{
    update.apply(WorkLogStore::shared(), WorkdayTaskStore::shared());
    applyRemoteKanbanControl(update.board.control);
}

void AppDelegate::pullKanbanBoardInBackground(bool refreshVisibleUI, bool reportStatus)
{
    if (!isBoardJoined() || !m_cycle.beginPull())
        return;
    const quint64 link = KanbanSyncSettings::shared().linkGeneration();
    const quint64 pushes = m_cycle.board().pushesApplied;
    KanbanBoardSyncTasks::pull(this, WorkLogStore::shared().entries(), WorkdayTaskStore::shared().tasks(),
                               [this, refreshVisibleUI, reportStatus, link, pushes](const auto &outcome) {
                                   if (!outcome.ok()) {
                                       m_cycle.endPull();
                                       if (m_views.closeoutStatusLabel)
                                           m_views.closeoutStatusLabel->setText(QStringLiteral("Board pull failed: ") +
                                                                                outcome.error().localizedDescription());
                                       return;
                                   }
                                   const KanbanBoardUpdate &update = outcome.value();
                                   // A board dropped or joined since is not this device's board any more.
                                   const bool sameBoard = KanbanSyncSettings::shared().linkGeneration() == link;
                                   if (sameBoard) {
                                       if (m_cycle.board().pushesApplied == pushes) {
                                           applyRemoteKanbanBoard(update);
                                       } else {
                                           // A push that succeeded meanwhile brought a newer board, and
                                           // the changes it carried no longer stand against this one.
                                           WorkLogStore::shared().applyBoardMerge(update.workLog, update.board);
                                           applyRemoteKanbanControl(update.board.control);
                                       }
                                   }
                                   m_cycle.endPull();
                                   if (refreshVisibleUI) {
                                       if (state().currentMode == TallywickMode::workLog) {
                                           refreshWorkLogInPlace();
                                       } else if (state().currentMode == TallywickMode::readyForNextInterval) {
                                           showReadyForNextIntervalScreen();
                                           updateBreakCountdownLabels();
                                       }
                                   }
                                   if (reportStatus && m_views.closeoutStatusLabel)
                                       m_views.closeoutStatusLabel->setText(QStringLiteral("Board pulled"));
                                   // Changes the board has not taken yet go to it now.
                                   if (sameBoard && WorkdayTaskStore::shared().hasPendingPush())
                                       pushKanbanBoardInBackground();
                               });
}

void AppDelegate::confirmKanbanPush(const KanbanWorkdaySources &pushed)
{
    WorkdayTaskStore::shared().confirmPushed(pushed.tasks, pushed.now.toLocalTime().date());
    m_cycle.confirmPush();
}

void AppDelegate::pushKanbanBoardInBackground()
{
    if (!KanbanSyncSettings::shared().baseURL())
        return;
    if (!m_cycle.beginPush())
        return;
    const quint64 link = KanbanSyncSettings::shared().linkGeneration();
    KanbanWorkdaySources workday = closeoutSources();
    const KanbanWorkdaySources pushed = workday;
    // The workday of this moment, written out on the worker thread.
    KanbanBoardSyncTasks::syncResult(this, std::move(workday), [this, link, pushed](const auto &outcome) {
        if (!outcome.ok()) {
            // A follow-up asked for meanwhile waits for the next push that succeeds.
            m_cycle.endPush();
            if (m_views.closeoutStatusLabel)
                m_views.closeoutStatusLabel->setText(QStringLiteral("Board update failed: ") +
                                                     outcome.error().localizedDescription());
            return;
        }
        // Nothing of a board dropped or joined since is taken or reported.
        const bool sameBoard = KanbanSyncSettings::shared().linkGeneration() == link;
        if (sameBoard) {
            // With a follow-up due, the workday changed while this push ran:
            // its board would undo those changes in the stores, and the
            // follow-up brings the server's board merged with them.
            if (m_cycle.board().needsKanbanPushAfterCurrentPush)
                applyRemoteKanbanControl(outcome.value().update.board.control);
            else
                applyRemoteKanbanBoard(outcome.value().update);
            confirmKanbanPush(pushed);
        }
        m_cycle.endPush();
        if (!sameBoard && !m_cycle.board().needsKanbanPushAfterCurrentPush)
            return;
        if (m_views.closeoutStatusLabel && sameBoard)
            m_views.closeoutStatusLabel->setText(QStringLiteral("Board updated"));
        if (m_cycle.takeFollowUpPush()) {
            pushKanbanBoardInBackground();
            return;
        }
        if (state().currentMode == TallywickMode::workLog) {
            refreshWorkLogInPlace();
            // The status line is empty after a refresh; the page goes there.
            if (m_views.closeoutStatusLabel)
                m_views.closeoutStatusLabel->setText(QStringLiteral("Board updated: ") +
                                                     outcome.value().record.url.toString(QUrl::FullyEncoded));
        }
    });
}

void AppDelegate::refreshWorkLogInPlace()
{
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        if (!WorkLogViewBuilder::refresh(m_views.overlayWindows[i], i == 0)) {
            // Windows made since (a display change) get the whole screen.
            presentWorkLog();
            return;
        }
    }
}

void AppDelegate::startKanbanSyncTimer()
{
    invalidateTimer(m_views.kanbanSyncTimer);
    m_views.kanbanSyncTimer = new QTimer(this);
    m_views.kanbanSyncTimer->setInterval(int(scaled(boardTimerMs)));
    connect(m_views.kanbanSyncTimer, &QTimer::timeout, this, &AppDelegate::reconcileKanbanBoardPeriodically);
    m_views.kanbanSyncTimer->start();
}

void AppDelegate::reconcileKanbanBoardPeriodically()
{
    if (m_cycle.board().isPushingKanbanBoard)
        return;
    if (pushRuntimeStateHeartbeatIfNeeded())
        return;
    pullKanbanBoardInBackground(state().currentMode == TallywickMode::readyForNextInterval ||
                                    state().currentMode == TallywickMode::workLog,
                                false);
}

bool AppDelegate::pushRuntimeStateHeartbeatIfNeeded()
{
    if (!KanbanSyncSettings::shared().baseURL() || storedBoardKey().isEmpty() || !m_cycle.heartbeatDue(Clock::now()))
        return false;
    publishResumeWorkControl();
    pushKanbanBoardInBackground();
    return true;
}

void AppDelegate::scheduleLaunchHeartbeat()
{
    QTimer::singleShot(int(scaled(launchHeartbeatMs)), this, [this] { pushRuntimeStateHeartbeatIfNeeded(); });
}

void AppDelegate::shareRunningIntervalWithBoard()
{
    m_cycle.releaseHeartbeat();
    publishResumeWorkControl();
    pushKanbanBoardInBackground();
}

void AppDelegate::publishResumeWorkControl()
{
    KanbanControlSettings &control = KanbanControlSettings::shared();
    const KanbanControlState state = m_cycle.controlState(QUuid::createUuid(), control.deviceID(), Clock::now());
    control.setCurrent(state);
    // This device never takes its own state back from the board.
    markApplied(state.id);
}

void AppDelegate::applyRemoteKanbanControl(const std::optional<KanbanControlState> &control)
{
    if (!control)
        return;
    KanbanControlSettings &settings = KanbanControlSettings::shared();
    if (settings.hasApplied(*control))
        return;
    if (control->deviceID == settings.deviceID()) {
        markApplied(control->id);
        return;
    }
    // A state dated in the future counts as recent.
    if (control->issuedAt >= Clock::now().addSecs(-acceptanceWindowSeconds)) {
        if (m_cycle.takesOver(*control, Clock::now())) {
            resumeWorkFromRemoteKanbanControl(*control);
            m_cycle.holdHeartbeatUntil(Clock::now().addMSecs(scaled(heartbeatHoldMs)));
        }
    }
    markApplied(control->id);
}

void AppDelegate::resumeWorkFromRemoteKanbanControl(const KanbanControlState &control)
{
    const QDateTime now = Clock::now();
    m_cycle.adoptPausesOf(control, now);
    stopBreakTimer();
    clearCurrentIntervalCapture();
    m_cycle.resumeFrom(control, now);
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();
    if (!open.isEmpty())
        m_cycle.setIntent(open.first().title);

    m_views.reflectionField = nullptr;
    m_views.intentField = nullptr;
    m_views.readyDoneField = nullptr;
    m_views.readyPlanField = nullptr;
    enterWorkMode();
    updateStatusBar();
    if (state().remainingSeconds < 1)
        showFullOverlay();
}

void AppDelegate::reportStatus(const QString &message)
{
    if (m_views.closeoutStatusLabel) {
        m_views.closeoutStatusLabel->setText(message);
        return;
    }
    Alert::show(message);
}

std::optional<QUrl> AppDelegate::parsedKanbanBaseURL() const
{
    const QUrl fallback = KanbanSyncSettings::shared().baseURL().value_or(KanbanBoardAddress::defaultBoardServer());
    const std::optional<QString> text =
        m_views.kanbanBaseURLField ? std::optional<QString>(m_views.kanbanBaseURLField->text()) : std::nullopt;
    return KanbanBoardAddress::parsedBaseURL(text, fallback);
}

std::optional<KanbanBoardAddress::BoardIdentity> AppDelegate::parsedKanbanBoardIdentity() const
{
    const QString text = m_views.kanbanBoardKeyField ? m_views.kanbanBoardKeyField->text() : QString();
    // The base address is only needed, and only parsed, for a bare key.
    return KanbanBoardAddress::parsedBoardIdentity(text, parsedKanbanBaseURL());
}

void AppDelegate::pullWorkdayBoard()
{
    if (!isBoardJoined()) {
        reportStatus(QStringLiteral("Join a board first"));
        return;
    }
    reportStatus(QStringLiteral("Pulling board..."));
    pullKanbanBoardInBackground(true, true);
}

void AppDelegate::syncWorkdayBoard()
{
    const std::optional<QUrl> base = parsedKanbanBaseURL();
    if (!base) {
        reportStatus(QStringLiteral("Enter a valid Kanban URL"));
        return;
    }
    KanbanSyncSettings::shared().setBaseURL(*base);
    KanbanWorkdaySources workday = closeoutSources();
    const KanbanWorkdaySources pushed = workday;
    const quint64 link = KanbanSyncSettings::shared().linkGeneration();
    reportStatus(QStringLiteral("Syncing..."));
    // Beside any background push: this action keeps out of the push flags.
    KanbanBoardSyncTasks::syncResult(this, std::move(workday), [this, pushed, link](const auto &outcome) {
        if (!outcome.ok()) {
            reportStatus(QStringLiteral("Sync failed: ") + outcome.error().localizedDescription());
            return;
        }
        if (KanbanSyncSettings::shared().linkGeneration() == link) {
            applyRemoteKanbanBoard(outcome.value().update);
            confirmKanbanPush(pushed);
        }
        presentWorkLog();
        reportStatus(QStringLiteral("Synced: ") + outcome.value().record.url.toString(QUrl::FullyEncoded));
    });
}

void AppDelegate::openKanbanBoard()
{
    const std::optional<QUrl> page = KanbanSyncSettings::shared().boardURL();
    if (!page) {
        reportStatus(QStringLiteral("Sync first to create a board"));
        return;
    }
    WebBrowser::open(*page);
}

void AppDelegate::joinKanbanBoard()
{
    const auto identity = parsedKanbanBoardIdentity();
    if (!identity) {
        reportStatus(QStringLiteral("Paste a board URL or board ID"));
        return;
    }
    // This device's tasks are merged into the joined board and pushed to it,
    // not replaced by it.
    WorkdayTaskStore::shared().markForPush();
    KanbanSyncSettings::shared().joinBoard(
        identity->base, identity->key,
        KanbanBoardSync::appending(identity->base, {QStringLiteral("board"), identity->key}));
    presentWorkLog();
    reportStatus(QStringLiteral("Joined board ") + identity->key);
    pullKanbanBoardInBackground(true, false);
}

void AppDelegate::resetKanbanBoard()
{
    // Also against the replies of requests under way.
    KanbanSyncSettings::shared().dropBoard();
    presentWorkLog();
    reportStatus(QStringLiteral("Local board link dropped"));
}
