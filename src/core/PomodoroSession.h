#pragma once

#include <QDateTime>

#include <optional>

// One work interval with its tick, pause, reset and duration-change rules.
struct PomodoroSession {
    int workDurationSeconds = 1;
    int remainingSeconds = 1;
    bool isPaused = false;
    std::optional<QDateTime> completedAt;

    PomodoroSession(int workDurationSeconds, std::optional<int> remainingSeconds = std::nullopt, bool isPaused = false,
                    std::optional<QDateTime> completedAt = std::nullopt);

    // Advances one second; true only on the tick that completes the session.
    bool tick(const QDateTime &now);
    void pause() { isPaused = true; }
    void resume() { isPaused = false; }
    void reset(std::optional<int> workDurationSeconds = std::nullopt);

    bool isCompleted() const;
    int activeDurationSeconds() const;

    static int activeDurationSeconds(int workDurationSeconds, int remainingSeconds, bool completed);
    static int remainingSecondsAfterDurationChange(int oldWorkDurationSeconds, int oldRemainingSeconds,
                                                   int newWorkDurationSeconds);

    friend bool operator==(const PomodoroSession &, const PomodoroSession &) = default;
};
