#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// Text labels of the end screens: white at some alpha, centred, transparent.
namespace EndScreenLabels {

// Wraps by words within its frame when lines > 1; a one-line label is cut
// at its tail with an ellipsis.
QLabel *make(QWidget *parent, const QString &text, const QRect &frame, const QFont &font, double alpha, int lines);

// The break countdown: sized to fit its text, centred horizontally in the
// parent at the given distance of its bottom edge from the parent's bottom.
QLabel *makeCountdown(QWidget *parent, const QString &text, const QFont &font, double alpha, double bottomY);

// "%02d:%02d" of minutes and seconds.
QString minutesSeconds(int seconds);

} // namespace EndScreenLabels
