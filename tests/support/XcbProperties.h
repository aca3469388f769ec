#pragma once

// Reading window properties with xcb, for the tests that look at a real X
// server. Only for tests built with xcb.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>

inline xcb_atom_t xcbAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// A CARDINAL property of one value, such as _NET_WM_PID.
inline std::optional<uint32_t> xcbCardinal(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<uint32_t> value;
    if (r && xcb_get_property_value_length(r) == 4)
        value = *static_cast<uint32_t *>(xcb_get_property_value(r));
    std::free(r);
    return value;
}
