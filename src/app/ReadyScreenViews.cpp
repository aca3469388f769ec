#include "app/ReadyScreenViews.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

ReadyCardView::ReadyCardView(const Look &look, QWidget *parent) : QWidget(parent), m_look(look) {}

void ReadyCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, m_look.cornerRadius, m_look.cornerRadius);
    painter.fillPath(path, m_look.fill);
    if (m_look.border.isValid()) {
        painter.setPen(QPen(m_look.border, 1.0));
        painter.drawPath(path);
    }
}

ReadyCardShadow *ReadyCardShadow::under(ReadyCardView *card)
{
    auto *shadow = new ReadyCardShadow(card, card->parentWidget());
    shadow->stackUnder(card);
    shadow->show();
    return shadow;
}

ReadyCardShadow::ReadyCardShadow(ReadyCardView *card, QWidget *parent)
    : QWidget(parent), m_look(card->look()), m_cardSize(card->size())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int reach = int(std::ceil(m_look.shadowRadius));
    setGeometry(card->geometry().adjusted(-reach, -reach, reach, reach + int(std::ceil(m_look.shadowOffset))));
}

void ReadyCardShadow::paintEvent(QPaintEvent *)
{
    if (m_look.shadowRadius <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int reach = int(std::ceil(m_look.shadowRadius));
    const QRectF card(reach, reach + m_look.shadowOffset, m_cardSize.width(), m_cardSize.height());
    // Layers growing outwards and fading approximate a blur of that radius;
    // the card itself covers the middle.
    const int steps = 8;
    for (int i = steps; i >= 1; --i) {
        const double grow = m_look.shadowRadius * i / steps;
        QColor color(0, 0, 0);
        color.setAlphaF(float(0.18 / steps * 1.6));
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), m_look.cornerRadius + grow / 2,
                            m_look.cornerRadius + grow / 2);
        painter.fillPath(path, color);
    }
}
