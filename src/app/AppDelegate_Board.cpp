/*
 * Connects the delegate to its board-sync coordinator. makeBoardSync gives the coordinator
 * callbacks for reading the workday, the running interval's control state and whether work mode is
 * on. It also routes the coordinator's signals back into the closeout screen, the ready screen and
 * alerts. Most other methods forward to the coordinator, after reading and validating the closeout
 * screen's board fields where needed. Status text goes to the closeout screen's status label when
 * one exists, and to a modal alert otherwise.
 */
#include "app/AppDelegate.h"

#include "app/Alert.h"
#include "app/WorkLogViewBuilder.h"
#include "core/Clock.h"
#include "kanban/KanbanControlSettings.h"
#include "kanban/KanbanSyncSettings.h"
#include "platform/WebBrowser.h"
#include "records/WorkLogStore.h"
#include "records/WorkdayTaskStore.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace
{

// Launch delay for the first heartbeat. It passes through BoardSyncCoordinator::scaled, like the
// board timer's interval.
constexpr int launchHeartbeatMs = 4'000;

} // namespace

BoardSyncCoordinator *AppDelegate::makeBoardSync()
{
    BoardSyncCoordinator::Device device;
    // The coordinator calls these when it needs them, so each read sees the cycle and the stores
    // as they are at that moment.
    device.workday = [this] { return closeoutSources(); };
    device.runningInterval = [this](const QUuid &id, const QDateTime &issuedAt) {
        return m_cycle.controlState(id, KanbanControlSettings::shared().deviceID(), issuedAt);
    };
    device.atWork = [this] { return state().currentMode == TallywickMode::work; };
    auto *sync =
        new BoardSyncCoordinator(std::move(device), KanbanSyncSettings::shared(), KanbanControlSettings::shared(),
                                 WorkLogStore::shared(), WorkdayTaskStore::shared(), this);
    // Status lines are dropped while no closeout screen is open. A report, by contrast, falls back
    // to an alert through reportStatus.
    connect(sync, &BoardSyncCoordinator::status, this, [this](const QString &text) {
        if (m_views.closeoutStatusLabel)
            m_views.closeoutStatusLabel->setText(text);
    });
    connect(sync, &BoardSyncCoordinator::report, this, &AppDelegate::reportStatus);
    connect(sync, &BoardSyncCoordinator::takeOver, this, &AppDelegate::resumeWorkFromRemoteKanbanControl);
    // Only a pull that asks to refresh the visible UI redraws anything, and only on the closeout
    // screen or the ready screen. After the ready screen is rebuilt, its countdown labels get
    // their text now instead of at the next break tick.
    connect(sync, &BoardSyncCoordinator::pulled, this, [this](bool refreshVisibleUI) {
        if (!refreshVisibleUI)
            return;
        if (state().currentMode == TallywickMode::workLog) {
            refreshWorkLogInPlace();
        } else if (state().currentMode == TallywickMode::readyForNextInterval) {
            showReadyForNextIntervalScreen();
            updateBreakCountdownLabels();
        }
    });
    // A push changes the screen only while the closeout screen is the current mode.
    connect(sync, &BoardSyncCoordinator::pushed, this, [this](const QUrl &page) {
        if (state().currentMode != TallywickMode::workLog)
            return;
        refreshWorkLogInPlace();
        // The status line is empty after a refresh; the page goes there.
        if (m_views.closeoutStatusLabel)
            m_views.closeoutStatusLabel->setText(QStringLiteral("Board updated: ") + page.toString(QUrl::FullyEncoded));
    });
    // The closeout screen is presented before the report, so reportStatus can find its status
    // label instead of falling back to an alert.
    connect(sync, &BoardSyncCoordinator::synced, this, [this](const QUrl &page) {
        presentWorkLog();
        reportStatus(QStringLiteral("Synced: ") + page.toString(QUrl::FullyEncoded));
    });
    return sync;
}

QString AppDelegate::buildWorkdayCloseoutMarkdown() const
{
    // Builds the same Markdown a push would, from sources read now on the calling thread.
    return KanbanCloseoutMarkdown::build(KanbanCloseoutMarkdown::inputs(closeoutSources()));
}

KanbanWorkdaySources AppDelegate::closeoutSources() const
{
    return KanbanCloseoutMarkdown::sources(state().currentIntent, WorkLogStore::shared(), WorkdayTaskStore::shared(),
                                           KanbanControlSettings::shared());
}

