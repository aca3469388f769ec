#pragma once

#include <QColor>
#include <QWidget>

// A translucent colour gradient that fades in from the four edges of the
// window; the middle stays clear. The picture is drawn once, at the edge
// opacity of the solid phase, and given to the window system to keep as the
// window's background where it can (X11), so the application holds no image
// of it; a blink's lower peak is carried by the window's opacity, so no blink
// draws it again.
class KeyableWindow;

class EdgeGradientView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int bandWidth = 220;

    explicit EdgeGradientView(QWidget *parent = nullptr);

    // The opacity of the colour at the edge once the window is faded in.
    double intensity = 0.4;
    QColor color;

    // The edge opacity of the solid phase for the current intensity setting.
    static double solidIntensity();

    // Sets what the window shows faded in, painted at the given edge opacity
    // (the one painted so far when left out). Draws the picture again only
    // when it changes: another colour or another painted opacity.
    void setAppearance(double newIntensity, const QColor &newColor, double newPaintedIntensity = -1);
    double paintedIntensity() const { return m_paintedIntensity; }
    // The window opacity that shows `intensity` at the edge.
    double windowOpacityForIntensity() const;

    // The work-mode look of an overlay window: a fresh gradient view as its
    // content, the mouse and keyboard ignored, opacity 0 (hidden).
    static EdgeGradientView *putInto(KeyableWindow *window);

    // The picture of a window of that size.
    static void paintPicture(QPainter &painter, QSizeF size, const QColor &color, double paintedIntensity);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    KeyableWindow *keepingWindow() const;
    // Gives the window the picture to keep, else repaints.
    void showPicture();

    double m_paintedIntensity;
};
