#pragma once

#include <QString>
#include <QStringList>

#include <set>

class UserDefaults;

// The rotation of break suggestions: walks the fixed list, never repeats the
// last text while another is available, and skips the turned-down ones until
// every one has been turned down. Its state lives in the user defaults.
// Main thread only.
class SuggestionManager
{
public:
    static inline const QString dismissedKey = QStringLiteral("tallywick.suggestions.dismissed");
    static inline const QString currentIndexKey = QStringLiteral("tallywick.suggestions.currentIndex");
    static inline const QString lastShownKey = QStringLiteral("tallywick.suggestions.lastShown");

    static SuggestionManager &shared();
    explicit SuggestionManager(UserDefaults &defaults);
    SuggestionManager(const SuggestionManager &) = delete;
    SuggestionManager &operator=(const SuggestionManager &) = delete;

    static const QStringList &suggestions();

    // Picks the next suggestion and stores the rotation state.
    QString next();
    // What next() would pick now, changing nothing.
    QString peekNext() const;
    // Turns the suggestion with exactly this text down; unknown texts are ignored.
    void dismiss(const QString &suggestion);

private:
    void persist();
    std::set<qint64> availableIndices() const;
    qint64 nextIndex() const;

    UserDefaults &m_defaults;
    std::set<qint64> m_dismissed;
    qint64 m_currentIndex = 0;
    QString m_lastShown;
};
