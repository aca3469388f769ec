/*
 * Reads and writes the user's settings through UserDefaults. The defaults registered in the
 * constructor answer for any key the user never wrote. Work duration is snapped to one of
 * workDurationMinuteOptions on both read and write. Each scale is clamped by its ScaleSetting on
 * both read and write, so a hand-edited stored value still reads back in range. The gradient
 * colour is stored as three doubles that are written in one apply(). Every setter emits
 * didChange() after its write.
 */
#include "settings/Settings.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace
{
// |a - b| without overflow for any pair of 64-bit integers.
quint64 distance(qint64 a, qint64 b)
{
    // Both values are cast to unsigned and the smaller is subtracted from the larger, so the
    // wraparound yields the true gap. Example: INT64_MAX minus INT64_MIN gives 2^64−1, which fits.
    return a >= b ? quint64(a) - quint64(b) : quint64(b) - quint64(a);
}
} // namespace

double Settings::ScaleSetting::clamp(double value) const
{
    // std::clamp would return NaN unchanged, so NaN is mapped to the lower bound instead.
    if (std::isnan(value))
        return min;
    return std::clamp(value, min, max);
}

QColor Settings::systemTeal()
{
    return QColor::fromRgbF(48 / 255.0, 176 / 255.0, 199 / 255.0);
}

Settings &Settings::shared()
{
    // Allocated once and never deleted, so the object lives until the process exits.
    static Settings *instance = new Settings(UserDefaults::standard());
    return *instance;
}

Settings::Settings(UserDefaults &d, QObject *parent) : QObject(parent), defaults(d)
{
    registerDefaults();
}

void Settings::registerDefaults()
{
    const QColor teal = systemTeal().toRgb();
    defaults.registerDefaults({
        {workDurationKey, defaultWorkDurationMinutes},
        {intensity.key, intensity.defaultValue},
        {blinkDuration.key, blinkDuration.defaultValue},
        {uiScaleSetting.key, uiScaleSetting.defaultValue},
        {flowStatusBarKey, false},
        {redKey, teal.redF()},
        {greenKey, teal.greenF()},
        {blueKey, teal.blueF()},
    });
}

int Settings::closestWorkDurationOption(qint64 minutes)
{
    int best = workDurationMinuteOptions.front();
    for (int option : workDurationMinuteOptions) {
        // The strict comparison keeps the earlier option on a tie. Example: 20 minutes is 5 away
        // from both 15 and 25, so it snaps to 15. Likewise 0 snaps to 1, and 1000 snaps to 180.
        if (distance(option, minutes) < distance(best, minutes))
            best = option;
    }
    return best;
}

int Settings::workDurationMinutes() const
{
    // A stored value outside the list is snapped on read. Example: 30 reads as 25, which is 5
    // away, rather than 60, which is 30 away.
    return closestWorkDurationOption(defaults.integer(workDurationKey));
}

void Settings::setWorkDurationMinutes(qint64 minutes)
{
    defaults.setInteger(workDurationKey, closestWorkDurationOption(minutes));
    emit didChange();
}

double Settings::scale(const ScaleSetting &setting) const
{
    return setting.clamp(defaults.doubleValue(setting.key));
}

void Settings::setScale(const ScaleSetting &setting, double value)
{
    // Clamped before storing. Example: setUiScale(2.0) stores 1.6.
    defaults.setDouble(setting.key, setting.clamp(value));
    emit didChange();
}

double Settings::intensityScale() const
{
    return scale(intensity);
}
void Settings::setIntensityScale(double value)
{
    setScale(intensity, value);
}
double Settings::blinkDurationScale() const
{
    return scale(blinkDuration);
}
void Settings::setBlinkDurationScale(double value)
{
    setScale(blinkDuration, value);
}
double Settings::uiScale() const
{
    return scale(uiScaleSetting);
}
void Settings::setUiScale(double value)
{
    setScale(uiScaleSetting, value);
}

bool Settings::flowStatusBarEnabled() const
{
    return defaults.boolValue(flowStatusBarKey);
}

void Settings::setFlowStatusBarEnabled(bool enabled)
{
    defaults.setBool(flowStatusBarKey, enabled);
    emit didChange();
}

QColor Settings::gradientColor() const
{
    // A component written by hand may lie outside 0 ... 1; Qt would make an
    // extended-range colour of it.
    const UserDefaults::Snapshot stored = defaults.snapshot({redKey, greenKey, blueKey});
    auto component = [&stored](const QString &key) {
        const double value = stored.doubleValue(key);
        // A missing or NaN component reads as 0.
        return std::isnan(value) ? 0.0f : float(std::clamp(value, 0.0, 1.0));
    };
    return QColor::fromRgbF(component(redKey), component(greenKey), component(blueKey), 1.0f);
}

void Settings::setGradientColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // A single apply() changes all three components together, so no read sees a mix of old and new
    // channels.
    defaults.apply(UserDefaults::Changes()
                       .setDouble(redKey, rgb.redF())
                       .setDouble(greenKey, rgb.greenF())
                       .setDouble(blueKey, rgb.blueF()));
    emit didChange();
}

void Settings::resetToDefaults()
{
    UserDefaults::Changes changes;
    // Removing each key lets its registered default answer again.
    for (const QString &key :
         {workDurationKey, intensityKey, blinkDurationKey, uiScaleKey, flowStatusBarKey, redKey, greenKey, blueKey})
        changes.remove(key);
    defaults.apply(changes);
    emit didChange();
}
