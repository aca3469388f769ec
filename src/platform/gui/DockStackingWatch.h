#pragma once

#include <QWidget>

// Keeps windows above the desktop's docks and panels. Override-redirect
// windows stand where they were mapped; a panel that maps or raises itself
// later (as tint2 does when the screens change) lands on top of them. On X11
// the watch sees every top-level window that is mapped or restacked, and when
// it is a dock (_NET_WM_WINDOW_TYPE_DOCK) raises the kept windows again.
// Other windows (a lock screen, say) are left above. Elsewhere it does nothing.
namespace DockStackingWatch
{

// Kept above docks while it lives and shows; raised in the order given.
void keepAbove(QWidget *window);

// Whether the watch runs (an X11 display).
bool isWatching();

} // namespace DockStackingWatch
