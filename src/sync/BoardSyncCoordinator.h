#pragma once

#include "kanban/KanbanControlState.h"
#include "sync/KanbanBoardAddress.h"
#include "sync/KanbanBoardSync.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class KanbanControlSettings;
class KanbanSyncSettings;
class WorkLogStore;
class WorkdayTaskStore;
struct KanbanBoardUpdate;

// The background board sync under way. Main thread only.
struct BoardSyncFlags {
    bool isPullingKanbanBoard = false;
    bool isPushingKanbanBoard = false;
    bool needsKanbanPushAfterCurrentPush = false;
    // No heartbeat goes out before then: another device's state was just taken.
    std::optional<QDateTime> suppressRuntimeStatePushUntil;
    // The pushes whose board the stores took, so that a pull begun before one
    // of them does not take its older board for the tasks.
    quint64 pushesApplied = 0;
};

// The board protocol in one place: when a pull, a push or a heartbeat runs,
// what their boards do to the stores, which task changes the board has
// taken, which control state takes this device over, and the board link the
// user made. It runs the requests and says what the application shows.
// Main thread only; the requests run on worker threads.
class BoardSyncCoordinator : public QObject
{
    Q_OBJECT
public:
    // What the coordinator asks of the application.
    struct Device {
        // The workday of this moment, as the closeout Markdown carries it.
        std::function<KanbanWorkdaySources()> workday;
        // This device's running interval as a control state with that id and
        // issue date.
        std::function<KanbanControlState(const QUuid &id, const QDateTime &issuedAt)> runningInterval;
        // In work mode, where the heartbeat goes out.
        std::function<bool()> atWork;
    };

    static constexpr int boardTimerMs = 15'000;
    static constexpr qint64 acceptanceWindowSeconds = 43'200;
    static constexpr qint64 heartbeatHoldMs = 90'000;
    // Tests that run copies of the application against one board server set
    // QUILLFEN_TEST_BOARD_PERIOD_MS to shorten the board timer; the launch
    // heartbeat and the hold after a remote resume shrink in proportion.
    static qint64 scaled(qint64 ms);

    BoardSyncCoordinator(Device device, KanbanSyncSettings &settings, KanbanControlSettings &control,
                         WorkLogStore &workLog, WorkdayTaskStore &tasks, QObject *parent = nullptr);
    ~BoardSyncCoordinator() override;

    const BoardSyncFlags &flags() const { return m_flags; }
    BoardSyncFlags &flagsForTesting() { return m_flags; }

    // A board address and a board key are stored.
    bool isJoined() const;

    // Now on the board server's clock, as the Date headers of its replies
    // give it (to about a second); this device's clock while none did.
    QDateTime boardNow() const;
    // How far the board's clock runs ahead of Clock::now().
    qint64 boardClockOffsetMs() const { return m_skewMs + m_serverOffsetMs; }
    // Tests run devices whose clocks stand that far from Clock::now().
    void setClockSkewForTesting(qint64 milliseconds);

    // Background traffic: silent but for the status line.
    void pull(bool refreshVisibleUI, bool reportStatus);
    void push();
    // The board timer's tick: a heartbeat when one is due, else a pull.
    void reconcile();
    // Publishes the running interval and pushes it; false when none is due.
    bool pushHeartbeatIfDue();
    // This device's running interval as its current control state, never to
    // be taken back from the board.
    void publishRunningInterval();
    // The running interval goes to the board now: no hold, its state and a push.
    void shareRunningInterval();
    // Whether a control state from the board takes this device over; emits
    // `takeOver` when it does.
    void consider(const std::optional<KanbanControlState> &control);

    // The user's actions. Each reports through `report`.
    void pullNow();
    // Stores `base` as the board address and creates or updates the board,
    // beside any background push.
    void pushNow(const QUrl &base);
    // This device's tasks are merged into the joined board, not replaced by it.
    void join(const KanbanBoardAddress::BoardIdentity &identity);
    void drop();

signals:
    // For the closeout screen's status line alone.
    void status(const QString &text);
    // A user action's report: the status line, else an alert.
    void report(const QString &text);
    // A pulled board is in the stores.
    void pulled(bool refreshVisibleUI);
    // A background push's board is in the stores and no follow-up is due.
    void pushed(const QUrl &page);
    // "Push Now" went through and its board is in the stores.
    void synced(const QUrl &page);
    // Another device's interval, to be taken over now.
    void takeOver(const KanbanControlState &control);

private:
    struct PullAsked {
        bool refreshVisibleUI = false;
        bool reportStatus = false;
        quint64 link = 0;
        quint64 pushes = 0;
        bool readBack = false;
    };
    void takePulled(const KanbanBoardUpdate &update, const PullAsked &pull);
    void applyBoard(const KanbanBoardUpdate &update);
    void pulledBoard(const KanbanBoardUpdate &update, bool readBack, quint64 pushes);
    void markApplied(const QUuid &id);
    bool heartbeatDue(const QDateTime &now) const;
    void noteServerClock(const std::optional<KanbanServerClockSample> &sample);
    // A control state's dates on Clock::now()'s time line.
    KanbanControlState onLocalClock(const KanbanControlState &control) const;

    Device m_device;
    KanbanSyncSettings &m_settings;
    KanbanControlSettings &m_control;
    WorkLogStore &m_workLog;
    WorkdayTaskStore &m_tasks;
    BoardSyncFlags m_flags;
    // After a drop no push creates a board until the user joins or pushes.
    bool m_dropped = false;
    // A pull to read back what a push sent, and how many such rounds in a
    // row found the board without it (a server that loses every replace
    // is not asked again and again).
    bool m_readBackDue = false;
    int m_unconfirmedRounds = 0;
    // Control states dealt with in this run: the board may bring back one
    // older than the last id stored.
    QList<QUuid> m_dealtWith;
    // The server's clock: the offset lies within [low, high] milliseconds.
    qint64 m_skewMs = 0;
    qint64 m_serverOffsetMs = 0;
    std::optional<std::pair<qint64, qint64>> m_offsetBounds;
};
