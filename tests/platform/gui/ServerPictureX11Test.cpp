// A window's picture kept by a real X server (Xvfb), in a process of its own:
// the pixels the server shows, and that the window keeps no image of its own.
#include "ServerPicturePattern.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace
{

struct ProbeState {
    QSize image;
    int drawn = -1;
    bool kept = false;
};

class ServerPictureX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString display = startXvfb(m_server, QStringLiteral("640x480x24"));
        if (display.isEmpty())
            GTEST_SKIP() << "no Xvfb here";
        m_connection = xcb_connect(display.toUtf8().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        useX11Display(env, display);
        m_probe.setProcessEnvironment(env);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral(SERVER_PICTURE_PROBE), {});
        ASSERT_TRUE(m_probe.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return m_probe.canReadLine(); }, 30000));
        m_window = xcb_window_t(m_probe.readLine().trimmed().toULongLong());
        ASSERT_NE(m_window, 0u);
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

    ProbeState step()
    {
        m_probe.write("next\n");
        m_probe.waitForBytesWritten(1000);
        ProbeState state;
        if (!waitUntil([&] { return m_probe.canReadLine(); }, 10000))
            return state;
        const QList<QByteArray> fields = m_probe.readLine().trimmed().split(' ');
        if (fields.size() == 4)
            state = {QSize(fields[0].toInt(), fields[1].toInt()), fields[2].toInt(), fields[3] == "1"};
        return state;
    }

    // The window's pixels as the server holds them, alpha included.
    QImage shown(QSize size)
    {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, uint16_t(size.width()),
                          uint16_t(size.height()), ~0u),
            nullptr);
        QImage image;
        if (reply && reply->depth == 32 && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(image.sizeInBytes()));
        }
        std::free(reply);
        return image;
    }

    static QImage pattern(QSize size, int variant)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintServerPicturePattern(painter, size, variant);
        return image;
    }

    QProcess m_server;
    QProcess m_probe;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
};

// No image of the window's size, or none at all.
bool keepsNoImage(const ProbeState &state)
{
    return state.image.width() <= 1 && state.image.height() <= 1;
}

} // namespace

TEST_F(ServerPictureX11, TheServerShowsThePictureDrawnOnceAndTheWindowKeepsNoImageOfItsOwn)
{
    const QSize first(320, 200), second(400, 260);

    ProbeState state = step();
    EXPECT_TRUE(state.kept);
    EXPECT_TRUE(keepsNoImage(state)) << state.image.width() << "x" << state.image.height();
    EXPECT_EQ(state.drawn, 1);
    EXPECT_EQ(shown(first), pattern(first, 0));

    // Hidden and shown again, the server still has it: nothing is drawn.
    state = step();
    EXPECT_EQ(state.drawn, 1);
    EXPECT_EQ(shown(first), pattern(first, 0));

    // A new size gets a picture of its own.
    state = step();
    EXPECT_EQ(state.drawn, 2);
    EXPECT_EQ(shown(second), pattern(second, 0));

    // An ordinary content paints itself, through an image of the window.
    state = step();
    EXPECT_FALSE(state.kept);
    EXPECT_EQ(state.image, second);
    QImage filled(second, QImage::Format_ARGB32_Premultiplied);
    filled.fill(Qt::transparent);
    QPainter(&filled).fillRect(filled.rect(), serverPictureProbeFill);
    EXPECT_EQ(shown(second), filled);

    // Kept again, the image goes and the new picture shows.
    state = step();
    EXPECT_TRUE(state.kept);
    EXPECT_TRUE(keepsNoImage(state)) << state.image.width() << "x" << state.image.height();
    EXPECT_EQ(state.drawn, 3);
    EXPECT_EQ(shown(second), pattern(second, 1));
}
