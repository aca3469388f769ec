#pragma once

#include <memory>
#include <optional>

class QWindow;

// A window's opacity written straight to the X server, the way Qt writes it
// but without Qt's own bookkeeping and signals: for the many small steps of
// a fade. Does nothing away from X11 or before the native window exists.
namespace X11WindowOpacity
{

// Queues the new opacity; answers whether it was written (else the caller
// goes through Qt).
bool write(QWindow *window, double opacity);

// Sends what was queued.
void flush();

// Steps fades on a thread of its own, through the application's connection
// (Xlib and xcb are thread-safe there), so a step costs the event loop no
// wake-up: the application's thread wakes at a fade's start and end only.
class Stepper
{
public:
    // The application's stepper; none away from X11.
    static Stepper *shared();
    ~Stepper();

    // Steps the window's opacity from `from` to `to` over the duration, one
    // step a period, until it is removed; the fade's end is the caller's.
    // False where the window has no native window yet.
    bool add(QWindow *window, double from, double to, int durationMs, int periodMs);
    // Stops stepping the window and gives the opacity last sent, if any step
    // was. Whatever the caller sends the server after this goes after the
    // last step.
    std::optional<double> remove(const QWindow *window);
    // Stops stepping every window; for the end of the application.
    void removeAll();

private:
    struct State;
    explicit Stepper(void *connection);
    std::unique_ptr<State> d;
};

} // namespace X11WindowOpacity
