// The window's own image, on the offscreen platform, which keeps it in the process.
#include "platform/gui/KeyableWindow.h"

#include "support/TestSupport.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

// Content that fills its whole rect with color, so a grab shows whether a change reached every
// pixel of the window.
class Fill : public QWidget
{
public:
    QColor color = Qt::red;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }
};

QColor shownColor(KeyableWindow &window)
{
    // Samples the centre pixel. An empty grab gives an invalid QColor, which never equals red or
    // blue, so waitUntil keeps polling.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

TEST(KeyableWindow, AHiddenWindowLetsItsImageGoAndIsPaintedWholeWhenShownAgain)
{
    KeyableWindow window;
    auto *fill = new Fill;
    window.setContentView(fill);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return shownColor(window) == QColor(Qt::red); }));
    ASSERT_EQ(window.backingStore()->size(), QSize(300, 200));

    window.hide();
    // Hiding shrinks the backing store to 1 x 1, which lets the 300 x 200 image go.
    EXPECT_EQ(window.backingStore()->size(), QSize(1, 1));

    // What changed while hidden shows, over the whole window.
    fill->color = Qt::blue;
    window.show();
    EXPECT_TRUE(waitUntil([&] { return shownColor(window) == QColor(Qt::blue); }));
    // Showing again brings the image back to the full window size.
    EXPECT_EQ(window.backingStore()->size(), QSize(300, 200));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    ASSERT_EQ(shot.size(), QSize(300, 200));
    // Corners (1,1) and (298,198) are checked along with the centre, to show the whole window was
    // repainted, not only a region.
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(298, 198), QColor(Qt::blue));
}
