/*
 * Drives the break screens on every overlay window: the suggestion screen when an interval ends,
 * the reflection screen after a suggestion is done, and the break countdown they show.
 * BreakScreens builds the screens with a handler that routes their requests back into the
 * delegate's actions. Each build refills the countdown label list that the break timer's tick
 * updates. Suggestion screens can be built ahead of time and kept hidden; at the end, a window
 * takes its prepared screen only if it still matches what would be built now. The feedback and
 * reflection actions record the answer in the cycle, then move on to the reflection screen or the
 * ready screen.
 */
#include "app/AppDelegate.h"

#include "app/BreakScreens.h"
#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/WindowFade.h"
#include "records/SuggestionManager.h"

#include <QLabel>
#include <QTimer>

BreakScreens::Handler AppDelegate::breakScreenHandler()
{
    using BreakScreens::Request;
    // Each request maps to one action. The void calls are returned so that each case leaves the
    // switch.
    auto request = [this](Request request) {
        switch (request) {
        case Request::resumeTallywick:
            return resumeTallywick();
        case Request::didSuccess:
            return didSuccess();
        case Request::skipSuggestion:
            return skipSuggestion();
        case Request::dismissSuggestion:
            return dismissSuggestion();
        case Request::reflectionGreat:
            return reflectionGreat();
        case Request::reflectionSame:
            return reflectionSame();
        case Request::reflectionNotReally:
            return reflectionNotReally();
        case Request::skipBreakReflection:
            return skipBreakReflection();
        case Request::pauseFromOverlay:
            return pauseFromOverlay();
        case Request::finishDayAndShowWorkLog:
            return finishDayAndShowWorkLog();
        case Request::addReadyDoneItem:
            return addReadyDoneItem();
        case Request::addReadyPlannedItem:
            return addReadyPlannedItem();
        }
    };
    // Besides the request callback, the handler carries the delegate as context and two callbacks
    // for the ready screen's task rows, each called with the button that was clicked.
    return {this, request, [this](QAbstractButton *box) { toggleReadyTaskDone(box); },
            [this](QAbstractButton *button) { removeReadyTask(button); }};
}

void AppDelegate::showFullOverlay()
{
    // The work countdown stops first, so no work tick runs once the break has begun.
    if (m_views.countdownTimer)
        m_views.countdownTimer->stop();
    // The suggestion is taken before the windows are built. takePreparedSuggestionScreen can then
    // compare it with the one peeked at when the screens were prepared.
    m_cycle.setSuggestion(SuggestionManager::shared().next());
    m_cycle.setMode(TallywickMode::breakSuggestion);
    if (m_views.statusItem)
        m_views.statusItem->setTitle(QStringLiteral("🍅 Time's Up!"));
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        pill->hide();
    // The lists are emptied before the screens below are built, so the break ticks only touch the
    // labels of those screens.
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
    startBreakTimer();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        buildSuggestionScreen(window, i == 0);
        WindowFade::fade(window, 1.0, 0.3);
        // On X11 the input shape set while a window is unmapped is lost when
        // it maps, so the mouse is taken only once the window shows.
        window->setIgnoresMouseEvents(i != 0);
    }
    // Deletes any prepared screens that no window took, such as those of windows that have gone
    // since.
    discardPreparedSuggestionScreens();
}

void AppDelegate::prepareSuggestionScreens()
{
    discardPreparedSuggestionScreens();
    // A copy of the state as it will be at the end: the suggestion that next() will give, and a
    // full break.
    CycleState coming = state();
    coming.currentSuggestion = SuggestionManager::shared().peekNext();
    coming.breakRemainingSeconds = CycleState::breakDurationSeconds;
    const BreakScreens::Handler handler = breakScreenHandler();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        BreakScreens::Controls controls;
        QWidget *root = BreakScreens::suggestion(window->size(), i == 0, coming, handler, controls);
        // Parented to its window but hidden, so it neither shows nor takes input until it is
        // taken.
        root->setParent(window);
        // Hidden also when the window shows again meanwhile.
        root->hide();
        // Polishing and the background are done now, leaving less work for the moment the interval
        // ends.
        root->ensurePolished();
        if (auto *view = qobject_cast<EndScreenRootView *>(root))
            view->prepareBackground();
        m_preparedSuggestionScreens.append({window, root, controls.countdown, window->size(), i == 0,
                                            coming.currentSuggestion, coming.breakRemainingSeconds,
                                            EndScreenStyle::interfaceScale()});
    }
}

QWidget *AppDelegate::takePreparedSuggestionScreen(KeyableWindow *window, bool isPrimary,
                                                   BreakScreens::Controls &controls)
{
    for (qsizetype i = 0; i < m_preparedSuggestionScreens.size(); ++i) {
        // Copied, because the entry is removed from the list just below.
        const PreparedSuggestionScreen prepared = m_preparedSuggestionScreens.at(i);
        if (prepared.window != window)
            continue;
        // The window's entry is removed whether or not it is used, so a prepared screen is offered
        // only once.
        m_preparedSuggestionScreens.removeAt(i);
        // The screen is used only while it still lives under this window and matches its size, its
        // role, the suggestion, the break seconds and the interface scale. A resized window or a
        // changed scale makes it stale.
        const bool current = prepared.root && prepared.root->parentWidget() == window &&
                             prepared.size == window->size() && prepared.isPrimary == isPrimary &&
                             prepared.suggestion == state().currentSuggestion &&
                             prepared.breakRemainingSeconds == state().breakRemainingSeconds &&
                             prepared.interfaceScale == EndScreenStyle::interfaceScale();
        // A stale screen is scheduled for deletion, and returning null makes the caller build a
        // fresh one.
        if (!current) {
            if (prepared.root)
                prepared.root->deleteLater();
            return nullptr;
        }
        // The prepared countdown label goes back to the caller, so the break ticks update it just
        // like the label of a freshly built screen.
        controls.countdown = prepared.countdown;
        return prepared.root;
    }
    return nullptr;
}

