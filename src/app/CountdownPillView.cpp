#include "app/CountdownPillView.h"

#include "app/EndScreenLabels.h"
#include "settings/Settings.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>

CountdownPillView::CountdownPillView(QWidget *parent)
    : QWidget(parent), m_label(EndScreenLabels::makeCountdownLabel(this))
{
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(QStringLiteral("00:10"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(size);
    // 14 points above the pill's bottom edge, 50 high.
    m_label->setGeometry(0, size.height() - 14 - 50, size.width(), 50);
    m_label->setAlignment(Qt::AlignCenter);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(36);
    font.setBold(true);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, Settings::shared().gradientColor());
    m_label->setPalette(palette);
}

void CountdownPillView::paintEvent(QPaintEvent *event)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(QWidget::size()) * dpr).toSize();
    if (m_pill.size() != pixels || !qFuzzyCompare(m_pill.devicePixelRatio(), dpr)) {
        // Drawn once. An antialiased path fill of more than about a hundred
        // spans goes to the raster engine's thread pool, which starts its
        // threads for it, so the pill is filled in bands of 8 pixel rows;
        // each pixel's coverage is the same as in one fill.
        m_pill = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_pill.setDevicePixelRatio(dpr);
        m_pill.fill(Qt::transparent);
        QPainter painter(&m_pill);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.6));
        const qreal band = 8 / dpr;
        for (qreal y = 0; y < height(); y += band) {
            painter.setClipRect(QRectF(0, y, width(), band));
            painter.drawRoundedRect(rect(), 40, 40);
        }
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : event->region())
        painter.drawImage(r, m_pill, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}
