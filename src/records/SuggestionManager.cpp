/*
 * Rotates through a fixed list of break suggestions, keeping three values in the user defaults:
 * the turned-down indices, the index where the next search starts and the text shown last. The
 * constructor reads them once. next() picks, advances and writes all three back, dismiss() adds an
 * index and writes them back, and peekNext() makes the same pick without writing.
 */
#include "records/SuggestionManager.h"

#include "platform/UserDefaults.h"

#include <QVariantList>

#include <limits>

SuggestionManager &SuggestionManager::shared()
{
    static SuggestionManager manager(UserDefaults::standard());
    return manager;
}

const QStringList &SuggestionManager::suggestions()
{
    // The defaults store positions in this list (0 to 21), so reordering or inserting texts makes
    // stored indices name other texts.
    static const QStringList list{
        QStringLiteral("Breathe for a few"),
        QStringLiteral("Get up and walk around a minute"),
        QStringLiteral("Do some pushups or something"),
        QStringLiteral("Bodyweight squats, let's go"),
        QStringLiteral("Maybe some crunches"),
        QStringLiteral("Drink some water"),
        QStringLiteral("Stretch your neck and shoulders"),
        QStringLiteral("Rest your eyes, look at something far away"),
        QStringLiteral("Stand up and touch your toes"),
        QStringLiteral("Roll your wrists and ankles"),
        QStringLiteral("Take a few deep breaths"),
        QStringLiteral("Go get some water"),
        QStringLiteral("Do some lunges"),
        QStringLiteral("Stretch your hip flexors"),
        QStringLiteral("Give your eyes a break"),
        QStringLiteral("Straighten your posture, your back will thank you"),
        QStringLiteral("Smile \u2014 it actually helps your mood"),
        QStringLiteral("Clear your desk, clear your mind"),
        QStringLiteral("Take a moment to appreciate how far you've come"),
        QStringLiteral("Eat something fresh and nourishing today"),
        QStringLiteral("Step outside for a minute of fresh air"),
        QStringLiteral("Unclench your jaw and relax your shoulders"),
    };
    return list;
}

namespace
{

// A stored 2.0 or "2" is not integral and fails this test.
bool isIntegerVariant(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

SuggestionManager::SuggestionManager(UserDefaults &defaults) : m_defaults(defaults)
{
    m_defaults.expectKinds({{dismissedKey, UserDefaults::Kind::Array},
                            {currentIndexKey, UserDefaults::Kind::Integer},
                            {lastShownKey, UserDefaults::Kind::String}});
    // The set is taken only if every element is an integer, so one odd element leaves it empty;
    // values outside 0 to 21 are kept but match no text.
    if (const auto stored = m_defaults.array(dismissedKey)) {
        std::set<qint64> read;
        bool allIntegers = true;
        for (const QVariant &v : *stored) {
            if (!isIntegerVariant(v)) {
                allIntegers = false;
                break;
            }
            read.insert(v.toLongLong());
        }
        if (allIntegers)
            m_dismissed = std::move(read);
    }
    m_currentIndex = m_defaults.integer(currentIndexKey);
    m_lastShown = m_defaults.string(lastShownKey).value_or(QString());
}

std::set<qint64> SuggestionManager::availableIndices() const
{
    std::set<qint64> available;
    for (qint64 i = 0; i < suggestions().size(); ++i)
        if (!m_dismissed.count(i))
            available.insert(i);
    return available;
}

qint64 SuggestionManager::nextIndex() const
{
    const qint64 count = suggestions().size();
    std::set<qint64> available = availableIndices();
    // Once every one is turned down, all of them are offered again.
    if (available.empty()) {
        for (qint64 i = 0; i < count; ++i)
            available.insert(i);
    }

    qint64 i = m_currentIndex;
    // Walks one round from the stored start and takes the first offered text other than the last
    // shown; with 20 turned down, 21 shown last and a start of 20, it returns 0.
    for (qint64 looked = 0; looked < count; ++looked) {
        if (available.count(i) && suggestions().at(i) != m_lastShown)
            return i;
        // A hand-edited index at the top of the range cannot take the + 1.
        i = i == std::numeric_limits<qint64>::max() ? (i % count + 1) % count : (i + 1) % count;
    }
    // Reached when the only offered text is the one shown last, which is then repeated, or when a
    // negative stored start ended the round before reaching every index.
    return *available.begin();
}

QString SuggestionManager::peekNext() const
{
    return suggestions().at(nextIndex());
}

QString SuggestionManager::next()
{
    const qint64 count = suggestions().size();
    // The set is cleared here so that the reset is stored; nextIndex() only treats all as offered,
    // so peekNext() showed this same pick.
    if (availableIndices().empty())
        m_dismissed.clear();
    const qint64 picked = nextIndex();
    // With 22 texts, a pick of 21 makes the next search start at 0.
    m_currentIndex = picked == count - 1 ? 0 : picked + 1;
    m_lastShown = suggestions().at(picked);
    persist();
    return m_lastShown;
}

void SuggestionManager::dismiss(const QString &suggestion)
{
    const qsizetype index = suggestions().indexOf(suggestion);
    if (index < 0)
        return;
    m_dismissed.insert(index);
    persist();
}

void SuggestionManager::persist()
{
    QVariantList dismissed;
    for (qint64 i : m_dismissed)
        dismissed.append(i);
    m_defaults.setArray(dismissedKey, dismissed);
    m_defaults.setInteger(currentIndexKey, m_currentIndex);
    m_defaults.setString(lastShownKey, m_lastShown);
}
