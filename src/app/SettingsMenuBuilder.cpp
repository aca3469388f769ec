/*
 * Builds the settings submenu in two forms side by side. Menus that Qt draws get custom widget
 * items: colour swatches, a duration picker and three sliders. A tray host that draws the menu
 * itself gets, for each setting, a hidden submenu of checkable choices instead. Every control
 * writes straight to the shared Settings. refreshValues reads Settings back into both the widgets
 * and the choice menus, checking the choice whose text equals the text of the current value. The
 * submenu is created on the first build and is owned by the builder, which deletes it on
 * destruction.
 */
#include "app/SettingsMenuBuilder.h"

#include "app/ColorSwatchMenuItemView.h"
#include "app/DurationMenuItemView.h"
#include "app/SliderMenuItemView.h"
#include "platform/gui/DBusMenuExporter.h"
#include "settings/Settings.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidgetAction>

#include <cmath>

namespace
{

Settings &settings()
{
    return Settings::shared();
}

QWidgetAction *viewItem(QMenu *menu, QWidget *view)
{
    // The action is parented to the menu, so the menu owns it, and setDefaultWidget hands the view
    // to the action.
    auto *item = new QWidgetAction(menu);
    item->setDefaultWidget(view);
    menu->addAction(item);
    return item;
}

QIcon swatchIcon(const QColor &color)
{
    // Draws a 27-pixel disc inset by 2.5 pixels, so its 1-pixel anti-aliased outline stays inside
    // the 32×32 pixmap.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    return QIcon(pixmap);
}

QString colorName(const QColor &color)
{
    // Returns the name of the nearest preset, which is also the text of one host choice. This lets
    // refreshValues check a choice even when the stored colour is not exactly a preset.
    return ColorSwatchMenuItemView::presetColors().at(ColorSwatchMenuItemView::closestPresetIndex(color)).name;
}

} // namespace

SettingsMenuBuilder::SettingsMenuBuilder(QObject *parent) : QObject(parent) {}

SettingsMenuBuilder::~SettingsMenuBuilder()
{
    // The submenu is created without a parent, so the builder deletes it. If the submenu is
    // already gone, the QPointer is null and the delete does nothing.
    delete m_submenu;
}

QAction *SettingsMenuBuilder::buildSettingsSubmenu()
{
    // Repeated calls return the same menu item instead of building a second menu.
    if (m_submenu)
        return m_submenu->menuAction();
    auto *menu = new QMenu(QStringLiteral("Settings"));
    m_submenu = menu;

    auto *color = new ColorSwatchMenuItemView(QStringLiteral("Gradient Color:"), settings().gradientColor(), itemWidth);
    color->onChanged = [](const QColor &c) { settings().setGradientColor(c); };
    colorView = color;
    viewItem(menu, color);
    QList<std::pair<QString, std::function<void()>>> colors;
    for (const ColorSwatchMenuItemView::Preset &preset : ColorSwatchMenuItemView::presetColors())
        colors.append({preset.name, [c = preset.color] { settings().setGradientColor(c); }});
    addHostChoices(QStringLiteral("Gradient Color"), colors, [] { return colorName(settings().gradientColor()); });
    // addHostChoices has just appended this entry, so its actions are in preset order and action i
    // matches presetColors()[i].
    const QList<QAction *> swatches = m_hostChoices.last().choices;
    for (qsizetype i = 0; i < swatches.size(); ++i)
        swatches.at(i)->setIcon(swatchIcon(ColorSwatchMenuItemView::presetColors().at(i).color));
    menu->addSeparator();

    const QList<int> options(Settings::workDurationMinuteOptions.begin(), Settings::workDurationMinuteOptions.end());
    auto *duration =
        new DurationMenuItemView(QStringLiteral("Work Duration"), settings().workDurationMinutes(), options, itemWidth);
    duration->onChanged = [](int minutes) { settings().setWorkDurationMinutes(minutes); };
    workDurationView = duration;
    viewItem(menu, duration);
    QList<std::pair<QString, std::function<void()>>> minutes;
    for (int option : options)
        minutes.append(
            {DurationMenuItemView::optionText(option), [option] { settings().setWorkDurationMinutes(option); }});
    addHostChoices(QStringLiteral("Work Duration"), minutes,
                   [] { return DurationMenuItemView::optionText(settings().workDurationMinutes()); });
    menu->addSeparator();

    struct Scale {
        QPointer<SliderMenuItemView> *field;
        QString title;
        const Settings::ScaleSetting &setting;
        double step;
        void (*store)(double);
        double (*stored)();
    };
    // Non-capturing lambdas convert to the plain function pointers that store and stored require.
    const Scale scales[] = {
        {&uiScaleView, QStringLiteral("UI Size"), Settings::uiScaleSetting, 0.05,
         [](double v) { settings().setUiScale(v); }, [] { return settings().uiScale(); }},
        {&intensityView, QStringLiteral("Intensity"), Settings::intensity, 0.25,
         [](double v) { settings().setIntensityScale(v); }, [] { return settings().intensityScale(); }},
        {&durationView, QStringLiteral("Blink Duration"), Settings::blinkDuration, 0.25,
         [](double v) { settings().setBlinkDurationScale(v); }, [] { return settings().blinkDurationScale(); }},
    };
    for (const Scale &scale : scales) {
        // The stored value is first clamped to the setting's own range, and the slider then clamps
        // it again to the min and max it is given.
        auto *view = new SliderMenuItemView(scale.title, scale.setting.clamp(scale.stored()), scale.setting.min,
                                            scale.setting.max, itemWidth);
        // The slider reports every movement, so dragging stores each value it passes through.
        view->onChanged = scale.store;
        *scale.field = view;
        viewItem(menu, view);
        // Each scale also gets a choice menu stepped across the same range for the tray hosts.
        addScaleChoices(scale.title, scale.setting.min, scale.setting.max, scale.step, scale.store, scale.stored);
        menu->addSeparator();
    }

    QAction *reset = menu->addAction(QStringLiteral("Reset to Defaults"));
    connect(reset, &QAction::triggered, this, &SettingsMenuBuilder::resetDefaults);

    QAction *item = menu->menuAction();
    item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Runs once at the end, after every control and choice menu exists, so all titles and checks
    // start out current.
    refreshValues();
    return item;
}

