#pragma once

#include <QColor>
#include <QWidget>

// A translucent colour gradient that fades in from the four edges of the
// window; the middle stays clear.
class KeyableWindow;

class EdgeGradientView : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandWidth = 220;

    explicit EdgeGradientView(QWidget *parent = nullptr);

    // The opacity of the colour at the edge.
    double intensity = 0.4;
    QColor color;

    // Sets both and repaints only when the picture changes.
    void setAppearance(double newIntensity, const QColor &newColor);

    // The work-mode look of an overlay window: a fresh gradient view as its
    // content, the mouse and keyboard ignored, opacity 0 (hidden).
    static EdgeGradientView *putInto(KeyableWindow *window);

protected:
    void paintEvent(QPaintEvent *event) override;
};
