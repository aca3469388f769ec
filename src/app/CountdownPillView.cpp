#include "app/CountdownPillView.h"

#include "settings/Settings.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

CountdownPillView::CountdownPillView(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(QStringLiteral("00:10"), this))
{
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

void CountdownPillView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.6));
    painter.drawRoundedRect(rect(), 40, 40);
}
