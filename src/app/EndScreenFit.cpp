/*
 * Decides whether an end-screen layout fits a window and finds the zoom at which it does. A Parts
 * collects rectangles, which must lie inside the window and must not overlap, and texts, which
 * must wrap into their allowed lines within their frame width. addText records only the area a
 * label's lines take, placed as the label aligns them. zoom asks the caller for the parts at a
 * factor and halves the range between 0.3 and 1 until it is narrow.
 */
#include "app/EndScreenFit.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace EndScreenFit
{

namespace
{

// The number of lines laid out and the widest line's natural width.
struct Wrapped {
    int lines = 0;
    double width = 0;
};

// The text wrapped by words into lines of that width, counted up to the limit.
Wrapped wrap(const QString &text, const QFont &font, double width, int limit)
{
    Wrapped wrapped;
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Stops at the limit, so a long text is not laid out in full; callers pass one more than
    // allowed, so an overflow shows as an extra line.
    for (QTextLine line = layout.createLine(); line.isValid() && wrapped.lines < limit; line = layout.createLine()) {
        line.setLineWidth(width);
        wrapped.width = std::max(wrapped.width, line.naturalTextWidth());
        ++wrapped.lines;
    }
    layout.endLayout();
    return wrapped;
}

} // namespace

void Parts::addText(const QString &text, const QFont &font, const QRect &frame, int lines, Qt::Alignment alignment,
                    bool whole)
{
    const double spacing = QFontMetricsF(font).lineSpacing();
    // As EndScreenLabels::make shows it: whole lines that fit the frame.
    const int limit = lines > 1 ? std::min(lines, std::max(1, int(frame.height() / spacing))) : 1;
    // A width of 1e9 never wraps, so a single-line text is measured at its full width.
    const Wrapped shown = wrap(text, font, lines > 1 ? frame.width() : 1e9, limit + 1);
    if (whole)
        addWhole(text, font, frame, lines);
    // Capped at the frame, since the label shows nothing beyond it.
    const double width = std::min(shown.width, double(frame.width()));
    // Only the lines shown count toward the height.
    const double height = std::min(limit, shown.lines) * spacing;
    // Centred across the frame or placed at its left edge; vertically at the top or centred.
    const double x = alignment & Qt::AlignHCenter ? frame.x() + (frame.width() - width) / 2 : frame.x();
    const double y = alignment & Qt::AlignTop ? frame.y() : frame.y() + (frame.height() - height) / 2;
    // A label shows nothing outside its frame.
    frames.append(QRectF(x, y, width, height).toRect().intersected(frame));
}

void Parts::addWhole(const QString &text, const QFont &font, const QRect &frame, int lines)
{
    const double spacing = QFontMetricsF(font).lineSpacing();
    // The same line limit as in addText.
    texts.append({text, font, frame, lines > 1 ? std::min(lines, std::max(1, int(frame.height() / spacing))) : 1});
}

void Parts::addButton(const QString &title, const QFont &font, const QRect &frame)
{
    frames.append(frame);
    texts.append({title, font, frame, 1});
}

bool fits(const Parts &parts, const QSize &window)
{
    const QRect inside(QPoint(), window);
    // Each pair of frames is compared once, j running past i.
    for (qsizetype i = 0; i < parts.frames.size(); ++i) {
        if (!inside.contains(parts.frames[i]))
            return false;
        for (qsizetype j = i + 1; j < parts.frames.size(); ++j)
            if (parts.frames[i].intersects(parts.frames[j]))
                return false;
    }
    for (const Parts::Text &t : parts.texts) {
        // t.lines + 1 so that a text needing more lines than allowed is caught.
        const Wrapped needed = wrap(t.text, t.font, t.lines > 1 ? t.frame.width() : 1e9, t.lines + 1);
        // The width test catches a word or a single line longer than the frame.
        if (needed.lines > t.lines || needed.width > t.frame.width())
            return false;
    }
    return true;
}

double zoom(const QSize &window, const std::function<Parts(double zoom)> &partsAt)
{
    if (fits(partsAt(1.0), window))
        return 1.0;
    // Halving the range eight times comes within 0.3 % of the largest zoom
    // that fits; the lower end always fits where anything does.
    double fitting = 0.3, failing = 1.0;
    // Eight halvings shrink the 0.7 range to about 0.0027; if no middle fits, 0.3 is returned.
    for (int i = 0; i < 8; ++i) {
        const double middle = (fitting + failing) / 2;
        (fits(partsAt(middle), window) ? fitting : failing) = middle;
    }
    return fitting;
}

} // namespace EndScreenFit
