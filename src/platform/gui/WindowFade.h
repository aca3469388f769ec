#pragma once

#include <functional>

class QWidget;

// Animated window opacity. A window faded to 0 is hidden at the end of the
// fade when hideWhenClear is set, so an invisible overlay costs the window
// system and the compositor nothing; fading to above 0 shows it first.
namespace WindowFade {

void fade(QWidget *window, double to, double seconds, std::function<void()> finished = {},
          bool hideWhenClear = false);

// Sets the opacity at once (stopping a running fade); 0 with hideWhenClear
// hides the window.
void set(QWidget *window, double opacity, bool hideWhenClear = false);

// The opacity the window is heading for: the end of its running fade, else
// its current opacity (0 when hidden).
double target(const QWidget *window);

} // namespace WindowFade
