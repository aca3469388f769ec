#include "app/EndScreenLabels.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QTextLayout>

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

// The text wrapped by words into at most that many lines of the width, and
// no more than fit the height; the last line kept ends in an ellipsis when
// text is left over.
QString wrapped(const QString &text, const QFont &font, int width, int height, int lines)
{
    const QFontMetricsF metrics(font);
    const int limit = std::min(lines, std::max(1, int(height / metrics.lineSpacing())));
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList kept;
    int lastStart = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (kept.size() == limit) {
            kept.last() = metrics.elidedText(text.mid(lastStart).simplified(), Qt::ElideRight, width);
            break;
        }
        lastStart = line.textStart();
        kept << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return kept.join(QLatin1Char('\n'));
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
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setText(wrapped(text, font, frame.width(), frame.height(), lines));
    } else {
        label->setAlignment(Qt::AlignCenter);
        label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, frame.width()));
    }
    // The whole text, also where the label shows only part of it.
    label->setAccessibleName(text);
    return label;
}

int lineCount(const QString &text, const QFont &font, int width, int limit)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid() && count < limit; line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return count;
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
