#include "app/EdgeGradientView.h"

#include "platform/gui/KeyableWindow.h"
#include "platform/gui/WindowFade.h"
#include "settings/Settings.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

EdgeGradientView::EdgeGradientView(QWidget *parent)
    : QWidget(parent), color(Settings::shared().gradientColor()), m_paintedIntensity(solidIntensity())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

double EdgeGradientView::solidIntensity()
{
    return std::min(0.75 * Settings::shared().intensityScale(), 1.0);
}

void EdgeGradientView::setAppearance(double newIntensity, const QColor &newColor, double newPaintedIntensity)
{
    intensity = newIntensity;
    if (newPaintedIntensity < 0)
        newPaintedIntensity = m_paintedIntensity;
    if (qFuzzyCompare(m_paintedIntensity, newPaintedIntensity) && color == newColor)
        return;
    m_paintedIntensity = newPaintedIntensity;
    color = newColor;
    // A kept picture is replaced at once, shown or not.
    if (isVisible() || keepingWindow())
        showPicture();
}

KeyableWindow *EdgeGradientView::keepingWindow() const
{
    auto *keeper = qobject_cast<KeyableWindow *>(window());
    return keeper && keeper->hasServerPicture() ? keeper : nullptr;
}

void EdgeGradientView::showPicture()
{
    auto *keeper = qobject_cast<KeyableWindow *>(window());
    const QColor shownColor = color;
    const double shownIntensity = m_paintedIntensity;
    if (!keeper || !keeper->setServerPicture([shownColor, shownIntensity](QPainter &painter, QSizeF size) {
            paintPicture(painter, size, shownColor, shownIntensity);
        }))
        update();
}

void EdgeGradientView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Before the window is mapped, so the server has the picture to show.
    if (!keepingWindow())
        showPicture();
}

double EdgeGradientView::windowOpacityForIntensity() const
{
    if (m_paintedIntensity <= 0)
        return 0;
    return std::clamp(intensity / m_paintedIntensity, 0.0, 1.0);
}

void EdgeGradientView::paintEvent(QPaintEvent *)
{
    // The window system shows the kept picture; a grab or render still draws it.
    if (keepingWindow() && !redirected(nullptr))
        return;
    QPainter painter(this);
    if (!painter.isActive())
        return;
    paintPicture(painter, size(), color, m_paintedIntensity);
}

void EdgeGradientView::paintPicture(QPainter &painter, QSizeF size, const QColor &color, double paintedIntensity)
{
    const double w = size.width();
    const double h = size.height();
    const double b = bandWidth;
    QColor edge = color;
    edge.setAlphaF(std::clamp(paintedIntensity, 0.0, 1.0));
    QColor clear = color;
    clear.setAlphaF(0);

    // Widget coordinates grow downwards: the top band starts at y = 0.
    // Each band is filled in strips of whole rows: the raster engine hands
    // one large fill to its thread pool in many pieces, which costs more
    // wake-ups than this once-painted picture is worth. Rows are filled
    // whole, so the pixels are those of one fill.
    constexpr double stripPixels = 16384;
    auto band = [&](const QRectF &clip, QPointF from, QPointF to) {
        painter.save();
        painter.setClipRect(clip);
        QLinearGradient gradient(from, to);
        gradient.setColorAt(0, edge);
        gradient.setColorAt(1, clear);
        gradient.setSpread(QGradient::PadSpread);
        const double rows = std::max(1.0, std::floor(stripPixels / clip.width()));
        for (double y = clip.top(); y < clip.bottom(); y += rows)
            painter.fillRect(QRectF(clip.left(), y, clip.width(), std::min(rows, clip.bottom() - y)), gradient);
        painter.restore();
    };
    band(QRectF(0, 0, w, b), QPointF(w / 2, 0), QPointF(w / 2, b));
    band(QRectF(0, h - b, w, b), QPointF(w / 2, h), QPointF(w / 2, h - b));
    band(QRectF(0, 0, b, h), QPointF(0, h / 2), QPointF(b, h / 2));
    band(QRectF(w - b, 0, b, h), QPointF(w, h / 2), QPointF(w - b, h / 2));
}

EdgeGradientView *EdgeGradientView::putInto(KeyableWindow *window)
{
    window->setIgnoresMouseEvents(true);
    auto *view = new EdgeGradientView;
    view->resize(window->size());
    window->setContentView(view);
    WindowFade::set(window, 0, true);
    return view;
}
