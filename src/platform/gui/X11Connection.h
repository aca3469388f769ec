#pragma once

// The application's connection to the X server, for the few things written to
// it directly. Only for this folder's X11 helpers, built with xcb.
#if defined(QUILLFEN_HAVE_XCB)
#include <xcb/xcb.h>

namespace X11Connection
{

// The connection of the running application on the xcb platform, else null
// (the offscreen platform answers the native interface without one). Looked
// up once per application; main thread only.
xcb_connection_t *application();

} // namespace X11Connection
#endif