void SettingsMenuBuilder::addHostChoices(const QString &title,
                                         const QList<std::pair<QString, std::function<void()>>> &choices,
                                         std::function<QString()> currentText)
{
    // Parented to the settings submenu, so it is deleted together with it.
    auto *choiceMenu = new QMenu(title, m_submenu);
    auto *group = new QActionGroup(choiceMenu);
    // Checking one choice unchecks the other choices of the same setting.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    HostChoices host{title, choiceMenu, {}, std::move(currentText)};
    for (const auto &[text, choose] : choices) {
        QAction *action = choiceMenu->addAction(text);
        action->setCheckable(true);
        group->addAction(action);
        // This builder is the context object, so the connection ends when the builder is
        // destroyed.
        connect(action, &QAction::triggered, this, choose);
        host.choices.append(action);
    }
    m_submenu->addMenu(choiceMenu);
    QAction *item = choiceMenu->menuAction();
    // Hidden in the menu Qt draws, where the custom view stands instead, and marked to be shown to
    // the host.
    item->setVisible(false);
    DBusMenuExporter::setShownOnHost(item, true);
    m_hostChoices.append(host);
}

void SettingsMenuBuilder::addScaleChoices(const QString &title, double min, double max, double step,
                                          void (*store)(double), double (*stored)())
{
    QList<std::pair<QString, std::function<void()>>> choices;
    // lround absorbs floating-point error. For a range of 1.0 to 1.6 with step 0.05, the quotient
    // may come out as 11.999…; it rounds to 12, which gives 13 choices, 1.00x through 1.60x.
    const int steps = int(std::lround((max - min) / step));
    for (int i = 0; i <= steps; ++i) {
        // Each value is computed as min + i × step rather than by adding the step repeatedly, so
        // rounding error does not build up along the row.
        const double value = min + i * step;
        choices.append({SliderMenuItemView::valueText(value), [store, value] { store(value); }});
    }
    // The current text uses valueText, the same formatting as the choices. A stored 1.15 therefore
    // checks the "1.15x" choice, and a stored value that falls between steps checks none.
    addHostChoices(title, choices, [stored] { return SliderMenuItemView::valueText(stored()); });
}

void SettingsMenuBuilder::refreshValues()
{
    Settings &s = settings();
    if (workDurationView)
        workDurationView->update(s.workDurationMinutes());
    if (uiScaleView)
        uiScaleView->setValue(Settings::uiScaleSetting.clamp(s.uiScale()));
    if (intensityView)
        intensityView->setValue(Settings::intensity.clamp(s.intensityScale()));
    if (durationView)
        durationView->setValue(Settings::blinkDuration.clamp(s.blinkDurationScale()));
    if (colorView)
        colorView->highlightClosest(s.gradientColor());

    for (const HostChoices &host : std::as_const(m_hostChoices)) {
        // The QPointer is null once that choice menu has been destroyed.
        if (!host.menu)
            continue;
        const QString current = host.currentText();
        // For example, "Work Duration: " followed by the current value's text.
        host.menu->setTitle(host.title + QStringLiteral(": ") + current);
        for (QAction *choice : host.choices)
            choice->setChecked(choice->text() == current);
    }
}

void SettingsMenuBuilder::resetDefaults()
{
    settings().resetToDefaults();
    // After the reset, the defaults are shown in every control here as well.
    refreshValues();
}
