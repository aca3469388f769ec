#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QSizeF>

// What the server-picture probe shows: a translucent picture that changes
// with the size and the variant, drawn alike by the probe and by the test.
inline void paintServerPicturePattern(QPainter &painter, QSizeF size, int variant)
{
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(200, 40, 90, 230));
    gradient.setColorAt(1, QColor(20, 160, 220, variant == 0 ? 120 : 40));
    painter.fillRect(QRectF(QPointF(), size), gradient);
    painter.fillRect(QRectF(10, 10, size.width() / 3, size.height() / 4), QColor(255, 255, 255, 60 + 80 * variant));
}

// What the probe's ordinary content paints.
inline const QColor serverPictureProbeFill(0, 128, 0, 128);
