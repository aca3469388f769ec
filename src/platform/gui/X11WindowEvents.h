#pragma once

class QWindow;

// What the X server reports back about our own windows.
namespace X11WindowEvents
{

// Stops the X server from sending us a PropertyNotify for every property
// the window changes, such as each step of an opacity fade; the compositor
// still sees them. Does nothing away from X11 or before the native window
// exists. Qt sets the event mask again when it changes the window's flags,
// so call it again after that. Returns whether the mask was changed.
bool ignorePropertyChanges(QWindow *window);

} // namespace X11WindowEvents
