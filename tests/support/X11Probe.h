#pragma once

// A private X server (Xvfb) and one program of ours on it, for the tests that
// look at what a real X server is sent. Only for tests built with xcb.
#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

class X11ProbeTest : public ::testing::Test
{
protected:
    // Starts the server with one screen of that geometry, connects to it and
    // starts the probe there. Gives the probe's first line, or an empty one
    // when the probe did not start or say it; m_display stays empty when no
    // server started.
    QByteArray startProbe(const QString &screen, const QString &program)
    {
        m_display = startXvfb(m_server, screen);
        if (m_display.isEmpty())
            return {};
        m_connection = xcb_connect(m_display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return {};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        useX11Display(env, m_display);
        m_probe.setProcessEnvironment(env);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(program, {});
        if (!m_probe.waitForStarted(10000) || !waitUntil([&] { return m_probe.canReadLine(); }, 30000))
            return {};
        return m_probe.readLine().trimmed();
    }

    void TearDown() override
    {
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.kill();
            m_probe.waitForFinished(5000);
        }
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    QProcess m_server;
    QProcess m_probe;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
};

// A 32 bits deep window's own pixels as the server holds them, alpha
// included; a null image for a window of another depth.
inline QImage windowPixels(xcb_connection_t *c, xcb_window_t window, QSize size)
{
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(size.width()), uint16_t(size.height()), ~0u),
        nullptr);
    QImage image;
    if (reply && reply->depth == 32 && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(image.sizeInBytes()));
    }
    std::free(reply);
    return image;
}
