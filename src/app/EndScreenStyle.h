#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

// The shared look of the break-suggestion, reflection and ready screens.
namespace EndScreenStyle
{

const QColor &brandNavy();
const QColor &brandBlue();
const QColor &accentRed();

// Registers the Montserrat faces built into the executable, once; the end
// screens and their previews use them. Answers whether all four loaded.
bool registerBundledFonts();

// The Montserrat face of that weight when the system has it, else the system
// font. Sizes are in logical pixels (the screens' points).
QFont font(double size, QFont::Weight weight);
// The system's fixed-pitch font, for the break countdowns.
QFont monospacedFont(double size, QFont::Weight weight);

// The interface scale m: the stored setting clamped to 1.0 ... 1.6.
double interfaceScale();

// The layouts are written with the origin at the bottom left and y growing
// upwards; Qt's widgets have it at the top left.
QRect frame(double x, double y, double width, double height, double containerHeight);

} // namespace EndScreenStyle

enum class EndScreenButtonStyle { primary, secondary, quiet };

// A rounded, custom-drawn button in one of three colour schemes.
class EndScreenButton : public QAbstractButton
{
    Q_OBJECT
public:
    struct Colors {
        QColor fill;
        QColor stroke;
        QColor title;
    };

    EndScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style, const QFont &font,
                    QWidget *parent = nullptr);

    EndScreenButtonStyle buttonStyle() const { return m_buttonStyle; }
    QFont buttonFont() const { return m_buttonFont; }

    static Colors colors(EndScreenButtonStyle style, bool enabled, bool highlighted);
    static double cornerRadius(double height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    EndScreenButtonStyle m_buttonStyle;
    QFont m_buttonFont;
};

// The background of an end screen: navy with a diagonal blue gradient, a red
// stripe along the top and a shade over the bottom. It is painted once per
// size into an image; a label that changes (the break countdown every second)
// repaints only its own area from that image. Roots of one size share it.
class EndScreenRootView : public QWidget
{
    Q_OBJECT
public:
    explicit EndScreenRootView(const QSize &size, QWidget *parent = nullptr);
    ~EndScreenRootView() override;

    // Paints the background of that size, in the view's coordinates.
    static void paintBackground(QPainter &painter, double w, double h);
    // Draws the background picture the first paint would draw, ahead of it.
    void prepareBackground();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_background;
};
