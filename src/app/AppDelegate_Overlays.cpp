/*
 * Builds and drives the overlay windows, one set per screen with the primary screen first: a
 * full-screen gradient window and a small countdown pill near the bottom edge. During the pulse
 * phase, clear gradients are mapped early. Each blink then runs a fade-in, a hold and a fade-out,
 * or the gradients turn solid. Outside the pulse they are unmapped again, and whenever a gradient
 * gets mapped, the pills that are showing are raised back above it. Rebuilding throws away every
 * window and creates fresh ones, and a delayed single-shot timer then drops unused GUI caches and
 * returns freed memory.
 */
#include "app/AppDelegate.h"

#include "app/CountdownPillView.h"
#include "app/EdgeGradientView.h"
#include "app/EndScreenLabels.h"
#include "core/CountdownPulseSchedule.h"
#include "platform/FreeMemory.h"
#include "platform/gui/DockStackingWatch.h"
#include "platform/gui/GuiCaches.h"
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

// Every gradient and pill window is built here with the shared flags. The translucent background
// and show-without-activating keep a newly shown overlay from taking focus away from the user's
// window.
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

// True only while the content view is an EdgeGradientView; a break screen put into the window
// makes it false.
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

// The primary screen comes first, then the rest in Qt's order with no duplicate. Index 0 of the
// window lists is treated as the primary screen elsewhere.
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
    // The pill is centred horizontally and sits 40 px above the bottom edge. For example, a
    // 1920×1080 frame at the origin with a 200×50 pill gives x = 860 and y = 1080 − 40 − 50 = 990.
    for (QScreen *screen : orderedScreens()) {
        const QRect frame = screen->geometry();

        KeyableWindow *overlay = makeOverlayWindow(screen, frame);
        EdgeGradientView::putInto(overlay);
        m_views.overlayWindows.append(overlay);

        const QSize pillSize = CountdownPillView::size;
        const QRect pillFrame(frame.x() + (frame.width() - pillSize.width()) / 2,
                              frame.y() + frame.height() - 40 - pillSize.height(), pillSize.width(), pillSize.height());
        KeyableWindow *pill = makeOverlayWindow(screen, pillFrame);
        auto *pillView = new CountdownPillView;
        pill->setContentView(pillView);
        // Pills start fully transparent and only fade in during the pulse phase.
        WindowFade::set(pill, 0, true);
        m_views.countdownWindows.append(pill);
        m_views.countdownLabels.append(pillView->label());
    }
}

void AppDelegate::rebuildOverlayWindows()
{
    // Windows are hidden, closed and deleted later rather than at once, because they may still be
    // in use by the event loop. Every list is cleared, including the labels and buttons that lived
    // in break screens inside the old windows, so no pointer outlives them.
    discardPreparedSuggestionScreens();
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows)) {
        window->hide();
        window->close();
        window->deleteLater();
    }
    for (QWidget *window : std::as_const(m_views.countdownWindows)) {
        window->hide();
        window->close();
        window->deleteLater();
    }
    m_views.overlayWindows.clear();
    m_views.countdownWindows.clear();
    m_views.countdownLabels.clear();
    m_views.breakCountdownLabels.clear();
    m_views.readyStartNextButtons.clear();
    setupWindows();
    releaseClosedScreensMemory();
}

void AppDelegate::bringPrimaryOverlayForward()
{
    // The primary window is activated only if it was really ordered front. The other screens'
    // windows are ordered front without taking activation.
    if (m_views.overlayWindows.isEmpty())
        return;
    // An invisible gradient is left hidden: ordering it front would show nothing.
    auto orderFront = [](KeyableWindow *window) {
        // A gradient whose fade target is 0 or below stays hidden, and the lambda reports that
        // nothing was shown.
        if (showsGradient(window) && WindowFade::target(window) <= 0)
            return false;
        window->show();
        window->raise();
        return true;
    };
    KeyableWindow *primary = m_views.overlayWindows.first();
    if (orderFront(primary))
        primary->activateWindow();
    for (qsizetype i = 1; i < m_views.overlayWindows.size(); ++i)
        orderFront(m_views.overlayWindows.at(i));
}

void AppDelegate::showCountdownPills()
{
    // Only pills not already heading to full opacity get a fade, so repeated ticks do not restart
    // the 0.2 s fade-in.
    for (QWidget *pill : std::as_const(m_views.countdownWindows)) {
        if (WindowFade::target(pill) < 1) {
            WindowFade::fade(pill, 1, 0.2);
            pill->raise();
        }
    }
}

void AppDelegate::updateCountdownLabels()
{
    const QString text = CountdownPulseSchedule::countdownLabelText(state().remainingSeconds);
    for (QLabel *label : std::as_const(m_views.countdownLabels))
        EndScreenLabels::setCountdownText(label, text);
}

