#pragma once

#include "app/EndScreenFit.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

// Where the parts of the break screens stand on a window of that size, in
// Qt's coordinates (origin at the top left). Each layout is made at a zoom:
// every size, place and font of the interface scale m and the few fixed
// lower bounds alike, so a zoomed layout keeps its proportions. zoomed()
// gives the largest zoom, 1 at most, at which the window holds it.
namespace BreakScreenLayouts
{

struct Scale {
    // The interface scale times the zoom.
    double m = 1;
    double zoom = 1;
};

struct Suggestion {
    QFont countdownFont;
    // The countdown's bottom edge, from the window's bottom.
    double countdownBottom = 0;
    QFont textFont;
    QRect text;
    QRect close;
    QRect continueWorking;
    QRect answers[3];
};
Suggestion suggestion(const QSize &window, Scale s, const QString &text);

struct Reflection {
    QFont countdownFont;
    double countdownBottom = 0;
    QRect headline;
    QRect completed;
    QRect question;
    QRect note;
    QRect skip;
    QRect answers[3];
    QRect captions[3];
};
Reflection reflection(const QSize &window, Scale s);

struct Ready {
    QFont countdownFont;
    double countdownBottom = 0;
    QRect title;
    QRect donePanel;
    QRect planPanel;
    QRect pauseButton;
    QRect finishDayButton;
    QRect startNextButton;
};
Ready ready(const QSize &window, Scale s);

// The scale of each screen on that window: the interface scale, zoomed out
// as far as the parts shown there need.
Scale suggestionScale(const QSize &window, bool isPrimary, const QString &text);
Scale reflectionScale(const QSize &window, bool isPrimary, const QString &suggestion);
Scale readyScale(const QSize &window, bool isPrimary);

// The fonts the layouts measure with, as the screens use them.
QFont headlineFont(Scale s);
QFont panelTitleFont(Scale s);

} // namespace BreakScreenLayouts
