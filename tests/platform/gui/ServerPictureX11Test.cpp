// A window's picture kept by a real X server (Xvfb), in a process of its own:
// the pixels the server shows, and that the window keeps no image of its own.
#include "ServerPicturePattern.h"
#include "support/X11Probe.h"

#include <QPainter>

namespace
{

struct ProbeState {
    QSize image;
    int drawn = -1;
    bool kept = false;
};

class ServerPictureX11 : public X11ProbeTest
{
protected:
    void SetUp() override
    {
        const QByteArray first = startProbe(QStringLiteral("640x480x24"), QStringLiteral(SERVER_PICTURE_PROBE));
        if (m_display.isEmpty())
            GTEST_SKIP() << "no Xvfb here";
        m_window = xcb_window_t(first.toULongLong());
        ASSERT_NE(m_window, 0u);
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

    QImage shown(QSize size) { return windowPixels(m_connection, m_window, size); }

    static QImage pattern(QSize size, int variant)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintServerPicturePattern(painter, size, variant);
        return image;
    }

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

    // Each later round paints as the first did: the ordinary content, a new
    // content that keeps a picture from its first show, the ordinary again.
    state = step();
    EXPECT_FALSE(state.kept);
    EXPECT_EQ(shown(second), filled);
    state = step();
    EXPECT_TRUE(state.kept);
    EXPECT_EQ(shown(second), pattern(second, 0));
    state = step();
    EXPECT_FALSE(state.kept);
    EXPECT_EQ(state.image, second);
    EXPECT_EQ(shown(second), filled);
}
