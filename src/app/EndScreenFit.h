#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

// The layouts of the break and closeout screens are written for windows of
// ordinary size. On a small one (a screen of 960 x 540 logical pixels) their
// parts can run over each other or off the window; there the whole layout is
// zoomed out, every size and place by one factor, until it fits.
namespace EndScreenFit
{

// What must fit: the parts must lie inside the window and apart from each
// other, and the fixed texts must show whole.
struct Parts {
    struct Text {
        QString text;
        QFont font;
        QRect frame;
        int lines = 1;
    };
    QList<QRect> frames;
    QList<Text> texts;

    void add(const QRect &frame) { frames.append(frame); }
    // A label's text: the area its lines take in the frame is a part, and
    // with `whole` the text must also show without a cut.
    void addText(const QString &text, const QFont &font, const QRect &frame, int lines, Qt::Alignment alignment,
                 bool whole);
    // A text that must show whole in a frame that is not a part of its own
    // (a title inside a panel).
    void addWhole(const QString &text, const QFont &font, const QRect &frame, int lines);
    // A button: its frame is a part and its title must fit inside it.
    void addButton(const QString &title, const QFont &font, const QRect &frame);
};

bool fits(const Parts &parts, const QSize &window);

// The largest zoom, 1 at most, at which the parts that the layout puts on the
// window fit it; the smallest one tried when none fits.
double zoom(const QSize &window, const std::function<Parts(double zoom)> &partsAt);

} // namespace EndScreenFit
