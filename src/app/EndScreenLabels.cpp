#include "app/EndScreenLabels.h"

#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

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

// The characters' left edges in a label that centres its fixed-pitch text.
double textLeft(const QLabel *label, const QString &text)
{
    const QFontMetricsF metrics(label->font());
    const QRectF contents = label->contentsRect();
    return contents.x() + (contents.width() - metrics.horizontalAdvance(text)) / 2;
}

// A break countdown. Its glyphs are large enough that the text engine draws
// them as outlines, loading and hinting each one again at every paint; here
// each character is drawn once per place into a picture of its cell, and a
// paint puts the pictures of the cells it covers over what lies below. That
// is the blend a direct paint makes, so the pixels are the same.
class CountdownLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // The cells of a text of that many characters, from the left edge of
    // the first glyph on in steps of one advance, in whole pixels meeting
    // their neighbours; the first and last reach the label's sides. Measured
    // once per size, font and length: text shaping costs more than a tick's
    // paint.
    const QList<QRect> &cells(const QString &text)
    {
        if (m_cellsSize != size() || m_cellsFont != font() || m_cellRects.size() != text.size()) {
            m_cellsSize = size();
            m_cellsFont = font();
            m_cellRects.clear();
            const double advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
            const double x0 = textLeft(this, text);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const double x = x0 + advance * double(i);
                const int left = i == 0 ? 0 : int(std::lround(x));
                const int right = i == text.size() - 1 ? width() : int(std::lround(x + advance));
                m_cellRects.append(QRect(left, 0, right - left, height()));
            }
        }
        return m_cellRects;
    }

protected:
    // A pill spends most of an interval hidden: its share of the pictures
    // goes with it (they are drawn again at its next show).
    void hideEvent(QHideEvent *event) override
    {
        QLabel::hideEvent(event);
        m_cells.reset();
        m_twin.reset();
    }

    void paintEvent(QPaintEvent *event) override
    {
        const QString shown = text();
        if (shown.isEmpty()) {
            QLabel::paintEvent(event);
            return;
        }
        const qreal dpr = devicePixelRatioF();
        const Key frame{size(),       dpr,         font(),           palette().color(QPalette::WindowText),
                        shown.size(), alignment(), contentsMargins()};
        if (!m_cells || !(frame == m_frame)) {
            m_cells = sharedCells(frame);
            m_frame = frame;
        }
        QPainter painter(this);
        const QList<QRect> &areas = cells(shown);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (event->region().intersects(areas[i]))
                painter.drawImage(areas[i].topLeft(), picture(shown, i, areas[i], dpr));
        }
    }

private:
    struct Key {
        QSize size;
        qreal dpr = 0;
        QFont font;
        QColor color;
        qsizetype length = 0;
        Qt::Alignment alignment;
        QMargins margins;
        bool operator==(const Key &o) const
        {
            return size == o.size && qFuzzyCompare(dpr, o.dpr) && font == o.font && color == o.color &&
                   length == o.length && alignment == o.alignment && margins == o.margins;
        }
    };
    using Cells = QHash<QPair<qsizetype, QChar>, QImage>;

    // The pictures of labels that look alike (the pills of all screens, a
    // countdown on each screen) are drawn once for all of them, and kept as
    // long as one of them shows.
    static std::shared_ptr<Cells> sharedCells(const Key &key)
    {
        static std::vector<std::pair<Key, std::weak_ptr<Cells>>> kept;
        std::erase_if(kept, [](const auto &entry) { return entry.second.expired(); });
        for (const auto &[k, cells] : kept) {
            if (k == key)
                return cells.lock();
        }
        auto cells = std::make_shared<Cells>();
        kept.emplace_back(key, cells);
        return cells;
    }

    const QImage &picture(const QString &shown, qsizetype index, const QRect &area, qreal dpr)
    {
        const auto key = qMakePair(index, shown.at(index));
        auto it = m_cells->find(key);
        if (it == m_cells->end()) {
            // A hidden twin draws the text as this label would.
            if (!m_twin)
                m_twin = std::make_unique<QLabel>();
            m_twin->setTextFormat(textFormat());
            m_twin->setAlignment(alignment());
            m_twin->setFont(font());
            m_twin->setPalette(palette());
            m_twin->setContentsMargins(contentsMargins());
            m_twin->resize(size());
            m_twin->setText(shown);
            QImage image((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            m_twin->render(&image, QPoint(), QRegion(area), QWidget::RenderFlags());
            it = m_cells->insert(key, image);
        }
        return *it;
    }

    Key m_frame;
    QSize m_cellsSize;
    QFont m_cellsFont;
    QList<QRect> m_cellRects;
    std::shared_ptr<Cells> m_cells;
    std::unique_ptr<QLabel> m_twin;
};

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

QLabel *makeCountdownLabel(QWidget *parent)
{
    return new CountdownLabel(parent);
}

QLabel *makeCountdown(QWidget *parent, const QString &text, const QFont &font, double alpha, double bottomY)
{
    QLabel *label = makeCountdownLabel(parent);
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
    if (auto *countdown = dynamic_cast<CountdownLabel *>(label)) {
        // A cell holds its glyph whole, the edges' blending included.
        const QList<QRect> &areas = countdown->cells(text);
        label->setAttribute(Qt::WA_UpdatesDisabled, true);
        label->setText(text);
        label->setAttribute(Qt::WA_UpdatesDisabled, false);
        label->update(areas[first].united(areas[last]));
        return;
    }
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
