#include "platform/gui/X11WindowBackground.h"

#include <QImage>
#include <QPainter>
#include <QSysInfo>
#include <QWindow>

#if defined(QUILLFEN_HAVE_XCB) && QT_CONFIG(xcb)
#include "platform/gui/X11Connection.h"

#include <algorithm>
#include <cstdlib>

#include <sys/mman.h>
#define QUILLFEN_X11 1
#endif

namespace X11WindowBackground
{

#ifdef QUILLFEN_X11
namespace
{

// Whether a depth-32 Z pixmap of the server is, row by row, QImage's
// premultiplied ARGB32 in this process's memory.
bool serverTakesOurPixels(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const bool serverLittle = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (serverLittle != (QSysInfo::ByteOrder == QSysInfo::LittleEndian))
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == 32)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    return false;
}

} // namespace
#endif

bool set(QWindow *window, QSize size, const std::function<void(QPainter &, QSizeF)> &paint)
{
#ifndef QUILLFEN_X11
    Q_UNUSED(window);
    Q_UNUSED(size);
    Q_UNUSED(paint);
    return false;
#else
    if (!window || !window->handle() || size.isEmpty())
        return false;
    xcb_connection_t *c = X11Connection::application();
    if (!c || !serverTakesOurPixels(c))
        return false;
    const auto id = xcb_window_t(window->winId());
    // The server may not have the window's size yet: a hidden window gets it
    // when it is shown.
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    const bool deep = geometry && geometry->depth == 32;
    std::free(geometry);
    const qreal ratio = window->devicePixelRatio();
    const int width = qRound(size.width() * ratio);
    const int height = qRound(size.height() * ratio);
    if (!deep || width > 0x7fff || height > 0x7fff)
        return false;

    // Requests small enough for the server, a band of rows each.
    const size_t rowBytes = size_t(width) * 4;
    const size_t requestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    const size_t bandBytes = std::min<size_t>(256 * 1024, requestBytes > 64 ? requestBytes - 64 : 0);
    const int rows = std::min(height, int(bandBytes / rowBytes));
    if (rows < 1)
        return false;

    // Drawn in one pass, as the window would be, into memory of its own that
    // goes back to the system as soon as it is sent: fresh pages are clear,
    // and those the picture leaves clear are never even taken.
    const size_t bytes = rowBytes * size_t(height);
    void *pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED)
        return false;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t *error =
            xcb_request_check(c, xcb_create_pixmap_checked(c, 32, pixmap, id, uint16_t(width), uint16_t(height)))) {
        // Most likely out of memory on the server: the window paints itself.
        std::free(error);
        ::munmap(pixels, bytes);
        return false;
    }
    {
        QImage picture(static_cast<uchar *>(pixels), width, height, qsizetype(rowBytes),
                       QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        QPainter painter(&picture);
        paint(painter, QSizeF(size));
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    for (int y = 0; y < height; y += rows) {
        const int count = std::min(rows, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(width), uint16_t(count), 0, int16_t(y), 0, 32,
                      uint32_t(rowBytes * size_t(count)), static_cast<const uint8_t *>(pixels) + rowBytes * size_t(y));
    }
    // xcb has copied or written each request before it returned.
    ::munmap(pixels, bytes);
    xcb_free_gc(c, gc);
    const uint32_t background = pixmap;
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &background);
    // The window holds on to it; the server frees it with the window's next background.
    xcb_free_pixmap(c, pixmap);
    xcb_clear_area(c, 0, id, 0, 0, 0, 0);
    xcb_flush(c);
    return true;
#endif
}

void clear(QWindow *window)
{
#ifndef QUILLFEN_X11
    Q_UNUSED(window);
#else
    if (!window || !window->handle())
        return;
    xcb_connection_t *c = X11Connection::application();
    if (!c)
        return;
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c, xcb_window_t(window->winId()), XCB_CW_BACK_PIXMAP, &none);
    xcb_flush(c);
#endif
}

} // namespace X11WindowBackground
