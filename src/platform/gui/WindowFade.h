#pragma once

#include <QtGlobal>

#include <algorithm>
#include <functional>

class QWidget;

// Animated window opacity. Every running fade steps on one shared clock, a
// coarse step at a time, so all screens change together in one wake-up and the
// clock stops the moment no fade runs. A window faded to 0 is hidden at the
// end of the fade when hideWhenClear is set, so an invisible overlay costs the
// window system and the compositor nothing; fading to above 0 shows it first.
namespace WindowFade
{

// The step of a fade of that length: eight steps to a fade, none shorter
// than 50 ms nor longer than 100 ms. Finer steps cost the compositor a full
// repaint of the window each without looking smoother; a short fade keeps
// six steps or more.
constexpr int stepMilliseconds(qint64 durationMilliseconds)
{
    return int(std::clamp<qint64>(durationMilliseconds / 8, 50, 100));
}

// `finished` runs when the fade has reached its end or when a newer fade or
// set() on the same window takes over before that (its opacity then stays
// with the newer one).
void fade(QWidget *window, double to, double seconds, std::function<void()> finished = {}, bool hideWhenClear = false);

// Sets the opacity at once (ending a running fade); 0 with hideWhenClear
// hides the window.
void set(QWidget *window, double opacity, bool hideWhenClear = false);

// The opacity the window shows now (0 when hidden).
double opacity(const QWidget *window);

// The opacity the window is heading for: the end of its running fade, else
// its current opacity (0 when hidden).
double target(const QWidget *window);

// Whether a fade of the window is under way.
bool isFading(const QWidget *window);

// Whether the shared clock runs (some fade is under way).
bool isStepping();

} // namespace WindowFade
