/*
 * Tests Settings as a typed layer over a UserDefaults database in a temporary folder. It covers
 * defaults that are registered but not written, work durations snapped to a fixed option list,
 * scales clamped on write and on read, and one didChange per setter or reset. It also covers
 * values of the wrong kind, which read as defaults. Each test gets a fresh fixture whose Settings
 * wraps its defaults, and checks of what reached disk flush first and then open a second handle on
 * the same file.
 */
#include "settings/Settings.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace
{
class SettingsTest : public ::testing::Test
{
protected:
    // Declaration order matters: dir must exist before defaults opens a file in it, and settings
    // is built from defaults.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("d.sqlite3"))};
    Settings settings{defaults};
};
} // namespace

TEST_F(SettingsTest, FreshDefaults)
{
    EXPECT_EQ(settings.workDurationMinutes(), 25);
    EXPECT_DOUBLE_EQ(settings.intensityScale(), 1.0);
    EXPECT_DOUBLE_EQ(settings.blinkDurationScale(), 1.0);
    EXPECT_DOUBLE_EQ(settings.uiScale(), 1.15);
    EXPECT_FALSE(settings.flowStatusBarEnabled());
    EXPECT_EQ(settings.gradientColor(), Settings::systemTeal());
    // Registered, not stored.
    ASSERT_TRUE(defaults.flush());
    // Reading through a second handle after the flush proves the key never reached the file.
    EXPECT_FALSE(UserDefaults(dir.filePath(QStringLiteral("d.sqlite3"))).contains(Settings::workDurationKey));
}

TEST_F(SettingsTest, ClosestWorkDurationOption)
{
    // Each input maps to the nearest allowed option: 5 goes to 1 and 6 to 10, so the boundary lies
    // between them. Values at or below 1, or beyond the largest option, clamp to 1 or 180, and the
    // extreme qint64 values give those results too.
    const std::pair<qint64, int> cases[] = {
        {45, 60},
        {20, 15},
        {90, 60},
        {150, 120},
        {0, 1},
        {1, 1},
        {-5, 1},
        {500, 180},
        {7, 10},
        {5, 1},
        {6, 10},
        {std::numeric_limits<qint64>::max(), 180},
        {std::numeric_limits<qint64>::min(), 1},
    };
    for (auto [minutes, expected] : cases)
        EXPECT_EQ(Settings::closestWorkDurationOption(minutes), expected) << minutes;
}

TEST_F(SettingsTest, WritesAreSnappedOrClampedAndStored)
{
    // Setters store the snapped or clamped value rather than the argument: intensity within 0.25
    // to 2, blink scale up to 3 and UI scale within 1 to 1.6.
    settings.setWorkDurationMinutes(45);
    EXPECT_EQ(defaults.integer(Settings::workDurationKey), 60);
    settings.setWorkDurationMinutes(500);
    EXPECT_EQ(defaults.integer(Settings::workDurationKey), 180);
    settings.setIntensityScale(5);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(Settings::intensityKey), 2.0);
    settings.setIntensityScale(0.1);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(Settings::intensityKey), 0.25);
    settings.setBlinkDurationScale(10);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(Settings::blinkDurationKey), 3.0);
    settings.setUiScale(0.5);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(Settings::uiScaleKey), 1.0);
    settings.setUiScale(2.0);
    EXPECT_DOUBLE_EQ(settings.uiScale(), 1.6);
}

