/*
 * Keeps the app's settings in the user defaults store: a work duration snapped to the nearest
 * offered option, three scales clamped to fixed ranges, a flag, and a gradient colour stored as
 * three separate doubles. Each getter passes the stored value through the same snapping or
 * clamping as its setter, so a stored value outside the range is still corrected when it is read.
 * Each setter writes the value and then emits didChange. Registered defaults supply a value for
 * any key that was never written, and resetToDefaults removes the keys so those registered values
 * show through again.
 */
#include "app/Settings.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double intensityMin = 0.25, intensityMax = 2.0;
constexpr double blinkMin = 0.25, blinkMax = 3.0;
constexpr double uiScaleMin = 1.0, uiScaleMax = 1.6;

// std::clamp passes NaN through unchanged because every comparison with NaN is false, so NaN is
// mapped to the lower bound first. For example, clamped(NaN, 0.25, 2.0) is 0.25 and clamped(5,
// 0.25, 2.0) is 2.0.
double clamped(double v, double lo, double hi)
{
    if (std::isnan(v))
        return lo;
    return std::clamp(v, lo, hi);
}

// |a - b| without overflow for any pair of 64-bit integers.
quint64 distance(qint64 a, qint64 b)
{
    // The subtraction is done in unsigned arithmetic, which wraps instead of overflowing. For a =
    // INT64_MAX and b = INT64_MIN the result is 2^64 − 1, which fits in quint64 but not in qint64.
    return a >= b ? quint64(a) - quint64(b) : quint64(b) - quint64(a);
}
} // namespace

QColor Settings::systemTeal() { return QColor::fromRgbF(48 / 255.0, 176 / 255.0, 199 / 255.0); }

Settings &Settings::shared()
{
    // Created on first use and never deleted here. Every caller shares this one instance, which is
    // bound to the standard defaults.
    static Settings *instance = new Settings(UserDefaults::standard());
    return *instance;
}

Settings::Settings(UserDefaults &d, QObject *parent) : QObject(parent), defaults(d) { registerDefaults(); }

void Settings::registerDefaults()
{
    const QColor teal = systemTeal().toRgb();
    defaults.registerDefaults({
        {workDurationKey, 25},
        {intensityKey, 1.0},
        {blinkDurationKey, 1.0},
        {uiScaleKey, 1.15},
        {flowStatusBarKey, false},
        {redKey, teal.redF()},
        {greenKey, teal.greenF()},
        {blueKey, teal.blueF()},
    });
}

// An empty option list gives 25. The strict < keeps the earlier option on a tie: with options {25,
// 35}, 30 is 5 away from both and 25 is returned, while 31 gives 35.
int Settings::closestWorkDurationOption(qint64 minutes)
{
    if (workDurationMinuteOptions.empty())
        return 25;
    int best = workDurationMinuteOptions.front();
    for (int option : workDurationMinuteOptions) {
        if (distance(option, minutes) < distance(best, minutes))
            best = option;
    }
    return best;
}

// The stored integer is snapped on read as well, so a stored value that is not among the options
// reads as the nearest option.
int Settings::workDurationMinutes() const { return closestWorkDurationOption(defaults.integer(workDurationKey)); }

void Settings::setWorkDurationMinutes(qint64 minutes)
{
    defaults.setInteger(workDurationKey, closestWorkDurationOption(minutes));
    emit didChange();
}

double Settings::intensityScale() const
{
    return clamped(defaults.doubleValue(intensityKey), intensityMin, intensityMax);
}

void Settings::setIntensityScale(double value)
{
    defaults.setDouble(intensityKey, clamped(value, intensityMin, intensityMax));
    emit didChange();
}

double Settings::blinkDurationScale() const
{
    return clamped(defaults.doubleValue(blinkDurationKey), blinkMin, blinkMax);
}

void Settings::setBlinkDurationScale(double value)
{
    defaults.setDouble(blinkDurationKey, clamped(value, blinkMin, blinkMax));
    emit didChange();
}

double Settings::uiScale() const { return clamped(defaults.doubleValue(uiScaleKey), uiScaleMin, uiScaleMax); }

void Settings::setUiScale(double value)
{
    defaults.setDouble(uiScaleKey, clamped(value, uiScaleMin, uiScaleMax));
    emit didChange();
}

bool Settings::flowStatusBarEnabled() const { return defaults.boolValue(flowStatusBarKey); }

void Settings::setFlowStatusBarEnabled(bool enabled)
{
    defaults.setBool(flowStatusBarKey, enabled);
    emit didChange();
}

// Alpha is always 1, because only red, green and blue are stored.
QColor Settings::gradientColor() const
{
    return QColor::fromRgbF(float(defaults.doubleValue(redKey)), float(defaults.doubleValue(greenKey)),
                            float(defaults.doubleValue(blueKey)), 1.0f);
}

void Settings::setGradientColor(const QColor &color)
{
    // The colour is converted to RGB first, so a colour given in another spec such as HSV still
    // yields its red, green and blue components.
    const QColor rgb = color.toRgb();
    defaults.setDouble(redKey, rgb.redF());
    defaults.setDouble(greenKey, rgb.greenF());
    defaults.setDouble(blueKey, rgb.blueF());
    emit didChange();
}

void Settings::resetToDefaults()
{
    // These keys must match the ones registered above. A key left out of this list would keep its
    // written value after a reset.
    for (const QString &key : {workDurationKey, intensityKey, blinkDurationKey, uiScaleKey, flowStatusBarKey, redKey,
                               greenKey, blueKey})
        defaults.remove(key);
    emit didChange();
}
