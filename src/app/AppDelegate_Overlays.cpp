#include "app/AppDelegate.h"

#include "app/CountdownPillView.h"
#include "app/EdgeGradientView.h"
#include "app/EndScreenLabels.h"
#include "core/CountdownPulseSchedule.h"
#include "platform/gui/DockStackingWatch.h"
#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace
{

// Above everything, never in the task bar, never taking the mouse or the
// keyboard while the gradient shows.
constexpr Qt::WindowFlags overlayFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint |
                                         Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;

KeyableWindow *makeOverlayWindow(QScreen *screen, const QRect &frame)
{
    auto *window = new KeyableWindow(nullptr, overlayFlags);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowTitle(QStringLiteral("Quillfen"));
    window->placeOnScreen(screen, frame);
    window->ignorePropertyChanges();
    // A panel that restarts after a display change maps itself on top.
    DockStackingWatch::keepAbove(window);
    return window;
}

bool showsGradient(const KeyableWindow *window)
{
    return qobject_cast<EdgeGradientView *>(window->contentView()) != nullptr;
}

// A gradient window that shows is mapped on top; the pills stay above it.
void raiseShownPills(const QList<QWidget *> &pills)
{
    for (QWidget *pill : pills) {
        if (pill->isVisible())
            pill->raise();
    }
}

} // namespace

QList<QScreen *> AppDelegate::orderedScreens()
{
    QList<QScreen *> screens;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens.append(primary);
    for (QScreen *screen : QGuiApplication::screens()) {
        if (!screens.contains(screen))
            screens.append(screen);
    }
    return screens;
}

void AppDelegate::setupWindows()
{
    for (QScreen *screen : orderedScreens()) {
        const QRect frame = screen->geometry();

        KeyableWindow *overlay = makeOverlayWindow(screen, frame);
        EdgeGradientView::putInto(overlay);
        overlayWindows.append(overlay);

        const QSize pillSize = CountdownPillView::size;
        const QRect pillFrame(frame.x() + (frame.width() - pillSize.width()) / 2,
                              frame.y() + frame.height() - 40 - pillSize.height(), pillSize.width(), pillSize.height());
        KeyableWindow *pill = makeOverlayWindow(screen, pillFrame);
        auto *pillView = new CountdownPillView;
        pill->setContentView(pillView);
        WindowFade::set(pill, 0, true);
        countdownWindows.append(pill);
        countdownLabels.append(pillView->label());
    }
}

void AppDelegate::rebuildOverlayWindows()
{
    for (KeyableWindow *window : std::as_const(overlayWindows)) {
        window->hide();
        window->close();
        window->deleteLater();
    }
    for (QWidget *window : std::as_const(countdownWindows)) {
        window->hide();
        window->close();
        window->deleteLater();
    }
    overlayWindows.clear();
    countdownWindows.clear();
    countdownLabels.clear();
    breakCountdownLabels.clear();
    readyStartNextButtons.clear();
    setupWindows();
}

void AppDelegate::bringPrimaryOverlayForward()
{
    if (overlayWindows.isEmpty())
        return;
    // An invisible gradient is left hidden: ordering it front would show nothing.
    auto orderFront = [](KeyableWindow *window) {
        if (showsGradient(window) && WindowFade::target(window) <= 0)
            return false;
        window->show();
        window->raise();
        return true;
    };
    KeyableWindow *primary = overlayWindows.first();
    if (orderFront(primary))
        primary->activateWindow();
    for (qsizetype i = 1; i < overlayWindows.size(); ++i)
        orderFront(overlayWindows.at(i));
}

void AppDelegate::showCountdownPills()
{
    for (QWidget *pill : std::as_const(countdownWindows)) {
        if (WindowFade::target(pill) < 1) {
            WindowFade::fade(pill, 1, 0.2);
            pill->raise();
        }
    }
}

void AppDelegate::updateCountdownLabels()
{
    const QString text = QStringLiteral("00:%1").arg(std::max(remainingSeconds, 0), 2, 10, QLatin1Char('0'));
    for (QLabel *label : std::as_const(countdownLabels))
        EndScreenLabels::setCountdownText(label, text);
}