void AppDelegate::discardPreparedSuggestionScreens()
{
    for (const PreparedSuggestionScreen &prepared : std::as_const(m_preparedSuggestionScreens)) {
        if (prepared.root)
            prepared.root->deleteLater();
    }
    m_preparedSuggestionScreens.clear();
}

void AppDelegate::showSuggestionScreen()
{
    // Unlike showFullOverlay, this neither takes a new suggestion nor restarts the break timer or
    // stops the work countdown.
    m_cycle.setMode(TallywickMode::breakSuggestion);
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        pill->hide();
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        buildSuggestionScreen(window, i == 0);
        WindowFade::fade(window, 1.0, 0.3);
        window->setIgnoresMouseEvents(i != 0);
    }
}

void AppDelegate::buildSuggestionScreen(KeyableWindow *window, bool isPrimary)
{
    BreakScreens::Controls controls;
    QWidget *root = takePreparedSuggestionScreen(window, isPrimary, controls);
    if (!root)
        root = BreakScreens::suggestion(window->size(), isPrimary, state(), breakScreenHandler(), controls);
    // Appended even when null; updateBreakCountdownLabels skips null entries.
    m_views.breakCountdownLabels.append(controls.countdown);
    window->setContentView(root);
}

void AppDelegate::showBreakReflectionScreen()
{
    m_cycle.setMode(TallywickMode::breakReflection);
    // The suggestion screens' labels are dropped and the reflection screens add their own, while
    // the break timer keeps running.
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();

    const BreakScreens::Handler handler = breakScreenHandler();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        const bool isPrimary = i == 0;
        BreakScreens::Controls controls;
        QWidget *root = BreakScreens::reflection(window->size(), isPrimary, state(), handler, controls);
        m_views.breakCountdownLabels.append(controls.countdown);
        window->setContentView(root);
        WindowFade::fade(window, 1.0, 0.3);
        window->setIgnoresMouseEvents(!isPrimary);
    }
}

void AppDelegate::stopBreakTimer()
{
    // Both lists are cleared together with the timer, since nothing counts their screens down any
    // more.
    invalidateTimer(m_views.breakTimer);
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
}

void AppDelegate::startBreakTimer()
{
    scheduleOneSecondTimer(m_views.breakTimer, &AppDelegate::breakTimerTick);
    m_cycle.startBreak();
}

void AppDelegate::breakTimerTick()
{
    // secondsPassedForTick turns what the cycle reports into whole seconds. Below 1 nothing
    // changes, so a paused break leaves the labels as they are.
    const std::optional<int> taken = m_cycle.takeBreakSeconds();
    const int passed = secondsPassedForTick(taken, m_views.breakTimer, m_cycle.millisecondsToNextBreakSecond());
    if (passed < 1)
        return;
    const bool over = m_cycle.countBreakDown(passed);
    updateBreakCountdownLabels();
    updateReadyStartNextButtons();
    // Once the break is over the timer is let go, and the labels keep their last text.
    if (over)
        invalidateTimer(m_views.breakTimer);
}

void AppDelegate::updateBreakCountdownLabels()
{
    // While paused, every countdown shows PAUSE instead of minutes and seconds.
    const QString text =
        state().isPaused() ? QStringLiteral("PAUSE") : EndScreenLabels::minutesSeconds(state().breakRemainingSeconds);
    for (QLabel *label : std::as_const(m_views.breakCountdownLabels)) {
        if (label)
            EndScreenLabels::setCountdownText(label, text);
    }
}

void AppDelegate::didSuccess()
{
    // Doing the suggestion leads on to the reflection screen.
    m_cycle.setSuggestionFeedback(SuggestionFeedback::didIt);
    showBreakReflectionScreen();
}

void AppDelegate::skipSuggestion()
{
    m_cycle.setSuggestionFeedback(SuggestionFeedback::skipped);
    // Skipping the suggestion goes straight to the ready screen, with no reflection asked for.
    reflectionDone();
}

void AppDelegate::reflectionGreat()
{
    m_cycle.setWellnessReflection(WellnessReflection::great);
    reflectionDone();
}

void AppDelegate::reflectionSame()
{
    m_cycle.setWellnessReflection(WellnessReflection::same);
    reflectionDone();
}

void AppDelegate::reflectionNotReally()
{
    m_cycle.setWellnessReflection(WellnessReflection::notReally);
    reflectionDone();
}

void AppDelegate::skipBreakReflection()
{
    // A skipped reflection is stored as no answer.
    m_cycle.setWellnessReflection(std::nullopt);
    reflectionDone();
}

void AppDelegate::reflectionDone()
{
    // The ready screen opens with the focus on the done list. A background pull then refreshes the
    // visible UI without a status report.
    m_cycle.setReadyFocusTarget(ReadyFocusTarget::done);
    showReadyForNextIntervalScreen();
    pullKanbanBoardInBackground(true, false);
}
