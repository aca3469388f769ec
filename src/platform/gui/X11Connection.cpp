/*
 * Caches the running application's xcb connection, found through Qt's native X11 interface.
 */
#include "platform/gui/X11Connection.h"

#include <QGuiApplication>

#if defined(QUILLFEN_HAVE_XCB)
namespace X11Connection
{

xcb_connection_t *application()
{
    static const QGuiApplication *app = nullptr;
    static xcb_connection_t *c = nullptr;
    // Compared by pointer, so a new application object, or none, forces a fresh lookup and drops
    // the old connection.
    if (app != qGuiApp) {
        app = qGuiApp;
        c = nullptr;
#if QT_CONFIG(xcb)
        if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
                c = x11->connection();
        }
#endif
    }
    return c;
}

} // namespace X11Connection
#endif
