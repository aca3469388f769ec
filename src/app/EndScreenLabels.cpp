#include "app/EndScreenLabels.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace EndScreenLabels {

namespace {

void colour(QLabel *label, double alpha)
{
    QColor white(Qt::white);
    white.setAlphaF(float(alpha));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, white);
    label->setPalette(palette);
}

} // namespace

QLabel *make(QWidget *parent, const QString &text, const QRect &frame, const QFont &font, double alpha, int lines)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    colour(label, alpha);
    label->setGeometry(frame);
    if (lines > 1) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setText(text);
    } else {
        label->setAlignment(Qt::AlignCenter);
        label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, frame.width()));
    }
    return label;
}

QLabel *makeCountdown(QWidget *parent, const QString &text, const QFont &font, double alpha, double bottomY)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    colour(label, alpha);
    label->setAlignment(Qt::AlignCenter);
    label->setText(text);
    label->adjustSize();
    const QSize size = label->size();
    label->move((parent->width() - size.width()) / 2, int(parent->height() - bottomY - size.height()));
    return label;
}

QString minutesSeconds(int seconds)
{
    seconds = std::max(seconds, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace EndScreenLabels
