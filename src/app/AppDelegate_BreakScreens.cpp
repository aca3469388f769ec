#include "app/AppDelegate.h"

#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/StatusItem.h"
#include "platform/gui/WindowFade.h"
#include "records/SuggestionManager.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>

#include <algorithm>

using EndScreenStyle::frame;

QWidget *AppDelegate::makeEndScreenRoot(const QSize &size)
{
    return new EndScreenRootView(size);
}

EndScreenButton *AppDelegate::endScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style,
                                              double fontSize, void (AppDelegate::*action)())
{
    const double m = EndScreenStyle::interfaceScale();
    auto *button = new EndScreenButton(title, frame, style, EndScreenStyle::font(fontSize * m, QFont::DemiBold));
    if (action)
        connect(button, &QAbstractButton::clicked, this, action);
    return button;
}

void AppDelegate::showFullOverlay()
{
    if (m_views.countdownTimer)
        m_views.countdownTimer->stop();
    m_cycle.setSuggestion(SuggestionManager::shared().next());
    m_cycle.setMode(TallywickMode::breakSuggestion);
    if (m_views.statusItem)
        m_views.statusItem->setTitle(QStringLiteral("🍅 Time's Up!"));
    for (QWidget *pill : std::as_const(m_views.countdownWindows))
        pill->hide();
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
}

void AppDelegate::showSuggestionScreen()
{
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
    const double m = EndScreenStyle::interfaceScale();
    const double screenWidth = window->width(), screenHeight = window->height();
    const double countdownBottom = screenHeight / 2 + 128 * m;
    QWidget *root = makeEndScreenRoot(window->size());

    m_views.breakCountdownLabels.append(
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state().breakRemainingSeconds),
                                       EndScreenStyle::monospacedFont(72 * m, QFont::Bold), 1.0, countdownBottom));

    const double suggestionWidth = std::min(std::max(screenWidth - 128 * m, 320.0), 1040 * m);
    const double suggestionLeft = (screenWidth - suggestionWidth) / 2;
    const QFont suggestionFont = EndScreenStyle::font(48 * m, QFont::Medium);
    QRect suggestionFrame = frame(suggestionLeft, screenHeight / 2 - 58 * m, suggestionWidth, 132 * m, screenHeight);
    // Three lines of the face are taller than that frame: they take the band
    // between "Continue Working" and the countdown instead.
    if (EndScreenLabels::lineCount(state().currentSuggestion, suggestionFont, int(suggestionWidth), 3) *
            QFontMetricsF(suggestionFont).lineSpacing() >
        suggestionFrame.height())
        suggestionFrame = frame(suggestionLeft, screenHeight / 2 - 48 * m, suggestionWidth, 176 * m, screenHeight);
    EndScreenLabels::make(root, state().currentSuggestion, suggestionFrame, suggestionFont, 0.9, 3);

    if (isPrimary) {
        auto add = [root](EndScreenButton *button) { button->setParent(root); };
        const QRect closeFrame = frame(screenWidth - 140 * m, screenHeight - 60 * m, 120 * m, 36 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Close"), closeFrame, EndScreenButtonStyle::quiet, 14,
                            &AppDelegate::resumeTallywick));
        const double continueWidth = std::min(screenWidth - 80 * m, 260 * m);
        const QRect continueFrame =
            frame((screenWidth - continueWidth) / 2, screenHeight / 2 - 102 * m, continueWidth, 54 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Continue Working"), continueFrame, EndScreenButtonStyle::quiet, 18,
                            &AppDelegate::resumeTallywick));

        // The three answers to the suggestion, centred in one row.
        const double gap = 16 * m;
        const double answerWidth = std::min((screenWidth - 96 * m - 2 * gap) / 3, 190 * m);
        const double answersLeft = (screenWidth - (2 * gap + 3 * answerWidth)) / 2;
        const double answersBottom = screenHeight / 2 - 174 * m;
        const QRect successFrame = frame(answersLeft, answersBottom, answerWidth, 48 * m, screenHeight);
        const QRect nextTimeFrame =
            frame(answersLeft + answerWidth + gap, answersBottom, answerWidth, 48 * m, screenHeight);
        const QRect dontSuggestFrame =
            frame(answersLeft + 2 * (answerWidth + gap), answersBottom, answerWidth, 48 * m, screenHeight);
        add(endScreenButton(QStringLiteral("Success!"), successFrame, EndScreenButtonStyle::primary, 16,
                            &AppDelegate::didSuccess));
        add(endScreenButton(QStringLiteral("Next Time"), nextTimeFrame, EndScreenButtonStyle::secondary, 16,
                            &AppDelegate::skipSuggestion));
        add(endScreenButton(QStringLiteral("Don't Suggest"), dontSuggestFrame, EndScreenButtonStyle::quiet, 16,
                            &AppDelegate::dismissSuggestion));
    }

    window->setContentView(root);
}