TEST_F(SettingsTest, ValuesStoredOutOfRangeByOtherMeansReadClamped)
{
    defaults.setInteger(Settings::workDurationKey, 7);
    defaults.setDouble(Settings::intensityKey, 99);
    defaults.setDouble(Settings::blinkDurationKey, -1);
    defaults.setDouble(Settings::uiScaleKey, 0);
    // Appending an empty string gives the same key, so this replaces the 7 with the smallest
    // qint64, which reads as 1.
    defaults.setInteger(Settings::workDurationKey + QString(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(settings.workDurationMinutes(), 1);
    defaults.setInteger(Settings::workDurationKey, 7);
    // A stored 7 reads as 10, the option a write of 7 would snap to.
    EXPECT_EQ(settings.workDurationMinutes(), 10);
    EXPECT_DOUBLE_EQ(settings.intensityScale(), 2.0);
    EXPECT_DOUBLE_EQ(settings.blinkDurationScale(), 0.25);
    EXPECT_DOUBLE_EQ(settings.uiScale(), 1.0);
}

TEST_F(SettingsTest, EachWriteAndEachResetNotifiesOnce)
{
    // Six setters then a reset: one signal each, and resetToDefaults emits once in all although it
    // restores several values.
    QSignalSpy spy(&settings, &Settings::didChange);
    settings.setWorkDurationMinutes(60);
    EXPECT_EQ(spy.count(), 1);
    settings.setGradientColor(QColor(255, 0, 0, 10));
    EXPECT_EQ(spy.count(), 2);
    settings.setFlowStatusBarEnabled(true);
    settings.setIntensityScale(1.5);
    settings.setBlinkDurationScale(2);
    settings.setUiScale(1.3);
    EXPECT_EQ(spy.count(), 6);
    settings.resetToDefaults();
    EXPECT_EQ(spy.count(), 7);
    EXPECT_EQ(settings.workDurationMinutes(), 25);
    EXPECT_DOUBLE_EQ(settings.intensityScale(), 1.0);
    EXPECT_DOUBLE_EQ(settings.blinkDurationScale(), 1.0);
    EXPECT_DOUBLE_EQ(settings.uiScale(), 1.15);
    EXPECT_FALSE(settings.flowStatusBarEnabled());
    EXPECT_EQ(settings.gradientColor(), Settings::systemTeal());
    ASSERT_TRUE(defaults.flush());
    // After the reset, these keys are gone from the file rather than written with their default
    // values.
    for (const QString &key : {Settings::workDurationKey, Settings::redKey, Settings::blueKey})
        EXPECT_FALSE(UserDefaults(dir.filePath(QStringLiteral("d.sqlite3"))).contains(key)) << key.toStdString();
}

TEST_F(SettingsTest, ColourReadsBackOpaque)
{
    // The colour is stored only by its RGB components, so alpha 0.1 reads back as 1.
    settings.setGradientColor(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.1f));
    const QColor c = settings.gradientColor();
    EXPECT_NEAR(c.redF(), 0.2, 1e-6);
    EXPECT_NEAR(c.greenF(), 0.4, 1e-6);
    EXPECT_NEAR(c.blueF(), 0.6, 1e-6);
    EXPECT_DOUBLE_EQ(c.alphaF(), 1.0);
    // A colour given in another model is stored by its RGB components.
    settings.setGradientColor(QColor::fromHsvF(0.0f, 1.0f, 1.0f));
    EXPECT_NEAR(defaults.doubleValue(Settings::redKey), 1.0, 1e-6);
    EXPECT_NEAR(defaults.doubleValue(Settings::greenKey), 0.0, 1e-6);
}

TEST_F(SettingsTest, ValueOfTheWrongKindReadsAsTheDefault)
{
    // Written by other means: a text or some data where a number or a flag belongs.
    defaults.setString(Settings::workDurationKey, QStringLiteral("twenty"));
    defaults.setString(Settings::intensityKey, QStringLiteral("0.1"));
    defaults.setData(Settings::uiScaleKey, "1.6");
    defaults.setString(Settings::flowStatusBarKey, QStringLiteral("true"));
    defaults.setString(Settings::greenKey, QStringLiteral("0"));
    // Each value of the wrong kind reads as its default, and workDurationSeconds follows from the
    // minutes: 25 × 60 = 1500.
    EXPECT_EQ(settings.workDurationMinutes(), 25);
    EXPECT_EQ(settings.workDurationSeconds(), 1500);
    EXPECT_DOUBLE_EQ(settings.intensityScale(), 1.0);
    EXPECT_DOUBLE_EQ(settings.uiScale(), 1.15);
    EXPECT_FALSE(settings.flowStatusBarEnabled());
    EXPECT_EQ(settings.gradientColor(), Settings::systemTeal());
    // After a restart, when the rows come from the database, each of them is
    // kept in a file of its own and logged before a save could replace it.
    ASSERT_TRUE(defaults.flush());
    UserDefaults reopened(dir.filePath(QStringLiteral("d.sqlite3")));
    LogCapture log;
    Settings again(reopened);
    EXPECT_EQ(again.workDurationMinutes(), 25);
    EXPECT_DOUBLE_EQ(again.intensityScale(), 1.0);
    EXPECT_TRUE(
        log.contains(Settings::workDurationKey + " (kind 4, stored as text) is a text, where the key holds a number"));
    // Five rows of the wrong kind were written above, and each is kept in a file of its own.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("defaults-row-unreadable-*.json")}).size(), 5);
    // After being kept aside, the key no longer reads as a text.
    EXPECT_FALSE(reopened.string(Settings::workDurationKey));
}
