#pragma once

// The screen mode.
enum class TallywickMode { work, breakSuggestion, breakReflection, readyForNextInterval, workLog };

// Which ready-screen input takes the keyboard the next time that screen is built.
enum class ReadyFocusTarget { done, plan };

// How the closeout screen was opened: from the menu (passive, remembering the
// pauses and the mode to return to) or by finishing the day.
struct WorkLogPresentationMode {
    enum class Kind { passive, finishDay };
    Kind kind = Kind::finishDay;
    bool wasUserPaused = false;
    bool wasSystemPaused = false;
    TallywickMode previousMode = TallywickMode::work;

    static WorkLogPresentationMode passive(bool wasUserPaused, bool wasSystemPaused, TallywickMode previousMode)
    {
        return {Kind::passive, wasUserPaused, wasSystemPaused, previousMode};
    }
    static WorkLogPresentationMode finishDay() { return {}; }
};