void AppDelegate::makeSolid()
{
    // The cycle is marked solid first. Pending blink hold callbacks check isSolid and then leave
    // the windows lit instead of fading them out.
    m_cycle.setSolid(true);
    const double solidIntensity = EdgeGradientView::solidIntensity();
    const QColor color = Settings::shared().gradientColor();
    bool mapped = false;
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows)) {
        auto *view = qobject_cast<EdgeGradientView *>(window->contentView());
        if (!view)
            continue;
        view->setAppearance(solidIntensity, color, solidIntensity);
        // Visibility is read before the fade, which may map the window, so that a window that was
        // hidden sets mapped and the pills are raised above it.
        mapped |= !window->isVisible();
        WindowFade::fade(window, view->windowOpacityForIntensity(), 0.3);
    }
    if (mapped)
        raiseShownPills(m_views.countdownWindows);
}

void AppDelegate::triggerBlink(int remainingSeconds, int totalSeconds)
{
    // A blink window of zero or fewer seconds leaves the gradients as they are.
    if (totalSeconds <= 0)
        return;
    const double peak =
        CountdownPulseSchedule::blinkPeakIntensity(remainingSeconds, totalSeconds, Settings::shared().intensityScale());
    const CountdownPulseSchedule::BlinkDurations durations =
        CountdownPulseSchedule::blinkDurations(remainingSeconds, Settings::shared().blinkDurationScale());
    const QColor color = Settings::shared().gradientColor();
    const double solidIntensity = EdgeGradientView::solidIntensity();

    bool mapped = false;
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows)) {
        auto *view = qobject_cast<EdgeGradientView *>(window->contentView());
        if (!view)
            continue;
        view->setAppearance(peak, color, solidIntensity);
        mapped |= !window->isVisible();
        // Guarded pointers, because the delegate, the window or the view may be gone by the time
        // the fade or the hold timer fires.
        QPointer<AppDelegate> self(this);
        QPointer<KeyableWindow> target(window);
        QPointer<EdgeGradientView> lit(view);
        // Also when a newer fade takes over the fade-in: the hold and the
        // fade-out follow all the same.
        WindowFade::fade(window, view->windowOpacityForIntensity(), durations.fadeIn, [self, target, lit, durations] {
            if (!target)
                return;
            // The hold timer uses the window as its context, so destroying the window cancels it.
            // The hold is given in seconds; for example, 0.25 becomes 250 ms.
            QTimer::singleShot(int(durations.hold * 1000), target, [self, target, lit, durations] {
                // The solid phase stays lit, and a screen put into the window
                // meanwhile stays shown.
                if (!self || !lit || target->contentView() != lit || self->state().isSolid)
                    return;
                // After the fade-out, the window is unmapped only if the pulse phase is over and
                // it is still fully clear.
                WindowFade::fade(target, 0, durations.fadeOut, [self, target] {
                    if (self && target)
                        self->hideClearGradientOutsidePulse(target);
                });
            });
        });
    }
    if (mapped)
        raiseShownPills(m_views.countdownWindows);
}

void AppDelegate::mapClearGradientsForPulse()
{
    // Mapped clear from the pulse phase's first tick, so that no blink's first
    // frame waits for a window to be mapped and its picture painted.
    bool mapped = false;
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows)) {
        // Skips windows holding a break screen and gradients that are already mapped.
        if (!showsGradient(window) || window->isVisible())
            continue;
        // Opacity is set to 0 before show(), so mapping the window makes nothing appear on screen.
        WindowFade::set(window, 0);
        window->show();
        mapped = true;
    }
    if (mapped)
        raiseShownPills(m_views.countdownWindows);
}

void AppDelegate::hideClearGradientOutsidePulse(KeyableWindow *window)
{
    // Through the pulse phase a clear gradient stays mapped, so that the next
    // blink finds its picture painted.
    if (state().currentMode == TallywickMode::work &&
        CountdownPulseSchedule::isInCountdownPhase(state().remainingSeconds, state().countdownDuration,
                                                   state().activeWorkTimerDuration))
        return;
    // Only a gradient that is both heading to 0 and already at 0 is hidden, so a window in the
    // middle of a blink's fade-in stays mapped.
    if (qobject_cast<EdgeGradientView *>(window->contentView()) && window->isVisible() &&
        WindowFade::target(window) <= 0 && WindowFade::opacity(window) <= 0)
        window->hide();
}

void AppDelegate::hideClearGradientsOutsidePulse()
{
    for (KeyableWindow *window : std::as_const(m_views.overlayWindows))
        hideClearGradientOutsidePulse(window);
}

void AppDelegate::releaseClosedScreensMemory()
{
    // The old contents go at their deferred deletion; a moment later every
    // screen closed meanwhile is gone, and with it the last user of the
    // fonts and pictures that only the screens need.
    if (!m_closedScreensRelease) {
        // One shared timer, restarted on each call, so a burst of closes drops the caches only
        // once, 1 s after the last close.
        m_closedScreensRelease = new QTimer(this);
        m_closedScreensRelease->setSingleShot(true);
        m_closedScreensRelease->setInterval(1000);
        connect(m_closedScreensRelease, &QTimer::timeout, this, [] {
            GuiCaches::dropUnused();
            FreeMemory::returnToSystem();
        });
    }
    m_closedScreensRelease->start();
}
