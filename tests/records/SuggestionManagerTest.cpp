/*
 * Checks SuggestionManager against a temporary defaults database: a fixed list of 22 texts, a
 * stored index that points at the next text to show, the last shown text, and a stored array of
 * dismissed indices. next() shows a text and saves its state, peekNext() only looks ahead, and
 * dismiss() records an index without moving the pointer. Reopening the database between managers
 * shows that every piece of state lives in the defaults and not in the manager.
 */
#include "records/SuggestionManager.h"

#include "RecordsFixture.h"

#include <gtest/gtest.h>

namespace
{

class SuggestionManagerTest : public RecordsFixture
{
protected:
    // Expectations are taken from the list itself, so they follow its order instead of repeating
    // its strings.
    static QString text(int index) { return SuggestionManager::suggestions().at(index); }
    QList<qint64> storedDismissed()
    {
        QList<qint64> out;
        // A missing key reads as no dismissals. The values are sorted so the checks do not depend
        // on the order they were stored in.
        for (const QVariant &v : defaults->array(SuggestionManager::dismissedKey).value_or(QVariantList{}))
            out.append(v.toLongLong());
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(SuggestionManagerTest, TheFixedList)
{
    const QStringList &list = SuggestionManager::suggestions();
    ASSERT_EQ(list.size(), 22);
    EXPECT_EQ(list.first(), "Breathe for a few");
    EXPECT_EQ(list.at(16), QString::fromUtf8("Smile \xE2\x80\x94 it actually helps your mood"));
    EXPECT_EQ(list.at(18), "Take a moment to appreciate how far you've come");
    EXPECT_EQ(list.last(), "Unclench your jaw and relax your shoulders");
}

TEST_F(SuggestionManagerTest, WalksTheListAndStartsOverAcrossRestarts)
{
    {
        SuggestionManager manager(*defaults);
        EXPECT_EQ(manager.next(), "Breathe for a few");
        EXPECT_EQ(manager.next(), "Get up and walk around a minute");
    }
    // After showing indices 0 and 1, the stored index is 2, which is the next one to show. The
    // text just shown is kept separately.
    EXPECT_EQ(defaults->integer(SuggestionManager::currentIndexKey), 2);
    EXPECT_EQ(defaults->string(SuggestionManager::lastShownKey), "Get up and walk around a minute");
    reopenDefaults();
    SuggestionManager manager(*defaults);
    for (int i = 2; i < 22; ++i)
        EXPECT_EQ(manager.next(), text(i));
    // Showing index 21 wraps the stored index back to 0.
    EXPECT_EQ(defaults->integer(SuggestionManager::currentIndexKey), 0);
    EXPECT_EQ(manager.next(), text(0));
}

TEST_F(SuggestionManagerTest, SkipsDismissedSuggestions)
{
    defaults->setInteger(SuggestionManager::currentIndexKey, 1);
    SuggestionManager manager(*defaults);
    manager.dismiss(text(1));
    // A second dismissal of the same text adds no duplicate index.
    manager.dismiss(text(1));
    EXPECT_EQ(storedDismissed(), QList<qint64>{1});
    EXPECT_EQ(defaults->integer(SuggestionManager::currentIndexKey), 1); // dismissing moves nothing
    // Index 1 is dismissed, so next() shows 2 and stores 3.
    EXPECT_EQ(manager.next(), text(2));
    EXPECT_EQ(defaults->integer(SuggestionManager::currentIndexKey), 3);
}

TEST_F(SuggestionManagerTest, UnknownTextStoresNothing)
{
    SuggestionManager manager(*defaults);
    // The lowercase text does not match the list's "Breathe for a few", so no key is written at
    // all.
    manager.dismiss("breathe for a few");
    EXPECT_FALSE(defaults->contains(SuggestionManager::dismissedKey));
    EXPECT_FALSE(defaults->contains(SuggestionManager::currentIndexKey));
}

TEST_F(SuggestionManagerTest, OnlyTheLastShownLeftRepeatsIt)
{
    defaults->setInteger(SuggestionManager::currentIndexKey, 5);
    defaults->setString(SuggestionManager::lastShownKey, text(4));
    QVariantList all;
    for (int i = 0; i < 22; ++i)
        if (i != 4)
            all.append(qint64(i));
    // Every index except 4 is dismissed, 4 was the last shown, and the pointer stands at 5.
    defaults->setArray(SuggestionManager::dismissedKey, all);
    SuggestionManager manager(*defaults);
    EXPECT_EQ(manager.peekNext(), text(4));
    EXPECT_EQ(manager.next(), text(4));
    // The only remaining text is repeated, and neither the pointer nor the dismissals change.
    EXPECT_EQ(defaults->integer(SuggestionManager::currentIndexKey), 5);
    EXPECT_EQ(storedDismissed().size(), 21);
}

TEST_F(SuggestionManagerTest, AllDismissedComeBack)
{
    defaults->setInteger(SuggestionManager::currentIndexKey, 7);
    SuggestionManager manager(*defaults);
    for (const QString &s : SuggestionManager::suggestions())
        manager.dismiss(s);
    EXPECT_EQ(storedDismissed().size(), 22);
    // A look ahead changes nothing, not even when every one is turned down.
    EXPECT_EQ(manager.peekNext(), text(7));
    EXPECT_EQ(manager.peekNext(), text(7));
    EXPECT_EQ(storedDismissed().size(), 22);
    // With all 22 dismissed, next() shows the pointer's text and empties the array. The key stays,
    // holding an empty list.
    EXPECT_EQ(manager.next(), text(7));
    EXPECT_EQ(manager.peekNext(), text(8));
    EXPECT_TRUE(defaults->array(SuggestionManager::dismissedKey).has_value());
    EXPECT_TRUE(storedDismissed().isEmpty());
    EXPECT_EQ(manager.next(), text(8));
}

TEST_F(SuggestionManagerTest, StoredDismissalsWithANonIntegerAreIgnoredWhole)
{
    // One non-integer element makes the whole array count as no dismissals, so index 0 is still
    // shown.
    defaults->setArray(SuggestionManager::dismissedKey, QVariantList{qint64(0), QStringLiteral("1")});
    {
        SuggestionManager manager(*defaults);
        EXPECT_EQ(manager.next(), text(0));
    }
    defaults->setArray(SuggestionManager::dismissedKey, QVariantList{qint64(0), 1.5});
    // The pointer and last shown text are cleared so this manager starts from index 0 as well.
    defaults->remove(SuggestionManager::currentIndexKey);
    defaults->remove(SuggestionManager::lastShownKey);
    {
        SuggestionManager manager(*defaults);
        EXPECT_EQ(manager.next(), text(0));
    }
    defaults->setArray(SuggestionManager::dismissedKey, QVariantList{qint64(0), qint64(1)});
    defaults->remove(SuggestionManager::currentIndexKey);
    SuggestionManager manager(*defaults);
    // A valid array of 0 and 1 makes the walk skip to 2.
    EXPECT_EQ(manager.next(), text(2));
}

// A hand-edited index outside the list is only a starting point.
TEST_F(SuggestionManagerTest, OutOfRangeIndexStillPicks)
{
    struct Case {
        qint64 stored;
        int expected;
    };
    for (const Case &c : {Case{-3, 0}, Case{40, 19}, Case{std::numeric_limits<qint64>::max(), 8}}) {
        defaults->setInteger(SuggestionManager::currentIndexKey, c.stored);
        // Clears the previous case's last shown text so that only the stored index decides the
        // pick.
        defaults->remove(SuggestionManager::lastShownKey);
        SuggestionManager manager(*defaults);
        EXPECT_EQ(manager.peekNext(), text(c.expected)) << c.stored;
        EXPECT_EQ(manager.next(), text(c.expected)) << c.stored;
    }
}
