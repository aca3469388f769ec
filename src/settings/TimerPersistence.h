/*
 * Declares the stored keys and the save, restore and clear calls that keep a running interval's
 * remaining seconds, user-pause flag and optional start date. Each call has two overloads: one
 * takes the UserDefaults to use and one does not.
 */
#pragma once

#include <QDateTime>

#include <optional>

class UserDefaults;

// Carries a running interval over a termination that bypasses the Quit
// commands.
namespace TimerPersistence
{

inline const QString remainingSecondsKey = QStringLiteral("tallywick.persistedRemainingSeconds");
inline const QString isUserPausedKey = QStringLiteral("tallywick.persistedIsUserPaused");
inline const QString intervalStartKey = QStringLiteral("tallywick.persistedIntervalStart");
inline const QString legacyIsPausedKey = QStringLiteral("tallywick.persistedIsPaused");

struct Restored {
    int remainingSeconds = 0;
    bool isUserPaused = false;
    std::optional<QDateTime> intervalStartDate;
};

void save(int remainingSeconds, bool isUserPaused, const std::optional<QDateTime> &intervalStartDate);
void save(UserDefaults &defaults, int remainingSeconds, bool isUserPaused,
          const std::optional<QDateTime> &intervalStartDate);

// Both overloads take a work duration and a moment to measure the stored values against. An empty
// optional means nothing is restored.
std::optional<Restored> restore(int workDurationSeconds, const QDateTime &now);
std::optional<Restored> restore(UserDefaults &defaults, int workDurationSeconds, const QDateTime &now);

void clear();
void clear(UserDefaults &defaults);

} // namespace TimerPersistence