void AppDelegate::pullKanbanBoardInBackground(bool refreshVisibleUI, bool reportStatus)
{
    m_boardSync->pull(refreshVisibleUI, reportStatus);
}

void AppDelegate::pushKanbanBoardInBackground()
{
    m_boardSync->push();
}

void AppDelegate::refreshWorkLogInPlace()
{
    // Each window is refreshed in place, with index 0 as the primary. The first window that cannot
    // be refreshed makes the whole closeout screen be presented again, and the windows after it
    // are left to that rebuild.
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
    // The interval is boardTimerMs after scaling, cast to int for QTimer. Each timeout runs the
    // coordinator's reconcile.
    m_views.kanbanSyncTimer->setInterval(int(BoardSyncCoordinator::scaled(BoardSyncCoordinator::boardTimerMs)));
    connect(m_views.kanbanSyncTimer, &QTimer::timeout, m_boardSync, &BoardSyncCoordinator::reconcile);
    m_views.kanbanSyncTimer->start();
}

bool AppDelegate::pushRuntimeStateHeartbeatIfNeeded()
{
    return m_boardSync->pushHeartbeatIfDue();
}

void AppDelegate::scheduleLaunchHeartbeat()
{
    // The coordinator is the single-shot's context object, so the shot is dropped if the
    // coordinator is gone before it fires.
    QTimer::singleShot(int(BoardSyncCoordinator::scaled(launchHeartbeatMs)), m_boardSync,
                       &BoardSyncCoordinator::pushHeartbeatIfDue);
}

void AppDelegate::shareRunningIntervalWithBoard()
{
    m_boardSync->shareRunningInterval();
}

void AppDelegate::publishResumeWorkControl()
{
    m_boardSync->publishRunningInterval();
}

void AppDelegate::applyRemoteKanbanControl(const std::optional<KanbanControlState> &control)
{
    m_boardSync->consider(control);
}

void AppDelegate::resumeWorkFromRemoteKanbanControl(const KanbanControlState &control)
{
    // One timestamp serves both calls, so the adopted pauses and the resumed interval agree on the
    // current time.
    const QDateTime now = Clock::now();
    m_cycle.adoptPausesOf(control, now);
    // The break countdown and the capture of the current interval are cleared before the cycle
    // takes over the remote interval.
    stopBreakTimer();
    clearCurrentIntervalCapture();
    m_cycle.resumeFrom(control, now);
    const QList<WorkdayTask> open = WorkdayTaskStore::shared().openTasks();
    // The first open task becomes the intent. With no open task, the intent stays as it was.
    if (!open.isEmpty())
        m_cycle.setIntent(open.first().title);

    // The screens these fields belonged to give way to work mode, so the references are cleared
    // and later reads find no field.
    m_views.reflectionField = nullptr;
    m_views.intentField = nullptr;
    m_views.readyDoneField = nullptr;
    m_views.readyPlanField = nullptr;
    enterWorkMode();
    updateStatusBar();
    // If the remote interval arrives with less than one second left, the break overlay comes up at
    // once.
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
    // The stored base address is the fallback, or the default server when none is stored. When the
    // field is missing, nullopt is passed rather than empty text.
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
    m_boardSync->pullNow();
}

void AppDelegate::syncWorkdayBoard()
{
    const std::optional<QUrl> base = parsedKanbanBaseURL();
    // Nothing is pushed without a valid base address.
    if (!base) {
        reportStatus(QStringLiteral("Enter a valid Kanban URL"));
        return;
    }
    m_boardSync->pushNow(*base);
}

void AppDelegate::openKanbanBoard()
{
    const std::optional<QUrl> page = KanbanSyncSettings::shared().boardURL();
    // The board page is only known once a sync has stored it.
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
    // After joining, the closeout screen is presented and the key is reported. A background pull
    // then refreshes the visible UI without a status report of its own.
    m_boardSync->join(*identity);
    presentWorkLog();
    reportStatus(QStringLiteral("Joined board ") + identity->key);
    pullKanbanBoardInBackground(true, false);
}

void AppDelegate::resetKanbanBoard()
{
    // After the drop, the closeout screen is presented again before the message is reported.
    m_boardSync->drop();
    presentWorkLog();
    reportStatus(QStringLiteral("Local board link dropped"));
}
