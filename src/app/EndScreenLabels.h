#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// Text labels of the end screens: white at some alpha, centred, transparent.
namespace EndScreenLabels
{

// Wraps by words into at most that many lines, and only whole lines that fit
// the frame, the last cut with an ellipsis when text is left; a one-line
// label is cut at its tail. The accessible name holds the whole text.
QLabel *make(QWidget *parent, const QString &text, const QRect &frame, const QFont &font, double alpha, int lines);

// How many lines of that width the text wraps into by words, up to the limit.
int lineCount(const QString &text, const QFont &font, int width, int limit);

// A label for a countdown whose text changes a character or two at a time
// (set with setCountdownText): it draws each character once per place and
// keeps the picture.
QLabel *makeCountdownLabel(QWidget *parent);

// The break countdown: sized to fit its text, centred horizontally in the
// parent at the given distance of its bottom edge from the parent's bottom.
QLabel *makeCountdown(QWidget *parent, const QString &text, const QFont &font, double alpha, double bottomY);

// Sets a countdown's new text. When only some characters change (a tick of
// "04:59" to "04:58"), only their part of the label is painted again: its
// large glyphs are drawn as outlines, which costs by the glyph.
void setCountdownText(QLabel *label, const QString &text);

// "%02d:%02d" of minutes and seconds.
QString minutesSeconds(int seconds);

} // namespace EndScreenLabels