void AppDelegate::showBreakReflectionScreen()
{
    m_cycle.setMode(TallywickMode::breakReflection);
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();

    const double m = EndScreenStyle::interfaceScale();
    for (qsizetype i = 0; i < m_views.overlayWindows.size(); ++i) {
        KeyableWindow *window = m_views.overlayWindows[i];
        const bool isPrimary = i == 0;
        const double screenWidth = window->width(), screenHeight = window->height();
        const double countdownBottom = screenHeight - 80 * m;
        QWidget *root = makeEndScreenRoot(window->size());
        // The texts and the row of answers share one centred column.
        const double columnWidth = std::min(std::max(screenWidth - 120 * m, 360.0), 1000 * m);
        const double columnLeft = (screenWidth - columnWidth) / 2;
        auto reflectionLabel = [&](const QString &text, const QRect &rect, const QFont &font, double alpha, int lines) {
            return EndScreenLabels::make(root, text, rect, font, alpha, lines);
        };

        m_views.breakCountdownLabels.append(
            EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state().breakRemainingSeconds),
                                           EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, countdownBottom));
        reflectionLabel(QStringLiteral("Nice work"),
                        frame(columnLeft, screenHeight / 2 + 126 * m, columnWidth, 74 * m, screenHeight),
                        EndScreenStyle::font(64 * m, QFont::Bold), 1.0, 1);
        if (!state().currentSuggestion.isEmpty())
            reflectionLabel(QStringLiteral("Completed: ") + state().currentSuggestion,
                            frame(columnLeft, screenHeight / 2 + 72 * m, columnWidth, 52 * m, screenHeight),
                            EndScreenStyle::font(19 * m, QFont::Medium), 0.78, 2);
        reflectionLabel(QStringLiteral("How ready do you feel now?"),
                        frame(columnLeft, screenHeight / 2 + 18 * m, columnWidth, 46 * m, screenHeight),
                        EndScreenStyle::font(34 * m, QFont::DemiBold), 0.94, 1);

        if (!isPrimary) {
            reflectionLabel(QStringLiteral("Answer on your main display to continue."),
                            frame(columnLeft, screenHeight / 2 - 58 * m, columnWidth, 28 * m, screenHeight),
                            EndScreenStyle::font(17 * m, QFont::Medium), 0.78, 1);
        } else {
            auto add = [root](EndScreenButton *button) { button->setParent(root); };
            add(endScreenButton(QStringLiteral("Skip Reflection"),
                                frame(screenWidth - 188 * m, screenHeight - 60 * m, 168 * m, 36 * m, screenHeight),
                                EndScreenButtonStyle::quiet, 14, &AppDelegate::skipBreakReflection));
            const double gap = 18 * m;
            const double answerWidth = std::min((columnWidth - 2 * gap) / 3, 240 * m);
            const double answersLeft = (screenWidth - (2 * gap + 3 * answerWidth)) / 2;
            const struct {
                const char *title;
                const char *caption;
                void (AppDelegate::*action)();
            } answers[] = {
                {"More Ready", "The break helped", &AppDelegate::reflectionGreat},
                {"About the Same", "No real change", &AppDelegate::reflectionSame},
                {"Less Ready", "The break did not help", &AppDelegate::reflectionNotReally},
            };
            for (int a = 0; a < 3; ++a) {
                const double answerLeft = answersLeft + a * (answerWidth + gap);
                add(endScreenButton(QString::fromUtf8(answers[a].title),
                                    frame(answerLeft, screenHeight / 2 - 92 * m, answerWidth, 58 * m, screenHeight),
                                    EndScreenButtonStyle::secondary, 17, answers[a].action));
                EndScreenLabels::make(root, QString::fromUtf8(answers[a].caption),
                                      frame(answerLeft, screenHeight / 2 - 134 * m, answerWidth, 34 * m, screenHeight),
                                      EndScreenStyle::font(13 * m, QFont::Medium), 0.72, 2);
            }
        }

        window->setContentView(root);
        WindowFade::fade(window, 1.0, 0.3);
        window->setIgnoresMouseEvents(!isPrimary);
    }
}

void AppDelegate::stopBreakTimer()
{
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
    const std::optional<int> taken = m_cycle.takeBreakSeconds();
    const int passed = secondsPassedForTick(taken, m_views.breakTimer, m_cycle.millisecondsToNextBreakSecond());
    if (passed < 1)
        return;
    const bool over = m_cycle.countBreakDown(passed);
    updateBreakCountdownLabels();
    updateReadyStartNextButtons();
    if (over)
        invalidateTimer(m_views.breakTimer);
}

void AppDelegate::updateBreakCountdownLabels()
{
    const QString text = state().isPaused() ? QStringLiteral("PAUSE")
                                                          : EndScreenLabels::minutesSeconds(state().breakRemainingSeconds);
    for (QLabel *label : std::as_const(m_views.breakCountdownLabels)) {
        if (label)
            EndScreenLabels::setCountdownText(label, text);
    }
}

void AppDelegate::didSuccess()
{
    m_cycle.setSuggestionFeedback(SuggestionFeedback::didIt);
    showBreakReflectionScreen();
}

void AppDelegate::skipSuggestion()
{
    m_cycle.setSuggestionFeedback(SuggestionFeedback::skipped);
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
    m_cycle.setWellnessReflection(std::nullopt);
    reflectionDone();
}

void AppDelegate::reflectionDone()
{
    m_cycle.setReadyFocusTarget(ReadyFocusTarget::done);
    showReadyForNextIntervalScreen();
    pullKanbanBoardInBackground(true, false);
}
