#include "platform/gui/X11WindowOpacity.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(QUILLFEN_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define QUILLFEN_X11 1
#endif

namespace X11WindowOpacity
{

#ifdef QUILLFEN_X11
namespace
{

// Looked up once per application: a fade asks at every step.
xcb_connection_t *connection()
{
    static const QGuiApplication *app = nullptr;
    static xcb_connection_t *c = nullptr;
    if (app != qGuiApp) {
        app = qGuiApp;
        c = nullptr;
        if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
                c = x11->connection();
        }
    }
    return c;
}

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
    xcb_connection_t *c = connection();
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
    if (xcb_connection_t *c = connection())
        xcb_flush(c);
#endif
}

} // namespace X11WindowOpacity
