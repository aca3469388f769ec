#include "app/EndScreenLabels.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace EndScreenLabels
{

namespace
{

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

void setCountdownText(QLabel *label, const QString &text)
{
    const QString old = label->text();
    if (old == text)
        return;
    if (old.size() != text.size() || !label->isVisible()) {
        label->setText(text);
        return;
    }
    qsizetype first = 0;
    while (old[first] == text[first])
        ++first;
    qsizetype last = text.size() - 1;
    while (old[last] == text[last])
        --last;
    // The font is fixed-pitch and the text centred, so the characters that
    // stay keep their place.
    const QFontMetricsF metrics(label->font());
    const double advance = metrics.horizontalAdvance(QLatin1Char('0'));
    const double textWidth = metrics.horizontalAdvance(text);
    const QRectF contents = label->contentsRect();
    const double x0 = contents.x() + (contents.width() - textWidth) / 2;
    // Room on both sides for the antialiased edges of the glyphs.
    const double pad = std::ceil(advance * 0.3);
    const QRectF changed(x0 + advance * double(first) - pad, contents.y(), advance * double(last - first + 1) + 2 * pad,
                         contents.height());
    label->setAttribute(Qt::WA_UpdatesDisabled, true);
    label->setText(text);
    label->setAttribute(Qt::WA_UpdatesDisabled, false);
    label->update(changed.toAlignedRect().intersected(label->rect()));
}

QString minutesSeconds(int seconds)
{
    seconds = std::max(seconds, 0);
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace EndScreenLabels
