#include "platform/gui/X11WindowOpacity.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#if defined(QUILLFEN_HAVE_XCB) && QT_CONFIG(xcb)
#include "platform/gui/X11Connection.h"
#define QUILLFEN_X11 1
#endif

namespace X11WindowOpacity
{

#ifdef QUILLFEN_X11
namespace
{

xcb_atom_t opacityAtom(xcb_connection_t *c)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        const char *name = "_NET_WM_WINDOW_OPACITY";
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (reply)
            atom = reply->atom;
        std::free(reply);
    }
    return atom;
}

} // namespace
#endif

bool write(QWindow *window, double opacity)
{
#ifndef QUILLFEN_X11
    Q_UNUSED(window);
    Q_UNUSED(opacity);
    return false;
#else
    if (!window || !window->handle())
        return false;
    xcb_connection_t *c = X11Connection::application();
    if (!c)
        return false;
    const xcb_atom_t atom = opacityAtom(c);
    if (atom == XCB_ATOM_NONE)
        return false;
    // Qt's own encoding of the value, so a fade ends where Qt would put it.
    const auto value = uint32_t(std::llround(std::clamp(opacity, 0.0, 1.0) * 0xffffffffu));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom, XCB_ATOM_CARDINAL, 32, 1,
                        &value);
    return true;
#endif
}

void flush()
{
#ifdef QUILLFEN_X11
    if (xcb_connection_t *c = X11Connection::application())
        xcb_flush(c);
#endif
}

#ifdef QUILLFEN_X11
struct Stepper::State {
    using Clock = std::chrono::steady_clock;
    struct Run {
        const QWindow *key = nullptr;
        xcb_window_t window = 0;
        double from = 0;
        double to = 0;
        Clock::time_point start;
        Clock::duration duration{};
        Clock::duration period{};
        // When its next step is due.
        Clock::time_point next;
        std::optional<double> sent;

        // A step at or past the end is the caller's.
        bool hasStepsLeft() const { return next - start < duration; }
    };

    // Steps due this close together go in one wake-up and one message, so
    // that fades started together on several screens stay together.
    static constexpr Clock::duration together = std::chrono::milliseconds(10);

    xcb_connection_t *c = nullptr;
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Run> runs;
    // Counts the runs added, so that only an addition (or the end) wakes an
    // idle thread: a removal needs only the lock.
    quint64 added = 0;
    bool quit = false;
    std::thread thread;

    // The first step due, if any run has one left.
    std::optional<Clock::time_point> nextStep() const
    {
        std::optional<Clock::time_point> first;
        for (const Run &run : runs) {
            if (run.hasStepsLeft() && (!first || run.next < *first))
                first = run.next;
        }
        return first;
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // Idle once every run has had its last step, not only once the
            // runs are removed: the caller writes each fade's end itself.
            const std::optional<Clock::time_point> due = nextStep();
            if (!due) {
                const quint64 seen = added;
                wake.wait(lock, [this, seen] { return quit || added != seen; });
                if (quit)
                    return;
                continue;
            }
            // A plain sleep: a change meanwhile waits for the step, and a
            // removal needs only the lock.
            lock.unlock();
            const auto sinceEpoch = due->time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
            const timespec until{
                time_t(seconds.count()),
                long(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count())};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
            lock.lock();
            if (quit)
                return;
            const Clock::time_point now = Clock::now();
            bool sent = false;
            for (Run &run : runs) {
                if (!run.hasStepsLeft() || run.next > now + together)
                    continue;
                const Clock::duration elapsed = now - run.start;
                run.next += run.period;
                // After a stall, on from now rather than in a burst.
                if (run.next <= now)
                    run.next = now + run.period;
                if (elapsed >= run.duration)
                    continue;
                const double shown = run.from + (run.to - run.from) * std::chrono::duration<double>(elapsed) /
                                                    std::chrono::duration<double>(run.duration);
                const auto value = uint32_t(std::llround(std::clamp(shown, 0.0, 1.0) * 0xffffffffu));
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, run.window, atom, XCB_ATOM_CARDINAL, 32, 1, &value);
                run.sent = shown;
                sent = true;
            }
            // Sent with the lock held, so that what the caller sends after a
            // removal follows it on the connection.
            if (sent)
                xcb_flush(c);
        }
    }
};

Stepper::Stepper(void *connection) : d(std::make_unique<State>())
{
    d->c = static_cast<xcb_connection_t *>(connection);
    d->atom = opacityAtom(d->c);
}

Stepper::~Stepper()
{
    {
        std::lock_guard lock(d->mutex);
        d->quit = true;
    }
    d->wake.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

Stepper *Stepper::shared()
{
    static std::unique_ptr<Stepper> stepper;
    static const void *madeFor = nullptr;
    xcb_connection_t *c = X11Connection::application();
    if (madeFor != c) {
        // A new application has a new connection; the old one's is gone.
        stepper.reset(c && opacityAtom(c) != XCB_ATOM_NONE ? new Stepper(c) : nullptr);
        madeFor = c;
    }
    return stepper.get();
}

bool Stepper::add(QWindow *window, double from, double to, int durationMs, int periodMs)
{
    if (!window || !window->handle())
        return false;
    State::Run run;
    run.key = window;
    run.window = xcb_window_t(window->winId());
    run.from = from;
    run.to = to;
    run.start = State::Clock::now();
    run.duration = std::chrono::milliseconds(durationMs);
    run.period = std::chrono::milliseconds(std::max(periodMs, 1));
    run.next = run.start + run.period;
    {
        std::lock_guard lock(d->mutex);
        d->runs.erase(
            std::remove_if(d->runs.begin(), d->runs.end(), [window](const State::Run &r) { return r.key == window; }),
            d->runs.end());
        d->runs.push_back(run);
        ++d->added;
        if (!d->thread.joinable())
            d->thread = std::thread([this] { d->loop(); });
    }
    d->wake.notify_all();
    return true;
}

std::optional<double> Stepper::remove(const QWindow *window)
{
    std::optional<double> sent;
    {
        std::lock_guard lock(d->mutex);
        const auto it =
            std::find_if(d->runs.begin(), d->runs.end(), [window](const State::Run &r) { return r.key == window; });
        if (it == d->runs.end())
            return sent;
        sent = it->sent;
        d->runs.erase(it);
    }
    return sent;
}

void Stepper::removeAll()
{
    {
        std::lock_guard lock(d->mutex);
        d->runs.clear();
    }
    d->wake.notify_all();
}
#else
struct Stepper::State {
};

Stepper::Stepper(void *) {}
Stepper::~Stepper() = default;

Stepper *Stepper::shared()
{
    return nullptr;
}

bool Stepper::add(QWindow *, double, double, int, int)
{
    return false;
}

std::optional<double> Stepper::remove(const QWindow *)
{
    return std::nullopt;
}

void Stepper::removeAll() {}
#endif

} // namespace X11WindowOpacity
