#include "platform/gui/WindowFade.h"

#include "platform/gui/X11WindowOpacity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace
{

// The exact opacity last given, as the widget keeps its own in 1/255 steps.
const char *const opacityProperty = "quillfenFadeOpacity";

// Qt's Wayland windows take no opacity (the protocol has none) and answer
// every attempt with a warning. There a fade keeps its value to itself, its
// window shows whole while it is mapped, and nothing is stepped.
bool windowsTakeOpacity()
{
    static const bool take = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return take;
}

void setOpacity(QWidget *window, double opacity)
{
    window->setProperty(opacityProperty, opacity);
    if (!windowsTakeOpacity())
        return;
    // Steps may have gone past Qt, which skips a value it believes shown; else
    // Qt writes it, and once is enough for the compositor.
    const QWindow *handle = window->windowHandle();
    const bool qtSkips = handle && handle->opacity() == std::clamp(opacity, 0.0, 1.0);
    window->setWindowOpacity(opacity);
    if (qtSkips)
        X11WindowOpacity::write(window->windowHandle(), opacity);
}

// One step of a fade: straight to the window system where it can, as the
// exact value is kept only at the fade's end.
bool setStepOpacity(QWidget *window, double opacity)
{
    if (X11WindowOpacity::write(window->windowHandle(), opacity))
        return true;
    window->setWindowOpacity(opacity);
    return false;
}

struct Fade {
    QPointer<QWidget> window;
    double from = 0;
    double to = 0;
    // On the clock's nanoseconds: whole milliseconds would let a fade that
    // starts late in one end early in another, up to a millisecond short.
    qint64 start = 0;
    qint64 duration = 0;
    std::function<void()> finished;
    bool hideWhenClear = false;
    // What the last step showed.
    double shown = 0;
    // The native window the stepper thread steps, if it does, and its key
    // there (kept should the window go unannounced).
    QPointer<QWindow> stepped;
    const QWindow *stepperKey = nullptr;
};

// What a newer fade or set() takes over from.
struct TakenOver {
    std::function<void()> finished;
    std::optional<double> shown;
};

// The opacity shown now, exact when WindowFade set it.
double current(const QWidget *window)
{
    const QVariant exact = window->property(opacityProperty);
    if (!windowsTakeOpacity())
        return exact.isValid() ? exact.toDouble() : 1.0;
    const double shown = window->windowOpacity();
    if (exact.isValid() && std::abs(exact.toDouble() - shown) <= 1.0 / 255.0)
        return exact.toDouble();
    return shown;
}

void end(const Fade &fade)
{
    if (fade.window && fade.to <= 0 && fade.hideWhenClear)
        fade.window->hide();
    if (fade.finished)
        fade.finished();
}

// One timer steps every running fade. It wakes a step after the last step,
// or at the end of the fade that ends first (rounded up to the timer's whole
// milliseconds), so that every fade lasts at least its duration. It repeats,
// so a run of whole steps does not set it anew each time.
class FadeClock : public QObject
{
public:
    explicit FadeClock(QObject *parent) : QObject(parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &FadeClock::step);
        m_clock.start();
        // Nothing is stepped on a connection that closes.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [] {
            if (X11WindowOpacity::Stepper *stepper = X11WindowOpacity::Stepper::shared())
                stepper->removeAll();
        });
    }

    static FadeClock &shared()
    {
        static QPointer<FadeClock> clock;
        if (!clock)
            clock = new FadeClock(QCoreApplication::instance());
        return *clock;
    }

    qint64 now() const { return m_clock.nsecsElapsed(); }
    bool isFading(const QWidget *window) { return window && FadeClock::shared().running(window); }

    bool isStepping() const { return m_timer.isActive(); }

    void add(Fade fade)
    {
        QWindow *handle = fade.window->windowHandle();
        X11WindowOpacity::Stepper *stepper = X11WindowOpacity::Stepper::shared();
        if (stepper && handle &&
            stepper->add(handle, fade.from, fade.to, int(fade.duration / 1'000'000),
                         WindowFade::stepMilliseconds(fade.duration / 1'000'000))) {
            fade.stepped = handle;
            fade.stepperKey = handle;
            handle->installEventFilter(this);
        }
        m_fades.push_back(std::move(fade));
        schedule(now());
    }

    // Removes the window's running fade and gives back what was to run at its
    // end and what it showed last.
    TakenOver takeOver(const QWidget *window)
    {
        TakenOver taken;
        const auto it =
            std::find_if(m_fades.begin(), m_fades.end(), [window](const Fade &f) { return f.window == window; });
        if (it == m_fades.end())
            return taken;
        taken.finished = std::move(it->finished);
        taken.shown = it->shown;
        if (const std::optional<double> sent = unstep(*it))
            taken.shown = sent;
        m_fades.erase(it);
        if (m_fades.empty())
            m_timer.stop();
        return taken;
    }

    const Fade *running(const QWidget *window) const
    {
        for (const Fade &f : m_fades) {
            if (f.window == window)
                return &f;
        }
        return nullptr;
    }

