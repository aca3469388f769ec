#pragma once

#include "cycle/CycleState.h"

#include <QString>

// What the tray item says of the cycle.
struct StatusText {
    // " 24:39", " 24:39 paused", " flow" or " flow paused"
    QString title;
    // "24:39"
    QString time;
    // "Running", "Paused" or "Paused by system"
    QString stateName;
    bool paused = false;
    // Flow mode hides the time through the interval, but not in its last minutes.
    bool flow = false;

    static StatusText of(const CycleState &state, bool flowModeEnabled);
    // "05:00"
    static QString clockText(int seconds);
};
