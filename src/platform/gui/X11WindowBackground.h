#pragma once

#include <QSize>
#include <QSizeF>

#include <functional>

class QPainter;
class QWindow;

// A window's picture kept by the X server as the native window's background:
// the server paints it whenever the window shows, so the application holds
// no image of it. For translucent (32 bits deep) windows on X11.
namespace X11WindowBackground
{

// Draws a picture of the given size (in the window's own coordinates: the
// size the window has or is about to get) with `paint` in one pass, sends it
// a band of rows per request and makes it the window's background, shown at
// once when the window is mapped. False away from X11, for a window of another depth, or
// when the server cannot hold it; nothing changes then.
bool set(QWindow *window, QSize size, const std::function<void(QPainter &, QSizeF)> &paint);

// No background again: what the application paints into the window shows.
void clear(QWindow *window);

} // namespace X11WindowBackground