protected:
    // A native window about to go: the thread must not step its id, which
    // the server may give to another window.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            for (Fade &fade : m_fades) {
                if (fade.stepped == watched) {
                    if (const std::optional<double> sent = unstep(fade))
                        fade.shown = *sent;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Takes the fade off the stepper thread; gives what it showed last.
    std::optional<double> unstep(Fade &fade)
    {
        const QWindow *key = std::exchange(fade.stepperKey, nullptr);
        if (!key)
            return std::nullopt;
        if (QWindow *handle = fade.stepped)
            handle->removeEventFilter(this);
        fade.stepped = nullptr;
        X11WindowOpacity::Stepper *stepper = X11WindowOpacity::Stepper::shared();
        return stepper ? stepper->remove(key) : std::nullopt;
    }

    void step()
    {
        const qint64 t = now();
        std::vector<Fade> ended;
        bool written = false;
        for (auto it = m_fades.begin(); it != m_fades.end();) {
            if (!it->window) {
                unstep(*it);
                it = m_fades.erase(it);
                continue;
            }
            const qint64 elapsed = t - it->start;
            if (elapsed >= it->duration) {
                unstep(*it);
                setOpacity(it->window, it->to);
                ended.push_back(std::move(*it));
                it = m_fades.erase(it);
                continue;
            }
            // Only the end of a fade needs its exact value kept: target()
            // answers from the running fade until then.
            if (!it->stepperKey && windowsTakeOpacity()) {
                it->shown = it->from + (it->to - it->from) * double(elapsed) / double(it->duration);
                written |= setStepOpacity(it->window, it->shown);
            }
            ++it;
        }
        // All windows' steps in one message to the server.
        if (written || !ended.empty())
            X11WindowOpacity::flush();
        schedule(t);
        // Last: what runs at the end may start new fades.
        for (const Fade &fade : ended)
            end(fade);
    }

    void schedule(qint64 t)
    {
        if (m_fades.empty()) {
            m_timer.stop();
            return;
        }
        // The thread steps what it can; this clock wakes for the others'
        // steps and for every fade's end.
        qint64 next = std::numeric_limits<int>::max();
        for (const Fade &f : m_fades) {
            if (!f.stepperKey && windowsTakeOpacity())
                next = std::min<qint64>(next, WindowFade::stepMilliseconds(f.duration / 1'000'000));
        }
        for (const Fade &f : m_fades) {
            const qint64 left = std::max<qint64>(0, f.start + f.duration - t);
            next = std::min(next, (left + 999'999) / 1'000'000);
        }
        if (!m_timer.isActive() || m_timer.interval() != int(next))
            m_timer.start(int(next));
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<Fade> m_fades;
};

} // namespace

namespace WindowFade
{

void set(QWidget *window, double opacity, bool hideWhenClear)
{
    if (!window)
        return;
    const std::function<void()> interrupted = FadeClock::shared().takeOver(window).finished;
    setOpacity(window, opacity);
    if (opacity <= 0 && hideWhenClear)
        window->hide();
    else if (opacity > 0 && !window->isVisible())
        window->show();
    if (interrupted)
        interrupted();
}

void fade(QWidget *window, double to, double seconds, std::function<void()> finished, bool hideWhenClear)
{
    if (!window)
        return;
    FadeClock &clock = FadeClock::shared();
    // The last fade started decides where the window ends.
    const TakenOver taken = clock.takeOver(window);
    const std::function<void()> &interrupted = taken.finished;
    if (to > 0 && !window->isVisible()) {
        setOpacity(window, 0);
        window->show();
    }
    Fade fade;
    fade.window = window;
    fade.from = !window->isVisible() ? 0.0 : taken.shown ? *taken.shown : current(window);
    fade.shown = fade.from;
    fade.to = to;
    fade.start = clock.now();
    fade.duration = std::max<qint64>(0, std::llround(seconds * 1000)) * 1'000'000;
    fade.finished = std::move(finished);
    fade.hideWhenClear = hideWhenClear;
    if (fade.duration == 0) {
        setOpacity(window, to);
        end(fade);
    } else {
        clock.add(std::move(fade));
    }
    if (interrupted)
        interrupted();
}

double opacity(const QWidget *window)
{
    if (!window || !window->isVisible())
        return 0;
    return current(window);
}

double target(const QWidget *window)
{
    if (!window)
        return 0;
    if (const Fade *fade = FadeClock::shared().running(window))
        return fade->to;
    return window->isVisible() ? current(window) : 0.0;
}

bool isFading(const QWidget *window)
{
    return window && FadeClock::shared().running(window);
}

bool isStepping()
{
    return FadeClock::shared().isStepping();
}

} // namespace WindowFade
