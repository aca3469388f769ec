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
    const double W = window->width(), H = window->height();
    QWidget *root = makeEndScreenRoot(window->size());

    m_views.breakCountdownLabels.append(
        EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state().breakRemainingSeconds),
                                       EndScreenStyle::monospacedFont(72 * m, QFont::Bold), 1.0, H / 2 + 128 * m));

    const double T = std::min(std::max(W - 128 * m, 320.0), 1040 * m);
    const QFont suggestionFont = EndScreenStyle::font(48 * m, QFont::Medium);
    QRect suggestionFrame = frame((W - T) / 2, H / 2 - 58 * m, T, 132 * m, H);
    // Three lines of the face are taller than that frame: they take the band
    // between "Continue Working" and the countdown instead.
    if (EndScreenLabels::lineCount(state().currentSuggestion, suggestionFont, int(T), 3) *
            QFontMetricsF(suggestionFont).lineSpacing() >
        suggestionFrame.height())
        suggestionFrame = frame((W - T) / 2, H / 2 - 48 * m, T, 176 * m, H);
    EndScreenLabels::make(root, state().currentSuggestion, suggestionFrame, suggestionFont, 0.9, 3);

    if (isPrimary) {
        auto add = [root](EndScreenButton *button) { button->setParent(root); };
        add(endScreenButton(QStringLiteral("Close"), frame(W - 140 * m, H - 60 * m, 120 * m, 36 * m, H),
                            EndScreenButtonStyle::quiet, 14, &AppDelegate::resumeTallywick));
        const double L = std::min(W - 80 * m, 260 * m);
        add(endScreenButton(QStringLiteral("Continue Working"), frame((W - L) / 2, H / 2 - 102 * m, L, 54 * m, H),
                            EndScreenButtonStyle::quiet, 18, &AppDelegate::resumeTallywick));

        const double g = 16 * m;
        const double B = std::min((W - 96 * m - 2 * g) / 3, 190 * m);
        const double x0 = (W - (2 * g + 3 * B)) / 2;
        const double y = H / 2 - 174 * m;
        add(endScreenButton(QStringLiteral("Success!"), frame(x0, y, B, 48 * m, H), EndScreenButtonStyle::primary, 16,
                            &AppDelegate::didSuccess));
        add(endScreenButton(QStringLiteral("Next Time"), frame(x0 + B + g, y, B, 48 * m, H),
                            EndScreenButtonStyle::secondary, 16, &AppDelegate::skipSuggestion));
        add(endScreenButton(QStringLiteral("Don't Suggest"), frame(x0 + 2 * (B + g), y, B, 48 * m, H),
                            EndScreenButtonStyle::quiet, 16, &AppDelegate::dismissSuggestion));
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
        const double W = window->width(), H = window->height();
        QWidget *root = makeEndScreenRoot(window->size());
        const double J = std::min(std::max(W - 120 * m, 360.0), 1000 * m);
        const double x = (W - J) / 2;
        auto reflectionLabel = [&](const QString &text, const QRect &rect, const QFont &font, double alpha, int lines) {
            return EndScreenLabels::make(root, text, rect, font, alpha, lines);
        };

        m_views.breakCountdownLabels.append(
            EndScreenLabels::makeCountdown(root, EndScreenLabels::minutesSeconds(state().breakRemainingSeconds),
                                           EndScreenStyle::monospacedFont(36 * m, QFont::Bold), 0.7, H - 80 * m));
        reflectionLabel(QStringLiteral("Nice work"), frame(x, H / 2 + 126 * m, J, 74 * m, H),
                        EndScreenStyle::font(64 * m, QFont::Bold), 1.0, 1);
        if (!state().currentSuggestion.isEmpty())
            reflectionLabel(QStringLiteral("Completed: ") + state().currentSuggestion, frame(x, H / 2 + 72 * m, J, 52 * m, H),
                            EndScreenStyle::font(19 * m, QFont::Medium), 0.78, 2);
        reflectionLabel(QStringLiteral("How ready do you feel now?"), frame(x, H / 2 + 18 * m, J, 46 * m, H),
                        EndScreenStyle::font(34 * m, QFont::DemiBold), 0.94, 1);

        if (!isPrimary) {
            reflectionLabel(QStringLiteral("Answer on your main display to continue."),
                            frame(x, H / 2 - 58 * m, J, 28 * m, H), EndScreenStyle::font(17 * m, QFont::Medium), 0.78,
                            1);
        } else {
            auto add = [root](EndScreenButton *button) { button->setParent(root); };
            add(endScreenButton(QStringLiteral("Skip Reflection"), frame(W - 188 * m, H - 60 * m, 168 * m, 36 * m, H),
                                EndScreenButtonStyle::quiet, 14, &AppDelegate::skipBreakReflection));
            const double g = 18 * m;
            const double B = std::min((J - 2 * g) / 3, 240 * m);
            const double x0 = (W - (2 * g + 3 * B)) / 2;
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
                const double bx = x0 + a * (B + g);
                add(endScreenButton(QString::fromUtf8(answers[a].title), frame(bx, H / 2 - 92 * m, B, 58 * m, H),
                                    EndScreenButtonStyle::secondary, 17, answers[a].action));
                EndScreenLabels::make(root, QString::fromUtf8(answers[a].caption),
                                      frame(bx, H / 2 - 134 * m, B, 34 * m, H),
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
