/*
 * Clears the property-change bit from this client's own event mask on a window, leaving the rest
 * of the mask as Qt selected it.
 */
#include "platform/gui/X11WindowEvents.h"

#include <QGuiApplication>
#include <QWindow>

#if defined(QUILLFEN_HAVE_XCB) && QT_CONFIG(xcb)
#include "platform/gui/X11Connection.h"

#include <cstdlib>
#define QUILLFEN_X11 1
#endif

namespace X11WindowEvents
{

bool ignorePropertyChanges(QWindow *window)
{
#ifndef QUILLFEN_X11
    Q_UNUSED(window);
    return false;
#else
    if (!window || !window->handle())
        return false;
    xcb_connection_t *connection = X11Connection::application();
    if (!connection)
        return false;
    const auto id = xcb_window_t(window->winId());
    // Keep every other event Qt selected: read its mask, clear one bit.
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    if (!attributes)
        return false;
    // your_event_mask is the selection of this client only, so other clients such as the
    // compositor keep theirs.
    const uint32_t mask = attributes->your_event_mask & ~uint32_t(XCB_EVENT_MASK_PROPERTY_CHANGE);
    const bool changed = mask != attributes->your_event_mask;
    std::free(attributes);
    // Nothing is sent when the bit was already clear, so a repeated call costs one round trip and
    // returns false.
    if (changed) {
        xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    return changed;
#endif
}

} // namespace X11WindowEvents
