#pragma once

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

} // namespace X11WindowOpacity
