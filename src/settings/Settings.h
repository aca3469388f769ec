#pragma once

#include <QColor>
#include <QObject>

#include <array>

class UserDefaults;

// The user's settings over the user defaults, with their defaults and clamps.
// Every write, and every reset, emits didChange() exactly once.
class Settings : public QObject
{
    Q_OBJECT
public:
    static constexpr std::array<int, 7> workDurationMinuteOptions = {1, 10, 15, 25, 60, 120, 180};

    static inline const QString workDurationKey = QStringLiteral("tallywick.workDurationMinutes");
    static inline const QString intensityKey = QStringLiteral("tallywick.intensityScale");
    static inline const QString blinkDurationKey = QStringLiteral("tallywick.blinkDurationScale");
    static inline const QString uiScaleKey = QStringLiteral("tallywick.uiScale");
    static inline const QString flowStatusBarKey = QStringLiteral("tallywick.flowStatusBarEnabled");
    static inline const QString redKey = QStringLiteral("tallywick.gradientColor.red");
    static inline const QString greenKey = QStringLiteral("tallywick.gradientColor.green");
    static inline const QString blueKey = QStringLiteral("tallywick.gradientColor.blue");

    // A scale setting: its key, registered default and the bounds that every
    // read and write clamps to.
    struct ScaleSetting {
        QString key;
        double defaultValue;
        double min;
        double max;
        double clamp(double value) const;
    };
    static inline const ScaleSetting intensity{intensityKey, 1.0, 0.25, 2.0};
    static inline const ScaleSetting blinkDuration{blinkDurationKey, 1.0, 0.25, 3.0};
    static inline const ScaleSetting uiScaleSetting{uiScaleKey, 1.15, 1.0, 1.6};
    static constexpr int defaultWorkDurationMinutes = 25;

    // Stands for the platform's system teal.
    static QColor systemTeal();

    static Settings &shared();
    explicit Settings(UserDefaults &defaults, QObject *parent = nullptr);

    int workDurationMinutes() const;
    // The configured interval length: the snapped minutes in seconds.
    int workDurationSeconds() const { return workDurationMinutes() * 60; }
    void setWorkDurationMinutes(qint64 minutes);
    double intensityScale() const;
    void setIntensityScale(double value);
    double blinkDurationScale() const;
    void setBlinkDurationScale(double value);
    double uiScale() const;
    void setUiScale(double value);
    bool flowStatusBarEnabled() const;
    void setFlowStatusBarEnabled(bool enabled);
    QColor gradientColor() const;
    void setGradientColor(const QColor &color);

    void resetToDefaults();

    static int closestWorkDurationOption(qint64 minutes);

signals:
    // "TallywickSettingsDidChange"
    void didChange();

private:
    void registerDefaults();
    double scale(const ScaleSetting &setting) const;
    void setScale(const ScaleSetting &setting, double value);

    UserDefaults &defaults;
};
