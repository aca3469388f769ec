#pragma once

#include "app/ColorSwatchMenuItemView.h"
#include "app/DurationMenuItemView.h"
#include "app/SliderMenuItemView.h"

#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;

// The status menu's "Settings" submenu: the gradient colour, the work
// duration and the three scales, each written to the settings at once, and
// "Reset to Defaults". Drawn as custom views where Qt draws the menu; a tray
// host that draws the menu itself from its D-Bus form gets one submenu of
// choices per setting in their place, titled with the current value.
class SettingsMenuBuilder : public QObject
{
    Q_OBJECT
public:
    static constexpr int itemWidth = 280;

    explicit SettingsMenuBuilder(QObject *parent = nullptr);
    ~SettingsMenuBuilder() override;

    // Builds the submenu, once; the returned item carries it. The builder
    // keeps the submenu.
    QAction *buildSettingsSubmenu();
    // Shows the stored settings in every control, without writing them.
    void refreshValues();
    void resetDefaults();

    QMenu *submenu() const { return m_submenu; }

    QPointer<DurationMenuItemView> workDurationView;
    QPointer<SliderMenuItemView> uiScaleView;
    QPointer<SliderMenuItemView> intensityView;
    QPointer<SliderMenuItemView> durationView;
    QPointer<ColorSwatchMenuItemView> colorView;

    // One setting as a submenu of choices for the tray hosts.
    struct HostChoices {
        QString title;
        QPointer<QMenu> menu;
        QList<QAction *> choices;
        // The text of the stored value; the choice of that text is checked.
        std::function<QString()> currentText;
    };
    const QList<HostChoices> &hostChoices() const { return m_hostChoices; }

private:
    void addHostChoices(const QString &title, const QList<std::pair<QString, std::function<void()>>> &choices,
                        std::function<QString()> currentText);
    void addScaleChoices(const QString &title, double min, double max, double step, void (*store)(double),
                         double (*stored)());

    QPointer<QMenu> m_submenu;
    QList<HostChoices> m_hostChoices;
};