void AppDelegate::makeSolid()
{
    isSolid = true;
    const double solidIntensity = EdgeGradientView::solidIntensity();
    const QColor color = Settings::shared().gradientColor();
    bool mapped = false;
    for (KeyableWindow *window : std::as_const(overlayWindows)) {
        auto *view = qobject_cast<EdgeGradientView *>(window->contentView());
        if (!view)
            continue;
        view->setAppearance(solidIntensity, color, solidIntensity);
        mapped |= !window->isVisible();
        WindowFade::fade(window, view->windowOpacityForIntensity(), 0.3);
    }
    if (mapped)
        raiseShownPills(countdownWindows);
}

void AppDelegate::triggerBlink(int remainingSeconds, int totalSeconds)
{
    if (totalSeconds <= 0)
        return;
    const double progress = double(totalSeconds - remainingSeconds) / double(totalSeconds);
    double base = 0.15 + 0.6 * progress;
    if (progress <= 0)
        base = 0.15;
    else if (progress > 1)
        base = 0.75;
    const double peak = std::min(base * Settings::shared().intensityScale(), 1.0);
    const CountdownPulseSchedule::BlinkDurations durations =
        CountdownPulseSchedule::blinkDurations(remainingSeconds, Settings::shared().blinkDurationScale());
    const QColor color = Settings::shared().gradientColor();
    const double solidIntensity = EdgeGradientView::solidIntensity();

    bool mapped = false;
    for (KeyableWindow *window : std::as_const(overlayWindows)) {
        auto *view = qobject_cast<EdgeGradientView *>(window->contentView());
        if (!view)
            continue;
        view->setAppearance(peak, color, solidIntensity);
        mapped |= !window->isVisible();
        QPointer<AppDelegate> self(this);
        QPointer<KeyableWindow> target(window);
        QPointer<EdgeGradientView> lit(view);
        // Also when a newer fade takes over the fade-in: the hold and the
        // fade-out follow all the same.
        WindowFade::fade(window, view->windowOpacityForIntensity(), durations.fadeIn, [self, target, lit, durations] {
            if (!target)
                return;
            QTimer::singleShot(int(durations.hold * 1000), target, [self, target, lit, durations] {
                // The solid phase stays lit, and a screen put into the window
                // meanwhile stays shown.
                if (!self || !lit || target->contentView() != lit || self->isSolid)
                    return;
                WindowFade::fade(target, 0, durations.fadeOut, [self, target] {
                    if (self && target)
                        self->hideClearGradientOutsidePulse(target);
                });
            });
        });
    }
    if (mapped)
        raiseShownPills(countdownWindows);
}

void AppDelegate::mapClearGradientsForPulse()
{
    // Mapped clear from the pulse phase's first tick, so that no blink's first
    // frame waits for a window to be mapped and its picture painted.
    bool mapped = false;
    for (KeyableWindow *window : std::as_const(overlayWindows)) {
        if (!showsGradient(window) || window->isVisible())
            continue;
        WindowFade::set(window, 0);
        window->show();
        mapped = true;
    }
    if (mapped)
        raiseShownPills(countdownWindows);
}

void AppDelegate::hideClearGradientOutsidePulse(KeyableWindow *window)
{
    // Through the pulse phase a clear gradient stays mapped, so that the next
    // blink finds its picture painted.
    if (currentMode == TallywickMode::work &&
        CountdownPulseSchedule::isInCountdownPhase(remainingSeconds, countdownDuration, activeWorkTimerDuration))
        return;
    if (qobject_cast<EdgeGradientView *>(window->contentView()) && window->isVisible() &&
        WindowFade::target(window) <= 0 && window->windowOpacity() <= 0)
        window->hide();
}

void AppDelegate::hideClearGradientsOutsidePulse()
{
    for (KeyableWindow *window : std::as_const(overlayWindows))
        hideClearGradientOutsidePulse(window);
}
