#pragma once

#include "app/BreakScreens.h"
#include "cycle/CycleController.h"
#include "kanban/KanbanBoardSnapshot.h"
#include "records/BreakAnswers.h"
#include "sync/BoardSyncCoordinator.h"
#include "sync/KanbanBoardAddress.h"
#include "sync/KanbanCloseoutMarkdown.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class QAbstractButton;
class QIcon;
class QScreen;
class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;
class KeyableWindow;
struct WorkdayTask;
class SettingsMenuBuilder;
class StatusItem;

// The application: it puts what the cycle decides (CycleController) on the
// screens, the tray and the board, and takes the user's requests to it. It
// owns the windows, the timers and the screens' controls. Its member
// functions are defined in one file per concern.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Launch and termination
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Stores the interval as it stands (or clears it when there is nothing to
    // carry over). Called on every change of its state, so that a crash or a
    // power loss keeps it, and when the session manager asks for the state.
    void persistInterval();

    // Stops a timer and lets it go; the next start makes a new one.
    static void invalidateTimer(QTimer *&timer);
    // Stops the break countdown and lets go of the controls it updates.
    void stopBreakTimer();
    // Puts a new precise one-second timer, a child of the delegate so that it
    // never outlives it, in place of the given one.
    void scheduleOneSecondTimer(QTimer *&timer, void (AppDelegate::*tick)());

    // Countdown and interval control
    // The length of every break, in seconds.
    static constexpr int breakDurationSeconds = CycleState::breakDurationSeconds;
    // A fresh interval of the configured length, starting now and not yet
    // completed; the caller sets the pause flags and starts the countdown.
    void beginFreshInterval();
    // Every overlay ignores the mouse and shows a fresh edge gradient at alpha 0;
    // the pills go to alpha 0 and to the front.
    void applyWorkModeOverlayReset();
    void startCountdown();
    // Work mode, with the overlays reset and the countdown running.
    void enterWorkMode();
    // The countdown timer calls it: takes the whole seconds of running time
    // that have passed since the last tick (none while paused).
    void countdownTick();
    void togglePause();
    void restartTimer();
    void toggleFlowStatusBar();
    void toggleLaunchAtLogin();
    void settingsDidChange();
    void applyConfiguredWorkDurationToActiveIntervalIfNeeded();

    // Status item and menu
    void setupStatusBar();
    void updateStatusBar();
    static QIcon statusBarIcon();
    // "Update Local": the self-update runs in the background.
    void updateLocal();

    // Overlay windows and edge pulse
    // The screens in the order the windows follow: the primary screen first.
    static QList<QScreen *> orderedScreens();
    void setupWindows();
    void rebuildOverlayWindows();
    void bringPrimaryOverlayForward();
    void showCountdownPills();
    void updateCountdownLabels();
    void makeSolid();
    void triggerBlink(int remainingSeconds, int totalSeconds);
    // In the pulse phase the gradient windows are mapped, clear between
    // blinks; once it is over a clear one is hidden.
    void mapClearGradientsForPulse();
    void hideClearGradientOutsidePulse(KeyableWindow *window);
    void hideClearGradientsOutsidePulse();
    // Once the screens a window showed are deleted, the free memory they leave
    // goes back to the system; called when the gradients take the windows back.
    void releaseClosedScreensMemory();

    // System pause and display changes
    void setupSessionActivityObservers();
    void systemWillPauseForLockOrSleep();
    void systemDidResumeFromLockOrSleep();
    void restoreWorkModeUI();
    void displayConfigurationDidChange();

    // Break screens
    void showFullOverlay();
    void showSuggestionScreen();
    void buildSuggestionScreen(KeyableWindow *window, bool isPrimary);
    void showBreakReflectionScreen();
    void startBreakTimer();
    // One second of the break countdown; the break timer calls it.
    void breakTimerTick();
    void updateBreakCountdownLabels();
    void didSuccess();
    void skipSuggestion();
    void reflectionGreat();
    void reflectionSame();
    void reflectionNotReally();
    void skipBreakReflection();
    void reflectionDone();

    // Ready screen
    void showReadyForNextIntervalScreen();
    void updateReadyStartNextButtons();
    void addReadyDoneItem();
    void addReadyPlannedItem();
    void toggleReadyTaskDone(QAbstractButton *sender);
    void removeReadyTask(QAbstractButton *sender);
    void commitReadyScreenDrafts();
    std::optional<WorkdayTask> addDoneItem(const QString &title);

    // Starting and recording intervals
    void resumeTallywick();
    void pauseFromOverlay();
    void closeTallywick();
    void dismissSuggestion();
    bool saveCurrentInterval(int minDurationSeconds);
    std::optional<QString> nextIntentDraft() const;
    void clearCurrentIntervalCapture();

    // Work-log presentation: the closeout screen
    void showWorkLog();
    void finishDayAndShowWorkLog();
    void presentWorkLog();
    void dismissWorkLogAndResume();
    void copyWorkLog();

    // Board sync, run by the coordinator: background pull and push, the board
    // timer (whose tick is BoardSyncCoordinator::reconcile), the heartbeat
    void pullKanbanBoardInBackground(bool refreshVisibleUI, bool reportStatus);
    void pushKanbanBoardInBackground();
    void startKanbanSyncTimer();
    bool pushRuntimeStateHeartbeatIfNeeded();
    // One heartbeat a few seconds after launch, while the delegate lives.
    void scheduleLaunchHeartbeat();
    QString buildWorkdayCloseoutMarkdown() const;
    // What that Markdown is made of, read now; a push writes it out off the
    // main thread.
    KanbanWorkdaySources closeoutSources() const;

    // Remote resume
    void publishResumeWorkControl();
    // The running interval goes to the board now: no heartbeat hold, its
    // control state and a push.
    void shareRunningIntervalWithBoard();
    void applyRemoteKanbanControl(const std::optional<KanbanControlState> &control);
    void resumeWorkFromRemoteKanbanControl(const KanbanControlState &control);

    // Board actions and their reports
    void joinKanbanBoard();
    void resetKanbanBoard();
    void pullWorkdayBoard();
    void syncWorkdayBoard();
    void openKanbanBoard();
    std::optional<QUrl> parsedKanbanBaseURL() const;
    std::optional<KanbanBoardAddress::BoardIdentity> parsedKanbanBoardIdentity() const;
    // Into the closeout screen's status line when there is one, else an alert.
    void reportStatus(const QString &message);

    // Where the cycle stands, and the part that decides it.
    const CycleState &state() const { return m_cycle.state(); }
    const CycleController &cycle() const { return m_cycle; }
    // Tests put the cycle into the state they start from.
    CycleState &stateForTesting() { return m_cycle.stateForTesting(); }
    BoardSyncFlags &boardForTesting() { return m_boardSync->flagsForTesting(); }
    // The board protocol, which the delegate shows.
    const BoardSyncCoordinator &boardSync() const { return *m_boardSync; }

    // What the delegate shows and the controls it reads.
    struct Views {
        StatusItem *statusItem = nullptr;
        QAction *statusMenuItem = nullptr;
        QAction *launchAtLoginMenuItem = nullptr;
        QAction *pauseMenuItem = nullptr;
        QAction *flowStatusMenuItem = nullptr;
        SettingsMenuBuilder *settingsMenuBuilder = nullptr;
        // The primary screen's first.
        QList<KeyableWindow *> overlayWindows;
        QList<QWidget *> countdownWindows;
        QList<QLabel *> countdownLabels;
        QTimer *countdownTimer = nullptr;
        QTimer *breakTimer = nullptr;
        QTimer *kanbanSyncTimer = nullptr;
        // Guarded: a screen that replaces a window's content deletes its labels
        // and buttons without knowing of these lists.
        QList<QPointer<QLabel>> breakCountdownLabels;
        QList<QPointer<QAbstractButton>> readyStartNextButtons;
        QPointer<QLineEdit> reflectionField;
        QPointer<QLineEdit> intentField;
        QPointer<QLineEdit> readyDoneField;
        QPointer<QLineEdit> readyPlanField;
        QPointer<QLineEdit> kanbanBaseURLField;
        QPointer<QLineEdit> kanbanBoardKeyField;
        QPointer<QLabel> closeoutStatusLabel;
    };
    const Views &views() const { return m_views; }
    // Tests put in a control of their own.
    Views &viewsForTesting() { return m_views; }

private:
    // The break screens' requests go to the delegate's actions.
    BreakScreens::Handler breakScreenHandler();
    // The running time of the countdown and of the break follows the pause
    // flags.
    void syncCountdownWithPauseState();
    // The whole seconds a tick of that timer counts down; 0 while paused.
    int secondsPassedForTick(std::optional<int> taken, QTimer *timer, int millisecondsToNextSecond);

    // The suggestion screens built in the interval's last second, each a
    // hidden child of its window, so that the end only has to show them.
    struct PreparedSuggestionScreen {
        QPointer<KeyableWindow> window;
        QPointer<QWidget> root;
        QPointer<QLabel> countdown;
        QSize size;
        bool isPrimary = false;
        QString suggestion;
        int breakRemainingSeconds = 0;
        double interfaceScale = 0;
    };
    QList<PreparedSuggestionScreen> m_preparedSuggestionScreens;
    void prepareSuggestionScreens();
    // The prepared screen for that window if it shows what the end would
    // build now, else null.
    QWidget *takePreparedSuggestionScreen(KeyableWindow *window, bool isPrimary, BreakScreens::Controls &controls);
    void discardPreparedSuggestionScreens();

    CycleController m_cycle;
    // A child of the delegate; made by makeBoardSync(), which wires it up.
    BoardSyncCoordinator *m_boardSync;
    BoardSyncCoordinator *makeBoardSync();
    Views m_views;
    bool m_launched = false;
    bool m_terminated = false;
    // System pause and display changes: several screen signals of one change
    // give one rebuild.
    bool m_displayChangePending = false;
    QTimer *m_closedScreensRelease = nullptr;
    void watchScreen(QScreen *screen);
    // Ready screen: the task whose row is scrolled into sight at the next
    // build (one just added or moved), and that row once built.
    QString m_readyRevealTask;
    QPointer<QWidget> m_readyRevealRow;
    void scheduleDisplayConfigurationChange();
    void revealReadyTask(const std::optional<WorkdayTask> &task);
    // The closeout screen's lists, board line and status line after a
    // background pull or push; inputs the user is editing and the focus stay.
    void refreshWorkLogInPlace();
};
