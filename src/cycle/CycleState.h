#pragma once

#include "cycle/CycleTypes.h"
#include "records/BreakAnswers.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Where the cycle stands: the interval's countdown, its pauses, the break,
// what the user answered and logged, and the screen mode. A plain value:
// the controller changes it, the screens draw it.
struct CycleState {
    static constexpr int breakDurationSeconds = 300;

    TallywickMode currentMode = TallywickMode::work;
    int activeWorkTimerDuration = 0;
    // The pulse window before an interval's end.
    int countdownDuration = 300;
    int remainingSeconds = 0;
    bool isSolid = false;
    bool isUserPaused = false;
    bool isSystemPaused = false;
    bool shouldResumeAfterSystemPause = false;
    bool intervalCompleted = false;
    int breakRemainingSeconds = breakDurationSeconds;

    // What the interval under way records when it ends.
    std::optional<QDateTime> currentIntervalStartDate;
    std::optional<QString> currentIntent;
    QString currentSuggestion;
    std::optional<SuggestionFeedback> currentSuggestionFeedback;
    std::optional<WellnessReflection> currentWellnessReflection;
    QStringList currentIntervalDoneItems;

    std::optional<WorkLogPresentationMode> workLogPresentationMode;
    ReadyFocusTarget readyFocusTarget = ReadyFocusTarget::done;

    bool isPaused() const { return isUserPaused || isSystemPaused; }
};
